// Input: a mode byte, then the file's bytes. An even mode byte: the bytes are model.bin, with a
// config.json holding their MD5; an odd one: the bytes are config.json beside a valid replay
// model, where the text "@MD5@" stands for that model's MD5 (so that the thresholds are
// reached). Init, one Inference of a frame with class-coloured boxes, Deinit; afterwards nothing
// may stay allocated. Models declaring the onnx kind are skipped (OpenCV's importer is not
// ours to fuzz), and so are models whose tensors would take more than 16 MiB (allocation
// size is not what is tested here).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "class_colours.h"
#include "dnn_model_file.h"
#include "hb_media_test.h"
#include "horizon_dnn_classifier.h"
#include "model_writer.h"
#include "osal/file_md5.h"

namespace {

constexpr uint64_t kTensorBudget = 16u << 20;

std::string g_Dir;
std::vector<uint8_t> g_ReplayModel;
std::vector<uint8_t> g_Frame;

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) abort();
    std::fclose(f);
}

std::string Config(const std::string& md5) {
    return "{\"config\": {\"model_md5\": \"" + md5 +
           "\", \"x3_threshold\": [0.5, 0.5, 0.5, 0.5], \"nms_iou_threshold\": [0.45, 0.45, 0.45, 0.45]}}";
}

bool Start() {
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz/log"));
    const char* root = std::getenv("PALK_DATA_ROOT");
    std::string tmpl = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/dnn_fuzz_XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) abort();
    g_Dir = tmpl;
    palk::model::NetworkShape shape;
    shape.inputWidth = 64;
    shape.inputHeight = 64;
    std::vector<float> cells(static_cast<size_t>(palk::model::GridCellCount(shape)) * 9, 0.0f);
    cells[4] = 1.0f, cells[5] = 0.9f;
    std::vector<uint8_t> tensor(cells.size() * 4);
    std::memcpy(tensor.data(), cells.data(), tensor.size());
    hbdnn::ModelFile replay;
    std::string error;
    if (!palk::model::ReplayModel(shape, {tensor}, &replay, &error) ||
        !hbdnn::SerializeModel(replay, &g_ReplayModel, &error)) {
        abort();
    }
    // A grey frame with one box of each colour, side by side within a row.
    g_Frame.assign(640 * 480 * 3, 128);
    static_assert(20 + 120 * palk::scene::kClassColourCount <= 640, "the boxes fit in a row");
    int x = 20;
    for (const palk::scene::ClassColour& c : palk::scene::kClassColours) {
        for (int y = 100; y < 180; ++y) {
            for (int i = x; i < x + 60; ++i) std::memcpy(&g_Frame[(y * 640 + i) * 3], c.seen, 3);
        }
        x += 120;
    }
    return true;
}

// False for models the target leaves alone.
bool Wanted(const uint8_t* model, size_t size) {
    uint32_t kind = 0;
    if (size >= 16) std::memcpy(&kind, model + 12, 4);
    if (kind == static_cast<uint32_t>(hbdnn::ModelKind::Onnx)) return false;
    hbdnn::ModelFile parsed;
    std::string error;
    if (!hbdnn::ParseModel(model, size, &parsed, &error)) return true;  // refused by the library
    uint64_t bytes = 0;
    for (const auto* list : {&parsed.inputs, &parsed.outputs}) {
        for (const hbdnn::TensorDesc& t : *list) bytes += hbdnn::TensorBytes(t);
    }
    return bytes <= kTensorBudget;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    (void)started;
    if (size < 1) return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    const std::string model = g_Dir + "/model.bin";
    const std::string config = g_Dir + "/config.json";
    if (data[0] % 2 == 0) {
        if (!Wanted(body, length)) return 0;
        WriteFile(model, body, length);
        const std::string text = Config(palk::Md5Hex(body, length));
        WriteFile(config, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    } else {
        WriteFile(model, g_ReplayModel.data(), g_ReplayModel.size());
        std::string text(reinterpret_cast<const char*>(body), length);
        const size_t at = text.find("@MD5@");
        if (at != std::string::npos) text.replace(at, 5, palk::Md5Hex(g_ReplayModel.data(), g_ReplayModel.size()));
        WriteFile(config, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    HorizonDnnClassifier classifier;
    if (classifier.Init(g_Dir.c_str(), 0, 640, 480) == 0) {
        std::vector<HorizonXYXYObject> unused;
        std::vector<tagVrdObjectInfo> boxes;
        if (classifier.Inference("", eDIT_RGB, g_Frame.data(), g_Frame.size(), 640, 480, unused, boxes) != 0) abort();
        for (const tagVrdObjectInfo& b : boxes) {
            if (b.Rect.Left < 0 || b.Rect.Right > 640 || b.Rect.Top < 0 || b.Rect.Bottom > 480) abort();
        }
    }
    classifier.Deinit();
    if (hbmedia_test::LiveDnnBuffers() != 0 || hbmedia_test::LiveDnnPackages() != 0 ||
        hbmedia_test::LiveDnnTasks() != 0) {
        abort();
    }
    return 0;
}
