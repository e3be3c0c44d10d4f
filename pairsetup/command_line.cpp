/*
 * Turns pairsetup's arguments into a pair_request. Flags set booleans, six options take the next
 * argument and check it with their own reader, and every other argument is a video. After the
 * loop, parse_request checks how they combine: one or two videos, --offsets only with two videos
 * and none of the options it does not use, and --swap-lenses only with one video. A false return
 * with `error` empty leaves the caller to print pairsetup_usage alone.
 */
#include "pairsetup/command_line.h"

#include <cstdlib>
#include <vector>

#include "common/lens_geometry.h"
#include "common/line_pattern.h"

namespace {

// Why `text` is no circle for `option`, in the words of the configuration's
// reader; empty when it is one.
std::string circle_problem(const std::string& option, const std::string& text,
                           image_circle& circle)
{
    // Each of the reader's outcomes gets its own message; not_a_circle, and any value the switch
    // does not name, falls through to the message about the expected form.
    switch (read_image_circle(text.c_str(), circle)) {
    case circle_text::circle:
        return std::string();
    case circle_text::number_out_of_range:
        return option + " \"" + text +
               "\": numbers must lie between -2147483648 and 2147483647";
    case circle_text::radius_out_of_range:
        return option + " \"" + text + "\": the radius must lie between " +
               std::to_string(-max_radius) + " and " + std::to_string(max_radius);
    case circle_text::not_a_circle:
        break;
    }
    return option + " \"" + text +
           "\" is not a circle in the form \"X 962, Y 538, R 600\" (the line lensrim prints)";
}

bool parse_starts(const std::string& text, std::optional<std::int32_t> (&starts)[2])
{
    std::int32_t v[2] = {0, 0};
    // The whole text must match N,M with both numbers read (scan_status::complete), and negatives
    // are refused: "12,0" gives starts of 12 and 0, while "12,-1" or "12" returns false and leaves
    // `starts` as it was.
    if (scan_numbers(text.c_str(), "%d,%d", v, 2) != scan_status::complete || v[0] < 0 || v[1] < 0)
        return false;
    starts[0] = v[0];
    starts[1] = v[1];
    return true;
}

bool parse_max_offset(const std::string& text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "90s" stops strtod at the s and is refused, and an empty
    // text leaves end at the start. A NaN fails seconds > 0 and infinity fails the upper bound.
    return end != text.c_str() && *end == '\0' && seconds > 0 && seconds <= longest_max_offset;
}

// Reads the value of option `a`, the next argument; false when it is
// malformed (with `error` set) or missing.
bool parse_value(const std::string& a, const std::string& v, pair_request& r, std::string& error)
{
    // A repeated option overwrites the value given before it.
    if (a == "-o") {
        r.output = v;
    } else if (a == "--preview") {
        r.preview = v;
    } else if (a == "--first-circle" || a == "--second-circle") {
        image_circle c;
        error = circle_problem(a, v, c);
        if (!error.empty())
            return false;
        (a == "--first-circle" ? r.first_circle : r.second_circle) = c;
    } else if (a == "--starts") {
        if (!parse_starts(v, r.starts)) {
            error = "--starts \"" + v + "\" is not two numbers of frames, 0 or more, in the form N,M";
            return false;
        }
    } else if (!parse_max_offset(v, r.max_offset)) {
        error = "--max-offset \"" + v + "\" is not a number of seconds above 0 and at most " +
                std::to_string(static_cast<int>(longest_max_offset));
        return false;
    }
    return true;
}

// Must stay in step with parse_value: an option listed here but not handled there would be read as
// --max-offset.
bool takes_value(const std::string& a)
{
    return a == "-o" || a == "--preview" || a == "--first-circle" || a == "--second-circle" ||
           a == "--starts" || a == "--max-offset";
}

}  // namespace

extern const char* const pairsetup_usage =
    "usage: pairsetup [options] FIRST_VIDEO SECOND_VIDEO\n"
    "       pairsetup [options] [--swap-lenses] VIDEO\n"
    "       pairsetup --offsets [--max-offset SECONDS] [--chapters] FIRST_VIDEO SECOND_VIDEO\n"
    "       pairsetup --circle FILE\n"
    "       pairsetup --help | --version\n"
    "\n"
    "The first form prints the pair configuration that twinwarp reads: each\n"
    "camera's video, image circle and start frames, found by themselves; the\n"
    "second, that of one video whose frames hold both lenses' circles (the\n"
    "left or top one the first camera, unless the parallax of near things or\n"
    "--swap-lenses says otherwise).\n"
    "  -o FILE                write it to FILE instead of standard output\n"
    "  --preview FILE.png     write a picture to check it: both frames with their\n"
    "                         circles, and the merged frame at the same moment\n"
    "  --first-circle \"X 962, Y 538, R 600\"\n"
    "  --second-circle \"...\"  use this circle (as lensrim prints it) as given\n"
    "  --starts N,M           use these start frames as given\n"
    "  --max-offset SECONDS   how far apart the cameras may have started (60)\n"
    "  --chapters             each video is the first chapter of a take: the others\n"
    "                         are found beside it by their names and joined in a\n"
    "                         list there, which the configuration names\n"
    "--offsets prints the two start lines only. --circle prints the image\n"
    "circle of one photo or video, as lensrim prints it (both, the first\n"
    "camera's first, where it holds two lenses). How each value was found,\n"
    "and how sure, goes to standard error.\n";
static_assert(default_max_offset == 60, "the usage text states the default");

bool parse_request(int argc, char** argv, pair_request& r, std::string& error)
{
    std::vector<std::string> videos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--offsets") {
            r.offsets_only = true;
        } else if (a == "--chapters") {
            r.chapters = true;
        } else if (a == "--swap-lenses") {
            r.swap_lenses = true;
        } else if (takes_value(a)) {
            // The value is always the next argument, even one that starts with a dash; an option
            // at the end with no value returns false with `error` empty.
            if (i + 1 >= argc || !parse_value(a, argv[++i], r, error))
                return false;
        } else if (!a.empty() && a[0] == '-') {
            // An unknown option leaves `error` empty, so only the usage is shown; a lone "-"
            // counts as an option too.
            return false;
        } else {
            videos.push_back(a);
        }
    }
    if (videos.empty() || videos.size() > 2)
        return false;
    // Checking starts[0] is enough, since parse_starts sets both starts or neither.
    if (r.offsets_only && (videos.size() == 1 || !r.output.empty() || !r.preview.empty() ||
                           r.first_circle || r.second_circle || r.starts[0]))
        return false;
    if (r.swap_lenses && videos.size() == 2) {
        error = "--swap-lenses swaps the two lenses of one video; with two videos, give them the "
                "other way round";
        return false;
    }
    r.first = videos[0];
    // An empty second marks the one-video form, whose frames hold both lenses.
    r.second = videos.size() == 2 ? videos[1] : std::string();
    return true;
}
