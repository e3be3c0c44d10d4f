// The pair configuration file: eight lines, four per camera, taken by
// position alone:
//
//   camera 1                 free text, not interpreted
//   clips/cam1.mp4           the video path (first word of the line)
//   X 962, Y 538, R 600      the image circle, as lensrim prints it
//   start 12                 frames to drop at the start of the video
//   ...                      the same four lines for the second camera
#ifndef COMMON_PAIR_CONFIG_H
#define COMMON_PAIR_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/image_circle.h"

// One camera's entry, as the file holds it: the circle with its radius as
// written (scale_circle gives the one that is cut).
struct eye_source {
    std::string note;  // the free text line, without its line end
    std::string path;
    image_circle circle;
    std::int32_t start = 0;
};

// first is the left half of every output frame and sets the frame rate.
struct pair_config {
    eye_source first;
    eye_source second;
};

// The longest line the file holds, without its line end; a longer one is
// refused.
constexpr std::size_t longest_config_line = 1022;

// The longest video path a path line holds.
constexpr std::size_t longest_config_path = longest_config_line;

// A message quotes a line of the file cut to this many characters, with
// "..." after it when there is more.
constexpr std::size_t quoted_length = 60;

// `text` cut to quoted_length characters, with "..." when it was longer.
std::string shortened(const std::string& text);

// Whether `path` can stand on a path line and be read back as it is: the
// reader takes the line's first word, so it must hold no white space.
enum class path_line {
    fits,
    empty,
    has_blank,  // white space, which would end the path early
    too_long,   // beyond longest_config_path
};
path_line path_line_fit(const std::string& path);

// A camera's start line, its line end included: "start 12\n".
std::string start_line(std::int32_t start);

// The file of `config`, which reads back to the very same values: each
// camera's note (line ends in it become blanks, and it is cut to
// longest_config_line), path, circle and start. Every path must fit its line
// (path_line_fit).
std::string pair_config_text(const pair_config& config);

// What reading a pair configuration found: the values, or why the file is
// malformed.
struct config_reading {
    bool ok = false;
    // The values read, in the file's order; on a malformed file those read
    // before the line that is wrong.
    pair_config config;
    // How many values were read, 0 to 6: the first camera's path, circle
    // and start, then the second's.
    int values = 0;
    // On a malformed file, one line naming the file, the line number and
    // the form expected (or what is wrong with the value).
    std::string error;
};

// Reads the eight lines of a pair configuration from `in`, naming it `name`
// in its error.
config_reading parse_pair_config(std::FILE* in, const char* name);

#endif
