// A camera's take in chapters, found by their names beside its first
// chapter and joined in a list (see common/chapter_list.h) that stands for
// the take wherever a video does.
//
// Cameras number a take's chapters in its files' names:
//   GX010042.MP4, GX020042.MP4, ...     (GoPro: GX, GH or GL, a two-digit
//                                        chapter, the four-digit take)
//   GOPR0042.MP4, GP010042.MP4, ...     (older GoPro: the first chapter
//                                        named apart)
//   trip_0001.mp4, trip_0002.mp4, ...   (a number of up to six digits at
//                                        the end of the name)
// A take is its first chapter and those that follow it without a gap; a
// chapter missing from the numbers, or a first chapter that is not the
// first, is refused, never joined as a shorter take.
#ifndef PAIRSETUP_CHAPTERS_H
#define PAIRSETUP_CHAPTERS_H

#include <string>
#include <vector>

#include "common/video_probe.h"

struct found_chapters {
    // The chapters' paths, the first one first; the first alone where its
    // name numbers no chapters or none follows it.
    std::vector<std::string> paths;
    // The chapter before the one given, where there is one (so that the
    // one given is not the take's first).
    std::string earlier;
    // Whether the names are a camera's own chapter names (GoPro's), which
    // no person gives two videos by chance.
    bool camera_named = false;
    std::string refusal;  // why not, the whole sentence; empty when found
};

// The chapters of the take that `first` begins.
found_chapters find_chapters(const std::string& first);

// The path of the list that joins the take that `first` begins: beside it,
// named after it ("GX010042.MP4" is joined in "GX010042.ffconcat").
std::string take_list_path(const std::string& first);

struct joined_take {
    video_probe take;     // the list's, or the one chapter's
    std::string refusal;  // the whole sentence; empty when joined
};

// Probes each of `chapters` and, where there are two or more, writes the
// list that joins them (unless the very same list stands there already),
// so that the take reads as one video.
joined_take join_chapters(const std::vector<std::string>& chapters);

#endif
