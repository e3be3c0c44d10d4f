/*
 * Turns a camera's file into an image circle, or into the two circles of a file that holds two
 * lenses, together with the sentences the log and the user see. Each public function samples the
 * file, and only when sampling raised no problem does it look for a lens pair on the mean
 * evidence. find_circle of a path reports the pair through `lenses`, and find_circle of a camera
 * refuses it; both otherwise fall back to circle_on for a single circle. find_lenses insists on a
 * pair, and order_lenses settles which disc is the first camera.
 */
#include "pairsetup/circle_search.h"

#include <cmath>

#include "common/number_text.h"

#include "pairsetup/circle_finder.h"
#include "pairsetup/frame_sampler.h"
#include "pairsetup/lens_order.h"
#include "pairsetup/lens_pair.h"

namespace {

// 3412 as "3,412".
std::string grouped(long long n)
{
    // Commas go in from the right, so the positions still to be used stay valid: 1234567 gets one
    // at 4 ("1234,567") and then at 1 ("1,234,567").
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

int percent(double share)
{
    // Rounds to the nearest whole percent, so a share of 0.994 reads 99.
    return static_cast<int>(std::lround(100 * share));
}

std::string frames_text(const sampled_evidence& sampled)
{
    // A photo is named as such whatever its frame count.
    if (sampled.photo)
        return "the photo";
    const int n = sampled.evidence.frames();
    return std::to_string(n) + (n == 1 ? " frame" : " frames");
}

// The texts of a circle found on `sampled`: for the log, and in short.
void describe(const circle_finding& finding, const sampled_evidence& sampled, std::string& found,
              std::string& summary)
{
    found = "circle from " + frames_text(sampled) + ": " + grouped(finding.rim_points) + " rim points, " +
            std::to_string(percent(finding.within_1px)) + " % within 1 px of the circle, seen " +
            std::to_string(percent(finding.coverage)) + " % of the way round, rim contrast " +
            std::to_string(static_cast<int>(std::lround(finding.contrast))) + " levels";
    summary = "circle from " + frames_text(sampled) + ", " + std::to_string(percent(finding.within_1px)) +
              " % of rim points within 1 px";
}

// How to fit a circle of `path` by hand.
std::string by_hand(const sampled_evidence& sampled, const std::string& path)
{
    return sampled.photo ? "lensrim " + path
                         : "lensrim on a still of it (ffmpeg -i " + path + " -frames:v 1 still.png)";
}

// The circle on the evidence `sampled` of `path`; `camera` as for the pair's
// find_circle, 0 for the file alone.
circle_result circle_on(const sampled_evidence& sampled, const std::string& path, int camera)
{
    circle_result out;
    // Camera 0 (the file alone) gets no prefix and no option hint; cameras 1 and 2 name the option
    // that gives their circle by hand.
    const std::string of_camera = camera == 0 ? "" : "camera " + std::to_string(camera) + ": ";
    const std::string give_it =
        camera == 0 ? "" : camera == 1 ? ", and give it with --first-circle" : ", and give it with --second-circle";
    // A sampling problem ends the search before any finding, and its text follows the path.
    if (!sampled.problem.empty()) {
        out.message = of_camera + path + " " + sampled.problem + give_it;
        return out;
    }
    const circle_finding finding = find_image_circle(sampled.evidence.mean());
    // The refusal from the finder fills the middle of the sentence, between the frame count and
    // the advice to fit by hand.
    if (!finding.found) {
        out.message = of_camera + "no image circle in " + path + " (" + frames_text(sampled) +
                      "): " + finding.refusal + "; fit it by hand with " + by_hand(sampled, path) + give_it;
        return out;
    }
    out.circle = finding.rounded();
    describe(finding, sampled, out.found, out.summary);
    return out;
}

// Indexed first by the layout (0 side by side, 1 stacked), then by disc, so [1][0] is "top".
const char* const side_names[2][2] = {{"left", "right"}, {"top", "bottom"}};

// The two circles of `pair` in the cameras' order: the left (top) one
// first, unless the parallax or the user says otherwise (said in `order`).
void order_lenses(const lens_pair_finding& pair, const sampled_evidence& sampled, lens_swap swap,
                  lenses_result& out)
{
    // Kept as an int so it can index side_names directly.
    const int stacked = pair.layout == lens_layout::stacked;
    const std::string first = side_names[stacked][0], second = side_names[stacked][1];
    bool swapped = false;
    if (swap == lens_swap::by_hand) {
        swapped = true;
        out.order = "the lenses' order swapped by hand (--swap-lenses): the " + second +
                    " circle is the first camera";
    } else {
        // The parallax check is made on the still with the rounded circles, the same circles the
        // configuration gets.
        const image_circle circles[2] = {pair.circles[0].rounded(), pair.circles[1].rounded()};
        const lens_order order = check_lens_order(sampled.still, circles);
        const std::string shift = one_decimal(std::fabs(order.shift));
        switch (order.said) {
        case lens_order::verdict::right:
            out.order = "the " + first + " half is the left eye's view: near things lie " + shift +
                        " px further right in it; the " + first + " circle is the first camera";
            break;
        case lens_order::verdict::swapped:
            swapped = true;
            out.order = "the " + first + " half is the right eye's view: near things lie " + shift +
                        " px further left in it; the " + second + " circle is the first camera";
            break;
        case lens_order::verdict::unchecked:
            out.order = "which lens is which was not checked: " + order.reason + "; the " + first +
                        " circle is the first camera";
            break;
        }
    }
    for (int camera = 0; camera < 2; ++camera) {
        // When swapped, camera 0 takes disc 1 and camera 1 takes disc 0; otherwise each camera
        // keeps its own disc.
        const int disc = swapped ? 1 - camera : camera;
        out.circles[camera] = pair.circles[disc].rounded();
        describe(pair.circles[disc], sampled, out.told[camera], out.summary[camera]);
        // Prefixed after describe, because describe assigns the texts whole and would otherwise
        // erase the side name.
        out.told[camera] = "the " + std::string(side_names[stacked][disc]) + " circle, " + out.told[camera];
        out.summary[camera] += " (the " + std::string(side_names[stacked][disc]) + " of two lenses)";
    }
    out.layout = std::string(stacked ? "one above the other" : "side by side");
}

}  // namespace

circle_result find_circle(const std::string& path, lenses_result& lenses)
{
    const sampled_evidence sampled = sample_file(path);
    // The pair is looked for only on good evidence; a sampling problem goes on to circle_on, which
    // reports it.
    if (sampled.problem.empty()) {
        const lens_pair_finding pair = two_lenses_in(sampled.evidence.mean());
        if (pair.found) {
            order_lenses(pair, sampled, lens_swap::checked, lenses);
            lenses.layout = path + " holds two lenses, " + lenses.layout;
            lenses.found = true;
            // An empty result (no circle, no message) signals that `lenses` holds the answer; the
            // caller must check lenses.found.
            return circle_result{};
        }
    }
    return circle_on(sampled, path, 0);
}

circle_result find_circle(const video_probe& video, int camera)
{
    const sampled_evidence sampled = sample_video(video);
    if (sampled.problem.empty()) {
        // A camera of a pair must show one circle; finding two means the video belongs to the
        // single-file setup instead.
        const lens_pair_finding pair = two_lenses_in(sampled.evidence.mean());
        if (pair.found) {
            // The refusal lists both circles' rounded centres and radii so the user sees what was
            // found.
            circle_result refused;
            refused.message = "camera " + std::to_string(camera) + ": " + video.path +
                              " holds two lenses' circles (X " + std::to_string(pair.circles[0].rounded().x) +
                              ", Y " + std::to_string(pair.circles[0].rounded().y) + ", R " +
                              std::to_string(pair.circles[0].rounded().r) + " and X " +
                              std::to_string(pair.circles[1].rounded().x) + ", Y " +
                              std::to_string(pair.circles[1].rounded().y) + ", R " +
                              std::to_string(pair.circles[1].rounded().r) +
                              "), not one camera's; set it up alone: pairsetup " + video.path;
            return refused;
        }
    }
    return circle_on(sampled, video.path, camera);
}

lenses_result find_lenses(const video_probe& video, lens_swap swap)
{
    lenses_result out;
    const sampled_evidence sampled = sample_video(video);
    // Unlike circle_on, this message has no camera prefix and no option hint, since the video
    // stands alone.
    if (!sampled.problem.empty()) {
        out.message = video.path + " " + sampled.problem;
        return out;
    }
    const lens_pair_finding pair = find_lens_pair(sampled.evidence.mean());
    if (!pair.found) {
        // A single disc found where a pair was wanted suggests one camera of a rig, so the user is
        // pointed to giving the second video rather than fitting two circles.
        const bool one_disc = pair.layout == lens_layout::one && pair.single.found;
        out.message = "no lens pair in " + video.path + " (" + frames_text(sampled) + "): " + pair.refusal +
                      (one_disc ? "; where it is one camera of a rig, give the other camera's video too: "
                                  "pairsetup " + video.path + " SECOND_VIDEO"
                                : "; fit each circle by hand with " + by_hand(sampled, video.path) +
                                      ", and give them with --first-circle and --second-circle");
        return out;
    }
    // The layout line is completed only after order_lenses has set the bare layout, which it
    // overwrites.
    order_lenses(pair, sampled, swap, out);
    out.layout = video.path + " holds two lenses, " + out.layout;
    out.found = true;
    return out;
}
