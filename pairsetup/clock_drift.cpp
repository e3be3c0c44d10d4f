#include "pairsetup/clock_drift.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/frame_rate.h"
#include "common/number_text.h"
#include "pairsetup/start_offsets.h"

namespace {

// A word of a shell command as it stands, or quoted where the shell would
// read it otherwise.
std::string shell_word(const std::string& word)
{
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string("_./-+:,=@%").find(c) != std::string::npos;
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The rate the re-timed sound is stretched at, samples a second.
constexpr long stretch_rate = 384000;

// A frame rate as ffmpeg takes it exactly: "30", "30000/1001".
std::string exact_rate(double fps)
{
    const double ntsc = fps * 1001;
    if (fps != std::floor(fps) && std::fabs(ntsc - std::round(ntsc)) < 1e-3)
        return std::to_string(std::lround(ntsc)) + "/1001";
    return rate_text(fps);
}

// "PATH-retimed.EXT" beside the video; a take's list gives an MP4.
std::string copy_path(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has_dot = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = has_dot ? path.substr(0, dot) : path;
    std::string ext = has_dot ? path.substr(dot) : ".mp4";
    if (ext == ".ffconcat")
        ext = ".mp4";
    return stem + "-retimed" + ext;
}

// Parts per million, as a person reads them: "50", "3.2", never "0.0".
std::string ppm_text(double slope)
{
    const double ppm = std::max(std::fabs(slope) * 1e6, 0.1);
    return ppm < 10 ? one_decimal(ppm) : std::to_string(std::lround(ppm));
}

}  // namespace

drift_fit fit_drift(const std::vector<lag_point>& points, double resolution, double fps)
{
    drift_fit fit;
    fit.places = static_cast<int>(points.size());
    if (points.size() < 2)
        return fit;
    double mean_t = 0, mean_l = 0;
    for (const lag_point& p : points) {
        mean_t += p.at;
        mean_l += p.lag;
    }
    mean_t /= points.size();
    mean_l /= points.size();
    double sxx = 0, sxy = 0;
    double first = points.front().at, last = points.front().at;
    for (const lag_point& p : points) {
        sxx += (p.at - mean_t) * (p.at - mean_t);
        sxy += (p.at - mean_t) * (p.lag - mean_l);
        first = std::min(first, p.at);
        last = std::max(last, p.at);
    }
    fit.over = last - first;
    if (fit.over < 1)
        return fit;  // one place, however many times
    fit.measured = true;
    fit.slope = sxy / sxx;
    const double intercept = mean_l - fit.slope * mean_t;
    double squares = 0;
    for (const lag_point& p : points) {
        const double residual = p.lag - (intercept + fit.slope * p.at);
        squares += residual * residual;
        // Offsets measured to whole frames lie up to half a frame off
        // the line by their rounding alone.
        if (std::fabs(residual) > 0.5 / fps + resolution)
            fit.steady = false;
    }
    // The scatter about the line where there is some to see, never less
    // than a measure's rounding (uniform over one resolution step).
    const double rounding = resolution * resolution / 12;
    const double scatter = points.size() > 2 ? squares / static_cast<double>(points.size() - 2) : 0;
    fit.uncertainty = 2 * std::sqrt(std::max(scatter, rounding) / sxx);
    return fit;
}

std::string retime_command(const video_probe& video, double factor, double fps)
{
    char f[32];
    std::snprintf(f, sizeof f, "%.9f", factor);
    std::string command = "ffmpeg -i " + shell_word(video.path) + " -vf " +
                          shell_word("setpts=PTS/" + std::string(f) + ",fps=" + exact_rate(fps));
    // The sound stretched exactly, not by a tempo filter's overlapping
    // windows: taken to a rate so high that a whole number of samples a
    // second holds the factor to a part per million, each sample then
    // given a duration longer or shorter by the factor, and brought back.
    if (!video.audio_streams.empty())
        command += " -af aresample=" + std::to_string(stretch_rate) + ",asetrate=" +
                   std::to_string(std::lround(stretch_rate * factor)) + ",aresample=48000";
    command += " -c:v libx264 -crf 16";
    if (!video.audio_streams.empty())
        command += " -c:a aac -b:a 192k";
    return command + " " + shell_word(copy_path(video.path));
}

std::vector<std::string> drift_report(const drift_fit& fit, const video_probe& first,
                                      const video_probe& second, double fps, double merge_seconds)
{
    std::vector<std::string> lines;
    if (!fit.measured) {
        lines.push_back("the clocks' drift was not measured: " +
                        std::string(fit.places == 0 ? "no place" : "only one place") +
                        " along the take gave a clear offset; look at the end of the merge to see that "
                        "its halves keep in step");
        return lines;
    }
    const std::string where = "from " + std::to_string(fit.places) + " places over " + clock_text(fit.over);
    if (!fit.steady) {
        lines.push_back("warning: the offset between the cameras jumps along the take (" + where +
                        "), as where a camera dropped frames or sound; no drift can be said: look at the "
                        "end of the merge to see that its halves keep in step");
        return lines;
    }
    // Which clock runs fast against the other, and by how much.
    const int fast = fit.slope > 0 ? 2 : 1;
    const std::string rate = "camera " + std::to_string(fast) + "'s clock runs " + ppm_text(fit.slope) +
                             " ppm fast against camera " + std::to_string(3 - fast) + "'s (± " +
                             ppm_text(fit.uncertainty) + " ppm, " + where + ")";
    const double apart = std::fabs(fit.slope) * merge_seconds * fps;
    const double at_most = (std::fabs(fit.slope) + fit.uncertainty) * merge_seconds * fps;
    if (at_most < 1) {
        if (std::fabs(fit.slope) <= fit.uncertainty)
            lines.push_back("the cameras' clocks keep together, within " + ppm_text(fit.uncertainty) +
                            " ppm (" + where + "), so by the end of the merge its halves are at most " +
                            with_decimals(at_most, 1) + " frames further out of step than at its start");
        else
            lines.push_back("the cameras' clocks: " + rate + ", so by the end of the merge its halves are " +
                            with_decimals(apart, 1) + " frames further out of step than at its start");
        return lines;
    }
    if (apart < 1 || std::fabs(fit.slope) <= fit.uncertainty) {
        lines.push_back("warning: the cameras' clocks may run apart: their drift was measured only to ± " +
                        ppm_text(fit.uncertainty) + " ppm (" + where +
                        "), so by the end of the merge its halves may be up to " + with_decimals(at_most, 1) +
                        " frames further out of step than at its start; too unsure a figure to re-time "
                        "by: look at the end of the merge");
        return lines;
    }
    const video_probe& faster = fast == 2 ? second : first;
    // The faster camera's video, each second of it made 1/factor long.
    const double factor = fit.slope > 0 ? 1 + fit.slope : 1 / (1 + fit.slope);
    lines.push_back("warning: the cameras' clocks run apart: " + rate + ", so by the end of the merge its "
                    "halves are " + with_decimals(apart, 1) + " frames further out of step than at its "
                    "start; twinwarp pairs frames by their index, so re-time " + faster.path +
                    " to camera " + std::to_string(3 - fast) + "'s clock with this command, then run "
                    "pairsetup again with the copy in its place:");
    lines.push_back(retime_command(faster, factor, fps));
    return lines;
}
