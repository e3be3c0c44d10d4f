/*
 * Runs twinwarp from its command line: it reads the configuration, refuses an output that clashes
 * with an input, installs the stop handlers and hands over to the merge. Every failure before the
 * merge starts returns status 1.
 */
#include "merge/twinwarp.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "common/pair_config.h"
#include "merge/merge_loop.h"
#include "merge/output_path.h"
#include "merge/pair_config_file.h"
#include "merge/stop_request.h"

namespace {

merge_end failed()
{
    merge_end end;
    end.status = 1;
    return end;
}

}  // namespace

merge_end twinwarp_main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage twinwarp config_file output_video [1:equirectangular]\n", stderr);
        return failed();
    }
    const bool equirect_mode = argc == 4;
    const std::string config_file = argv[1];
    const std::string output_video = argv[2];

    try {
        const std::optional<pair_config> read = read_pair_config(config_file.c_str());
        if (!read)
            return failed();
        const pair_config& config = *read;

        const std::string clash = output_clash(output_video, config_file, config);
        if (!clash.empty()) {
            std::fprintf(stderr, "%s\n", clash.c_str());
            return failed();
        }

        // Installed only after the checks; until the merge keeps its output, a stop ends the
        // process at once.
        install_stop_handlers();
        return run_merge(config, output_video, equirect_mode);
    } catch (const std::exception& e) {
        // Before the merge starts (the merge reports its own): a failure to
        // allocate or to start a thread.
        std::fflush(stdout);
        // stdout is flushed first, so anything already printed there appears ahead of this
        // message.
        std::fprintf(stderr, "twinwarp failed: %s\n", e.what());
        return failed();
    }
}
