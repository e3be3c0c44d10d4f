// One camera, two lenses: a frame that holds two image circles, side by
// side (a stereo lens on one body, a 360-degree camera's back-to-back pair)
// or one above the other. See lens_pair.cpp for how the two discs are told
// apart and each circle found, and how sure that must be.
#ifndef PAIRSETUP_LENS_PAIR_H
#define PAIRSETUP_LENS_PAIR_H

#include <string>

#include <opencv2/core.hpp>

#include "pairsetup/circle_finder.h"

enum class lens_layout {
    one,           // one disc (or no split the evidence shows)
    side_by_side,  // two discs, left and right
    stacked,       // two discs, top and bottom
};

// How the lit picture of the evidence falls into discs.
struct disc_split {
    lens_layout layout = lens_layout::one;
    // The parts of the frame each disc is sought in, the left (top) one
    // first; set for two discs only.
    cv::Rect parts[2];
    // Lit regions shaped and sized like a lens's disc (at least a fifth of
    // the largest's area); two discs that touch are one region.
    int disc_regions = 0;
};

// Tells whether the evidence (rim_evidence::mean) holds two discs with
// next to nothing lit between them.
disc_split split_discs(const cv::Mat& evidence);

// The two circles of a two-lens frame, the left (top) one first, each
// found in its own part of the frame and given in the frame's pixels; or
// why not.
struct lens_pair_finding {
    lens_layout layout = lens_layout::one;
    circle_finding circles[2];
    bool found = false;
    // Why not, as the middle of the sentence that names the file ("the
    // frame holds one disc, not two"); empty when found.
    std::string refusal;
    // With no second disc: the one circle the frame holds, where the single
    // finder found one (for the message).
    circle_finding single;
};

// Finds the two circles of `evidence`: two discs, each with a circle by
// the finder's every rule, their radii within max_radius_difference of
// each other, neither overlapping the other.
lens_pair_finding find_lens_pair(const cv::Mat& evidence);

// Whether the evidence of a file that should hold one lens holds two: both
// circles found and a true pair. A frame that is one disc, or whose parts
// do not each hold their own circle, is one lens's, as before.
lens_pair_finding two_lenses_in(const cv::Mat& evidence);

// Two discs are one lens pair when their radii differ by at most this
// share of the larger.
constexpr double max_radius_difference = 0.05;

#endif
