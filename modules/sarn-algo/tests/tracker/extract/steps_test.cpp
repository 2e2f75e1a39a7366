// The extraction steps one by one on a generated sensor directory, where a boundary or
// an order decides: the box prefilter and its suppression, the network head and body
// candidates, the head-and-body fusion, the foreground heads and the foreground
// luggage with its merge and body filter.
//
// Generated geometry used below: a colour pixel (X, Y) lies at disparity column
// 239 - Y / 2 and row X / 2; columns below 32 hold no valid disparity; the camera
// looks down from 400 cm, so a disparity of 36 is about 170 cm high and one of 1 lies
// below the ground.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "extract_fixture.h"
#include "log_capture.h"
#include "core/utils.h"
#include "track/Tessan/Fusion_Tessan.h"
#include "utils/Tessan/AxisTransform_Tessan.h"

using namespace extract_fixture;

namespace {

std::vector<cv::Point> rect_contour(int x, int y, int w, int h) {
    // The corners are inclusive pixels, so a w x h pixel rectangle yields a contour that spans w -
    // 1 by h - 1.
    return {{x, y}, {x + w - 1, y}, {x + w - 1, y + h - 1}, {x, y + h - 1}};
}

cv::Mat empty_disp(int value = 0) {
    // A 320-row, 240-column 16-bit signed disparity image filled with one value.
    return cv::Mat(320, 240, CV_16SC1, cv::Scalar(value));
}

class StepsTest : public LogCaptureTest {
protected:
    StepsTest() : root_(scenario("single")) {}

    // The changed value is in place while the extractor is built. The saved configuration is then
    // restored, so root_ stays generated for every other extractor made in the test.
    std::unique_ptr<ObjExtractor> extractor_with(const char* section, const char* key, const Json::Value& value) {
        Json::Value saved = root_.config();
        root_.config()["ObjExtractor"][section][key] = value;
        auto e = root_.extractor();
        root_.config() = saved;
        return e;
    }
    std::unique_ptr<ObjExtractor> extractor_with_head(const char* group, const char* key, const Json::Value& value) {
        Json::Value saved = root_.config();
        root_.config()["ObjExtractor"]["head"][group][key] = value;
        auto e = root_.extractor();
        root_.config() = saved;
        return e;
    }

    AlgorithmRoot root_;
};

// ---- prefilter ------------------------------------------------------------------

struct PrefilterCase {
    const char* name;
    std::vector<double> box;
    int status;
    int area;
};

TEST_F(StepsTest, PrefilterStatusOfOneBox) {
    auto extractor = root_.extractor();
    // Both the disparity and the foreground image are all zero, so the results below come from the
    // box geometry alone.
    extractor->set_frame_images_for_test(empty_disp(), empty_disp());
    const PrefilterCase cases[] = {
        // 8 x 8 disparity pixels: the area threshold 64 itself.
        {"area at the threshold", {100, 100, 114, 114}, 0, 64},
        {"area one below", {100, 100, 112, 116}, 3, 63},
        {"corner at the first valid column", {100, 380, 140, 415}, 0, 18 * 21},
        {"corner one column left of it", {100, 380, 140, 416}, 2, 0},
        {"corner beyond the table", {600, 100, 700, 200}, 2, 0},
    };
    for (const PrefilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cnn_prefilter_result_t> heads, bodies;
        extractor->cnn_prefilter({c.box}, {1}, {0.9}, heads, bodies);
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].prefilter_status, c.status);
        EXPECT_EQ(heads[0].area, c.area);
        // The hash depends only on the box, its label and its confidence.
        EXPECT_EQ(heads[0].hash, hash_of_cnn_result(c.box, 1, 0.9));
        EXPECT_EQ(heads[0].undistortbox.size(), 4u);
        EXPECT_EQ(heads[0].bbox.size(), 4u);
        EXPECT_NE(heads[0].bbox[2], 0.0);  // filled for statuses 0, 2 and 3
    }
    // The corners in the order top-left, top-right, bottom-right, bottom-left.
    std::vector<cnn_prefilter_result_t> heads, bodies;
    extractor->cnn_prefilter({{100, 100, 114, 114}}, {1}, {0.9}, heads, bodies);
    // Points are (column, row): rows 50 to 57 and columns 189 down to 182, traced from the colour
    // box as in the first case.
    const std::vector<cv::Point> corners = {{189, 50}, {189, 57}, {182, 57}, {182, 50}};
    EXPECT_EQ(heads[0].undistortbox, corners);
    // The bounding box runs from the smallest corner to the largest plus one, making it exclusive
    // at the right and bottom.
    EXPECT_EQ(heads[0].bbox, (std::vector<double>{182, 50, 190, 58}));
}

TEST_F(StepsTest, PrefilterCornerWithoutRectifiedPosition) {
    palk::scene::Scenario sc = scenario("single");
    sc.sensors[0].camera.forward_invalid_border = 8;
    AlgorithmRoot root(sc);
    auto extractor = root.extractor();
    extractor->set_frame_images_for_test(empty_disp(), empty_disp());
    // The first box's top-left corner lies in the invalid border; the second overlaps
    // it with a lower confidence and is still suppressed by it.
    std::vector<cnn_prefilter_result_t> heads, bodies;
    // Colour X 4 is disparity row 2, inside the 8-row border; the second box starts at row 5, also
    // inside.
    extractor->cnn_prefilter({{4, 100, 60, 160}, {10, 100, 60, 160}}, {2, 2}, {0.9, 0.8}, heads, bodies);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].prefilter_status, 1);
    // Without a rectified corner, the box, the area and the first corner keep their unfilled
    // values.
    EXPECT_EQ(bodies[0].bbox, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(bodies[0].area, 0);
    EXPECT_EQ(bodies[0].undistortbox[0], cv::Point(-999, -999));
    EXPECT_EQ(bodies[1].prefilter_status, -1);
}

struct NmsCase {
    const char* name;
    std::vector<std::vector<double>> boxes;
    std::vector<double> probs;
    std::vector<int> statuses;
};

TEST_F(StepsTest, Suppression) {
    auto extractor = root_.extractor();
    extractor->set_frame_images_for_test(empty_disp(), empty_disp());
    // Boxes are colour pixels ordered (x1, y1, x2, y2), all labelled 1 so every one lands in
    // heads.
    const std::vector<double> a = {100, 100, 200, 200};
    const NmsCase cases[] = {
        {"chain A, B, C: the suppressed B still suppresses C",
         {a, {110, 110, 210, 210}, {120, 120, 220, 220}}, {0.9, 0.8, 0.7}, {0, -1, -1}},
        {"C overlaps A but not B: A's scan ended at B",
         {a, {100, 140, 200, 240}, {100, 60, 200, 160}}, {0.9, 0.8, 0.7}, {0, -1, 0}},
        {"equal confidence: the later suppressed", {a, {110, 110, 210, 210}}, {0.8, 0.8}, {0, -1}},
        {"the earlier less confident: it is suppressed", {a, {110, 110, 210, 210}}, {0.7, 0.8}, {-1, 0}},
        {"same key never suppresses", {a, a}, {0.8, 0.8}, {0, 0}},
        {"overlap exactly the threshold", {a, {100, 150, 200, 250}}, {0.9, 0.8}, {0, 0}},
        {"small before large: overlap 1", {{120, 120, 160, 160}, a}, {0.5, 0.9}, {-1, 0}},
        {"large before small: the small one's share", {a, {120, 120, 160, 160}}, {0.9, 0.5}, {0, 0}},
    };
    for (const NmsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cnn_prefilter_result_t> heads, bodies;
        extractor->cnn_prefilter(c.boxes, std::vector<int>(c.boxes.size(), 1), c.probs, heads, bodies);
        std::vector<int> got;
        for (const cnn_prefilter_result_t& r : heads) {
            got.push_back(r.prefilter_status);
        }
        EXPECT_EQ(got, c.statuses);
    }
    std::vector<cnn_prefilter_result_t> heads, bodies;
    // Empty input leaves both outputs empty.
    extractor->cnn_prefilter({}, {}, {}, heads, bodies);
    EXPECT_TRUE(heads.empty());
    EXPECT_TRUE(bodies.empty());
}

// ---- network heads and bodies ------------------------------------------------------

// A prefiltered box around the disparity square (x, y, w, h).
cnn_prefilter_result_t prefiltered(int x, int y, int w, int h, double prob, int status = 0, const char* hash = "b") {
    cnn_prefilter_result_t r;
    // The network box itself is a placeholder: the steps under test read the undistorted corners
    // and bbox, not box.
    r.box = {0, 0, 10, 10};
    r.label = 1;
    r.prob = prob;
    r.prefilter_status = status;
    r.undistortbox = rect_contour(x, y, w, h);
    // The bbox is exclusive at x + w and y + h, while the contour's corners are inclusive.
    r.bbox = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(x + w), static_cast<double>(y + h)};
    r.area = w * h;
    r.hash = hash;
    return r;
}

struct HeadCase {
    const char* name;
    const char* group;  // configuration changed, or nullptr
    const char* key;
    Json::Value value;
    // The plateau covers columns x - 18 to x + 41 and rows 130 to 189, which holds the 24 x 24 box
    // at (x, 148); the rest of the image is disparity 14.
    int plateau;        // disparity of a 60 x 60 plateau under the 24 x 24 box
    bool half_foreground;
    double prob;
    int prefilter_status;
    int status;
};

TEST_F(StepsTest, NetworkHeadCandidates) {
    const HeadCase cases[] = {
        {"valid", nullptr, nullptr, 0, 36, false, 0.9, 0, 0},
        {"suppressed box", nullptr, nullptr, 0, 36, false, 0.9, -1, 1},
        {"unrectified box", nullptr, nullptr, 0, 36, false, 0.9, 1, 1},
        {"probability at the threshold", nullptr, nullptr, 0, 36, false, 0.5, 0, 0},
        {"probability below", nullptr, nullptr, 0, 36, false, 0.4999, 0, 2},
        {"foreground share at the threshold", "cnn_head", "disp_fore_ratio_threshold", 0.5, 36, true, 0.9, 0, 0},
        {"foreground share below", "cnn_head", "disp_fore_ratio_threshold", 0.51, 36, true, 0.9, 0, 3},
        // Far below the sensor near the invalid band: beyond the escalator's width.
        {"outside the detection range", nullptr, nullptr, 0, 2, false, 0.9, 0, 4},
        {"flat Haar feature 0 at the threshold 0", "cnn_head", "haar_feature_threshold", 0, 36, false, 0.9, 0, 0},
        {"flat Haar feature 0 below 1", "cnn_head", "haar_feature_threshold", 1, 36, false, 0.9, 0, 5},
    };
    const std::unique_ptr<ObjExtractor> generated = root_.extractor();
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ObjExtractor> changed;
        if (c.group != nullptr) {
            changed = extractor_with_head(c.group, c.key, c.value);
        }
        ObjExtractor* extractor = changed ? changed.get() : generated.get();
        // Column 34, near the invalid band, puts the box over the disparity-2 plateau far from the
        // sensor; every other case uses column 108.
        const int x = c.status == 4 ? 34 : 108;
        cv::Mat disp = empty_disp(14);
        disp(cv::Rect(x - 18, 130, 60, 60)).setTo(c.plateau);
        cv::Mat fore = disp.clone();
        if (c.half_foreground) {
            // Zeroing from column x + 12 leaves columns x to x + 11 as foreground, 12 of the box's
            // 24, a share of exactly 0.5.
            fore(cv::Rect(x + 12, 0, 240 - x - 12, 320)).setTo(0);
        }
        extractor->set_frame_images_for_test(disp, fore);
        if (c.status == 4) {
            const cv::Point3d w = extractor->axis_transformer().calc_world_point({x + 11.0, 159.0, 2.0});
            ASSERT_GT(std::fabs(w.y), 70.0) << "the far plateau must lie beyond the generated regions";
        }
        // Starting with two entries shows the call replaces the list's contents: one box in, one
        // head out.
        std::vector<obj_extract_t> heads(2);
        extractor->cnn_head_extract({prefiltered(x, 148, 24, 24, c.prob, c.prefilter_status)}, heads);
        ASSERT_EQ(heads.size(), 1u);
        const obj_extract_result_t& r = heads[0].obj_extract_result;
        EXPECT_EQ(r.obj_status, c.status);
        EXPECT_EQ(r.label, 1);
        EXPECT_EQ(r.hash.cnn_head_hash, "b");
        EXPECT_EQ(heads[0].prefilter_result.prob, c.prob);
        // Statuses 1 and 2 stop before any measurement, so location, foreground share and Haar
        // feature keep their unset values.
        if (c.status == 1 || c.status == 2) {
            EXPECT_EQ(r.disp_fore_ratio, -1.0);
            EXPECT_EQ(r.image_location, cv::Point3d(0, 0, 0));
            EXPECT_EQ(r.world_relative_location, cv::Point3d(0, 0, 0));
            EXPECT_EQ(r.haar.haar_feature, -9999.0);
        }
        if (c.status == 4) {
            // Status 4 is decided after the location is measured but before the Haar feature is
            // computed.
            EXPECT_NE(r.image_location, cv::Point3d(0, 0, 0));
            EXPECT_EQ(r.haar.haar_feature, -9999.0);
        }
        if (c.status == 0) {
            // The plateau's centre, its disparity, and the box as prefiltered.
            EXPECT_EQ(r.image_location, cv::Point3d(x + 11, 159, c.plateau));
            EXPECT_EQ(r.bbox, (std::vector<double>{108, 148, 132, 172}));
            EXPECT_GT(r.world_relative_location.z, 150.0);
            EXPECT_EQ(r.fusion_relative_location, r.world_relative_location);
            EXPECT_EQ(r.haar.haar_feature_list.size(), 3u);
            EXPECT_EQ(r.haar.haar_bbox, r.bbox);
        }
    }
}

TEST_F(StepsTest, NetworkBodyCandidates) {
    struct Case {
        const char* name;
        int plateau;
        double prob;
        int prefilter_status;
        int status;
    };
    const Case cases[] = {
        {"valid", 31, 0.5, 0, 0},
        {"unrectified", 31, 0.9, 1, 1},
        {"probability below", 31, 0.4999, 0, 2},
        {"outside the detection range", 2, 0.9, 0, 3},
    };
    auto extractor = root_.extractor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int x = c.status == 3 ? 34 : 100;
        cv::Mat disp = empty_disp(14);
        disp(cv::Rect(x - 10, 130, 60, 60)).setTo(c.plateau);
        extractor->set_frame_images_for_test(disp, disp);
        std::vector<obj_extract_t> bodies;
        extractor->cnn_body_extract({prefiltered(x, 140, 40, 40, c.prob, c.prefilter_status)}, bodies);
        ASSERT_EQ(bodies.size(), 1u);
        const obj_extract_result_t& r = bodies[0].obj_extract_result;
        EXPECT_EQ(r.obj_status, c.status);
        EXPECT_EQ(r.label, 1);
        EXPECT_EQ(r.hash.cnn_body_hash, "b");
        // Body candidates never get a foreground share or a Haar feature, whatever their status.
        EXPECT_EQ(r.disp_fore_ratio, -1.0);
        EXPECT_EQ(r.haar.haar_feature, -9999.0);
    }
}

// ---- head and body fusion -----------------------------------------------------------

TEST_F(StepsTest, HeadFusionPairsWithinTheGates) {
    // Gates 30, 30, 40 (generated).
    const std::vector<int> gates = {30, 30, 40};
    // Only the world location and the hashes matter to the fusion; the image location is left at
    // zero.
    auto cnn = [](double x, double y, double z, const char* h) { return object_at({0, 0, 0}, {x, y, z}, h, ""); };
    auto fore = [](double x, double y, double z, const char* f) { return object_at({0, 0, 0}, {x, y, z}, "", f); };
    struct Case {
        const char* name;
        std::vector<obj_extract_t> heads;
        std::vector<obj_extract_t> fores;
        std::vector<std::string> merged;  // cnn_head_hash + "|" + fore_disp_hash per output
    };
    const Case cases[] = {
        {"x difference equal to the gate: not paired", {cnn(0, 0, 170, "h")}, {fore(30, 0, 170, "f")},
         {"h|", "|f"}},
        {"just inside the gates", {cnn(0, 0, 170, "h")}, {fore(29.9, -29.9, 130.1, "f")}, {"h|f"}},
        {"z difference equal to the gate", {cnn(0, 0, 170, "h")}, {fore(0, 0, 130, "f")}, {"h|", "|f"}},
        {"the nearer of two pairs", {cnn(0, 0, 170, "h")}, {fore(20, 0, 170, "far"), fore(5, 0, 170, "near")},
         {"h|near", "|far"}},
        {"no network heads", {}, {fore(0, 0, 170, "a"), fore(100, 0, 170, "b")}, {"|a", "|b"}},
        {"no foreground heads", {cnn(0, 0, 170, "a"), cnn(100, 0, 170, "b")}, {}, {"a|", "b|"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fusion_Tessan fusion;
        fusion_cost_t cost;
        fusion.calc_cost(c.heads, c.fores, gates, cost);
        // The cost holds one entry for every network and foreground head pair, even where a list
        // is empty.
        EXPECT_EQ(cost.diff.size(), c.heads.size() * c.fores.size());
        std::vector<obj_extract_t> out;
        fusion.fusion(cost, out);
        std::vector<std::string> got;
        for (const obj_extract_t& o : out) {
            got.push_back(o.obj_extract_result.hash.cnn_head_hash + "|" + o.obj_extract_result.hash.fore_disp_hash);
        }
        EXPECT_EQ(got, c.merged);
    }
}

TEST_F(StepsTest, HumanFusionDropsBodiesHoldingAHead) {
    auto extractor = root_.extractor();
    auto with_box = [](obj_extract_t o, std::vector<double> box) {
        o.obj_extract_result.bbox = box;
        return o;
    };
    // The boxes are in the fusion's image coordinates. The body boxes are placed against the head
    // boxes, so containment, partial cover, no overlap and a world-space neighbour are each tried
    // once.
    const obj_extract_t cnn_head =
        with_box(object_at({0, 0, 0}, {0, 0, 170}, "h", ""), {100, 100, 120, 120});
    const obj_extract_t fore_head =
        with_box(object_at({0, 0, 0}, {100, 0, 170}, "", "f"), {40, 40, 60, 60});
    // The body box (90, 90, 160, 160) wholly contains the network head's (100, 100, 120, 120).
    obj_extract_t body_of_cnn = with_box(object_at({0, 0, 0}, {60, 60, 120}, "", ""), {90, 90, 160, 160});
    body_of_cnn.obj_extract_result.hash.cnn_body_hash = "b1";
    obj_extract_t body_of_fore = with_box(object_at({0, 0, 0}, {100, 60, 120}, "", ""), {50, 50, 100, 100});
    body_of_fore.obj_extract_result.hash.cnn_body_hash = "b2";
    // Far from both heads in the world and overlapping neither head box, so it is the one body
    // kept.
    obj_extract_t lone_body = with_box(object_at({0, 0, 0}, {-200, 0, 120}, "", ""), {150, 150, 200, 200});
    lone_body.obj_extract_result.hash.cnn_body_hash = "b3";
    obj_extract_t near_body = with_box(object_at({0, 0, 0}, {10, 10, 120}, "", ""), {170, 170, 200, 200});
    near_body.obj_extract_result.hash.cnn_body_hash = "b4";

    std::vector<obj_extract_t> humans;
    // The output lists network heads, then foreground heads, then the bodies that hold no head.
    extractor->human_fusion({fore_head}, {cnn_head}, {body_of_cnn, body_of_fore, lone_body, near_body}, humans);
    std::vector<std::string> got;
    for (const obj_extract_t& o : humans) {
        const obj_extract_hash_t& h = o.obj_extract_result.hash;
        got.push_back(h.cnn_head_hash + h.fore_disp_hash + h.cnn_body_hash);
    }
    // body_of_fore holds a quarter of the foreground head's box (0.25 > 0.1); the near
    // body lies in the network head's ellipse above the child height.
    EXPECT_EQ(got, (std::vector<std::string>{"h", "f", "b3"}));
    const auto fusion = extractor->get_fusion_result();
    EXPECT_EQ(std::get<1>(fusion).size(), 2u);
    EXPECT_EQ(std::get<2>(fusion).size(), 0u);  // human list of update, untouched here
}

// ---- foreground heads -------------------------------------------------------------

cv::Mat hill(const std::vector<std::pair<cv::Point, int>>& discs, const std::vector<int>& radii) {
    cv::Mat fore = empty_disp();
    for (size_t i = 0; i < discs.size(); ++i) {
        // Discs are drawn in order, so a later disc overwrites an earlier one; the value drawn is
        // the disparity.
        cv::circle(fore, discs[i].first, radii[i], cv::Scalar(discs[i].second), cv::FILLED);
    }
    return fore;
}

std::vector<std::vector<double>> fore_boxes(const std::vector<obj_extract_t>& list) {
    std::vector<std::vector<double>> boxes;
    for (const obj_extract_t& o : list) {
        boxes.push_back(o.disp_fore.bbox);
    }
    return boxes;
}

TEST_F(StepsTest, ForegroundHeadCandidates) {
    auto extractor = root_.extractor();
    struct Case {
        const char* name;
        cv::Mat fore;
        std::vector<std::vector<double>> boxes;  // of the candidates, in order
    };
    // A disc of value 4 and radius 20, crossed by an 8-row bar of value 6 that reaches 20 pixels
    // each side of the centre.
    cv::Mat bar_on_disc = hill({{{120, 160}, 4}}, {20});
    bar_on_disc(cv::Rect(100, 156, 40, 8)).setTo(6);
    const Case cases[] = {
        {"all zero", empty_disp(), {}},
        {"largest value 1", hill({{{120, 160}, 1}}, {20}), {}},
        {"level-5 top inside a level-3 blob", hill({{{120, 160}, 4}, {{125, 165}, 6}}, {20, 8}),
         {{117, 157, 134, 174}}},
        {"two tops merged below", hill({{{120, 160}, 4}, {{110, 160}, 6}, {{131, 160}, 6}}, {24, 8, 8}),
         {{102, 152, 119, 169}, {123, 152, 140, 169}}},
        {"a bar that fails the shape test leaves the disc below", bar_on_disc, {{100, 140, 141, 181}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        extractor->set_frame_images_for_test(c.fore, c.fore);
        // One entry is placed first and then removed after the call, which shows head_fore_extract
        // appends to the list rather than clearing it.
        std::vector<obj_extract_t> out(1);
        extractor->head_fore_extract(out);
        ASSERT_GE(out.size(), 1u);
        out.erase(out.begin());
        // Candidates of one level come in the blob search's order.
        std::vector<std::vector<double>> boxes = fore_boxes(out);
        std::sort(boxes.begin(), boxes.end());
        EXPECT_EQ(boxes, c.boxes);
        for (const obj_extract_t& o : out) {
            EXPECT_EQ(o.obj_extract_result.label, 1);
            EXPECT_EQ(o.obj_extract_result.hash.fore_disp_hash, o.disp_fore.hash);
            EXPECT_EQ(o.obj_extract_result.bbox, o.disp_fore.bbox);
        }
    }
}

TEST_F(StepsTest, ForegroundHeadStatuses) {
    // Relative height threshold 100 (generated): a top of disparity 36 is about 170 cm
    // high, one of 22 about 30 cm; disparity 1 lies below the ground.
    struct Case {
        const char* name;
        cv::Point centre;
        int value;
        int status;
    };
    const Case cases[] = {
        {"head", {120, 160}, 36, 0},
        {"reference pixel in the invalid band", {20, 160}, 36, 1},
        {"far below the sensor beyond the escalator's width", {44, 160}, 2, 2},
        {"too low", {120, 160}, 22, 3},
    };
    auto extractor = root_.extractor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat fore = hill({{c.centre, c.value}}, {12});
        extractor->set_frame_images_for_test(fore, fore);
        if (c.status == 2) {
            const cv::Point3d w = extractor->axis_transformer().calc_world_point({44, 160, 2});
            ASSERT_GT(std::fabs(w.y), 70.0) << "the far top must lie beyond the generated regions";
        }
        // Each case has a single disc, so exactly one candidate is expected whatever its status.
        std::vector<obj_extract_t> out;
        extractor->head_fore_extract(out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].obj_extract_result.obj_status, c.status);
        if (c.status == 0) {
            // The reference location is the disc's centre pixel with its drawn value.
            EXPECT_EQ(out[0].obj_extract_result.image_location, cv::Point3d(120, 160, 36));
        }
    }
}

TEST_F(StepsTest, ForegroundShapeFeatures) {
    auto extractor = root_.extractor();
    extractor->set_frame_images_for_test(empty_disp(), empty_disp());
    obj_extract_t o = ObjExtractor::object_extract_init("KDU1");
    // The contour spans 12 to 29 and 40 to 57, so the bbox is exclusive at 30 and 58 and the
    // polygon area is 17 x 17.
    extractor->cal_fore_feature(rect_contour(12, 40, 18, 18), o, "head");
    EXPECT_EQ(o.disp_fore.hash, "12_40_30_58_fore_head_1.0");
    EXPECT_EQ(o.disp_fore.bbox, (std::vector<double>{12, 40, 30, 58}));
    EXPECT_DOUBLE_EQ(o.disp_fore.area, 17.0 * 17.0);
    EXPECT_DOUBLE_EQ(o.disp_fore.aspect_ratio, 1.0);
    // Roundness is 4 pi area over squared perimeter: a 10 x 10 square gives 4 pi 100 / 40 squared
    // = pi / 4.
    EXPECT_NEAR(ObjExtractor::contour_roundness(rect_contour(0, 0, 11, 11), 1.0), M_PI / 4, 1e-12);
    // Rows halved by a stretch ratio of 2: a 20 x 10 rectangle.
    EXPECT_NEAR(ObjExtractor::contour_roundness(rect_contour(0, 0, 21, 21), 2.0), 4 * M_PI * 200 / (60.0 * 60.0),
                1e-12);
    // A single point has no perimeter, and the result is 0 rather than a division by zero.
    EXPECT_EQ(ObjExtractor::contour_roundness({{3, 3}}, 1.0), 0.0);
    // Inside the image the maximum is taken plus one, so x 0 to 0 becomes 0 to 1.
    EXPECT_EQ(ObjExtractor::_get_bounding_box({{0, 5}, {0, 9}}, {240, 320}), (std::vector<double>{0, 5, 1, 10}));
    // Past the 240 x 320 image the box is clamped to the last valid index, 239 and 319, not to the
    // size.
    EXPECT_EQ(ObjExtractor::_get_bounding_box({{230, 310}, {250, 330}}, {240, 320}),
              (std::vector<double>{230, 310, 239, 319}));
    // A flat contour: no height, aspect -9999, never a head.
    obj_extract_t line = ObjExtractor::object_extract_init("KDU1");
    extractor->cal_fore_feature({{10, 10}, {40, 10}}, line, "head");
    EXPECT_EQ(line.disp_fore.aspect_ratio, -9999.0);
    EXPECT_FALSE(extractor->contour_is_candidate_head({{10, 10}, {40, 10}}));
}

// ---- foreground luggage -------------------------------------------------------------

TEST_F(StepsTest, LuggageAspectRatioBounds) {
    // Aspect threshold 3: rectangles whose contours are 30 x 10 and 10 x 30 pass, 31 x 10
    // and 9 x 30 do not.
    auto extractor = extractor_with("buggage", "aspect_ratio_threshold", 3);
    struct Case {
        const char* name;
        cv::Rect pixels;
        bool refused;
    };
    const Case cases[] = {
        {"3", {100, 100, 31, 11}, false},
        {"1/3", {100, 100, 11, 31}, false},
        {"3.1", {100, 100, 32, 11}, true},
        {"0.3", {100, 100, 10, 31}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat fore = empty_disp();
        fore(c.pixels).setTo(18);
        extractor->set_frame_images_for_test(fore, fore);
        std::vector<obj_extract_t> bags;
        // With no body boxes, the single blob always gives one candidate; a refused shape is kept
        // and marked with status 2.
        extractor->buggage_fore_extract({}, bags);
        ASSERT_EQ(bags.size(), 1u);
        EXPECT_EQ(bags[0].obj_extract_result.obj_status == 2, c.refused) << bags[0].obj_extract_result.obj_status;
        EXPECT_EQ(bags[0].obj_extract_result.label, 2);
        EXPECT_NE(bags[0].disp_fore.hash.find("_fore_buggage_1.0"), std::string::npos);
    }
}

TEST_F(StepsTest, LuggageBlobsOutsideBodyBoxes) {
    auto extractor = root_.extractor();
    cv::Mat fore = empty_disp();
    // A 30 x 30 blob at columns 100 to 129 and rows 100 to 129.
    fore(cv::Rect(100, 100, 30, 30)).setTo(18);
    extractor->set_frame_images_for_test(fore, fore);
    auto body = [](std::vector<double> bbox) {
        cnn_prefilter_result_t r;
        r.bbox = bbox;
        return r;
    };
    // Three entries before the call, none after: the output list is replaced.
    std::vector<obj_extract_t> bags(3);
    extractor->buggage_fore_extract({body({90, 90, 140, 140})}, bags);
    EXPECT_TRUE(bags.empty());
    // A box across the blob cuts it: the part outside is a candidate of its own.
    extractor->buggage_fore_extract({body({90, 90, 115, 140})}, bags);
    ASSERT_EQ(bags.size(), 1u);
    // A body box ending at column 115 leaves columns 115 to 129, so the bbox is exclusive at 130.
    EXPECT_EQ(bags[0].disp_fore.bbox, (std::vector<double>{115, 100, 130, 130}));
    // An all-zero box blanks nothing and is reported.
    clear_log();
    extractor->buggage_fore_extract({body({0, 0, 0, 0})}, bags);
    EXPECT_EQ(bags.size(), 1u);
    EXPECT_NE(log().find("opencv_submat(filtered_fore_disp, bbox_rect, submat, true)"), std::string::npos);
}

obj_extract_t bag_at(double x, double y, double d, double area, const char* hash, obj_extract_rect_t rect = {}) {
    // The first point is the image location (column, row, disparity), with a fixed world location
    // 40 high.
    obj_extract_t o = object_at({x, y, d}, {0, 0, 40}, "", hash);
    o.obj_extract_result.label = 2;
    o.disp_fore.area = area;
    o.obj_extract_result.rect = rect;
    return o;
}

TEST_F(StepsTest, LuggageMerge) {
    // Merge distance 20 and stage 2 area 200 (generated).
    auto extractor = root_.extractor();
    struct Case {
        const char* name;
        std::vector<obj_extract_t> in;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"exactly the merge distance apart", {bag_at(100, 100, 20, 150, "a"), bag_at(112, 116, 20, 150, "b")},
         {"a", "b"}},
        {"just closer: the earlier absorbs the later", {bag_at(100, 100, 20, 150, "a"), bag_at(112, 115, 20, 150, "b")},
         {"a"}},
        {"a large one absorbs, is never absorbed", {bag_at(100, 100, 20, 150, "a"), bag_at(105, 100, 20, 200, "b")},
         {"b"}},
        {"same identity text never merged", {bag_at(100, 100, 20, 150, "a"), bag_at(101, 100, 20, 150, "a")},
         {"a", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<obj_extract_t> out;
        extractor->merge_buggage(c.in, out);
        std::vector<std::string> got;
        for (const obj_extract_t& o : out) {
            got.push_back(o.obj_extract_result.hash.fore_disp_hash);
        }
        EXPECT_EQ(got, c.kept);
    }
    // The survivor moves to the midpoint, takes the union of the rectangles and a world
    // location from the midpoint.
    const std::vector<obj_extract_t> in = {bag_at(100, 100, 20, 150, "a", {0, 0, 10, 10}),
                                           bag_at(110, 104, 22, 150, "b", {-5, 2, 8, 30})};
    std::vector<obj_extract_t> out;
    extractor->merge_buggage(in, out);
    ASSERT_EQ(out.size(), 1u);
    const obj_extract_result_t& r = out[0].obj_extract_result;
    // Worked example: the midpoint of (100, 100, 20) and (110, 104, 22) is (105, 102, 21),
    // disparity included.
    EXPECT_EQ(r.image_location, cv::Point3d(105, 102, 21));
    EXPECT_EQ(r.world_absolute_location, extractor->axis_transformer().calc_world_point({105, 102, 21}));
    EXPECT_EQ(r.fusion_relative_location, r.world_relative_location);
    // The union rectangle takes each field from whichever bag reaches further: x_min -5 and y_max
    // 30 from the second, y_min 0 and x_max 10 from the first.
    EXPECT_EQ(r.rect.x_min, -5);
    EXPECT_EQ(r.rect.y_min, 0);
    EXPECT_EQ(r.rect.x_max, 10);
    EXPECT_EQ(r.rect.y_max, 30);
    EXPECT_EQ(in[1].obj_extract_result.obj_status, 0);  // the input is not changed
}

TEST_F(StepsTest, LuggageNearBodies) {
    // Expand ratio 1.5: the body box (100, 100, 140, 120) becomes (90, 95, 150, 125)
    // around the centre (120, 110).
    auto extractor = extractor_with("buggage", "cnn_body_expand_ratio", 1.5);
    obj_extract_t body = object_at({0, 0, 0}, {0, 0, 120});
    body.obj_extract_result.bbox = {100, 100, 140, 120};
    struct Case {
        const char* name;
        obj_extract_t bag;
        bool kept;
    };
    const Case cases[] = {
        {"small inside", bag_at(120, 110, 20, 150, "a"), false},
        {"small just inside the enlarged box", bag_at(90.5, 110, 20, 150, "a"), false},
        {"small on the enlarged edge", bag_at(90, 110, 20, 150, "a"), true},
        {"small on the lower edge", bag_at(120, 125, 20, 150, "a"), true},
        {"small outside", bag_at(160, 110, 20, 150, "a"), true},
        {"large inside", bag_at(120, 110, 20, 200, "a"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<obj_extract_t> list = {c.bag};
        std::vector<obj_extract_t> out;
        extractor->buggage_filter(list, {body}, out);
        EXPECT_EQ(out.size(), c.kept ? 1u : 0u);
        // The filter marks a removed bag in the input list with status -3 and leaves kept ones at
        // 0.
        EXPECT_EQ(list[0].obj_extract_result.obj_status, c.kept ? 0 : -3);
    }
    std::vector<obj_extract_t> list = {bag_at(1, 1, 1, 1, "a"), bag_at(1, 1, 1, 1, "b")};
    // A bag whose status is not 0 is dropped even with no bodies present; only bag b is passed
    // through.
    list[0].obj_extract_result.obj_status = 5;
    std::vector<obj_extract_t> out;
    extractor->buggage_filter(list, {}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].obj_extract_result.hash.fore_disp_hash, "b");
}

}  // namespace
