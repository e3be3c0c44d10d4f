#include "pairsetup/sound_track.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "common/video_probe.h"

namespace {

struct codec_freer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct resampler_freer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct packet_freer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct frame_freer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Seconds of a stream's time stamp; `fallback` when there is none.
double seconds_of(std::int64_t stamp, AVRational base, double fallback)
{
    return stamp == AV_NOPTS_VALUE ? fallback : stamp * av_q2d(base);
}

}  // namespace

namespace {

// One audio stream decoded, mixed down to one channel and resampled to
// sound_rate, its samples placed on the video's clock. Each step says why
// it failed as the end of a sentence that names the file; empty when it
// went on.
class sound_reader {
public:
    // Opens `track` of `path`; `has_sound` tells whether it is an audio
    // stream at all.
    std::string open(const std::string& path, int track, bool& has_sound)
    {
        AVFormatContext* opened = nullptr;
        if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0)
            return "cannot be opened to read its sound";
        format_.reset(opened);
        if (avformat_find_stream_info(format_.get(), nullptr) < 0)
            return "has streams that cannot be read";
        has_sound = track >= 0 && track < static_cast<int>(format_->nb_streams) &&
                    format_->streams[track]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (!has_sound)
            return std::string();
        track_ = track;
        stream_ = format_->streams[track];
        // The sound is placed on the video's clock: its time 0 is the first
        // picture's, as OpenCV counts frames from it.
        const int picture = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        picture_start_ = picture < 0 ? 0.0
                                     : seconds_of(format_->streams[picture]->start_time,
                                                  format_->streams[picture]->time_base, 0.0);
        return open_decoder();
    }

    // Reads `seconds` from `from` seconds on (less where the track ends;
    // none where the container cannot seek to `from`).
    std::vector<float> read(double from, double seconds)
    {
        from_ = from;
        wanted_ = static_cast<std::size_t>(std::max(0.0, seconds) * sound_rate);
        if (from > 0) {
            const auto stamp =
                static_cast<std::int64_t>((from + picture_start_) / av_q2d(stream_->time_base));
            // Where the container cannot seek (a list of chapters without
            // their durations), nothing is read rather than the wrong
            // stretch.
            if (av_seek_frame(format_.get(), track_, stamp, AVSEEK_FLAG_BACKWARD) < 0)
                return {};
            avcodec_flush_buffers(decoder_.get());
        }
        const std::unique_ptr<AVPacket, packet_freer> packet(av_packet_alloc());
        while (samples_.size() < wanted_ && av_read_frame(format_.get(), packet.get()) >= 0) {
            if (packet->stream_index == track_ && avcodec_send_packet(decoder_.get(), packet.get()) >= 0)
                receive();
            av_packet_unref(packet.get());
        }
        if (samples_.size() < wanted_) {
            avcodec_send_packet(decoder_.get(), nullptr);
            receive();
        }
        return std::move(samples_);
    }

    // Where the time stamps skipped or went back, in the stretch read.
    const std::vector<sound_gap>& gaps() const { return gaps_; }

private:
    std::string open_decoder()
    {
        const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
        if (codec == nullptr)
            return "has a sound track whose codec cannot be decoded";
        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream_->codecpar) < 0 ||
            avcodec_open2(decoder_.get(), codec, nullptr) < 0)
            return "has a sound track whose codec cannot be opened";
        AVChannelLayout in_layout{};
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder_->ch_layout.nb_channels == 0)
            av_channel_layout_default(&in_layout, std::max(1, decoder_->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&in_layout, &decoder_->ch_layout);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        SwrContext* made = nullptr;
        const int set = swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_FLT, sound_rate, &in_layout,
                                            decoder_->sample_fmt, decoder_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        resampler_.reset(made);
        if (set < 0 || swr_init(resampler_.get()) < 0)
            return "has a sound track that cannot be resampled";
        return std::string();
    }

    void receive()
    {
        while (avcodec_receive_frame(decoder_.get(), frame_.get()) >= 0) {
            take(frame_.get());
            av_frame_unref(frame_.get());
        }
    }

    // Where frame `f` belongs, in samples of the stretch from `from`: where
    // its time stamp says (on the video's clock), or right after the last
    // frame where it has none.
    double place_of(const AVFrame* f) const
    {
        if (f->best_effort_timestamp == AV_NOPTS_VALUE)
            return placed_ ? next_ : 0.0;
        const double at = f->best_effort_timestamp * av_q2d(stream_->time_base) - picture_start_;
        return (at - from_) * sound_rate;
    }

    // Places frame `f` on the stretch's time line before its samples are
    // taken: silence before a sound that starts late, or where the time
    // stamps skip ahead (a gap, of its length); samples dropped before
    // `from`, or where they go back over what was taken (an overlap).
    void place(const AVFrame* f)
    {
        const double at = place_of(f);
        const long long offset = std::llround(at) - (placed_ ? std::llround(next_) : 0);
        if (placed_ && std::llabs(offset) <= std::llround(gap_tolerance * sound_rate))
            return;  // within the tolerance: end to end, as the codec hands them
        // A skip within the stretch is told; one from before `from` only
        // moves what is dropped.
        if (placed_ && next_ >= 0)
            gaps_.push_back({from_ + next_ / sound_rate, static_cast<double>(offset) / sound_rate});
        if (offset > 0) {
            // Samples still to be dropped before `from` are the gap's first.
            const long long dropped = std::min(drop_, offset);
            drop_ -= dropped;
            const long long room = static_cast<long long>(wanted_) - static_cast<long long>(samples_.size());
            samples_.insert(samples_.end(), static_cast<std::size_t>(std::max(0LL, std::min(offset - dropped, room))),
                            0.0f);
        } else {
            drop_ += -offset;
        }
        next_ = placed_ ? next_ + static_cast<double>(offset) : static_cast<double>(std::llround(at));
        placed_ = true;
    }

    void take(const AVFrame* f)
    {
        place(f);
        next_ += static_cast<double>(f->nb_samples) * sound_rate / std::max(1, f->sample_rate);
        const int room = swr_get_out_samples(resampler_.get(), f->nb_samples);
        if (room <= 0)
            return;
        converted_.resize(static_cast<std::size_t>(room));
        auto* target = reinterpret_cast<std::uint8_t*>(converted_.data());
        const int got = swr_convert(resampler_.get(), &target, room,
                                    const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
        for (int i = 0; i < got && samples_.size() < wanted_; ++i) {
            if (drop_ > 0) {
                --drop_;
                continue;
            }
            samples_.push_back(converted_[static_cast<std::size_t>(i)]);
        }
    }

    std::unique_ptr<AVFormatContext, format_closer> format_;
    std::unique_ptr<AVCodecContext, codec_freer> decoder_;
    std::unique_ptr<SwrContext, resampler_freer> resampler_;
    const std::unique_ptr<AVFrame, frame_freer> frame_{av_frame_alloc()};
    int track_ = -1;
    AVStream* stream_ = nullptr;
    double picture_start_ = 0;
    double from_ = 0;
    std::size_t wanted_ = 0;
    bool placed_ = false;   // the first sample's place on the video's clock is known
    double next_ = 0;       // where the next frame belongs, in samples of the stretch
    long long drop_ = 0;    // samples before `from`, or gone over again, still to be dropped
    std::vector<sound_gap> gaps_;
    std::vector<float> converted_;
    std::vector<float> samples_;
};

}  // namespace

namespace {

sound_stretch read_file_sound(const std::string& path, int track, double from, double seconds)
{
    sound_stretch out;
    sound_reader reader;
    out.problem = reader.open(path, track, out.has_sound);
    if (out.has_sound && out.problem.empty()) {
        out.samples = reader.read(from, seconds);
        out.gaps = reader.gaps();
    }
    return out;
}

}  // namespace

sound_stretch read_sound(const video_probe& video, int track, double from, double seconds)
{
    if (video.chapters.empty())
        return read_file_sound(video.path, track, from, seconds);
    // A take in chapters: each chapter's sound where its pictures lie on
    // the take's time line, after the frames of the chapters before it,
    // whatever time stamps each chapter's container starts from.
    sound_stretch out;
    const std::size_t wanted = static_cast<std::size_t>(std::max(0.0, seconds) * sound_rate);
    out.samples.assign(wanted, 0.0f);
    double chapter_start = 0;
    for (std::size_t k = 0; k < video.chapters.size(); ++k) {
        const double length = video.chapter_frames[k] / video.rate;
        const double begin = std::max(from, chapter_start);
        const double end = std::min(from + seconds, chapter_start + length);
        if (begin < end) {
            const sound_stretch part =
                read_file_sound(video.chapters[k], track, begin - chapter_start, end - begin);
            out.has_sound = part.has_sound;
            if (!part.problem.empty() || !part.has_sound) {
                out.problem = part.problem;
                out.samples.clear();
                return out;
            }
            const auto at = static_cast<std::size_t>(std::llround((begin - from) * sound_rate));
            for (std::size_t i = 0; i < part.samples.size() && at + i < wanted; ++i)
                out.samples[at + i] = part.samples[i];
            for (const sound_gap& gap : part.gaps)
                out.gaps.push_back({gap.at + chapter_start, gap.length});
        }
        chapter_start += length;
    }
    // Less where the take ends first, as for one file.
    const auto take_end = static_cast<std::size_t>(
        std::max(0.0, std::min(seconds, chapter_start - from)) * sound_rate);
    out.samples.resize(std::min(out.samples.size(), take_end));
    return out;
}
