/*
 * Reduces each frame of a stretch of video to its mean brightness; failing to open or seek gives a
 * sentence in `problem`, an early end just fewer values.
 */
#include "pairsetup/picture_signal.h"

#include <opencv2/core.hpp>

#include "common/upright_video.h"

picture_stretch read_brightness(const video_probe& video, long first, long count)
{
    picture_stretch out;
    upright_video reader;
    if (!reader.open(video)) {
        out.problem = reader.problem();
        return out;
    }
    // From frame 0 no seek is made.
    if (first > 0 && !reader.seek(static_cast<double>(first))) {
        out.problem = video.path + " cannot be read from frame " + std::to_string(first);
        return out;
    }
    cv::Mat frame;
    while (static_cast<long>(out.brightness.size()) < count && reader.read(frame)) {
        const cv::Scalar mean = cv::mean(frame);
        out.brightness.push_back(static_cast<float>((mean[0] + mean[1] + mean[2]) / 3));
    }
    return out;
}
