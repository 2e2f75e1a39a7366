// Haar head feature against a brute-force reference of its rectangle sums.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "utils/Tessan/HaarFilter_Tessan.h"

namespace {

// Builds the JSON node that the HaarFilter_Tessan constructor reads. Entry k of `all` and entry k
// of `border` together describe feature size k. division_num is always 4.
Json::Value haar_config(const std::vector<double>& all, const std::vector<double>& border) {
    Json::Value config;
    Json::Value& haar = config["HaarFilter"];
    haar["division_num"] = 4;
    haar["all_edge_size_factor"] = Json::Value(Json::arrayValue);
    haar["border_edge_size_factor"] = Json::Value(Json::arrayValue);
    for (double f : all) {
        haar["all_edge_size_factor"].append(f);
    }
    for (double f : border) {
        haar["border_edge_size_factor"].append(f);
    }
    return config;
}

// There are three sizes. Each ring factor is at most its outer factor, because a ring factor above
// the outer one is refused. For half-size 4 these give outer half-edges 4, 6 and 8, and inner
// half-edges 2, 4 and 5.
const std::vector<double> kAll = {1.0, 1.5, 2.0};
const std::vector<double> kBorder = {0.5, 0.5, 0.75};

// The feature as written out, from sums taken pixel by pixel (inclusive ends).
struct Reference {
    cv::Mat disparity;  // CV_16S

    // Both ends are inclusive, so (w, h) covers w + 1 columns and h + 1 rows. A squared pixel is
    // capped at 32767, which matches the saturation the filter applies to its second integral
    // image.
    int64_t sum(int x, int y, int w, int h, bool squared) const {
        int64_t total = 0;
        for (int r = y; r <= y + h; ++r) {
            for (int c = x; c <= x + w; ++c) {
                const int64_t v = disparity.at<short>(r, c);
                total += squared ? std::min<int64_t>(v * v, 32767) : v;
            }
        }
        return total;
    }

    // One size; `product` receives the larger of the numerator's two products.
    double feature(cv::Point anchor, int value, double all_factor, double border_factor, int64_t* product) const {
        // e is the half-edge of the outer square. For value 4 and factor 1.5, e = ceil(6) = 6, so
        // the square spans 13 pixels.
        const int e = static_cast<int>(std::ceil(value * all_factor));
        // Touching row 0 or column 0 already counts as outside, as does reaching the last row or
        // column. The -1 result marks the size as unusable.
        if (anchor.y - e <= 0 || anchor.x - e <= 0 || anchor.x + e >= disparity.cols || anchor.y + e >= disparity.rows) {
            return -1;
        }
        // b is the inner half-edge: the outer half-edge minus a ring of ceil(value *
        // border_factor). For value 4, factors 1.5 and 0.5 give b = 6 - 2 = 4.
        const int b = e - static_cast<int>(std::ceil(value * border_factor));
        const int64_t black = sum(anchor.x - b, anchor.y - b, 2 * b, 2 * b, false);
        const int64_t all = sum(anchor.x - e, anchor.y - e, 2 * e, 2 * e, false);
        const int64_t all2 = sum(anchor.x - e, anchor.y - e, 2 * e, 2 * e, true);
        // Each count is (2e + 1) squared, because the sums include both ends.
        const int64_t size = int64_t(2 * e + 1) * (2 * e + 1);
        const int64_t inner = int64_t(2 * b + 1) * (2 * b + 1);
        const double mean = double(all) / size;
        // This is the standard deviation of the outer square. fabs keeps a variance that rounding
        // pushes slightly below zero out of sqrt.
        const double norm = std::sqrt(std::fabs(double(all2) / size - mean * mean));
        // A flat outer square has norm 0, and the feature is 0 instead of a division by zero.
        if (norm == 0) {
            return 0;
        }
        *product = std::max(std::llabs(black * (size - inner)), std::llabs((all - black) * inner));
        // Write ring = all - black. The numerator then equals inner * (size - inner) * (inner mean
        // - ring mean). It is positive when the centre has larger disparity than its ring.
        return double(black * (size - inner) - (all - black) * inner) / size / norm;
    }
};

// LogCaptureTest supplies log(). Each test gets a fresh filter built from kAll and kBorder.
class HaarTest : public LogCaptureTest {
protected:
    HaarFilter_Tessan filter{haar_config(kAll, kBorder)};
};

TEST_F(HaarTest, FeaturesMatchTheBruteForceSums) {
    // A fixed seed makes the disparities and rectangles the same on every run.
    std::mt19937 random(16);
    Reference ref;
    // The image has 320 rows and 240 columns, so x is drawn from 0..239 and y from 0..319.
    ref.disparity.create(320, 240, CV_16S);
    int beyond_32_bits = 0;
    int compared = 0;
    for (int frame = 0; frame < 3; ++frame) {
        // Frame 2 is a near plane of large disparities: its sums pass 2^31.
        std::uniform_int_distribution<int> value(frame == 2 ? 150 : 0, frame == 2 ? 200 : 250);
        for (int r = 0; r < ref.disparity.rows; ++r) {
            for (int c = 0; c < ref.disparity.cols; ++c) {
                ref.disparity.at<short>(r, c) = static_cast<short>(value(random));
            }
        }
        // The integral images must be rebuilt for each new disparity before any calc_haar_feature
        // call.
        filter.integralImage(ref.disparity);
        std::uniform_int_distribution<int> x(0, 239);
        std::uniform_int_distribution<int> y(0, 319);
        // Frame 2 allows sides up to 110, so its large disparities feed large sums and products.
        std::uniform_int_distribution<int> side(2, frame == 2 ? 110 : 60);
        for (int n = 0; n < 60; ++n) {
            // A rectangle may run off the image. The reference then gives -1, and the filter must
            // give -1 too.
            const cv::Rect rect(x(random), y(random), side(random), side(random));
            haar_featur_tessan_t got;
            // The fractional parts below one are added to the corners. The filter must drop them
            // and reach the same anchor as box_division of the integer rectangle.
            filter.calc_haar_feature({double(rect.x) + 0.7, double(rect.y) + 0.2, double(rect.br().x) + 0.9,
                                      double(rect.br().y) + 0.5},
                                     got);
            cv::Point anchor;
            int half = 0;
            // As checked further down, Rect(10, 20, 9, 5) gives anchor (14, 22) and half 2.
            box_division(rect, anchor, half);
            ASSERT_EQ(got.haar_feature_list.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                int64_t product = 0;
                const double expected = ref.feature(anchor, half, kAll[k], kBorder[k], &product);
                // The tolerance is relative to the expected value, with a floor of 1e-9 near zero.
                EXPECT_NEAR(got.haar_feature_list[k], expected, 1e-9 * std::max(1.0, std::fabs(expected)))
                    << rect << " size " << k;
                // This counts the in-image features whose numerator products pass 32 bits, so the
                // test proves the filter's arithmetic is wide enough.
                beyond_32_bits += product > INT32_MAX;
                compared += expected != -1;
            }
            // haar_feature is the largest entry of the list, so a -1 loses to any computed size.
            EXPECT_EQ(got.haar_feature, *std::max_element(got.haar_feature_list.begin(), got.haar_feature_list.end()));
        }
    }
    // These two guards stop the test from passing when the random draws land mostly outside the
    // image or stay small.
    EXPECT_GT(compared, 100);
    EXPECT_GT(beyond_32_bits, 0);
    // A sum whose corners pass 2^31: the whole frame of squares.
    const int64_t whole = ref.sum(1, 1, 238, 318, true);
    ASSERT_GT(ref.sum(0, 0, 239, 319, true), int64_t(INT32_MAX));
    // haar_feature_in_rect uses the same inclusive ends as Reference::sum, so Rect(1, 1, 238, 318)
    // reaches column 239 and row 319.
    EXPECT_EQ(haar_feature_in_rect(filter.m_integralmap2, cv::Rect(1, 1, 238, 318)), whole);
}

// 181 squared is 32761, under the cap. 182 squared is 33124, which is held at 32767. Negative
// disparities square like positive ones.
TEST_F(HaarTest, SquaresSaturateAt182) {
    const struct {
        short d;
        double square;
    } cases[] = {{181, 32761}, {182, 32767}, {1000, 32767}, {-182, 32767}, {-5, 25}};
    for (const auto& c : cases) {
        filter.integralImage(cv::Mat(2, 2, CV_16S, cv::Scalar(c.d)));
        // The integral images have the same size as the input and are inclusive: (0, 0) holds one
        // pixel, (1, 1) all four, and (1, 0) the two pixels of column 0.
        EXPECT_EQ(filter.m_integralmap2.at<double>(0, 0), c.square) << c.d;
        EXPECT_EQ(filter.m_integralmap2.at<double>(1, 1), 4 * c.square) << c.d;
        EXPECT_EQ(filter.m_integralmap.at<double>(1, 0), 2.0 * c.d) << c.d;
    }
}

TEST_F(HaarTest, BorderSizesAndFlatDisparity) {
    // The 9 x 9 patch at 90 on a field of 40 stands for a near head.
    cv::Mat disparity(320, 240, CV_16S, cv::Scalar(40));
    disparity(cv::Rect(100, 100, 9, 9)).setTo(90);
    filter.integralImage(disparity);
    haar_featur_tessan_t f;
    // Half-size 4 near the left edge: the outer squares of sizes 1 and 2 (edges 6 and
    // 8) reach column 0 or beyond, size 0 (edge 4) stays inside.
    filter.calc_haar_feature({2, 100, 11, 109}, f);
    ASSERT_EQ(f.haar_feature_list.size(), 3u);
    EXPECT_GT(f.haar_feature_list[0], -1);
    EXPECT_EQ(f.haar_feature_list[1], -1);
    EXPECT_EQ(f.haar_feature_list[2], -1);
    // Only size 0 is inside the image, so it is the maximum.
    EXPECT_EQ(f.haar_feature, f.haar_feature_list[0]);
    // haar_bbox keeps the box exactly as passed, fractions and all.
    EXPECT_EQ(f.haar_bbox, (std::vector<double>{2, 100, 11, 109}));
    // A head nearer than its ring is positive; flat disparity gives 0.
    filter.calc_haar_feature({96, 96, 112, 112}, f);
    EXPECT_GT(f.haar_feature_list[0], 0);
    // This box lies inside the flat field of 40 for every size, so each norm is 0.
    filter.calc_haar_feature({30, 200, 38, 208}, f);
    EXPECT_EQ(f.haar_feature_list, (std::vector<double>{0, 0, 0}));

    cv::Point anchor;
    int half = 0;
    box_division(cv::Rect(10, 20, 9, 5), anchor, half);
    EXPECT_EQ(anchor, cv::Point(14, 22));
    EXPECT_EQ(half, 2);
    // A corner outside the integral image gives 0.
    EXPECT_EQ(haar_feature_in_rect(filter.m_integralmap, cv::Rect(0, 0, 5, 5)), 0);
    EXPECT_EQ(haar_feature_in_rect(filter.m_integralmap, cv::Rect(1, 1, 238, 319)), 0);
    // An x and a width of INT_MAX, whose sum cannot fit an int, also give 0.
    EXPECT_EQ(haar_feature_in_rect(filter.m_integralmap, cv::Rect(INT_MAX, 5, INT_MAX, 5)), 0);
}

// Before the first integralImage the stored shape is 0 x 0, so every size is treated as out of the
// image.
TEST_F(HaarTest, EveryFeatureIsMinusOneBeforeTheFirstIntegralImage) {
    EXPECT_EQ(filter.m_disp_image_shape, cv::Size(0, 0));
    haar_featur_tessan_t f;
    filter.calc_haar_feature({100, 100, 130, 130}, f);
    EXPECT_EQ(f.haar_feature_list, (std::vector<double>{-1, -1, -1}));
    EXPECT_EQ(f.haar_feature, -1);
}

// An empty disparity leaves both integral images empty. The failed submatrix call is logged with
// its expression text, and features stay -1.
TEST_F(HaarTest, EmptyDisparityKeepsEmptyIntegralImages) {
    filter.integralImage(cv::Mat(0, 0, CV_16S));
    EXPECT_TRUE(filter.m_integralmap.empty());
    EXPECT_TRUE(filter.m_integralmap2.empty());
    EXPECT_NE(log().find("expression:opencv_submat(integral_image_origin_plus, cv::Rect(1, 1, in_disparity_image.cols, "
                         "in_disparity_image.rows), integral_image_origin)"),
              std::string::npos);
    haar_featur_tessan_t f;
    filter.calc_haar_feature({1, 1, 5, 5}, f);
    EXPECT_EQ(f.haar_feature, -1);
}

// A refusal throws std::runtime_error, and its message names the offending key in double quotes.
// Extra entries are accepted, as is a ring factor equal to its outer factor. A ring factor above
// its outer factor, such as 1.6 against 1.5, is refused.
TEST_F(HaarTest, ConfigurationRefusals) {
    const struct {
        const char* name;
        Json::Value config;
        const char* key;  // nullptr: accepted
    } cases[] = {
        {"three each", haar_config(kAll, kBorder), nullptr},
        {"extra entries", haar_config({1, 2, 3, 4}, {0, 0, 0, 9}), nullptr},
        {"ring equal to outer", haar_config({1, 2, 3}, {1, 2, 3}), nullptr},
        {"two outer factors", haar_config({1, 2}, kBorder), "all_edge_size_factor"},
        {"two ring factors", haar_config(kAll, {0.5, 0.5}), "border_edge_size_factor"},
        {"ring above outer", haar_config(kAll, {0.5, 1.6, 0.5}), "border_edge_size_factor"},
        {"division_num as text",
         [] {
             Json::Value c = haar_config(kAll, kBorder);
             c["HaarFilter"]["division_num"] = "four";
             return c;
         }(),
         "division_num"},
        {"factors not an array",
         [] {
             Json::Value c = haar_config(kAll, kBorder);
             c["HaarFilter"]["all_edge_size_factor"] = 1.5;
             return c;
         }(),
         "all_edge_size_factor"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            HaarFilter_Tessan f(c.config);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        if (c.key == nullptr) {
            EXPECT_EQ(message, "") << c.name;
        } else {
            EXPECT_NE(message.find(std::string("\"") + c.key + "\""), std::string::npos) << c.name << ": " << message;
        }
    }
    Json::Value no_section;
    no_section["other"] = 1;
    // A node without a HaarFilter section is refused as well.
    EXPECT_THROW(HaarFilter_Tessan{no_section}, std::runtime_error);
}

}  // namespace
