/*
 * Checks each camera's scaled circle against its frame size with the rig's square rule, skipping
 * sizes not yet known.
 */
#include "merge/input_checks.h"

#include "common/lens_geometry.h"
#include "common/square_rule.h"

std::string squares_problem(const pair_config& config, cv::Size first_size,
                            cv::Size second_size)
{
    std::string problem;
    if (!first_size.empty())
        problem = square_problem(config.first.path, scale_circle(config.first.circle), first_size);
    // The second is checked only once the first passed, so only the first problem is reported.
    if (problem.empty() && !second_size.empty())
        problem =
            square_problem(config.second.path, scale_circle(config.second.circle), second_size);
    return problem;
}
