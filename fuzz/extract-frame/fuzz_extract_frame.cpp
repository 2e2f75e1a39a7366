// One extractor, built once on a generated sensor directory under the run's data root,
// takes frame after frame: the empty escalator's disparity with the shapes an input
// describes drawn on it (rectangles and discs of a disparity value) and up to 16
// network boxes of any type and coordinates (negative, inverted, beyond the image).
// Nothing may crash, and every object put out must have status 0 and its list's label.
// The background model carries over from input to input, as it does from frame to
// frame.
//
// Input: byte 0 holds the shape count (low 4 bits); each shape is 6 bytes (kind: bit 0
// set for a disc; column and row scaled to the image; width and height, or the radius;
// disparity value). Then one byte holds the box count (low 5 bits, at most 16); each box
// is 10 bytes (type as a signed byte; left, top, right, bottom as signed 16-bit
// little-endian; confidence / 255). Missing bytes read as 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "osal/data_root.h"
#include "scene.h"
#include "track/Tessan/ObjExtractor_Tessan.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int16_t int16() {
        const uint16_t lo = byte();
        const uint16_t hi = byte();
        return static_cast<int16_t>(lo | (hi << 8));
    }
};

std::unique_ptr<ObjExtractor> g_extractor;
cv::Mat g_empty_disparity;
cv::Mat g_empty_rgb;
int g_sequence = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_open_print = false;
    palk::scene::Scenario sc;
    std::string err;
    if (!palk::scene::MakeScenario("single", 10, 1, &sc, &err)) {
        abort();
    }
    const std::string root = palk::DataPath("extract-frame");
    if (!palk::scene::WriteAlgorithmRoot(root, sc.scene.escalator, sc.sensors, &err)) {
        abort();
    }
    Json::Value config;
    {
        Json::Value file;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::ifstream in(root + "/alg_config.json");
        if (!Json::parseFromStream(builder, in, &file, &errors)) {
            abort();
        }
        config = file["config"];
    }
    g_extractor = std::make_unique<ObjExtractor>(root + "/kdu_1", config, "KDU1",
                                                 std::vector<std::string>{"head", "body", "babystroller", "luggage"},
                                                 Json::Value(), false);
    palk::scene::Scene empty = sc.scene;
    empty.passengers.clear();
    empty.items.clear();
    const palk::scene::SensorFrame frame =
        palk::scene::RenderFrame(empty, palk::scene::Camera(sc.sensors[0].camera), 0.0, sc.render, 0);
    g_empty_disparity = frame.disparity;
    g_empty_rgb = frame.rgb;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    cv::Mat disparity = g_empty_disparity.clone();
    const int shapes = in.byte() & 0x0f;
    for (int i = 0; i < shapes; ++i) {
        const uint8_t kind = in.byte();
        const int x = in.byte() * disparity.cols / 256;
        const int y = in.byte() * disparity.rows / 256;
        const int w = in.byte();
        const int h = in.byte();
        const cv::Scalar value(in.byte());
        if (kind & 1) {
            cv::circle(disparity, cv::Point(x, y), w / 2, value, cv::FILLED);
        } else {
            cv::rectangle(disparity, cv::Rect(x, y, w / 2 + 1, h / 2 + 1), value, cv::FILLED);
        }
    }
    std::vector<std::vector<double>> boxes;
    std::vector<int> labels;
    std::vector<double> probs;
    const int count = std::min(in.byte() & 0x1f, 16);
    for (int i = 0; i < count; ++i) {
        const int type = static_cast<int8_t>(in.byte());
        const double left = in.int16();
        const double top = in.int16();
        const double right = in.int16();
        const double bottom = in.int16();
        boxes.push_back({left, top, right, bottom});
        labels.push_back(type);
        probs.push_back(in.byte() / 255.0);
    }
    std::vector<obj_extract_t> heads;
    std::vector<obj_extract_t> bags;
    g_extractor->update(g_empty_rgb, disparity, boxes, labels, probs, g_sequence++, heads, bags);
    for (const obj_extract_t& o : heads) {
        if (o.obj_extract_result.obj_status != 0 || o.obj_extract_result.label != 1) {
            abort();
        }
    }
    for (const obj_extract_t& o : bags) {
        if (o.obj_extract_result.obj_status != 0 || o.obj_extract_result.label != 2) {
            abort();
        }
    }
    return 0;
}
