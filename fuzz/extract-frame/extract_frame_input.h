// One input of fuzz_extract_frame as a sensor frame, shared by the fuzz target and the
// benchmark that times its finds.
//
// The rig: an extractor built on a generated sensor directory ("single" scenario) under
// a given folder, with the empty escalator's disparity and colour images it draws on.
//
// An input: byte 0 holds the shape count (low 4 bits); each shape is 6 bytes (kind: bit 0
// set for a disc; column and row scaled to the image; width and height, or the radius;
// disparity value). Then one byte holds the box count (low 5 bits, at most 16); each box
// is 10 bytes (type as a signed byte; left, top, right, bottom as signed 16-bit
// little-endian; confidence / 255). Missing bytes read as 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/imgproc.hpp>

#include "scene.h"
#include "track/Tessan/ObjExtractor_Tessan.h"

namespace extract_frame {

struct Rig {
    std::unique_ptr<ObjExtractor> extractor;
    cv::Mat empty_disparity;
    cv::Mat empty_rgb;
};

// Writes the sensor directory under `root` and builds the extractor; false with *error
// when the scene or its files cannot be made.
inline bool MakeRig(const std::string& root, Rig* rig, std::string* error) {
    palk::scene::Scenario sc;
    if (!palk::scene::MakeScenario("single", 10, 1, &sc, error) ||
        !palk::scene::WriteAlgorithmRoot(root, sc.scene.escalator, sc.sensors, error)) {
        return false;
    }
    Json::Value file;
    Json::CharReaderBuilder builder;
    std::ifstream in(root + "/alg_config.json");
    if (!Json::parseFromStream(builder, in, &file, error)) {
        return false;
    }
    rig->extractor = std::make_unique<ObjExtractor>(root + "/kdu_1", file["config"], "KDU1",
                                                    std::vector<std::string>{"head", "body", "babystroller", "luggage"},
                                                    Json::Value(), false);
    palk::scene::Scene empty = sc.scene;
    empty.passengers.clear();
    empty.items.clear();
    const palk::scene::SensorFrame frame =
        palk::scene::RenderFrame(empty, palk::scene::Camera(sc.sensors[0].camera), 0.0, sc.render, 0);
    rig->empty_disparity = frame.disparity;
    rig->empty_rgb = frame.rgb;
    return true;
}

// What one input gives the extractor.
struct Frame {
    cv::Mat disparity;
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
};

inline Frame DecodeFrame(const uint8_t* data, size_t size, const cv::Mat& empty_disparity) {
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto int16 = [&]() -> int16_t {
        const uint16_t lo = byte();
        const uint16_t hi = byte();
        return static_cast<int16_t>(lo | (hi << 8));
    };
    Frame f;
    f.disparity = empty_disparity.clone();
    const int shapes = byte() & 0x0f;
    for (int i = 0; i < shapes; ++i) {
        const uint8_t kind = byte();
        const int x = byte() * f.disparity.cols / 256;
        const int y = byte() * f.disparity.rows / 256;
        const int w = byte();
        const int h = byte();
        const cv::Scalar value(byte());
        if (kind & 1) {
            cv::circle(f.disparity, cv::Point(x, y), w / 2, value, cv::FILLED);
        } else {
            cv::rectangle(f.disparity, cv::Rect(x, y, w / 2 + 1, h / 2 + 1), value, cv::FILLED);
        }
    }
    const int count = std::min(byte() & 0x1f, 16);
    for (int i = 0; i < count; ++i) {
        const int type = static_cast<int8_t>(byte());
        const double left = int16();
        const double top = int16();
        const double right = int16();
        const double bottom = int16();
        f.boxes.push_back({left, top, right, bottom});
        f.labels.push_back(type);
        f.probs.push_back(byte() / 255.0);
    }
    return f;
}

}  // namespace extract_frame
