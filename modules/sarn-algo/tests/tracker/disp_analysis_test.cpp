// Disparity analysis: the clean-up of a raw frame, the tallest-layer search with its
// area and depth tests, the weighted centroid and the foreground share of a polygon.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/utils.h"
#include "log_capture.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"

namespace {

// Builds a DispAnalysis section with all five keys. The tests vary only the area threshold and the
// depth ratio that the tallest-layer search uses, and EveryKeyIsRequired removes each key in turn.
Json::Value config_of(int area_threshold, double depth_ratio) {
    Json::Value c;
    Json::Value& a = c["DispAnalysis"];
    a["disp_area_threshold"] = area_threshold;
    a["max_disp_distance_threshold_ratio"] = depth_ratio;
    a["shrink_x_length_ratio"] = 0.2;
    a["search_line_diff_threshold"] = 2.0;
    a["search_line_max_diff_threshold"] = 5.0;
    return c;
}

// Gives the corners of a w x h pixel rectangle, with the last row and column included, so the
// polygon's area is (w - 1) x (h - 1): 11 x 11 pixels give 100.
std::vector<cv::Point> rect_contour(int x, int y, int w, int h) {
    return {{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}};
}

class DispAnalysisTest : public LogCaptureTest {};

// update_image must return a 16-bit signed frame of the same size, in which the single pixel of 40
// is cleared and the 20 x 20 block of 60 survives. The input must stay unchanged, which a clone
// taken before the call checks.
TEST_F(DispAnalysisTest, CleanUpRemovesALonePixelAndKeepsTheRawFrame) {
    DispAnalysis_v2_Tessan analysis("", config_of(30, 0.1), Json::Value(), false);
    cv::Mat raw = cv::Mat::zeros(320, 240, CV_8UC1);
    raw.at<uchar>(100, 50) = 40;
    raw(cv::Rect(150, 200, 20, 20)).setTo(60);
    const cv::Mat before = raw.clone();
    cv::Mat out;
    analysis.update_image(raw, "KDU1", 0, out);
    EXPECT_EQ(out.type(), CV_16SC1);
    EXPECT_EQ(out.size(), raw.size());
    EXPECT_EQ(out.at<short>(100, 50), 0);
    EXPECT_EQ(out.at<short>(210, 160), 60);
    EXPECT_EQ(cv::countNonZero(raw != before), 0);
}

// One row of the tallest-layer table: the two settings and the image point expected, where (0, 0)
// means nothing was found.
struct TallestCase {
    const char* name;
    int area_threshold;
    double depth_ratio;
    cv::Point expected;
};

// An 11 x 11 square of disparity 20 (contour area 100) in the middle of a 31 x 31 box
// of zeros at (40, 60): its blob is found in layers 19 down to 1, so the running area
// reaches 1900 at layer 1; its weighted centroid (45, 45) of the box lies 5 from the
// outline.
TEST_F(DispAnalysisTest, TallestLayerSearch) {
    // The square spans x 50..60 and y 70..80 inside the box from (40, 60) to (71, 91), so its
    // centre is the box corner plus 15.
    const cv::Point centre(40 + 15, 60 + 15);
    // 1900 is 19 layers times area 100, so a threshold of 1901 is never reached. The ratio 4.99 /
    // 31 makes the depth 4.99, just under the centroid's distance 5 from the outline, so the point
    // passes.
    const TallestCase cases[] = {
        {"first layer with blobs is d - 1", 100, 0.1, centre},
        {"area reached at layer 1", 1900, 0.1, centre},
        {"area one above the sum at layer 1", 1901, 0.1, {0, 0}},
        // Box 31 wide: depth 31 x ratio against the distance 5.
        {"distance above the depth", 100, 4.99 / 31.0, centre},
    };
    cv::Mat disp = cv::Mat::zeros(320, 240, CV_16SC1);
    disp(cv::Rect(40 + 10, 60 + 10, 11, 11)).setTo(20);
    const std::vector<cv::Point> contour = rect_contour(50, 70, 11, 11);
    const std::vector<double> box = {40, 60, 71, 91};
    for (const TallestCase& c : cases) {
        SCOPED_TRACE(c.name);
        DispAnalysis_v2_Tessan analysis("", config_of(c.area_threshold, c.depth_ratio), Json::Value(), false);
        EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, contour, box), c.expected);
    }
}

TEST_F(DispAnalysisTest, TallestLayerSearchDepthBoundary) {
    // A 16 x 16 block filling its box: centroid (7, 7) of the box, 7 from the outline;
    // the depth is 16 x ratio, exact in binary for these ratios.
    cv::Mat disp = cv::Mat::zeros(320, 240, CV_16SC1);
    // A ratio of 0.4375 gives a depth of exactly 7, equal to the distance, and the distance must
    // exceed the depth, so nothing is found. One sixty-fourth less gives a depth of 6.75 and the
    // point (100 + 7, 200 + 7).
    disp(cv::Rect(100, 200, 16, 16)).setTo(30);
    const std::vector<double> box = {100, 200, 116, 216};
    const std::vector<cv::Point> contour = rect_contour(100, 200, 16, 16);
    struct Case {
        double ratio;
        cv::Point expected;
    };
    for (const Case& c : {Case{0.4375, {0, 0}}, Case{0.4375 - 1.0 / 64, {107, 207}}}) {
        SCOPED_TRACE(c.ratio);
        DispAnalysis_v2_Tessan analysis("", config_of(1, c.ratio), Json::Value(), false);
        EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, contour, box), c.expected);
    }
}

// (66, 86) is the middle of the 9 x 9 top: 62 + 4 and 82 + 4.
TEST_F(DispAnalysisTest, TallestLayerSearchPrefersTheHighestCompactPart) {
    // A 9 x 9 top of disparity 40 on a 25 x 25 shoulder of 30, the top off the shoulder's
    // centre: the search stops in the top's layers.
    cv::Mat disp = cv::Mat::zeros(320, 240, CV_16SC1);
    disp(cv::Rect(60, 80, 25, 25)).setTo(30);
    disp(cv::Rect(62, 82, 9, 9)).setTo(40);
    DispAnalysis_v2_Tessan analysis("", config_of(30, 0.1), Json::Value(), false);
    EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, rect_contour(60, 80, 25, 25), {60, 80, 85, 105}),
              cv::Point(66, 86));
    // The search without the depth test stops at the same layer.
    EXPECT_EQ(analysis.get_tallest_contour_centroid(disp, rect_contour(60, 80, 25, 25), {60, 80, 85, 105}),
              cv::Point(66, 86));
}

// The tallest-layer search as its steps read, one level after the other (the search
// itself passes over levels that no pixel of the region holds): the point it returns.
cv::Point tallest_layer_walk(const cv::Mat& disp, const std::vector<cv::Point>& contour,
                             const std::vector<double>& box, int area_threshold, double depth_ratio,
                             bool depth_test) {
    // The box values are truncated to an integer rectangle and the contour is moved into its
    // coordinates. Every step below works on the region, and the result is moved back by the box
    // corner.
    const cv::Rect rect(static_cast<int>(box[0]), static_cast<int>(box[1]), static_cast<int>(box[2] - box[0]),
                        static_cast<int>(box[3] - box[1]));
    const cv::Mat region = disp(rect);
    std::vector<cv::Point> shifted;
    for (const cv::Point& p : contour) {
        shifted.emplace_back(static_cast<int>(p.x - box[0]), static_cast<int>(p.y - box[1]));
    }
    cv::Rect fill_rect;
    std::vector<cv::Point3i> points;
    int top = 1;
    std::map<int, int> counts;
    std::map<int, std::vector<cv::Point3i>> groups;
    // Of the fill's outputs the walk uses only top, the highest level it starts from.
    get_fill_convex_cpp(region, shifted, fill_rect, points, top, counts, groups);
    // The centroid must lie deeper inside the largest blob than the box's shorter side times the
    // ratio.
    const double depth = std::min(box[2] - box[0], box[3] - box[1]) * depth_ratio;
    double area_sum = 0.0;
    // area_sum is never reset, so each layer adds the areas of all its blobs to those of the
    // layers above. A layer is used once this running total reaches the threshold.
    for (int t = top; t >= 1; --t) {
        cv::Mat layer;
        // THRESH_TOZERO keeps only pixels above t, so layer t holds what is higher than t.
        // Converting to 8 bits lets findContours treat the nonzero pixels as the blob mask.
        cv::threshold(region, layer, t, 0, cv::THRESH_TOZERO);
        layer.convertTo(layer, CV_8U);
        std::vector<std::vector<cv::Point>> blobs;
        cv::findContours(layer, blobs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> largest;
        double largest_area = -1.0;
        for (const std::vector<cv::Point>& blob : blobs) {
            const double area = std::fabs(cv::contourArea(blob));
            area_sum += area;
            if (area > largest_area) {
                largest_area = area;
                largest = blob;
            }
        }
        // With the depth test, a layer whose running total is still zero is skipped, even when the
        // threshold is 0.
        if ((depth_test && area_sum == 0.0) || area_sum < area_threshold) {
            continue;
        }
        cv::Point centroid;
        // Without the depth test, a failed centroid ends the walk at the origin; with it, the
        // failure only skips the layer.
        if (!get_max_layer_centroid_of_contour(region, largest, centroid)) {
            if (!depth_test) {
                return {0, 0};
            }
            continue;
        }
        // pointPolygonTest with measureDist true returns the signed distance, positive inside, and
        // the centroid must lie strictly deeper than depth.
        if (depth_test && !(cv::pointPolygonTest(largest, cv::Point2f(centroid), true) > depth)) {
            continue;
        }
        return {static_cast<int>(box[0] + centroid.x), static_cast<int>(box[1] + centroid.y)};
    }
    return {0, 0};
}

// Regions of a few values under a high maximum (discs and blocks of 255 and lower values,
// as sensor frames can hold): the search gives the point of the level-by-level walk, with
// and without the depth test, for every blob of the frame and a range of thresholds.
TEST_F(DispAnalysisTest, TallestLayerSearchOverFewValuesUnderAHighMaximum) {
    // The fixed seed makes the random frames the same on every run.
    cv::RNG rng(33);
    int compared = 0;
    int found = 0;
    for (int frame = 0; frame < 8; ++frame) {
        cv::Mat disp = cv::Mat::zeros(320, 240, CV_16SC1);
        // Each frame holds one to four shapes. Each shape is a filled disc of radius 3 to 39 or a
        // block 2 to 59 pixels on a side, in one of six values up to 255.
        const int shapes = 1 + frame % 4;
        for (int i = 0; i < shapes; ++i) {
            const short value = static_cast<short>(std::vector<int>{255, 254, 200, 92, 30, 12}[rng.uniform(0, 6)]);
            const cv::Point at(rng.uniform(0, 240), rng.uniform(0, 320));
            if (rng.uniform(0, 2) == 0) {
                cv::circle(disp, at, rng.uniform(3, 40), cv::Scalar(value), cv::FILLED);
            } else {
                cv::rectangle(disp, cv::Rect(at.x, at.y, rng.uniform(2, 60), rng.uniform(2, 60)), cv::Scalar(value),
                              cv::FILLED);
            }
        }
        cv::Mat mask = disp > 0;
        std::vector<std::vector<cv::Point>> blobs;
        cv::findContours(mask, blobs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const std::vector<cv::Point>& blob : blobs) {
            const cv::Rect r = cv::boundingRect(blob);
            // The right and bottom of the box are clamped to the last column 239 and the last row
            // 319, and boxes that collapse to no width or height are skipped.
            const std::vector<double> box = {static_cast<double>(r.x), static_cast<double>(r.y),
                                             static_cast<double>(std::min(r.x + r.width, 239)),
                                             static_cast<double>(std::min(r.y + r.height, 319))};
            if (box[2] <= box[0] || box[3] <= box[1]) {
                continue;
            }
            const struct {
                int area;
                double ratio;
            } settings[] = {{0, 0.0}, {30, 0.1}, {2000, 0.3}, {100000, 0.1}};
            for (const auto& setting : settings) {
                SCOPED_TRACE("frame " + std::to_string(frame) + ", area " + std::to_string(setting.area) +
                             ", ratio " + std::to_string(setting.ratio));
                DispAnalysis_v2_Tessan analysis("", config_of(setting.area, setting.ratio), Json::Value(), false);
                const cv::Point with = tallest_layer_walk(disp, blob, box, setting.area, setting.ratio, true);
                EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, blob, box), with);
                EXPECT_EQ(analysis.get_tallest_contour_centroid(disp, blob, box),
                          tallest_layer_walk(disp, blob, box, setting.area, setting.ratio, false));
                ++compared;
                found += with != cv::Point(0, 0);
            }
        }
    }
    // At least 41 blob-and-setting pairs must have been compared for the run to count.
    EXPECT_GT(compared, 40);
    EXPECT_GT(found, compared / 4);  // the cases are not all of the empty answer
}

// A box of zero width and an empty box both give (0, 0), even though the frame is full of
// disparity 25.
TEST_F(DispAnalysisTest, EmptyBoxRegionGivesTheOrigin) {
    cv::Mat disp = cv::Mat(320, 240, CV_16SC1, cv::Scalar(25));
    DispAnalysis_v2_Tessan analysis("", config_of(1, 0.0), Json::Value(), false);
    const std::vector<cv::Point> contour = {{239, 10}, {239, 20}};
    EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, contour, {239, 10, 239, 21}), cv::Point(0, 0));
    EXPECT_EQ(analysis.get_tallest_contour_centroid_filter_border(disp, contour, {}), cv::Point(0, 0));
}

// The centroid weights each pixel inside the contour by its disparity. A 3 x 3 square at (10, 20)
// gives (11, 21); filled columns 10 and 11 give x 10.5, which comes out as 10; and a contour
// reaching to x -3 counts only columns 0 to 2, giving (1, 41). With no weight m00 is 0:
// get_contour_centroid returns the origin, while get_max_layer_centroid_of_contour returns false,
// logs the assertion and leaves the point as it was.
TEST_F(DispAnalysisTest, WeightedCentroid) {
    struct Case {
        const char* name;
        cv::Rect filled;  // the square of disparity 17
        std::vector<cv::Point> contour;
        bool found;
        cv::Point expected;
    };
    const Case cases[] = {
        {"3 x 3 square at (10, 20)", {10, 20, 3, 3}, rect_contour(10, 20, 3, 3), true, {11, 21}},
        {"weights off centre", {10, 20, 2, 3}, rect_contour(10, 20, 3, 3), true, {10, 21}},
        {"disparity 0 only: m00 = 0", {0, 0, 0, 0}, rect_contour(10, 20, 3, 3), false, {0, 0}},
        {"contour past the left edge fills its inside part", {0, 40, 3, 3}, rect_contour(-3, 40, 6, 3), true,
         {1, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat disp = cv::Mat::zeros(320, 240, CV_16SC1);
        // The empty rectangle has area 0, so the all-zero case sets no pixels.
        if (c.filled.area() > 0) {
            disp(c.filled).setTo(17);
        }
        clear_log();
        DispAnalysis_v2_Tessan analysis("", config_of(1, 0.0), Json::Value(), false);
        EXPECT_EQ(analysis.get_contour_centroid(disp, c.contour), c.expected);
        cv::Point point(-5, -5);
        EXPECT_EQ(get_max_layer_centroid_of_contour(disp, c.contour, point), c.found);
        EXPECT_EQ(point, c.found ? c.expected : cv::Point(-5, -5));
        EXPECT_EQ(log().find("expression:m00 != 0") != std::string::npos, !c.found) << log();
    }
}

// The share is the foreground pixels over the filled polygon's pixels: the 10 x 10 polygon holds
// the 5 x 10 block, 50 of 100. A polygon wholly outside the image fills nothing and gives 0.
TEST_F(DispAnalysisTest, ForegroundShareOfAPolygon) {
    cv::Mat fore = cv::Mat::zeros(320, 240, CV_16SC1);
    fore(cv::Rect(20, 30, 5, 10)).setTo(12);
    DispAnalysis_v2_Tessan analysis("", config_of(1, 0.0), Json::Value(), false);
    struct Case {
        const char* name;
        std::vector<cv::Point> polygon;
        double expected;
    };
    const Case cases[] = {
        {"all foreground", rect_contour(20, 30, 5, 10), 1.0},
        {"half foreground", rect_contour(20, 30, 10, 10), 0.5},
        {"no foreground", rect_contour(100, 100, 10, 10), 0.0},
        {"outside the image: empty fill", rect_contour(300, 400, 10, 10), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(analysis.get_disp_area_fore_ratio(fore, c.polygon), c.expected);
    }
}

// Removing any one of the five keys makes construction throw a runtime_error.
TEST_F(DispAnalysisTest, EveryKeyIsRequired) {
    for (const char* key : {"disp_area_threshold", "max_disp_distance_threshold_ratio", "shrink_x_length_ratio",
                            "search_line_diff_threshold", "search_line_max_diff_threshold"}) {
        SCOPED_TRACE(key);
        Json::Value c = config_of(1, 0.1);
        c["DispAnalysis"].removeMember(key);
        EXPECT_THROW(DispAnalysis_v2_Tessan("", c, Json::Value(), false), std::runtime_error);
    }
}

}  // namespace
