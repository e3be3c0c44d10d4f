// A camera's video read as players show it: upright.
//
// A phone or an action camera held on its side stores its pictures as the
// sensor saw them and a display matrix in the container that says how to
// turn them for showing. OpenCV's own handling of that matrix differs from
// one release to the next (a quarter turn the wrong way in some, none at
// all by default in others), so it is switched off here and the matrix, as
// the video's probe read it from the container, is applied once, in this
// one place, by every program of the rig and by the tests. Quarter turns are
// applied; a matrix that mirrors the picture or turns it by another angle is
// refused, never read wrongly.
#ifndef COMMON_UPRIGHT_VIDEO_H
#define COMMON_UPRIGHT_VIDEO_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "common/video_probe.h"

class upright_video {
public:
    // Opens the decoder of the probed video with the library's choice of
    // backend and OpenCV's own orientation handling off, to turn its
    // pictures as the probe says. False when the probe refuses a take's
    // chapters, when the decoder does not open, or when the probe's turn
    // cannot be applied (see problem()).
    bool open(const video_probe& probe);
    // Why the last open failed: "cannot open PATH" when the decoder did not
    // open, else the probe's refusal of the take or of its turn.
    const std::string& problem() const { return problem_; }

    // The next frame, upright; false (and `frame` empty) at the end.
    bool read(cv::Mat& frame);
    // Skips the next frame without converting it.
    bool grab() { return capture_.grab(); }
    // Places the next read at frame `index` (0 is the first).
    bool seek(double index) { return capture_.set(cv::CAP_PROP_POS_FRAMES, index); }
    // A property as the decoder reports it (frame rate, count, ...).
    double get(int property) const { return capture_.get(property); }
    // The upright frame's size before any read: the probe's, else as the
    // decoder announces it; empty when neither knows it.
    cv::Size size() const;

private:
    cv::VideoCapture capture_;
    display_turn turn_;
    cv::Size probed_size_;
    cv::Mat stored_;  // a turned video's frame as stored, before turning
    std::string problem_;
};

#endif
