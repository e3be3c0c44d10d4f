/*
 * Turns a pair request into a pair configuration in steps, each giving an empty string, or a
 * struct with an empty refusal, when it passes and the whole message when it does not. Paths are
 * vetted first; each video is then probed, or its chapters joined into one take, and the given
 * circles and starts are checked against what was read; then the starts are settled, then the
 * circles, and the result is put together, previewed and delivered. opened_pair carries the
 * probes, frame counts, sizes and rate into each later step; with one video, its values are copied
 * to the second camera.
 */
#include "pairsetup/setup_steps.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/videoio.hpp>

#include "common/frame_rate.h"
#include "common/lens_geometry.h"
#include "common/number_text.h"
#include "common/same_file.h"
#include "common/square_rule.h"
#include "common/upright_video.h"
#include "pairsetup/chapters.h"
#include "pairsetup/circle_search.h"
#include "pairsetup/preview.h"
#include "pairsetup/start_offsets.h"
#include "pairsetup/whole_file.h"

namespace {

// Two frame rates closer than this share of the lower are one rate, told
// twice with rounding; 30 against NTSC's 30000/1001 (0.1 % apart, a frame
// every 33 s) are two.
constexpr double same_rate_tolerance = 0.0005;

// The preview shows the frame pair a third of the way into what both videos
// share.
constexpr int preview_fraction = 3;

const char* const video_names[2] = {"FIRST_VIDEO", "SECOND_VIDEO"};

// Camera c's path; the second is empty when one video holds both lenses.
const std::string& video(const pair_request& r, int c)
{
    return c == 0 ? r.first : r.second;
}

// Why `path` cannot stand on a configuration's path line; empty if it can.
std::string video_path_problem(const char* which, const std::string& path)
{
    switch (path_line_fit(path)) {
    case path_line::fits:
    case path_line::empty:  // not found as a video, in its turn
        return std::string();
    case path_line::has_blank:
        return std::string(which) + " \"" + path +
               "\": a pair configuration's path line cannot hold a blank; make a link "
               "without blanks (ln -s \"" + path + "\" cam.mp4) and give that";
    // A path too long goes on to the message below, which quotes it through shortened rather than
    // whole.
    case path_line::too_long:
        break;
    }
    return std::string(which) + " " + shortened(path) +
           ": a pair configuration's path line holds at most " +
           std::to_string(longest_config_path) +
           " characters; make a shorter link (ln -s) and give that";
}

std::string three_decimals(double v)
{
    return with_decimals(v, 3);
}

// Why two rates that each can be used are not one rate; the rule is the
// same whichever video comes first: the difference against the lower rate.
std::string rates_differ(const video_probe& first, const video_probe& second)
{
    const double a = first.rate, b = second.rate;
    // Example: 30 against 29.97003 differ by 0.03, over 0.0005 × 29.97 ≈ 0.015, so are refused;
    // 29.970 against 29.9703 differ by 0.0003 and pass.
    if (std::fabs(a - b) <= same_rate_tolerance * std::min(a, b))
        return std::string();
    return "the two videos' frame rates differ: " + first.path + " runs at " + three_decimals(a) +
           " and " + second.path + " at " + three_decimals(b) +
           " frames per second; twinwarp pairs frames by their index, so give both the same "
           "rate first (ffmpeg -i " + second.path + " -r " + three_decimals(a) + " ...)";
}

// The frames of a video, as a message names them: "900 frames", or "900
// frames in 3 chapters" for a take.
std::string frames_text(const video_probe& video, double frames)
{
    const std::string text = std::to_string(static_cast<long long>(frames)) + " frames";
    return video.chapters.empty() ? text
                                  : text + " in " + std::to_string(video.chapters.size()) + " chapters";
}

// Camera c's video, probed: with --chapters, its take found beside it and
// joined in a list (said on standard error); the whole message of why not
// in `refusal`.
video_probe probe_camera(const pair_request& r, int c, std::string& refusal)
{
    const std::string& other = video(r, 1 - c);
    // The other video counts as one of this take's chapters when it is the file before this one or
    // any found path after the first.
    const found_chapters found = find_chapters(video(r, c));
    // Two cameras' videos numbered one after the other (rig_1.mp4 and
    // rig_2.mp4) are not one take.
    const bool other_is_chapter =
        same_file(found.earlier, other) ||
        std::any_of(found.paths.begin() + 1, found.paths.end(),
                    [&](const std::string& path) { return same_file(path, other); });
    // Without --chapters the video is probed alone; the warning needs a chapter before or after
    // it, so paths[1] is read only when earlier is empty and the size test has proved it there.
    if (!r.chapters) {
        // A camera's chapter of a longer take set up alone: said, since
        // twinwarp would merge that chapter only.
        if (found.camera_named && !other_is_chapter && (found.paths.size() > 1 || !found.earlier.empty()))
            std::fprintf(stderr,
                         "warning: camera %d: %s is a chapter of a longer take (%s %s it); it alone is "
                         "set up: give the take's first chapter with --chapters to set up the whole "
                         "take\n",
                         c + 1, video(r, c).c_str(),
                         (found.earlier.empty() ? found.paths[1] : found.earlier).c_str(),
                         found.earlier.empty() ? "follows" : "comes before");
        return probe_video(video(r, c));
    }
    // With --chapters, the other camera's video named as one of this take's chapters is refused
    // before any joining, so a take never takes in the other camera's file.
    if (other_is_chapter) {
        refusal = other + " is camera " + std::to_string(2 - c) + "'s video and a chapter of camera " +
                  std::to_string(c + 1) + "'s take by their names; give each camera's first chapter, "
                  "its take's files named apart from the other camera's";
        return video_probe{};
    }
    if (!found.refusal.empty()) {
        refusal = found.refusal;
        return video_probe{};
    }
    const joined_take joined = join_chapters(found.paths);
    if (!joined.refusal.empty()) {
        refusal = joined.refusal;
        return video_probe{};
    }
    const video_probe& take = joined.take;
    // A take of several chapters is listed on standard error with its joined path, a usable single
    // chapter is told as the whole take, and an unusable one is returned unsaid, for open_pair to
    // refuse by its refusal().
    if (take.chapters.size() > 1) {
        std::string names;
        for (const std::string& chapter : take.chapters)
            names += (names.empty() ? "" : ", ") + chapter;
        std::fprintf(stderr, "camera %d: a take in %zu chapters, %lld frames: %s; joined in %s\n", c + 1,
                     take.chapters.size(), static_cast<long long>(take.frames), names.c_str(),
                     take.path.c_str());
    } else if (take.usable()) {
        std::fprintf(stderr, "camera %d: %s is the whole take\n", c + 1, take.path.c_str());
    }
    return take;
}

// Why camera c's `circle` cannot be cut from its frames, by twinwarp's
// rule; empty when it can, or when the frames' size is not known.
std::string circle_problem(const opened_pair& videos, int c, const image_circle& circle)
{
    if (videos.sizes[c].empty())
        return std::string();
    // The configuration's circle holds its radius unscaled, so scale_circle gives the circle
    // twinwarp cuts by before square_problem checks it against the frame size.
    return square_problem(videos.probes[c].path, scale_circle(circle), videos.sizes[c]);
}

// Whether two paths name one place, whether or not a file is there yet.
bool same_place(const std::string& a, const std::string& b)
{
    // weakly_canonical resolves what exists of a path and normalises the rest, so an -o not yet
    // written still matches the same place spelt another way; an error on either side leaves
    // same_file alone to decide.
    std::error_code error_a, error_b;
    const auto place_a = std::filesystem::weakly_canonical(a, error_a);
    const auto place_b = std::filesystem::weakly_canonical(b, error_b);
    return same_file(a, b) || (!error_a && !error_b && place_a == place_b);
}

}  // namespace

std::string paths_problem(const pair_request& r)
{
    for (int c = 0; c < 2; ++c) {
        const std::string problem = video_path_problem(video_names[c], video(r, c));
        if (!problem.empty())
            return problem;
    }
    // The same file given twice is refused with the one-video form to use instead.
    if (same_file(r.first, r.second))
        return r.first + " and " + r.second + " are one video; where it holds both lenses, give it "
               "once: pairsetup " + r.first;
    if (!r.output.empty()) {
        struct stat st {};
        // An existing directory as -o is refused now, before any video is read.
        if (::stat(r.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return "-o " + r.output + " is a directory; give a file's path";
        if (same_file(r.output, r.first) || (!r.second.empty() && same_file(r.output, r.second)))
            return "-o " + r.output + " is one of the videos; give another path";
        // Only with --chapters, where each video's take list has a path of its own, is that path
        // kept from -o.
        for (int c = 0; c < 2 && r.chapters; ++c)
            if (!video(r, c).empty() && same_place(r.output, take_list_path(video(r, c))))
                return "-o " + r.output + " is where the list of " + video(r, c) +
                       "'s chapters goes; give another path";
        if (!r.preview.empty() && same_place(r.output, r.preview))
            return "-o " + r.output + " is the preview's path too; give the configuration and "
                   "the preview a path each";
    }
    // The ending is matched exactly: .PNG is refused, and so is a path whose last dot lies in a
    // directory name, such as a.b/out.
    const std::size_t dot = r.preview.rfind('.');
    if (!r.preview.empty() && (dot == std::string::npos || r.preview.substr(dot) != ".png"))
        return "--preview " + r.preview +
               ": the preview is a PNG picture; give a path ending in .png";
    return std::string();
}

opened_pair open_pair(const pair_request& r)
{
    opened_pair out;
    // An empty second path means one video holding both lenses, and only it is probed.
    const int videos = r.second.empty() ? 1 : 2;
    for (int c = 0; c < videos; ++c) {
        // probe_camera writes its refusal straight into out.refusal, so the first camera that
        // fails ends the step.
        const video_probe& probe = out.probes[c] = probe_camera(r, c, out.refusal);
        if (!out.refusal.empty())
            return out;
        // The rate is judged only on a usable probe; an unusable one gives its own reason instead.
        out.refusal = probe.usable() ? frame_rate_problem(probe.path, probe.rate) : probe.refusal();
        if (!out.refusal.empty())
            return out;
        // Dropped frames: said, since twinwarp pairs frames by their place.
        for (const frame_skip& skip : probe.skips)
            std::fprintf(stderr,
                         "warning: camera %d: %s skips %ld frames at about %s (dropped frames): twinwarp pairs "
                         "frames by their place, so from there on the two halves are %ld frames out of "
                         "step\n",
                         c + 1, probe.path.c_str(), skip.frames, clock_text(skip.at).c_str(), skip.frames);
        out.frames[c] = probe.frames;
        out.sizes[c] = probe.size;
        upright_video reader;
        cv::Mat first_frame;
        // Where the probe announced no size, the first decoded frame gives it; if that fails too,
        // the size stays empty and circle_problem later checks nothing for this camera.
        if (out.sizes[c].empty() && reader.open(probe) && reader.read(first_frame))
            out.sizes[c] = first_frame.size();  // not announced: as decoded
    }
    // The pair runs at the first video's rate; rates_differ below refuses a second video at
    // another.
    out.fps = out.probes[0].rate;
    if (videos == 1) {
        // One video holds both lenses: both cameras read it.
        out.probes[1] = out.probes[0];
        out.frames[1] = out.frames[0];
        out.sizes[1] = out.sizes[0];
        return out;
    }
    out.refusal = rates_differ(out.probes[0], out.probes[1]);
    return out;
}

std::string given_values_problem(const pair_request& r, const opened_pair& videos)
{
    const std::optional<image_circle> given[2] = {r.first_circle, r.second_circle};
    for (int c = 0; c < 2; ++c) {
        // Only circles given on the command line are checked here; found ones are checked as they
        // are found.
        const std::string problem = given[c] ? circle_problem(videos, c, *given[c]) : "";
        if (!problem.empty())
            return problem;
        // A start is checked only where the frame count is known, above 0. Example: with 900
        // frames a start of 900 is refused and 899 passes, leaving one frame.
        if (r.starts[c] && videos.frames[c] > 0 && *r.starts[c] >= videos.frames[c])
            return "--starts: " + videos.probes[c].path + " has " +
                   frames_text(videos.probes[c], videos.frames[c]) + ", so a start of " +
                   std::to_string(*r.starts[c]) +
                   " leaves none to merge; give a start below " +
                   std::to_string(static_cast<long long>(videos.frames[c]));
    }
    return std::string();
}

settled_starts settle_starts(const pair_request& r, const opened_pair& videos)
{
    settled_starts out;
    // *r.starts[1] is read unchecked, so a request holding the first start must hold the second
    // too.
    if (r.starts[0]) {
        out.start[0] = *r.starts[0];
        out.start[1] = *r.starts[1];
        out.how = "start as given";
        std::fprintf(stderr, "start frames as given: %d and %d\n", out.start[0], out.start[1]);
        return out;
    }
    // One video's two lenses share one sensor's clock: both start at 0 and no search runs.
    if (r.second.empty()) {
        out.how = "start 0, one sensor's clock";
        std::fprintf(stderr, "start frames 0 and 0: one sensor records both lenses\n");
        return out;
    }
    const offset_inputs in{videos.probes[0], videos.probes[1], videos.fps, videos.frames[0],
                           videos.frames[1], r.max_offset};
    const start_offsets found = find_start_offsets(in);
    // The sound streams read and any gaps are told before the outcome, so they show even when the
    // search fails.
    if (!found.sound_streams.empty())
        std::fprintf(stderr, "sound read from %s\n", found.sound_streams.c_str());
    for (const std::string& gap : found.gaps)
        std::fprintf(stderr, "%s\n", gap.c_str());
    if (!found.found) {
        out.refusal = found.refusal;
        return out;
    }
    out.start[0] = found.first_start;
    out.start[1] = found.second_start;
    out.how = "start " + found.how;
    std::fprintf(stderr, "start frames %s: %d and %d\n", found.how.c_str(), out.start[0],
                 out.start[1]);
    for (const std::string& line : found.drift)
        std::fprintf(stderr, "%s\n", line.c_str());
    // Evidence is kept only for starts found here; given starts and one video leave it empty, and
    // the preview then draws no strip.
    out.evidence = found.evidence;
    return out;
}

settled_circles settle_circles(const pair_request& r, const opened_pair& videos)
{
    settled_circles out;
    const std::optional<image_circle> given[2] = {r.first_circle, r.second_circle};
    for (int c = 0; c < 2; ++c) {
        if (given[c]) {
            out.circle[c] = *given[c];  // checked with the other given values
            out.how[c] = "circle as given";
            std::fprintf(stderr, "camera %d: circle as given\n", c + 1);
            continue;
        }
        const circle_result found = find_circle(videos.probes[c], c + 1);
        // The first camera left without a circle ends the step; the second is then not searched.
        if (!found.circle) {
            out.refusal = found.message;
            return out;
        }
        out.circle[c] = *found.circle;
        out.how[c] = found.summary;
        std::fprintf(stderr, "camera %d: %s\n", c + 1, found.found.c_str());
        // A found circle is checked against its frame size at once, as a given one was in
        // given_values_problem.
        out.refusal = circle_problem(videos, c, out.circle[c]);
        if (!out.refusal.empty())
            return out;
    }
    return out;
}

settled_circles settle_lenses(const pair_request& r, const opened_pair& videos)
{
    settled_circles out;
    const std::optional<image_circle> given[2] = {r.first_circle, r.second_circle};
    if (given[0] && given[1]) {
        for (int c = 0; c < 2; ++c) {
            out.circle[c] = *given[c];  // checked with the other given values
            out.how[c] = "circle as given";
            std::fprintf(stderr, "camera %d: circle as given\n", c + 1);
        }
        return out;
    }
    const lenses_result found =
        find_lenses(videos.probes[0], r.swap_lenses ? lens_swap::by_hand : lens_swap::checked);
    if (!found.found) {
        out.refusal = found.message;
        return out;
    }
    std::fprintf(stderr, "%s\n", found.layout.c_str());
    // Which found circle each camera takes: in the order found, or, where
    // one circle is given, the other camera the disc that lies apart from it.
    int pick[2] = {0, 1};
    // The given camera keeps its circle and the other takes the found disc farther from it.
    // Example: the first given at (500, 500), discs found at (510, 498) and (1500, 500), about 10
    // and 1000 away: apart is 1, so camera 2 takes found circle 1; a tie also gives 1.
    if (given[0] || given[1]) {
        const image_circle& g = given[0] ? *given[0] : *given[1];
        auto distance = [&](const image_circle& f) { return std::hypot(f.x - g.x, f.y - g.y); };
        const int apart = distance(found.circles[0]) > distance(found.circles[1]) ? 0 : 1;
        pick[given[0] ? 1 : 0] = apart;
    } else {
        // The order found is told only when both circles come from the search.
        std::fprintf(stderr, "%s\n", found.order.c_str());
    }
    for (int c = 0; c < 2; ++c) {
        if (given[c]) {
            out.circle[c] = *given[c];
            out.how[c] = "circle as given";
            std::fprintf(stderr, "camera %d: circle as given\n", c + 1);
            continue;
        }
        out.circle[c] = found.circles[pick[c]];
        out.how[c] = found.summary[pick[c]];
        std::fprintf(stderr, "camera %d: %s\n", c + 1, found.told[pick[c]].c_str());
        out.refusal = circle_problem(videos, c, out.circle[c]);
        if (!out.refusal.empty())
            return out;
    }
    return out;
}

pair_config settled_config(const opened_pair& videos, const settled_starts& starts,
                           const settled_circles& circles)
{
    pair_config config;
    eye_source* eyes[2] = {&config.first, &config.second};
    // Each camera's note names how its circle and the starts were settled, followed by its path,
    // circle and start in eye_source's order.
    for (int c = 0; c < 2; ++c)
        *eyes[c] = eye_source{"camera " + std::to_string(c + 1) + ": " + circles.how[c] + "; " +
                                  starts.how,
                              videos.probes[c].path, circles.circle[c], starts.start[c]};
    return config;
}

std::string preview_problem(const pair_request& r, const opened_pair& videos,
                            const pair_config& config, const offset_evidence& evidence)
{
    // Example: 900 and 960 frames with starts 0 and 60 share 900, so pair 300 is shown; 3 frames
    // or fewer give pair 0.
    const double shared = std::min(videos.frames[0] - config.first.start,
                                   videos.frames[1] - config.second.start);
    const long pair =
        shared > preview_fraction ? static_cast<long>(shared / preview_fraction) : 0;
    std::string why;
    // OpenCV errors in reading, merging or writing the preview become its message instead of
    // ending the run.
    try {
        why = write_preview(r.preview, {videos.probes[0], config.first.circle, config.first.start},
                            {videos.probes[1], config.second.circle, config.second.start}, pair,
                            evidence);
    } catch (const cv::Exception& e) {
        why = "OpenCV failed in " + e.func + ": " + e.err;
    }
    if (!why.empty())
        return "cannot make the preview " + r.preview + ": " + why;
    std::fprintf(stderr, "preview of frame pair %ld: %s\n", pair, r.preview.c_str());
    return std::string();
}

std::string delivery_problem(const pair_request& r, const std::string& text)
{
    // With -o the whole text goes through write_whole; otherwise to standard output, flushed and
    // checked so a failed write is refused.
    if (!r.output.empty())
        return write_whole(r.output, text);
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return "cannot write the configuration to standard output";
    return std::string();
}
