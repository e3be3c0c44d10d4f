// One camera of a merge: everything that turns its video into its half of
// every output frame. It owns the camera's reader, its start-frame drops,
// its decoded frame and its eye_maker; in the equirectangular view the eye
// reads the conversion table that both cameras share, built once. Where both
// cameras read one video from one start (a camera whose sensor holds both
// lenses), one stage reads it once and makes both halves from each frame.
//
// Its life: made and opened on the main thread, then handed to the
// pipeline's thread for this camera, which alone uses it from then on. When
// that thread is abandoned (a read that never returns), the stage stays with
// it; so it is held by a shared pointer.
#ifndef MERGE_CAMERA_STAGE_H
#define MERGE_CAMERA_STAGE_H

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/pair_config.h"
#include "frame/eye_maker.h"
#include "frame/fish2eqrec.h"
#include "merge/camera_reader.h"
#include "merge/pipeline.h"

// A half the stage makes: eye 0 is the first camera, the output's left
// half; 1 the second; with the circle whose square is cut for it.
struct stage_eye {
    int eye = 0;
    image_circle circle;  // as the configuration holds it
};

class camera_stage {
public:
    // `source`: the video and its start; `eyes`: the halves made from each
    // of its frames (one, or both where both cameras read it). `table`: the
    // equirectangular view's table, as it is being built (not valid in the
    // lens view). `stopped` is the pipeline's own stop check, which the
    // drops and each frame look at.
    camera_stage(const eye_source& source, std::vector<stage_eye> eyes, eye_view view,
                 std::shared_future<conv_table> table, std::unique_ptr<camera_reader> reader,
                 stop_check stopped);
    camera_stage(const camera_stage&) = delete;
    camera_stage& operator=(const camera_stage&) = delete;

    // Opens the probed video: why not, as the whole message, or empty.
    std::string open(const video_probe& probe) { return reader_->open(probe); }

    // The video's frame rate, and its upright frame size as announced
    // (empty when not known yet). Before the run only.
    double frame_rate() const { return reader_->frame_rate(); }
    cv::Size announced_size() const { return reader_->announced_size(); }

    // The pipeline's maker for this camera: on its first call drops the
    // start frames and sets up its eyes, with the table once it is built;
    // then reads the next frame and makes its halves of `frame` from it.
    // False at the end of the video or after a stop.
    bool make(cv::Mat& frame, std::string& problem);

private:
    void start();
    bool stopped() const { return stopped_ && stopped_(); }

    const eye_source source_;
    const std::vector<stage_eye> eyes_;
    const eye_view view_;
    const stop_check stopped_;
    std::shared_future<conv_table> table_;
    const std::unique_ptr<camera_reader> reader_;
    cv::Mat frame_;  // as decoded, kept from one frame to the next
    std::vector<eye_maker> makers_;  // one for each of eyes_, set up on the first call
    bool started_ = false;
};

#endif
