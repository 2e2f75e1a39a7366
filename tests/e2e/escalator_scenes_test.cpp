// The escalator monitor on generated scenes: each scenario's frames, rendered as the sensor
// delivers them, go through the monitor's frame detection on a monitor folder written for its
// turned image.

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/KDUMonitor.h"
#include "scene.h"
#include "temp_dir.h"

namespace {

using namespace palk::scene;

// Frames of the empty escalator before the scene starts: the background model takes its
// background from the 21st frame.
constexpr int kEmptyFrames = 21;

escalator_init_params_t monitor_paths(const std::string& dir) {
    escalator_init_params_t paths;
    paths.track_config_path = dir + "/track_params.yml";
    paths.initialize_config_path = dir + "/initialize_params.yml";
    paths.region_config_path = dir + "/region_params.yml";
    paths.dn_config_path = dir + "/cnn_params.yml";
    paths.calibrate_parameter_path = dir + "/parameters.xml";
    paths.calibrate_remap_path = dir + "/axis.yml";
    paths.calibrate_remap_forward_path = dir + "/axis_forward.yml";
    paths.disparity_background_path = dir + "/background.bmp";
    return paths;
}

// One scenario's monitor, initialised on its folder and shown the empty escalator.
class ScenarioRun {
public:
    ScenarioRun(const std::string& name, int frames) {
        std::string err;
        ok_ = MakeScenario(name, frames, 7, &scenario_, &err);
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
              monitor_.init(1, monitor_paths(tmp_.path() + "/monitor/kdu_1"));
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
    ScenarioRun run("single", 300);
    ASSERT_TRUE(run.ok());
    int shown = 0;
    int found = 0;
    for (int index = 0; index < run.scenario().frames; ++index) {
        SensorFrame rendered;
        frame_detect_result_old_t result;
        ASSERT_TRUE(run.detect(index, rendered, result)) << "frame " << index;
        const TruthObject* head = nullptr;
        for (const TruthObject& t : rendered.truth) {
            if (t.cls == TruthClass::Head && t.visible && t.pixels >= 1000) {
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
    RecordProperty("frames_shown", shown);
    RecordProperty("frames_found", found);
    ASSERT_GT(shown, 20);
    EXPECT_GE(found, 0.9 * shown) << found << " of " << shown << " frames";
}

}  // namespace
