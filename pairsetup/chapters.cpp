#include "pairsetup/chapters.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>

#include "common/chapter_list.h"
#include "common/pair_config.h"
#include "pairsetup/whole_file.h"

namespace {

// Past a chapter that is missing, later ones are looked for this far on.
constexpr int chapters_looked_past = 99;

// The line by which a list pairsetup wrote is known, and may be written
// over when the chapters change.
const char* const written_here = "# the chapters of one take, joined by pairsetup";

std::string duration_text(std::int64_t us)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

// The text of the list of `chapters`.
std::string list_text(const std::vector<chapter_entry>& chapters)
{
    std::string text = std::string(chapter_list_header) + "\n" + written_here + "\n";
    for (const chapter_entry& c : chapters) {
        text += "file '" + c.name + "'\n";
        if (c.duration_us >= 0)
            text += "duration " + duration_text(c.duration_us) + "\n";
    }
    return text;
}

// Whether the file at `path` is a list that pairsetup wrote.
bool written_by_pairsetup(const std::string& path)
{
    std::ifstream in(path);
    std::string header, marker;
    return std::getline(in, header) && std::getline(in, marker) && header == chapter_list_header &&
           marker == written_here;
}

bool is_file(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string digits(long n, std::size_t width)
{
    std::string text = std::to_string(n);
    return text.size() < width ? std::string(width - text.size(), '0') + text : text;
}

bool all_digits(const std::string& s)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// How a camera names the chapters of one take: the name of chapter k, and
// which k a given name is.
struct chapter_naming {
    std::function<std::string(long)> name;  // the file name of chapter k
    long given = 0;                         // the chapter the given name is
    long first = 1;                         // the lowest chapter number
    // The name is a camera's chapter name, not a number that a person may
    // have given (cam1.mp4 and cam2.mp4 may be two cameras).
    bool camera_named = false;
};

// The naming that the file name `name` follows; none when it numbers no
// chapters.
std::optional<chapter_naming> naming_of(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // GoPro: G and a letter, the chapter in two digits, the take in four;
    // the older cameras name the first chapter GOPR and the take, the next
    // ones GP and the chapter counted from the second.
    if (stem.size() == 8 && stem[0] == 'G' && std::isupper(static_cast<unsigned char>(stem[1]))) {
        const std::string take = stem.substr(4);
        if (stem.substr(0, 4) == "GOPR" && all_digits(take))
            return chapter_naming{[take, extension](long k) {
                                      return k == 1 ? "GOPR" + take + extension
                                                    : "GP" + digits(k - 1, 2) + take + extension;
                                  },
                                  1, 1, true};
        if (all_digits(stem.substr(2))) {
            const std::string letters = stem.substr(0, 2);
            const long chapter = std::stol(stem.substr(2, 2));
            if (letters == "GP")
                return chapter_naming{[take, extension](long k) {
                                          return k == 1 ? "GOPR" + take + extension
                                                        : "GP" + digits(k - 1, 2) + take + extension;
                                      },
                                      chapter + 1, 1, true};
            return chapter_naming{[letters, take, extension](long k) {
                                      return letters + digits(k, 2) + take + extension;
                                  },
                                  chapter, 1, true};
        }
    }
    // A number at the end of the name, after a letter or a '_', '-', '.':
    // trip_0001.mp4, take-1.mp4. A longer run of digits is a date or a
    // time, not a chapter's number.
    std::size_t start = stem.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(stem[start - 1])))
        --start;
    const std::size_t width = stem.size() - start;
    if (start > 0 && width >= 1 && width <= 6) {
        const std::string before = stem.substr(0, start);
        return chapter_naming{[before, width, extension](long k) {
                                  return before + digits(k, width) + extension;
                              },
                              std::stol(stem.substr(start)), 0};
    }
    return std::nullopt;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

found_chapters find_chapters(const std::string& first)
{
    found_chapters found;
    found.paths.push_back(first);
    const std::optional<chapter_naming> naming = naming_of(name_of(first));
    if (!naming)
        return found;
    found.camera_named = naming->camera_named;
    const std::string folder = folder_of(first);
    auto chapter = [&](long k) { return folder + naming->name(k); };
    if (naming->given > naming->first && is_file(chapter(naming->given - 1))) {
        found.earlier = chapter(naming->given - 1);
        found.refusal = first + " is not the first chapter of its take: " + chapter(naming->given - 1) +
                        " comes before it; give the take's first chapter";
        return found;
    }
    long next = naming->given + 1;
    for (; is_file(chapter(next)); ++next)
        found.paths.push_back(chapter(next));
    for (long later = next + 1; later <= next + chapters_looked_past; ++later)
        if (is_file(chapter(later))) {
            found.refusal = "a chapter of the take that " + first + " begins is missing: " + chapter(next) +
                            " between " + chapter(next - 1) + " and " + chapter(later) +
                            "; copy it from the camera's card beside the others";
            return found;
        }
    return found;
}

std::string take_list_path(const std::string& first)
{
    const std::string name = name_of(first);
    const std::size_t dot = name.rfind('.');
    return folder_of(first) + (dot == std::string::npos ? name : name.substr(0, dot)) + ".ffconcat";
}

joined_take join_chapters(const std::vector<std::string>& chapters)
{
    joined_take joined;
    if (chapters.size() == 1) {
        joined.take = probe_video(chapters.front());
        return joined;
    }
    std::vector<video_probe> probes;
    std::vector<chapter_entry> entries;
    for (const std::string& path : chapters) {
        probes.push_back(probe_video(path));
        entries.push_back({name_of(path), probes.back().duration_us});
        const std::string unfit = chapter_name_problem(entries.back().name);
        if (!unfit.empty()) {
            joined.refusal = "cannot join the chapters of " + chapters.front() + " in a list: it " + unfit +
                             "; give the chapters plain names (or links with them)";
            return joined;
        }
    }
    const std::string list = take_list_path(chapters.front());
    if (path_line_fit(list) != path_line::fits) {
        joined.refusal = "cannot join the chapters of " + chapters.front() + ": the list's path " +
                         shortened(list) + " cannot stand on a pair configuration's path line";
        return joined;
    }
    joined.take = take_of(list, entries, probes);
    if (!joined.take.usable()) {
        joined.refusal = joined.take.refusal();
        return joined;
    }
    // A list that pairsetup wrote is written anew (the chapters may have
    // changed); any other file of its name is never written over.
    if (is_file(list) && !written_by_pairsetup(list)) {
        joined.refusal = list + " is there already, and is not a list that pairsetup wrote; move it "
                         "away, or give it as the camera's video";
        return joined;
    }
    const std::string problem = write_whole(list, list_text(entries));
    if (!problem.empty())
        joined.refusal = problem + " (the list that joins the chapters of " + chapters.front() +
                         ", beside them; copy the chapters to a folder that can be written)";
    return joined;
}
