// Initialises the escalator monitor on a monitor folder one of whose sensor-module files
// (the stereo calibration "parameters.xml", the remap "axis.yml" or the forward remap
// "axis_forward.yml", chosen by the first byte) the input describes key by key: present or
// not, its node an integer, a real, a text of any length, a sequence or a matrix of any type
// and size (a 1 x 1 "Pl_320" among them). The other files are the generated folder's. When
// init succeeds, one generated frame with boxes goes through frame detection. Nothing may
// throw or crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <opencv2/core.hpp>

#include "../common/yaml_node_writer.h"
#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/KDUMonitor.h"
#include "scene.h"

namespace {

using namespace palk::scene;

std::string g_dir;
track_image_frame_t g_frame;

struct FileSpec {
    const char* name;
    std::vector<std::string> keys;
};

const std::vector<FileSpec>& files() {
    static const std::vector<FileSpec> specs = {
        {"parameters.xml",
         {"left_intrinsic", "right_intrinsic", "left_discoeffs", "right_discoeffs", "rotation", "transformation",
          "kdu_type"}},
        {"axis.yml",
         {"version", "baseline", "x_focal", "y_focal", "x_shift", "y_shift", "disparity_shift", "disparity_range",
          "Pl_320", "Pr_320", "Pl_640", "Pr_640", "left_x_640", "left_y_640", "right_x_640", "right_y_640",
          "left_x_320", "left_y_320", "right_x_320", "right_y_320"}},
        {"axis_forward.yml", {"left_x_320", "left_y_320", "left_x_640", "left_y_640"}},
    };
    return specs;
}

std::string g_saved[3];

std::string read_all(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string text;
    if (f == nullptr) {
        return text;
    }
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(f);
    return text;
}

void write_all(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        abort();
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* root = std::getenv("PALK_DATA_ROOT");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/fuzz_kdu_monitor_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        abort();
    }
    g_dir = pattern;
    Scenario sc;
    std::string err;
    if (!MakeScenario("single", 200, 1, &sc, &err) || !WriteMonitorDirectory(g_dir, sc.scene.escalator, sc.sensors[0], &err) ||
        !WriteAlgorithmRoot(g_dir + "/alg", sc.scene.escalator, sc.sensors, &err) ||
        !init_algo_config(g_dir + "/alg/alg_config.json")) {
        abort();
    }
    for (size_t i = 0; i < files().size(); ++i) {
        g_saved[i] = read_all(g_dir + "/" + files()[i].name);
    }
    // A frame that shows the passenger, with the network's boxes.
    const Camera cam(sc.sensors[0].camera);
    for (int index = 60; index < 200; ++index) {
        const SensorFrame f = RenderFrame(sc.scene, cam, index / sc.scene.fps, sc.render, index);
        if (!f.boxes.empty()) {
            g_frame.frame_index = index;
            g_frame.disparity_image = f.disparity;
            g_frame.rgb_image = f.rgb;
            g_frame.cnn_object_list = ToCnnObjects<cnn_object_t>(f.boxes);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    log_open_print = false;
    FuzzedDataProvider in(data, size);
    const size_t index = in.ConsumeIntegral<uint8_t>() % files().size();
    fuzz_yaml::limits_t limits;
    limits.max_text = 64;  // beyond the 7 and 15 characters the readers keep
    try {
        cv::FileStorage fs(g_dir + "/" + files()[index].name, cv::FileStorage::WRITE);
        for (const std::string& key : files()[index].keys) {
            fuzz_yaml::write_node(fs, key, in, limits);
        }
    } catch (const cv::Exception&) {
        // A text OpenCV's writer refuses; the file as written so far stays.
    }
    {
        KDUMonitor monitor;
        if (monitor.init(1, escalator_init_params_of_folder(g_dir))) {
            log_open_print = false;  // the tracking parameters file turns printing on
            track_image_frame_t frame = g_frame;
            frame_detect_result_old_t result;
            monitor.frame_detect(frame, result);
        }
    }
    write_all(g_dir + "/" + files()[index].name, g_saved[index]);
    return 0;
}
