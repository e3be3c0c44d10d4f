/*
 * Probes a video file, or a chapter list taken as one take, through libavformat into a
 * video_probe. For a file, it picks the first real video stream and orders the audio streams. It
 * then reads codec, rate, length, size and display turn, and checks from the container index
 * whether the time stamps run evenly and where frames are missing. A list is read first, then each
 * chapter is probed. take_of checks every chapter against the first and sums their frames.
 * refusal() turns the recorded cause into a message.
 */
#include "common/video_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include <sys/stat.h>

#include "common/chapter_list.h"
#include "common/number_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

void format_closer::operator()(AVFormatContext* format) const
{
    avformat_close_input(&format);
}

namespace {

// The display matrix of `stream`, or null.
const std::int32_t* display_matrix(const AVStream* stream)
{
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    const AVPacketSideData* side =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (side == nullptr || side->size < 9 * sizeof(std::int32_t))
        return nullptr;
    return reinterpret_cast<const std::int32_t*>(side->data);
#else
    size_t size = 0;
    const std::uint8_t* data =
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t))
        return nullptr;
    return reinterpret_cast<const std::int32_t*>(data);
#endif
}

// A whole angle off by less than this counts as that angle (the matrix
// holds 16.16 fixed-point cosines and sines).
constexpr double angle_tolerance = 0.5;  // degrees

display_turn turn_of(const AVStream* stream)
{
    display_turn turn;
    const std::int32_t* matrix = display_matrix(stream);
    if (matrix == nullptr)
        return turn;
    const double degrees = av_display_rotation_get(matrix);
    if (!std::isfinite(degrees))
        return turn;
    // A matrix with a negative determinant flips the picture over.
    turn.mirrored = static_cast<double>(matrix[0]) * matrix[4] -
                        static_cast<double>(matrix[1]) * matrix[3] < 0;
    turn.degrees = degrees;
    const long quarters = std::lround(degrees / 90);
    // The angle is rounded to quarters and folded into 0..3. For -90 degrees, quarters is -1, and
    // ((-1 % 4) + 4) % 4 gives 3.
    turn.quarter_turns = static_cast<int>(((quarters % 4) + 4) % 4);
    return turn;
}

double positive(AVRational r)
{
    // An invalid or non-positive rational such as 0/0 gives 0, which the callers take as unknown.
    return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
}

// The length in frames: the count the container stores, else its duration
// at the stream's average rate, rounded.
double frame_count(const AVFormatContext* format, const AVStream* stream)
{
    if (stream->nb_frames > 0)
        return static_cast<double>(stream->nb_frames);
    // The container's duration is in AV_TIME_BASE units. The stream's own duration is used only
    // when that is missing.
    double seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0.0;
    if (seconds <= 0 && stream->duration > 0)
        seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    double average = positive(stream->avg_frame_rate);
    if (average <= 0)
        average = positive(stream->r_frame_rate);
    // For example, 10 s at 29.97 gives floor(299.7 + 0.5) = 300 frames. With no duration or rate
    // the count is 0.
    return std::max(0.0, std::floor(seconds * average + 0.5));
}

// Whether the container's index holds every frame of `stream`, each stamped
// one frame period after the one before, with none cut by an edit list.
bool steady_stamps(AVStream* stream, double rate)
{
    const int entries = avformat_index_get_entries_count(stream);
    // The index must hold exactly one entry per stored frame, and the rate must be known. A NaN or
    // 0 rate fails !(rate > 0).
    if (entries < 2 || entries != stream->nb_frames || !(rate > 0))
        return false;
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    const AVIndexEntry* second = avformat_index_get_entry(stream, 1);
    if (first == nullptr || second == nullptr)
        return false;
    const std::int64_t step = second->timestamp - first->timestamp;
    // The step, in seconds, must be the rate's frame period.
    if (step <= 0 || std::fabs(step * av_q2d(stream->time_base) * rate - 1) > 1e-4)
        return false;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        // Each entry must sit exactly i steps after the first, and none may be marked discarded.
        if (e == nullptr || (e->flags & AVINDEX_DISCARD_FRAME) != 0 ||
            e->timestamp != first->timestamp + i * step)
            return false;
    }
    return true;
}

// Where the container's index shows frames missing: a time stamp more than
// half a frame period beyond the next one's place (dropped frames).
std::vector<frame_skip> frame_skips(AVStream* stream, double rate)
{
    std::vector<frame_skip> skips;
    const int entries = avformat_index_get_entries_count(stream);
    if (entries < 2 || !(rate > 0))
        return skips;
    // The frame period in time-base ticks, for example 3000 at 30 fps in 1/90000.
    const double period = 1 / (rate * av_q2d(stream->time_base));  // ticks a frame
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    std::int64_t last = first->timestamp;
    // Collection stops once max_skips_told skips are found.
    for (int i = 1; i < entries && skips.size() < max_skips_told; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(stream, i);
        if (e == nullptr)
            break;
        const double step = static_cast<double>(e->timestamp - last);
        // A gap of 9000 ticks at period 3000 reports lround(3) - 1 = 2 missing frames. They are
        // placed where the first missing frame would stand, in seconds from the first frame.
        if (step > 1.5 * period)
            skips.push_back({(static_cast<double>(last - first->timestamp) + period) * av_q2d(stream->time_base),
                             std::lround(step / period) - 1});
        last = e->timestamp;
    }
    return skips;
}

}  // namespace

bool display_turn::quarter() const
{
    const double turns = degrees / 90;
    // Within half a degree of a multiple of 90: 89.7 degrees is 0.3 degrees off, so it counts as a
    // quarter turn.
    return std::fabs(turns - std::round(turns)) * 90 < angle_tolerance;
}

std::string turn_refusal(const std::string& video, const display_turn& turn)
{
    if (turn.readable())
        return std::string();
    // The angle appears in the message only for a turn that does not mirror.
    const std::string angle = one_decimal(turn.degrees);
    const std::string what = turn.mirrored ? std::string("mirrors its pictures")
                                           : std::string("turns its pictures by ") + angle + " degrees";
    return "has a display matrix that " + what +
           ", which is not read here (only quarter turns are); make an upright copy first: ffmpeg -i " +
           video + " -c:a copy upright.mp4";
}

std::string video_probe::refusal() const
{
    switch (refused) {
    case refusal_cause::none:
        return std::string();
    case refusal_cause::turned:
        return path + " " + turn_refusal(path, turn);
    case refusal_cause::take:
        return take_refusal;
    case refusal_cause::unreadable:
        break;
    }
    // The unreadable cause, and any value outside the switch, end here.
    return "cannot open " + path + " as a video";
}

std::string video_probe::named() const
{
    // For example, "take.txt (3 chapters)". A single file is named by its path alone.
    return chapters.empty() ? path : path + " (" + std::to_string(chapters.size()) + " chapters)";
}

namespace {

video_probe probe_file(const std::string& path)
{
    video_probe probe;
    probe.path = path;
    // The rate starts as NaN and stays NaN when none is found, so frame_rate_problem reports "no
    // frame rate".
    probe.rate = std::numeric_limits<double>::quiet_NaN();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return probe;
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
        return probe;
    const std::unique_ptr<AVFormatContext, format_closer> format(opened);
    // Set once the container opens, even when no stream info or usable video stream follows.
    probe.examined = true;
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return probe;

    AVStream* video = nullptr;
    int marked = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        // The first video stream wins, skipping attached pictures such as cover art.
        if (type == AVMEDIA_TYPE_VIDEO && video == nullptr &&
            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
            video = stream;
        if (type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (marked < 0 && (stream->disposition & AV_DISPOSITION_DEFAULT) != 0)
            marked = static_cast<int>(probe.audio_streams.size());
        probe.audio_streams.push_back(static_cast<int>(i));
    }
    // The first default-marked audio stream moves to the front, and the rest keep their order. For
    // [3, 4, 5] with the default at position 2, the result is [5, 3, 4].
    if (marked > 0)
        std::rotate(probe.audio_streams.begin(), probe.audio_streams.begin() + marked,
                    probe.audio_streams.begin() + marked + 1);
    // The probe stays refused as unreadable when there is no video stream or no decoder for its
    // codec.
    if (video == nullptr || avcodec_find_decoder(video->codecpar->codec_id) == nullptr)
        return probe;

    probe.codec = avcodec_get_name(video->codecpar->codec_id);
    probe.duration_us = format->duration > 0 ? format->duration : -1;
    probe.turn = turn_of(video);
    double rate = positive(av_guess_frame_rate(format.get(), video, nullptr));
    if (rate <= 0)
        rate = positive(video->avg_frame_rate);
    if (rate > 0)
        probe.rate = rate;
    probe.frames = frame_count(format.get(), video);
    const cv::Size stored(video->codecpar->width, video->codecpar->height);
    if (!stored.empty())
        probe.size = probe.turn.quarter_turns % 2 == 1 ? cv::Size(stored.height, stored.width) : stored;
    probe.steady_frames = steady_stamps(video, rate);
    probe.skips = frame_skips(video, rate);
    probe.refused = probe.turn.readable() ? video_probe::refusal_cause::none
                                          : video_probe::refusal_cause::turned;
    return probe;
}

// Why `chapter`, a chapter of the take that `first` begins, is not like it;
// empty when it is.
std::string unlike(const video_probe& first, const video_probe& chapter)
{
    auto size_text = [](cv::Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); };
    std::string what;
    if (chapter.size != first.size)
        what = "is " + size_text(chapter.size) + " where " + first.path + " is " + size_text(first.size);
    else if (!(std::fabs(chapter.rate - first.rate) <= 1e-6 * first.rate))
        what = "runs at " + one_decimal(chapter.rate) + " frames per second where " + first.path +
               " runs at " + one_decimal(first.rate);
    else if (chapter.codec != first.codec)
        what = "is " + chapter.codec + " where " + first.path + " is " + first.codec;
    else if (chapter.turn.quarter_turns != first.turn.quarter_turns ||
             chapter.turn.mirrored != first.turn.mirrored)
        what = "is turned otherwise than " + first.path;
    return what;
}

video_probe refuse_take(video_probe probe, const std::string& why)
{
    probe.refused = video_probe::refusal_cause::take;
    probe.take_refusal = probe.path + " " + why;
    return probe;
}

// A list of chapters, each probed: one take when they are alike.
video_probe probe_take(const std::string& path)
{
    const chapter_list list = read_chapter_list(path);
    if (!list.problem.empty()) {
        video_probe take;
        take.path = path;
        take.examined = true;
        return refuse_take(take, list.problem);
    }
    std::vector<video_probe> chapters;
    for (const chapter_entry& entry : list.chapters) {
        const std::string chapter = chapter_path(path, entry.name);
        // A list within a list is left for take_of to refuse.
        chapters.push_back(is_chapter_list(chapter) ? video_probe{} : probe_file(chapter));
        chapters.back().path = chapter;
    }
    return take_of(path, list.chapters, chapters);
}

}  // namespace

video_probe take_of(const std::string& list_path, const std::vector<chapter_entry>& entries,
                    const std::vector<video_probe>& chapters)
{
    video_probe take;
    take.path = list_path;
    take.rate = std::numeric_limits<double>::quiet_NaN();
    take.examined = true;
    take.frames = 0;
    bool steady = true;
    // The first chapter is compared to itself too, which passes unlike and so checks only that it
    // is readable.
    for (std::size_t k = 0; k < entries.size() && k < chapters.size(); ++k) {
        const chapter_entry& entry = entries[k];
        const video_probe& chapter = chapters[k];
        if (is_chapter_list(chapter.path))
            return refuse_take(take, "names " + entry.name + ", a list of its own; list the chapters themselves");
        if (!chapter.usable())
            return refuse_take(take, "names " + entry.name + ", which cannot be read: " + chapter.refusal());
        const std::string what = unlike(chapters.front(), chapter);
        if (!what.empty())
            return refuse_take(take, "joins chapters that are not one take's: " + chapter.path + " " + what);
        // The reader seeks in a take only where it knows each chapter's
        // duration, and lays the next chapter's frames after it; their
        // stamps go on evenly where that duration is the chapter's frames'
        // own (no longer sound track holds the next one back), to well
        // within a frame over the whole take.
        const double frames_long = entry.duration_us / 1e6 * chapter.rate;
        steady = steady && chapter.steady_frames && entry.duration_us >= 0 &&
                 entry.duration_us == chapter.duration_us &&
                 std::fabs(frames_long - chapter.frames) * static_cast<double>(entries.size()) < 0.5;
        take.frames += chapter.frames;
        take.chapters.push_back(chapter.path);
        take.chapter_frames.push_back(chapter.frames);
    }
    // This check comes before chapters.front() below is used, so an empty list is refused and
    // never reads a missing first chapter.
    if (take.chapters.empty())
        return refuse_take(take, "names no chapter");
    const video_probe& first = chapters.front();
    take.turn = first.turn;
    take.rate = first.rate;
    take.size = first.size;
    take.codec = first.codec;
    take.audio_streams = first.audio_streams;  // the reader gives the first chapter's streams
    take.steady_frames = steady;
    take.refused = video_probe::refusal_cause::none;
    return take;
}

video_probe probe_video(const std::string& path)
{
    // A list is recognized by its header alone, not by its name.
    return is_chapter_list(path) ? probe_take(path) : probe_file(path);
}
