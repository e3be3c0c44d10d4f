// Where a camera's frames come from: its video, probed once and decoded
// upright. A camera stage reads its frames through this interface alone, so
// that the tests can hand it a reader of their own (one that throws, say)
// and see the merge end as it would on a real one.
#ifndef MERGE_CAMERA_READER_H
#define MERGE_CAMERA_READER_H

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "common/video_probe.h"

class camera_reader {
public:
    virtual ~camera_reader() = default;

    // Opens the probed video: why not, as the whole message ("cannot open
    // PATH", or why its turn cannot be applied), or empty.
    virtual std::string open(const video_probe& probe) = 0;

    // The frame rate the decoder reports, which the output takes from the
    // first camera, and the upright frame's size as announced (empty when
    // not known yet). Before the run only.
    virtual double frame_rate() const = 0;
    virtual cv::Size announced_size() const = 0;

    // Skips the next frame; false at the end.
    virtual bool grab() = 0;
    // The next frame, upright, CV_8UC3; false at the end.
    virtual bool read(cv::Mat& frame) = 0;
};

// Makes the reader of camera `eye` (0 the first, 1 the second).
using reader_maker = std::function<std::unique_ptr<camera_reader>(int eye)>;

// The readers of a real merge: each video decoded by OpenCV, turned upright.
std::unique_ptr<camera_reader> video_reader(int eye);

#endif
