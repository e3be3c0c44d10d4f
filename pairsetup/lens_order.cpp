// Principle of operation
//
// The two lenses of a stereo lens look the same way from a few centimetres
// apart. What is far away draws the same picture in both discs, each about
// its own centre; what is near draws a little to one side: further right in
// the left eye's view than in the right eye's (the eye on the left sees it
// more from the left, so more to the right of what lies behind it). Where a
// camera's optics send each lens's picture to the other half of the sensor,
// the left disc is the right eye's view, and near things lie further left
// in it.
//
// 1. Each disc's square is cut about its centre, scaled to view_side pixels
//    and turned grey; only the inner part of the disc (inner_share of its
//    radius) is looked at, away from the rim.
// 2. ORB features are found in both views and matched both ways (each
//    match the other's best, and clearly better than the second best: the
//    ratio test).
// 3. A match whose two points lie within far_reach of each other is the far
//    scene; one that lies within far_reach vertically but more than
//    near_shift sideways is a near thing.
// 4. The order is checked only where the views share their far scene (at
//    least min_far matches in place: back-to-back lenses see two different
//    scenes), where there are near things (at least min_near), and where
//    at least `agreement` of those lie the same way. Otherwise the frame's
//    order is kept and said to be unchecked.
#include "pairsetup/lens_order.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "common/number_text.h"

namespace {

constexpr int view_side = 800;          // pixels: each disc's view
constexpr double inner_share = 0.9;     // of the radius: the part looked at
constexpr int features = 4000;          // ORB features sought in each view
constexpr double ratio_test = 0.8;      // best over second best, at most
constexpr double far_reach = 4.0;       // pixels of a view: a match in place
constexpr double near_shift = 8.0;      // pixels of a view: a match shifted sideways
constexpr int min_matches = 20;         // matches at all
constexpr int min_far = 12;             // matches in place: one scene in both views
constexpr int min_near = 8;             // matches shifted sideways: near things
constexpr double agreement = 0.85;      // of the near matches, lying the same way

// The view of the disc about `c`: its square, padded with black where it
// leaves the frame, scaled to view_side, grey.
cv::Mat view_of(const cv::Mat& frame, const image_circle& c)
{
    const cv::Rect square(c.x - c.r, c.y - c.r, 2 * c.r, 2 * c.r);
    const cv::Rect inside = square & cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat padded = cv::Mat::zeros(square.size(), frame.type());
    if (!inside.empty())
        frame(inside).copyTo(padded(inside - square.tl()));
    cv::Mat scaled, grey;
    cv::resize(padded, scaled, cv::Size(view_side, view_side), 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

// For each descriptor of `from`, its best match in `to` when clearly
// better than the second best; -1 otherwise.
std::vector<int> best_matches(const cv::Mat& from, const cv::Mat& to)
{
    std::vector<int> best(static_cast<std::size_t>(from.rows), -1);
    if (from.empty() || to.rows < 2)
        return best;
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(from, to, knn, 2);
    for (const std::vector<cv::DMatch>& m : knn)
        if (m.size() == 2 && m[0].distance < ratio_test * m[1].distance)
            best[static_cast<std::size_t>(m[0].queryIdx)] = m[0].trainIdx;
    return best;
}

std::string count_text(int n, int needed, const char* what)
{
    return std::to_string(n) + " " + what + ", at least " + std::to_string(needed) + " needed";
}

}  // namespace

lens_order check_lens_order(const cv::Mat& frame, const image_circle (&circles)[2])
{
    lens_order order;
    cv::Mat views[2], mask = cv::Mat::zeros(view_side, view_side, CV_8U);
    cv::circle(mask, cv::Point(view_side / 2, view_side / 2),
               static_cast<int>(inner_share * view_side / 2), cv::Scalar(255), cv::FILLED);
    std::vector<cv::KeyPoint> points[2];
    cv::Mat descriptors[2];
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(features);
    for (int k = 0; k < 2; ++k) {
        views[k] = view_of(frame, circles[k]);
        orb->detectAndCompute(views[k], mask, points[k], descriptors[k]);
    }
    const std::vector<int> forward = best_matches(descriptors[0], descriptors[1]);
    const std::vector<int> backward = best_matches(descriptors[1], descriptors[0]);
    std::vector<double> near_shifts;
    for (std::size_t i = 0; i < forward.size(); ++i) {
        const int j = forward[i];
        if (j < 0 || backward[static_cast<std::size_t>(j)] != static_cast<int>(i))
            continue;
        ++order.matches;
        const cv::Point2f d = points[0][i].pt - points[1][static_cast<std::size_t>(j)].pt;
        if (std::fabs(d.x) <= far_reach && std::fabs(d.y) <= far_reach)
            ++order.far;
        else if (std::fabs(d.y) <= far_reach && std::fabs(d.x) > near_shift)
            near_shifts.push_back(d.x);
    }
    order.near = static_cast<int>(near_shifts.size());
    if (order.matches < min_matches) {
        order.reason = "too few features match between the two views (" +
                       count_text(order.matches, min_matches, "matches") + ")";
        return order;
    }
    if (order.far < min_far) {
        order.reason = "the two lenses see no common scene (" +
                       count_text(order.far, min_far, "matches in place") + ")";
        return order;
    }
    if (order.near < min_near) {
        order.reason = "nothing near enough shows in both views (" +
                       count_text(order.near, min_near, "matches shifted sideways") + ")";
        return order;
    }
    const long right = std::count_if(near_shifts.begin(), near_shifts.end(), [](double d) { return d > 0; });
    const long left = static_cast<long>(near_shifts.size()) - right;
    std::nth_element(near_shifts.begin(), near_shifts.begin() + static_cast<long>(near_shifts.size() / 2),
                     near_shifts.end());
    // In the frame's pixels: the views are scaled from the circles' squares.
    order.shift = near_shifts[near_shifts.size() / 2] * (2.0 * circles[0].r / view_side);
    if (right >= agreement * static_cast<double>(order.near))
        order.said = lens_order::verdict::right;
    else if (left >= agreement * static_cast<double>(order.near))
        order.said = lens_order::verdict::swapped;
    else
        order.reason = "near things lie both ways (" + std::to_string(right) + " further right, " +
                       std::to_string(left) + " further left in the first view, at least " +
                       with_decimals(100 * agreement, 0) + " % one way needed)";
    return order;
}
