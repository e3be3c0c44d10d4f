// Which of two lenses on one camera is the first camera: by default the
// left disc (the top one where they are stacked); where both lenses see one
// scene (a stereo lens), checked from the parallax of near things. See
// lens_order.cpp for how, and how clear the evidence must be.
#ifndef PAIRSETUP_LENS_ORDER_H
#define PAIRSETUP_LENS_ORDER_H

#include <string>

#include <opencv2/core.hpp>

#include "common/image_circle.h"

struct lens_order {
    enum class verdict {
        unchecked,  // the parallax does not settle it: the frame's order is kept
        right,      // the left (top) disc is the left eye's view
        swapped,    // the left (top) disc is the right eye's view
    };
    verdict said = verdict::unchecked;
    // How far near things lie further right in the left (top) disc's view
    // than in the other's, in the frame's pixels (the median of the near
    // matches; negative where they lie further left).
    double shift = 0;
    int matches = 0;  // features matched between the two views
    int far = 0;      // of them, where both views agree: the far scene
    int near = 0;     // of them, shifted sideways only: near things
    // Why it was not checked, as the end of a sentence ("the two lenses see
    // no common scene (12 matches in place, at least 20 needed)").
    std::string reason;
};

// Checks the order of the two discs of `frame` (CV_8UC3), `circles[0]` the
// left (top) one, by matching the features the two views share (OpenCV's
// ORB): a scene far away lies in place in both, near things lie further
// right in the left eye's view than in the right eye's.
lens_order check_lens_order(const cv::Mat& frame, const image_circle (&circles)[2]);

#endif
