// One picture to check a pair configuration at a glance, before a long
// merge: each camera's frame with its circle drawn in red (or, where one
// video holds both lenses, its one frame with both circles), above the
// merged frame at the same moment, side by side and equirectangular, made
// by twinwarp's own merge code; and, where the start frames were found, a
// strip under it all that shows what settled them: both recordings' sound
// onsets or changes of brightness about the moment they share, on one time
// axis at the offset found, so that a person sees the clap or the flash
// line up.
#ifndef PAIRSETUP_PREVIEW_H
#define PAIRSETUP_PREVIEW_H

#include <string>

#include "common/image_circle.h"
#include "common/video_probe.h"
#include "pairsetup/start_offsets.h"

// The width of the preview; the merged frames are shown at half their
// height, 1920 x 960.
constexpr int preview_width = 1920;

struct preview_camera {
    video_probe video;
    image_circle circle;  // as the configuration holds it: the radius not scaled
    int start = 0;
};

// The height of the evidence strip, where there is one.
constexpr int evidence_height = 240;

// Writes the preview of frame `pair` of the merge (counted after the start
// frames) to `png`, with `evidence`'s strip unless it is empty; an empty
// string, or why it could not.
std::string write_preview(const std::string& png, const preview_camera& first,
                          const preview_camera& second, long pair, const offset_evidence& evidence);

// The evidence strip, preview_width by evidence_height.
cv::Mat evidence_strip(const offset_evidence& evidence);

#endif
