// Builds the tracker geometry over a sensor directory one of whose files
// ("axis.yml", "axis_forward.yml", "initialize_params.yml" or "region_params.yml",
// chosen by the first byte) the input describes: each key present or not, its node
// an integer, a real, a text, a sequence or a matrix of the input's type and size.
// The file is written with cv::FileStorage, so the readers of the library (not
// OpenCV's parser) meet what they did not expect. The other files stay small valid
// ones. Construction and a fixed set of look-ups must neither crash nor throw.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <opencv2/core.hpp>

#include "../common/small_axis_files.h"
#include "../common/yaml_node_writer.h"
#include "core/TrackLog.h"
#include "utils/Tessan/AxisTransform_Tessan.h"
#include "utils/Tessan/Rectify_Tessan.h"
#include "utils/Tessan/Region_Tessan.h"

namespace {

std::string g_dir;

std::vector<std::string> region_keys() {
    std::vector<std::string> keys;
    for (const char* r : {"moving", "gate", "falldown", "child", "babystroller", "no_new_head", "buggage"}) {
        for (const char* p : {"center_x", "center_y", "width", "height"}) {
            keys.push_back(std::string("escalator_") + r + "_region_" + p);
        }
    }
    for (const char* side : {"left", "right"}) {
        for (const char* point : {"point1", "point2"}) {
            for (const char* axis : {"x", "y"}) {
                keys.push_back(std::string("escalator_handrail_") + side + "_" + point + "_" + axis);
            }
        }
    }
    return keys;
}

struct FileSpec {
    const char* name;
    std::vector<std::string> keys;
};

const std::vector<FileSpec>& files() {
    static const std::vector<FileSpec> specs = {
        {"axis.yml", {"baseline", "disparity_shift", "Pl_320", "left_x_320", "left_y_320"}},
        {"axis_forward.yml", {"left_x_320", "left_y_320"}},
        {"initialize_params.yml",
         {"transform_inited", "height_curve_location_map", "height_curve_slope_map", "height_curve_bias_map",
          "rotation", "translation", "origin_x", "origin_y", "camera_ground_height"}},
        {"region_params.yml", region_keys()},
    };
    return specs;
}

// The small valid version of a file.
void write_default(size_t index) {
    const std::string path = g_dir + "/" + files()[index].name;
    if (index == 0) {
        fuzz_axis::write_axis(path);
        return;
    }
    if (index == 1) {
        fuzz_axis::write_axis_forward(path);
        return;
    }
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    switch (index) {
    case 2: {
        cv::Mat locations(41, 1, CV_32S);
        for (int i = 0; i < locations.rows; ++i) {
            locations.at<int>(i) = i * 100 - 2000;
        }
        fs << "transform_inited" << 0 << "height_curve_location_map" << locations << "height_curve_slope_map"
           << cv::Mat::ones(41, 1, CV_64F) << "height_curve_bias_map" << cv::Mat::zeros(41, 1, CV_64F) << "origin_x"
           << 0 << "origin_y" << 0 << "camera_ground_height" << 2500;
        break;
    }
    default: {
        int v = 1;
        for (const std::string& key : region_keys()) {
            fs << key << v++ * 10;
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_open_print = false;
    const char* root = std::getenv("PALK_DATA_ROOT");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/fuzz_sensor_config_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        abort();
    }
    g_dir = pattern;
    for (size_t i = 0; i < files().size(); ++i) {
        write_default(i);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const size_t index = in.ConsumeIntegral<uint8_t>() % files().size();
    try {
        cv::FileStorage fs(g_dir + "/" + files()[index].name, cv::FileStorage::WRITE);
        for (const std::string& key : files()[index].keys) {
            fuzz_yaml::write_node(fs, key, in);
        }
    } catch (const cv::Exception&) {
        // A text OpenCV's writer refuses; the file as written so far stays.
    }

    const AxisTransform_Tessan axis(g_dir, 60);
    const Rectify_Tessan rectify(g_dir);
    const Region_Tessan region(g_dir);

    for (const cv::Point3d& p : {cv::Point3d(119.5, 159.5, 9), cv::Point3d(0, 0, 0), cv::Point3d(239, 319, -2),
                                 cv::Point3d(-5, 400, 250)}) {
        const cv::Point3d world = axis.calc_world_point(p);
        axis.get_relative_height(world);
        axis.get_absolute_height(world);
        for (const char* name : {"entrance", "moving", "buggage", "no_new_head", "gate"}) {
            region.is_in_range(world, name, "world");
        }
        region.is_in_detection_range(world, "world");
    }
    cv::Point3d absolute, relative, image;
    axis.get_world_max_height({{10, 10, 5}, {100, 200, 30}}, absolute, relative, image);
    for (const std::vector<double>& box : {std::vector<double>{10.7, 20.2, 50.9, 40.5},
                                           std::vector<double>{-30, -30, 700, 500}, std::vector<double>{1e12, 0, -1e12, 3}}) {
        rectify.get_undistortRec(box);
    }
    rectify.undistort_contour_to_origin({{0, 0}, {23, 31}, {239, 319}, {-1, 5}, {5000, 5000}});

    write_default(index);
    return 0;
}
