// Post-processing of head lines (the no-new-head rule, the held-back height rises) and
// the fusion of two sensors' extraction results.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "sensor_dir.h"
#include "temp_dir.h"
#include "track/Tessan/KduFusion.h"
#include "track/Tessan/PostProcesser.h"
#include "track/tracking/TrackingWorld.h"

namespace {

class PostProcessTest : public LogCaptureTest {};

// Builds only the POST_PROCESS section. The defaults give a child height threshold of 120, a
// look-back of 5 post-processed frames and a rise limit of 30, and the rise test below traces
// these values.
Json::Value post_config(int child = 120, int k = 5, int jump = 30) {
    Json::Value c;
    c["POST_PROCESS"]["child_height_threshold"] = child;
    c["POST_PROCESS"]["height_jump_detect_frame_count"] = k;
    c["POST_PROCESS"]["height_jump_threshold"] = jump;
    return c;
}

// A sensor directory whose only region is "no_new_head" around (100, 0), 40 x 40.
void write_no_new_head(const std::string& dir) {
    // The region spans x 80 to 120 and y -20 to 20, so a start at (110, 5) lies inside it and
    // (130, 5) lies outside.
    sensor_dir::write_yaml(dir + "/region_params.yml", [](cv::FileStorage& f) {
        f << "escalator_no_new_head_region_center_x" << 100 << "escalator_no_new_head_region_center_y" << 0
          << "escalator_no_new_head_region_width" << 40 << "escalator_no_new_head_region_height" << 40;
    });
}

// Builds a one-frame line with the caller's start location and stable heights, a raw height of
// 170, and tracking type 1, the value the tracker tests expect for a matched frame.
obj_tracking_result_t line_from(const cv::Point3d& start, const std::vector<double>& stable) {
    obj_tracking_result_t line = new_tracking_line_record();
    line.FEATURE.location.world_rel = {start};
    line.FEATURE.height.stable = stable;
    line.FEATURE.height.raw = {170};
    line.FEATURE.tracking_type = {1};
    return line;
}

TEST_F(PostProcessTest, AdultLinesBegunInANoNewHeadRegionAreNotReported) {
    TempDir empty_dir;
    TempDir region_dir;
    write_no_new_head(region_dir.path());
    // The region file exists only in the second directory, so disabling a line in the region
    // requires regions to be picked up from the second directory, not just the first.
    PostProcesser post({empty_dir.path(), region_dir.path()}, post_config(120));
    struct Case {
        const char* name;
        cv::Point3d start;
        std::vector<double> stable;
        bool enabled;
    };
    // The adult case has a stable mean of 172.5, above the child threshold of 120, so it is
    // disabled. The second case averages exactly 120, which does not count as adult, so a line
    // begun in the region stays enabled.
    const Case cases[] = {
        {"in the region, adult", {110, 5, 0}, {170, 175}, false},
        {"in the region, mean at the child height", {110, 5, 0}, {110, 130}, true},
        {"outside every region, adult", {130, 5, 0}, {170, 175}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<obj_tracking_result_t> lines = {line_from(c.start, c.stable)};
        // Seeding the flag with the opposite of the expectation proves that post_process wrote it
        // rather than left it as it was.
        lines[0].EVENT.POST_PROCESS.enable = !c.enabled;
        post.post_process(lines);
        EXPECT_EQ(lines[0].EVENT.POST_PROCESS.enable, c.enabled);
    }
    std::vector<obj_tracking_result_t> bags = {line_from({110, 5, 0}, {170})};
    bags[0].EVENT.POST_PROCESS.enable = false;
    // add_enable turns the flag on whatever the region or the height, and it accepts an empty list
    // and leaves it empty.
    PostProcesser::add_enable(bags);
    EXPECT_TRUE(bags[0].EVENT.POST_PROCESS.enable);
    std::vector<obj_tracking_result_t> none;
    PostProcesser::add_enable(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(PostProcessTest, RisesAreHeldBackFromTheNinthFrameAndFallsTaken) {
    TempDir dir;
    PostProcesser post({dir.path()}, post_config(120, 5, 30));
    // Heights per frame; a rise of more than 30 over the fifth-last post-processed
    // height from the ninth frame on is replaced by the last post-processed height.
    const std::vector<double> raw = {100, 100, 100, 100, 100, 100, 100, 140, 140, 131, 130, 60};
    // Tracing the first list with a look-back of 5: the tenth height, 131, is 31 above the
    // fifth-last post-processed 100, so it becomes the last one, 140. The eleventh, 130, is
    // exactly 30 above 100 and is taken. The fall to 60 is taken.
    const std::vector<double> expected = {100, 100, 100, 100, 100, 100, 100, 140, 140, 140, 130, 60};
    const std::vector<double> raw_late = {100, 100, 100, 100, 100, 100, 100, 100, 140, 130, 131, 20};
    // In the late list the ninth height, 140, is 40 above 100 and is held at 100. Then 130 is
    // exactly 30 above and is taken, while 131 is 31 above and is held at 130.
    const std::vector<double> expected_late = {100, 100, 100, 100, 100, 100, 100, 100, 100, 130, 130, 20};
    struct Case {
        const char* name;
        const std::vector<double>& raw;
        const std::vector<double>& expected;
    };
    for (const Case& c : {Case{"a rise in the eighth frame is taken", raw, expected},
                          Case{"a rise in the ninth frame is held", raw_late, expected_late}}) {
        SCOPED_TRACE(c.name);
        obj_tracking_result_t line = new_tracking_line_record();
        line.FEATURE.tracking_type = {1};
        // Raw and stable each grow by one entry before every call, and the size check confirms one
        // post-processed value per call.
        for (double h : c.raw) {
            line.FEATURE.height.raw.push_back(h);
            line.FEATURE.height.stable.push_back(h);
            post.avoid_child_height_jump(line);
        }
        EXPECT_EQ(line.EVENT.POST_PROCESS.height.raw, c.expected);
        EXPECT_EQ(line.EVENT.POST_PROCESS.height.val.size(), c.raw.size());
    }
    // A frame without an object repeats the line's own stable height.
    obj_tracking_result_t line = new_tracking_line_record();
    // The raw 150 differs from the stable 147.5, so the check can tell which of the two was
    // repeated.
    line.FEATURE.tracking_type = {2};
    line.FEATURE.height.raw = {150};
    line.FEATURE.height.stable = {147.5};
    post.avoid_child_height_jump(line);
    EXPECT_EQ(line.EVENT.POST_PROCESS.height.stable.back(), 147.5);
}

TEST_F(PostProcessTest, JumpFrameCountBelowOneIsRefused) {
    TempDir dir;
    try {
        // A look-back of 0 frames is refused at construction, and the error message must name the
        // key.
        PostProcesser post({dir.path()}, post_config(120, 0, 30));
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("height_jump_detect_frame_count"), std::string::npos);
    }
    Json::Value missing = post_config();
    // Dropping the rise limit from an otherwise valid config also makes construction throw.
    missing["POST_PROCESS"].removeMember("height_jump_threshold");
    EXPECT_THROW(PostProcesser({dir.path()}, missing), std::runtime_error);
    // Without directories nothing is read.
    EXPECT_NO_THROW(PostProcesser({}, Json::Value()));
}

class KduFusionTest : public LogCaptureTest {};

// Builds the Fusion section with one gate per axis: 40 for x and y and 50 for z, passed as a
// three-element array.
Json::Value fusion_config(double x = 40, double y = 40, double z = 50) {
    Json::Value c;
    Json::Value gates(Json::arrayValue);
    gates.append(x);
    gates.append(y);
    gates.append(z);
    c["Fusion"]["fusion_world_distance_threshold"] = gates;
    return c;
}

obj_extract_t object(const std::string& source, cv::Point3d fusion, cv::Point3d world, double prob, int id,
                     std::vector<cv::Mat> appearance = {}) {
    obj_extract_t o;
    o.id = id;
    o.source = source;
    o.obj_extract_result.fusion_relative_location = fusion;
    o.obj_extract_result.world_relative_location = world;
    o.obj_extract_result.world_absolute_location = world;
    // The hash and the last bbox value carry the sensor and the id, so a merged object shows whose
    // record it kept.
    o.obj_extract_result.hash.cnn_head_hash = source + std::to_string(id);
    o.obj_extract_result.bbox = {1, 2, 3, static_cast<double>(id)};
    o.prefilter_result.prob = prob;
    o.obj_extract_result.appearance = appearance;
    return o;
}

// Labels each object as source:id, so a fusion result compares as a list of strings in output
// order.
std::vector<std::string> sources(const std::vector<obj_extract_t>& list) {
    std::vector<std::string> s;
    for (const obj_extract_t& o : list) {
        s.push_back(o.source + ":" + std::to_string(o.id));
    }
    return s;
}

TEST_F(KduFusionTest, PairsWithinTheGatesAndMerges) {
    Kdu_Fusion fusion(fusion_config());
    struct Case {
        const char* name;
        std::vector<obj_extract_t> one;
        std::vector<obj_extract_t> two;
        std::vector<std::string> out;
    };
    // Both locations are set alike, so the gates see the same x whichever location fusion
    // measures.
    auto at = [](const char* s, double x, int id) { return object(s, {x, 0, 170}, {x, 0, 170}, 0.9, id); };
    // Merged objects come first, as BOTH with sensor 1's id, then unpaired sensor-1 objects, then
    // unpaired sensor-2 ones. A gap of exactly 40 is not paired, while 39.9 is. Sensor 2 at 25
    // lies 25 from id 1 and 5 from id 2, so id 2 is merged and id 1 stays alone.
    const Case cases[] = {
        {"|dx| equal to the threshold", {at("KDU1", 0, 1)}, {at("KDU2", 40, 7)}, {"KDU1:1", "KDU2:7"}},
        {"just inside", {at("KDU1", 0, 1)}, {at("KDU2", 39.9, 7)}, {"BOTH:1"}},
        {"the nearer of two sensor-1 heads", {at("KDU1", 0, 1), at("KDU1", 30, 2)}, {at("KDU2", 25, 7)},
         {"BOTH:2", "KDU1:1"}},
        {"no sensor-2 objects", {at("KDU1", 0, 1), at("KDU1", 90, 2)}, {}, {"KDU1:1", "KDU1:2"}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // calc_cost is built from the same lists that fusion then pairs, so the two calls must
        // receive the lists in the same order.
        EXPECT_EQ(sources(fusion.fusion(fusion.calc_cost(c.one, c.two), c.one, c.two)), c.out);
    }
}

TEST_F(KduFusionTest, MergedObjectRoundsAndAveragesAndKeepsSensorOnesRecord) {
    Kdu_Fusion fusion(fusion_config());
    struct Case {
        cv::Point3d a, b;
        cv::Point3d merged;
    };
    // World x is averaged and kept to three decimals, so 0.0625 gives 0.062 and 0.1875 gives
    // 0.188. y is averaged. z keeps the larger of the two heights, 172.5 in both rows, whichever
    // sensor gave it.
    const Case cases[] = {
        {{0.0, 0.1, 170.0}, {0.125, 0.2, 172.5}, {0.062, 0.15, 172.5}},
        {{0.125, 0.0, 172.5}, {0.25, 0.0, 170.0}, {0.188, 0.0, 172.5}},
    };
    for (const Case& c : cases) {
        // The five sensor-1 histograms share one buffer, because copying a cv::Mat copies only its
        // header. Writing an average in place would therefore alter every entry and the input.
        const std::vector<cv::Mat> h32(5, cv::Mat(8, 1, CV_32F, cv::Scalar(0.25)));
        const std::vector<cv::Mat> h64 = {cv::Mat(8, 1, CV_64F, cv::Scalar(0.75)), cv::Mat(8, 1, CV_64F, cv::Scalar(1))};
        const obj_extract_t a = object("KDU1", {0, 0, 170}, c.a, 0.8, 3, h32);
        // Sensor 2 sits 5 away in the fusion frame, inside the gate of 40, so the pair merges.
        const obj_extract_t b = object("KDU2", {5, 0, 170}, c.b, 0.6, 9, h64);
        const std::vector<obj_extract_t> out = fusion.fusion(fusion.calc_cost({a}, {b}), {a}, {b});
        ASSERT_EQ(out.size(), 1u);
        const obj_extract_t& m = out[0];
        EXPECT_EQ(m.source, "BOTH");
        EXPECT_EQ(m.id, 3);
        EXPECT_EQ(m.obj_extract_result.hash.cnn_head_hash, "KDU13");
        EXPECT_EQ(m.obj_extract_result.bbox, a.obj_extract_result.bbox);
        EXPECT_EQ(m.obj_extract_result.fusion_relative_location, cv::Point3d(0, 0, 170));
        EXPECT_EQ(m.obj_extract_result.world_relative_location, c.merged);
        EXPECT_EQ(m.obj_extract_result.world_absolute_location, c.merged);
        // The merged probability is the plain mean, (0.8 + 0.6) / 2.
        EXPECT_DOUBLE_EQ(m.prefilter_result.prob, 0.7);
        // A 32-bit with a 64-bit histogram; the shorter sensor-2 list leaves the rest.
        ASSERT_EQ(m.obj_extract_result.appearance.size(), 5u);
        EXPECT_EQ(m.obj_extract_result.appearance[0].type(), CV_32FC1);
        // Entry 0 is (0.25 + 0.75) / 2 = 0.5 and entry 1 is (0.25 + 1) / 2 = 0.625, both kept in
        // sensor 1's float type.
        EXPECT_FLOAT_EQ(m.obj_extract_result.appearance[0].at<float>(3, 0), 0.5f);
        EXPECT_FLOAT_EQ(m.obj_extract_result.appearance[1].at<float>(3, 0), 0.625f);
        EXPECT_FLOAT_EQ(m.obj_extract_result.appearance[4].at<float>(3, 0), 0.25f);
        // The inputs' histograms are unchanged.
        EXPECT_FLOAT_EQ(h32[0].at<float>(3, 0), 0.25f);
        EXPECT_DOUBLE_EQ(h64[0].at<double>(3, 0), 0.75);
    }
}

TEST_F(KduFusionTest, ShortThresholdArrayIsRefused) {
    Json::Value c = fusion_config();
    // Cutting the array to two values removes the z gate, and construction refuses it.
    c["Fusion"]["fusion_world_distance_threshold"].resize(2);
    try {
        Kdu_Fusion fusion(c);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("fusion_world_distance_threshold"), std::string::npos);
    }
}

}  // namespace
