#include "pairsetup/preview.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/lens_geometry.h"
#include "common/number_text.h"
#include "common/upright_video.h"
#include "frame/eye_maker.h"
#include "frame/fish2eqrec.h"

namespace {

const cv::Scalar red(0, 0, 255);

// Frame `pair` of the merge from this camera, as twinwarp reads it: in
// order from the start, its start frames skipped. Where the container's
// stamps step evenly, a seek lands on that very frame and is taken instead,
// so that a long video costs no more than a short one; where they skip or
// are cut, a seek by time would land on another frame.
bool read_frame(const preview_camera& camera, long pair, cv::Mat& frame)
{
    upright_video reader;
    if (!reader.open(camera.video))
        return false;
    const long index = camera.start + pair;
    if (camera.video.steady_frames)
        return reader.seek(static_cast<double>(index)) && reader.read(frame);
    for (long k = 0; k < index; ++k)
        if (!reader.grab())
            return false;
    return reader.read(frame);
}

// `image` scaled into `place`, which it fills, keeping its proportions, on black.
void show(const cv::Mat& image, cv::Mat place)
{
    place.setTo(cv::Scalar::all(0));
    const double scale = std::min(static_cast<double>(place.cols) / image.cols,
                                  static_cast<double>(place.rows) / image.rows);
    const cv::Size size(std::max(1, static_cast<int>(image.cols * scale)),
                        std::max(1, static_cast<int>(image.rows * scale)));
    cv::Mat fitted = place(cv::Rect((place.cols - size.width) / 2, (place.rows - size.height) / 2,
                                    size.width, size.height));
    cv::resize(image, fitted, size, 0, 0, cv::INTER_AREA);
}

// The output frame that the merge makes of `frames` in `view`, by the same
// two eyes.
cv::Mat merged_frame(const cv::Mat (&frames)[2], const image_circle (&circles)[2], eye_view view,
                     const conv_entry* table)
{
    cv::Mat output(output_frame_size, output_frame_type);
    for (int eye = 0; eye < 2; ++eye) {
        eye_maker maker(scale_circle(circles[eye]), view, table);
        cv::Mat half = output_half(output, eye);
        maker.make(frames[eye], half);
    }
    return output;
}

// Each column of `place` drawn from its bottom up to the strongest of the
// values that fall in it, scaled to the strongest of all.
void draw_trace(const std::vector<float>& values, cv::Mat place, const cv::Scalar& colour)
{
    float top = 0;
    for (float v : values)
        top = std::max(top, std::fabs(v));
    if (top <= 0 || values.empty())
        return;
    const int w = place.cols;
    std::vector<float> column(static_cast<std::size_t>(w), 0.0f);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto x = static_cast<std::size_t>(k * static_cast<std::size_t>(w) / values.size());
        column[x] = std::max(column[x], std::fabs(values[k]) / top);
    }
    const int bottom = place.rows - 1;
    for (int x = 0; x < w; ++x) {
        const int height = static_cast<int>(std::lround(column[static_cast<std::size_t>(x)] * bottom));
        if (height > 0)
            cv::line(place, cv::Point(x, bottom), cv::Point(x, bottom - height), colour, 1, cv::LINE_8);
    }
}

void write(cv::Mat& image, const std::string& text, cv::Point at, const cv::Scalar& colour)
{
    cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.6, colour, 1, cv::LINE_AA);
}

}  // namespace

cv::Mat evidence_strip(const offset_evidence& evidence)
{
    cv::Mat strip(evidence_height, preview_width, CV_8UC3, cv::Scalar::all(24));
    const cv::Scalar white(255, 255, 255), grey(128, 128, 128), yellow(0, 220, 255);
    const cv::Scalar colours[2] = {cv::Scalar(80, 220, 80), cv::Scalar(255, 170, 60)};
    write(strip, "start frames " + evidence.how + "; the " + evidence.what +
                     " of both, lined up at the offset found (the second camera " +
                     with_decimals(std::fabs(evidence.lag), 2) + " s " + (evidence.lag < 0 ? "earlier" : "later") +
                     "):",
          cv::Point(12, 24), white);
    const int left = 150, right = 20, top = 40, lane = 80, gap = 10;
    const cv::Rect axis(left, top, preview_width - left - right, 2 * lane + gap);
    const double seconds = evidence.first.size() / evidence.rate;
    auto x_of = [&](double t) { return axis.x + static_cast<int>(std::lround(t / seconds * axis.width)); };
    const int bottom = axis.y + axis.height;
    const int moment = x_of(evidence.moment);
    // The lanes, the shared moment behind the traces so that the two
    // events it lines up stand on it, and seconds about it.
    const std::vector<float>* signals[2] = {&evidence.first, &evidence.second};
    for (int c = 0; c < 2; ++c) {
        const cv::Rect place(axis.x, top + c * (lane + gap), axis.width, lane);
        cv::rectangle(strip, place, cv::Scalar::all(40), cv::FILLED);
        cv::line(strip, cv::Point(moment, place.y), cv::Point(moment, place.y + lane - 1), yellow * 0.45, 1,
                 cv::LINE_8);
        draw_trace(*signals[c], strip(place), colours[c]);
        write(strip, "camera " + std::to_string(c + 1), cv::Point(12, place.y + lane / 2 + 6), colours[c]);
    }
    for (int s = -static_cast<int>(evidence.moment); s <= static_cast<int>(seconds - evidence.moment); ++s) {
        const int x = x_of(evidence.moment + s);
        cv::line(strip, cv::Point(x, bottom), cv::Point(x, bottom + 6), grey, 1, cv::LINE_8);
        if (x + 40 <= preview_width)
            write(strip, (s > 0 ? "+" : "") + std::to_string(s) + " s", cv::Point(x - 14, bottom + 24), grey);
    }
    cv::line(strip, cv::Point(moment, axis.y - 6), cv::Point(moment, axis.y - 1), yellow, 1, cv::LINE_8);
    write(strip,
          "camera 1 at " + clock_text(evidence.first_at + evidence.moment) + ", camera 2 at " +
              clock_text(evidence.first_at + evidence.moment + evidence.lag),
          cv::Point(std::min(moment + 8, preview_width - 360), axis.y + 14), yellow);
    return strip;
}

std::string write_preview(const std::string& png, const preview_camera& first,
                          const preview_camera& second, long pair, const offset_evidence& evidence)
{
    cv::Mat frames[2];
    if (!read_frame(first, pair, frames[0]))
        return "cannot read frame " + std::to_string(first.start + pair) + " of " + first.video.path;
    if (!read_frame(second, pair, frames[1]))
        return "cannot read frame " + std::to_string(second.start + pair) + " of " + second.video.path;

    const image_circle circles[2] = {first.circle, second.circle};
    const cv::Mat side_by_side = merged_frame(frames, circles, eye_view::lens, nullptr);
    const conv_table table = make_fish2eqrec_table(cv::Size(square_side, square_side),
                                                   cv::Size(square_side, square_side));
    if (!table)
        return "no memory for the equirectangular view's table";
    const cv::Mat equirect = merged_frame(frames, circles, eye_view::equirectangular, table.get());

    // The circles, thick enough to stay red once the frames are shrunk: on
    // each camera's frame, half the width each; or, where one video holds
    // both lenses, both on its one frame, the whole width.
    const bool one_frame = first.video.path == second.video.path && first.start == second.start;
    const int shown_width = one_frame ? preview_width : preview_width / 2;
    cv::Mat cameras[2] = {frames[0].clone(), one_frame ? cv::Mat() : frames[1].clone()};
    int top_height = 0;
    for (int c = 0; c < 2; ++c) {
        cv::Mat& drawn = one_frame ? cameras[0] : cameras[c];
        const int thickness = std::max(3, 3 * drawn.cols / shown_width);
        cv::circle(drawn, cv::Point(circles[c].x, circles[c].y), circles[c].r, red, thickness, cv::LINE_8);
        top_height = std::max(top_height, drawn.rows * shown_width / drawn.cols);
    }
    const int merged_height = preview_width / 2;
    const int strip_height = evidence.empty() ? 0 : evidence_height;
    cv::Mat preview(top_height + 2 * merged_height + strip_height, preview_width, CV_8UC3, cv::Scalar::all(0));
    for (int c = 0; c < (one_frame ? 1 : 2); ++c)
        show(cameras[c], preview(cv::Rect(c * shown_width, 0, shown_width, top_height)));
    show(side_by_side, preview(cv::Rect(0, top_height, preview_width, merged_height)));
    show(equirect, preview(cv::Rect(0, top_height + merged_height, preview_width, merged_height)));
    if (strip_height > 0)
        evidence_strip(evidence).copyTo(preview(cv::Rect(0, top_height + 2 * merged_height, preview_width, strip_height)));
    if (!cv::imwrite(png, preview))
        return "cannot write " + png;
    return std::string();
}
