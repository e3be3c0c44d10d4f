// The finders on evidence made in memory, whose truth is exact: a disc drawn
// antialiased on black, and sounds made of noise, at and either side of the
// limits the finders hold to.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pairsetup/circle_finder.h"
#include "pairsetup/clock_drift.h"
#include "pairsetup/lens_order.h"
#include "pairsetup/lens_pair.h"
#include "pairsetup/offset_finder.h"
#include "tests/run_program.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A lens's picture on black, as its mean brightest channel: a disc of radius
// 150 about the centre of a 640 x 360 frame, and what real rims add to it.
struct scene {
    const char* name;
    double ring = 0;             // a lit ring outside the rim, 8 px out: its level
    double rolloff = 1;          // the level the last 15 px of the disc fade to
    bool dusk = false;           // the lower half of the disc as dark as the black
    double tunnel = -1;          // the disc but its middle 40 px at this level
    double arc = 360;            // only this arc of the disc lit, degrees
    bool found;                  // what the finder must say
    const char* refusal = "";    // its refusal (see expect_message)
    double halo = 0;             // a faint tail past the rim, 7 px wide: its level
};

constexpr double cx = 319.5, cy = 179.5, radius = 150, lit = 150;

double level_at(const scene& s, double x, double y)
{
    const double d = std::hypot(x - cx, y - cy);
    double angle = std::atan2(y - cy, x - cx) * 180 / pi;
    if (angle < 0)
        angle += 360;
    if (d > radius && d <= radius + 7 && s.halo > 0)
        return s.halo;
    if (d > radius)
        return s.ring > 0 && d >= radius + 8 && d <= radius + 12 ? s.ring : 0;
    if (s.dusk && y > cy)
        return 0.5;
    if (s.tunnel >= 0 && d > 40)
        return s.tunnel;
    if (angle > s.arc)
        return 0;
    const double fade = std::clamp((d - (radius - 15)) / 15, 0.0, 1.0);
    return lit * (1 - (1 - s.rolloff) * fade);
}

// Each pixel the mean of 4 x 4 points over it: an antialiased rim.
cv::Mat evidence_of(const scene& s)
{
    cv::Mat e(360, 640, CV_32F);
    for (int y = 0; y < e.rows; ++y)
        for (int x = 0; x < e.cols; ++x) {
            double sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    sum += level_at(s, x - 0.375 + 0.25 * j, y - 0.375 + 0.25 * i);
            e.at<float>(y, x) = static_cast<float>(sum / 16);
        }
    return e;
}

}  // namespace

TEST(circle_finder, TheRimToTheFramesBlackOrNone)
{
    const scene scenes[] = {
        {"a plain disc", 0, 1, false, -1, 360, true},
        {"a lit ring outside the rim", 30, 1, false, -1, 360, false,
         "two circles about the same centre could be the rim, R 162 and R 150 ... where below 50 % "
         "as many would leave one"},
        // Too faint to be a rim itself, it hides the rim behind it.
        {"a faint lit ring", 8, 1, false, -1, 360, false,
         "no rim stands out: a step from the picture to black lies on one circle on 0 of 720 rays, "
         "at least 60 needed"},
        {"light fading to 30 % at the rim", 0, 0.3, false, -1, 360, true},
        // Fading to 10 %, the fall is one long ramp whose inner end is as
        // much an edge as its outer one.
        {"light fading to 10 % at the rim", 0, 0.1, false, -1, 360, false,
         "two circles about the same centre could be the rim, R 151 and R 142 ... where below 50 % "
         "as many would leave one"},
        // A codec's ringing or a lens's blur leaves a few levels past the rim.
        {"a faint tail past the rim", 0, 1, false, -1, 360, true, "", 3},
        {"dusk: black ground below a lit sky", 0, 1, true, -1, 360, true},
        {"a tunnel as dark as 4 levels, its bright exit ahead", 0, 1, false, 4, 360, false,
         "no rim stands out: a step from the picture to black lies on one circle on ... at least 60 "
         "needed"},
        // Lit only over an arc, whose two straight sides are falls to black
        // as well: 25 and 60 degrees are too little of a circle to tell
        // from them, 100 are enough.
        {"a 25-degree arc of the rim", 0, 1, false, -1, 25, false,
         "the rim is seen only ... % of the way round, at least 25 % needed"},
        {"a 60-degree arc of the rim", 0, 1, false, -1, 60, false,
         "the edges found do not lie on one circle: ... rim points within 1 px, at least 60 % needed"},
        {"a 100-degree arc of the rim", 0, 1, false, -1, 100, true},
    };
    for (const scene& s : scenes) {
        const circle_finding f = find_image_circle(evidence_of(s));
        EXPECT_EQ(f.found, s.found) << s.name << ": " << f.refusal;
        if (f.found) {
            EXPECT_NEAR(f.x, cx, 0.3) << s.name;
            EXPECT_NEAR(f.y, cy, 0.3) << s.name;
            EXPECT_NEAR(f.r, radius, 0.3) << s.name;
        } else {
            expect_message(f.refusal, s.refusal, s.name);
        }
    }
}

namespace {

// White noise, the same for the same seed.
std::vector<float> noise(int samples, int seed, double amplitude)
{
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    std::vector<float> v(static_cast<std::size_t>(samples));
    for (float& s : v)
        s = static_cast<float>(rng.gaussian(amplitude));
    return v;
}

// `what` heard `lag` samples later, added to `into` at `gain`.
void add_shifted(std::vector<float>& into, const std::vector<float>& what, long lag, double gain)
{
    for (long t = 0; t < static_cast<long>(into.size()); ++t)
        if (t - lag >= 0 && t - lag < static_cast<long>(what.size()))
            into[static_cast<std::size_t>(t)] += static_cast<float>(gain * what[static_cast<std::size_t>(t - lag)]);
}

}  // namespace

TEST(offset_finder, OneSharedMomentOrNone)
{
    constexpr int rate = 8000, length = 20 * rate;
    const std::vector<float> room = noise(length, 1, 0.1);
    // Clicks every half second: the one sound both cameras share.
    std::vector<float> clicks(length, 0.0f);
    for (int t = 0; t < length; t += rate / 2)
        clicks[static_cast<std::size_t>(t)] = 1.0f;
    // The same, and one burst of noise 0.3 s after a click, three times as loud.
    std::vector<float> clicks_and_clap = clicks;
    add_shifted(clicks_and_clap, noise(rate / 100, 4, 3.0), 7 * rate + 3 * rate / 10, 1);
    struct row {
        const char* name;
        std::vector<float> shared;
        double echo;  // the second also hears the shared sound 0.9 s later, this loud
        bool found;
        const char* refusal;
    };
    // Two claps 4 s apart: two events, not a sound that repeats.
    std::vector<float> two_claps(length, 0.0f);
    add_shifted(two_claps, noise(rate / 50, 5, 2.0), 6 * rate, 1);
    add_shifted(two_claps, noise(rate / 50, 6, 2.0), 10 * rate, 1);
    const row rows[] = {
        {"the room's sound, one moment", room, 0, true, ""},
        {"two claps 4 s apart", two_claps, 0, true, ""},
        {"an echo 0.45 as loud: clear", room, 0.45, true, ""},
        {"an echo as loud: two moments", room, 1.0, false,
         "no peak stands out in the sound (the highest is ... at least 2.0x needed)"},
        {"clicks every 0.5 s", clicks, 0, false,
         "the sound repeats every 0.5 s, so it matches at several offsets one period apart"},
        {"clicks every 0.5 s and one clap", clicks_and_clap, 0, true, ""},
    };
    const long lag = 3 * rate + 123;
    for (const row& r : rows) {
        std::vector<float> first = noise(length, 2, 0.02), second = noise(length, 3, 0.02);
        add_shifted(first, r.shared, 0, 1);
        add_shifted(second, r.shared, lag, 1);
        if (r.echo > 0)
            add_shifted(second, r.shared, lag + 9 * rate / 10, r.echo);
        const lag_finding f = correlate_sounds(first, second, 5 * rate, rate);
        EXPECT_EQ(f.found, r.found) << r.name << ": " << f.refusal;
        if (r.found)
            EXPECT_EQ(f.lag, lag) << r.name;
        else
            expect_message(f.refusal, r.refusal, r.name);
    }
}

namespace {

// A frame that holds discs of the lens's picture on black, as the evidence
// the finders take: each disc filled at `lit`, its rim antialiased. Centres
// are pixel indices.
struct disc {
    double x, y, r;
};

cv::Mat discs_evidence(cv::Size frame, const std::vector<disc>& discs)
{
    cv::Mat evidence = cv::Mat::zeros(frame, CV_32F);
    for (const disc& d : discs)
        for (int y = std::max(0, static_cast<int>(d.y - d.r) - 2); y <= std::min(frame.height - 1, static_cast<int>(d.y + d.r) + 2); ++y)
            for (int x = std::max(0, static_cast<int>(d.x - d.r) - 2); x <= std::min(frame.width - 1, static_cast<int>(d.x + d.r) + 2); ++x) {
                const double off = std::hypot(x - d.x, y - d.y) - d.r;
                float& e = evidence.at<float>(y, x);
                if (off < -1.5) {
                    e = lit;
                } else if (off <= 1.5) {
                    // The rim: each pixel the mean of 4 x 4 points over it.
                    int inside = 0;
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j)
                            inside += std::hypot(x - 0.375 + 0.25 * j - d.x, y - 0.375 + 0.25 * i - d.y) <= d.r;
                    e = std::max(e, static_cast<float>(lit * inside / 16));
                }
            }
    return evidence;
}

// A picture of many coloured shapes, the same for the same seed: features
// that match one way only.
cv::Mat shapes(cv::Size size, int seed)
{
    cv::Mat picture(size, CV_8UC3, cv::Scalar(90, 110, 130));
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int k = 0; k < size.area() / 900; ++k) {
        const cv::Point at(rng.uniform(0, size.width), rng.uniform(0, size.height));
        const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        if (k % 2 == 0)
            cv::rectangle(picture, at, at + cv::Point(rng.uniform(4, 30), rng.uniform(4, 30)), colour, cv::FILLED);
        else
            cv::circle(picture, at, rng.uniform(3, 15), colour, cv::FILLED);
    }
    return picture;
}

}  // namespace

TEST(lens_pair, TwoDiscsEachFoundInItsOwnPartOrNone)
{
    struct row {
        const char* name;
        cv::Size frame;
        std::vector<disc> discs;
        lens_layout layout;  // what it must find; one: a refusal
        const char* refusal = "";
        double tolerance = 0.5;  // pixels, for each of X, Y and R
    };
    const row rows[] = {
        {"a stereo lens: two discs apart, at different heights", {1400, 700}, {{359.5, 339.5, 300}, {1039.5, 359.5, 300}},
         lens_layout::side_by_side},
        {"back to back, touching, in a 2:1 frame", {1440, 720}, {{359.5, 359.5, 360}, {1079.5, 359.5, 360}},
         lens_layout::side_by_side},
        {"back to back with a gap", {1500, 700}, {{349.5, 349.5, 330}, {1149.5, 349.5, 330}}, lens_layout::side_by_side},
        {"one above the other", {700, 1400}, {{349.5, 359.5, 300}, {339.5, 1039.5, 300}}, lens_layout::stacked},
        {"an 8K frame", {8192, 4320}, {{2059.5, 2149.5, 2000}, {6129.5, 2169.5, 2000}}, lens_layout::side_by_side,
         "", 1.0},
        {"one disc", {1400, 700}, {{699.5, 349.5, 300}}, lens_layout::one,
         "the frame holds one disc, not two (X ... , R 300)"},
        {"three discs", {2100, 700}, {{349.5, 349.5, 300}, {1049.5, 349.5, 300}, {1749.5, 349.5, 300}},
         lens_layout::one, "the frame holds 3 discs, not one lens pair's two"},
        {"radii 17 % apart", {1400, 700}, {{359.5, 349.5, 300}, {1039.5, 349.5, 250}}, lens_layout::one,
         "the two discs are no lens pair: their radii, R 300 and R ... differ by 17 %, at most 5 % allowed"},
        {"discs that overlap by 10 px", {1400, 700}, {{404.5, 349.5, 300}, {994.5, 349.5, 300}},
         lens_layout::one, "the two discs overlap (X ... their centres 590 px apart, their radii ... together)"},
    };
    for (const row& r : rows) {
        const lens_pair_finding f = find_lens_pair(discs_evidence(r.frame, r.discs));
        EXPECT_EQ(f.found, r.layout != lens_layout::one) << r.name << ": " << f.refusal;
        if (!f.found) {
            expect_message(f.refusal, r.refusal, r.name);
            continue;
        }
        EXPECT_EQ(f.layout, r.layout) << r.name;
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(f.circles[k].x, r.discs[k].x, r.tolerance) << r.name << ", disc " << k;
            EXPECT_NEAR(f.circles[k].y, r.discs[k].y, r.tolerance) << r.name << ", disc " << k;
            EXPECT_NEAR(f.circles[k].r, r.discs[k].r, r.tolerance) << r.name << ", disc " << k;
        }
    }
    // A file of one lens keeps its one circle: no second is made of it.
    EXPECT_FALSE(two_lenses_in(discs_evidence({1400, 700}, {{699.5, 349.5, 300}})).found);
}

TEST(lens_order, TheParallaxOfNearThingsOrUnchecked)
{
    // Two discs of radius 300 in a 1400 x 700 frame, each showing a scene
    // about its own centre, with a near thing drawn `near` pixels apart: a
    // stereo lens's views. Back to back, the two scenes differ.
    const image_circle circles[2] = {{360, 340, 300}, {1040, 360, 300}};
    const cv::Mat far_scene = shapes({600, 600}, 1), other_scene = shapes({600, 600}, 2);
    const cv::Mat near_thing = shapes({140, 140}, 3);
    struct row {
        const char* name;
        int near;            // the near thing further right in the left view by this much; 0: none
        bool back_to_back;
        lens_order::verdict said;
        const char* reason = "";
    };
    const row rows[] = {
        {"the left half is the left eye's", 40, false, lens_order::verdict::right},
        {"the left half is the right eye's", -40, false, lens_order::verdict::swapped},
        {"nothing near", 0, false, lens_order::verdict::unchecked,
         "nothing near enough shows in both views ... matches shifted sideways, at least 8 needed)"},
        {"back to back", 40, true, lens_order::verdict::unchecked, "the two lenses see no common scene ... matches in place, at least 12 needed)"},
    };
    for (const row& r : rows) {
        cv::Mat frame = cv::Mat::zeros(700, 1400, CV_8UC3);
        for (int k = 0; k < 2; ++k) {
            cv::Mat view = (k == 1 && r.back_to_back ? other_scene : far_scene).clone();
            if (r.near != 0)
                near_thing.copyTo(view(cv::Rect(230 + (k == 0 ? r.near / 2 : -r.near / 2), 230, 140, 140)));
            cv::Mat mask = cv::Mat::zeros(600, 600, CV_8U);
            cv::circle(mask, cv::Point(300, 300), 300, cv::Scalar(255), cv::FILLED);
            view.copyTo(frame(cv::Rect(circles[k].x - 300, circles[k].y - 300, 600, 600)), mask);
        }
        const lens_order order = check_lens_order(frame, circles);
        EXPECT_EQ(order.said, r.said) << r.name << ": " << order.reason;
        if (r.said == lens_order::verdict::unchecked)
            expect_message(order.reason, r.reason, r.name);
        else
            EXPECT_NEAR(order.shift, r.near, 2.0) << r.name;
    }
}

TEST(offset_finder, FlashesAreEventsABlinkingLightRepeats)
{
    // Each frame's brightness over 60 s at 30 frames a second: a steady room
    // with a little noise, and flashes of two frames each that both cameras
    // see; the second camera started `lag` frames later.
    constexpr int frames = 1800;
    constexpr long lag = 137;
    // A flash given as a negative frame lights one frame only, as where
    // the camera's exposure caught only part of it.
    auto brightness = [](const std::vector<int>& flashes, long skip, int seed) {
        cv::RNG rng(static_cast<std::uint64_t>(seed));
        std::vector<float> b(static_cast<std::size_t>(frames - skip));
        for (std::size_t k = 0; k < b.size(); ++k)
            b[k] = static_cast<float>(100 + rng.gaussian(0.3));
        for (const int given : flashes)
            for (long f = std::abs(given), k = f - skip; k < f - skip + (given < 0 ? 1 : 2); ++k)
                if (k >= 0 && k < static_cast<long>(b.size()))
                    b[static_cast<std::size_t>(k)] += 80;
        return b;
    };
    std::vector<int> blinking;
    for (int f = 30; f < frames; f += 40)
        blinking.push_back(f);
    struct row {
        const char* name;
        std::vector<int> first, second;  // the flashes each camera saw, in the shared time
        bool found;
        const char* refusal = "";
    };
    const row rows[] = {
        {"two flashes 6.5 s apart", {400, 595}, {400, 595}, true},
        {"two flashes 8.4 s apart, one caught on one frame", {400, 652}, {400, -652}, true},
        {"three flashes, unevenly apart", {300, 520, 1100}, {300, 520, 1100}, true},
        {"a light that blinks every 40 frames", blinking, blinking, false,
         "the change of brightness repeats every 40.0 frames"},
        // The second camera saw only the later flash: either could be it.
        {"two flashes, the second camera seeing one", {400, 595}, {595}, false,
         "no change of brightness stands out in the pictures"},
    };
    for (const row& r : rows) {
        const lag_finding f = correlate_pictures(brightness(r.first, 0, 1), brightness(r.second, lag, 2), 600);
        EXPECT_EQ(f.found, r.found) << r.name << ": " << f.refusal;
        if (r.found)
            EXPECT_EQ(f.lag, -lag) << r.name;
        else
            expect_message(f.refusal, r.refusal, r.name);
    }
}

TEST(circle_finder, TheLimitsItHoldsTo)
{
    // Each limit just inside and just outside, on a disc drawn exactly.
    struct row {
        const char* name;
        cv::Size frame;
        disc d;
        double lit_arc;  // degrees of a scene lit past the rim, 20 to 80 px out, to the right
        bool found;
        const char* refusal = "";
        image_circle printed = {};  // the circle line's numbers, where found
    };
    const row rows[] = {
        // The picture going on past the circle on at most 25 % of the rays.
        {"lit past the rim on 22 % of the rays", {640, 360}, {319.5, 179.5, 150}, 79, true},
        {"lit past the rim on 28 % of the rays", {640, 360}, {319.5, 179.5, 150}, 101, false,
         "the frame is not black beyond the circle found (R 150): lit on ... % of the rays past it, at most 25 % "
         "allowed"},
        // A radius of at least a quarter of the frame's smaller side (90).
        {"a radius of 95", {640, 360}, {319.5, 179.5, 95}, 0, true},
        {"a radius of 85", {640, 360}, {319.5, 179.5, 85}, 0, false,
         "the circle found (R 85) is too small or too large for a lens's image circle: its radius must be "
         "from 25 % of the frame's smaller side to its diagonal"},
        // The numbers rounded to the nearest pixel, not cut.
        {"a centre at 319.6, 179.4 and a radius of 150.6", {640, 360}, {319.6, 179.4, 150.6}, 0, true, "",
         {320, 179, 151}},
        {"a centre at 319.4, 179.6 and a radius of 150.4", {640, 360}, {319.4, 179.6, 150.4}, 0, true, "",
         {319, 180, 150}},
    };
    for (const row& r : rows) {
        cv::Mat evidence = discs_evidence(r.frame, {r.d});
        if (r.lit_arc > 0) {
            std::vector<cv::Point> sector;
            for (double a = -r.lit_arc / 2; a <= r.lit_arc / 2; a += 0.5)
                sector.emplace_back(cv::Point2d(r.d.x, r.d.y) + (r.d.r + 20) * cv::Point2d(std::cos(a * pi / 180), std::sin(a * pi / 180)));
            for (double a = r.lit_arc / 2; a >= -r.lit_arc / 2; a -= 0.5)
                sector.emplace_back(cv::Point2d(r.d.x, r.d.y) + (r.d.r + 80) * cv::Point2d(std::cos(a * pi / 180), std::sin(a * pi / 180)));
            cv::fillPoly(evidence, std::vector<std::vector<cv::Point>>{sector}, cv::Scalar(lit));
        }
        const circle_finding f = find_image_circle(evidence);
        EXPECT_EQ(f.found, r.found) << r.name << ": " << f.refusal;
        if (!f.found) {
            expect_message(f.refusal, r.refusal, r.name);
        } else if (r.printed.r > 0) {
            EXPECT_EQ(image_circle_line(f.rounded()), image_circle_line(r.printed)) << r.name;
        }
    }
}

TEST(clock_drift, ALineThroughTheOffsetsOrNone)
{
    // Offsets measured to a step (1/8000 s by sound, a 1/29.97 s frame by
    // picture), the second camera's clock `ppm` fast, one place 0.1 s out
    // where asked; what a 40-minute merge is told.
    constexpr double fps = 30000.0 / 1001, by_sound = 1.0 / 8000, by_picture = 1 / fps;
    struct row {
        const char* name;
        std::vector<double> at;
        double ppm, resolution;
        bool jump;
        const char* said;
    };
    const std::vector<double> spread = {60, 600, 1200, 1800, 2300};
    const row rows[] = {
        {"one place: not measured", {60}, 0, by_sound, false,
         "the clocks' drift was not measured: only one place along the take gave a clear offset"},
        {"clocks together", spread, 0, by_sound, false,
         "the cameras' clocks keep together, within 0.1 ppm (from 5 places over 37:20.00), so by the end "
         "of the merge its halves are at most 0.0 frames further out of step than at its start"},
        {"50 ppm apart", spread, 50, by_sound, false,
         "warning: the cameras' clocks run apart: camera 2's clock runs 50 ppm fast against camera 1's "
         "(± 0.1 ppm, from 5 places over 37:20.00), so by the end of the merge its halves are 3.6 frames "
         "further out of step than at its start; twinwarp pairs frames by their index, so re-time b.mp4 to "
         "camera 1's clock with this command, then run pairsetup again with the copy in its place:\n"
         "ffmpeg -i b.mp4 -vf setpts=PTS/1.000050000,fps=30000/1001 -c:v libx264 -crf 16 b-retimed.mp4"},
        {"50 ppm apart, the offsets rounded to frames", spread, 50, by_picture, false,
         "warning: the cameras' clocks run apart: camera 2's clock runs ... ppm fast against camera 1's"},
        {"40 ppm the other way, two places", {100, 2000}, -40, by_sound, false,
         "warning: the cameras' clocks run apart: camera 1's clock runs 40 ppm fast against camera 2's "
         "... re-time my take.ffconcat to camera 2's clock ... ffmpeg -i 'my take.ffconcat' -vf "
         "setpts=PTS/1.000040002,fps=30000/1001 -af aresample=384000,asetrate=384015,aresample=48000 "
         "-c:v libx264 -crf 16 -c:a aac -b:a 192k 'my take-retimed.mp4'"},
        {"20 ppm over a minute: too unsure", {10, 70}, 20, by_picture, false,
         "warning: the cameras' clocks may run apart: their drift was measured only to ± 454 ppm (from 2 "
         "places over 1:00.00), so by the end of the merge its halves may be up to 32.7 frames further "
         "out of step ... too unsure a figure to re-time by"},
        {"a jump of 0.1 s", spread, 0, by_sound, true,
         "warning: the offset between the cameras jumps along the take (from 5 places over 37:20.00), as "
         "where a camera dropped frames or sound"},
    };
    video_probe first, second;
    first.path = "my take.ffconcat";
    first.audio_streams = {1};
    second.path = "b.mp4";
    for (const row& r : rows) {
        std::vector<lag_point> points;
        for (std::size_t k = 0; k < r.at.size(); ++k) {
            const double lag = 2.5 + r.at[k] * r.ppm * 1e-6 + (r.jump && k == 2 ? 0.1 : 0);
            points.push_back({r.at[k], std::round(lag / r.resolution) * r.resolution});
        }
        std::string said;
        for (const std::string& line : drift_report(fit_drift(points, r.resolution, fps), first, second, fps, 2400))
            said += (said.empty() ? "" : "\n") + line;
        expect_message(said, r.said, r.name);
    }
}
