// The frame rates that a merge's output can take from its first camera: the
// rule of the merge, which the tools that prepare its configuration apply
// too, and the words in which both speak of a rate.
#ifndef COMMON_FRAME_RATE_H
#define COMMON_FRAME_RATE_H

#include <string>

// The frame rates a camera can mean, in frames per second.
constexpr double lowest_frame_rate = 1.0;
constexpr double highest_frame_rate = 1000.0;

// Why `video`, which reports `fps`, cannot set the output's frame rate: the
// rate is not a finite number between lowest_frame_rate and
// highest_frame_rate. Empty when it can.
std::string frame_rate_problem(const std::string& video, double fps);

// A rate as a person would write it: "30", "29.97".
std::string rate_text(double fps);

// What to do about `video`, whose rate cannot be used, as the end of the
// sentence that says why: give it the rate it was recorded at, and how.
std::string rate_advice(const std::string& video);

#endif
