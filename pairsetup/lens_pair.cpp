// Principle of operation
//
// One camera with two lenses on one sensor draws two discs on black in every
// frame: side by side, touching or with a gap between them, or one above
// the other. Before either circle is sought, the two discs are told apart,
// so that neither circle can take in the other lens's picture:
//
// 1. The evidence (each frame's brightest channel, averaged) is split into
//    lit and black by Otsu's threshold on a picture at most split_side
//    pixels wide, and specks are opened away.
// 2. The lit pixels are counted column by column (side by side) and row by
//    row (stacked). Two discs show as two humps with next to nothing lit
//    between them: the least lit column of the middle third of the frame
//    holds at most valley_share of the most lit one (two discs that touch
//    meet at a point, with a gap at none; two that overlap a little cross
//    in a short chord, and are refused below), and on either side of it
//    lies at least side_share of all that is lit. Where both ways qualify, the
//    deeper valley wins.
// 3. Each part of the frame, on either side of the valley, is given to the
//    one-circle finder (circle_finder.cpp) as a frame of its own, with all
//    of its rules: the black measured where the part is black, the rim the
//    fall to that black, the lit-ring and rival-circle checks.
// 4. The two circles are one lens pair when their radii differ by at most
//    max_radius_difference of the larger (each lens of a pair draws the same
//    disc, to a few pixels) and they do not overlap.
//
// Lit regions that look like discs (about as wide as high, and filling
// about as much of their box as a disc does) are counted too: three or more
// of them are no pair, whatever the valleys say.
#include "pairsetup/lens_pair.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int split_side = 960;            // pixels: the picture the discs are told apart on
constexpr double valley_share = 0.25;      // of the most lit column: little between the discs
constexpr double side_share = 0.25;        // of all that is lit, on either side of the valley
constexpr double region_share = 0.2;       // of the largest lit region's area: a region that counts
constexpr double square_tolerance = 1.25;  // a disc's box: width over height within 1/1.25 to 1.25
constexpr double disc_fill = 0.7;          // of a disc's share of its box (pi / 4) at least
constexpr double overlap_tolerance = 2.0;  // pixels two circles may cross where they touch
constexpr double pi = 3.14159265358979323846;

// The valley between two humps of `counts` (lit pixels per column or row),
// searched in the middle third; -1 when there is none.
int valley(const std::vector<int>& counts, double& depth)
{
    const int n = static_cast<int>(counts.size());
    const int most = *std::max_element(counts.begin(), counts.end());
    long total = 0;
    for (int c : counts)
        total += c;
    if (most == 0 || n < 3)
        return -1;
    int at = n / 3;
    for (int i = n / 3; i < 2 * n / 3; ++i)
        if (counts[static_cast<std::size_t>(i)] < counts[static_cast<std::size_t>(at)])
            at = i;
    long before = 0;
    for (int i = 0; i < at; ++i)
        before += counts[static_cast<std::size_t>(i)];
    const long after = total - before - counts[static_cast<std::size_t>(at)];
    depth = static_cast<double>(counts[static_cast<std::size_t>(at)]) / most;
    if (depth > valley_share || before < side_share * total || after < side_share * total)
        return -1;
    return at;
}

std::string level(double v)
{
    return std::to_string(static_cast<long>(std::lround(v)));
}

std::string circle_words(const circle_finding& c)
{
    return "X " + level(c.x) + ", Y " + level(c.y) + ", R " + level(c.r);
}

// The finding on `part` of the evidence, in the whole frame's pixels.
circle_finding find_in_part(const cv::Mat& evidence, const cv::Rect& part)
{
    circle_finding found = find_image_circle(evidence(part).clone());
    found.x += part.x;
    found.y += part.y;
    return found;
}

// Why two circles are no lens pair; empty when they are.
std::string pair_problem(const circle_finding& a, const circle_finding& b)
{
    const double larger = std::max(a.r, b.r);
    const double apart = std::fabs(a.r - b.r) / larger;
    if (apart > max_radius_difference)
        return "the two discs are no lens pair: their radii, R " + level(a.r) + " and R " + level(b.r) +
               ", differ by " + level(100 * apart) + " %, at most " + level(100 * max_radius_difference) +
               " % allowed";
    const double distance = std::hypot(a.x - b.x, a.y - b.y);
    if (distance < a.r + b.r - overlap_tolerance)
        return "the two discs overlap (" + circle_words(a) + " and " + circle_words(b) + ": their centres " +
               level(distance) + " px apart, their radii " + level(a.r + b.r) + " together)";
    return std::string();
}

}  // namespace

disc_split split_discs(const cv::Mat& evidence)
{
    disc_split split;
    const int shrink =
        std::max(1, (std::max(evidence.cols, evidence.rows) + split_side - 1) / split_side);
    cv::Mat small, levels, lit;
    cv::resize(evidence, small, cv::Size(std::max(1, evidence.cols / shrink), std::max(1, evidence.rows / shrink)),
               0, 0, cv::INTER_AREA);
    small.convertTo(levels, CV_8U);
    cv::threshold(levels, lit, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(lit, lit, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));

    // Regions that look like a lens's disc.
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(lit, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < count; ++i)
        largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    for (int i = 1; i < count; ++i) {
        const double w = stats.at<int>(i, cv::CC_STAT_WIDTH), h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const double area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area >= region_share * largest && w <= square_tolerance * h && h <= square_tolerance * w &&
            area >= disc_fill * pi / 4 * w * h)
            ++split.disc_regions;
    }

    std::vector<int> columns(static_cast<std::size_t>(lit.cols), 0), rows(static_cast<std::size_t>(lit.rows), 0);
    for (int y = 0; y < lit.rows; ++y) {
        const unsigned char* p = lit.ptr<unsigned char>(y);
        for (int x = 0; x < lit.cols; ++x)
            if (p[x] != 0) {
                ++columns[static_cast<std::size_t>(x)];
                ++rows[static_cast<std::size_t>(y)];
            }
    }
    double column_depth = 1, row_depth = 1;
    const int column = valley(columns, column_depth);
    const int row = valley(rows, row_depth);
    if (column < 0 && row < 0)
        return split;
    // Back to the whole frame's pixels: the valley's middle.
    if (column >= 0 && (row < 0 || column_depth <= row_depth)) {
        const int at = std::min(evidence.cols - 1, column * shrink + shrink / 2);
        split.layout = lens_layout::side_by_side;
        split.parts[0] = cv::Rect(0, 0, at, evidence.rows);
        split.parts[1] = cv::Rect(at, 0, evidence.cols - at, evidence.rows);
    } else {
        const int at = std::min(evidence.rows - 1, row * shrink + shrink / 2);
        split.layout = lens_layout::stacked;
        split.parts[0] = cv::Rect(0, 0, evidence.cols, at);
        split.parts[1] = cv::Rect(0, at, evidence.cols, evidence.rows - at);
    }
    return split;
}

lens_pair_finding find_lens_pair(const cv::Mat& evidence)
{
    lens_pair_finding pair;
    const disc_split split = split_discs(evidence);
    if (split.disc_regions >= 3) {
        pair.refusal = "the frame holds " + std::to_string(split.disc_regions) +
                       " discs, not one lens pair's two";
        return pair;
    }
    if (split.layout == lens_layout::one) {
        pair.single = find_image_circle(evidence);
        pair.refusal = "the frame holds one disc, not two" +
                       (pair.single.found ? " (" + circle_words(pair.single) + ")" : std::string());
        return pair;
    }
    pair.layout = split.layout;
    const char* const side[2][2] = {{"left", "right"}, {"top", "bottom"}};
    for (int k = 0; k < 2; ++k) {
        pair.circles[k] = find_in_part(evidence, split.parts[k]);
        if (!pair.circles[k].found) {
            pair.refusal = std::string("the ") + side[split.layout == lens_layout::stacked][k] +
                           " disc: " + pair.circles[k].refusal;
            return pair;
        }
    }
    pair.refusal = pair_problem(pair.circles[0], pair.circles[1]);
    pair.found = pair.refusal.empty();
    return pair;
}

lens_pair_finding two_lenses_in(const cv::Mat& evidence)
{
    lens_pair_finding pair;
    const disc_split split = split_discs(evidence);
    if (split.layout == lens_layout::one)
        return pair;
    pair.layout = split.layout;
    for (int k = 0; k < 2; ++k) {
        pair.circles[k] = find_in_part(evidence, split.parts[k]);
        if (!pair.circles[k].found)
            return lens_pair_finding{};
    }
    pair.found = pair_problem(pair.circles[0], pair.circles[1]).empty();
    return pair.found ? pair : lens_pair_finding{};
}
