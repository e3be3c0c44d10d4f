/*
 * Dispatches the command line: --help and --version print and end, --circle with one path prints
 * the circle, or both lenses' circles, found in that video, and any other form is parsed into a
 * pair request and run through the setup steps in turn.
 */
#include "pairsetup/pairsetup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/image_circle.h"
#include "common/pair_config.h"
#include "pairsetup/circle_search.h"
#include "pairsetup/command_line.h"
#include "pairsetup/setup_steps.h"

namespace {

// Gives the exit status 1, so a caller can return it at once.
int fail(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

int print_circle(const std::string& path)
{
    lenses_result lenses;
    // When find_circle sees two lenses it fills `lenses`; its own result is read only when it did
    // not.
    const circle_result found = find_circle(path, lenses);
    if (lenses.found) {
        // Two lenses: both circles, the first camera's first, never one
        // of them alone.
        std::fprintf(stderr, "%s\n%s\n", lenses.layout.c_str(), lenses.order.c_str());
        for (int c = 0; c < 2; ++c) {
            std::fprintf(stderr, "camera %d: %s\n", c + 1, lenses.told[c].c_str());
            print_image_circle(stdout, lenses.circles[c]);
        }
    } else if (!found.circle) {
        return fail(found.message);
    } else {
        std::fprintf(stderr, "%s\n", found.found.c_str());
        print_image_circle(stdout, *found.circle);
    }
    // The circle lines are flushed and checked, so a full disk or closed pipe gives status 1 and a
    // reason instead of a cut line.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail(std::string("cannot write the circle line: ") + std::strerror(errno));
    return 0;
}

// The forms that set up a pair (two videos, or one that holds both
// lenses): each step refuses with its whole message, and nothing reaches
// standard output or -o's file unless every step passed.
int run_pair(const pair_request& r)
{
    std::string problem = paths_problem(r);
    if (!problem.empty())
        return fail(problem);
    const opened_pair videos = open_pair(r);
    if (!videos.refusal.empty())
        return fail(videos.refusal);
    problem = given_values_problem(r, videos);
    if (!problem.empty())
        return fail(problem);

    const settled_starts starts = settle_starts(r, videos);
    if (!starts.refusal.empty())
        return fail(starts.refusal);
    // With offsets_only the two start lines are all that is written; no circle is sought or
    // checked.
    if (r.offsets_only) {
        std::fputs((start_line(starts.start[0]) + start_line(starts.start[1])).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // With no second video, both circles are sought in the one video.
    const settled_circles circles = r.second.empty() ? settle_lenses(r, videos) : settle_circles(r, videos);
    if (!circles.refusal.empty())
        return fail(circles.refusal);
    const pair_config config = settled_config(videos, starts, circles);
    // The preview comes before delivery, so a preview that fails leaves standard output and -o's
    // file untouched.
    if (!r.preview.empty()) {
        problem = preview_problem(r, videos, config, starts.evidence);
        if (!problem.empty())
            return fail(problem);
    }
    problem = delivery_problem(r, pair_config_text(config));
    return problem.empty() ? 0 : fail(problem);
}

}  // namespace

int pairsetup_main(int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--help") {
        std::fputs(pairsetup_usage, stdout);
        return 0;
    }
    if (argc == 2 && first == "--version") {
        std::printf("pairsetup %s\n", PAIRSETUP_VERSION);
        return 0;
    }
    if (argc == 3 && first == "--circle")
        return print_circle(argv[2]);
    pair_request request;
    std::string error;
    // --circle with other than one path is never parsed as a pair; the usage follows alone, or
    // after parse_request's error.
    if (first != "--circle" && parse_request(argc, argv, request, error))
        return run_pair(request);
    if (!error.empty())
        std::fprintf(stderr, "%s\n", error.c_str());
    std::fputs(pairsetup_usage, stderr);
    return 1;
}
