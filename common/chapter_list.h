// A take in chapters: the list that joins a camera's chapter files into one
// video. Action cameras split a long recording into files of about 4 GB;
// the codec library's concat reader plays a list of them as one stream, so
// the list stands wherever a camera's video does (the pair configuration's
// path line, the programs' command lines).
//
// The list is FFmpeg's concat format, kept to what a take needs:
//
//   ffconcat version 1.0
//   file 'GX010042.MP4'
//   duration 530.530000
//   file 'GX020042.MP4'
//   duration 211.143333
//
// Each file is named relative to the list's own folder, as the concat
// reader's safe mode demands: letters, digits, '_', '-' and '.', in
// components that do not begin with a '.', so never an absolute path nor
// one that climbs out of the folder. A duration, where given, is the
// chapter's own (the reader lays the next chapter's time stamps after it,
// and can seek in a take only when it knows every chapter's).
#ifndef COMMON_CHAPTER_LIST_H
#define COMMON_CHAPTER_LIST_H

#include <cstdint>
#include <string>
#include <vector>

// The first line of every list, by which a list is known.
extern const char* const chapter_list_header;

struct chapter_entry {
    std::string name;               // as the list names it
    std::int64_t duration_us = -1;  // microseconds; -1 where the list gives none
};

struct chapter_list {
    std::vector<chapter_entry> chapters;
    // Why the list cannot be read as a take, as the end of a sentence that
    // names it ("on line 2 names /media/x.mp4, outside its folder; ...");
    // empty when it can.
    std::string problem;
};

// Whether `path` is a regular file that begins as a list does.
bool is_chapter_list(const std::string& path);

// Reads the list at `path`. A line the take does not need (inpoint,
// outpoint, options), a name the safe reader refuses, or no file at all is
// a problem.
chapter_list read_chapter_list(const std::string& path);

// Why `name` cannot stand in a list beside its chapters; empty when it can.
std::string chapter_name_problem(const std::string& name);

// The path of the chapter that the list at `list_path` names `name`: the
// name in the list's own folder.
std::string chapter_path(const std::string& list_path, const std::string& name);

#endif
