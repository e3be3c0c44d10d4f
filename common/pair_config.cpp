/*
 * Reads and writes the eight-line pair configuration. One config_reader walks the file camera by
 * camera, storing each value into the shared config_reading as soon as it parses. A failure leaves
 * the earlier values in place and sets one located error. The writer uses the same start pattern
 * as the reader and the shared circle line, so its text reads back to the same values.
 */
#include "common/pair_config.h"

#include <cctype>

#include "common/lens_geometry.h"
#include "common/line_pattern.h"

namespace {

// Shared by start_line and the reader, so writing and reading agree on the start line's form.
#define START_PATTERN "start %d\n"

// The line without its line end.
std::string without_line_end(const char* line)
{
    std::string text(line);
    // Both "\n" and "\r\n" endings are stripped, so files with either ending read alike.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The line as it stood in the file, shortened for a message.
std::string quoted(const char* line)
{
    return "\"" + shortened(without_line_end(line)) + "\"";
}

class config_reader {
public:
    config_reader(std::FILE* in, const char* name, config_reading& reading)
        : in_(in), name_(name), reading_(reading)
    {
    }

    bool read_eye(const char* camera, eye_source& eye)
    {
        if (!next_line())  // free text, not interpreted
            return false;
        // The note line is kept but not counted in values, which counts only the three interpreted
        // lines.
        eye.note = without_line_end(line_);

        if (!next_line())
            return false;
        // Only the first word is taken as the path. A line of blanks has no word and is refused.
        if (!scan_word(line_, eye.path))
            return fail(std::string("expected the ") + camera +
                        " camera's video path, found a blank line");
        ++reading_.values;

        if (!next_line())
            return false;
        image_circle circle;
        switch (read_image_circle(line_, circle)) {
        case circle_text::circle:
            break;
        case circle_text::number_out_of_range:
            return out_of_range();
        case circle_text::not_a_circle:
            return expected(std::string("the ") + camera +
                            " camera's image circle in the form \"X 962, Y 538, R 600\""
                            " (the line lensrim prints)");
        case circle_text::radius_out_of_range:
            // The message gives both bounds, and says "too small" or "too large" by the sign of
            // the radius as read.
            return fail("radius " + std::to_string(circle.r) +
                        (circle.r < 0 ? " is too small" : " is too large") +
                        "; the radius must lie between " +
                        std::to_string(-max_radius) + " and " + std::to_string(max_radius));
        }
        eye.circle = circle;
        ++reading_.values;

        if (!next_line())
            return false;
        std::int32_t start = 0;
        // The start offset is read as one 32-bit number after "start".
        if (!numbers(START_PATTERN, &start, 1,
                     std::string("the ") + camera +
                         " camera's start offset in the form \"start 12\""))
            return false;
        eye.start = start;
        ++reading_.values;
        return true;
    }

private:
    // Reads one line as fgets would, at most sizeof line_ - 1 characters
    // with its line end, but counting what it reads: a NUL byte in the line
    // must not hide how long the line really is.
    bool next_line()
    {
        ++line_number_;
        std::size_t length = 0;
        int c = 0;
        // At most 1023 characters are read. A line of longest_config_line characters plus its '\n'
        // just fits.
        while (length < sizeof line_ - 1 && (c = std::fgetc(in_)) != EOF) {
            line_[length++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        line_[length] = '\0';
        // Nothing at all was read, so the file ended before this line. A last line without a line
        // end is still accepted when it fits.
        if (length == 0)
            return fail("the file ends here, but a pair configuration has 8 lines: "
                        "for each camera a free text line, the video path, "
                        "the image circle and the start offset");
        // A full buffer without a line end holds more than the longest line,
        // whether more follows or the file ends right there.
        if (length == sizeof line_ - 1 && line_[length - 1] != '\n')
            return fail("line longer than " + std::to_string(longest_config_line) +
                        " characters");
        return true;
    }

    bool numbers(const char* pattern, std::int32_t* values, int count,
                 const std::string& form)
    {
        switch (scan_numbers(line_, pattern, values, count)) {
        case scan_status::complete:
            return true;
        case scan_status::out_of_range:
            return out_of_range();
        case scan_status::mismatch:
            break;
        }
        return expected(form);
    }

    bool out_of_range()
    {
        return fail("number out of range in " + quoted(line_) +
                    "; numbers must lie between -2147483648 and 2147483647");
    }

    bool expected(const std::string& form)
    {
        return fail("expected " + form + ", found " + quoted(line_));
    }

    bool fail(const std::string& what)
    {
        // Each message takes the form "NAME:LINE: what". line_number_ is the line that was just
        // read, or the one that was missing.
        reading_.error = std::string(name_) + ":" + std::to_string(line_number_) + ": " + what;
        return false;
    }

    std::FILE* in_;
    const char* name_;
    config_reading& reading_;
    int line_number_ = 0;
    // One line with its line end, and the character that shows a line to be
    // longer.
    char line_[longest_config_line + 2] = {};
};

}  // namespace

std::string shortened(const std::string& text)
{
    return text.size() > quoted_length ? text.substr(0, quoted_length) + "..." : text;
}

path_line path_line_fit(const std::string& path)
{
    if (path.empty())
        return path_line::empty;
    for (const char c : path)
        if (std::isspace(static_cast<unsigned char>(c)))
            return path_line::has_blank;
    // Any white space, including tabs, is refused, because the reader would end the path at the
    // first blank.
    return path.size() > longest_config_path ? path_line::too_long : path_line::fits;
}

std::string start_line(std::int32_t start)
{
    char line[32];
    std::snprintf(line, sizeof line, START_PATTERN, static_cast<int>(start));
    return line;
}

std::string pair_config_text(const pair_config& config)
{
    std::string text;
    for (const eye_source* eye : {&config.first, &config.second}) {
        // The note is cut first, then line ends become blanks, so it stays one line of at most
        // longest_config_line characters.
        std::string note = eye->note.substr(0, longest_config_line);
        for (char& c : note)
            if (c == '\n' || c == '\r')
                c = ' ';
        text += note + "\n" + eye->path + "\n" + image_circle_line(eye->circle) + start_line(eye->start);
    }
    return text;
}

config_reading parse_pair_config(std::FILE* in, const char* name)
{
    config_reading reading;
    config_reader reader(in, name, reading);
    // The && skips the second camera once the first fails, so the error names the first bad line.
    reading.ok = reader.read_eye("first", reading.config.first) &&
                 reader.read_eye("second", reading.config.second);
    return reading;
}
