#pragma once

// A sensor set-up shared by the algorithm tests: a valid core configuration, a
// camera looking straight down from 400 above the ground (world z = 400 - depth)
// and a flat ground height curve (slope 1, bias 0) over world x -300 .. 300.

#include <opencv2/core.hpp>

#include "core/CoordinateTransformer.h"
#include "core/CoreTypes.h"
#include "core/GroundHeightCurve.h"

namespace sensor_fixture {

inline track_core_config_t core_config() {
    track_core_config_t c;
    c.camera.baseline = 12.0f;
    c.camera.remap_parameter.x_focal_length = 400;
    c.camera.remap_parameter.y_focal_length = 400;
    c.camera.remap_parameter.disparity_shift = 5;
    c.camera.disparity_range = 16;
    c.camera.disparity_fps = 15;
    c.camera.rgb_fps = 15;
    c.image_width = 320;
    c.image_height = 240;
    c.ground_height = 250;
    return c;
}

inline kdu_intrinsic_config_t intrinsic() {
    kdu_intrinsic_config_t i;
    i.disparity_left_intrinsic = (cv::Mat_<double>(3, 3) << 400, 0, 160, 0, 400, 120, 0, 0, 1);
    return i;
}

inline kdu_transformer_config_t transform() {
    kdu_transformer_config_t t;
    t.rotation_mat = cv::Mat::zeros(3, 1, CV_64F);
    t.translation_mat = (cv::Mat_<double>(3, 1) << 0, 0, 400);
    t.inited = true;
    return t;
}

inline cv::Mat curve_locations() {
    cv::Mat m(601, 1, CV_32S);
    for (int i = 0; i < 601; ++i) {
        m.at<int>(i, 0) = i - 300;
    }
    return m;
}

struct World {
    kdu_intrinsic_config_t intrinsic_config = intrinsic();
    kdu_transformer_config_t transform_config = transform();
    CoordinateTransformer transformer{core_config(), &intrinsic_config, &transform_config};
    GroundHeightCurve curve{curve_locations(), cv::Mat::zeros(601, 1, CV_64F), cv::Mat::ones(601, 1, CV_64F)};
};

}  // namespace sensor_fixture
