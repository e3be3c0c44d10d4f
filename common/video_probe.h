// What a camera's video says of itself, read once from its container: how
// its pictures are to be turned, the rate and length of its video stream,
// the upright frame size, its audio streams, and whether its frames' time
// stamps step evenly. Every program of the rig probes a video once and
// hands the probe on; the readers that decode its frames or its sound open
// decoders of their own, but never open the file again to learn these facts.
//
// A take in chapters (a list of chapter files, see chapter_list.h) is
// probed chapter by chapter: its chapters must be alike (size, rate, codec
// and turn), and its length is theirs together.
#ifndef COMMON_VIDEO_PROBE_H
#define COMMON_VIDEO_PROBE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/chapter_list.h"

// How a video's container says its pictures are to be turned for showing.
struct display_turn {
    int quarter_turns = 0;  // counterclockwise, 0 to 3
    bool mirrored = false;  // the matrix flips the picture
    double degrees = 0;     // the matrix's own angle, counterclockwise
    bool quarter() const;   // whether the angle is a whole number of quarter turns
    // Whether the pictures can be read upright here: not mirrored, and
    // turned by whole quarter turns only.
    bool readable() const { return !mirrored && quarter(); }
};

// Why `video`, turned as `turn` says, cannot be read upright, as the end of
// a sentence that names it ("has a display matrix that mirrors ..."); empty
// when it can.
std::string turn_refusal(const std::string& video, const display_turn& turn);

// Frames missing from a video: `frames` of them where the `at` seconds'
// frame should have been.
struct frame_skip {
    double at = 0;
    long frames = 0;
};

// The most skips a probe keeps.
constexpr std::size_t max_skips_told = 20;

struct video_probe {
    std::string path;

    // Why the video cannot be used, if it cannot.
    enum class refusal_cause {
        none,
        unreadable,  // not a file the codec library reads as a video
        turned,      // its display matrix cannot be applied (see turn_refusal)
        take,        // a list of chapters that cannot be read as one take
    };
    refusal_cause refused = refusal_cause::unreadable;

    // Whether the container was read at all: false for a path that is not a
    // regular file (a pipe, whose bytes a second reader would take from the
    // one that plays it), which is left to the decoder alone.
    bool examined = false;

    display_turn turn;
    // Frames a second that the video stream is made at (its nominal rate:
    // 30 for a 30 fps camera, whatever a longer sound track does to an
    // average); NaN when the stream tells none.
    double rate = 0;
    // Its length in frames, as the container tells it (the count it stores,
    // else its duration at its average rate); 0 when not known.
    double frames = 0;
    // The frame's size as it is shown, turned upright; empty when the
    // container does not tell it.
    cv::Size size;
    // The audio streams, as the file numbers its streams, in the order they
    // are to be tried: the one the container marks as its default first
    // (where one is), then the others in the file's order.
    std::vector<int> audio_streams;
    // Whether every frame's time stamp lies one frame after the last, as
    // the container's index tells it: then a frame's place in the stream
    // follows from its time, and seeking to a frame lands on that very
    // frame. False where the index is missing or partial, or the stamps
    // skip, repeat or are cut by an edit list.
    bool steady_frames = false;
    // Where the index shows frames missing (dropped frames), at most
    // max_skips_told of them.
    std::vector<frame_skip> skips;
    // The video stream's codec, as the codec library names it ("h264").
    std::string codec;
    // The container's duration, in microseconds; -1 when it tells none.
    long long duration_us = -1;
    // A take in chapters: the chapters' paths, in order, and each one's
    // length in frames; empty for a video in one file.
    std::vector<std::string> chapters;
    std::vector<double> chapter_frames;
    // For a take's refusal: why, as the whole sentence.
    std::string take_refusal;

    bool usable() const { return refused == refusal_cause::none; }
    // Why it cannot be used, as one sentence that names it: "cannot open
    // PATH as a video", the turn's refusal, or why its chapters are not one
    // take; empty when it can.
    std::string refusal() const;

    // "PATH" for a video in one file; "PATH (3 chapters)" for a take.
    std::string named() const;
};

// The probe of the take that the list at `list_path` makes of `entries`,
// from its chapters' own probes (one for each entry, in order, each with
// its chapter's path): refused where a chapter cannot be read, lists
// chapters of its own, or is unlike the first.
video_probe take_of(const std::string& list_path, const std::vector<chapter_entry>& entries,
                    const std::vector<video_probe>& chapters);

// Closes a container that the codec library opened (avformat_open_input),
// for the readers that open one themselves to decode its sound.
struct AVFormatContext;
struct format_closer {
    void operator()(AVFormatContext* format) const;
};

// Reads what `path`'s container tells of its first video stream and its
// audio streams, opening it once (a take: each chapter once).
video_probe probe_video(const std::string& path);

#endif
