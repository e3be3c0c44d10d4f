// The check of the inputs made before a merge starts: each camera's square
// can be cut from its frames (the square rule and the frame-rate rule
// themselves are the rig's: see common/square_rule.h and
// common/frame_rate.h).
#ifndef MERGE_INPUT_CHECKS_H
#define MERGE_INPUT_CHECKS_H

#include <string>

#include <opencv2/core.hpp>

#include "common/pair_config.h"

// Why either camera's square cannot be cut from frames of the given size; an
// empty size (not known yet) is not checked. Empty when both can.
std::string squares_problem(const pair_config& config, cv::Size first_size, cv::Size second_size);

#endif
