// The head extractor: statuses of head and body boxes, heads and luggage of the
// disparity foreground, complete head records from boxes, the helper functions and
// the read-only threshold lookups in g_algo_config.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/HeadExtractor.h"
#include "core/py_utils.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"
#include "log_capture.h"
#include "sensor_fixture.h"

namespace {

// Parses a JSON literal into a Json::Value; a parse failure is reported through EXPECT_TRUE with
// the reader's error text, so a broken fixture string fails the test instead of passing silently.
Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    EXPECT_TRUE(Json::parseFromStream(builder, stream, &value, &errors)) << errors;
    return value;
}

// Threshold values grouped by section under "config"; SetUp installs them into the global
// g_algo_config before each test, and set_threshold edits single entries afterwards.
const char* kThresholds = R"({"config": {
  "ObjExtractor": {
    "contours_area_prefilter_threshold": 100, "aspect_ratio_threshold": 3,
    "area_classification_min_threshold": 20, "area_classification_max_threshold": 400,
    "height_classification_threshold": 100, "roundness_threshold": 0.5,
    "fore_haar_feature_threshold": 0, "disp_fore_ratio_threshold": 0.5},
  "DispAnalysis": {"haar_feature_threshold": 0}}})";

class HeadExtractorTest : public LogCaptureTest {
protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // Every test starts from the same thresholds, since g_algo_config is global and earlier
        // tests change it.
        g_algo_config = parse(kThresholds);
    }
    void TearDown() override {
        // Reset to null so no threshold edited by one test is seen by the next fixture or another
        // suite.
        g_algo_config = Json::Value();
        LogCaptureTest::TearDown();
    }
    static void set_threshold(const char* section, const char* key, double value) {
        // Writes straight into the global; the next extractor call reads the new value, which is
        // how the cases below move one threshold at a time.
        g_algo_config["config"][section][key] = value;
    }

    sensor_fixture::World world;
    HeadExtractor extractor;
    // A tracking region wide enough that none of the expected world points in these tests falls
    // outside it; the "outside region" case swaps in a tiny one.
    obj_track_region_t everywhere{0, 0, 4000, 4000};
};

inner_cnn_object_t box_640(int left, int top, int right, int bottom, double prob = 0.8,
                           cnn_filter_reason_t filter = CNN_FILTER_REASON_NONE) {
    // Builds a head box in 640-wide coordinates; the extractor works on a 320-wide disparity, so
    // (180, 200)-(220, 240) lands on (90, 100)-(110, 120) in head_scene.
    inner_cnn_object_t cnn;
    cnn.type = CNN_OBJECT_TYPE_HEAD;
    cnn.prob = prob;
    // The origin_object initialiser lists top before left and bottom before right, matching its
    // field order.
    cnn.origin_object = {CNN_OBJECT_TYPE_HEAD, prob, top, left, bottom, right};
    cnn.contour = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    cnn.prefilter_status = filter;
    // Area is width times height in 640 pixels, e.g. (0, 0, 100, 200) gives 20000 as checked on
    // the body record.
    cnn.area = (right - left) * (bottom - top);
    return cnn;
}

// A head seen from above inside the 320 box (90, 100)-(110, 120): disparity 12 with a
// raised centre of 14 on (95, 105)-(105, 115).
cv::Mat head_scene() {
    cv::Mat disparity = cv::Mat::zeros(240, 320, CV_16S);
    // A 21 by 21 rectangle so that both corners, 90..110 and 100..120, are included.
    disparity(cv::Rect(90, 100, 21, 21)).setTo(12);
    disparity(cv::Rect(95, 105, 11, 11)).setTo(14);
    return disparity;
}

TEST_F(HeadExtractorTest, ConfigurationLookupsAreReadOnly) {
    EXPECT_EQ(algo_config_number("ObjExtractor", "roundness_threshold"), 0.5);
    const std::string before = g_algo_config.toStyledString();
    // Missing keys and sections read as 0. The styled-string comparison checks that the lookup did
    // not create members, which non-const jsoncpp operator[] would do.
    EXPECT_EQ(algo_config_number("ObjExtractor", "missing_key"), 0);
    EXPECT_EQ(algo_config_number("MissingSection", "roundness_threshold"), 0);
    EXPECT_EQ(g_algo_config.toStyledString(), before);  // nothing was added

    // A non-numeric value, and a section that is not an object, must also read as 0 rather than
    // throwing.
    g_algo_config["config"]["ObjExtractor"]["roundness_threshold"] = "high";
    g_algo_config["config"]["DispAnalysis"] = 7;
    EXPECT_EQ(algo_config_number("ObjExtractor", "roundness_threshold"), 0);
    EXPECT_EQ(algo_config_number("DispAnalysis", "haar_feature_threshold"), 0);
    g_algo_config["config"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(algo_config_number("ObjExtractor", "aspect_ratio_threshold"), 0);
    g_algo_config = Json::Value();
    EXPECT_EQ(algo_config_number("ObjExtractor", "aspect_ratio_threshold"), 0);
    // Even a lookup on a null root must not turn the root into an object.
    EXPECT_TRUE(g_algo_config.isNull());
}

TEST_F(HeadExtractorTest, HelperFunctions) {
    // Rect(10, 20, 40, 60) gives left_top_right_bottom, with right 10 + 40 = 50 and bottom 20 + 60
    // = 80, then the probability to four decimals.
    EXPECT_EQ(hash_of_contour_rect(cv::Rect(10, 20, 40, 60), 1.0), "10_20_50_80_fore_1.0000");
    EXPECT_EQ(get_aspect_ratio({{0, 0}, {4, 0}, {4, 2}, {0, 2}}), 2);
    // An empty contour gives a ratio of 1, not a division by zero.
    EXPECT_EQ(get_aspect_ratio({}), 1);
    const struct {
        std::vector<int> values;
        int min_area;
        int result;
    } cases[] = {{{5, 5, 3, 3, 3, 0}, 3, 3}, {{5, 5, 3, 3, 3, 0}, 6, 0}, {{5, 5, 3, 3, 3, 0}, 7, 0},
                 {{7, 4}, 1, 7},             {{}, 1, 0},                {{9, 2, 2}, 5, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(depth_value_in_vector(c.values, c.min_area), c.result) << c.min_area;
    }

    // The clipped contour holds the two highest values inside the contour.
    cv::Mat image = head_scene();
    std::vector<cv::Point> outline = {{90, 100}, {110, 100}, {110, 120}, {90, 120}};
    std::vector<cv::Point> clipped;
    get_clipped_contour(image, outline, clipped);
    // The expected bounding box is exactly the raised 11 by 11 centre of head_scene.
    EXPECT_EQ(cv::boundingRect(clipped), cv::Rect(95, 105, 11, 11));
    std::vector<cv::Point> untouched = {{1, 1}};
    // The triangle covers only zero disparity, so the output vector must be left as it was given.
    get_clipped_contour(image, {{200, 200}, {210, 200}, {210, 210}}, untouched);  // nothing inside
    EXPECT_EQ(untouched, (std::vector<cv::Point>{{1, 1}}));

    // Centre-surround feature: positive on a raised centre, 0 when flat, -1 when too small.
    cv::Mat disparity;
    image.convertTo(disparity, CV_64F);
    cv::Mat sum, sq;
    // The feature reads both a sum and a squared-sum integral image in double precision.
    cv::integral(disparity, sum, sq, CV_64F, CV_64F);
    EXPECT_GT(centre_surround_haar_feature(sum, sq, cv::Rect(90, 100, 21, 21)), 0);
    // This rectangle lies wholly inside the flat value-14 centre, so centre and surround are
    // equal.
    EXPECT_EQ(centre_surround_haar_feature(sum, sq, cv::Rect(96, 106, 9, 9)), 0);
    EXPECT_EQ(centre_surround_haar_feature(sum, sq, cv::Rect(96, 106, 3, 3)), -1);
    // A rectangle running past the 320-pixel image width is rejected with -1, like one that is too
    // small.
    EXPECT_EQ(centre_surround_haar_feature(sum, sq, cv::Rect(310, 100, 21, 21)), -1);
}

TEST_F(HeadExtractorTest, BodyBoxesAlwaysYieldRecords) {
    std::vector<ObjMeta> out(1);
    // An empty detection list leaves the output alone; records are appended, not replacing what is
    // there, so one becomes three below.
    EXPECT_TRUE(extractor.extract_head_from_cnn_body(1, {}, cv::Mat(), nullptr, nullptr, out));
    EXPECT_EQ(out.size(), 1u);
    inner_cnn_object_t body = box_640(0, 0, 100, 200, 0.7);
    body.type = CNN_OBJECT_TYPE_BODY;
    EXPECT_TRUE(extractor.extract_head_from_cnn_body(
        1, {box_640(0, 0, 10, 10, 0.6, CNN_FILTER_REASON_AREA_INVALID), body}, cv::Mat(), nullptr, nullptr, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].obj_status, 1);
    // A body box is passed on with status 3 and no location, keeping its probability, area and a
    // hash that still says "head".
    EXPECT_EQ(out[2].obj_status, 3);
    EXPECT_EQ(out[2].m_prob, 0.7);
    EXPECT_EQ(out[2].m_area, 20000);
    EXPECT_EQ(out[2].current_hash, "0.0_0.0_100.0_200.0_head_0.7000");
    EXPECT_EQ(out[2].m_relative_location, cv::Point3d());
}

TEST_F(HeadExtractorTest, HeadBoxStatuses) {
    const cv::Mat disparity = head_scene();
    const cv::Mat foreground = disparity.clone();
    const cv::Mat none;
    const inner_cnn_object_t head = box_640(180, 200, 220, 240);
    // Maps to (200, 150)-(220, 170) in the 320 image, where disparity is zero but
    // foreground_with_floor has value 3, so the box passes the foreground check and fails only on
    // disparity.
    const inner_cnn_object_t over_floor = box_640(400, 300, 440, 340);  // zero disparity there
    cv::Mat foreground_with_floor = foreground.clone();
    foreground_with_floor(cv::Rect(200, 150, 21, 21)).setTo(3);

    struct Case {
        const char* name;
        inner_cnn_object_t detection;
        cv::Mat foreground;
        const CoordinateTransformer* transformer;
        obj_track_region_t region;
        double haar_threshold;
        int status;
    };
    // Each case changes one input away from the accepted one, and the status identifies which
    // check stopped the box.
    const Case cases[] = {
        {"prefiltered", box_640(180, 200, 220, 240, 0.8, CNN_FILTER_REASON_HAAR_FEATURE_INVALID), foreground,
         &world.transformer, everywhere, 0, 1},
        {"no foreground", head, cv::Mat::zeros(240, 320, CV_16S), &world.transformer, everywhere, 0, 2},
        {"no foreground image", head, none, &world.transformer, everywhere, 0, 2},
        {"weak haar", head, foreground, &world.transformer, everywhere, 1e9, 3},
        {"no disparity layer", over_floor, foreground_with_floor, &world.transformer, everywhere, 0, 4},
        {"no world point", head, foreground, nullptr, everywhere, 0, 4},
        {"outside region", head, foreground, &world.transformer, obj_track_region_t{1000, 1000, 10, 10}, 0, 5},
        {"accepted", head, foreground, &world.transformer, everywhere, 0, 0},
    };
    for (const Case& c : cases) {
        // 1e9 makes the centre-surround feature of the real head fall below the threshold; 0 lets
        // it through.
        set_threshold("DispAnalysis", "haar_feature_threshold", c.haar_threshold);
        std::vector<ObjMeta> out;
        EXPECT_TRUE(extractor.extract_head_from_cnn_head(1, {c.detection}, disparity, c.foreground, none, none,
                                                         c.transformer, &world.curve, c.region, out));
        // Rejected boxes still produce a record carrying the box and its hash; only the status and
        // locations differ.
        ASSERT_EQ(out.size(), 1u) << c.name;  // every detection yields its record
        const ObjMeta& r = out[0];
        EXPECT_EQ(r.obj_status, c.status) << c.name;
        EXPECT_EQ(r.m_cnn_bb.origin_object.left, c.detection.origin_object.left);
        EXPECT_EQ(r.current_hash, hash_of_cnn_object(c.detection.origin_object));
        // Only accepted and out-of-region records carry an image and world location. (100, 110) is
        // the centre of the 320 box, and 14 is the raised disparity.
        if (c.status == 0 || c.status == 5) {
            EXPECT_EQ(r.m_image_location, cv::Point3i(100, 110, 14)) << c.name;
            EXPECT_EQ(r.m_centroid_point, r.m_image_location);
            cv::Point3d world_point;
            ASSERT_TRUE(world.transformer.image_point_to_world_point(100, 110, 14, world_point));
            EXPECT_EQ(r.m_absolute_location, world_point);
            EXPECT_EQ(r.m_relative_location.x, world_point.x);
            // The relative height comes from the ground curve, so only a small tolerance against
            // the world z is allowed.
            EXPECT_NEAR(r.m_relative_location.z, world_point.z, 0.006);
            EXPECT_EQ(r.m_fusion_relative_location, r.m_relative_location);
        } else {
            EXPECT_EQ(r.m_image_location, cv::Point3i()) << c.name;
            EXPECT_EQ(r.m_relative_location, cv::Point3d()) << c.name;
        }
    }

    // Integral images that fit the disparity image are used as given.
    cv::Mat as_double, sum, sq;
    disparity.convertTo(as_double, CV_64F);
    // Integral images of the disparity are one row and column larger than it, 241 by 321, as the
    // extractor expects when they are supplied.
    cv::integral(as_double, sum, sq, CV_64F, CV_64F);
    // Zeroing the sum makes the feature come out flat, which is only seen if the extractor uses
    // these images rather than computing its own.
    sum.setTo(0);  // flat: feature 0, below a threshold of 0.5
    set_threshold("DispAnalysis", "haar_feature_threshold", 0.5);
    std::vector<ObjMeta> out;
    extractor.extract_head_from_cnn_head(1, {head}, disparity, foreground, sum, sq, &world.transformer, &world.curve,
                                         everywhere, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].obj_status, 3);
}

class ForegroundTest : public HeadExtractorTest {
protected:
    // A round head (disparity 12, centre 14) and a flat low box (disparity 6).
    void SetUp() override {
        HeadExtractorTest::SetUp();
        foreground = cv::Mat::zeros(240, 320, CV_16S);
        // Radius 8 of disparity 12 around a radius-4 centre of 14, so the contour is round and has
        // one highest point at (100, 120).
        cv::circle(foreground, cv::Point(100, 120), 8, cv::Scalar(12), cv::FILLED);
        cv::circle(foreground, cv::Point(100, 120), 4, cv::Scalar(14), cv::FILLED);
        foreground(cv::Rect(200, 60, 30, 16)).setTo(6);
        std::vector<std::vector<cv::Point>> contours;
        cv::Mat mask = foreground != 0;
        // The areas are measured with the same contour function the extractor uses, so the
        // threshold edges below can be set exactly at them.
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        for (const auto& contour : contours) {
            (cv::boundingRect(contour).x < 150 ? head_area : box_area) = cv::contourArea(contour);
        }
    }
    void extract(const GroundHeightCurve* curve = nullptr) {
        heads.clear();
        buggages.clear();
        // The foreground serves as both disparity and foreground image, and empty integral images
        // are passed.
        EXPECT_TRUE(extractor.extract_head_from_disp_foreground(1, foreground, foreground, &world.transformer,
                                                                curve ? curve : &world.curve, everywhere, cv::Mat(),
                                                                cv::Mat(), heads, buggages));
    }
    cv::Mat foreground;
    double head_area = 0;
    double box_area = 0;
    std::vector<ObjMeta> heads;
    std::vector<ObjMeta> buggages;
};

TEST_F(ForegroundTest, HeadAndLuggage) {
    extract();
    ASSERT_EQ(heads.size(), 1u);
    ASSERT_EQ(buggages.size(), 1u);
    const ObjMeta& head = heads[0];
    EXPECT_EQ(head.obj_status, 0);
    EXPECT_EQ(head.m_prob, 1.0);
    EXPECT_EQ(head.m_image_location, cv::Point3i(100, 120, 14));
    EXPECT_EQ(head.m_area, head_area);
    EXPECT_GT(head.m_relative_location.z, 100);
    EXPECT_EQ(head.m_fusion_relative_location, head.m_relative_location);
    // The hash must end in "_fore_1.0000", which is 12 characters long, marking a
    // foreground-derived object with probability 1.
    EXPECT_EQ(head.current_hash.find("_fore_1.0000"), head.current_hash.size() - 12);
    EXPECT_NE(head.m_object_body.point_1_world_relative_location, cv::Point3d());
    // The low flat box lies below the reference height, so its relative z is negative.
    EXPECT_LT(buggages[0].m_relative_location.z, 0);
    EXPECT_EQ(buggages[0].m_area, box_area);
}

TEST_F(ForegroundTest, ThresholdEdges) {
    // An area equal to the threshold passes; above it drops both.
    set_threshold("ObjExtractor", "contours_area_prefilter_threshold", std::min(head_area, box_area));
    extract();
    EXPECT_EQ(heads.size() + buggages.size(), 2u);
    set_threshold("ObjExtractor", "contours_area_prefilter_threshold", std::max(head_area, box_area) + 0.5);
    extract();
    EXPECT_EQ(heads.size() + buggages.size(), 0u);
    set_threshold("ObjExtractor", "contours_area_prefilter_threshold", 100);

    // The low box's rotated rectangle is 29 x 15: an aspect threshold equal to that passes.
    set_threshold("ObjExtractor", "aspect_ratio_threshold", 29.0 / 15);
    extract();
    EXPECT_EQ(buggages.size(), 1u);
    set_threshold("ObjExtractor", "aspect_ratio_threshold", 1.9);
    extract();
    EXPECT_EQ(buggages.size(), 0u);
    EXPECT_EQ(heads.size(), 1u);
    set_threshold("ObjExtractor", "aspect_ratio_threshold", 3);

    // A clipped area not above the minimum, or a height not above the threshold, is luggage.
    set_threshold("ObjExtractor", "area_classification_min_threshold", 400);
    extract();
    EXPECT_EQ(heads.size(), 0u);
    EXPECT_EQ(buggages.size(), 2u);
    set_threshold("ObjExtractor", "area_classification_min_threshold", 20);
    set_threshold("ObjExtractor", "height_classification_threshold", 200);
    extract();
    EXPECT_EQ(heads.size(), 0u);
    EXPECT_EQ(buggages.size(), 2u);
    set_threshold("ObjExtractor", "height_classification_threshold", 100);

    // A head candidate that is not round enough is neither head nor luggage.
    set_threshold("ObjExtractor", "roundness_threshold", 2);
    extract();
    EXPECT_EQ(heads.size(), 0u);
    EXPECT_EQ(buggages.size(), 1u);
}

// A blob of one pixel has a rotated box without width or height: its aspect ratio is not
// a number, which fails the aspect test. With an area threshold of 0 the pixel then goes
// no further: the frame gives what it gives without it, and logs the same lines.
TEST_F(ForegroundTest, AspectRatioThatIsNotANumberFails) {
    // A contour whose four points coincide gives a rotated box of zero size and a NaN ratio.
    EXPECT_TRUE(std::isnan(get_aspect_ratio({{100, 50}, {100, 50}, {100, 50}, {100, 50}})));
    set_threshold("ObjExtractor", "contours_area_prefilter_threshold", 0);
    clear_log();
    extract();
    const std::string log_alone = log();
    const size_t heads_alone = heads.size();
    const size_t luggage_alone = buggages.size();
    // Row 40, column 280 is far from both other shapes, so the pixel forms its own contour.
    foreground.at<short>(40, 280) = 12;
    clear_log();
    extract();
    EXPECT_EQ(heads.size(), heads_alone);
    EXPECT_EQ(buggages.size(), luggage_alone);
    // Equal logs show the pixel adds no log lines, besides adding no head or luggage.
    EXPECT_EQ(log(), log_alone);
}

TEST_F(ForegroundTest, ContourWithoutBodyPointsIsDropped) {
    // Without a height curve the body points have no world location.
    heads.clear();
    buggages.clear();
    // A null height curve makes every contour fail on its body points, and the failing expression
    // is logged.
    EXPECT_TRUE(extractor.extract_head_from_disp_foreground(1, foreground, foreground, &world.transformer, nullptr,
                                                            everywhere, cv::Mat(), cv::Mat(), heads, buggages));
    EXPECT_TRUE(heads.empty());
    EXPECT_TRUE(buggages.empty());
    EXPECT_NE(log().find("image_point_to_world_relative_point(point_1_image_location.x"), std::string::npos);

    // Without a transformer nothing has a world location.
    EXPECT_TRUE(extractor.extract_head_from_disp_foreground(1, foreground, foreground, nullptr, &world.curve,
                                                            everywhere, cv::Mat(), cv::Mat(), heads, buggages));
    EXPECT_TRUE(heads.empty() && buggages.empty());
}

TEST_F(HeadExtractorTest, CompleteHeadRecordsFromBoxes) {
    const cv::Mat disparity = head_scene();
    inner_cnn_object_t body = box_640(160, 180, 260, 400, 0.9);
    body.type = CNN_OBJECT_TYPE_BODY;
    std::vector<ObjMeta> out;
    // The second box lies over zero disparity and yields no record, unlike
    // extract_head_from_cnn_head, which keeps one record per box.
    cnn_head_to_object(sensor_fixture::core_config(), {box_640(180, 200, 220, 240, 0.8), box_640(400, 300, 440, 340)},
                       disparity, cv::Mat(), out, &world.transformer, &world.curve, {body});
    ASSERT_EQ(out.size(), 1u);  // the box over zero disparity gives none
    const ObjMeta& r = out[0];
    EXPECT_EQ(r.obj_status, 0);
    EXPECT_EQ(r.m_image_location, cv::Point3i(95, 110, 14));  // first of the equally high points
    EXPECT_EQ(r.m_centroid_point, cv::Point3i(100, 110, 14));
    EXPECT_EQ(r.m_search_line.size(), 11u);
    cv::Point3d world_point;
    ASSERT_TRUE(world.transformer.image_point_to_world_point(95, 110, 14, world_point));
    // World x and absolute height are rounded to two decimals with banker's rounding.
    EXPECT_DOUBLE_EQ(r.m_X, py_bankers_round(world_point.x, 2));
    EXPECT_DOUBLE_EQ(r.m_absolute_height, py_bankers_round(world_point.z, 2));
    EXPECT_EQ(r.m_relative_location, cv::Point3d(r.m_X, r.m_Y, r.m_relative_height));
    // The merge location uses the box centre (100, 110), not the first highest point (95, 110).
    EXPECT_EQ(r.m_image_location_for_merge, cv::Point3d(100, 110, 14));
    EXPECT_NE(r.m_fusion_relative_location, cv::Point3d());
    // The head box (180, 200)-(220, 240) lies wholly inside the body box (160, 180)-(260, 400),
    // giving an IoU value of 1.
    EXPECT_EQ(r.m_body_iou, 1);
    // With a probability of 0.8 and a matching body, the expected confidence is 0.5 * 0.8 + 0.5 =
    // 0.9.
    EXPECT_DOUBLE_EQ(r.m_confidence, 0.5 * 0.8 + 0.5);
    EXPECT_EQ(r.current_hash, hash_of_cnn_object(r.m_cnn_bb.origin_object));
    EXPECT_NE(log().find("expression:max_height_location_in_contour(contour_320"), std::string::npos);

    // A relative height below 1 is raised to 1.
    GroundHeightCurve low(sensor_fixture::curve_locations(), cv::Mat(601, 1, CV_64F, cv::Scalar(0.4)),
                          cv::Mat::zeros(601, 1, CV_64F));
    out.clear();
    cnn_head_to_object(sensor_fixture::core_config(), {box_640(180, 200, 220, 240)}, disparity, cv::Mat(), out,
                       &world.transformer, &low, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m_relative_height, 1.0);
    EXPECT_EQ(out[0].m_relative_location.z, 1.0);
    // No body boxes are passed, so the body IoU stays 0.
    EXPECT_EQ(out[0].m_body_iou, 0);
}

}  // namespace
