/*
 * Gathers the frames that serve as image-circle evidence from one file. sample_file checks the
 * path, tries the file as a photo with cv::imread, then probes it as a video and hands it to
 * sample_video. sample_video seeks to evenly spread places. It reads from the start instead for
 * short videos, for a frame count that fails the comparison, and where no seek gives a frame.
 * Frames whose size differs from the first one kept are skipped, so the evidence stays one size. A
 * failure is reported as the problem text in place of frames.
 */
#include "pairsetup/frame_sampler.h"

#include <cmath>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "common/upright_video.h"

namespace {

const char* const neither = "is neither a photo nor a video that can be read";

bool readable_file(const std::string& path, std::string& problem)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        problem = "does not exist";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        problem = "is a directory";
        return false;
    }
    return true;
}

// Adds the frames of a video whose length is not known: the first ones, in
// order; the still is the middle one.
void add_first_frames(upright_video& reader, sampled_evidence& sampled)
{
    cv::Mat frame;
    rim_evidence& evidence = sampled.evidence;
    while (evidence.frames() < sampled_frames && reader.read(frame))
        if (evidence.frames() == 0 || frame.size() == evidence.size()) {
            // The still is replaced for every frame kept while at most sampled_frames / 2 are
            // held, so it ends as the 13th frame kept, or the last one where fewer are read.
            if (evidence.frames() <= sampled_frames / 2)
                sampled.still = frame.clone();
            evidence.add(frame);
        }
}

}  // namespace

sampled_evidence sample_file(const std::string& path)
{
    sampled_evidence sampled;
    if (!readable_file(path, sampled.problem))
        return sampled;

    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    if (!photo.empty()) {
        sampled.photo = true;
        sampled.evidence.add(photo);
        sampled.still = photo;
        return sampled;
    }
    const video_probe video = probe_video(path);
    if (video.refused == video_probe::refusal_cause::turned) {
        sampled.problem = turn_refusal(path, video.turn);
        return sampled;
    }
    if (!video.usable()) {
        sampled.problem = neither;
        return sampled;
    }
    return sample_video(video);
}

sampled_evidence sample_video(const video_probe& video)
{
    sampled_evidence sampled;
    upright_video reader;
    if (!reader.open(video)) {
        sampled.problem = neither;
        return sampled;
    }
    const double count = video.frames;
    // The negated test also sends a NaN count here; a video of fewer than 48 frames is read from
    // its start.
    if (!(count >= 2 * sampled_frames)) {
        add_first_frames(reader, sampled);
    } else {
        cv::Mat frame;
        for (int k = 0; k < sampled_places; ++k) {
            // Each place is the middle of its twelfth of the video: with 1200 frames, k = 0 seeks
            // to frame 50 and k = 11 to frame 1150.
            const double at = std::floor((k + 0.5) * count / sampled_places);
            if (!reader.seek(at))
                continue;
            for (int f = 0; f < frames_per_place && reader.read(frame); ++f)
                if (sampled.evidence.frames() == 0 || frame.size() == sampled.evidence.size()) {
                    if (sampled.still.empty() || (k == sampled_places / 2 && f == 0))
                        sampled.still = frame.clone();
                    sampled.evidence.add(frame);
                }
        }
        // A video whose seeking fails is read from its start instead.
        if (sampled.evidence.frames() == 0 && reader.open(video))
            add_first_frames(reader, sampled);
    }
    if (sampled.evidence.frames() == 0)
        sampled.problem = "holds no frame that can be decoded";
    return sampled;
}
