// How far two cameras' clocks run apart over a long take, and what to do
// about it. No two quartz clocks tick alike: 50 parts per million over a
// 40-minute take part the cameras by 0.12 s, four frames at 30 a second,
// and twinwarp, which pairs frames by their index, shows the halves of its
// merge out of step by that much at the end.
//
// Principle of operation: the offset between the recordings is measured
// again at places spread along what both recorded (each where the shared
// evidence of its stretch lies), and a straight line is fitted through
// those offsets against the first camera's time. Its slope is the drift.
// How sure that slope is comes from the offsets' scatter about the line,
// and never less than the precision each offset is measured to. A drift
// that parts the halves by a frame or more by the end of the merge is
// mended outside the merge: ffmpeg makes a copy of the faster camera's
// video, its frames and sound re-timed to the other's clock.
#ifndef PAIRSETUP_CLOCK_DRIFT_H
#define PAIRSETUP_CLOCK_DRIFT_H

#include <string>
#include <vector>

#include "common/video_probe.h"

// An offset measured at one place of the take: at `at` seconds of the first
// camera's video, the same moment lies `lag` seconds later in the second's.
struct lag_point {
    double at = 0;
    double lag = 0;
};

struct drift_fit {
    bool measured = false;  // two places or more, apart
    // Seconds the second camera's video gains on the first's for each
    // second of the first's: positive where the second camera's clock runs
    // fast against the first's.
    double slope = 0;
    double uncertainty = 0;  // of the slope, about two standard errors
    int places = 0;          // the offsets it was fitted to
    double over = 0;         // seconds between the first place and the last
    // Whether the offsets lie on the line, each within half a frame and
    // the step it was measured in; where they do not, the offset jumps (a
    // camera dropped frames or sound) and no slope can say it.
    bool steady = true;
};

// The line through `points`, each measured to within `resolution` seconds,
// for a video of `fps` frames a second.
drift_fit fit_drift(const std::vector<lag_point>& points, double resolution, double fps);

// What a merge of `merge_seconds` (the first camera's time) makes of the
// drift `fit`: the lines for standard error, and, where its halves part by
// a frame or more and the drift is sure, the ffmpeg command that re-times
// the faster camera's video. Empty where nothing was measured.
std::vector<std::string> drift_report(const drift_fit& fit, const video_probe& first,
                                      const video_probe& second, double fps, double merge_seconds);

// The ffmpeg command that copies `video` with its time stretched by
// 1 / `factor` (so that `factor` seconds of it last one), kept at `fps`
// frames a second.
std::string retime_command(const video_probe& video, double factor, double fps);

#endif
