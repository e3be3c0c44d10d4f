// pairsetup run as a user runs it, on rig footage made here whose circle is
// known: ffmpeg draws a scene through an equidistant fisheye (v360) into a
// disc with a soft, antialiased rim, placed at a known centre on black.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_program.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool have_ffmpeg()
{
    static const bool found = run_program({"ffmpeg", "-version"}).status == 0;
    return found;
}

// The disc of radius `r` in a 2r x 2r square, as a grey mask: 255 inside,
// 0 outside, the rim antialiased by drawing it 8 times larger and
// averaging down.
std::string write_disc_mask(const temp_dir& dir, int r)
{
    const std::string path = dir.path("mask-" + std::to_string(r) + ".png");
    if (file_exists(path))
        return path;
    const int big = 16 * r;
    cv::Mat mask(big, big, CV_8UC1);
    for (int y = 0; y < big; ++y)
        for (int x = 0; x < big; ++x)
            mask.at<unsigned char>(y, x) =
                std::hypot(x + 0.5 - big / 2.0, y + 0.5 - big / 2.0) <= big / 2.0 ? 255 : 0;
    cv::Mat small;
    cv::resize(mask, small, cv::Size(2 * r, 2 * r), 0, 0, cv::INTER_AREA);
    cv::imwrite(path, small);
    return path;
}

struct footage {
    const char* name;
    cv::Size frame;
    // The disc's centre, counted from the frame's corner (the disc fills
    // the 2r x 2r square from column x - r, row y - r), and its radius. As
    // pixel indices, the centre is x - 0.5, y - 0.5.
    int x, y, r;
    int frames;               // 1: a PNG photo
    std::string lens_filter;  // applied to the disc: vignetting, a dark scene
    std::string frame_filter; // applied to the whole frame: noise
    std::string black_filter; // applied to the black around the disc: flare
    int crf = 18;             // the H.264 quality: 45 is a very low bit rate
};

// Renders `f` into `path` (MP4, H.264) or a PNG photo.
void render(const temp_dir& dir, const footage& f, const std::string& path)
{
    const std::string mask = write_disc_mask(dir, f.r);
    const std::string side = std::to_string(2 * f.r);
    const std::string graph =
        "[0]v360=input=e:output=fisheye:h_fov=190:v_fov=190:w=" + side + ":h=" + side +
        ",format=rgb24," + (f.lens_filter.empty() ? "null" : f.lens_filter) +
        ",format=rgb24[f];[1]format=gray[m];[f][m]alphamerge[fa];[2]" +
        (f.black_filter.empty() ? "null" : f.black_filter) + "[bg];[bg][fa]overlay=x=" +
        std::to_string(f.x - f.r) + ":y=" + std::to_string(f.y - f.r) +
        ":shortest=1:format=rgb," + (f.frame_filter.empty() ? "null" : f.frame_filter);
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1024x512:rate=30",
        "-loop", "1", "-i", mask, "-f", "lavfi",
        "-i", "color=black:rate=30:size=" + std::to_string(f.frame.width) + "x" +
                  std::to_string(f.frame.height),
        "-filter_complex", graph, "-frames:v", std::to_string(f.frames)};
    if (f.frames > 1)
        args.insert(args.end(), {"-c:v", "libx264", "-crf", std::to_string(f.crf), "-pix_fmt", "yuv420p"});
    args.push_back(path);
    const program_result made = run_program(args);
    ASSERT_EQ(made.status, 0) << made.err;
}

// The numbers of a circle line, or nothing when it is not one.
bool read_circle(const std::string& line, int& x, int& y, int& r)
{
    char end = 0;
    return std::sscanf(line.c_str(), "X %d, Y %d, R %d%c", &x, &y, &r, &end) == 4 && end == '\n';
}

class pairsetup_run : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_ffmpeg())
            GTEST_SKIP() << "ffmpeg is needed to make the footage";
    }

    program_result pairsetup(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {PAIRSETUP_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return run_program(all);
    }

    temp_dir dir;
};

}  // namespace

namespace {

// A geq filter that applies `expression` to each of the red, green and
// blue channels, V(X,Y) standing for the channel's own value.
std::string each_channel(const std::string& expression)
{
    std::string filter = "geq=";
    for (const char* c : {"r", "g", "b"}) {
        std::string e = expression;
        for (std::size_t at; (at = e.find("V(")) != std::string::npos;)
            e.replace(at, 1, c);
        filter += std::string(c) + "='" + e + "'" + (std::string(c) == "b" ? "" : ":");
    }
    return filter;
}

// The distance from the middle of the filtered picture, in pixels.
const std::string from_middle = "hypot(X-W/2+0.5\\,Y-H/2+0.5)";

}  // namespace

TEST_F(pairsetup_run, FindsTheCircleOnRigFootage)
{
    const std::string vignette = "vignette=angle=PI/3";
    const std::string noise = "noise=alls=30:allf=t+u";
    const std::string dark = "lutrgb=r=val*0.12:g=val*0.12:b=val*0.12";
    struct row {
        footage f;
        double tolerance;  // pixels, for each of X, Y and R
    };
    const row rows[] = {
        {{"whole disc", {640, 360}, 320, 180, 150, 30, "", "", ""}, 1},
        // Odd sizes as a photo: H.264 in 4:2:0 takes even sizes only.
        {{"whole disc off centre, a photo of odd sizes", {641, 359}, 301, 177, 141, 1, "", "", ""}, 1},
        // A disc taller than the 16:9 frame: only the arcs left and right.
        {{"disc cut by the frame", {640, 360}, 320, 180, 234, 30, "", "", ""}, 2},
        {{"disc cut on one side", {640, 360}, 150, 190, 172, 30, "", "", ""}, 2},
        {{"vignetting and noise", {640, 360}, 330, 170, 160, 30, vignette, noise, ""}, 2},
        {{"dark scene", {640, 360}, 310, 185, 155, 30, dark, "", ""}, 2},
        // Light spilling past the rim on the right, fading over 30 px.
        {{"flare at the rim", {640, 360}, 330, 170, 160, 30, "", "",
          "drawbox=x=470:y=120:w=60:h=100:color=white@0.8:t=fill,gblur=sigma=14"}, 2},
        {{"photo with vignetting and noise", {640, 360}, 330, 170, 160, 1, vignette, noise, ""}, 2},
        // The last 15 px of the disc fade to 30 %: the rim is where that
        // falls to black, not where the fading begins.
        {{"light fading off at the rim", {640, 360}, 320, 180, 150, 30,
          each_channel("V(X\\,Y)*clip(1-0.7*(" + from_middle + "-135)/15\\,0.3\\,1)"), "", ""}, 1},
        // A very low bit rate: blocks carry the picture up to ten pixels
        // into the black past the rim, which is no lit ring.
        {{"blocks past the rim", {1920, 1080}, 960, 540, 505, 30, "", "", "", 45}, 1},
        // Dusk: a lit sky above black ground; the rim is plain on the sky's side.
        {{"dusk", {640, 360}, 320, 180, 150, 30, each_channel("if(lt(Y\\,H/2)\\,V(X\\,Y)\\,2)"), "", ""}, 1},
    };
    for (const row& r : rows) {
        const std::string path = dir.path(r.f.frames == 1 ? "photo.png" : "clip.mp4");
        render(dir, r.f, path);
        const program_result run = pairsetup({"--circle", path});
        EXPECT_EQ(run.status, 0) << r.f.name << ": " << run.err;
        int x = 0, y = 0, radius = 0;
        ASSERT_TRUE(read_circle(run.out, x, y, radius)) << r.f.name << ": " << run.out;
        EXPECT_LE(std::fabs(x - (r.f.x - 0.5)), r.tolerance) << r.f.name << ": " << run.out;
        EXPECT_LE(std::fabs(y - (r.f.y - 0.5)), r.tolerance) << r.f.name << ": " << run.out;
        EXPECT_LE(std::abs(radius - r.f.r), r.tolerance) << r.f.name << ": " << run.out;
        const std::string from = r.f.frames == 1 ? "the photo" : "24 frames";
        EXPECT_EQ(run.err.rfind("circle from " + from + ": ", 0), 0u) << r.f.name << ": " << run.err;
    }

    // What looks like a rim but may not be: refused, never a wrong circle.
    const std::string ring_at = "between(" + from_middle + "\\,156\\,160)";
    const row doubtful[] = {
        // A hood's reflection: a faint lit ring 6 px outside the rim.
        {{"a lit ring outside the rim", {640, 360}, 320, 180, 150, 30, "", "",
          "format=rgb24," + each_channel("if(" + ring_at + "\\,40\\,0)")}, 0},
        // A dark tunnel with its round, bright exit ahead.
        {{"a tunnel", {640, 360}, 320, 180, 150, 30,
          each_channel("if(lt(" + from_middle + "\\,40)\\,V(X\\,Y)\\,V(X\\,Y)*0.02)"), "", ""}, 0},
    };
    const std::string why[] = {"two circles about the same centre could be the rim, R 160 and R 1",
                               "no rim stands out"};
    for (std::size_t i = 0; i < std::size(doubtful); ++i) {
        const std::string path = dir.path("clip.mp4");
        render(dir, doubtful[i].f, path);
        const program_result run = pairsetup({"--circle", path});
        EXPECT_EQ(run.status, 1) << doubtful[i].f.name << ": " << run.out;
        EXPECT_EQ(run.out, "") << doubtful[i].f.name;
        EXPECT_EQ(run.err.rfind("no image circle in " + path + " (24 frames): " + why[i], 0), 0u)
            << doubtful[i].f.name << ": " << run.err;
    }

    // A turned clip: the circle in the upright frame that ffmpeg shows, as
    // found on ffmpeg's own upright still of it.
    const footage f{"turned", {640, 360}, 250, 170, 150, 30, "", "", ""};
    const std::string stored = dir.path("stored.mp4"), turned = dir.path("turned.mp4"),
                      still = dir.path("upright.png");
    render(dir, f, stored);
    for (const char* degrees : {"90", "-90", "180"}) {
        ASSERT_EQ(run_program({SET_DISPLAY_MATRIX_PATH, stored, turned, degrees}).status, 0);
        ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-y", "-i", turned, "-frames:v", "1", still}).status, 0);
        const program_result shown = pairsetup({"--circle", still});
        const program_result run = pairsetup({"--circle", turned});
        EXPECT_EQ(run.status, 0) << degrees << ": " << run.err;
        int x = 0, y = 0, r = 0, ux = 0, uy = 0, ur = 0;
        ASSERT_TRUE(read_circle(run.out, x, y, r)) << degrees << ": " << run.err;
        ASSERT_TRUE(read_circle(shown.out, ux, uy, ur)) << degrees << ": " << shown.err;
        EXPECT_LE(std::abs(x - ux) + std::abs(y - uy) + std::abs(r - ur), 1) << degrees << ": " << run.out
                                                                              << " against " << shown.out;
    }
}

TEST_F(pairsetup_run, RefusesWhatIsNoImageCircle)
{
    const std::string clip = dir.path("clip.mp4");
    struct refusal {
        const char* name;
        std::string source;  // an ffmpeg lavfi source
        std::string why;     // what the message says after the file's name
    };
    const refusal rows[] = {
        {"black frames", "color=black:size=640x360:rate=30",
         " (24 frames): no rim stands out: the picture is dark all over (the lens may be capped)"},
        {"a capped lens: black with noise", "color=black:size=640x360:rate=30,noise=alls=30:allf=t+u",
         " (24 frames): no rim stands out: the picture is dark all over (the lens may be capped)"},
        {"an ordinary video", "testsrc2=size=640x360:rate=30", " (24 frames): "},
    };
    for (const refusal& r : rows) {
        const program_result made = run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                 r.source, "-frames:v", "60", "-c:v", "libx264",
                                                 "-pix_fmt", "yuv420p", clip});
        ASSERT_EQ(made.status, 0) << made.err;
        const program_result run = pairsetup({"--circle", clip});
        EXPECT_EQ(run.status, 1) << r.name;
        EXPECT_EQ(run.out, "") << r.name;
        EXPECT_EQ(run.err.rfind("no image circle in " + clip + r.why, 0), 0u) << r.name << ": " << run.err;
        EXPECT_NE(run.err.find("; fit it by hand with lensrim on a still of it (ffmpeg -i " + clip +
                               " -frames:v 1 still.png)\n"),
                  std::string::npos)
            << r.name << ": " << run.err;
    }
}

TEST_F(pairsetup_run, CommandLineAndUnreadableFiles)
{
    const std::string not_media = dir.path("notes.txt");
    write_file(not_media, "not a picture\n");
    struct row {
        std::vector<std::string> args;
        int status;
        bool usage_on_out;  // the usage text on standard output
        std::string err;    // the whole of standard error; "usage" for the usage text
    };
    const row rows[] = {
        {{}, 1, false, "usage"},
        {{"--circle"}, 1, false, "usage"},
        {{"--circle", "a.png", "b.png"}, 1, false, "usage"},
        {{"--frobnicate"}, 1, false, "usage"},
        // One video: the form of a camera whose sensor holds both lenses.
        {{"a.mp4"}, 1, false, "cannot open a.mp4 as a video\n"},
        {{"a.mp4", "--swap-lenses", "b.mp4"}, 1, false,
         "--swap-lenses swaps the two lenses of one video; with two videos, give them the other way "
         "round\nusage"},
        {{"--offsets", "a.mp4", "b.mp4", "-o", "x.cfg"}, 1, false, "usage"},
        {{"--starts", "3", "a.mp4", "b.mp4"}, 1, false,
         "--starts \"3\" is not two numbers of frames, 0 or more, in the form N,M\nusage"},
        {{"--second-circle", "X 1, Y 2, R -11930465", "a.mp4", "b.mp4"}, 1, false,
         "--second-circle \"X 1, Y 2, R -11930465\": the radius must lie between -11930464 and 11930464\nusage"},
        {{"--first-circle", "X 1, Y 2", "a.mp4", "b.mp4"}, 1, false,
         "--first-circle \"X 1, Y 2\" is not a circle in the form \"X 962, Y 538, R 600\" (the line "
         "lensrim prints)\nusage"},
        {{"--help"}, 0, true, ""},
        {{"--circle", dir.path("missing.png")}, 1, false, dir.path("missing.png") + " does not exist\n"},
        {{"--circle", dir.dir()}, 1, false, dir.dir() + " is a directory\n"},
        {{"--circle", not_media}, 1, false,
         not_media + " is neither a photo nor a video that can be read\n"},
    };
    const std::string usage = pairsetup({"--help"}).out;
    EXPECT_EQ(usage.rfind("usage: pairsetup [options] FIRST_VIDEO SECOND_VIDEO\n", 0), 0u) << usage;
    for (const row& r : rows) {
        const program_result run = pairsetup(r.args);
        const std::string name = r.args.empty() ? "(none)" : r.args[0];
        EXPECT_EQ(run.status, r.status) << name;
        EXPECT_EQ(run.out, r.usage_on_out ? usage : "") << name;
        const std::size_t at = r.err.rfind("usage");
        const std::string err = at != std::string::npos && at + 5 == r.err.size()
                                    ? r.err.substr(0, at) + usage
                                    : r.err;
        EXPECT_EQ(run.err, err) << name;
    }
    const program_result version = pairsetup({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("pairsetup ", 0), 0u) << version.out;
}

namespace {

// One camera with two lenses on one sensor: two discs of radius 300, the
// left one about X 360, Y 340 (pixel indices 359.5, 339.5), the right one
// about X 1040, Y 360, in a 1400 x 700 frame; stacked, the same discs one
// above the other in a 700 x 1400 frame. A stereo lens's two discs show one
// scene, with a near thing `near` pixels further right in the left one
// (negative: further left, as where the halves are the other eye's views);
// back to back, two scenes.
enum class lenses { stereo, back_to_back, stacked };

void render_lenses(const temp_dir& dir, lenses kind, int near, const std::string& path)
{
    const std::string mask = write_disc_mask(dir, 300);
    const bool stacked = kind == lenses::stacked;
    const std::string fisheye = "v360=input=e:output=fisheye:h_fov=190:v_fov=190:w=600:h=600";
    const std::string scenes = kind == lenses::back_to_back
                                   ? "[0]" + fisheye + ",format=rgb24[a];[4]" + fisheye + ":yaw=180,format=rgb24[b];"
                                   : "[0]" + fisheye + ",format=rgb24,split[a][b];[4]nullsink;";
    const std::string graph =
        scenes + "[1]format=rgb24,split[p][q];"
        "[a][p]overlay=x=" + std::to_string(220 + near / 2) + ":y=220[a2];"
        "[b][q]overlay=x=" + std::to_string(220 - near / 2) + ":y=220[b2];"
        "[2]format=gray,split[m1][m2];[a2][m1]alphamerge[al];[b2][m2]alphamerge[bl];"
        "[3][al]overlay=x=60:y=40:shortest=1[c];[c][bl]overlay=" +
        std::string(stacked ? "x=40:y=740" : "x=740:y=60") + ":format=rgb";
    const program_result made = run_program(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=2048x1024:rate=30", "-f", "lavfi",
         "-i", "mandelbrot=size=160x160:rate=30", "-loop", "1", "-i", mask, "-f", "lavfi",
         "-i", std::string("color=black:rate=30:size=") + (stacked ? "700x1400" : "1400x700"), "-f", "lavfi",
         "-i", "testsrc=size=2048x1024:rate=30", "-filter_complex", graph, "-frames:v", "30", "-c:v", "libx264",
         "-crf", "18", "-pix_fmt", "yuv420p", path});
    ASSERT_EQ(made.status, 0) << made.err;
}

}  // namespace

// One video whose frames hold both lenses' circles: set up as a pair of
// two cameras reading it, start 0 both, the first camera the left (top)
// disc unless the parallax of near things or the user says otherwise.
TEST_F(pairsetup_run, SetsUpOneVideoThatHoldsBothLenses)
{
    const std::string left = "X 360, Y 340, R 300", right = "X 1040, Y 360, R 300";
    struct row {
        const char* name;
        lenses kind;
        int near;
        std::vector<std::string> options;
        std::string first, second;  // the circles, the first camera's first
        std::string order;          // what standard error says of the order
    };
    const row rows[] = {
        {"a stereo lens, the left half the left eye's", lenses::stereo, 40, {}, left, right,
         "the left half is the left eye's view: near things lie 40.0 px further right in it; the left "
         "circle is the first camera"},
        {"a stereo lens whose halves are the other eye's views", lenses::stereo, -40, {}, right, left,
         "the left half is the right eye's view: near things lie 40.0 px further left in it; the right "
         "circle is the first camera"},
        {"the same, swapped by hand", lenses::stereo, 40, {"--swap-lenses"}, right, left,
         "the lenses' order swapped by hand (--swap-lenses): the right circle is the first camera"},
        {"back-to-back lenses", lenses::back_to_back, 40, {}, left, right,
         "which lens is which was not checked: "},
        {"one above the other", lenses::stacked, 0, {}, left, "X 340, Y 1040, R 300",
         "which lens is which was not checked: "},
    };
    const std::string video = dir.path("lenses.mp4");
    for (const row& r : rows) {
        render_lenses(dir, r.kind, r.near, video);
        std::vector<std::string> args = {video};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const program_result run = pairsetup(args);
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
        const std::size_t first_line = run.out.find('\n') + 1, second_line = run.out.find("\ncamera 2") + 1;
        EXPECT_EQ(run.out.substr(first_line), video + "\n" + r.first + "\nstart 0\n" +
                                                  run.out.substr(second_line, run.out.find('\n', second_line) - second_line) +
                                                  "\n" + video + "\n" + r.second + "\nstart 0\n")
            << r.name;
        EXPECT_NE(run.err.find("start frames 0 and 0: one sensor records both lenses\n" + video +
                               " holds two lenses, " + (r.kind == lenses::stacked ? "one above the other" : "side by side") +
                               "\n" + r.order),
                  std::string::npos)
            << r.name << ": " << run.err;
    }

    // Both circles on the one frame of the preview, and twinwarp merges
    // the configuration, reading the video once.
    render_lenses(dir, lenses::stereo, 40, video);
    const std::string config = dir.path("lenses.cfg"), preview = dir.path("lenses.png");
    const program_result run = pairsetup({video, "-o", config, "--preview", preview});
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat picture = cv::imread(preview, cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(1920, 960 + 2 * 960));
    for (const cv::Vec3i& c : {cv::Vec3i(360, 340, 300), cv::Vec3i(1040, 360, 300)})
        for (double angle : {0.0, 1.6, 3.1, 4.7}) {
            const double scale = 1920.0 / 1400;
            const cv::Point at(static_cast<int>(std::lround(scale * (c[0] - 0.5 + c[2] * std::cos(angle)))),
                               static_cast<int>(std::lround(scale * (c[1] - 0.5 + c[2] * std::sin(angle)))));
            const cv::Vec3b pixel = picture.at<cv::Vec3b>(at);
            EXPECT_TRUE(pixel[2] > 200 && pixel[1] < 60 && pixel[0] < 60) << at << ": " << pixel;
        }
    const program_result merged = run_program({TWINWARP_PATH, config, dir.path("lenses-merged.mp4")});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(merged.out.substr(merged.out.rfind('\r') + 1), "30 frames\n");

    // --circle prints both circles, the first camera's first.
    const program_result circles = pairsetup({"--circle", video});
    EXPECT_EQ(circles.status, 0) << circles.err;
    EXPECT_EQ(circles.out, left + "\n" + right + "\n");
    EXPECT_EQ(circles.err.rfind(video + " holds two lenses, side by side\nthe left half is the left eye's view", 0), 0u)
        << circles.err;

    // Refused: a second video given with one that holds both lenses; one
    // lens's video given alone.
    const std::string one_lens = dir.path("one-lens.mp4");
    render(dir, {"whole disc", {640, 360}, 320, 180, 150, 30, "", "", ""}, one_lens);
    const program_result both = pairsetup({video, one_lens, "--starts", "0,0"});
    EXPECT_EQ(both.status, 1);
    expect_message(both.err, "start frames as given: 0 and 0\ncamera 1: " + video + " holds two lenses' circles (" +
                                 left + " and " + right + "), not one camera's; set it up alone: pairsetup " +
                                 video + "\n",
                   "two videos");
    const program_result alone = pairsetup({one_lens});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.err, "start frames 0 and 0: one sensor records both lenses\nno lens pair in " + one_lens +
                             " (24 frames): the frame holds one disc, not two (X 320, Y 180, R 150); where it is "
                             "one camera of a rig, give the other camera's video too: pairsetup " + one_lens +
                             " SECOND_VIDEO\n");
}

TEST_F(pairsetup_run, TwinwarpTakesThePrintedLine)
{
    const footage f{"whole disc", {640, 360}, 320, 180, 150, 30, "", "", ""};
    const std::string clip = dir.path("cam.mp4");
    render(dir, f, clip);
    const program_result found = pairsetup({"--circle", clip});
    ASSERT_EQ(found.status, 0) << found.err;
    int x = 0, y = 0, r = 0;
    ASSERT_TRUE(read_circle(found.out, x, y, r)) << found.out;

    const std::string config = dir.path("pair.cfg");
    write_file(config, "camera 1\n" + clip + "\n" + found.out + "start 27\ncamera 2\n" + clip + "\n" +
                           found.out + "start 27\n");
    const program_result merged = run_program({TWINWARP_PATH, config, dir.path("out.mp4")});
    EXPECT_EQ(merged.status, 0) << merged.err;
    const std::string values = std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(r);
    EXPECT_EQ(merged.err, clip + "\n" + values + "\n27\n" + clip + "\n" + values + "\n27\nopen " + clip + "\n");
    EXPECT_EQ(merged.out, "1\r2\r3\r3 frames\n");
}

namespace {

// One camera of a rig that recorded the same 10 s: its own scene (the two
// cameras look different ways) through the fisheye, a flash at frame 150 of
// the shared time that both see, and, with sound, the room's hum and a
// clap at that moment that both hear, with a hiss of its own. The camera
// started `start` frames into the shared time.
struct rig_camera {
    int camera;   // 1 or 2: the scene, and the hiss
    int start;
    bool sound;
    int sample_rate;
    double fps = 30;
    // What both hear: "clap" (the hum and the clap), "beeps" (a beep every
    // 2 s, and nothing else), "beeps and clap" (the beeps and the clap),
    // "hall" (the hum and the clap through this camera's own echoes in a
    // reverberant room).
    std::string room = "clap";
    bool flash = true;
    // Audio streams besides the microphone's: "" (none), "unplugged after"
    // (a faint hiss second), "silent before" (digital silence first, marked
    // as the default).
    std::string streams = "";
    // Where the camera split its take into chapters (frames of its own
    // recording); none: one file.
    std::vector<int> cuts = {};
    // Where its sound lost 0.32 s, as a card or a wireless microphone drops
    // it (seconds into its recording; the time stamps after it kept); 0:
    // none.
    double gap_at = 0;
};

void render_camera(const temp_dir& dir, const rig_camera& c, const std::string& path)
{
    const int r = 150, flash = 150;
    const std::string mask = write_disc_mask(dir, r);
    const std::string rate = c.fps == std::floor(c.fps) ? std::to_string(static_cast<int>(c.fps)) : "30000/1001";
    std::vector<std::string> args = {
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        std::string(c.camera == 1 ? "testsrc2" : "testsrc") + "=size=1024x512:rate=" + rate,
        "-loop", "1", "-i", mask, "-f", "lavfi", "-i", "color=black:size=640x360:rate=" + rate};
    std::string graph =
        "[0]v360=input=e:output=fisheye:h_fov=190:v_fov=190:w=300:h=300,format=rgb24[f];"
        "[1]format=gray[m];[f][m]alphamerge[fa];[2][fa]overlay=x=170:y=30:shortest=1:format=rgb," +
        (c.flash ? "drawbox=enable='between(n," + std::to_string(flash) + "," + std::to_string(flash + 1) +
                       ")':color=white@0.7:t=fill,"
                 : std::string()) +
        "trim=start_frame=" + std::to_string(c.start) + ",setpts=PTS-STARTPTS[v]";
    if (c.sound) {
        const std::string clap_at = std::to_string(flash) + "/" + rate;
        const std::string beeps = "0.5*sin(2*PI*1000*t)*lt(mod(t\\,2)\\,0.05)";
        const std::string clap =
            "0.9*sin(2*PI*1500*t)*exp(-abs(t-" + clap_at + ")*60)*gte(t\\," + clap_at + ")";
        const std::string shared = c.room == "beeps"            ? beeps
                                   : c.room == "beeps and clap" ? beeps + "+" + clap
                                                                : clap;
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     std::string("anoisesrc=c=pink:seed=42:r=48000:a=") + (c.room.rfind("beeps", 0) == 0 ? "0" : "0.05"),
                     "-f", "lavfi", "-i", "aevalsrc=exprs='" + shared + "':s=48000", "-f", "lavfi", "-i",
                     "anoisesrc=c=white:seed=" + std::to_string(7 * c.camera) + ":a=0.03:r=48000"});
        // Each camera's place in the hall: echoes of its own, of all that
        // both hear.
        const std::string echoes =
            c.camera == 1 ? "aecho=0.8:0.9:23|41|67|89|113|151|199|263:0.7|0.65|0.6|0.55|0.5|0.45|0.4|0.35"
                          : "adelay=9,aecho=0.8:0.9:17|53|71|97|131|167|211|277:0.75|0.6|0.62|0.5|0.52|0.4|0.42|0.3";
        graph += ";[3][4]amix=inputs=2:normalize=0," + (c.room == "hall" ? echoes : std::string("anull")) +
                 "[s];[s][5]amix=inputs=2:normalize=0,atrim=start_sample=" +
                 std::to_string(static_cast<long>(c.start * 48000 / c.fps)) +
                 ",asetpts=PTS-STARTPTS,aresample=" + std::to_string(c.sample_rate) + "[a]";
        if (!c.streams.empty())
            graph += std::string(";") +
                     (c.streams == "silent before" ? "anullsrc=r=48000:cl=mono"
                                                   : "anoisesrc=c=white:seed=99:a=0.002:r=48000") +
                     "[x]";
    }
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
    if (c.sound && c.streams == "silent before")
        args.insert(args.end(), {"-map", "[x]", "-map", "[a]", "-disposition:a:0", "default",
                                 "-disposition:a:1", "0"});
    else if (c.sound && !c.streams.empty())
        args.insert(args.end(), {"-map", "[a]", "-map", "[x]"});
    else if (c.sound)
        args.insert(args.end(), {"-map", "[a]"});
    if (c.sound)
        args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.insert(args.end(), {"-frames:v", std::to_string(300 - c.start), "-c:v", "libx264", "-crf", "20",
                             "-pix_fmt", "yuv420p", path});
    const program_result made = run_program(args);
    ASSERT_EQ(made.status, 0) << made.err;
    if (c.gap_at > 0) {
        const std::string whole = path + ".whole.mp4";
        std::rename(path.c_str(), whole.c_str());
        const program_result dropped = run_program(
            {"ffmpeg", "-v", "error", "-y", "-i", whole, "-c", "copy", "-bsf:a",
             "noise=drop='between(pts*tb\\," + std::to_string(c.gap_at) + "\\," + std::to_string(c.gap_at + 0.32) + ")'",
             path});
        ASSERT_EQ(dropped.status, 0) << dropped.err;
    }
}

// The recording at `whole` split where `cuts` say into chapters named as
// a GoPro names them (GX010007.MP4, GX020007.MP4, ...) in `folder`, with
// their sound, as the camera writes them: its video encoded once, with a
// keyframe at each cut. Returns the first chapter's path.
std::string in_chapters(const std::string& whole, const std::string& folder, const std::vector<int>& cuts)
{
    std::filesystem::remove_all(folder);
    ::mkdir(folder.c_str(), 0755);
    std::string at, keyframes;
    for (int cut : cuts) {
        at += (at.empty() ? "" : ",") + std::to_string(cut);
        keyframes += (keyframes.empty() ? "expr:" : "+") + std::string("eq(n,") + std::to_string(cut) + ")";
    }
    const program_result made =
        run_program({"ffmpeg", "-v", "error", "-y", "-i", whole, "-map", "0", "-c:v", "libx264", "-crf", "20",
                     "-pix_fmt", "yuv420p", "-force_key_frames", keyframes, "-c:a", "copy", "-f", "segment",
                     "-segment_frames", at, "-reset_timestamps", "1", "-segment_start_number", "1",
                     folder + "/GX%02d0007.MP4"});
    EXPECT_EQ(made.status, 0) << made.err;
    return folder + "/GX010007.MP4";
}

}  // namespace

TEST_F(pairsetup_run, FindsTheStartFramesBySoundOrPicture)
{
    struct row {
        const char* name;
        rig_camera first, second;
        std::string starts;  // what --offsets prints
        std::string how;     // how standard error says they were found
        std::string said = "";  // which audio streams it says it read, where that matters
    };
    const row rows[] = {
        {"the first started later, by sound, 48 against 44.1 kHz", {1, 40, true, 48000},
         {2, 15, true, 44100}, "start 0\nstart 25\n", "by sound"},
        {"the second started later, by sound", {1, 15, true, 44100}, {2, 40, true, 48000},
         "start 25\nstart 0\n", "by sound"},
        {"both at once", {1, 20, true, 48000}, {2, 20, true, 48000}, "start 0\nstart 0\n", "by sound"},
        {"no sound: by the flash", {1, 10, false, 0}, {2, 47, false, 0}, "start 37\nstart 0\n",
         "by picture"},
        {"one camera silent: by the flash", {1, 47, true, 48000}, {2, 10, false, 0},
         "start 0\nstart 37\n", "by picture"},
        {"claps in a reverberant hall: by their onsets", {1, 12, true, 48000, 30, "hall", false},
         {2, 49, true, 48000, 30, "hall", false}, "start 37\nstart 0\n", "by sound's onsets"},
        {"a beep every 2 s: the flash settles it", {1, 8, true, 48000, 30, "beeps"},
         {2, 52, true, 48000, 30, "beeps"}, "start 44\nstart 0\n", "by picture"},
        {"a beep every 2 s: one clap settles it", {1, 8, true, 48000, 30, "beeps and clap", false},
         {2, 52, true, 48000, 30, "beeps and clap", false}, "start 44\nstart 0\n", "by sound"},
        {"the microphone first, an unplugged input second", {1, 40, true, 48000, 30, "clap", false,
         "unplugged after"}, {2, 15, true, 44100, 30, "clap", false}, "start 0\nstart 25\n", "by sound",
         "cam1.mp4 audio stream 1 of 2 (#0:1), "},
        {"a silent default stream, the microphone second", {1, 15, true, 48000, 30, "clap", false},
         {2, 40, true, 48000, 30, "clap", false, "silent before"}, "start 25\nstart 0\n", "by sound",
         "cam2.mp4 audio stream 2 of 2 (#0:2), as the first audio streams gave no answer (the sound is "
         "silent)\n"},
        // The first camera's sound lost 0.32 s 1.5 s in: what follows is
        // placed by its time stamps, not 0.32 s early.
        {"a gap in the first camera's sound", {1, 40, true, 48000, 30, "clap", false, "", {}, 1.5},
         {2, 15, true, 44100, 30, "clap", false}, "start 0\nstart 25\n", "by sound",
         "cam1.mp4 skips 0.3"},
        // Each a take in three chapters, joined in a list: the clap and the
        // flash lie in the second chapter of each.
        {"takes in chapters", {1, 40, true, 48000, 30, "clap", true, "", {60, 160}},
         {2, 15, true, 44100, 30, "clap", true, "", {100, 200}}, "start 0\nstart 25\n", "by sound",
         "camera 1: a take in 3 chapters, 260 frames: "},
        // The clap just where the first camera starts a chapter: each
        // chapter's sound lies where its pictures do, whatever time stamps
        // its file starts from.
        {"takes in chapters, the clap at a boundary", {1, 40, true, 48000, 30, "clap", false, "", {110}},
         {2, 15, true, 44100, 30, "clap", false, "", {200}}, "start 0\nstart 25\n", "by sound",
         "camera 1: a take in 2 chapters, 260 frames: "},
    };
    const std::string cam1 = dir.path("cam1.mp4"), cam2 = dir.path("cam2.mp4");
    for (const row& r : rows) {
        render_camera(dir, r.first, cam1);
        render_camera(dir, r.second, cam2);
        std::vector<std::string> args = {"--offsets", cam1, cam2};
        if (!r.first.cuts.empty())
            args = {"--offsets", "--chapters", in_chapters(cam1, dir.path("take1"), r.first.cuts),
                    in_chapters(cam2, dir.path("take2"), r.second.cuts)};
        const program_result run = pairsetup(args);
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
        EXPECT_EQ(run.out, r.starts) << r.name << ": " << run.err;
        EXPECT_NE(run.err.find("start frames " + r.how + ", peak "), std::string::npos)
            << r.name << ": " << run.err;
        EXPECT_NE(run.err.find(r.said), std::string::npos) << r.name << ": " << run.err;
    }

    // Clocks that run apart: the second camera's sound runs 0.1 % fast, so
    // its second clap comes 47 ms early. Measured and said, with the
    // command that re-times the faster camera; its copy keeps in step.
    for (int camera : {1, 2}) {
        const program_result made = run_program(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=gray:size=160x90:rate=30", "-f",
             "lavfi", "-i",
             "aevalsrc=exprs='0.9*sin(2*PI*1500*t)*(exp(-abs(t-3)*60)*gte(t\\,3)+exp(-abs(t-50)*60)*"
             "gte(t\\,50))':s=48000",
             "-f", "lavfi", "-i", "anoisesrc=c=white:seed=" + std::to_string(camera) + ":a=0.03:r=48000",
             "-filter_complex",
             std::string("[1][2]amix=inputs=2:normalize=0") +
                 (camera == 2 ? ",asetrate=48048,aresample=48000" : "") + "[a]",
             "-map", "0:v", "-map", "[a]", "-t", "60", "-c:v", "libx264", "-c:a", "aac",
             camera == 1 ? cam1 : cam2});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    const program_result drift = pairsetup({"--offsets", "--max-offset", "1", cam1, cam2});
    EXPECT_EQ(drift.status, 0) << drift.err;
    EXPECT_EQ(drift.out, "start 0\nstart 0\n");
    expect_message(drift.err,
                   "sound read from ... warning: the cameras' clocks run apart: camera 1's clock runs 1000 "
                   "ppm fast against camera 2's (± ... ppm, from 2 places over ... so by the end of the merge its halves "
                   "are 1.8 frames further out of step than at its start; twinwarp pairs frames by their "
                   "index, so re-time " + cam1 + " to camera 2's clock with this command, then run "
                   "pairsetup again with the copy in its place:\nffmpeg -i " + cam1,
                   "drift");
    const std::size_t command = drift.err.find("\nffmpeg -i ");
    ASSERT_NE(command, std::string::npos) << drift.err;
    const std::string retime = drift.err.substr(command + 1, drift.err.find('\n', command + 1) - command - 1);
    const program_result copied =
        run_program({"sh", "-c", "ffmpeg -v error -nostdin" + retime.substr(std::string("ffmpeg").size())});
    ASSERT_EQ(copied.status, 0) << retime << "\n" << copied.err;
    const program_result kept =
        pairsetup({"--offsets", "--max-offset", "1", dir.path("cam1-retimed.mp4"), cam2});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "start 0\nstart 0\n");
    expect_message(kept.err, "sound read from ... the cameras' clocks keep together, within ", "re-timed");
    EXPECT_EQ(kept.err.find("warning:"), std::string::npos) << kept.err;
}

TEST_F(pairsetup_run, RefusesPairsItCannotSetUp)
{
    const std::string cam1 = dir.path("cam1.mp4"), cam2 = dir.path("cam2.mp4");
    const std::string still = dir.path("still.mp4"), slow = dir.path("slow.mp4");
    const std::string blank = dir.path("my clip.mp4");
    render_camera(dir, {1, 0, true, 48000}, cam1);
    render_camera(dir, {2, 0, true, 48000}, cam2);
    render_camera(dir, {2, 0, true, 48000, 25}, slow);
    const std::string ntsc = dir.path("ntsc.mp4"), beeps1 = dir.path("beeps1.mp4"),
                      beeps2 = dir.path("beeps2.mp4");
    render_camera(dir, {2, 0, true, 48000, 30000.0 / 1001}, ntsc);
    render_camera(dir, {1, 40, true, 48000, 30, "beeps", false}, beeps1);
    render_camera(dir, {2, 0, true, 48000, 30, "beeps", false}, beeps2);
    // The clap that settles a beep every 2 s, lost in a gap of the first
    // camera's sound (it lies 4.73 s into that camera's video).
    const std::string lost = dir.path("lost.mp4"), clap2 = dir.path("clap2.mp4");
    render_camera(dir, {1, 8, true, 48000, 30, "beeps and clap", false, "", {}, 4.6}, lost);
    render_camera(dir, {2, 52, true, 48000, 30, "beeps and clap", false}, clap2);
    write_file(blank, read_file(cam2));
    // Silent and still: one picture, held, with a silent sound track.
    render(dir, {"still", {640, 360}, 320, 180, 150, 1, "", "", ""}, dir.path("still.png"));
    ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-y", "-loop", "1", "-i", dir.path("still.png"),
                           "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "10", "-r", "30",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", still})
                  .status,
              0);
    // Two such cameras (one video given twice is refused as one video).
    const std::string still2 = dir.path("still-too.mp4");
    write_file(still2, read_file(still));
    // A rate no camera records at.
    const std::string half_hertz = dir.path("half-hertz.mp4");
    ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=gray:size=640x360:rate=1/2",
                           "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", half_hertz})
                  .status,
              0);
    // Clips too short to line up by their pictures, and silent.
    const std::string short1 = dir.path("short1.mp4"), short2 = dir.path("short2.mp4");
    for (const std::string& clip : {short1, short2})
        ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=320x180:rate=30", "-frames:v", "20", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p", clip})
                      .status,
                  0);
    // A take in three chapters, and three ways it can be wrong: a chapter
    // missing, a first chapter that is not the first, a chapter of another
    // size.
    const std::string take = in_chapters(cam1, dir.path("take"), {100, 200});
    for (const char* wrong : {"missing", "middle", "odd"}) {
        const std::string folder = dir.path(std::string("take-") + wrong);
        std::filesystem::copy(dir.path("take"), folder);
        if (std::string(wrong) == "missing")
            std::filesystem::remove(folder + "/GX020007.MP4");
        if (std::string(wrong) == "odd")
            std::filesystem::copy_file(short1, folder + "/GX030007.MP4",
                                       std::filesystem::copy_options::overwrite_existing);
    }
    const std::string taken = dir.path("take-");
    const std::string config = dir.path("pair.cfg");
    // The configuration twinwarp would be given for values it refuses.
    auto pair_file = [](const std::string& first, const std::string& first_circle, const std::string& second,
                        const std::string& second_circle) {
        return "camera 1\n" + first + "\n" + first_circle + "\nstart 0\ncamera 2\n" + second + "\n" +
               second_circle + "\nstart 0\n";
    };
    const std::string whole_disc = "X 320, Y 180, R 150";
    struct refusal {
        std::vector<std::string> args;
        std::string err;  // standard error (see expect_message), after the sound streams read
        // Values that twinwarp refuses, as its configuration: pairsetup's
        // whole message must be twinwarp's last line. Empty: not twinwarp's.
        std::string twinwarp_config = "";
    };
    const refusal rows[] = {
        {{"--offsets", still, still2},
         "no start frames for " + still + " and " + still2 +
             ": no offset stands out within 60.0 s either way: by sound, the sound is silent; by "
             "picture, the pictures' brightness does not change (by ... levels from frame to frame, at "
             "least 0.020 needed); count the frames by hand"},
        {{cam1, slow}, "the two videos' frame rates differ: " + cam1 + " runs at 30.000 and " + slow +
                           " at 25.000 frames per second"},
        // 0.1 % apart, whichever comes first.
        {{cam1, ntsc}, "the two videos' frame rates differ: " + cam1 + " runs at 30.000 and " + ntsc +
                           " at 29.970 frames per second"},
        {{ntsc, cam1}, "the two videos' frame rates differ: " + ntsc + " runs at 29.970 and " + cam1 +
                           " at 30.000 frames per second"},
        {{"--offsets", beeps1, beeps2},
         "no start frames for " + beeps1 + " and " + beeps2 +
             ": no offset stands out within 60.0 s either way: by sound, the sound repeats every 2.0 s, so "
             "it matches at several offsets one period apart (one clap that both cameras hear, louder than "
             "the sound that repeats, settles it); by picture, the change of brightness repeats every 4.0 "
             "frames, so it matches at several offsets one period apart; count the frames by hand (a "
             "clap or a flash in both) and give them with --starts N,M\n"},
        {{"--offsets", lost, clap2},
         "camera 1: the sound of " + lost + " skips ... s at 0:04.6 ... (a gap in its time stamps, as "
         "when a card or a wireless microphone drops sound): placed there as silence\nno start frames for " +
             lost + " and " + clap2 + ": no offset stands out within 60.0 s either way: by sound, the sound "
             "repeats every 2.0 s"},
        {{cam1, blank}, "SECOND_VIDEO \"" + blank + "\": a pair configuration's path line cannot hold a "
                        "blank; make a link without blanks (ln -s \"" + blank + "\" cam.mp4) and give that\n"},
        {{cam1, cam2, "-o", cam2}, "-o " + cam2 + " is one of the videos; give another path\n"},
        // Circles given by hand and a rate that twinwarp would refuse, in its
        // words and before any search: off the frame, a square larger than
        // four times the frame, a radius that scales below a pixel.
        {{cam1, cam2, "--first-circle", "X 99999, Y 10, R 100", "--starts", "0,0", "-o", config, "--preview",
          dir.path("check.png")},
         cam1 + ": the square around X 99999, Y 10 with scaled radius 81 (columns 99918 to 100079, rows -71 to "
                "90) does not lie inside the 640 x 360 frame\n",
         pair_file(cam1, "X 99999, Y 10, R 100", cam2, whole_disc)},
        {{cam1, cam2, "--second-circle", "X 320, Y 180, R 9999", "-o", config},
         cam2 + ": the square around X 320, Y 180 with scaled radius 8181 (columns -7861 to 8500, rows -8001 to "
                "8360) does not lie inside the 640 x 360 frame\n",
         pair_file(cam1, whole_disc, cam2, "X 320, Y 180, R 9999")},
        {{cam1, cam2, "--first-circle", "X 320, Y 180, R 1", "--preview", dir.path("check.png")},
         cam1 + ": the scaled radius 0 (R * 180 / 220) is below 1 pixel; the circle's R must be at least 2\n",
         pair_file(cam1, "X 320, Y 180, R 1", cam2, whole_disc)},
        {{half_hertz, cam2, "--starts", "0,0"},
         half_hertz + ": the video reports 0.5 frames per second, not a rate a camera records at (1 to "
                      "1000) ... ffmpeg -r 30 -i " + half_hertz,
         pair_file(half_hertz, whole_disc, cam2, whole_disc)},
        {{cam1, cam2, "--starts", "0,99999", "-o", config},
         "--starts: " + cam2 + " has 300 frames, so a start of 99999 leaves none to merge; give a "
         "start below 300\n"},
        {{cam1, cam2, "-o", dir.dir()}, "-o " + dir.dir() + " is a directory; give a file's path\n"},
        // The configuration would land on the preview, however the two are
        // written.
        {{cam1, cam2, "-o", dir.path("check.png"), "--preview", dir.dir() + "/./check.png"},
         "-o " + dir.path("check.png") + " is the preview's path too; give the configuration and the "
         "preview a path each\n"},
        {{"--chapters", taken + "missing/GX010007.MP4", cam2},
         "a chapter of the take that " + taken + "missing/GX010007.MP4 begins is missing: " + taken +
             "missing/GX020007.MP4 between " + taken + "missing/GX010007.MP4 and " + taken +
             "missing/GX030007.MP4; copy it from the camera's card beside the others\n"},
        {{"--chapters", still, taken + "middle/GX020007.MP4"},
         "camera 1: " + still + " is the whole take\n" + taken +
             "middle/GX020007.MP4 is not the first chapter of its take: " + taken +
             "middle/GX010007.MP4 comes before it; give the take's first chapter\n"},
        {{"--chapters", taken + "odd/GX010007.MP4", cam2},
         taken + "odd/GX010007.ffconcat joins chapters that are not one take's: " + taken +
             "odd/GX030007.MP4 is 320 x 180 where " + taken + "odd/GX010007.MP4 is 640 x 360\n"},
        // Two cameras' videos numbered one after the other are not one take.
        {{cam1, dir.dir() + "/./cam1.mp4"},
         cam1 + " and " + dir.dir() + "/./cam1.mp4 are one video; where it holds both lenses, give it once: "
                "pairsetup " + cam1 + "\n"},
        {{"--chapters", cam1, cam2},
         cam2 + " is camera 2's video and a chapter of camera 1's take by their names; give each "
                "camera's first chapter, its take's files named apart from the other camera's\n"},
        {{"--offsets", short1, short2},
         "no start frames for " + short1 + " and " + short2 + ": no offset stands out within 60.0 s "
         "either way: by sound, no sound in " + short1 + "; by picture, the videos are too short to "
         "line up by their pictures (20 frames, at least 31 needed); count the frames by hand (a clap "
         "or a flash in both) and give them with --starts N,M\n"},
    };
    for (const refusal& r : rows) {
        const program_result run = pairsetup(r.args);
        EXPECT_EQ(run.status, 1) << r.err;
        EXPECT_EQ(run.out, "") << r.err;
        // Which audio streams were read may come first.
        const std::string err =
            run.err.rfind("sound read from ", 0) == 0 ? run.err.substr(run.err.find('\n') + 1) : run.err;
        expect_message(err, r.err, r.args.back());
        EXPECT_EQ(err.find("OpenCV"), std::string::npos) << run.err;
        EXPECT_FALSE(file_exists(config));
        if (r.twinwarp_config.empty())
            continue;
        const std::string given = dir.path("given.cfg");
        write_file(given, r.twinwarp_config);
        const program_result merged = run_program({TWINWARP_PATH, given, dir.path("refused.mp4")});
        EXPECT_EQ(merged.status, 1) << merged.err;
        EXPECT_EQ(merged.err.substr(merged.err.rfind('\n', merged.err.size() - 2) + 1), run.err) << r.err;
    }

    // A configuration that cannot be written whole (here past the file size
    // limit, as on a full disk) leaves what -o's file held, and nothing
    // beside it.
    // The videos under long names make the configuration longer than the
    // limit, which standard error's few lines stay below.
    write_file(config, "the configuration before\n");
    const std::string long1 = dir.path(std::string(150, 'a') + "1.mp4");
    const std::string long2 = dir.path(std::string(150, 'a') + "2.mp4");
    ASSERT_EQ(::symlink(cam1.c_str(), long1.c_str()), 0);
    ASSERT_EQ(::symlink(cam2.c_str(), long2.c_str()), 0);
    const program_result limited =
        run_program({"prlimit", "--fsize=300", PAIRSETUP_PATH, long1, long2, "--starts", "0,0",
                     "--first-circle", whole_disc, "--second-circle", whole_disc, "-o", config});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "start frames as given: 0 and 0\ncamera 1: circle as given\ncamera 2: "
                           "circle as given\ncannot write " + config + ": File too large\n");
    EXPECT_EQ(read_file(config), "the configuration before\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.dir()))
        EXPECT_EQ(entry.path().filename().string().rfind("pair.cfg.", 0), std::string::npos)
            << entry.path();
}

namespace {

// The rig footage the configuration tests share: camera 1 started 40 frames
// into the shared time, camera 2 15, both with sound (48 and 44.1 kHz); the
// disc X 320, Y 180, R 150 in both.
const std::string rig_circle = "X 320, Y 180, R 150";
std::pair<std::string, std::string> render_rig(const temp_dir& dir)
{
    const std::string cam1 = dir.path("cam1.mp4"), cam2 = dir.path("cam2.mp4");
    render_camera(dir, {1, 40, true, 48000}, cam1);
    render_camera(dir, {2, 15, true, 44100}, cam2);
    return {cam1, cam2};
}

// Checks that the preview's merged frames are the frames twinwarp makes at
// its pair, in both views, within the output codec's noise, and nearer to
// them than to the frames around them.
void expect_merged_frames(const temp_dir& dir, const cv::Mat& shown, const std::string& merged_config,
                          const std::string& said)
{
    const std::size_t told = said.find("preview of frame pair ");
    ASSERT_NE(told, std::string::npos) << said;
    const int pair = std::atoi(said.c_str() + told + 22);
    for (const auto& [mode, top] : {std::pair{"plain", 540}, std::pair{"equirect", 1500}}) {
        const std::string video = dir.path(std::string("out-") + mode + ".mp4");
        std::vector<std::string> args = {TWINWARP_PATH, merged_config, video};
        if (top == 1500)
            args.push_back("1");
        const program_result merged = run_program(args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        cv::VideoCapture output(video);
        std::vector<cv::Mat> around;
        for (int frame = 0; frame <= pair + 4; ++frame) {
            cv::Mat decoded, resized;
            ASSERT_TRUE(output.read(decoded)) << video << " frame " << frame;
            if (frame < pair - 4)
                continue;
            cv::resize(decoded, resized, cv::Size(1920, 960), 0, 0, cv::INTER_AREA);
            around.push_back(resized);
        }
        const cv::Mat merged_view = shown(cv::Rect(0, top, 1920, 960));
        const double at_pair = cv::PSNR(merged_view, around[4]);
        EXPECT_GT(at_pair, 35) << video << " frame pair " << pair;  // 41.6 dB seen, 16 to 20 beside it
        for (int other : {0, 3, 5, 8})
            EXPECT_GT(at_pair, cv::PSNR(merged_view, around[static_cast<std::size_t>(other)]) + 10)
                << video << " frame pair " << pair << " against " << pair - 4 + other;
    }
}

}  // namespace

TEST_F(pairsetup_run, WritesAConfigurationTwinwarpMergesAndAPreview)
{
    const std::string cam1 = dir.path("cam1.mp4"), cam2 = dir.path("cam2.mp4");
    render_camera(dir, {1, 40, true, 48000}, cam1);
    render_camera(dir, {2, 15, true, 44100}, cam2);
    const std::string config = dir.path("pair.cfg"), preview = dir.path("check.png");

    // Found by itself, written whole to -o.
    program_result run = pairsetup({cam1, cam2, "-o", config, "--preview", preview});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string text = read_file(config);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0].rfind("camera 1: circle from 24 frames, ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("; start by sound, peak "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], cam1);
    EXPECT_EQ(lines[3], "start 0");
    EXPECT_EQ(lines[5], cam2);
    EXPECT_EQ(lines[7], "start 25");
    int x = 0, y = 0, r = 0;
    for (int line : {2, 6}) {
        ASSERT_TRUE(read_circle(lines[line] + "\n", x, y, r)) << lines[line];
        EXPECT_LE(std::fabs(x - 319.5), 1) << lines[line];
        EXPECT_LE(std::fabs(y - 179.5), 1) << lines[line];
        EXPECT_LE(std::abs(r - 150), 1) << lines[line];
    }

    // twinwarp reads it unchanged, and echoes those very values.
    const program_result merged = run_program({TWINWARP_PATH, config, dir.path("out.mp4")});
    EXPECT_EQ(merged.status, 0) << merged.err;
    auto echoed = [](const std::string& circle_line) {
        int cx = 0, cy = 0, cr = 0;
        read_circle(circle_line + "\n", cx, cy, cr);
        return std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(cr);
    };
    EXPECT_EQ(merged.err, cam1 + "\n" + echoed(lines[2]) + "\n0\n" + cam2 + "\n" + echoed(lines[6]) +
                              "\n25\nopen " + cam2 + "\n");
    EXPECT_EQ(merged.out.substr(merged.out.rfind('\r') + 1), "260 frames\n");

    // The preview: both frames above the two merged views, the circles red
    // where they were found (the 640 x 360 frames are shown 960 x 540).
    const cv::Mat picture = cv::imread(preview, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.size(), cv::Size(1920, 540 + 2 * 960 + 240));
    for (int camera = 0; camera < 2; ++camera)
        for (double angle : {0.0, 1.6, 3.1, 4.7}) {
            const cv::Point at(camera * 960 + static_cast<int>(std::lround(1.5 * (x + r * std::cos(angle)))),
                               static_cast<int>(std::lround(1.5 * (y + r * std::sin(angle)))));
            const cv::Vec3b pixel = picture.at<cv::Vec3b>(at);
            EXPECT_TRUE(pixel[2] > 200 && pixel[1] < 60 && pixel[0] < 60)
                << "camera " << camera + 1 << " at " << at << ": " << pixel;
        }
    // Under them, the evidence: the clap's onset, each camera's highest
    // bar in its lane of 80 rows, at one place once lined up.
    int tallest[2] = {0, 0}, at[2] = {0, 0};
    for (int camera = 0; camera < 2; ++camera)
        for (int column = 150; column < 1900; ++column) {
            int height = 0;
            while (height < 80) {
                const cv::Vec3b pixel = picture.at<cv::Vec3b>(2460 + 40 + camera * 90 + 79 - height, column);
                if (pixel[1] < 150)  // both traces' green is 170 or more; the lane's grey, 40
                    break;
                ++height;
            }
            if (height > tallest[camera]) {
                tallest[camera] = height;
                at[camera] = column;
            }
        }
    EXPECT_GE(std::min(tallest[0], tallest[1]), 60);
    EXPECT_LE(std::abs(at[0] - at[1]), 1) << at[0] << " and " << at[1];

    expect_merged_frames(dir, picture, config, run.err);
}

TEST_F(pairsetup_run, ThePreviewIsTheFrameTwinwarpMakesWhereStampsSkip)
{
    const auto [cam1, cam2] = render_rig(dir);
    program_result run;
    // A clip whose frames' time stamps skip half a second after frame 60, as
    // a camera that dropped frames writes it, with a keyframe every second:
    // a seek lands on a keyframe past the gap by its time, so on another
    // frame than twinwarp reads. Its preview is read in order, as twinwarp
    // reads it.
    const std::string gap = dir.path("gap.mp4");
    const program_result made = run_program(
        {"ffmpeg", "-v", "error", "-y", "-i", cam1, "-vf", "setpts=N/30/TB+gte(N\\,60)*0.5/TB",
         "-fps_mode", "passthrough", "-an", "-c:v", "libx264", "-g", "30", "-crf", "20", "-pix_fmt",
         "yuv420p", gap});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string gap_config = dir.path("gap.cfg"), gap_preview = dir.path("gap.png");
    run = pairsetup({gap, cam2, "--starts", "0,0", "--first-circle", rig_circle, "--second-circle", rig_circle,
                     "-o", gap_config, "--preview", gap_preview});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_merged_frames(dir, cv::imread(gap_preview, cv::IMREAD_COLOR), gap_config, run.err);
}

TEST_F(pairsetup_run, GivenValuesAndWhereTheConfigurationLands)
{
    const auto [cam1, cam2] = render_rig(dir);
    program_result run;
    // Values given by hand are used as given, and the search is skipped; the
    // preview draws each camera's circle on its own frame.
    const std::string given_preview = dir.path("given.png");
    run = pairsetup({cam1, cam2, "--first-circle", "X 300, Y 170, R 140", "--second-circle",
                     "X 330,Y 190,R 160", "--starts", "2,3", "--preview", given_preview});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string given_text = "camera 1: circle as given; start as given\n" + cam1 +
                                   "\nX 300, Y 170, R 140\nstart 2\ncamera 2: circle as given; start as "
                                   "given\n" + cam2 + "\nX 330, Y 190, R 160\nstart 3\n";
    EXPECT_EQ(run.out, given_text);
    const cv::Mat drawn = cv::imread(given_preview, cv::IMREAD_COLOR);
    ASSERT_FALSE(drawn.empty());
    const cv::Vec3i given[2] = {{300, 170, 140}, {330, 190, 160}};
    auto red_at = [&](int half, const cv::Vec3i& c, double angle) {
        const cv::Point at(half * 960 + static_cast<int>(std::lround(1.5 * (c[0] + c[2] * std::cos(angle)))),
                           static_cast<int>(std::lround(1.5 * (c[1] + c[2] * std::sin(angle)))));
        const cv::Vec3b pixel = drawn.at<cv::Vec3b>(at);
        return pixel[2] > 200 && pixel[1] < 60 && pixel[0] < 60;
    };
    for (int camera = 0; camera < 2; ++camera) {
        for (double angle : {0.0, 1.6, 3.1, 4.7})
            EXPECT_TRUE(red_at(camera, given[camera], angle)) << "camera " << camera + 1 << " at " << angle;
        // Where the other camera's circle lies well apart from its own.
        for (double angle : {0.0, 3.1})
            EXPECT_FALSE(red_at(camera, given[1 - camera], angle)) << "camera " << camera + 1 << " at " << angle;
    }

    // -o: a new file gets what the umask leaves of read and write for all, a
    // file that is there keeps its permissions, and a symbolic link is
    // written through and stays a link.
    const std::string fresh = dir.path("fresh.cfg"), kept = dir.path("kept.cfg"),
                      link = dir.path("link.cfg"), target = dir.path("target.cfg");
    write_file(kept, "the configuration before\n");
    ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("target.cfg", link.c_str()), 0);
    const mode_t umask_before = ::umask(027);
    for (const std::string& o : {fresh, kept, link}) {
        run = pairsetup({cam1, cam2, "--first-circle", "X 300, Y 170, R 140", "--second-circle",
                         "X 330,Y 190,R 160", "--starts", "2,3", "-o", o});
        EXPECT_EQ(run.status, 0) << o << ": " << run.err;
    }
    ::umask(umask_before);
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    };
    for (const auto& [written, mode] : {std::pair{fresh, 0640}, std::pair{kept, 0600}, std::pair{target, 0640}}) {
        EXPECT_EQ(read_file(written), given_text) << written;
        EXPECT_EQ(mode_of(written) & 07777, static_cast<mode_t>(mode)) << written;
    }
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
    // A pipe (as /dev/null or /dev/stdout) is written into, and stays a pipe.
    const std::string fifo = dir.path("fifo.cfg"), drained = dir.path("drained.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    child_program drain({"sh", "-c", "cat \"$0\" > \"$1\"", fifo, drained});
    run = pairsetup({cam1, cam2, "--first-circle", "X 300, Y 170, R 140", "--second-circle", "X 330,Y 190,R 160",
                     "--starts", "2,3", "-o", fifo});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(drain.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(read_file(drained), given_text);
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

TEST_F(pairsetup_run, TakesInChaptersAreSetUpWhole)
{
    const auto [cam1, cam2] = render_rig(dir);
    program_result run;
    // Each camera's take in three chapters: the configuration names the
    // lists that join them, beside the chapters, found by sound as the
    // single files were, and twinwarp merges the whole takes.
    const std::string take1 = in_chapters(cam1, dir.path("take1"), {100, 200});
    const std::string take2 = in_chapters(cam2, dir.path("take2"), {90, 180});
    const std::string takes_config = dir.path("takes.cfg");
    run = pairsetup({"--chapters", take1, take2, "--first-circle", rig_circle, "--second-circle", rig_circle,
                     "-o", takes_config});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("camera 1: a take in 3 chapters, 260 frames: " + take1 + ", " +
                                dir.path("take1/GX020007.MP4") + ", " + dir.path("take1/GX030007.MP4") +
                                "; joined in " + dir.path("take1/GX010007.ffconcat") + "\n",
                            0),
              0u)
        << run.err;
    const std::string takes = read_file(takes_config);
    EXPECT_NE(takes.find("\n" + dir.path("take1/GX010007.ffconcat") + "\n" + rig_circle + "\nstart 0\n"),
              std::string::npos)
        << takes;
    EXPECT_NE(takes.find("\n" + dir.path("take2/GX010007.ffconcat") + "\n" + rig_circle + "\nstart 25\n"),
              std::string::npos)
        << takes;
    // The first chapter alone, without --chapters: set up, but said.
    run = pairsetup({"--offsets", take1, cam2});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("warning: camera 1: " + take1 + " is a chapter of a longer take (" +
                                dir.path("take1/GX020007.MP4") + " follows it); it alone is set up: give "
                                "the take's first chapter with --chapters to set up the whole take\n",
                            0),
              0u)
        << run.err;
    const program_result merged_takes = run_program({TWINWARP_PATH, takes_config, dir.path("takes.mp4")});
    EXPECT_EQ(merged_takes.status, 0) << merged_takes.err;
    EXPECT_EQ(merged_takes.out.substr(merged_takes.out.rfind('\r') + 1), "260 frames\n");
}
