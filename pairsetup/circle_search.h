// A camera's image circle found on its file (a photo, or frames sampled over
// a video), with the texts that say how sure the finding is, or why there is
// none and what to do instead; and the two circles of a file that holds two
// lenses, with which of them is the first camera.
#ifndef PAIRSETUP_CIRCLE_SEARCH_H
#define PAIRSETUP_CIRCLE_SEARCH_H

#include <optional>
#include <string>

#include "common/image_circle.h"
#include "common/video_probe.h"

struct circle_result {
    std::optional<image_circle> circle;
    std::string found;    // "circle from 24 frames: ..." for the log
    std::string summary;  // "circle from 24 frames, 99 % of rim points within 1 px"
    std::string message;  // why there is none: the whole sentence
};

// The two circles of a file that holds two lenses, in the cameras' order.
struct lenses_result {
    bool found = false;
    image_circle circles[2];  // the first camera's, the second's
    std::string told[2];      // each as circle_result::found, for the log
    std::string summary[2];   // each as circle_result::summary
    // What the log says of the file and the order: "FILE holds two lenses,
    // side by side", and how the first camera was chosen.
    std::string layout;
    std::string order;
    std::string message;      // why there are none: the whole sentence
};

// How the order of two lenses is settled.
enum class lens_swap {
    checked,  // by the parallax of near things, where it settles it
    by_hand,  // the second disc is the first camera, as the user said
};

// Finds the circle of `path`, a photo or a video, on its own; where it holds
// two lenses, `lenses` is found instead (and the circle is not).
circle_result find_circle(const std::string& path, lenses_result& lenses);

// Finds the circle of camera `camera` (1 or 2) of a pair, whose refusal
// then names it and the option that gives the circle by hand. A video that
// holds two lenses is refused: it is set up alone.
circle_result find_circle(const video_probe& video, int camera);

// Finds the two circles of a video that holds two lenses, and which is the
// first camera.
lenses_result find_lenses(const video_probe& video, lens_swap swap);

#endif
