// The escalator monitor on generated scenes: each scenario's frames, rendered as the sensor
// delivers them, go through the monitor's frame detection on a monitor folder written for its
// turned image.

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/EscalatorEventSequence.h"
#include "escalator/KDUMonitor.h"
#include "passenger_builder.h"
#include "scene.h"
#include "temp_dir.h"

namespace {

using namespace palk::scene;

// Frames of the empty escalator before the scene starts: the background model takes its
// background from the 21st frame.
constexpr int kEmptyFrames = 21;

// The frame rate of the scenes and of the monitor.
constexpr int kFps = 20;

// The seeds every scenario runs on, chosen once (the end-to-end runs of palk use others), and
// the frames of a run: 10 s, within which every scenario's event is due (the stay rider stops
// by 5 s at the latest and stands at least 4 s; the stay event comes after 3 s).
constexpr uint32_t kSeeds[] = {1, 2, 3};
constexpr int kFrames = 200;

// One scenario's monitor, initialised on its folder and shown the empty escalator.
class ScenarioRun {
public:
    ScenarioRun(const std::string& name, int frames, uint32_t seed) {
        std::string err;
        ok_ = MakeScenario(name, frames, seed, &scenario_, &err);
        EXPECT_TRUE(ok_) << err;
        if (!ok_) {
            return;
        }
        const Escalator& e = scenario_.scene.escalator;
        ok_ = WriteAlgorithmRoot(tmp_.path() + "/alg", e, scenario_.sensors, &err) &&
              WriteMonitorRoot(tmp_.path(), e, scenario_.sensors, &err);
        EXPECT_TRUE(ok_) << err;
        ok_ = ok_ && init_algo_config(tmp_.path() + "/alg/alg_config.json") &&
              init_event_config(tmp_.path() + "/alg/event_config.json") &&
              monitor_.init(1, escalator_init_params_of_folder(tmp_.path() + "/monitor/kdu_1"));
        EXPECT_TRUE(ok_);
        const Camera cam(scenario_.sensors[0].camera);
        for (int i = 0; ok_ && i < kEmptyFrames; ++i) {
            track_image_frame_t frame;
            frame.frame_index = i;
            frame.disparity_image = RenderEmptyDisparity(e, cam);
            frame.rgb_image = cv::Mat(kRgbRows, kRgbCols, CV_8UC3, cv::Scalar(128, 128, 128));
            frame_detect_result_old_t result;
            ok_ = monitor_.frame_detect(frame, result);
            EXPECT_TRUE(ok_) << "empty frame " << i;
        }
    }

    bool ok() const { return ok_; }
    const std::string& root() const { return tmp_.path(); }
    const Scenario& scenario() const { return scenario_; }
    KDUMonitor& monitor() { return monitor_; }

    // Renders frame `index` and runs it through the monitor.
    bool detect(int index, SensorFrame& rendered, frame_detect_result_old_t& result) {
        const Camera cam(scenario_.sensors[0].camera);
        rendered = RenderFrame(scenario_.scene, cam, index / scenario_.scene.fps, scenario_.render, index);
        track_image_frame_t frame;
        frame.frame_index = kEmptyFrames + index;
        frame.disparity_image = rendered.disparity;
        frame.rgb_image = rendered.rgb;
        frame.cnn_object_list = ToCnnObjects<cnn_object_t>(rendered.boxes);
        return monitor_.frame_detect(frame, result);
    }

private:
    TempDir tmp_;
    Scenario scenario_;
    KDUMonitor monitor_;
    bool ok_ = false;
};

class EscalatorScenes : public ::testing::Test {
protected:
    void SetUp() override { log_open_print = false; }
    void TearDown() override { log_open_print = true; }
};

TEST_F(EscalatorScenes, SinglePassengerHeadsLieAtTheTruePosition) {
    for (const uint32_t seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScenarioRun run("single", kFrames, seed);
        ASSERT_TRUE(run.ok());
        int shown = 0;
        int found = 0;
        for (int index = 0; index < run.scenario().frames; ++index) {
            SensorFrame rendered;
            frame_detect_result_old_t result;
            ASSERT_TRUE(run.detect(index, rendered, result)) << "frame " << index;
            const TruthObject* head = nullptr;
            for (const TruthObject& t : rendered.truth) {
                if (t.cls == TruthClass::Head && t.measurable) {
                    head = &t;
                }
            }
            if (head == nullptr) {
                continue;
            }
            ++shown;
            int valid = 0;
            for (const ObjMeta& h : result.head_list) {
                if (h.obj_status != 0) {
                    continue;
                }
                ++valid;
                EXPECT_NEAR(h.m_relative_location.x, head->world.x, 20.0) << "frame " << index;
                EXPECT_NEAR(h.m_relative_location.y, head->world.y, 20.0) << "frame " << index;
            }
            found += valid > 0;
        }
        RecordProperty("frames_shown_seed_" + std::to_string(seed), shown);
        RecordProperty("frames_found_seed_" + std::to_string(seed), found);
        ASSERT_GT(shown, 20);
        EXPECT_GE(found, 0.9 * shown) << found << " of " << shown << " frames";
    }
}

// What the sequencer handed out over a run: the START records by event type and the
// number of records of any kind.
struct EventOutcome {
    std::map<escalator_event_type_t, int> started;
    int records = 0;
};

// Runs a scenario through the monitor, the world tracker, the stroller extraction, every
// detector and the event sequencer, as the escalator analysis does for one sensor (a
// one-sensor escalator is its own second sensor).
// With `until` other than ESCALATOR_EVENT_TYPE_UNKNOWN the run ends once that event has started.
EventOutcome run_events(const std::string& name, int frames, uint32_t seed,
                        escalator_event_type_t until = ESCALATOR_EVENT_TYPE_UNKNOWN) {
    EventOutcome outcome;
    ScenarioRun run(name, frames, seed);
    EXPECT_TRUE(run.ok()) << name;
    if (!run.ok()) {
        return outcome;
    }
    KDUMonitor& monitor = run.monitor();
    const Scenario& sc = run.scenario();
    const SensorSetup& sensor = sc.sensors[0];
    const Regions regions =
        sensor.regions_set ? sensor.regions : DefaultRegions(Camera(sensor.camera), sc.scene.escalator);
    escalator_config_t config = monitor.m_escalator_config_by_status;
    const auto to_region = [](const Region& r) {
        obj_track_region_t o;
        o.center_x = r.center_x;
        o.center_y = r.center_y;
        o.width = r.width;
        o.height = r.height;
        return o;
    };
    config.escalator_region.entrance_region = to_region(regions.entrance);
    config.escalator_region.exit_region = to_region(regions.exit);

    std::vector<ObjMeta> tracks;
    std::vector<ObjMeta> lost;
    std::vector<ObjMeta> stroller_tracks;
    std::vector<std::vector<body_extract_result_t>> bodies(2);
    std::vector<std::vector<babystroller_extract_result_t>> strollers(2);
    escalator_new_detect_dataset_t dataset(tracks, bodies, strollers);
    escalator_detect_dataset_t older(tracks, stroller_tracks);
    for (kdu_detect_data_t* kdu : {&dataset.kdu1_data, &dataset.kdu2_data}) {
        kdu->escalator_config = config;
        kdu->coordinate_transformer = monitor.m_coordinate_transformer.get();
        kdu->ground_height_curve = monitor.m_height_curve.get();
    }
    older.escalator_config = config;
    older.coordinate_transformer = monitor.m_coordinate_transformer.get();
    older.ground_height_curve = monitor.m_height_curve.get();

    ObjectKalman tracker(kFps, 5);
    passenger_builder::AllDetectors detectors;
    EscalatorEventSequence sequencer(kFps, config.track_config.sequence_config);
    std::vector<escalator_unsafe_event_t> events;
    for (int index = 0; index < frames; ++index) {
        SensorFrame rendered;
        frame_detect_result_old_t result;
        if (!run.detect(index, rendered, result)) {
            ADD_FAILURE() << name << " frame " << index;
            break;
        }
        std::vector<ObjMeta> measures;
        remove_wrong_obj_status(result.head_list, measures);
        // The monitor gives heads no colour signature; the world tracker compares one, so
        // every head gets the same neutral one and the tracker matches by distance alone.
        // Its gate is centred on the merged location of the line's last head and compared
        // with the head's current location: with one sensor both are the monitor's own.
        for (ObjMeta& head : measures) {
            head.m_appearance = std::vector<cv::Mat>(5, cv::Mat::zeros(8, 1, CV_64F));
            head.m_merged_relative_location = head.m_relative_location;
            head.m_merged_absolute_location = head.m_absolute_location;
            head.m_X = head.m_relative_location.x;
            head.m_Y = head.m_relative_location.y;
            head.m_relative_height = head.m_relative_location.z;
            head.m_absolute_height = head.m_absolute_location.z;
        }
        std::vector<ObjMeta> last = tracks;
        tracker.kalman_object_list(measures, last, MATCH_TYPE_WORLD_TRACK, tracks, lost);
        lost.clear();

        strollers[0].clear();
        for (const inner_cnn_object_t& s : monitor.m_cnn_babystroller_list) {
            babystroller_extract_result_t extracted;
            monitor.babystroller_extract(s, extracted);
            strollers[0].push_back(extracted);
        }
        strollers[1] = strollers[0];
        for (kdu_detect_data_t* kdu : {&dataset.kdu1_data, &dataset.kdu2_data}) {
            kdu->disparity_image = monitor.m_preprocessed_image;
            kdu->cnn_babystroller_list = monitor.m_cnn_babystroller_list;
        }
        older.disparity_image = monitor.m_preprocessed_image;
        older.cnn_babystroller_list = monitor.m_cnn_babystroller_list;

        std::vector<BaseAlarmData> raised;
        detectors.detect(dataset, older, raised);
        sequencer.sequence(index + 1, raised, events);
        for (const escalator_unsafe_event_t& e : events) {
            ++outcome.records;
            if (e.status == ESCALATOR_EVENT_STATUS_START) {
                ++outcome.started[e.type];
            }
        }
        if (until != ESCALATOR_EVENT_TYPE_UNKNOWN && outcome.started.count(until) > 0) {
            break;
        }
    }
    return outcome;
}

TEST_F(EscalatorScenes, EachScenarioStartsItsEvent) {
    const struct {
        const char* scenario;
        escalator_event_type_t event;
    } cases[] = {
        {"wrong_direction", ESCALATOR_EVENT_TYPE_WRONG_DIRECTION},
        {"stay", ESCALATOR_EVENT_TYPE_ENTRANCE_STAY},
        {"congestion", ESCALATOR_EVENT_TYPE_ENTRANCE_STACK},
        {"stroller", ESCALATOR_EVENT_TYPE_BABY_STROLLER},
    };
    for (const uint32_t seed : kSeeds) {
        for (const auto& c : cases) {
            const EventOutcome o = run_events(c.scenario, kFrames, seed, c.event);
            std::string started;
            for (const auto& s : o.started) {
                started += event_type_to_string(s.first) + " ";
            }
            EXPECT_GT(o.started.count(c.event), 0u) << c.scenario << " seed " << seed << " started: " << started;
        }
    }
}

TEST_F(EscalatorScenes, QuietScenariosHandOutNoRecord) {
    for (const uint32_t seed : kSeeds) {
        for (const char* scenario : {"single", "flow"}) {
            const EventOutcome o = run_events(scenario, kFrames, seed);
            std::string started;
            for (const auto& s : o.started) {
                started += event_type_to_string(s.first) + " ";
            }
            EXPECT_EQ(o.records, 0) << scenario << " seed " << seed << " started: " << started;
        }
    }
}

}  // namespace
