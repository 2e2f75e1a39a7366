// The tracker facade on generated algorithm directories: what init refuses, the
// choices for calls outside its contract, the text form of a result, and a walk of
// the "single" scene through frame_detect and track_object_list.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algoapi/tessan/TessanTracker.h"
#include "extract_fixture.h"
#include "log_capture.h"

using namespace extract_fixture;

namespace {

// Fixture for the facade tests: each test gets its own "single" scenario directory in root_, and
// the LogCaptureTest base supplies clear_log() and log() for checking what the facade logged.
class TrackerFacadeTest : public LogCaptureTest {
protected:
    // The scenario keeps its default frame count here; the scene walks below build their own
    // longer roots instead of reusing root_.
    TrackerFacadeTest() : root_(scenario("single")) {}

    // The root's alg_config.json rewritten with the given "config" object; the sensor
    // directories removed, so only the configuration decides (and init is quick).
    void write_config_without_sensors(const Json::Value& config) {
        Json::Value file;
        file["config"] = config;
        // The file is replaced, not merged, so any top-level key other than "config" in the
        // generated file is gone after this call.
        std::ofstream(root_.path() + "/alg_config.json") << file.toStyledString();
        std::error_code ec;
        // Only sensor 1's directory is removed, matching the default of one sensor in
        // init_refusal; the error_code overload keeps a second call, with the directory already
        // gone, from throwing.
        std::filesystem::remove_all(root_.sensor_dir(1), ec);
    }
    // Collapses the three outcomes of init into one string: "" when it succeeds, "false" when it
    // returns false, and otherwise the runtime_error message, which the tests then match against a
    // key name or "node is null".
    std::string init_refusal(int sensors = 1) {
        TessanTracker tracker;
        try {
            return tracker.init(root_.path(), "", sensors) ? "" : "false";
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    AlgorithmRoot root_;
};

TEST_F(TrackerFacadeTest, InitRefusesNoSensorsAndASecondCall) {
    // Zero and negative counts are both expected to be refused by the same "kdu_count > 0" check,
    // and the tracker must then reject every later call.
    for (int sensors : {0, -1}) {
        SCOPED_TRACE(sensors);
        clear_log();
        TessanTracker tracker;
        EXPECT_FALSE(tracker.init(root_.path(), "", sensors));
        EXPECT_NE(log().find("expression:kdu_count > 0"), std::string::npos);
        track_image_frame_t frame;
        frame_detect_result_t result;
        // Filled beforehand so the test can see that a refused frame_detect still empties its
        // output rather than leaving stale heads.
        result.head_list.resize(2);
        EXPECT_FALSE(tracker.frame_detect(0, frame, result));
        EXPECT_TRUE(result.head_list.empty());
        track_result_t tracked;
        // Same idea for tracking: a cost left over from before must be cleared even though the
        // tracker never initialised.
        tracked.head_cost = {1.0};
        tracker.track_object_list({result}, 0, 0, 0, tracked);
        EXPECT_TRUE(tracked.head_cost.empty());
    }
    TessanTracker tracker;
    ASSERT_TRUE(tracker.init(root_.path(), "", 1));
    // A second init on a ready tracker is refused even with a different sensor count, so the first
    // configuration stays in force.
    EXPECT_FALSE(tracker.init(root_.path(), "", 2));
    track_image_frame_t frame;
    frame_detect_result_t result;
    // With one sensor the only valid index is 0; both 1 and -1 fall outside the range and are
    // refused.
    EXPECT_FALSE(tracker.frame_detect(1, frame, result));
    EXPECT_FALSE(tracker.frame_detect(-1, frame, result));
}

TEST_F(TrackerFacadeTest, EveryKeyOfItsOwnSectionsIsRequired) {
    const Json::Value generated = root_.config();
    const char* const paths[][2] = {
        {"Fusion", nullptr},
        {"Fusion", "fusion_world_distance_threshold"},
        {"POST_PROCESS", nullptr},
        {"POST_PROCESS", "child_height_threshold"},
        {"POST_PROCESS", "height_jump_detect_frame_count"},
        {"POST_PROCESS", "height_jump_threshold"},
        {"Tracking", nullptr},
    };
    std::vector<std::pair<std::string, std::string>> removals;
    for (const auto& p : paths) {
        removals.emplace_back(p[0], p[1] ? p[1] : "");
    }
    // Every generated Tracking key is treated as required except escalator_speed and
    // escalator_direction, which are left out of the removals.
    for (const std::string& key : generated["Tracking"].getMemberNames()) {
        if (key != "escalator_speed" && key != "escalator_direction") {
            removals.emplace_back("Tracking", key);
        }
    }
    for (const auto& r : removals) {
        SCOPED_TRACE(r.first + "/" + r.second);
        Json::Value c = generated;
        // An empty key name stands for dropping the whole section, matching the nullptr rows of
        // the table.
        if (r.second.empty()) {
            c.removeMember(r.first);
        } else {
            c[r.first].removeMember(r.second);
        }
        write_config_without_sensors(c);
        // Each missing key, or missing section, must surface as the exception text "node is null"
        // rather than as a false return.
        EXPECT_EQ(init_refusal(), "node is null");
    }
    // Without "config" at all.
    std::ofstream(root_.path() + "/alg_config.json") << "{\"other\": {}}";
    EXPECT_EQ(init_refusal(), "node is null");
}

TEST_F(TrackerFacadeTest, ValuesItCannotUseFailInitByKey) {
    const Json::Value generated = root_.config();
    struct Case {
        const char* section;
        const char* key;
        Json::Value value;
    };
    // A two-element array such as [40, 40] is put where the facade expects a single number.
    Json::Value two(Json::arrayValue);
    two.append(40);
    two.append(40);
    const Case cases[] = {
        {"Tracking", "fps", "twenty"},
        {"Tracking", "tracking_loss_length_loss", 1},
        {"Tracking", "tracking_world_distance_min_threshold", two},
        {"Tracking", "height_mean_point", 0},
        {"Tracking", "speed_mean_point", 0},
        {"POST_PROCESS", "height_jump_detect_frame_count", 0},
        {"Fusion", "fusion_world_distance_threshold", two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Json::Value config = generated;
        config[c.section][c.key] = c.value;
        write_config_without_sensors(config);
        const std::string message = init_refusal();
        // The message only has to name the offending key, which lets one check cover a wrong type,
        // an out-of-range value and an array.
        EXPECT_NE(message.find(c.key), std::string::npos) << message;
    }
    Json::Value config = generated;
    // An empty matrix for the Kalman filter's R; the refusal is expected to name "R".
    config["Tracking"]["KalmanFilter"]["R"] = Json::Value(Json::arrayValue);
    write_config_without_sensors(config);
    EXPECT_NE(init_refusal().find("R"), std::string::npos);
}

// A minimal head seen by KDU1: label 1, all three locations at the same point and probability 0.9,
// so it can be fed straight to track_object_list without running the extractor.
obj_extract_t head_at(double x, double y, double z) {
    obj_extract_t o = ObjExtractor::object_extract_init("KDU1");
    o.obj_extract_result.label = 1;
    o.obj_extract_result.world_relative_location = cv::Point3d(x, y, z);
    o.obj_extract_result.world_absolute_location = cv::Point3d(x, y, z);
    o.obj_extract_result.fusion_relative_location = cv::Point3d(x, y, z);
    o.prefilter_result.prob = 0.9;
    return o;
}

TEST_F(TrackerFacadeTest, SensorCountDecidesWhichResultsAreTracked) {
    frame_detect_result_t one;
    one.head_list = {head_at(0, 0, 170)};
    frame_detect_result_t two;
    two.head_list = {head_at(100, 0, 170), head_at(-100, 0, 170)};
    {
        // One sensor: the second result never reaches the trackers.
        TessanTracker tracker;
        ASSERT_TRUE(tracker.init(root_.path(), "", 1));
        track_result_t r;
        // Two results for a one-sensor tracker: only the first result's single head becomes a
        // line, and there are no costs yet because no line existed before this frame.
        tracker.track_object_list({one, two}, 0, 1, 0, r);
        ASSERT_EQ(r.head_tracking_line.size(), 1u);
        EXPECT_EQ(r.head_tracking_line_specific.size(), 1u);
        EXPECT_EQ(r.head_cost.size(), 0u);
        tracker.track_object_list({one}, 0, 2, 0, r);
        ASSERT_EQ(r.head_tracking_line.size(), 1u);
        EXPECT_EQ(r.head_tracking_line[0].BASE.id, 0);
        EXPECT_EQ(r.head_cost.size(), 1u);
        // No result at all: counted as empty lists, so the two-frame line goes missing
        // and, shorter than "tracking_loss_length_init" (3), ends.
        clear_log();
        tracker.track_object_list({}, 0, 3, 0, r);
        EXPECT_NE(log().find("0 results for 1 sensors"), std::string::npos);
        EXPECT_TRUE(r.head_tracking_line.empty());
    }
    {
        // Three sensors: nothing is tracked, every line ends by its loss rule.
        TessanTracker tracker;
        ASSERT_TRUE(tracker.init(root_.path(), "", 3));
        track_result_t r;
        for (int i = 0; i < 3; ++i) {
            tracker.track_object_list({one, one, one}, 0, i, 0, r);
            EXPECT_TRUE(r.head_tracking_line.empty());
        }
    }
}

TEST_F(TrackerFacadeTest, TextFormRoundTrip) {
    TessanTracker tracker;
    frame_detect_result_t empty;
    std::string text = tracker.frame_detect_result_serialize(empty);
    Json::Value parsed;
    // Parsed independently of the facade, so the keys and their types are checked as plain JSON.
    Json::Reader().parse(text, parsed);
    EXPECT_TRUE(parsed["head_list"].isArray() && parsed["head_list"].empty());
    // "buggage_list" is the key the text form uses; an empty list must still appear as an empty
    // array.
    EXPECT_TRUE(parsed["buggage_list"].isArray() && parsed["buggage_list"].empty());

    frame_detect_result_t result;
    result.head_list = {head_at(1.5, 2.25, 170)};
    result.buggage_list = {head_at(-3, 4, 40)};
    text = tracker.frame_detect_result_serialize(result);
    frame_detect_result_t back;
    ASSERT_TRUE(tracker.frame_detect_result_deserialize(text, back));
    ASSERT_EQ(back.head_list.size(), 1u);
    ASSERT_EQ(back.buggage_list.size(), 1u);
    EXPECT_EQ(back.head_list[0].obj_extract_result.world_relative_location, cv::Point3d(1.5, 2.25, 170));
    // Text without "buggage_list" is still accepted, and the bag left in back from the previous
    // call is cleared rather than kept.
    std::string no_luggage = "{\"head_list\": []}";
    EXPECT_TRUE(tracker.frame_detect_result_deserialize(no_luggage, back));
    EXPECT_TRUE(back.buggage_list.empty());
}

TEST_F(TrackerFacadeTest, SinglePassengerKeepsOneLine) {
    const palk::scene::Scenario sc = scenario("single", 200);
    AlgorithmRoot root(sc);
    TessanTracker tracker;
    ASSERT_TRUE(tracker.init(root.path(), "", 1));
    // Turns off log printing for the rest of the run so 40 frames of tracking do not flood the
    // output.
    log_open_print = false;
    const palk::scene::Camera cam(sc.sensors[0].camera);
    std::vector<int> ids;
    for (int i = 60; i < 100; ++i) {
        // The frame time is i / fps, so frame 60 at 20 fps renders the scene at 3 s.
        const palk::scene::SensorFrame f = palk::scene::RenderFrame(sc.scene, cam, i / sc.scene.fps, sc.render, i);
        track_image_frame_t frame = to_track_frame(f, i);
        frame_detect_result_t result;
        ASSERT_TRUE(tracker.frame_detect(0, frame, result));
        track_result_t tracked;
        tracker.track_object_list({result}, 0, i, 0, tracked);
        for (const obj_tracking_result_t& line : tracked.head_tracking_line) {
            // Only lines at least five frames long are counted, and an id is recorded only when it
            // differs from the last one recorded, so a line seen frame after frame counts once; a
            // second id would mean the passenger was split.
            if (line.BASE.length.total >= 5 && (ids.empty() || ids.back() != line.BASE.id)) {
                ids.push_back(line.BASE.id);
            }
        }
    }
    EXPECT_EQ(ids.size(), 1u) << "lines of the one passenger";
}

// A master tracks what a slave sends as text: the lines must be those of the results
// themselves.
TEST_F(TrackerFacadeTest, TrackingTheTextFormGivesTheSameLines) {
    const palk::scene::Scenario sc = scenario("flow", 120);
    AlgorithmRoot root(sc);
    TessanTracker direct;
    TessanTracker through_text;
    ASSERT_TRUE(direct.init(root.path(), "", 1));
    // Both trackers read the same root, so any difference in the lines can only come from the
    // serialize/deserialize step.
    ASSERT_TRUE(through_text.init(root.path(), "", 1));
    log_open_print = false;
    const palk::scene::Camera cam(sc.sensors[0].camera);
    size_t compared = 0;
    for (int i = 40; i < 120; ++i) {
        const palk::scene::SensorFrame f = palk::scene::RenderFrame(sc.scene, cam, i / sc.scene.fps, sc.render, i);
        track_image_frame_t frame = to_track_frame(f, i);
        frame_detect_result_t result;
        ASSERT_TRUE(direct.frame_detect(0, frame, result));
        std::string text = direct.frame_detect_result_serialize(result);
        frame_detect_result_t received;
        ASSERT_TRUE(through_text.frame_detect_result_deserialize(text, received));
        track_result_t a, b;
        direct.track_object_list({result}, 0, i, 0, a);
        through_text.track_object_list({received}, 0, i, 0, b);
        ASSERT_EQ(a.head_tracking_line.size(), b.head_tracking_line.size()) << "frame " << i;
        ASSERT_EQ(a.buggage_tracking_line.size(), b.buggage_tracking_line.size()) << "frame " << i;
        for (size_t k = 0; k < a.head_tracking_line.size(); ++k) {
            EXPECT_EQ(a.head_tracking_line[k].BASE.id, b.head_tracking_line[k].BASE.id);
            // Exact equality of the last corrected position requires the text form to carry
            // coordinates without any loss.
            EXPECT_EQ(a.head_tracking_line[k].FEATURE.location.kf_corr.back(),
                      b.head_tracking_line[k].FEATURE.location.kf_corr.back());
            ++compared;
        }
    }
    // Guards against a pass where both trackers produced no lines at all: more than 50 line
    // comparisons must have been made.
    EXPECT_GT(compared, 50u);
}

}  // namespace
