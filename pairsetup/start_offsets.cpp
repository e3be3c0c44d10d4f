#include "pairsetup/start_offsets.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "common/number_text.h"
#include "pairsetup/clock_drift.h"
#include "pairsetup/offset_finder.h"
#include "pairsetup/picture_signal.h"
#include "pairsetup/sound_track.h"

namespace {

// The drift: stretches this long along what both videos share, after the
// start's, each searched this far either way of the offset found at the
// start; at most this many of them, by sound or (each a stretch of video
// to decode) by picture.
constexpr double drift_window_seconds = 20;
constexpr double drift_reach_seconds = 2;
constexpr int drift_places_by_sound = 12;
constexpr int drift_places_by_picture = 3;

// The evidence strip: this many seconds either side of the shared moment.
constexpr double evidence_seconds = 3;

// A lag in seconds found in one of the two signals, or why none was.
struct lag_seconds {
    bool found = false;
    double seconds = 0;
    double clarity = 0;
    bool by_onsets = false;
    double period = 0;  // seconds, where the signal repeats; 0 otherwise
    double repeat = 0;  // seconds: found beside a sound that repeats this often; 0 otherwise
    std::string refusal;
    double resolution = 0;  // seconds: the step the lag is measured in
    // Where in the first camera's stretch (seconds from its start) the
    // evidence that both share lies: `at`, the middle of its strongest
    // stretches; `moment`, its strongest; -1 where none was matched.
    double at = -1, moment = -1;
    std::vector<float> first_signal, second_signal;  // what was matched: onsets or changes
    double signal_rate = 0;                          // their values a second
};

// Where the two signals `a` and `b` (`rate` values a second), lined up at
// the lag `found`, are both strong at once: each moment's strength is the
// weaker of the two there, and `at` is the mean place of the moments of at
// least half the strongest, so that one clap in a stretch of noise is its
// place, and talk all along is the stretch's middle.
void locate_evidence(lag_seconds& found, std::vector<float> a, std::vector<float> b, double rate)
{
    const long shift = std::lround(found.seconds * rate);
    std::vector<float> both(a.size(), 0.0f);
    float strongest = 0;
    std::size_t moment = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const long j = static_cast<long>(k) + shift;
        if (j < 0 || j >= static_cast<long>(b.size()))
            continue;
        both[k] = std::min(std::fabs(a[k]), std::fabs(b[static_cast<std::size_t>(j)]));
        if (both[k] > strongest) {
            strongest = both[k];
            moment = k;
        }
    }
    if (strongest > 0) {
        double sum = 0, weight = 0;
        for (std::size_t k = 0; k < both.size(); ++k)
            if (both[k] >= strongest / 2) {
                sum += static_cast<double>(k) * both[k];
                weight += both[k];
            }
        found.at = sum / weight / rate;
        found.moment = static_cast<double>(moment) / rate;
    }
    found.first_signal = std::move(a);
    found.second_signal = std::move(b);
    found.signal_rate = rate;
}

// Frame-to-frame changes of brightness, as the pictures are matched by.
std::vector<float> changes_of(const std::vector<float>& brightness)
{
    std::vector<float> changes;
    for (std::size_t i = 1; i < brightness.size(); ++i)
        changes.push_back(brightness[i] - brightness[i - 1]);
    return changes;
}

lag_seconds seconds_of(const lag_finding& f, double per_second)
{
    lag_seconds out;
    out.found = f.found;
    out.seconds = static_cast<double>(f.lag) / per_second;
    out.clarity = f.clarity;
    out.by_onsets = f.by_onsets;
    out.period = static_cast<double>(f.period) / per_second;
    out.repeat = static_cast<double>(f.repeat) / per_second;
    out.refusal = f.refusal;
    return out;
}

// The audio streams of the pair that the sound was read from.
struct sound_streams {
    int first = -1, second = -1;  // the streams' numbers in their files
    std::string text;             // which they are, for the log
    std::vector<sound_gap> gaps[2];  // where their time stamps skipped
};

// The sound of `stretch` on one side of its first gap only: before it
// (`before`), or after it; silence elsewhere.
std::vector<float> one_side(const sound_stretch& stretch, double from, bool before)
{
    std::vector<float> side = stretch.samples;
    const sound_gap& gap = stretch.gaps.front();
    const auto at = static_cast<std::size_t>(std::max(0.0, (gap.at - from) * sound_rate));
    const auto after = static_cast<std::size_t>(std::max(0.0, (gap.at + std::max(0.0, gap.length) - from) * sound_rate));
    for (std::size_t k = 0; k < side.size(); ++k)
        if (before ? k >= at : k < after)
            side[k] = 0.0f;
    return side;
}

// The lag `found`, unless the sound on the two sides of a camera's gap
// gives lags a frame or more apart: then its time stamps may not say where
// its sound lies, and no lag is given.
lag_seconds checked_across_gaps(const offset_inputs& in, const sound_stretch& a, const sound_stretch& b,
                                double first_from, double second_from, double reach, lag_seconds found)
{
    const sound_stretch* stretches[2] = {&a, &b};
    const double froms[2] = {first_from, second_from};
    const std::string* paths[2] = {&in.first.path, &in.second.path};
    for (int c = 0; c < 2; ++c) {
        if (stretches[c]->gaps.empty())
            continue;
        double sides[2] = {0, 0};
        bool both = true;
        for (int side = 0; side < 2; ++side) {
            const std::vector<float> part = one_side(*stretches[c], froms[c], side == 0);
            const lag_finding f = c == 0 ? correlate_sounds(part, b.samples, std::lround(reach * sound_rate), sound_rate)
                                         : correlate_sounds(a.samples, part, std::lround(reach * sound_rate), sound_rate);
            both = both && f.found;
            sides[side] = static_cast<double>(f.lag) / sound_rate;
        }
        if (both && std::fabs(sides[0] - sides[1]) * in.fps >= 1) {
            lag_seconds refused;
            refused.refusal = "the sound of " + *paths[c] + " before and after its gap at " +
                              clock_text(stretches[c]->gaps.front().at) + " gives offsets " +
                              one_decimal(std::fabs(sides[0] - sides[1]) * in.fps) +
                              " frames apart, so its time stamps may not say where its sound lies";
            return refused;
        }
    }
    return found;
}

// The audio streams tried of each video, at most this many.
constexpr std::size_t streams_tried = 4;

// Which audio stream of a video, for the log: "audio stream 1 of 2 (#0:1)".
std::string stream_text(const std::vector<int>& streams, int stream)
{
    std::size_t at = 0;
    while (at < streams.size() && streams[at] != stream)
        ++at;
    return "audio stream " + std::to_string(at + 1) + " of " + std::to_string(streams.size()) + " (#0:" +
           std::to_string(stream) + ")";
}

// The sound's lag, from the two videos' first audio streams or, where they
// are silent or give no answer, from the first pair of their others that
// does. `streams` says which were used; on a later call with `used` set,
// those alone are read.
lag_seconds by_sound(const offset_inputs& in, double first_from, double second_from, double seconds,
                     double reach, bool& both_have_sound, sound_streams& used)
{
    lag_seconds out;
    const std::vector<int>& a = in.first.audio_streams;
    const std::vector<int>& b = in.second.audio_streams;
    both_have_sound = !a.empty() && !b.empty();
    if (!both_have_sound) {
        out.refusal = std::string("no sound in ") + (a.empty() ? in.first.path : in.second.path);
        return out;
    }
    std::vector<std::pair<int, int>> pairs;
    if (used.first >= 0) {
        pairs.push_back({used.first, used.second});
    } else {
        // The first streams, then each other pairing, the first ones' first.
        for (std::size_t sum = 0; sum <= 2 * (streams_tried - 1); ++sum)
            for (std::size_t i = 0; i < std::min(a.size(), streams_tried); ++i)
                if (sum >= i && sum - i < std::min(b.size(), streams_tried))
                    pairs.push_back({a[i], b[sum - i]});
    }
    std::map<int, sound_stretch> read[2];  // each stream read once
    auto stretch = [&](int which, int stream) -> const sound_stretch& {
        auto at = read[which].find(stream);
        if (at == read[which].end())
            at = read[which]
                     .emplace(stream, read_sound(which == 0 ? in.first : in.second, stream,
                                                 which == 0 ? first_from : second_from, seconds))
                     .first;
        return at->second;
    };
    lag_seconds first_answer;
    for (std::size_t n = 0; n < pairs.size(); ++n) {
        const auto [i, j] = pairs[n];
        const sound_stretch& sa = stretch(0, i);
        const sound_stretch& sb = stretch(1, j);
        lag_seconds tried;
        if (!sa.problem.empty() || !sb.problem.empty())
            tried.refusal = !sa.problem.empty() ? in.first.path + " " + sa.problem
                                                : in.second.path + " " + sb.problem;
        else
            tried = seconds_of(correlate_sounds(sa.samples, sb.samples, std::lround(reach * sound_rate),
                                                sound_rate),
                               sound_rate);
        if (tried.found)
            tried = checked_across_gaps(in, sa, sb, first_from, second_from, reach, tried);
        if (tried.found) {
            tried.resolution = tried.by_onsets ? 1.0 / onset_rate : 1.0 / sound_rate;
            locate_evidence(tried, sound_onsets(sa.samples, sound_rate), sound_onsets(sb.samples, sound_rate),
                            onset_rate);
        }
        if (n == 0)
            first_answer = tried;
        if (tried.found) {
            used.first = i;
            used.second = j;
            used.gaps[0] = sa.gaps;
            used.gaps[1] = sb.gaps;
            used.text = in.first.path + " " + stream_text(a, i) + ", " + in.second.path + " " +
                        stream_text(b, j);
            if (n > 0)
                used.text += ", as the first audio streams gave no answer (" + first_answer.refusal + ")";
            return tried;
        }
    }
    used.text = in.first.path + " " + stream_text(a, pairs.front().first) + ", " + in.second.path +
                " " + stream_text(b, pairs.front().second);
    // Their gaps too: a gap may be why no answer came (a clap lost in it).
    used.gaps[0] = stretch(0, pairs.front().first).gaps;
    used.gaps[1] = stretch(1, pairs.front().second).gaps;
    return first_answer;
}

lag_seconds by_picture(const offset_inputs& in, double first_from, double second_from,
                       double seconds, double reach)
{
    lag_seconds out;
    const long count = std::lround(seconds * in.fps);
    const picture_stretch a = read_brightness(in.first, std::lround(first_from * in.fps), count);
    const picture_stretch b = read_brightness(in.second, std::lround(second_from * in.fps), count);
    if (!a.problem.empty() || !b.problem.empty()) {
        out.refusal = !a.problem.empty() ? a.problem : b.problem;
        return out;
    }
    out = seconds_of(correlate_pictures(a.brightness, b.brightness, std::lround(reach * in.fps)), in.fps);
    if (out.found) {
        out.resolution = 1 / in.fps;
        locate_evidence(out, changes_of(a.brightness), changes_of(b.brightness), in.fps);
    }
    return out;
}

// The strip of `lag`'s evidence about its strongest moment.
offset_evidence evidence_of(const lag_seconds& lag, const std::string& what)
{
    offset_evidence e;
    if (lag.moment < 0)
        return e;
    e.what = what;
    e.rate = lag.signal_rate;
    e.lag = lag.seconds;
    const long half = std::lround(evidence_seconds * e.rate);
    const long centre = std::lround(lag.moment * e.rate);
    const long shift = std::lround(lag.seconds * e.rate);
    const long from = std::max(0L, centre - half);
    e.first_at = static_cast<double>(from) / e.rate;
    e.moment = static_cast<double>(centre - from) / e.rate;
    auto value = [](const std::vector<float>& v, long k) {
        return k >= 0 && k < static_cast<long>(v.size()) ? v[static_cast<std::size_t>(k)] : 0.0f;
    };
    for (long k = from; k <= centre + half; ++k) {
        e.first.push_back(value(lag.first_signal, k));
        e.second.push_back(value(lag.second_signal, k + shift));
    }
    return e;
}

}  // namespace

std::string clock_text(double seconds)
{
    const long hundredths = std::lround(std::max(0.0, seconds) * 100);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%02ld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

start_offsets find_start_offsets(const offset_inputs& in)
{
    start_offsets result;
    const double span = in.max_offset + offset_window_seconds;
    bool both_have_sound = false;
    bool by_sound_found = false;
    sound_streams streams;
    lag_seconds lag = by_sound(in, 0, 0, span, in.max_offset, both_have_sound, streams);
    result.sound_streams = streams.text;
    const std::string* paths[2] = {&in.first.path, &in.second.path};
    for (int c = 0; c < 2; ++c)
        for (const sound_gap& gap : streams.gaps[c])
            result.gaps.push_back(
                "camera " + std::to_string(c + 1) + ": the sound of " + *paths[c] +
                (gap.length > 0 ? " skips " + with_decimals(gap.length, 2) + " s at " + clock_text(gap.at) +
                                      " (a gap in its time stamps, as when a card or a wireless microphone "
                                      "drops sound): placed there as silence"
                                : " goes back " + with_decimals(-gap.length, 2) + " s at " + clock_text(gap.at) +
                                      " (its time stamps overlap): the overlap taken once"));
    const std::string sound_refusal = lag.refusal;
    const double sound_period = lag.period;
    if (lag.found) {
        by_sound_found = true;
        result.how = std::string("by sound") + (lag.by_onsets ? "'s onsets" : "") +
                     (lag.repeat > 0 ? " beside a sound that repeats every " + one_decimal(lag.repeat) + " s"
                                     : std::string()) +
                     ", peak " + one_decimal(lag.clarity) + "x the next";
    } else {
        lag = by_picture(in, 0, 0, span, in.max_offset);
        if (lag.found)
            result.how = "by picture, peak " + one_decimal(lag.clarity) + "x the next" +
                         (sound_period > 0 ? " (the sound repeats every " + one_decimal(sound_period) + " s)"
                          : both_have_sound ? " (the sound gave no clear answer)"
                                            : "");
    }
    if (!lag.found) {
        result.refusal = "no start frames for " + in.first.path + " and " + in.second.path +
                         ": no offset stands out within " + one_decimal(in.max_offset) +
                         " s either way: by sound, " + sound_refusal + "; by picture, " + lag.refusal +
                         "; count the frames by hand (a clap or a flash in both) and give them with "
                         "--starts N,M";
        return result;
    }
    const long frames = std::lround(lag.seconds * in.fps);
    result.found = true;
    result.first_start = frames < 0 ? static_cast<int>(-frames) : 0;
    result.second_start = frames > 0 ? static_cast<int>(frames) : 0;

    result.evidence = evidence_of(lag, by_sound_found ? "sound's onsets" : "changes of brightness");
    result.evidence.how = result.how;

    // The drift, from the offset at the start and again at places along
    // what both share after the start's stretch (first camera's time t is
    // the second's t + lag).
    if (in.first_frames <= 0 || in.second_frames <= 0)
        return result;
    const double shared_from = std::max(0.0, -lag.seconds);
    const double shared_to = std::min(in.first_frames / in.fps, in.second_frames / in.fps - lag.seconds);
    const double last_from = shared_to - drift_window_seconds - 1;
    if (last_from < shared_from + span)
        return result;  // the start's stretch already covers the end
    std::vector<lag_point> points;
    if (lag.at >= 0)
        points.push_back({lag.at, lag.seconds});
    double resolution = lag.resolution;
    const double room = last_from - (shared_from + span);
    const int places = std::min(by_sound_found ? drift_places_by_sound : drift_places_by_picture,
                                1 + static_cast<int>(room / drift_window_seconds));
    for (int k = 0; k < places; ++k) {
        // Spread evenly, the last at the end; one alone is at the end.
        const double from = places == 1 ? last_from : shared_from + span + room * k / (places - 1);
        bool unused = false;
        const lag_seconds there =
            by_sound_found
                ? by_sound(in, from, from + lag.seconds, drift_window_seconds, drift_reach_seconds, unused,
                           streams)
                : by_picture(in, from, from + lag.seconds, drift_window_seconds, drift_reach_seconds);
        if (!there.found || there.at < 0)
            continue;
        points.push_back({from + there.at, lag.seconds + there.seconds});
        resolution = std::max(resolution, there.resolution);
    }
    result.drift = drift_report(fit_drift(points, resolution, in.fps), in.first, in.second, in.fps,
                                shared_to - shared_from);
    return result;
}
