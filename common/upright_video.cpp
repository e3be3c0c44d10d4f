#include "common/upright_video.h"

bool upright_video::open(const video_probe& probe)
{
    turn_ = probe.turn;
    probed_size_ = probe.size;
    problem_.clear();
    // A list of chapters that are not one take is never played as a
    // shorter one.
    if (probe.refused == video_probe::refusal_cause::take) {
        problem_ = probe.refusal();
        return false;
    }
    capture_.open(probe.path, cv::CAP_ANY);
    if (!capture_.isOpened()) {
        problem_ = "cannot open " + probe.path;
        return false;
    }
    if (probe.refused == video_probe::refusal_cause::turned) {
        problem_ = probe.refusal();
        capture_.release();
        return false;
    }
    // Where the backend turns pictures itself, it stops: the turn is
    // applied below, the same way whatever OpenCV's release.
    capture_.set(cv::CAP_PROP_ORIENTATION_AUTO, 0);
    return true;
}

bool upright_video::read(cv::Mat& frame)
{
    if (turn_.quarter_turns == 0) {
        capture_ >> frame;
        return !frame.empty();
    }
    capture_ >> stored_;
    if (stored_.empty()) {
        frame.release();
        return false;
    }
    static const cv::RotateFlags codes[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180,
                                            cv::ROTATE_90_CLOCKWISE};
    cv::rotate(stored_, frame, codes[turn_.quarter_turns - 1]);
    return true;
}

cv::Size upright_video::size() const
{
    if (!probed_size_.empty())
        return probed_size_;
    const cv::Size stored(static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH)),
                          static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT)));
    return turn_.quarter_turns % 2 == 1 ? cv::Size(stored.height, stored.width) : stored;
}
