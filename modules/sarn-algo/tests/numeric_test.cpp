// Half-to-even rounding, floor division, box centres and the array helpers.

#include <cstdint>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/numcpp_wrapper.h"
#include "core/py_utils.h"
#include "log_capture.h"

namespace {

struct RoundCase {
    double value;
    int decimals;
    double expected;
};

TEST(BankersRoundTest, HalvesGoToTheEvenNeighbour) {
    // Halves stored exactly in binary, such as 0.125, 0.375, 0.0625 and ±2.5, go to the even
    // digit; 2.675, 1.005 and 0.285 are stored just under the half and round down, and -0.005 just
    // past it, so it rounds to -0.01.
    const RoundCase cases[] = {
        {0.125, 2, 0.12},   {0.375, 2, 0.38},   {-1.5, 0, -2.0},   {2.5, 0, 2.0},     {3.5, 0, 4.0},
        {-2.5, 0, -2.0},    {-3.5, 0, -4.0},    {-2.7, 0, -3.0},   {2.4999, 0, 2.0},  {2.675, 2, 2.67},
        {0.0625, 3, 0.062}, {0.1875, 3, 0.188}, {12.345, 1, 12.3}, {-0.005, 2, -0.01}, {1.005, 2, 1.0},   {0.285, 2, 0.28}, {7.0, 2, 7.0},
        {1.23456789, 9, 1.23456789},
    };
    for (const RoundCase& c : cases) {
        EXPECT_DOUBLE_EQ(py_bankers_round(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
    }
}

TEST(BankersRoundTest, LargeValuesRoundWithoutOverflow) {
    // Beyond the 32-bit range the integer part is kept exactly.
    EXPECT_DOUBLE_EQ(bankers_round_int(4294967296.5), 4294967296.0);
    EXPECT_DOUBLE_EQ(bankers_round_int(4294967297.5), 4294967298.0);
    EXPECT_DOUBLE_EQ(bankers_round_int(-3000000001.5), -3000000002.0);
    EXPECT_DOUBLE_EQ(py_bankers_round(30000000.125, 2), 30000000.12);
    EXPECT_DOUBLE_EQ(py_bankers_round(-1e12, 2), -1e12);
    // 2147483647.5 rounds up to 2147483648, one past the largest 32-bit int, with no wrap.
    EXPECT_DOUBLE_EQ(bankers_round_int(2147483647.5), 2147483648.0);
}

TEST(FloorDivTest, RoundsTowardMinusInfinity) {
    // Quotients are floored, so -7 / 2 and 7 / -2 both give -4; a zero divisor gives 0, and
    // results past the int range clamp to INT32_MAX or INT32_MIN.
    const struct {
        double a, b;
        int expected;
    } cases[] = {{-7, 2, -4}, {7, 2, 3}, {7, 0, 0}, {7.9, 1, 7}, {-0.5, 1, -1}, {7, -2, -4}, {0, 5, 0}, {1e20, 1, INT32_MAX},
                 {-1e20, 1, INT32_MIN}};
    for (const auto& c : cases) {
        EXPECT_EQ(py_floor_div(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

class ContourCenterTest : public LogCaptureTest {};

TEST_F(ContourCenterTest, HalvesTheFlooredMidpoint) {
    // The centre uses the first and third points: (100 + 120) / 2 = 110 and (40 + 60) / 2 = 50,
    // halved to (55, 25).
    EXPECT_EQ(py_contour_center({{100, 40}, {120, 40}, {120, 60}, {100, 60}}), cv::Point2d(55, 25));
    // The second point (0, 0) is ignored; 110.5 and 50.5 are floored to 110 and 50 before halving.
    EXPECT_EQ(py_contour_center({{101, 41}, {0, 0}, {120, 60}}), cv::Point2d(55, 25));
    // (-3 + 0) / 2 = -1.5 floors to -2, and halving gives -1.
    EXPECT_EQ(py_contour_center({{-3, -3}, {0, 0}, {0, 0}}), cv::Point2d(-1, -1));
    EXPECT_EQ(log(), "");
    // Too few points: nothing is read past the end.
    EXPECT_EQ(py_contour_center({{100, 40}, {120, 40}}), cv::Point2d(0, 0));
    EXPECT_NE(log().find("in_contour.size() >= 3"), std::string::npos);
}

TEST(WhereTest, IndicesOfTrueElements) {
    nc::NdArray<bool> row = {false, true, true, false};
    nc::NdArray<uint32_t> where = nc_where_1d(row);
    EXPECT_EQ(where.toStlVector(), (std::vector<uint32_t>{1, 2}));

    nc::NdArray<bool> mask = {{true, false, true}, {false, true, false}};
    auto indices = nc_where_2d(mask);
    // Row and column indices come in row-major order: (0, 0), (0, 2), (1, 1).
    EXPECT_EQ(indices.first.toStlVector(), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(indices.second.toStlVector(), (std::vector<uint32_t>{0, 2, 1}));

    EXPECT_EQ(nc_where_1d(nc::NdArray<bool>({false, false})).size(), 0u);
    EXPECT_EQ(nc_where_1d(nc::NdArray<bool>()).size(), 0u);
}

TEST(ImageValueByIndexTest, GathersAndChecksBounds) {
    nc::NdArray<uint32_t> image = {{1, 2, 3}, {4, 5, 6}};
    // Rows pair with columns: (0, 2), (1, 0) and (1, 1) give 3, 4 and 5 in a single row.
    nc::NdArray<uint32_t> values = get_image_value_by_index(image, {0, 1, 1}, {2, 0, 1});
    EXPECT_EQ(values.numRows(), 1u);
    EXPECT_EQ(values.toStlVector(), (std::vector<uint32_t>{3, 4, 5}));

    const struct {
        nc::NdArray<uint32_t> rows, cols;
    } bad[] = {{{2}, {0}}, {{0}, {3}}, {{0, 1}, {0}}};
    for (const auto& b : bad) {
        try {
            get_image_value_by_index(image, b.rows, b.cols);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(" is out of bounds for array of size "), std::string::npos);
        }
    }
}

TEST(HistogramTest, CountsPerBinAndEdges) {
    auto result = nc_histogram(nc::NdArray<double>({0, 1, 2, 3, 4}), 2, 0, 4);
    // Edges 0, 2, 4: 0 and 1 fall in [0, 2), while 2, 3 and 4 fill the last bin, which includes
    // its upper edge.
    EXPECT_EQ(result.first.toStlVector(), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(result.second.toStlVector(), (std::vector<double>{0, 2, 4}));
    EXPECT_EQ(result.first.numRows(), 1u);
    EXPECT_EQ(result.second.numRows(), 1u);

    // Outside values are dropped; inner edges open their bin; the last edge closes the last bin.
    auto edges = nc_histogram(nc::NdArray<double>({-0.1, 0, 0.9999, 1, 2.5, 3, 3.0001}), 3, 0, 3);
    // -0.1 and 3.0001 are dropped; 0 and 0.9999 go to the first bin, 1 to the second, 2.5 and 3 to
    // the third.
    EXPECT_EQ(edges.first.toStlVector(), (std::vector<uint32_t>{2, 1, 2}));
    EXPECT_EQ(edges.second.toStlVector(), (std::vector<double>{0, 1, 2, 3}));

    auto thirds = nc_histogram(nc::NdArray<double>({0.1}), 3, 0, 0.3);
    EXPECT_EQ(thirds.second.size(), 4u);
    // The last edge equals the stop value exactly.
    EXPECT_EQ(thirds.second[3], 0.3);
}

TEST(HistogramTest, ErrorTexts) {
    const struct {
        uint32_t bins;
        double start, end;
        const char* message;
    } cases[] = {{2, 4, 4, "stop value must be greater than the start value."},
                 {2, 5, 4, "stop value must be greater than the start value."},
                 {4294967295u, 0, 4, "number of bin edges must be >= 2."}};
    // Stop values not above the start, and the largest uint32 bin count, throw invalid_argument
    // with these messages.
    for (const auto& c : cases) {
        try {
            nc_histogram(nc::NdArray<double>({1}), c.bins, c.start, c.end);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }

    testing::internal::CaptureStdout();
    // Zero bins does not throw: it prints a message with no newline and returns two empty arrays.
    auto empty = nc_histogram(nc::NdArray<double>({1}), 0, 0, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "number of bins must be positive.");
    EXPECT_EQ(empty.first.size(), 0u);
    EXPECT_EQ(empty.second.size(), 0u);
}

TEST(NdArrayTest, LinspaceAndAccess) {
    nc::NdArray<double> l = nc::linspace(0, 1, 5);
    // Five points from 0 to 1 include both ends.
    EXPECT_EQ(l.toStlVector(), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    nc::NdArray<int> a(2, 2, 7);
    a(1, 0) = 3;
    // Flat index 2 is row 1, column 0 in row-major order; index 4 and column 2 are past the 2 x 2
    // array and throw.
    EXPECT_EQ(a.at(2), 3);
    EXPECT_THROW(a.at(4), std::invalid_argument);
    EXPECT_THROW(a.at(0, 2), std::invalid_argument);
}

}  // namespace
