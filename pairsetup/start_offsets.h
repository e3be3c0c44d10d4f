// The frames to drop from the start of each camera's video so that the two
// are in step: found from their sound when both have some and it gives a
// clear answer, else from their pictures; then measured again along the
// stretch they share, for clocks that run apart (clock_drift.h).
#ifndef PAIRSETUP_START_OFFSETS_H
#define PAIRSETUP_START_OFFSETS_H

#include <string>
#include <vector>

#include "common/video_probe.h"

// How far apart the cameras may have started, in seconds either way, unless
// told otherwise.
constexpr double default_max_offset = 60;

// What the search is given of the two videos.
struct offset_inputs {
    video_probe first, second;  // the videos, as probed
    double fps = 0;             // the (shared) frame rate
    double first_frames = 0, second_frames = 0;  // their lengths, as reported
    double max_offset = default_max_offset;  // seconds either way
};

// What settled the start frames, for a person to see: both recordings'
// signal over a few seconds about the strongest moment they share, lined up
// at the offset found, so that first[k] and second[k] are one moment.
struct offset_evidence {
    std::string what;      // "sound's onsets", "changes of brightness"
    std::string how;       // as start_offsets::how says it: "by sound, peak 9.1x the next"
    double rate = 0;       // values a second
    double first_at = 0;   // the first camera's time of first[0], in seconds
    double lag = 0;        // seconds: the second camera's time less the first's
    double moment = 0;     // seconds from first[0] to the strongest shared moment
    std::vector<float> first, second;
    bool empty() const { return first.empty(); }
};

struct start_offsets {
    bool found = false;
    int first_start = 0, second_start = 0;  // frames; the later camera drops none
    std::string how;       // "by sound, peak 9.1x the next", for the config and the log
    std::string refusal;   // why no offset stands out, the whole sentence; empty when found
    // What the drift along the take comes to, lines for the log: a figure,
    // a warning, the command that re-times the faster camera (clock_drift.h);
    // empty for a stretch too short to measure it over.
    std::vector<std::string> drift;
    offset_evidence evidence;  // empty where nothing was found
    std::string sound_streams;  // which audio streams were read, for the log; empty without sound
    std::vector<std::string> gaps;  // where the sound read skips, one line each, for the log
};

// Stretches read for the search: the offset's range and this much more.
constexpr double offset_window_seconds = 30;

start_offsets find_start_offsets(const offset_inputs& in);

// A place in a video as a person reads it: "1:05.20" (minutes, seconds).
std::string clock_text(double seconds);

#endif
