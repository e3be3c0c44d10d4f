#include <cstdio>

#include <unistd.h>

#include "common/process_setup.h"
#include "merge/codec_error.h"
#include "merge/stop_request.h"
#include "merge/twinwarp.h"

int main(int argc, char** argv)
{
    hold_standard_streams();
    silence_opencv_log();
    keep_codec_errors();
    const merge_end end = twinwarp_main(argc, argv);
    if (end.signal == 0 && !end.abandoned)
        return end.status;

    // A run stopped by a signal ends by that signal, once its output is
    // finished; and a run that left a camera's thread blocked in a read
    // ends without returning, so that nothing is destroyed under the thread.
    std::fflush(stdout);
    std::fflush(stderr);
    if (end.signal != 0)
        end_by_signal(end.signal);
    ::_exit(end.status);
}
