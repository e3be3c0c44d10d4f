/*
 * Turns a camera's reported frame rate into a message when it cannot set the output's rate. NaN
 * and out-of-range rates get different wording, and both end with the same copy command for
 * re-timing the video. rate_text prints rates without needless decimals.
 */
#include "common/frame_rate.h"

#include <cmath>
#include <cstdio>

std::string rate_text(double fps)
{
    char text[64];
    // Whole numbers below 1e15 print without a fraction: 30 gives "30". The bound keeps %.0f well
    // inside the buffer. Fractions, infinities and NaN go to %g instead: 29.97 gives "29.97".
    if (std::isfinite(fps) && std::fabs(fps) < 1e15 && fps == std::floor(fps))
        std::snprintf(text, sizeof text, "%.0f", fps);
    else
        std::snprintf(text, sizeof text, "%g", fps);
    return text;
}

std::string rate_advice(const std::string& video)
{
    const std::size_t slash = video.rfind('/');
    const std::size_t dot = video.rfind('.');
    // The extension is cut only when its dot follows the last slash. "cam1.mp4" gives "cam1", but
    // "clips.v1/cam1" is kept whole.
    const std::string stem =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? video.substr(0, dot)
                                                                                 : video;
    return "; give it the rate it was recorded at, for example (at 30 frames per second): "
           "ffmpeg -r 30 -i " +
           video + " -c copy " + stem + "-30fps.mp4";
}

std::string frame_rate_problem(const std::string& video, double fps)
{
    if (std::isnan(fps))
        return video + ": the video reports no frame rate" + rate_advice(video);
    // The range is inclusive at both ends, so exactly 1 and exactly 1000 are accepted. An infinite
    // rate fails it and is printed by rate_text.
    if (fps >= lowest_frame_rate && fps <= highest_frame_rate)
        return std::string();
    return video + ": the video reports " + rate_text(fps) +
           " frames per second, not a rate a camera records at (" + rate_text(lowest_frame_rate) +
           " to " + rate_text(highest_frame_rate) + ")" + rate_advice(video);
}
