#pragma once

// Extractors on generated sensor directories: an algorithm root written by the scene
// generator into a private folder, its "config" object, extractors built over a
// sensor directory, and frames rendered by the generator run through them.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "algoapi/tessan/tessantype.h"
#include "core/JsonUtils.h"
#include "scene.h"
#include "temp_dir.h"
#include "track/Tessan/ObjExtractor_Tessan.h"

namespace extract_fixture {

// An algorithm root (alg_config.json, kdu_<i>/) of a scene in a private folder.
class AlgorithmRoot {
public:
    AlgorithmRoot(const palk::scene::Escalator& escalator, const std::vector<palk::scene::SensorSetup>& sensors) {
        std::string err;
        ok_ = palk::scene::WriteAlgorithmRoot(dir_.path(), escalator, sensors, &err);
        EXPECT_TRUE(ok_) << err;
        Json::Value root;
        EXPECT_TRUE(read_json_file(dir_.path() + "/alg_config.json", root));
        config_ = root["config"];
    }
    explicit AlgorithmRoot(const palk::scene::Scenario& scenario)
        : AlgorithmRoot(scenario.scene.escalator, scenario.sensors) {}

    bool ok() const { return ok_; }
    const std::string& path() const { return dir_.path(); }
    std::string sensor_dir(int sensor) const { return dir_.path() + "/kdu_" + std::to_string(sensor); }
    // The "config" object of alg_config.json, to change before building an extractor.
    Json::Value& config() { return config_; }

    std::unique_ptr<ObjExtractor> extractor(int sensor = 1) const {
        return std::make_unique<ObjExtractor>(sensor_dir(sensor), config_, "KDU" + std::to_string(sensor),
                                              std::vector<std::string>{"head", "body", "babystroller", "luggage"},
                                              Json::Value(), false);
    }
    // Over a sensor directory that does not exist: every file counts as missing, so
    // only the configuration decides (and construction is quick).
    std::unique_ptr<ObjExtractor> extractor_without_files() const {
        return std::make_unique<ObjExtractor>(dir_.path() + "/no_sensor", config_, "KDU1",
                                              std::vector<std::string>{}, Json::Value(), false);
    }

private:
    TempDir dir_;
    bool ok_ = false;
    Json::Value config_;
};

// A scenario by name (fails the test when the generator refuses it).
inline palk::scene::Scenario scenario(const std::string& name, int frames = 200, uint32_t seed = 1) {
    palk::scene::Scenario sc;
    std::string err;
    EXPECT_TRUE(palk::scene::MakeScenario(name, frames, seed, &sc, &err)) << err;
    return sc;
}

// The boxes as the tracker hands them to the extractor: x_min = left, y_min = top,
// x_max = right, y_max = bottom.
struct Boxes {
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
};

inline Boxes to_boxes(const std::vector<palk::scene::CnnBox>& in) {
    Boxes out;
    for (const cnn_object_t& o : palk::scene::ToCnnObjects<cnn_object_t>(in)) {
        out.boxes.push_back({static_cast<double>(o.left), static_cast<double>(o.top), static_cast<double>(o.right),
                             static_cast<double>(o.bottom)});
        out.labels.push_back(static_cast<int>(o.type));
        out.probs.push_back(o.confidence);
    }
    return out;
}

// A rendered frame as the pipeline hands it to the tracker facade.
inline track_image_frame_t to_track_frame(const palk::scene::SensorFrame& f, int index) {
    track_image_frame_t frame;
    frame.frame_index = index;
    frame.disparity_image = f.disparity;
    frame.rgb_image = f.rgb;
    frame.cnn_object_list = palk::scene::ToCnnObjects<cnn_object_t>(f.boxes);
    return frame;
}

struct Result {
    std::vector<obj_extract_t> heads;
    std::vector<obj_extract_t> bags;
};

inline Result run(ObjExtractor& extractor, const palk::scene::SensorFrame& frame, int index, bool with_boxes = true) {
    const Boxes b = with_boxes ? to_boxes(frame.boxes) : Boxes();
    Result r;
    extractor.update(frame.rgb, frame.disparity, b.boxes, b.labels, b.probs, index, r.heads, r.bags);
    return r;
}

// A record from the extractor's template with the locations and texts a filter reads.
inline obj_extract_t object_at(const cv::Point3d& image_location, const cv::Point3d& relative_location,
                               const std::string& head_hash = "", const std::string& fore_hash = "") {
    obj_extract_t o = ObjExtractor::object_extract_init("KDU1");
    o.obj_extract_result.image_location = image_location;
    o.obj_extract_result.world_relative_location = relative_location;
    o.obj_extract_result.fusion_relative_location = relative_location;
    o.obj_extract_result.hash.cnn_head_hash = head_hash;
    o.obj_extract_result.hash.fore_disp_hash = fore_hash;
    return o;
}

inline std::vector<int> statuses(const std::vector<obj_extract_t>& list) {
    std::vector<int> s;
    for (const obj_extract_t& o : list) {
        s.push_back(o.obj_extract_result.obj_status);
    }
    return s;
}

}  // namespace extract_fixture
