// A video's sound, read with the codec library itself (OpenCV reads no
// sound): one stretch of one of its audio streams, mixed down to one channel
// and resampled to a low common rate, whatever its codec, channel layout and
// rate.
#ifndef PAIRSETUP_SOUND_TRACK_H
#define PAIRSETUP_SOUND_TRACK_H

#include <string>
#include <vector>

#include "common/video_probe.h"

// Samples a second of the sound handed back: enough to place a clap to an
// eighth of a millisecond, and little enough that minutes of it stay small.
constexpr int sound_rate = 8000;

// Time stamps that skip ahead or go back by more than this are a gap (sound
// lost, as a card or a wireless microphone drops it) or an overlap; less is
// the codec's rounding, and the frames are taken end to end.
constexpr double gap_tolerance = 0.005;  // seconds

// Where a sound's time stamps skip: at `at` seconds on the video's clock,
// by `length` seconds (negative: back, an overlap).
struct sound_gap {
    double at = 0;
    double length = 0;
};

struct sound_stretch {
    bool has_sound = false;     // the stream is an audio stream
    // sound_rate a second, from `from` on, each decoded frame where its time
    // stamp says: a gap as silence of its length, an overlap taken once.
    std::vector<float> samples;
    std::vector<sound_gap> gaps;  // where the time stamps skipped in the stretch
    std::string problem;        // why the track could not be read; empty if it could
};

// Reads `seconds` of stream `stream` of the probed video (one of its
// audio_streams) from `from` seconds on (less where the track ends first).
// A take in chapters is read chapter by chapter, each chapter's sound laid
// after the frames of the chapters before it, as twinwarp lays their
// pictures end to end.
sound_stretch read_sound(const video_probe& video, int stream, double from, double seconds);

#endif
