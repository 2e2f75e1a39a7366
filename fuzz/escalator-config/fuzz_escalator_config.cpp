// Builds one of the five escalator configuration files with cv::FileStorage from
// the fuzzer's bytes (each known key absent, or an int, real, text, sequence or
// matrix of chosen type and size, plus stray keys), writes the other four valid and
// runs read_escalator_config_params. Every input must end in true or false without
// an exception. OpenCV's own text parser is left to the unit tests: the files here
// are always well-formed, so the fuzzing reaches our readers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/TrackLog.h"
#include "escalator/EscalatorUtils.h"

namespace {

// Reads the fuzzer's bytes front to back; zeros once they run out.
class Bytes {
public:
    // Keeps only the pointer and size, without copying, so the fuzzer's buffer must outlive the
    // reader; reading starts at offset 0.
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Past the end it returns 0 without advancing, so a short input reads as if it were padded
    // with zeros.
    uint8_t u8() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Reads four bytes big-endian: 01 02 03 04 gives 0x01020304. If only the byte 7F is left, the
    // three missing bytes shift in as zeros and give 0x7F000000.
    int32_t i32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | u8();
        }
        return static_cast<int32_t>(v);
    }
    // Takes eight bytes big-endian and reinterprets their bits as a double, so NaN, infinities,
    // denormals and negative zero can all be reached.
    double real() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | u8();
        }
        double d;
        static_assert(sizeof(d) == sizeof(v), "double size");
        memcpy(&d, &v, sizeof(d));
        return d;
    }
    // One length byte modulo 40 gives 0 to 39 characters, and each character may be any byte,
    // including NUL. Once the input is used up the length is 0, so the text is empty.
    std::string text() {
        std::string s(u8() % 40, ' ');
        for (char& c : s) {
            c = static_cast<char>(u8());
        }
        return s;
    }
    // True once every byte has been consumed; the stray-key loop in the test stops on it.
    bool empty() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The file index must be 0 to 4, which the caller ensures by taking a byte modulo 5. The lists are
// kept as function statics, so they are built once and shared by every input.
const std::vector<std::string>& keys_of(int file) {
    static const std::vector<std::string> track = {
        "background_image_path", "mask_image_path", "escalator_detect_stay", "escalator_detect_stack",
        "escalator_detect_retrograde", "escalator_detect_stretch_head", "escalator_detect_luggage",
        "escalator_detect_babystroller", "escalator_detect_falldown", "escalator_detect_child",
        "escalator_priority_entrance_stay", "escalator_priority_exit_stay", "escalator_priority_entrance_stack",
        "escalator_priority_exit_stack", "escalator_priority_retrograde", "escalator_priority_stretch_head",
        "escalator_priority_luggage", "escalator_priority_babystroller", "escalator_priority_falldown",
        "escalator_priority_child", "escalator_stay_duration_phase_i", "escalator_stack_duration",
        "escalator_stack_passenger_count_phase_i", "escalator_stack_passenger_count_phase_ii",
        "escalator_stack_passenger_count_phase_iii", "escalator_babystroller_detect_direction",
        "escalator_luggage_detect_direction", "escalator_child_height_threshold", "escalator_child_stay_duration",
        "escalator_sequence_last_duration", "escalator_sequence_silent_duration", "escalator_log_event",
        "escalator_log_event_dir_path", "escalator_log_event_max_image_count", "escalator_open_log",
        "escalator_open_basic_log", "escalator_open_tracker_log", "escalator_open_falldown_log",
        "escalator_open_stretch_head_log", "escalator_open_babystroller_log", "escalator_open_luggage_log",
        "escalator_open_child_log", "escalator_open_retrograde_log", "escalator_open_stay_log",
        "escalator_open_congestion_log", "escalator_open_speed_log", "escalator_open_error_log",
        "escalator_open_other_log"};
    static const std::vector<std::string> cnn = {
        "cnn_head_confidence_threshold", "cnn_body_confidence_threshold", "cnn_babystroller_confidence_threshold",
        "cnn_luggage_confidence_threshold"};
    // The loops give 7 names times 4 suffixes, which is 28 region keys such as
    // escalator_moving_region_center_x. They then add 2 times 2 times 2, which is 8 handrail keys
    // such as escalator_handrail_left_point1_x, for 36 in all.
    static const std::vector<std::string> region = [] {
        std::vector<std::string> keys;
        for (const char* name : {"moving", "gate", "falldown", "child", "babystroller", "no_new_head", "buggage"}) {
            for (const char* suffix : {"_center_x", "_center_y", "_width", "_height"}) {
                keys.push_back(std::string("escalator_") + name + "_region" + suffix);
            }
        }
        for (const char* side : {"left", "right"}) {
            for (const char* point : {"point1", "point2"}) {
                for (const char* axis : {"_x", "_y"}) {
                    keys.push_back(std::string("escalator_handrail_") + side + "_" + point + axis);
                }
            }
        }
        return keys;
    }();
    static const std::vector<std::string> init = {
        "origin_x", "origin_y", "camera_ground_height", "origin_is_set", "transform_inited", "rotation",
        "translation", "height_curve_location_map", "height_curve_bias_map", "height_curve_slope_map"};
    static const std::vector<std::string> remap = {"left_x_640", "left_y_640"};
    // This order matches the targets array in LLVMFuzzerTestOneInput, so the same index picks both
    // the key list and the path it replaces.
    static const std::vector<std::string>* files[] = {&track, &cnn, &region, &init, &remap};
    return *files[file];
}

// One selector byte modulo 6 picks the form of the value, and further bytes fill it. An absent key
// uses up only the selector byte.
void write_value(cv::FileStorage& out, const std::string& key, Bytes& in) {
    switch (in.u8() % 6) {
    case 0:
        return;  // absent
    case 1:
        cv::write(out, key, in.i32());
        return;
    case 2:
        cv::write(out, key, in.real());
        return;
    case 3:
        cv::write(out, key, in.text());
        return;
    case 4: {
        // The sequence holds 0 to 5 ints, and each int takes four more bytes.
        std::vector<int> sequence(in.u8() % 6);
        for (int& v : sequence) {
            v = in.i32();
        }
        cv::write(out, key, sequence);
        return;
    }
    default: {
        // Depth codes 0 to 6 and 1 to 4 channels; CV_MAKETYPE combines them into one matrix type.
        const int depth = in.u8() % 7;  // CV_8U .. CV_64F
        const int channels = 1 + in.u8() % 4;
        // Rows and columns are each 0 to 8. A zero dimension gives an empty matrix, so the fill
        // loop below runs zero times.
        cv::Mat m(in.u8() % 9, in.u8() % 9, CV_MAKETYPE(depth, channels));
        uint8_t* p = m.data;
        // Fills the matrix raw, byte by byte. A 2 by 3 matrix of two-channel floats has 6 elements
        // of 8 bytes each, which is 48 bytes, and the float depths may end up holding NaN.
        for (size_t i = 0; i < m.total() * m.elemSize(); ++i) {
            p[i] = in.u8();
        }
        cv::write(out, key, m);
        return;
    }
    }
}

// Holds the temporary folder, the paths of the five valid files and the camera parameters handed
// to the reader on every input.
struct Fixture {
    std::string dir;
    escalator_init_params_t valid;
    track_camera_params_t camera;
};

int quiet_sink(const char*, ...) {
    return 0;
}

// Built once, on the first call, as a function-local static. Every input then reuses the same
// folder and valid files.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture made;
        const char* root = std::getenv("PALK_DATA_ROOT");
        std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/escalator_XXXXXX";
        // mkdtemp rewrites the XXXXXX suffix in place, so it needs the string's writable buffer.
        if (mkdtemp(&pattern[0]) == nullptr) {
            abort();
        }
        made.dir = pattern;
        made.valid.track_config_path = made.dir + "/track_params.yml";
        made.valid.dn_config_path = made.dir + "/cnn_params.yml";
        made.valid.region_config_path = made.dir + "/region_params.yml";
        made.valid.initialize_config_path = made.dir + "/initialize_params.yml";
        made.valid.calibrate_remap_forward_path = made.dir + "/axis_forward.yml";
        escalator_config_t config;
        config.core_config.transformer_config.inited = true;
        config.core_config.transformer_config.rotation_mat = cv::Mat::zeros(3, 1, CV_64F);
        config.core_config.transformer_config.translation_mat = cv::Mat::zeros(3, 1, CV_64F);
        // Writes the valid files from a default configuration whose rotation and translation are
        // zero 3 by 1 matrices.
        if (!write_escalator_config(config, made.valid)) {
            abort();
        }
        // The remap file is written separately here. It is completed when remap is destroyed as
        // the lambda returns.
        cv::FileStorage remap(made.valid.calibrate_remap_forward_path, cv::FileStorage::WRITE);
        cv::write(remap, "left_x_640", cv::Mat::zeros(4, 4, CV_32F));
        cv::write(remap, "left_y_640", cv::Mat::zeros(4, 4, CV_32F));
        made.camera.remap_parameter.left_x_640 = cv::Mat::ones(2, 2, CV_32F);
        return made;
    }();
    return f;
}

}  // namespace

// Runs once before any input, so the quiet log sink is in place and the fixture exists before the
// first read.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    obj_track_log_init(&quiet_sink);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    Fixture& f = fixture();
    // The first byte picks which of the five files is fuzzed, and the second picks the extension,
    // from which FileStorage chooses YAML, XML or JSON.
    const int file = in.u8() % 5;
    static const char* const extensions[] = {".yml", ".xml", ".json"};
    const std::string path = f.dir + "/fuzzed" + extensions[in.u8() % 3];
    try {
        // out's destructor finishes the file at the end of this block. If OpenCV throws, the input
        // is dropped before any read.
        cv::FileStorage out(path, cv::FileStorage::WRITE);
        for (const std::string& key : keys_of(file)) {
            write_value(out, key, in);
        }
        // Each pass consumes at least the key-index byte, so the loop ends. The repeated names put
        // duplicate keys into one file.
        while (!in.empty()) {  // stray keys of the same names
            write_value(out, keys_of(file)[in.u8() % keys_of(file).size()], in);
        }
    } catch (const cv::Exception&) {
        return 0;  // a file OpenCV itself will not write
    }

    // Only the chosen file's path is swapped for the fuzzed one; the other four still point at
    // valid files.
    escalator_init_params_t paths = f.valid;
    std::string* targets[] = {&paths.track_config_path, &paths.dn_config_path, &paths.region_config_path,
                              &paths.initialize_config_path, &paths.calibrate_remap_forward_path};
    *targets[file] = path;
    escalator_config_t config;
    // The true or false result is ignored, because only an escaping exception counts as a failure.
    try {
        (void)read_escalator_config_params(config, f.camera, paths);
    } catch (...) {
        abort();
    }
    // Nothing here resets this global flag, so it stays true for every later input.
    log_open_print = true;
    return 0;
}
