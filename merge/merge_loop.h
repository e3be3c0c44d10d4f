// The merge of two fisheye videos into one side-by-side video.
#ifndef MERGE_MERGE_LOOP_H
#define MERGE_MERGE_LOOP_H

#include <string>

#include "common/pair_config.h"
#include "merge/camera_reader.h"

// How a merge ended, which the process ends by (see main.cpp).
struct merge_end {
    // 0 after a normal end; 1 after a failure, reported on standard error.
    int status = 0;
    // The signal that stopped the run (see stop_request.h); 0 when none did.
    int signal = 0;
    // A camera's thread still runs, blocked in a read that never returned
    // (see pipeline.h): the process must end without returning from main.
    bool abandoned = false;
};

// Opens both videos and the output, drops the start frames and writes one
// output frame per frame pair until either video ends, or a stop. Each
// camera's frames come from the reader that `make_reader` makes for it.
merge_end run_merge(const pair_config& config, const std::string& output_video, bool equirect_mode,
                    const reader_maker& make_reader = video_reader);

#endif
