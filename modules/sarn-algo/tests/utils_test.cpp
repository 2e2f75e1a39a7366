// Geometry, region, detection-box and text helpers, and the validity checks.

#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utils.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// LogCaptureTest supplies log() and clear_log(); the tests read the captured text to check whether
// a helper reported a failed expression, which one, and in what order.
class UtilsTest : public LogCaptureTest {};

// The region's height spans x and its width spans y: height 5 gives a half-extent of 5/2 = 2 after
// integer truncation, so x runs over [-2, 2]; width 10 gives y over [-5, 5]. Both ends count as
// inside.
TEST_F(UtilsTest, RegionBoundsAreInclusiveWithTruncatedHalves) {
    obj_track_region_t region;
    region.center_x = 0;
    region.center_y = 0;
    region.width = 10;
    region.height = 5;
    const struct {
        cv::Point3d p;
        bool inside;
    } cases[] = {
        {{2.0, -5.0, -60.0}, true}, {{-2.0, 5.0, 0}, true},    {{2.01, 0, 0}, false}, {{-2.01, 0, 0}, false},
        {{0, 5.01, 0}, false},      {{0, -5.01, 0}, false},    {{0, 0, -60.01}, false}, {{0, 0, 1e9}, true},
        {{NAN, 0, 0}, false},       {{0, 0, NAN}, false},
    };
    // The 3D overload also bounds z, from below only: -60 is inside, -60.01 is outside and 1e9 is
    // inside. NaN in x or z fails every comparison and lands outside.
    for (const auto& c : cases) {
        EXPECT_EQ(point_is_in_region(c.p, region), c.inside) << c.p;
    }
    // The 2D overload checks x and y only; (2.5, 0) passes the untruncated half-height 2.5 but not
    // the truncated 2.
    EXPECT_TRUE(point_is_in_region(cv::Point2d(2, 5), region));
    EXPECT_TRUE(point_is_in_region(cv::Point2d(0, 0), region));
    EXPECT_FALSE(point_is_in_region(cv::Point2d(2.5, 0), region));

    // The half-height is truncated before it is doubled, so the rect width is 2 * 2 = 4, not 5.
    // The rect starts at x = -2 and spans y from -5 with height 10.
    EXPECT_EQ(obj_track_region_to_cv_rect(region), cv::Rect(-2, -5, 4, 10));
    obj_track_region_t negative = region;
    negative.height = -5;
    // A negative height gives the same rect, so only the magnitude of the extent is used.
    EXPECT_EQ(obj_track_region_to_cv_rect(negative), cv::Rect(-2, -5, 4, 10));

    // Going back swaps the axes again: rect width 4 becomes the region height and rect height 10
    // becomes the width. The centre is top-left plus half of each size, (0 + 2, 0 + 5).
    obj_track_region_t back = cv_rect_to_obj_track_region(cv::Rect(0, 0, 4, 10));
    EXPECT_EQ(back.center_x, 2);
    EXPECT_EQ(back.center_y, 5);
    EXPECT_EQ(back.width, 10);
    EXPECT_EQ(back.height, 4);
}

TEST_F(UtilsTest, ContourHelpers) {
    cv::Point centroid(-7, -7);
    // A single point and three collinear points enclose no area. Both calls return false and leave
    // the output point as it was.
    EXPECT_FALSE(centroid_of_contour({{3, 3}}, centroid));
    EXPECT_FALSE(centroid_of_contour({{0, 0}, {4, 4}, {8, 8}}, centroid));
    EXPECT_EQ(centroid, cv::Point(-7, -7));  // untouched
    // The square spans 0 to 9, so the centroid is 4.5 on each axis, stored in an integer point as
    // 4.
    EXPECT_TRUE(centroid_of_contour({{0, 0}, {9, 0}, {9, 9}, {0, 9}}, centroid));
    EXPECT_EQ(centroid, cv::Point(4, 4));

    std::vector<cv::Point> lower = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // In these cases the result follows the first point. A first point on the edge passes even
    // though (50, 50) lies outside, and a first point outside fails even though (5, 5) lies
    // inside.
    EXPECT_TRUE(contour_is_within_contour({{10, 5}, {50, 50}}, lower));  // first point on the edge
    EXPECT_TRUE(contour_is_within_contour({{5, 5}}, lower));
    EXPECT_FALSE(contour_is_within_contour({{11, 5}, {5, 5}}, lower));
    EXPECT_FALSE(contour_is_within_contour({}, lower));

    std::vector<cv::Point2d> polygon = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // Boundary points count as inside: the corner (10, 10) passes, while 10.5 on x fails.
    EXPECT_TRUE(point_is_in_contour(polygon, {10, 10}));
    EXPECT_TRUE(point_is_in_contour(polygon, {0.5, 9.5}));
    EXPECT_FALSE(point_is_in_contour(polygon, {10.5, 5}));
    // The log is checked empty here so that the entry found next can only come from the
    // empty-polygon call.
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(point_is_in_contour({}, {0, 0}));
    EXPECT_NE(log().find("expression:(!in_contour.empty()), line:"), std::string::npos);

    // Halving rounds toward negative infinity, not toward zero: 5 -> 2, -3 -> -2 and -1 -> -1,
    // while 0 stays 0.
    EXPECT_EQ(convert_contour_from_640_to_320({{5, -3}, {4, 4}, {-1, 0}}),
              (std::vector<cv::Point>{{2, -2}, {2, 2}, {-1, 0}}));

    cnn_object_t box;
    box.left = 1;
    box.top = 2;
    box.right = 3;
    box.bottom = 4;
    std::vector<cv::Point> contour = {{9, 9}};
    // The four corners are appended clockwise from top-left after what the vector already holds;
    // the existing (9, 9) is kept.
    cnn_object_to_contour(box, contour);
    EXPECT_EQ(contour, (std::vector<cv::Point>{{9, 9}, {1, 2}, {3, 2}, {3, 4}, {1, 4}}));
}

// Only the contour is filled: four corners clockwise from (x, y). Every other field keeps its
// default.
inner_cnn_object_t box_object(int x, int y, int w, int h) {
    inner_cnn_object_t o;
    o.contour = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    return o;
}

// The expected values fit the part of the head's bounding rectangle covered by the body's, divided
// by the head rectangle's area. Each rectangle is one pixel wider than its coordinate span.
// Traced: head (0,0,10,10) and a body starting at x 5 overlap 5 x 10 = 50 of 100, which gives 0.5;
// boxes at x 0 and x 10 only touch and give 0.
TEST_F(UtilsTest, HeadShareCoveredByBody) {
    const struct {
        inner_cnn_object_t head, body;
        double expected;
    } cases[] = {
        {box_object(10, 10, 9, 9), box_object(0, 0, 99, 99), 1.0},
        {box_object(10, 10, 9, 9), box_object(10, 10, 9, 9), 1.0},
        {box_object(0, 0, 9, 9), box_object(5, 0, 99, 99), 0.5},
        {box_object(0, 0, 9, 9), box_object(50, 50, 9, 9), 0.0},
        {box_object(0, 0, 9, 9), box_object(10, 0, 9, 9), 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(iou_of_head_and_body(c.head, c.body), c.expected);
    }
    // A head without area gives 0 instead of dividing by zero.
    inner_cnn_object_t empty_head;
    // A default object has an empty contour, hence no area; the helper returns 0 rather than
    // dividing by it.
    EXPECT_EQ(iou_of_head_and_body(empty_head, box_object(0, 0, 9, 9)), 0.0);

    std::vector<inner_cnn_object_t> bodies = {box_object(5, 0, 99, 99), box_object(0, 0, 99, 99)};
    // The best body decides: 0.5 from the first and 1.0 from the second give 1.0. An empty body
    // list gives 0.
    EXPECT_DOUBLE_EQ(head_iou_with_body_list(box_object(0, 0, 9, 9), bodies), 1.0);
    EXPECT_EQ(head_iou_with_body_list(box_object(0, 0, 9, 9), {}), 0.0);
}

// Builds an N x 1 CV_64FC1 column, one row per value, in the shape the appearance helpers read bin
// by bin.
cv::Mat histogram_column(std::initializer_list<double> values) {
    cv::Mat m(static_cast<int>(values.size()), 1, CV_64FC1);
    int i = 0;
    for (double v : values) {
        m.at<double>(i++) = v;
    }
    return m;
}

TEST_F(UtilsTest, AppearanceDistance) {
    cv::Mat zeros = histogram_column({0, 0, 0, 0, 0, 0, 0, 0});
    cv::Mat ones = histogram_column({1, 1, 1, 1, 1, 1, 1, 1});
    cv::Mat twos = histogram_column({2, 0, 0, 0, 0, 0, 0, 0});
    // An empty first list gives 0 without logging anything.
    EXPECT_EQ(get_appearance_distance({}, {ones}), 0.0);
    EXPECT_DOUBLE_EQ(get_appearance_distance({zeros, zeros}, {zeros, zeros}), 0.0);
    // Squared bin differences are summed over every pair, then rooted: zeros against ones adds 8 x
    // 1 = 8, zeros against twos adds 2^2 = 4, so the result is sqrt(12).
    EXPECT_DOUBLE_EQ(get_appearance_distance({zeros, zeros}, {ones, twos}), std::sqrt(8.0 + 4.0));
    // A shorter second list is compared over the common length.
    EXPECT_DOUBLE_EQ(get_appearance_distance({zeros, zeros, zeros}, {ones}), std::sqrt(8.0));
    EXPECT_EQ(log(), "");
    // A matrix with fewer than 8 bins stops the sum: the total so far, without the root.
    cv::Mat short_column = histogram_column({3, 3});
    EXPECT_DOUBLE_EQ(get_appearance_distance({ones, short_column}, {zeros, zeros}), 8.0);
    EXPECT_NE(log().find("expression:opencv_get_mat_point_double_value(appearance1[i], cv::Point(0, j), hist_value1)"),
              std::string::npos);
    clear_log();
    // The pair fails at bin 2, after bins 0 and 1 would have added (1-3)^2 + (1-3)^2 = 8. The
    // result is still 0, so a pair's bins only reach the total once the whole pair has been read.
    EXPECT_DOUBLE_EQ(get_appearance_distance({ones}, {short_column}), 0.0);
    EXPECT_NE(log().find("hist_value2), line:"), std::string::npos);
}

TEST_F(UtilsTest, BoxesTextsAndHashes) {
    cnn_object_t head;
    head.type = CNN_OBJECT_TYPE_HEAD;
    head.left = 10;
    head.top = 20;
    head.right = 30;
    head.bottom = 40;
    head.confidence = 0.5;
    // Coordinates print with one decimal and confidence with four, joined by the type name. A type
    // without a name, such as wheelchair here, prints as "undefined".
    EXPECT_EQ(hash_of_cnn_object(head), "10.0_20.0_30.0_40.0_head_0.5000");
    head.type = CNN_OBJECT_TYPE_WHEELCHAIR;
    EXPECT_EQ(hash_of_cnn_object(head), "10.0_20.0_30.0_40.0_undefined_0.5000");
    // Area is width times height, (30-10) x (40-20) = 400. A zero width, or a bottom above the
    // top, gives 0 rather than a negative value.
    EXPECT_EQ(area_of_cnn_object(head), 400.0);
    head.right = head.left;
    EXPECT_EQ(area_of_cnn_object(head), 0.0);
    head.right = 30;
    head.bottom = 5;
    EXPECT_EQ(area_of_cnn_object(head), 0.0);

    // Only the first four values are used and 99 is ignored. One-decimal formatting prints 1.25 as
    // 1.2 and 4.75 as 4.8. The class prints as an integer and the score with four decimals,
    // 0.123456 -> 0.1235.
    EXPECT_EQ(hash_of_cnn_result({1.25, 2, 3, 4.75, 99}, 2, 0.123456), "1.2_2.0_3.0_4.8_2_0.1235");
    EXPECT_EQ(log(), "");
    // Fewer than four values: reported, the missing ones read as 0.
    EXPECT_EQ(hash_of_cnn_result({1, 2}, 1, 0.5), "1.0_2.0_0.0_0.0_1_0.5000");
    EXPECT_NE(log().find("in_box.size() >= 4"), std::string::npos);

    const char* types[] = {"undefined", "head", "body", "babystroller", "luggage", "undefined", "undefined", "undefined"};
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(cnn_type_to_string(t), types[t]);
    }
    const char* sources[] = {"NONE", "KDU1", "KDU2", "BOTH"};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(source_to_string(static_cast<object_sourct_t>(s)), sources[s]);
    }
    EXPECT_EQ(source_to_string(static_cast<object_sourct_t>(7)), "false");
    EXPECT_EQ(string_of_mat_type(CV_8UC1), "CV_8UC1");
    EXPECT_EQ(string_of_mat_type(CV_16UC1), "CV_16U");
    EXPECT_EQ(string_of_mat_type(CV_16SC1), "CV_16SC1");
    EXPECT_EQ(string_of_mat_type(CV_32FC1), "CV_32FC1");
    EXPECT_EQ(string_of_mat_type(CV_8UC3), "CV_8UC3");
    EXPECT_EQ(string_of_mat_type(CV_16SC3), "CV_16SC3");
    // A type missing from the helper's table prints as "undefined" followed by its number.
    EXPECT_EQ(string_of_mat_type(6), "undefined 6");
    EXPECT_EQ(point_string(cv::Point3d(1, -2.345, 3.14159)), "(1.00, -2.35, 3.14)");
    // Euclidean distance: sqrt(1 + 4 + 4) = 3.
    EXPECT_DOUBLE_EQ(get_point_distance({0, 0, 0}, {1, 2, 2}), 3.0);
}

// The mean is taken over the last window values: {1,2,3,4} with window 2 gives (3+4)/2 = 3.5. A
// window at least as large as the vector averages all of it. An empty vector, or a window of zero
// or less, gives 0.
TEST_F(UtilsTest, LastMeanWindow) {
    const struct {
        std::vector<double> values;
        int window;
        double expected;
    } cases[] = {
        {{1, 2, 3, 4}, 2, 3.5}, {{1, 2, 3, 4}, 10, 2.5}, {{1, 2, 3, 4}, 4, 2.5}, {{5}, 1, 5},
        {{}, 3, 0},             {{1, 2}, 0, 0},          {{1, 2}, -4, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(get_vector_last_mean_value(c.values, c.window), c.expected) << c.window;
    }
}

TEST_F(UtilsTest, RectifiesBoxesThroughForwardMaps) {
    remap_forward_t forward;
    forward.mapLx_forward = cv::Mat(50, 50, CV_32FC1);
    forward.mapLy_forward = cv::Mat(50, 50, CV_32FC1);
    for (int r = 0; r < 50; ++r) {
        for (int c = 0; c < 50; ++c) {
            // Each map cell at (row r, col c) holds the rectified x = 0.5c + 0.75 and y = 0.5r -
            // 0.75.
            forward.mapLx_forward.at<float>(r, c) = c * 0.5f + 0.75f;
            forward.mapLy_forward.at<float>(r, c) = r * 0.5f - 0.75f;
        }
    }
    cnn_object_t inside;
    inside.type = CNN_OBJECT_TYPE_BODY;
    inside.confidence = 0.9;
    inside.left = 10;
    inside.top = 4;
    inside.right = 20;
    inside.bottom = 8;
    cnn_object_t outside = inside;
    // A right edge at 60 lies beyond the 50 columns of the maps, so this box's corners cannot be
    // looked up.
    outside.right = 60;
    std::vector<inner_cnn_object_t> out(1);
    // The call still returns true. The unmappable box is only logged and skipped.
    EXPECT_TRUE(rectify_cnn_object_forward({inside, outside, inside}, out, forward));
    // Results are appended after the one element already in out, so the two mappable boxes make
    // three entries and out[1] is the first new one.
    ASSERT_EQ(out.size(), 3u);  // the box past the map is skipped
    const inner_cnn_object_t& r = out[1];
    EXPECT_EQ(r.type, CNN_OBJECT_TYPE_BODY);
    EXPECT_EQ(r.prob, 0.9);
    EXPECT_EQ(r.origin_object.right, 20);
    // Corners are looked up at (row = y, col = x) and truncated: (10, 4) maps to (5.75, 1.25) ->
    // (5, 1), and (20, 8) maps to (10.75, 3.25) -> (10, 3).
    EXPECT_EQ(r.contour, (std::vector<cv::Point>{{5, 1}, {10, 1}, {10, 3}, {5, 3}}));
    EXPECT_FALSE(r.is_reserved);
    EXPECT_EQ(r.prefilter_status, CNN_FILTER_REASON_NONE);
    EXPECT_NE(log().find("expression:opencv_undistort_points_forward(origin_point_list, rectified_point_list, "
                         "remap_forward), line:"),
              std::string::npos);
}

TEST_F(UtilsTest, Printers) {
    cnn_object_t box;
    box.type = CNN_OBJECT_TYPE_PACKAGE;
    box.confidence = 0.25;
    box.left = 1;
    box.top = 2;
    box.right = 11;
    box.bottom = 22;
    cnn_object_t odd = box;
    odd.type = static_cast<cnn_object_type_t>(9);
    // Each box prints as (left, top, width, height): 11-1 = 10 and 22-2 = 20. A type without a
    // name prints as its number.
    print_cnn_object_list("boxes", {box, odd});
    EXPECT_EQ(log(),
              "boxes:(2)\ncnn type:package, prob:0.2500, bounding box:(1, 2, 10, 20)\n"
              "cnn type:9, prob:0.2500, bounding box:(1, 2, 10, 20)\n");

    clear_log();
    inner_cnn_object_t inner = box_object(0, 0, 4, 2);
    inner.type = CNN_OBJECT_TYPE_HEAD;
    inner.prob = 0.5;
    inner.origin_object = box;
    inner.haar_feature.max_haar_feature = 1.234;
    inner_cnn_object_t no_contour;
    print_inner_cnn_object_list("inner", {inner, no_contour});
    // The comparison stops at the first "file:", so only the list header and the first object are
    // checked, not the error entry that follows. That object's bounding box is one pixel wider
    // than its contour span (5 x 3), while its contour area is 4 x 2 = 8.
    EXPECT_EQ(log().substr(0, log().find("file:")),
              "inner:(2)\ncnn type:head, prob:0.5000, prefilter_status:0, origin_cnn:(1,2,10,20), bounding "
              "box:(0,0,5,3), haar:1.23, area:8, contour:(0,0),(4,0),(4,2),(0,2),\n");
    // The object without a contour makes the area computation fail, and that failure is logged.
    EXPECT_NE(log().find("expression:opencv_contour_area(cnn_object.contour, area), line:"), std::string::npos);

    testing::internal::CaptureStdout();
    // Output goes to stdout in ascending disparity order, 3 before 7. Each point is shifted by the
    // rect's top-left, so (1, 2) becomes (11, 22).
    print_contour_value_map({{7, {{1, 2, 7}}}, {3, {{0, 0, 3}, {1, 0, 3}}}}, cv::Rect(10, 20, 5, 5));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "disparity:3, values: (10,20,3),(11,20,3),\ndisparity:7, values: (11,22,7),\n");
    // No expectation follows; with empty images these calls only have to return.
    show_disparity_image("x", cv::Mat(), 1.0);
    show_rgb_image("x", cv::Mat());
}

TEST_F(UtilsTest, DurationAndDirectories) {
    timeval start;
    gettimeofday(&start, nullptr);
    start.tv_sec -= 2;
    timeval kept = start;
    // The result is in milliseconds, so a start two seconds back gives at least 1999. With false,
    // start is left unchanged.
    double elapsed = calculate_duration(start, false);
    EXPECT_GE(elapsed, 1999.0);
    EXPECT_EQ(start.tv_sec, kept.tv_sec);
    // With true, start is reset to the current time, which is later than the kept copy.
    calculate_duration(start, true);
    EXPECT_GT(start.tv_sec, kept.tv_sec);

    TempDir dir;
    std::string path = dir.file("made");
    // Only one directory level is created. Creating an existing path again returns false, and so
    // does a path whose parent is missing.
    EXPECT_TRUE(make_dir(path));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(make_dir(path));
    EXPECT_FALSE(make_dir(dir.file("no/such/parent")));
}

// Every field lies inside the bounds checked below, so each case can break exactly one of them by
// editing a copy.
track_core_config_t valid_config() {
    track_core_config_t c;
    c.camera.baseline = 12.0f;
    c.camera.remap_parameter.x_focal_length = 400;
    c.camera.remap_parameter.y_focal_length = 400;
    c.camera.disparity_range = 32;
    c.camera.remap_parameter.disparity_shift = 5;
    c.camera.disparity_fps = 15;
    c.camera.rgb_fps = 15;
    c.image_width = 320;
    c.image_height = 240;
    c.origin_config.shift_x = 0;
    c.origin_config.shift_y = 0;
    c.ground_height = 250;
    return c;
}

// All bounds are open except disparity_shift, which accepts 0: baseline in (5, 30), focal lengths
// in (100, 700), disparity_range exactly 16 or 32, shift in [0, 30), and both frame rates above 0.
TEST_F(UtilsTest, CameraBounds) {
    using Edit = void (*)(track_camera_params_t&);
    const struct {
        Edit edit;
        bool valid;
        const char* expression;
    } cases[] = {
        {[](track_camera_params_t& c) { c.baseline = 5.0f; }, false,
         "(5.0 < in_camera_config.baseline && in_camera_config.baseline < 30.0)"},
        {[](track_camera_params_t& c) { c.baseline = 30.0f; }, false,
         "(5.0 < in_camera_config.baseline && in_camera_config.baseline < 30.0)"},
        {[](track_camera_params_t& c) { c.baseline = 5.0001f; }, true, ""},
        {[](track_camera_params_t& c) { c.baseline = 29.999f; }, true, ""},
        {[](track_camera_params_t& c) { c.remap_parameter.x_focal_length = 100; }, false,
         "(100 < in_camera_config.remap_parameter.x_focal_length && in_camera_config.remap_parameter.x_focal_length < "
         "700)"},
        {[](track_camera_params_t& c) { c.remap_parameter.x_focal_length = 700; }, false,
         "(100 < in_camera_config.remap_parameter.x_focal_length && in_camera_config.remap_parameter.x_focal_length < "
         "700)"},
        {[](track_camera_params_t& c) { c.remap_parameter.x_focal_length = 101; }, true, ""},
        {[](track_camera_params_t& c) { c.remap_parameter.x_focal_length = 699; }, true, ""},
        {[](track_camera_params_t& c) { c.remap_parameter.y_focal_length = 100; }, false,
         "(100 < in_camera_config.remap_parameter.y_focal_length && in_camera_config.remap_parameter.y_focal_length < "
         "700)"},
        {[](track_camera_params_t& c) { c.remap_parameter.y_focal_length = 699; }, true, ""},
        {[](track_camera_params_t& c) { c.disparity_range = 24; }, false,
         "(in_camera_config.disparity_range == 16) || (in_camera_config.disparity_range == 32)"},
        {[](track_camera_params_t& c) { c.disparity_range = 16; }, true, ""},
        {[](track_camera_params_t& c) { c.disparity_range = 33; }, false,
         "(in_camera_config.disparity_range == 16) || (in_camera_config.disparity_range == 32)"},
        {[](track_camera_params_t& c) { c.remap_parameter.disparity_shift = -1; }, false,
         "(0 <= in_camera_config.remap_parameter.disparity_shift) && (in_camera_config.remap_parameter.disparity_shift "
         "< 30)"},
        {[](track_camera_params_t& c) { c.remap_parameter.disparity_shift = 30; }, false,
         "(0 <= in_camera_config.remap_parameter.disparity_shift) && (in_camera_config.remap_parameter.disparity_shift "
         "< 30)"},
        {[](track_camera_params_t& c) { c.remap_parameter.disparity_shift = 0; }, true, ""},
        {[](track_camera_params_t& c) { c.remap_parameter.disparity_shift = 29; }, true, ""},
        {[](track_camera_params_t& c) { c.disparity_fps = 0; }, false, "in_camera_config.disparity_fps > 0"},
        {[](track_camera_params_t& c) { c.rgb_fps = 0; }, false, "in_camera_config.rgb_fps > 0"},
        {[](track_camera_params_t& c) { c.rgb_fps = 1; }, true, ""},
        // The first failed bound is the one reported.
        {[](track_camera_params_t& c) {
             // Both baseline and rgb_fps are broken here, yet only the baseline bound is logged,
             // so the check stops at its first failure.
             c.baseline = 1;
             c.rgb_fps = 0;
         },
         false, "(5.0 < in_camera_config.baseline && in_camera_config.baseline < 30.0)"},
    };
    for (const auto& c : cases) {
        clear_log();
        track_camera_params_t camera = valid_config().camera;
        c.edit(camera);
        EXPECT_EQ(camera_config_is_valid(camera), c.valid) << c.expression;
        if (c.valid) {
            EXPECT_EQ(log(), "");
        } else {
            // The log must name the exact failed expression text, followed by its line entry.
            EXPECT_NE(log().find(std::string("expression:") + c.expression + ", line:"), std::string::npos) << log();
            // find returns the first "failed.\n". It sits at size - 8, the length of that text,
            // only if it is also the last, so exactly one entry was written.
            EXPECT_EQ(log().find("failed.\n"), log().size() - 8) << "exactly one entry";
        }
    }
}

// Image sizes must be above 0, shift_x within (-120, 120), shift_y within (-100, 100) and
// ground_height within (0, 500), all open bounds.
TEST_F(UtilsTest, CoreBounds) {
    using Edit = void (*)(track_core_config_t&);
    const struct {
        Edit edit;
        bool valid;
        const char* expression;
    } cases[] = {
        {[](track_core_config_t&) {}, true, ""},
        {[](track_core_config_t& c) { c.image_height = 0; }, false, "in_config_params.image_height > 0"},
        {[](track_core_config_t& c) { c.image_width = 0; }, false, "in_config_params.image_width > 0"},
        {[](track_core_config_t& c) { c.origin_config.shift_x = -120; }, false,
         "(-120 < in_config_params.origin_config.shift_x && in_config_params.origin_config.shift_x < 120)"},
        {[](track_core_config_t& c) { c.origin_config.shift_x = -119; }, true, ""},
        {[](track_core_config_t& c) { c.origin_config.shift_x = 119; }, true, ""},
        {[](track_core_config_t& c) { c.origin_config.shift_x = 120; }, false,
         "(-120 < in_config_params.origin_config.shift_x && in_config_params.origin_config.shift_x < 120)"},
        {[](track_core_config_t& c) { c.origin_config.shift_y = 100; }, false,
         "(-100 < in_config_params.origin_config.shift_y && in_config_params.origin_config.shift_y < 100)"},
        {[](track_core_config_t& c) { c.origin_config.shift_y = -99; }, true, ""},
        {[](track_core_config_t& c) { c.ground_height = 0; }, false,
         "(0 < in_config_params.ground_height && in_config_params.ground_height < 500)"},
        {[](track_core_config_t& c) { c.ground_height = 500; }, false,
         "(0 < in_config_params.ground_height && in_config_params.ground_height < 500)"},
        {[](track_core_config_t& c) { c.ground_height = 1; }, true, ""},
        {[](track_core_config_t& c) { c.ground_height = 499; }, true, ""},
    };
    for (const auto& c : cases) {
        clear_log();
        track_core_config_t config = valid_config();
        c.edit(config);
        EXPECT_EQ(core_config_is_valid(config), c.valid) << c.expression;
        if (c.valid) {
            EXPECT_EQ(log(), "");
        } else {
            EXPECT_NE(log().find(std::string("expression:") + c.expression + ", line:"), std::string::npos) << log();
        }
    }

    // A bad camera logs its own bound first, then the camera check.
    clear_log();
    track_core_config_t config = valid_config();
    config.camera.disparity_range = 24;
    EXPECT_FALSE(core_config_is_valid(config));
    // A bad camera writes two entries: the camera's own failed bound first, then the core check's
    // failed camera_config_is_valid call.
    size_t camera_entry = log().find("expression:(in_camera_config.disparity_range == 16)");
    size_t core_entry = log().find("expression:camera_config_is_valid(in_config_params.camera), line:");
    ASSERT_NE(camera_entry, std::string::npos);
    ASSERT_NE(core_entry, std::string::npos);
    EXPECT_LT(camera_entry, core_entry);
}

TEST_F(UtilsTest, DisparityImageSize) {
    track_core_config_t config = valid_config();
    // A null image returns false without writing to the log.
    EXPECT_FALSE(disparity_image_is_valid(nullptr, config));
    EXPECT_EQ(log(), "");
    cv::Mat good(240, 320, CV_16SC1);
    EXPECT_TRUE(disparity_image_is_valid(&good, config));
    cv::Mat other_type(240, 320, CV_8UC3);
    // Only the size is compared with the configuration, not the pixel type, so an 8-bit
    // three-channel image passes.
    EXPECT_TRUE(disparity_image_is_valid(&other_type, config));
    cv::Mat transposed(320, 240, CV_16SC1);
    EXPECT_FALSE(disparity_image_is_valid(&transposed, config));
    // Rows are compared with image_height and columns with image_width, so a 320 x 240 (rows x
    // cols) image fails and the message gives both sizes.
    EXPECT_EQ(log(), "image is invalid, expected image width:320, height:240, actual image width:240, height:320\n");
}

}  // namespace
