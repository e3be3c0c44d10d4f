/*
 * Reads a take's chapter list in a subset of the concat format, line by line, splitting words as
 * the concat reader does. The list is refused at its first unexpected keyword, bad name or bad
 * duration, with a message naming the line. Names are checked against the safe reader's rules
 * before being kept. Each duration attaches to the chapter named just before it. is_chapter_list
 * recognizes a list by its header. chapter_path resolves a name against the list's folder.
 */
#include "common/chapter_list.h"

#include <cctype>
#include <fstream>

#include <sys/stat.h>

extern const char* const chapter_list_header = "ffconcat version 1.0";

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The next word of `line` from `at`, as the concat reader takes it: a run
// without white space, in which '...' quotes a stretch as it stands and a
// backslash takes the next character as it stands.
std::string next_token(const std::string& line, std::size_t& at)
{
    // Leading white space is skipped. A line of only blanks gives an empty token.
    while (at < line.size() && is_space(line[at]))
        ++at;
    std::string token;
    while (at < line.size() && !is_space(line[at])) {
        const char c = line[at++];
        // A backslash at the very end of the line has no character to take, so it falls through
        // and is kept itself.
        if (c == '\\' && at < line.size()) {
            token += line[at++];
        } else if (c == '\'') {
            // An unclosed quote runs to the end of the line. Blanks inside quotes stay in the
            // token, so 'GX01 42.MP4' is one word.
            while (at < line.size() && line[at] != '\'')
                token += line[at++];
            if (at < line.size())
                ++at;
        } else {
            token += c;
        }
    }
    return token;
}

// Seconds as the list writes them, "530.53" or "8:50.53" or "0:08:50.53",
// in microseconds; -1 when it is not such a time.
std::int64_t parse_duration(const std::string& text)
{
    std::int64_t whole = 0;
    int fields = 0;
    std::size_t at = 0;
    for (;;) {
        std::int64_t field = 0;
        const std::size_t from = at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
            field = field * 10 + (text[at++] - '0');
        // An empty field, as in "8:" or ":50", is refused, and so is a field above 1e9. With at
        // most three fields the result in microseconds stays within 64 bits.
        if (at == from || field > 1000000000)
            return -1;
        // Each colon shifts the fields so far by 60. For "0:08:50.53" the total goes 0, 8, then 8
        // * 60 + 50 = 530 seconds.
        whole = whole * 60 + field;
        ++fields;
        // A fourth field is not read. Its colon is then left unconsumed, and the end check below
        // refuses the text.
        if (at < text.size() && text[at] == ':' && fields < 3) {
            ++at;
            continue;
        }
        break;
    }
    std::int64_t micro = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::int64_t scale = 100000;
        // The digits fill microseconds from the tenths down. ".53" gives 500000 + 30000. Past the
        // sixth digit the scale is 0, so further digits are accepted but add nothing.
        for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
            micro += (text[at] - '0') * scale;
            scale /= 10;
        }
    }
    // Anything left over, such as a sign, a unit or a second dot, makes the text no duration.
    return at == text.size() ? whole * 1000000 + micro : -1;
}

}  // namespace

std::string chapter_path(const std::string& list_path, const std::string& name)
{
    const std::size_t slash = list_path.rfind('/');
    // "clips/take.txt" with "GX01.MP4" gives "clips/GX01.MP4". A list path without a slash leaves
    // the name as it is.
    return slash == std::string::npos ? name : list_path.substr(0, slash + 1) + name;
}

bool is_chapter_list(const std::string& path)
{
    struct stat st {};
    // A directory or device is refused before it is opened, so only a regular file's first bytes
    // are read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string start(std::char_traits<char>::length(chapter_list_header), '\0');
    // Exactly the header's length is read. A shorter file fails the read and is not a list.
    return in.read(&start[0], static_cast<std::streamsize>(start.size())) && start == chapter_list_header;
}

std::string chapter_name_problem(const std::string& name)
{
    if (name.empty())
        return "names no file";
    if (name[0] == '/')
        return "names " + name + ", outside its folder";
    // Each component begins with a letter, a digit, '_' or '-', and holds
    // those and '.' only: so no component is ".." either.
    bool component_start = true;
    for (const char c : name) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        // A slash is accepted only as the end of a non-empty component. A second slash in a row,
        // as in "a//b", falls through to the character check and is refused there.
        if (c == '/' && !component_start) {
            component_start = true;
            continue;
        }
        if (component_start && c == '.')
            return "names " + name +
                   (name.compare(0, 3, "../") == 0 || name == ".." || name.find("/../") != std::string::npos
                        ? ", outside its folder"
                        : ", a hidden file, which the list's reader refuses");
        if (!plain && c != '.')
            return "names " + name +
                   ", whose characters the list's reader refuses (letters, digits, '_', '-' and '.' "
                   "only)";
        component_start = false;
    }
    return std::string();
}

chapter_list read_chapter_list(const std::string& path)
{
    chapter_list list;
    std::ifstream in(path);
    if (!in) {
        list.problem = "cannot be read";
        return list;
    }
    std::string line;
    int number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        std::size_t at = 0;
        const std::string keyword = next_token(line, at);
        const std::string where = "on line " + std::to_string(number) + " ";
        // A blank line or a comment is skipped, but it still counts toward the line numbers in
        // messages.
        if (keyword.empty() || keyword[0] == '#')
            continue;
        // The header is taken once. A second "ffconcat" line reaches the final branch and is
        // refused as an unread keyword.
        if (keyword == "ffconcat" && !header) {
            header = true;
            continue;
        }
        if (keyword == "file") {
            const std::string name = next_token(line, at);
            const std::string problem = chapter_name_problem(name);
            if (!problem.empty()) {
                list.problem = where + problem + "; list the chapters by their names beside the list";
                return list;
            }
            list.chapters.push_back({name, -1});
        } else if (keyword == "duration" && !list.chapters.empty()) {
            const std::int64_t us = parse_duration(next_token(line, at));
            if (us < 0) {
                list.problem = where + "gives a duration that is not a time in seconds";
                return list;
            }
            list.chapters.back().duration_us = us;
        } else {
            list.problem = where + "says \"" + keyword +
                           "\", which is not read here (a take's list holds its chapters' files and "
                           "durations only)";
            return list;
        }
    }
    // A list holding only its header and comments is refused too.
    if (list.chapters.empty())
        list.problem = "names no chapter";
    return list;
}
