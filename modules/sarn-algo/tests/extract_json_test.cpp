// The JSON form of extraction results: a golden styled text both ways, the lossy
// reads the format defines, refusal of malformed peer text, the file and array
// helpers and the debug dumps.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JsonUtils.h"
#include "core/TestUtils.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "track/algoapi/tessan/FrameDetectResultJson.h"

namespace {

// What the writer makes of the record built by golden_record().
const char* const kGoldenText = R"GOLDEN({
   "buggage_list" : [],
   "head_list" : [
      {
         "disp_fore" : {
            "area" : 12.5,
            "aspect_ratio" : -9999.0,
            "bbox" : [],
            "contour" : [],
            "hash" : "",
            "roundness" : 0.0
         },
         "id" : 3,
         "matched" : true,
         "obj_extract_result" : {
            "appearance" : [
               [ 0, 0, 0, 0, 0, 0, 0, 0 ],
               [ 0, 0, 0, 0, 0, 0, 0, 0 ],
               [ 0, 0, 0, 0, 0, 0, 0, 0 ],
               [ 0, 0, 0, 0, 0, 0, 0, 0 ],
               [ 0, 0, 0, 0, 0, 0, 0, 0 ]
            ],
            "bbox" : [ 12.5, 40.0, 52.5, 90.0 ],
            "disp_fore_ratio" : -1.0,
            "fusion_relative_location" : [ 0.0, 0.0, 0.0 ],
            "haar" : {
               "haar_bbox" : [ 0.0, 0.0, 0.0, 0.0 ],
               "haar_feature" : -9999.0,
               "haar_feature_list" : []
            },
            "hash" : {
               "cnn_body_hash" : "",
               "cnn_head_hash" : "h",
               "fore_disp_hash" : ""
            },
            "image_location" : [ 7.5, 8.0, 20.0 ],
            "label" : 1,
            "obj_status" : 0,
            "rect" : {
               "x_max" : 96.200000000000003,
               "x_min" : -103.7,
               "y_max" : 2.0,
               "y_min" : 1.0
            },
            "world_absolute_location" : [ 0.0, 0.0, 0.0 ],
            "world_relative_location" : [ -103.7, 96.200000000000003, 1650.25 ]
         },
         "prefilter_result" : {
            "area" : 200,
            "bbox" : [ 5.0, 10.0, 15.0, 20.0 ],
            "box" : [ 10.0, 20.0, 30.5, 40.0 ],
            "hash" : "10.0_20.0_30.5_40.0_1_0.8700",
            "label" : 1,
            "prefilter_status" : 0,
            "prob" : 0.87,
            "undistortbox" : [
               [ 5, 10 ],
               [ 15, 10 ]
            ]
         },
         "source" : "KDU1"
      }
   ]
}
)GOLDEN";

// Builds the record whose serialized form is kGoldenText; rect is filled in aggregate order x_min,
// y_min, x_max, y_max, as the golden text shows. 96.2 prints as 96.200000000000003 because the
// writer prints full double precision, which -103.7 happens not to need.
obj_extract_t golden_record() {
    obj_extract_t o;
    o.id = 3;
    o.matched = true;
    o.source = "KDU1";
    o.prefilter_result.box = {10, 20, 30.5, 40};
    o.prefilter_result.label = 1;
    o.prefilter_result.prob = 0.87;
    o.prefilter_result.prefilter_status = 0;
    o.prefilter_result.undistortbox = {{5, 10}, {15, 10}};
    o.prefilter_result.area = 200;
    o.prefilter_result.hash = "10.0_20.0_30.5_40.0_1_0.8700";
    o.prefilter_result.bbox = {5, 10, 15, 20};
    o.disp_fore.area = 12.5;
    o.disp_fore.aspect_ratio = -9999.0;
    o.obj_extract_result.label = 1;
    o.obj_extract_result.hash.cnn_head_hash = "h";
    o.obj_extract_result.bbox = {12.5, 40.0, 52.5, 90.0};
    o.obj_extract_result.image_location = {7.5, 8, 20};
    o.obj_extract_result.world_relative_location = {-103.7, 96.2, 1650.25};
    o.obj_extract_result.rect = {-103.7, 1, 96.2, 2};
    o.obj_extract_result.disp_fore_ratio = -1.0;
    o.obj_extract_result.haar.haar_bbox = {0, 0, 0, 0};
    o.obj_extract_result.haar.haar_feature = -9999.0;
    return o;
}

// An empty indentation makes the writer emit one line with no spaces, so dumps can be compared as
// short literals.
std::string compact(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

// Records a test failure with the reader's error text when parsing fails, but still returns the
// (possibly partial) value.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

class ExtractJsonTest : public LogCaptureTest {};

// The writer must reproduce kGoldenText byte for byte, and reading it back must give the record's
// values except where the format is lossy.
TEST_F(ExtractJsonTest, GoldenTextBothWays) {
    frame_detect_result_t result;
    result.head_list.push_back(golden_record());
    EXPECT_EQ(frame_detect_result_serialize(result), kGoldenText);

    frame_detect_result_t back;
    // Two stale bags must be cleared because the golden text carries an empty buggage_list.
    back.buggage_list.resize(2);
    ASSERT_TRUE(frame_detect_result_deserialize(kGoldenText, back));
    EXPECT_TRUE(back.buggage_list.empty());
    ASSERT_EQ(back.head_list.size(), 1u);
    const obj_extract_t& o = back.head_list[0];
    EXPECT_EQ(o.id, 3);
    EXPECT_TRUE(o.matched);
    EXPECT_EQ(o.source, "KDU1");
    EXPECT_EQ(o.prefilter_result.box, (std::vector<double>{10, 20, 30.5, 40}));
    EXPECT_EQ(o.prefilter_result.label, 1);
    EXPECT_EQ(o.prefilter_result.prob, 0.87);
    EXPECT_EQ(o.prefilter_result.undistortbox, (std::vector<cv::Point>{{5, 10}, {15, 10}}));
    EXPECT_EQ(o.prefilter_result.area, 200);
    EXPECT_EQ(o.prefilter_result.hash, "10.0_20.0_30.5_40.0_1_0.8700");
    EXPECT_EQ(o.prefilter_result.bbox, (std::vector<double>{5, 10, 15, 20}));
    // Whole-number members drop their fraction toward zero.
    EXPECT_EQ(o.disp_fore.area, 12.0);
    // The rect members hold -103.7 and 96.2 in the text and come back truncated toward zero, not
    // rounded.
    EXPECT_EQ(o.obj_extract_result.rect.x_min, -103.0);
    EXPECT_EQ(o.obj_extract_result.rect.x_max, 96.0);
    EXPECT_EQ(o.disp_fore.aspect_ratio, -9999.0);
    EXPECT_TRUE(o.disp_fore.contour.empty());
    EXPECT_TRUE(o.disp_fore.bbox.empty());
    EXPECT_TRUE(o.obj_extract_result.haar.haar_feature_list.empty());
    EXPECT_EQ(o.obj_extract_result.haar.haar_bbox, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(o.obj_extract_result.bbox, (std::vector<double>{12.5, 40.0, 52.5, 90.0}));
    EXPECT_EQ(o.obj_extract_result.image_location, cv::Point3d(7.5, 8, 20));
    EXPECT_EQ(o.obj_extract_result.world_relative_location, cv::Point3d(-103.7, 96.2, 1650.25));
    EXPECT_EQ(o.obj_extract_result.hash.cnn_head_hash, "h");
    EXPECT_EQ(o.obj_extract_result.disp_fore_ratio, -1.0);
    // An empty appearance travels as five zero rows and arrives as five 8 x 1 matrices.
    ASSERT_EQ(o.obj_extract_result.appearance.size(), 5u);
    for (const cv::Mat& m : o.obj_extract_result.appearance) {
        EXPECT_EQ(m.size(), cv::Size(1, 8));
        EXPECT_EQ(m.type(), CV_64FC1);
        EXPECT_EQ(cv::countNonZero(m), 0);
    }
    // The golden text reads without any logged complaint.
    EXPECT_EQ(log(), "");
}

// Even with no records the writer prints both keys as arrays, in alphabetical order with
// three-space indentation.
TEST_F(ExtractJsonTest, EmptyListsAreArraysNeverNull) {
    frame_detect_result_t empty;
    std::string text = frame_detect_result_serialize(empty);
    EXPECT_EQ(text, "{\n   \"buggage_list\" : [],\n   \"head_list\" : []\n}\n");
    frame_detect_result_t back;
    back.head_list.resize(1);
    EXPECT_TRUE(frame_detect_result_deserialize(text, back));
    EXPECT_TRUE(back.head_list.empty());
    // A null value gives an empty list rather than a failure.
    EXPECT_TRUE(json_to_obj_extract_result(Json::Value()).empty());

    // Members missing from the text give empty lists.
    back.buggage_list.resize(1);
    // An empty object is a valid record; every member takes its default.
    EXPECT_TRUE(frame_detect_result_deserialize("{\"head_list\": [{}]}", back));
    ASSERT_EQ(back.head_list.size(), 1u);
    EXPECT_TRUE(back.buggage_list.empty());
    const obj_extract_t& defaults = back.head_list[0];
    EXPECT_EQ(defaults.id, 0);
    EXPECT_EQ(defaults.source, "");
    // A missing box still reads as four zeros, while a missing appearance stays empty.
    EXPECT_EQ(defaults.prefilter_result.box, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_TRUE(defaults.obj_extract_result.appearance.empty());
    // The reader accepts comments after the root.
    EXPECT_TRUE(frame_detect_result_deserialize("{} // a comment\n", back));

    // A default record still writes every list member as an array, never as null, so peers can
    // index them without type checks.
    Json::Value item = obj_extract_t_to_json(obj_extract_t());
    EXPECT_TRUE(item["disp_fore"]["contour"].isArray());
    EXPECT_TRUE(item["disp_fore"]["bbox"].isArray());
    EXPECT_TRUE(item["prefilter_result"]["undistortbox"].isArray());
    EXPECT_TRUE(item["prefilter_result"]["box"].isArray());
    EXPECT_TRUE(item["obj_extract_result"]["bbox"].isArray());
    EXPECT_TRUE(item["obj_extract_result"]["haar"]["haar_bbox"].isArray());
    EXPECT_TRUE(item["obj_extract_result"]["haar"]["haar_feature_list"].isArray());
    EXPECT_EQ(item["obj_extract_result"]["haar"]["haar_feature_list"].size(), 0u);
}

// Four float histograms of eight values each, value j of histogram k being k * 10 + j + 0.5, so
// histogram 2 ends at 27.5.
TEST_F(ExtractJsonTest, HistogramsTravelAsRowsOfEightReals) {
    obj_extract_t o;
    for (int k = 0; k < 4; ++k) {
        cv::Mat h(8, 1, CV_32FC1);
        for (int j = 0; j < 8; ++j) {
            h.at<float>(j) = static_cast<float>(k * 10 + j) + 0.5f;
        }
        o.obj_extract_result.appearance.push_back(h);
    }
    // The trip through JSON turns float matrices into double matrices of the same 8 x 1 shape.
    std::vector<obj_extract_t> back = json_to_obj_extract_result(obj_extract_result_to_json({o}));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].obj_extract_result.appearance.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const cv::Mat& m = back[0].obj_extract_result.appearance[k];
        EXPECT_EQ(m.type(), CV_64FC1);
        EXPECT_EQ(m.size(), cv::Size(1, 8));
        EXPECT_EQ(m.at<double>(7), k * 10 + 7.5);
    }

    // A 1 x 8 matrix gives a row of its first value; an empty matrix a null row.
    cv::Mat wide = (cv::Mat_<double>(1, 8) << 4, 1, 1, 1, 1, 1, 1, 1);
    // The writer reads point (0, j) for each row j, so a 1 x 8 matrix yields only its first value
    // and the failed reads are logged with the check's expression.
    Json::Value rows = appearance_to_node({wide, cv::Mat()});
    EXPECT_EQ(compact(rows), "[[4.0],null]");
    EXPECT_NE(log().find("expression:opencv_get_mat_point_double_value(appeanrace[i], cv::Point(0, j), hist_value)"),
              std::string::npos);
    // On decoding, a short row is padded with zeros and a null row becomes an all-zero matrix.
    std::vector<cv::Mat> decoded = nodeto_appearance(rows);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].at<double>(0), 4);
    EXPECT_EQ(decoded[0].at<double>(1), 0);
    EXPECT_EQ(cv::countNonZero(decoded[1]), 0);
    // An empty array decodes to no matrices at all.
    EXPECT_TRUE(nodeto_appearance(parse("[]")).empty());
}

// Boxes always have four values on read: extra values are dropped and missing ones are zero.
TEST_F(ExtractJsonTest, FixedBoxesAndMemberOrder) {
    Json::Value item = obj_extract_t_to_json(golden_record());
    item["prefilter_result"]["box"] = parse("[1, 2, 3, 4, 5, 6]");
    EXPECT_EQ(json_to_obj_extract_t(item).prefilter_result.box, (std::vector<double>{1, 2, 3, 4}));
    item["prefilter_result"]["box"] = parse("[1.5, 2]");
    EXPECT_EQ(json_to_obj_extract_t(item).prefilter_result.box, (std::vector<double>{1.5, 2, 0, 0}));
    item["prefilter_result"]["bbox"] = parse("[1.9, -2.9, 3, 4]");
    // bbox values are truncated toward zero: 1.9 becomes 1 and -2.9 becomes -2.
    EXPECT_EQ(json_to_obj_extract_t(item).prefilter_result.bbox, (std::vector<double>{1, -2, 3, 4}));

    // Writers emit only the positions a shorter box holds.
    obj_extract_t short_box;
    short_box.prefilter_result.box = {7, 8};
    EXPECT_EQ(compact(obj_extract_t_to_json(short_box)["prefilter_result"]["box"]), "[7.0,8.0]");
    EXPECT_EQ(compact(obj_extract_t_to_json(short_box)["prefilter_result"]["bbox"]), "[]");

    // Member order in the text does not matter.
    const std::string a = R"({"id": 4, "source": "KDU2", "prefilter_result": {"prob": 0.5, "label": 2}})";
    const std::string b = R"({"prefilter_result": {"label": 2, "prob": 0.5}, "source": "KDU2", "id": 4})";
    EXPECT_EQ(compact(obj_extract_t_to_json(json_to_obj_extract_t(parse(a)))),
              compact(obj_extract_t_to_json(json_to_obj_extract_t(parse(b)))));
    // Lossy but convertible values are accepted.
    obj_extract_t lossy = json_to_obj_extract_t(parse(R"({"id": 3.9, "matched": 1, "source": 12, "disp_fore": null})"));
    EXPECT_EQ(lossy.id, 3);
    EXPECT_TRUE(lossy.matched);
    EXPECT_EQ(lossy.source, "12");
}

// Joins count copies of item with commas, for building lists just past or at a limit.
std::string repeated(const std::string& item, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i ? "," : "") + item;
    }
    return text;
}

// Each case must be refused, with both lists cleared and the refusal logged; the cases cover bad
// roots, wrong member types, values beyond int, lists over their limits and deep nesting.
TEST_F(ExtractJsonTest, MalformedPeerTextIsRefusedWithEmptyLists) {
    const std::string golden = kGoldenText;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty text", ""},
        {"truncated text", golden.substr(0, golden.size() / 2)},
        {"unbalanced", "{"},
        {"array root", "[1, 2]"},
        {"number root", "42"},
        {"string root", "\"head_list\""},
        {"list is a number", R"({"head_list": 5})"},
        {"list is an object", R"({"head_list": {"a": 1}})"},
        {"item is a number", R"({"head_list": [5]})"},
        {"item is an array", R"({"head_list": [[]]})"},
        {"id is a string", R"({"head_list": [{"id": "x"}]})"},
        {"id beyond int", R"({"head_list": [{"id": 3000000000}]})"},
        {"id real beyond int", R"({"head_list": [{"id": 1e12}]})"},
        {"negative beyond int", R"({"buggage_list": [{"id": -2147483649}]})"},
        {"matched is a string", R"({"head_list": [{"matched": "yes"}]})"},
        {"source is an object", R"({"head_list": [{"source": {}}]})"},
        {"prefilter is an array", R"({"head_list": [{"prefilter_result": []}]})"},
        {"box entry is a string", R"({"head_list": [{"prefilter_result": {"box": ["a"]}}]})"},
        {"box is an object", R"({"head_list": [{"prefilter_result": {"box": {"0": 1}}}]})"},
        {"bbox beyond int", R"({"head_list": [{"prefilter_result": {"bbox": [1e300]}}]})"},
        {"contour point is an object", R"({"head_list": [{"disp_fore": {"contour": [[1, {}]]}}]})"},
        {"contour point is a number", R"({"head_list": [{"disp_fore": {"contour": [7]}}]})"},
        {"rect beyond int", R"({"head_list": [{"obj_extract_result": {"rect": {"x_min": 1e300}}}]})"},
        {"location is a string", R"({"head_list": [{"obj_extract_result": {"image_location": "here"}}]})"},
        {"appearance row is a string", R"({"head_list": [{"obj_extract_result": {"appearance": ["row"]}}]})"},
        {"appearance value is an array", R"({"head_list": [{"obj_extract_result": {"appearance": [[[1]]]}}]})"},
        {"too many objects", "{\"head_list\": [" + repeated("{}", kMaxExtractObjects + 1) + "]}"},
        {"too many contour points",
         "{\"head_list\": [{\"disp_fore\": {\"contour\": [" + repeated("[1,2]", kMaxContourPoints + 1) + "]}}]}"},
        {"too many undistortbox points",
         "{\"head_list\": [{\"prefilter_result\": {\"undistortbox\": [" + repeated("[1,2]", kMaxContourPoints + 1) +
             "]}}]}"},
        {"too many appearance rows",
         "{\"head_list\": [{\"obj_extract_result\": {\"appearance\": [" + repeated("[1]", kMaxAppearanceRows + 1) +
             "]}}]}"},
        {"deep nesting", "{\"head_list\": " + std::string(5000, '[') + std::string(5000, ']') + "}"},
    };
    for (const auto& c : cases) {
        clear_log();
        frame_detect_result_t out;
        // Stale entries in both lists prove the refusal clears them.
        out.head_list.resize(2);
        out.buggage_list.resize(1);
        EXPECT_FALSE(frame_detect_result_deserialize(c.second, out)) << c.first;
        EXPECT_TRUE(out.head_list.empty()) << c.first;
        EXPECT_TRUE(out.buggage_list.empty()) << c.first;
        EXPECT_NE(log().find("frame_detect_result_deserialize refused"), std::string::npos) << c.first;
    }

    // At the limits the text is accepted.
    frame_detect_result_t out;
    // A list of exactly kMaxAppearanceRows rows is accepted, while one more row is refused above.
    EXPECT_TRUE(frame_detect_result_deserialize(
        "{\"head_list\": [{\"obj_extract_result\": {\"appearance\": [" + repeated("[1]", kMaxAppearanceRows) + "]}}]}",
        out));
    ASSERT_EQ(out.head_list.size(), 1u);
    EXPECT_EQ(out.head_list[0].obj_extract_result.appearance.size(), kMaxAppearanceRows);
}

TEST_F(ExtractJsonTest, SmallHelpers) {
    // x and y are truncated, and width and height are truncated differences of the doubles: 30.9 -
    // 10.7 = 20.2 gives 20, and 40.1 - 20.2 = 19.9 gives 19.
    EXPECT_EQ(bbox_to_cv_rect({10.7, 20.2, 30.9, 40.1}), cv::Rect(10, 20, 20, 19));
    // -1.5 truncates to -1 and 2.5 - (-1.5) = 4, so the width does not come from the truncated
    // corners.
    EXPECT_EQ(bbox_to_cv_rect({-1.5, 0, 2.5, 3}), cv::Rect(-1, 0, 4, 3));
    EXPECT_EQ(log(), "");
    // Fewer than four values give an empty rect and log the failed size check.
    EXPECT_EQ(bbox_to_cv_rect({1, 2, 3}), cv::Rect());
    EXPECT_NE(log().find("in_bbox.size() >= 4"), std::string::npos);

    std::vector<int> ints = {1};
    // The helper appends to what the vector already holds instead of replacing it.
    json_array_2_int_vector(parse("[3, 4]"), ints);
    EXPECT_EQ(ints, (std::vector<int>{1, 3, 4}));
    // A null value leaves the vector unchanged.
    json_array_2_int_vector(Json::Value(), ints);
    EXPECT_EQ(ints.size(), 3u);
    std::vector<double> doubles = {0.5};
    // An object's values are appended in key order, a before b, whatever order the text gives.
    json_array_2_double_vector(parse("{\"b\": 2, \"a\": 1.5}"), doubles);
    EXPECT_EQ(doubles, (std::vector<double>{0.5, 1.5, 2}));

    EXPECT_EQ(compact(point3to_node({1, 2.5, -3})), "[1.0,2.5,-3.0]");
    // A short point is padded with zero, and a null one gives the origin.
    EXPECT_EQ(nodeto_point3(parse("[1, 2]")), cv::Point3d(1, 2, 0));
    EXPECT_EQ(nodeto_point3(Json::Value()), cv::Point3d(0, 0, 0));
}

TEST_F(ExtractJsonTest, ReadJsonFile) {
    TempDir dir;
    Json::Value root;
    // Failures are reported on standard output, so it is captured to check the exact message with
    // the path.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_json_file(dir.file("missing.json"), root));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file, file path: " + dir.file("missing.json") + "\n");

    {
        std::ofstream bad(dir.file("bad.json"));
        bad << "{\"config\": [1, 2,}";
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_json_file(dir.file("bad.json"), root));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error parsing json, file path: " + dir.file("bad.json") + "\n");

    {
        std::ofstream good(dir.file("good.json"));
        // The file starts with a comment, which the reader accepts.
        good << "// thresholds\n{\"config\": {\"DispAnalysis\": {\"haar_feature_threshold\": 0.25}}}";
    }
    ASSERT_TRUE(read_json_file(dir.file("good.json"), root));
    EXPECT_EQ(root["config"]["DispAnalysis"]["haar_feature_threshold"].asDouble(), 0.25);
}

TEST_F(ExtractJsonTest, TestDumps) {
    // The first contour dump gives null for an empty contour and x/y objects otherwise; the v2
    // form gives an empty array and [x, y] pairs.
    EXPECT_TRUE(contour_to_node({}).isNull());
    EXPECT_EQ(compact(contour_to_node({{1, 2}})), "[{\"x\":1,\"y\":2}]");
    EXPECT_EQ(compact(contour_to_node_v2({})), "[]");
    EXPECT_EQ(compact(contour_to_node_v2({{1, 2}, {3, 4}})), "[[1,2],[3,4]]");
    EXPECT_EQ(compact(contour_to_node_2d({})), "[]");
    EXPECT_EQ(compact(contour_to_node_2d({{1.5, 2}})), "[{\"x\":1.5,\"y\":2.0}]");
    cnn_object_t box;
    box.top = 10;
    box.left = 20;
    box.bottom = 50;
    box.right = 60;
    // The box is written in left, top, right, bottom order.
    EXPECT_EQ(compact(box_of_cnn_object(box)), "[20,10,60,50]");
    // The rect is written as x, y, x + width, y + height: 5 + 10 = 15 and 6 + 20 = 26.
    EXPECT_EQ(compact(rect_to_json_node(cv::Rect(5, 6, 10, 20))), "[5,6,15,26]");
    EXPECT_EQ(compact(point2to_node({1, 2})), "[1.0,2.0]");
    EXPECT_EQ(compact(point3to_node_v2({1, 2, 3})), compact(point3to_node({1, 2, 3})));
    cnn_haar_feature_t haar;
    haar.haar_feature1 = 1;
    haar.haar_feature2 = 2;
    haar.haar_feature3 = 3;
    haar.max_haar_feature = 9;
    // Only the three features are written; max_haar_feature is left out.
    EXPECT_EQ(compact(haar_feature_to_node(haar)), "[1.0,2.0,3.0]");
    EXPECT_EQ(compact(test_util_appearance_to_node({})), "[]");
    // An empty matrix gives a null entry and logs the failed check.
    EXPECT_EQ(compact(test_util_appearance_to_node({cv::Mat()})), "[null]");
    EXPECT_NE(log().find("appeanrace_list[i]"), std::string::npos);

    inner_cnn_object_t inner;
    inner.origin_object = box;
    inner.origin_object.type = CNN_OBJECT_TYPE_HEAD;
    inner.origin_object.confidence = 0.5;
    inner.type = CNN_OBJECT_TYPE_HEAD;
    inner.prob = 0.5;
    inner.contour = {{1, 2}};
    inner.prefilter_status = CNN_FILTER_REASON_AREA_INVALID;
    inner.area = 4;
    // The hash joins the box corners with one decimal and the probability with four, the label is
    // written as text, and the status goes under prefilter_status_single.
    EXPECT_EQ(compact(inner_cnn_object_to_json_prefilter(inner)),
              "{\"area\":4.0,\"box\":[20,10,60,50],\"hash\":\"20.0_10.0_60.0_50.0_head_0.5000\",\"label\":\"head\","
              "\"prefilter_status_single\":3,\"prob\":0.5,\"undistortbox\":[[1,2]]}");
}

TEST_F(ExtractJsonTest, RecordDumps) {
    // An empty inner vector leaves its slot unset, so it shows as null only when a later slot is
    // filled and vanishes at the end.
    EXPECT_EQ(compact(double_2d_vector_to_node({{}, {1.5}, {}})), "[null,[1.5]]");
    EXPECT_EQ(compact(double_2d_vector_to_node({{1.0}, {}})), "[[1.0]]");
    EXPECT_EQ(compact(double_vector_to_json_node({})), "[]");
    EXPECT_EQ(compact(int_vector_to_node({1, 2})), "[1,2]");
    // Each list entry is written the same way appearance_to_node writes one appearance.
    Json::Value appearance_list = appearance_list_to_node({{}});
    ASSERT_EQ(appearance_list.size(), 1u);
    EXPECT_EQ(compact(appearance_list[0]), compact(appearance_to_node({})));
    EXPECT_EQ(compact(hash_list_to_node({obj_extract_hash_t{"a", "b", "c"}})),
              "[{\"cnn_body_hash\":\"b\",\"cnn_head_hash\":\"a\",\"fore_disp_hash\":\"c\"}]");
    EXPECT_EQ(compact(rect_list_to_node({obj_extract_rect_t{1, 2, 3, 4}})),
              "[{\"x_max\":3.0,\"x_min\":1.0,\"y_max\":4.0,\"y_min\":2.0}]");
    EXPECT_EQ(compact(point_3d_list_to_json_node({{1, 2, 3}})), "[[1.0,2.0,3.0]]");
    EXPECT_EQ(compact(string_vector_to_json_node({"x"})), "[\"x\"]");

    cnn_prefilter_result_t prefilter;
    prefilter.box = {10.9, 20.5, 30.2, -4.7};
    prefilter.bbox = {1.5, 2.5, 3.5, 4.5};
    // The list dump writes box values as whole numbers truncated toward zero: 10.9 becomes 10 and
    // -4.7 becomes -4.
    EXPECT_EQ(compact(cnn_prefilter_result_to_json({prefilter})[0]["box"]), "[10,20,30,-4]");
    cnn_prefilter_result_tessan_t prefilter_tessan;
    prefilter_tessan.box = prefilter.box;
    prefilter_tessan.bbox = prefilter.bbox;
    EXPECT_EQ(compact(cnn_prefilter_result_tessan_to_json({prefilter_tessan})),
              compact(cnn_prefilter_result_to_json({prefilter})));

    falldown_specific_t fall;
    fall.id = 2;
    fall.in_falldown_history = 1;
    head_count_specific_t count;
    count.id = 2;
    Json::Value falls = falldown_specific_list_to_json_node({fall});
    Json::Value counts = head_count_specific_list_to_json_node({count});
    EXPECT_EQ(falls[0]["FALLDOWN"]["in_falldown_history"].asInt(), 1);
    // A head-count record still writes a FALLDOWN member, holding exactly these five keys.
    EXPECT_EQ(counts[0]["FALLDOWN"].getMemberNames(),
              (std::vector<std::string>{"conf", "enable", "event", "event_last_time", "occurrence_times"}));
    EXPECT_EQ(counts[0]["BASE"]["id"].asInt(), 2);

    obj_tracking_result_t line;
    line.BASE.id = 7;
    line.FEATURE.height.val = {1500.0, 1620.0};
    line.FEATURE.speed.rel_int = {-1, -2, -3};
    line.FEATURE.location.kf_corr = {{1, 2}};
    line.EVENT.POST_PROCESS.enable = true;
    Json::Value lines = obj_tracking_result_to_json_node({line});
    ASSERT_EQ(lines.size(), 1u);
    // Only the last value of the height history is written, so {1500, 1620} gives 1620.
    EXPECT_EQ(lines[0]["FEATURE"]["height"]["val"].asDouble(), 1620.0);
    EXPECT_EQ(compact(lines[0]["FEATURE"]["speed"]["rel_int"]), "[-1.0,-2.0,-3.0]");
    EXPECT_EQ(compact(lines[0]["FEATURE"]["location"]["kf_corr"]), "[1.0,2.0]");
    // An empty history gives null rather than an empty array.
    EXPECT_TRUE(lines[0]["FEATURE"]["height"]["raw"].isNull());  // empty history
    EXPECT_TRUE(lines[0]["EVENT"]["POST_PROCESS"]["enable"].asBool());
    EXPECT_EQ(lines[0]["BASE"]["length"].getMemberNames(), (std::vector<std::string>{"valid"}));

    obj_extract_data_t data;
    data.box = {1, 2, 3, 4};
    data.undistortbox = {{1.5, 2.5}};
    Json::Value data_node = obj_extract_data_to_json_node(data);
    // The data node always has twenty members, filled or not.
    EXPECT_EQ(data_node.getMemberNames().size(), 20u);
    EXPECT_EQ(compact(data_node["undistortbox"]), "[[1.5,2.5]]");
    // An empty bounding box gives an empty array.
    EXPECT_EQ(compact(data_node["bounding_box"]), "[]");

    // The Tessan-era list dump equals the board-to-board writer for equal values.
    obj_extract_t record = golden_record();
    obj_extract_tessan_t tessan;
    tessan.id = record.id;
    tessan.matched = record.matched;
    tessan.source = record.source;
    tessan.prefilter_result.box = record.prefilter_result.box;
    tessan.prefilter_result.label = record.prefilter_result.label;
    tessan.prefilter_result.prob = record.prefilter_result.prob;
    tessan.prefilter_result.undistortbox = record.prefilter_result.undistortbox;
    tessan.prefilter_result.area = record.prefilter_result.area;
    tessan.prefilter_result.hash = record.prefilter_result.hash;
    tessan.prefilter_result.bbox = record.prefilter_result.bbox;
    tessan.disp_fore.area = record.disp_fore.area;
    tessan.disp_fore.aspect_ratio = record.disp_fore.aspect_ratio;
    const obj_extract_result_t& r = record.obj_extract_result;
    obj_extract_result_tessan_t& t = tessan.obj_extract_result;
    t.label = r.label;
    t.hash.cnn_head_hash = r.hash.cnn_head_hash;
    t.bbox = r.bbox;
    t.image_location = r.image_location;
    t.world_relative_location = r.world_relative_location;
    t.rect = r.rect;
    t.disp_fore_ratio = r.disp_fore_ratio;
    t.haar.haar_bbox = r.haar.haar_bbox;
    t.haar.haar_feature = r.haar.haar_feature;
    EXPECT_EQ(compact(obj_extract_result_to_json(std::vector<obj_extract_tessan_t>{tessan})),
              compact(obj_extract_result_to_json(std::vector<obj_extract_t>{record})));
}

}  // namespace
