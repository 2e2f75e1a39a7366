// Extraction-result text from a peer, beyond the single-list cases: a refusal in one
// list empties both, limits hold exactly at their value, and both lists travel.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/JsonUtils.h"
#include "log_capture.h"
#include "track/algoapi/tessan/FrameDetectResultJson.h"

namespace {

class ExtractJsonPeerTest : public LogCaptureTest {};

std::string points(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i ? ",[" : "[") + std::to_string(i % 240) + "," + std::to_string(i % 320) + "]";
    }
    return text;
}

// Each case pairs a valid part with one refused value, so a reader that stops early or keeps what
// it has parsed so far would fail the emptiness checks.
TEST_F(ExtractJsonPeerTest, ARefusalInEitherListEmptiesBoth) {
    const std::string good_heads = R"("head_list": [{"id": 1, "source": "KDU2"}])";
    const std::string good_bags = R"("buggage_list": [{"id": 2}])";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bad luggage after good heads", "{" + good_heads + R"(, "buggage_list": [{"obj_extract_result": {"label": "bag"}}]})"},
        {"bad heads after good luggage", "{" + good_bags + R"(, "head_list": [{"prefilter_result": {"area": [1]}}]})"},
        {"contour x beyond int", "{" + good_heads + R"(, "buggage_list": [{"disp_fore": {"contour": [[3000000000, 1]]}}]})"},
        {"status beyond int", R"({"head_list": [{"obj_extract_result": {"obj_status": -1e10}}]})"},
        {"hash is a number array", R"({"head_list": [{"obj_extract_result": {"hash": {"cnn_head_hash": [1]}}}]})"},
        {"rect is an array", R"({"head_list": [{"obj_extract_result": {"rect": [1, 2, 3, 4]}}]})"},
        {"haar list entry is an object", R"({"head_list": [{"obj_extract_result": {"haar": {"haar_feature_list": [{}]}}}]})"},
    };
    for (const auto& c : cases) {
        clear_log();
        frame_detect_result_t out;
        // Stale entries in both lists show that a refusal clears them; a reader that merely
        // returned false would leave sizes 1 and 3.
        out.head_list.resize(1);
        out.buggage_list.resize(3);
        EXPECT_FALSE(frame_detect_result_deserialize(c.second, out)) << c.first;
        EXPECT_TRUE(out.head_list.empty()) << c.first;
        EXPECT_TRUE(out.buggage_list.empty()) << c.first;
        // Every refusal has to leave this message in the captured log, whichever list held the bad
        // value.
        EXPECT_NE(log().find("frame_detect_result_deserialize refused"), std::string::npos) << c.first;
    }
}

// The same `out` is reused across the three reads, so each read must replace what the previous one
// left.
TEST_F(ExtractJsonPeerTest, LimitsAreAcceptedAtTheirValue) {
    frame_detect_result_t out;
    ASSERT_TRUE(frame_detect_result_deserialize(
        "{\"buggage_list\": [{\"disp_fore\": {\"contour\": [" + points(kMaxContourPoints) + "]}}]}", out));
    ASSERT_EQ(out.buggage_list.size(), 1u);
    EXPECT_EQ(out.buggage_list[0].disp_fore.contour.size(), kMaxContourPoints);
    // points() makes entry i as (i % 240, i % 320), so entry 241 is (1, 241), which checks that
    // the order of points survives.
    EXPECT_EQ(out.buggage_list[0].disp_fore.contour[241], cv::Point(1, 241));

    std::string items;
    // The loop makes exactly kMaxExtractObjects empty objects, the most a list may hold.
    for (unsigned i = 0; i < kMaxExtractObjects; ++i) {
        items += i ? ",{}" : "{}";
    }
    ASSERT_TRUE(frame_detect_result_deserialize("{\"head_list\": [" + items + "]}", out));
    EXPECT_EQ(out.head_list.size(), kMaxExtractObjects);
    // The first read left one bag in `out`; this text has no buggage_list key, so the reader must
    // reset that list rather than keep it.
    EXPECT_TRUE(out.buggage_list.empty());
    // Whole numbers at the ends of the int range are taken.
    ASSERT_TRUE(frame_detect_result_deserialize(
        R"({"head_list": [{"id": 2147483647, "obj_extract_result": {"obj_status": -2147483648}}]})", out));
    EXPECT_EQ(out.head_list[0].id, 2147483647);
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so
    // -2147483648 would not be an int expression.
    EXPECT_EQ(out.head_list[0].obj_extract_result.obj_status, -2147483647 - 1);
}

// Serializing and reading back must keep each list under its own key, with every entry in its
// place and order.
TEST_F(ExtractJsonPeerTest, BothListsTravelInTheirOwnKeys) {
    frame_detect_result_t in;
    obj_extract_t head;
    head.id = 4;
    head.source = "KDU2";
    // Negative and large coordinates check that contour points are not clamped to an image size.
    head.disp_fore.contour = {{-3, 7}, {250, 330}};
    head.obj_extract_result.label = 1;
    obj_extract_t bag;
    bag.id = 9;
    bag.source = "BOTH";
    bag.obj_extract_result.label = 2;
    bag.obj_extract_result.world_relative_location = {12.25, -40.5, 35.0};
    in.head_list = {head};
    in.buggage_list = {bag, bag};
    // The second bag differs only in id, so a mix-up between the two entries would show in the id
    // checks.
    in.buggage_list[1].id = 10;

    const std::string text = frame_detect_result_serialize(in);
    frame_detect_result_t out;
    ASSERT_TRUE(frame_detect_result_deserialize(text, out));
    ASSERT_EQ(out.head_list.size(), 1u);
    ASSERT_EQ(out.buggage_list.size(), 2u);
    EXPECT_EQ(out.head_list[0].id, 4);
    EXPECT_EQ(out.head_list[0].source, "KDU2");
    EXPECT_EQ(out.head_list[0].disp_fore.contour, (std::vector<cv::Point>{{-3, 7}, {250, 330}}));
    EXPECT_EQ(out.buggage_list[0].id, 9);
    EXPECT_EQ(out.buggage_list[1].id, 10);
    EXPECT_EQ(out.buggage_list[1].source, "BOTH");
    EXPECT_EQ(out.buggage_list[1].obj_extract_result.label, 2);
    EXPECT_EQ(out.buggage_list[1].obj_extract_result.world_relative_location, cv::Point3d(12.25, -40.5, 35.0));
    // After one pass (boxes and histograms filled in by the reader) the text is stable.
    const std::string again = frame_detect_result_serialize(out);
    frame_detect_result_t twice;
    ASSERT_TRUE(frame_detect_result_deserialize(again, twice));
    EXPECT_EQ(frame_detect_result_serialize(twice), again);
    // None of these writes or reads may log anything.
    EXPECT_EQ(log(), "");
}

}  // namespace
