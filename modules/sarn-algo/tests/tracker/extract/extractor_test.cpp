// The object extractor on a generated sensor directory: the keys it requires, the
// values it refuses, what it reads from axis.yml, the labels that reach extraction,
// and the status, distance and near-object filters.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "extract_fixture.h"
#include "log_capture.h"

using namespace extract_fixture;

namespace {

// Each test gets its own fixture, so the "single" scenario root is written afresh and config
// changes never carry over between tests.
class ExtractorTest : public LogCaptureTest {
protected:
    ExtractorTest() : root_(scenario("single")) {}
    AlgorithmRoot root_;
};

// The message of the std::runtime_error the construction throws, "" when it builds.
std::string refusal(const AlgorithmRoot& root) {
    // The temporary extractor is destroyed at once. Only std::runtime_error becomes a message; any
    // other exception escapes and fails the test.
    try {
        root.extractor_without_files();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Removes the member at a path of names ("a/b/c") of the config object.
void remove_path(Json::Value& config, const std::string& path) {
    // Walks the names with operator[], which would add a missing intermediate member. For "a/b/c"
    // it descends into a and b and removes c; a single name removes a top-level member.
    Json::Value* node = &config;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos) {
            node->removeMember(name);
            return;
        }
        node = &(*node)[name];
        start = slash + 1;
    }
}

// Uses the same walk as remove_path but returns the last node, created if absent, so a test can
// assign any value at the path.
Json::Value& at_path(Json::Value& config, const std::string& path) {
    Json::Value* node = &config;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        node = &(*node)[path.substr(start, slash == std::string::npos ? std::string::npos : slash - start)];
        if (slash == std::string::npos) {
            return *node;
        }
        start = slash + 1;
    }
}

TEST_F(ExtractorTest, EveryKeyItReadsIsRequired) {
    ASSERT_TRUE(root_.ok());
    // The unmodified generated config must build, so any refusal below comes from the removed key.
    ASSERT_EQ(refusal(root_), "");
    const char* paths[] = {
        "ObjExtractor",
        "ObjExtractor/cnn_prefilter",
        "ObjExtractor/cnn_prefilter/undistortbox_bounding_box_area_threshold",
        "ObjExtractor/head",
        "ObjExtractor/head/cnn_head",
        "ObjExtractor/head/cnn_head/haar_feature_threshold",
        "ObjExtractor/head/cnn_head/disp_fore_ratio_threshold",
        "ObjExtractor/head/cnn_head/prob_threshold",
        "ObjExtractor/head/disp_fore",
        "ObjExtractor/head/disp_fore/open_detect",
        "ObjExtractor/head/disp_fore/relative_height_threshold",
        "ObjExtractor/head/disp_fore/area_threshold",
        "ObjExtractor/head/disp_fore/aspect_ratio_threshold",
        "ObjExtractor/head/disp_fore/roundness_threshold",
        "ObjExtractor/head/disp_fore/haar_feature_threshold",
        "ObjExtractor/head/cnn_body",
        "ObjExtractor/head/cnn_body/open_detect",
        "ObjExtractor/head/cnn_body/prob_threshold",
        "ObjExtractor/head/object_fusion",
        "ObjExtractor/head/object_fusion/distance_filter_threshold",
        "ObjExtractor/head/object_fusion/head_fusion_threshold",
        "ObjExtractor/head/object_fusion/nms_iou_threshold",
        "ObjExtractor/head/object_fusion/head_body_iou_threshold",
        "ObjExtractor/head/near_object",
        "ObjExtractor/head/near_object/world_distance_threshold_oval_x",
        "ObjExtractor/head/near_object/world_distance_threshold_oval_y",
        "ObjExtractor/head/near_object/child_height_threshold",
        "ObjExtractor/head/feature_extract",
        "ObjExtractor/head/feature_extract/appearance_default_width",
        "ObjExtractor/buggage",
        "ObjExtractor/buggage/contours_area_prefilter_threshold",
        "ObjExtractor/buggage/aspect_ratio_threshold",
        "ObjExtractor/buggage/area_min_threshold_stage_1",
        "ObjExtractor/buggage/area_min_threshold_stage_2",
        "ObjExtractor/buggage/height_threshold",
        "ObjExtractor/buggage/merge_distance_threshold",
        "ObjExtractor/buggage/cnn_body_expand_ratio",
        "DispBackground",
        "DispBackground/disparity_foreground_threshold",
        "DispBackground/background_update_sample_interval",
        "DispBackground/shift_background_count",
        "DispBackground/dilate_kernel_size",
        "DispBackground/ignore_first_frame_count",
        "DispBackground/mog_learning_rate",
        "DispBackground/save_sampleing_interval",
        "DispAnalysis",
        "DispAnalysis/disp_area_threshold",
        "DispAnalysis/max_disp_distance_threshold_ratio",
        "DispAnalysis/shrink_x_length_ratio",
        "DispAnalysis/search_line_diff_threshold",
        "DispAnalysis/search_line_max_diff_threshold",
        "HaarFilter",
        "HaarFilter/division_num",
        "HaarFilter/all_edge_size_factor",
        "HaarFilter/border_edge_size_factor",
    };
    const Json::Value generated = root_.config();
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // The full config is restored before each removal, so exactly one path is missing per
        // case; removing a parent such as "ObjExtractor" drops all its children at once.
        root_.config() = generated;
        remove_path(root_.config(), path);
        clear_log();
        // Both the thrown message and the logged "config invalid:" line are expected.
        EXPECT_EQ(refusal(root_), "node is null");
        EXPECT_NE(log().find("config invalid:"), std::string::npos);
    }
}

TEST_F(ExtractorTest, ValuesOfTheWrongKindAreRefusedByKey) {
    struct Case {
        const char* path;
        Json::Value value;
        const char* named;
    };
    // The cases put strings and arrays where numbers are read, a plain number where
    // head_fusion_threshold takes a list, and 3000000000 for disp_area_threshold, which is past
    // 2^31 - 1.
    const Case cases[] = {
        {"ObjExtractor/head/disp_fore/area_threshold", "many", "area_threshold"},
        {"ObjExtractor/head/cnn_head/prob_threshold", Json::Value(Json::arrayValue), "prob_threshold"},
        {"ObjExtractor/buggage/cnn_body_expand_ratio", "wide", "cnn_body_expand_ratio"},
        {"ObjExtractor/head/object_fusion/head_fusion_threshold", 30, "head_fusion_threshold"},
        {"ObjExtractor/head/object_fusion/head_fusion_threshold", Json::Value(Json::arrayValue),
         "head_fusion_threshold"},
        {"DispBackground/dilate_kernel_size", "three", "dilate_kernel_size"},
        {"DispAnalysis/disp_area_threshold", 3000000000.0, "disp_area_threshold"},
    };
    const Json::Value generated = root_.config();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        root_.config() = generated;
        at_path(root_.config(), c.path) = c.value;
        const std::string message = refusal(root_);
        // Only the key's name must appear somewhere in the message, not any full wording.
        EXPECT_NE(message.find(c.named), std::string::npos) << message;
    }
}

TEST_F(ExtractorTest, HeadFusionThresholdNeedsThreeGates) {
    const Json::Value generated = root_.config();
    struct Case {
        std::vector<int> gates;
        bool builds;
    };
    // Lists of one or two gates are refused; three or more build, so an extra fourth gate is
    // accepted.
    for (const Case& c : {Case{{30, 30}, false}, Case{{30}, false}, Case{{30, 30, 40}, true},
                          Case{{30, 30, 40, 50}, true}}) {
        SCOPED_TRACE(c.gates.size());
        root_.config() = generated;
        Json::Value& gates = at_path(root_.config(), "ObjExtractor/head/object_fusion/head_fusion_threshold");
        gates = Json::Value(Json::arrayValue);
        for (int g : c.gates) {
            gates.append(g);
        }
        const std::string message = refusal(root_);
        if (c.builds) {
            EXPECT_EQ(message, "");
        } else {
            // The refusal names the key by its dotted path, unlike the slash paths this file
            // walks.
            EXPECT_NE(message.find("head.object_fusion.head_fusion_threshold"), std::string::npos) << message;
        }
    }
}

TEST_F(ExtractorTest, AxisValuesAndTheirDefaults) {
    {
        // The generated axis.yml gives disparity range 32 and equal focal lengths, hence ratio
        // 1.0.
        auto extractor = root_.extractor();
        EXPECT_EQ(extractor->disparity_range(), 32);
        EXPECT_DOUBLE_EQ(extractor->focal_stretch_ratio(), 1.0);
    }
    // The generated Pl_640 has equal focal lengths; a file with y twice x, without the
    // disparity range, and without Pl_640.
    const std::string axis = root_.sensor_dir(1) + "/axis.yml";
    // The generated matrices are kept so each case can rewrite axis.yml with only its own change.
    cv::FileStorage in(axis, cv::FileStorage::READ);
    ASSERT_TRUE(in.isOpened());
    cv::Mat pl;
    in["Pl_640"] >> pl;
    cv::Mat pl_320;
    in["Pl_320"] >> pl_320;
    in.release();
    struct Case {
        const char* name;
        bool range;
        int pl_form;  // 0 none, 1 y twice x, 2 x focal 0, 3 a 1 x 1 matrix
        int expected_range;
        double expected_ratio;
        const char* line;
    };
    const Case cases[] = {
        {"y focal twice x", true, 1, 32, 2.0, nullptr},
        {"no disparity_range", false, 1, 0, 2.0, "no disparity_range"},
        {"no Pl_640", true, 0, 32, 1.0, "no focal lengths in Pl_640"},
        {"x focal 0", true, 2, 32, 1.0, "no focal lengths in Pl_640"},
        {"Pl_640 of one element", true, 3, 32, 1.0, "no focal lengths in Pl_640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening for WRITE replaces the whole file, so every key a case keeps is written again
        // below.
        cv::FileStorage out(axis, cv::FileStorage::WRITE);
        if (c.range) {
            out << "disparity_range" << 32;
        }
        cv::Mat p = pl.clone();
        // Focal y is set to twice focal x, and the expected ratio 2.0 is focal y over focal x.
        // With focal x at 0 or no usable Pl_640, the ratio falls back to 1.0 and a line is logged.
        p.at<double>(1, 1) = 2.0 * p.at<double>(0, 0);
        if (c.pl_form == 2) {
            p.at<double>(0, 0) = 0.0;
        }
        if (c.pl_form == 1 || c.pl_form == 2) {
            out << "Pl_640" << p;
        } else if (c.pl_form == 3) {
            out << "Pl_640" << cv::Mat(1, 1, CV_64F, cv::Scalar(500.0));
        }
        // Pl_320, baseline and disparity shift are written in every case, so only the keys under
        // test differ.
        out << "Pl_320" << pl_320 << "baseline" << 24.0 << "disparity_shift" << 16;
        out.release();
        clear_log();
        auto extractor = root_.extractor();
        // Without disparity_range the range is 0, and the log names the missing key.
        EXPECT_EQ(extractor->disparity_range(), c.expected_range);
        EXPECT_DOUBLE_EQ(extractor->focal_stretch_ratio(), c.expected_ratio);
        if (c.line != nullptr) {
            EXPECT_NE(log().find(c.line), std::string::npos) << log();
        }
    }
}

TEST_F(ExtractorTest, OnlyHeadAndBodyBoxesReachExtraction) {
    auto extractor = root_.extractor();
    const std::vector<double> box = {200, 200, 260, 260};
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
    // Every label gets the same box and probability 0.9, so only the label decides; exactly one
    // label 1 and one label 2 are expected through.
    for (int label : {-1, 0, 3, 4, 5, 6, 7, 1, 2}) {
        boxes.push_back(box);
        labels.push_back(label);
        probs.push_back(0.9);
    }
    std::vector<cnn_prefilter_result_t> heads, bodies;
    extractor->cnn_prefilter(boxes, labels, probs, heads, bodies);
    ASSERT_EQ(heads.size(), 1u);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(heads[0].label, 1);
    EXPECT_EQ(bodies[0].label, 2);
    // Uneven lists are taken as far as all three go.
    labels.resize(7);
    extractor->cnn_prefilter(boxes, labels, probs, heads, bodies);
    EXPECT_TRUE(heads.empty());
    EXPECT_TRUE(bodies.empty());
}

TEST_F(ExtractorTest, StatusFilterKeepsOnlyStatusZeroInOrder) {
    std::vector<obj_extract_t> in;
    for (int s : {0, 1, 0, -2, 5, 0}) {
        obj_extract_t o = ObjExtractor::object_extract_init("KDU1");
        o.obj_extract_result.obj_status = s;
        o.id = static_cast<int>(in.size());
        in.push_back(o);
    }
    // The output is pre-sized to 3 default records; a size of 3 after the call, not 6, shows it is
    // replaced rather than appended to.
    std::vector<obj_extract_t> out(3);
    ObjExtractor::remove_wrong_obj_status(in, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, 0);
    EXPECT_EQ(out[1].id, 2);
    EXPECT_EQ(out[2].id, 5);
}

TEST_F(ExtractorTest, RecordTemplate) {
    const obj_extract_t o = ObjExtractor::object_extract_init("KDU2");
    EXPECT_EQ(o.source, "KDU2");
    EXPECT_EQ(o.disp_fore.aspect_ratio, -9999.0);
    EXPECT_EQ(o.prefilter_result.prob, 1.0);
    EXPECT_EQ(o.prefilter_result.undistortbox.size(), 4u);
    EXPECT_EQ(o.obj_extract_result.disp_fore_ratio, -1.0);
    EXPECT_EQ(o.obj_extract_result.haar.haar_feature, -9999.0);
    EXPECT_TRUE(o.obj_extract_result.haar.haar_feature_list.empty());
    ASSERT_EQ(o.obj_extract_result.appearance.size(), 5u);
    for (const cv::Mat& h : o.obj_extract_result.appearance) {
        EXPECT_EQ(h.type(), CV_64FC1);
        EXPECT_EQ(h.rows, 8);
        // All five histograms share one data pointer, so writing into one changes them all.
        EXPECT_EQ(h.data, o.obj_extract_result.appearance[0].data);  // one buffer
        EXPECT_EQ(cv::countNonZero(h), 0);
    }
}

// Distance threshold 10 (generated): pairs strictly closer than 10 pixels lose their
// lower object; equally high ones the later; the same three texts are never compared.
TEST_F(ExtractorTest, DistanceFilter) {
    auto extractor = root_.extractor();
    struct Case {
        const char* name;
        std::vector<obj_extract_t> list;
        std::vector<int> expected;
    };
    // From (100, 100), a point 9.99 away is close enough to drop one object, while (106, 108) lies
    // at sqrt(36 + 64) = 10 and both are kept. In the last case, a (height 150) lies 5 from both b
    // (160) and c (140): a loses to b yet still drops c, and b and c, exactly 10 apart, are not
    // compared.
    const Case cases[] = {
        {"9.99 apart: the lower dropped",
         {object_at({100, 100, 30}, {0, 0, 170}, "a"), object_at({109.99, 100, 30}, {0, 0, 160}, "b")},
         {0, -2}},
        {"later higher: the earlier dropped",
         {object_at({100, 100, 30}, {0, 0, 160}, "a"), object_at({100, 106, 37}, {0, 0, 170}, "b")},
         {-2, 0}},
        {"equally high: the later dropped",
         {object_at({100, 100, 30}, {0, 0, 170}, "a"), object_at({100, 100, 31}, {0, 0, 170}, "b")},
         {0, -2}},
        {"exactly 10 apart: both kept",
         {object_at({100, 100, 30}, {0, 0, 170}, "a"), object_at({106, 108, 30}, {0, 0, 160}, "b")},
         {0, 0}},
        {"same texts never compared",
         {object_at({100, 100, 30}, {0, 0, 170}, "a"), object_at({100, 100, 30}, {0, 0, 160}, "a")},
         {0, 0}},
        {"a marked object still compares",
         {object_at({100, 100, 30}, {0, 0, 150}, "a"), object_at({105, 100, 30}, {0, 0, 160}, "b"),
          object_at({95, 100, 30}, {0, 0, 140}, "c")},
         {-2, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is copied because the filter writes statuses into the list it is given.
        std::vector<obj_extract_t> list = c.list;
        extractor->distance_filter(list);
        EXPECT_EQ(statuses(list), c.expected);
    }
}

// Near-object ellipse 30 x 30 cm, child height 100 (generated); the generated region
// "moving" covers the whole view around the escalator (y within 70 of the centre).
TEST_F(ExtractorTest, NearObjectFilter) {
    auto extractor = root_.extractor();
    // One CNN head sits at world position (0, 0, 170), and each case places a foreground object
    // relative to it.
    const std::vector<obj_extract_t> heads = {object_at({100, 100, 30}, {0, 0, 170}, "h")};
    struct Case {
        const char* name;
        cv::Point3d location;
        bool kept;
    };
    // With 30 x 30 radii, (20, 20) gives (20/30)^2 + (20/30)^2 = 0.89 < 1 and lies inside; (18,
    // 24) gives 0.36 + 0.64 = 1, on the edge, and is kept. Height 100 equals the child threshold
    // and is kept, while 100.01 exceeds it.
    const Case cases[] = {
        {"inside the ellipse and tall", {20, 20, 150}, false},
        {"on the ellipse: kept (strict)", {18, 24, 150}, true},
        {"child height: kept", {10, 0, 100}, true},
        {"just above the child height", {10, 0, 100.01}, false},
        {"outside the region moving", {0, 28, 150}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A CNN head at (0, 0) or, for the last row, at y = 60, beyond the region's edge
        // at 70 only for the object.
        std::vector<obj_extract_t> h = heads;
        cv::Point3d object = c.location;
        // The last case ignores its table location: the head at y = 60 and the object at y = 80
        // are 20 apart, inside the ellipse, yet the object is kept because it lies past the
        // region's edge at 70.
        if (std::string(c.name) == "outside the region moving") {
            h[0].obj_extract_result.world_relative_location = cv::Point3d(0, 60, 170);
            object = cv::Point3d(0, 80, 150);
        }
        const std::vector<obj_extract_t> origin = {object_at({50, 50, 30}, object, "", "f")};
        std::vector<obj_extract_t> out;
        extractor->filter_near_object_list(h, origin, out);
        EXPECT_EQ(out.size(), c.kept ? 1u : 0u);
        // The inputs are not changed.
        EXPECT_EQ(origin[0].obj_extract_result.obj_status, 0);
    }
}

}  // namespace
