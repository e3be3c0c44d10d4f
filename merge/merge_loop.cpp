// The merge: each camera's stage on a thread of its own, their halves handed
// through the pipeline to the writing stage; before it the checks that come
// before anything is written, after it the reports of how it ended.
#include "merge/merge_loop.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>

#include <sys/stat.h>

#include <opencv2/core.hpp>

#include "common/frame_rate.h"
#include "common/same_file.h"
#include "common/video_probe.h"
#include "frame/eye_maker.h"
#include "frame/fish2eqrec.h"
#include "merge/camera_stage.h"
#include "merge/input_checks.h"
#include "merge/output_path.h"
#include "merge/pipeline.h"
#include "merge/stop_request.h"
#include "merge/table_reports.h"
#include "merge/writing_stage.h"

namespace {

// The equirectangular view's table: it depends on the square's size alone,
// so it is built beside the opening of the videos and the writer and the
// start drops. None in the lens view.
std::shared_future<conv_table> start_table(bool equirect_mode)
{
    if (!equirect_mode)
        return {};
    return std::async(std::launch::async, [] {
               return make_fish2eqrec_table(cv::Size(square_side, square_side),
                                            cv::Size(square_side, square_side));
           }).share();
}

// What a merge holds from its start to its end.
struct merge_run {
    merge_run(const pair_config& config_, const std::string& output_video, bool equirect_mode,
              const reader_maker& make_reader)
        : config(config_), table(start_table(equirect_mode)), writing(output_video), reports(table)
    {
        const eye_view view = equirect_mode ? eye_view::equirectangular : eye_view::lens;
        if (one_video(config)) {
            // One camera's sensor holds both lenses: its video is decoded
            // once, and each frame makes both halves.
            cameras[0] = cameras[1] = std::make_shared<camera_stage>(
                config.first, std::vector<stage_eye>{{0, config.first.circle}, {1, config.second.circle}},
                view, table, make_reader(0), stopped);
            return;
        }
        const eye_source* sources[2] = {&config.first, &config.second};
        for (int eye = 0; eye < 2; ++eye)
            cameras[eye] = std::make_shared<camera_stage>(*sources[eye],
                                                          std::vector<stage_eye>{{eye, sources[eye]->circle}},
                                                          view, table, make_reader(eye), stopped);
    }

    // Whether both cameras read one video from one start: the same file
    // (by whatever path), the same frames dropped.
    static bool one_video(const pair_config& config)
    {
        const bool same = config.first.path == config.second.path ||
                          same_file(config.first.path, config.second.path);
        return same && std::max(config.first.start, 0) == std::max(config.second.start, 0);
    }

    // The stages, each once.
    std::vector<std::shared_ptr<camera_stage>> stages() const
    {
        if (cameras[0] == cameras[1])
            return {cameras[0]};
        return {cameras[0], cameras[1]};
    }

    const pair_config& config;
    const stop_check stopped = [] { return stop_signal() != 0; };
    const std::shared_future<conv_table> table;
    std::shared_ptr<camera_stage> cameras[2];
    writing_stage writing;
    table_reports reports;
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Opens the output at `fps`: from then on a stop keeps what is written. A
// stop while it is being opened removes the file, if this run made it.
std::string open_output(merge_run& run, double fps)
{
    const std::string& output_video = run.writing.path();
    const std::string problem = output_extension_problem(output_video);
    if (!problem.empty())
        return "cannot open output video " + output_video + ": " + problem;
    if (!exists(output_video))
        remove_output_on_stop(output_video);
    const std::string refused = run.writing.open(fps, run.config.first.path);
    if (refused.empty())
        keep_output_on_stop();
    return refused;
}

// Opens both videos, each probed once, and the output, with the checks that
// come before anything is written: the whole message of the first that
// fails, or empty.
std::string open_and_check(merge_run& run)
{
    const pair_config& config = run.config;
    const video_probe first = probe_video(config.first.path);
    const video_probe second =
        config.second.path == config.first.path ? first : probe_video(config.second.path);
    std::string problem = run.cameras[0]->open(first);
    if (problem.empty() && run.cameras[1] != run.cameras[0])
        problem = run.cameras[1]->open(second);
    if (!problem.empty())
        return problem;
    std::fprintf(stderr, "open %s\n", config.second.path.c_str());

    const double fps = run.cameras[0]->frame_rate();
    problem = frame_rate_problem(config.first.path, fps);
    if (problem.empty())
        problem = squares_problem(config, run.cameras[0]->announced_size(),
                                  run.cameras[1]->announced_size());
    return problem.empty() ? open_output(run, fps) : problem;
}

making_end make_frames(merge_run& run)
{
    pipeline_shape shape;
    shape.size = output_frame_size;
    shape.type = output_frame_type;
    shape.stop_requested = run.stopped;
    std::vector<make_frame> makers;
    for (const std::shared_ptr<camera_stage>& stage : run.stages())
        makers.push_back([stage](cv::Mat& frame, std::string& problem) { return stage->make(frame, problem); });
    return run_pipeline(
        shape, std::move(makers),
        [&run](const cv::Mat& frame) {
            run.reports.before_frame();
            return run.writing.write(frame);
        });
}

// What an exception that ended the run says.
std::string fault_message(const std::exception_ptr& fault)
{
    try {
        std::rethrow_exception(fault);
    } catch (const cv::Exception& e) {
        return "OpenCV failed in " + e.func + ": " + e.err;
    } catch (const std::exception& e) {
        return std::string("twinwarp failed: ") + e.what();
    } catch (...) {
        return "twinwarp failed";
    }
}

// Reports `message`; the output, if open, is closed so that every frame
// written so far plays.
int fail(merge_run& run, const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    run.writing.release();
    return 1;
}

// The end of the run: what stopped the making reported, or the total
// printed and the finished output checked.
int finish(merge_run& run, const making_end& made)
{
    const std::string unwritten = run.writing.unwritten();
    if (!unwritten.empty())
        return fail(run, unwritten);
    if (made.fault)
        return fail(run, fault_message(made.fault));
    if (!made.problem.empty())
        return fail(run, made.problem);
    run.writing.print_total();
    const std::string unfinished = run.writing.finish();
    if (!unfinished.empty()) {
        std::fprintf(stderr, "%s\n", unfinished.c_str());
        return 1;
    }
    return run.reports.missing() ? 1 : 0;
}

}  // namespace

merge_end run_merge(const pair_config& config, const std::string& output_video, bool equirect_mode,
                    const reader_maker& make_reader)
{
    merge_run run(config, output_video, equirect_mode, make_reader);
    merge_end end;
    std::string problem;
    try {
        problem = open_and_check(run);
    } catch (...) {
        problem = fault_message(std::current_exception());
    }
    if (!problem.empty()) {
        end.status = fail(run, problem);
    } else {
        const making_end made = make_frames(run);
        end.status = finish(run, made);
        end.abandoned = made.abandoned;
    }
    end.signal = stop_signal();
    return end;
}
