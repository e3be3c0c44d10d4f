#include "merge/camera_stage.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/lens_geometry.h"

namespace {

// The readers run this much nicer than the writer. The writer is the one
// serial part of a merge: where the cores are fewer than the busy threads,
// it must not wait for a core while a reader that is frames ahead of it
// takes one. Measured on two cores: 7 to 9 % off a merge's time.
constexpr int reader_niceness = 10;

}  // namespace

camera_stage::camera_stage(const eye_source& source, std::vector<stage_eye> eyes, eye_view view,
                           std::shared_future<conv_table> table,
                           std::unique_ptr<camera_reader> reader, stop_check stopped)
    : source_(source),
      eyes_(std::move(eyes)),
      view_(view),
      stopped_(std::move(stopped)),
      table_(std::move(table)),
      reader_(std::move(reader))
{
}

// On the camera's own thread, before its first frame.
void camera_stage::start()
{
    // Named for the camera, so that a look at the process's threads tells
    // the two readers apart.
    ::pthread_setname_np(::pthread_self(), eyes_.size() == 2 ? "twinwarp-cams"
                                           : eyes_.front().eye == 0 ? "twinwarp-cam1"
                                                                    : "twinwarp-cam2");
    // Linux keeps a niceness per thread, which the threads this one starts
    // (OpenCV's pool) inherit. Added to the niceness the run was started
    // with (nice twinwarp ...), never below it.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int started_at = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, thread, std::min(started_at + reader_niceness, 19));

    // The start frames are skipped without converting them; the drops stop
    // early once the video has none, or at a stop.
    for (std::int32_t i = 0; i < source_.start && !stopped(); ++i)
        if (!reader_->grab())
            break;
    // The table is built beside the opening and the drops; the eyes wait
    // for it here, once.
    const conv_entry* table = table_.valid() ? table_.get().get() : nullptr;
    makers_.reserve(eyes_.size());
    for (const stage_eye& e : eyes_)
        makers_.emplace_back(scale_circle(e.circle), view_, table);
    started_ = true;
}

bool camera_stage::make(cv::Mat& frame, std::string&)
{
    if (!started_)
        start();
    if (stopped() || !reader_->read(frame_))
        return false;
    // Every frame has the first one's size: the decoder scales any frame of
    // another size to it, so the square checked before the run fits them all.
    for (std::size_t k = 0; k < eyes_.size(); ++k) {
        cv::Mat half = output_half(frame, eyes_[k].eye);
        makers_[k].make(frame_, half);
    }
    return true;
}
