/*
 * Gives each real camera a video_file_reader that passes open, frame rate, announced size, grab
 * and read straight to its upright_video; the eye number is ignored.
 */
#include "merge/camera_reader.h"

#include "common/upright_video.h"

namespace {

class video_file_reader : public camera_reader {
public:
    std::string open(const video_probe& probe) override
    {
        // Empty on success, else the upright_video's own message.
        return reader_.open(probe) ? std::string() : reader_.problem();
    }
    double frame_rate() const override { return reader_.get(cv::CAP_PROP_FPS); }
    cv::Size announced_size() const override { return reader_.size(); }
    bool grab() override { return reader_.grab(); }
    bool read(cv::Mat& frame) override { return reader_.read(frame); }

private:
    upright_video reader_;
};

}  // namespace

std::unique_ptr<camera_reader> video_reader(int)
{
    return std::make_unique<video_file_reader>();
}
