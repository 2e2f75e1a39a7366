// The escalator configuration files of one sensor: CNN thresholds, initialisation,
// forward remap and regions, the aggregate reader and writer, and the composition
// of the core configuration from the camera parameters.

#include <string>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "escalator/ConfigKeys.h"
#include "escalator/EscalatorUtils.h"
#include "utils/Tessan/Region_Tessan.h"
#include "utils/Tessan/config_read.h"

// Logs the failed step's soft assertion and returns false from the caller.
#define ESCALATOR_FAIL(expression)                                   \
    do {                                                             \
        track_assert_impl_log(expression, __FILE__, __LINE__, true); \
        return false;                                                \
    } while (0)

namespace {

// Assigning a cv::Mat shares its pixel buffer; clone replaces it with a buffer of its own, so the
// core configuration stops sharing data with the caller's camera parameters.
void deep_copy(cv::Mat& in_out_mat) {
    in_out_mat = in_out_mat.clone();
}

}  // namespace

// Copies the camera parameters into the core configuration, sets the image size and axis
// inversions for the two known sensor types, and detaches every calibration matrix with deep_copy.
// It always returns true.
bool compose_core_config(track_core_config_t& out_core_config, const track_camera_params_t& in_camera_params) {
    out_core_config.camera = in_camera_params;
    switch (out_core_config.camera.kdu_type) {
    case TRACK_KDU_TYPE_RQ7A:
        out_core_config.image_width = 320;
        out_core_config.image_height = 240;
        out_core_config.camera_direction.inverse_x = false;
        out_core_config.camera_direction.inverse_y = true;
        out_core_config.camera_direction.inverse_xy = false;
        break;
    case TRACK_KDU_TYPE_RQ7B:
        out_core_config.image_width = 320;
        out_core_config.image_height = 240;
        out_core_config.camera_direction.inverse_x = false;
        out_core_config.camera_direction.inverse_y = true;
        out_core_config.camera_direction.inverse_xy = true;
        break;
    // Other sensor types keep whatever image size and camera direction out_core_config already
    // held.
    default:
        break;
    }
    // Each matrix in the copied intrinsic and remap parameters is cloned, so later edits to either
    // side do not show in the other.
    kdu_intrinsic_config_t& intrinsic = out_core_config.camera.intrinsic_config;
    deep_copy(intrinsic.intrinsic_parameter.left_intrinsic);
    deep_copy(intrinsic.intrinsic_parameter.left_coeffs);
    deep_copy(intrinsic.intrinsic_parameter.right_intrinsic);
    deep_copy(intrinsic.intrinsic_parameter.right_coeffs);
    deep_copy(intrinsic.intrinsic_parameter.R);
    deep_copy(intrinsic.intrinsic_parameter.T);
    kdu_remap_parameter_t& remap = out_core_config.camera.remap_parameter;
    deep_copy(remap.left_x_640);
    deep_copy(remap.left_y_640);
    deep_copy(remap.right_x_640);
    deep_copy(remap.right_y_640);
    deep_copy(remap.left_x_320);
    deep_copy(remap.left_y_320);
    deep_copy(remap.right_x_320);
    deep_copy(remap.right_y_320);
    deep_copy(intrinsic.rgb_left_projection);
    deep_copy(intrinsic.rgb_right_projection);
    deep_copy(intrinsic.disparity_left_intrinsic);
    return true;
}

// All four keys are read even after one is missing. A missing key keeps its earlier value and
// makes the result false, which is why the parameters are in/out.
bool read_cnn_config_from_file(const cv::FileStorage& in_config_file, escalator_cnn_params& in_out_cnn_params) {
    bool result = true;
    ESCALATOR_READ_KEY(result, double, "cnn_head_confidence_threshold",
                       in_out_cnn_params.head_confidence_threshold);
    ESCALATOR_READ_KEY(result, double, "cnn_babystroller_confidence_threshold",
                       in_out_cnn_params.babystroller_confidence_threshold);
    ESCALATOR_READ_KEY(result, double, "cnn_luggage_confidence_threshold",
                       in_out_cnn_params.luggage_confidence_threshold);
    ESCALATOR_READ_KEY(result, double, "cnn_body_confidence_threshold",
                       in_out_cnn_params.body_confidence_threshold);
    return result;
}

// Reads origin, ground height and transformer state into the core configuration, and the three
// height-curve maps into the initialise parameters.
bool read_initialize_config_from_file(const cv::FileStorage& in_config_file,
                                      escalator_initialize_params& out_initialize_params,
                                      track_core_config_t& out_core_config) {
    bool result = true;
    ESCALATOR_READ_KEY(result, int, "origin_x", out_core_config.origin_config.shift_x);
    ESCALATOR_READ_KEY(result, int, "origin_y", out_core_config.origin_config.shift_y);
    ESCALATOR_READ_KEY(result, int, "camera_ground_height", out_core_config.ground_height);
    ESCALATOR_READ_KEY(result, bool, "origin_is_set", out_core_config.origin_config.origin_is_set);
    ESCALATOR_READ_KEY(result, bool, "transform_inited", out_core_config.transformer_config.inited);
    // The rotation and translation are read only when inited is true. If "transform_inited" itself
    // is absent, the value inited already had decides. This matches write_initialize_params, which
    // writes them only when inited.
    if (out_core_config.transformer_config.inited) {
        ESCALATOR_READ_KEY(result, mat, "rotation", out_core_config.transformer_config.rotation_mat);
        ESCALATOR_READ_KEY(result, mat, "translation", out_core_config.transformer_config.translation_mat);
    }
    ESCALATOR_READ_KEY(result, mat, "height_curve_location_map",
                       out_initialize_params.heightcurve_params.location_map);
    ESCALATOR_READ_KEY(result, mat, "height_curve_bias_map", out_initialize_params.heightcurve_params.bias_map);
    ESCALATOR_READ_KEY(result, mat, "height_curve_slope_map", out_initialize_params.heightcurve_params.slope_map);
    return result;
}

// Only the left 640 maps are read; no right or 320 maps are taken from this file.
bool read_remap_forward_config_from_file(const cv::FileStorage& in_config_file, remap_forward_t& out_remap_forward) {
    bool result = true;
    ESCALATOR_READ_KEY(result, mat, "left_x_640", out_remap_forward.mapLx_forward);
    ESCALATOR_READ_KEY(result, mat, "left_y_640", out_remap_forward.mapLy_forward);
    return result;
}

// Reads five files in a fixed order: track, CNN, region, initialise, forward remap. It stops at
// the first file that cannot be opened or read, so the earlier parts are already stored in
// in_out_track_config and the later ones keep their previous values.
bool read_escalator_config_params(escalator_config_t& in_out_track_config, const track_camera_params_t& in_camera_params,
                                  const escalator_init_params_t& init_param) {
    // Composed before any file is read, so the values the readers store in core_config are not
    // overwritten by the composition. Its result is always true and is not checked.
    compose_core_config(in_out_track_config.core_config, in_camera_params);

    cv::FileStorage track_config_file;
    if (!tessan_open_config_file(init_param.track_config_path, cv::FileStorage::READ, track_config_file)) {
        ESCALATOR_FAIL("opencv_open_config_file(init_param.track_config_path, cv::FileStorage::READ, track_config_file)");
    }
    const bool track_read = read_track_config_from_file(init_param.track_config_path, track_config_file,
                                                        in_out_track_config.track_config,
                                                        in_out_track_config.core_config);
    // Each storage is released as soon as its reader finishes and before the result is checked, so
    // only one file is open at a time.
    track_config_file.release();
    if (!track_read) {
        ESCALATOR_FAIL("read_track_config_from_file(init_param.track_config_path, track_config_file, "
                       "in_out_track_config.track_config, in_out_track_config.core_config)");
    }

    cv::FileStorage cnn_config_file;
    if (!tessan_open_config_file(init_param.dn_config_path, cv::FileStorage::READ, cnn_config_file)) {
        ESCALATOR_FAIL("opencv_open_config_file(init_param.dn_config_path, cv::FileStorage::READ, cnn_config_file)");
    }
    const bool cnn_read = read_cnn_config_from_file(cnn_config_file, in_out_track_config.cnn_params);
    cnn_config_file.release();
    if (!cnn_read) {
        ESCALATOR_FAIL("read_cnn_config_from_file(cnn_config_file, in_out_track_config.cnn_params)");
    }

    cv::FileStorage region_config_file;
    if (!tessan_open_config_file(init_param.region_config_path, cv::FileStorage::READ, region_config_file)) {
        ESCALATOR_FAIL(
            "opencv_open_config_file(init_param.region_config_path, cv::FileStorage::READ, region_config_file)");
    }
    const bool region_read = read_region_config_from_file(region_config_file, in_out_track_config.escalator_region);
    region_config_file.release();
    if (!region_read) {
        ESCALATOR_FAIL("read_region_config_from_file(region_config_file, in_out_track_config.escalator_region)");
    }

    cv::FileStorage initialize_config_file;
    if (!tessan_open_config_file(init_param.initialize_config_path, cv::FileStorage::READ, initialize_config_file)) {
        ESCALATOR_FAIL("opencv_open_config_file(init_param.initialize_config_path, cv::FileStorage::READ, "
                       "initialize_config_file)");
    }
    const bool initialize_read = read_initialize_config_from_file(
        initialize_config_file, in_out_track_config.initialize_parmas, in_out_track_config.core_config);
    initialize_config_file.release();
    if (!initialize_read) {
        ESCALATOR_FAIL("read_initialize_config_from_file(initialize_config_file, in_out_track_config.initialize_parmas, "
                       "in_out_track_config.core_config)");
    }

    cv::FileStorage remap_forward_config_file;
    if (!tessan_open_config_file(init_param.calibrate_remap_forward_path, cv::FileStorage::READ,
                                 remap_forward_config_file)) {
        ESCALATOR_FAIL("opencv_open_config_file(init_param.calibrate_remap_forward_path, cv::FileStorage::READ, "
                       "remap_forward_config_file)");
    }
    const bool remap_read =
        read_remap_forward_config_from_file(remap_forward_config_file, in_out_track_config.core_config.remap_forward);
    remap_forward_config_file.release();
    if (!remap_read) {
        ESCALATOR_FAIL("read_remap_forward_config_from_file(remap_forward_config_file, "
                       "in_out_track_config.core_config.remap_forward)");
    }
    return true;
}

// Writes four keys named after the prefix, for example "escalator_gate_region_center_x",
// "_center_y", "_width" and "_height".
void write_region_to_file(obj_track_region_t in_region, cv::FileStorage& in_file, std::string prefix_string) {
    cv::write(in_file, prefix_string + "_center_x", in_region.center_x);
    cv::write(in_file, prefix_string + "_center_y", in_region.center_y);
    cv::write(in_file, prefix_string + "_width", in_region.width);
    cv::write(in_file, prefix_string + "_height", in_region.height);
}

// The lambda fills the storage that opencv_write_config_file provides. The keys are the ones
// read_cnn_config_from_file looks up; their order in the file does not matter for keyed reads.
bool write_cnn_params(const std::string& config_file_path, const escalator_cnn_params& in_cnn_config) {
    const bool written = opencv_write_config_file(config_file_path, [&](cv::FileStorage& config_file) {
        cv::write(config_file, "cnn_head_confidence_threshold", in_cnn_config.head_confidence_threshold);
        cv::write(config_file, "cnn_body_confidence_threshold", in_cnn_config.body_confidence_threshold);
        cv::write(config_file, "cnn_babystroller_confidence_threshold",
                  in_cnn_config.babystroller_confidence_threshold);
        cv::write(config_file, "cnn_luggage_confidence_threshold", in_cnn_config.luggage_confidence_threshold);
    });
    if (!written) {
        ESCALATOR_FAIL("opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, config_file)");
    }
    return true;
}

// Writes the keys read_initialize_config_from_file reads. The switches are stored as 1 or 0.
bool write_initialize_params(const std::string& config_file_path,
                             const escalator_initialize_params& in_initialize_config,
                             const track_core_config_t& in_core_config) {
    const bool written = opencv_write_config_file(config_file_path, [&](cv::FileStorage& config_file) {
        cv::write(config_file, "origin_x", in_core_config.origin_config.shift_x);
        cv::write(config_file, "origin_y", in_core_config.origin_config.shift_y);
        cv::write(config_file, "camera_ground_height", in_core_config.ground_height);
        write_config_switch(config_file, "origin_is_set", in_core_config.origin_config.origin_is_set);
        write_config_switch(config_file, "transform_inited", in_core_config.transformer_config.inited);
        // Rotation and translation are written only when inited is true, so a file saved with
        // inited false contains no such keys, and reading it does not ask for them.
        if (in_core_config.transformer_config.inited) {
            cv::write(config_file, "rotation", in_core_config.transformer_config.rotation_mat);
            cv::write(config_file, "translation", in_core_config.transformer_config.translation_mat);
        }
        const escalator_heightcurve_params& curve = in_initialize_config.heightcurve_params;
        cv::write(config_file, "height_curve_location_map", curve.location_map);
        cv::write(config_file, "height_curve_bias_map", curve.bias_map);
        cv::write(config_file, "height_curve_slope_map", curve.slope_map);
    });
    if (!written) {
        ESCALATOR_FAIL("opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, config_file)");
    }
    return true;
}

// Writes every region as four keys, the two handrail lines as point coordinates, and the
// passenger-flow x range.
bool write_region_params(const std::string& config_file_path, const escalator_region_t& in_region_config) {
    const bool written = opencv_write_config_file(config_file_path, [&](cv::FileStorage& config_file) {
        const escalator_region_t& r = in_region_config;
        write_region_to_file(r.moving_region, config_file, "escalator_moving_region");
        write_region_to_file(r.falldown_region, config_file, "escalator_falldown_region");
        write_region_to_file(r.babystroller_region, config_file, "escalator_babystroller_region");
        write_region_to_file(r.luggage_region, config_file, "escalator_luggage_region");
        write_region_to_file(r.child_region, config_file, "escalator_child_region");
        const stretch_head_region_t& h = r.stretch_head_config;
        cv::write(config_file, "escalator_handrail_left_point1_x", h.left_point1.x);
        cv::write(config_file, "escalator_handrail_left_point1_y", h.left_point1.y);
        cv::write(config_file, "escalator_handrail_left_point2_x", h.left_point2.x);
        cv::write(config_file, "escalator_handrail_left_point2_y", h.left_point2.y);
        cv::write(config_file, "escalator_handrail_right_point1_x", h.right_point1.x);
        cv::write(config_file, "escalator_handrail_right_point1_y", h.right_point1.y);
        cv::write(config_file, "escalator_handrail_right_point2_x", h.right_point2.x);
        cv::write(config_file, "escalator_handrail_right_point2_y", h.right_point2.y);
        // The passenger-flow start and end x locations are stored as two plain keys.
        cv::write(config_file, "escalator_passenger_flow_x_start_location", r.passenger_flow_config.x_start_location);
        cv::write(config_file, "escalator_passenger_flow_x_end_location", r.passenger_flow_config.x_end_location);
        // The region reader also needs these; without them a saved file could not
        // be read again.
        write_region_to_file(r.gate_region, config_file, "escalator_gate_region");
        write_region_to_file(r.no_new_head_region, config_file, "escalator_no_new_head_region");
        write_region_to_file(r.buggage_region, config_file, "escalator_buggage_region");
    });
    if (!written) {
        ESCALATOR_FAIL("opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, config_file)");
    }
    return true;
}

// Writes four files in order: track, CNN, initialise, region. It stops at the first failure,
// leaving the earlier files already written. The forward-remap file that
// read_escalator_config_params reads is not written here.
bool write_escalator_config(const escalator_config_t& in_escalator_config, const escalator_init_params_t& init_param) {
    if (!write_track_params(init_param.track_config_path, in_escalator_config.track_config,
                            in_escalator_config.core_config)) {
        ESCALATOR_FAIL("write_track_params(init_param.track_config_path, in_escalator_config.track_config, "
                       "in_escalator_config.core_config)");
    }
    if (!write_cnn_params(init_param.dn_config_path, in_escalator_config.cnn_params)) {
        ESCALATOR_FAIL("write_cnn_params(init_param.dn_config_path, in_escalator_config.cnn_params)");
    }
    if (!write_initialize_params(init_param.initialize_config_path, in_escalator_config.initialize_parmas,
                                 in_escalator_config.core_config)) {
        ESCALATOR_FAIL("write_initialize_params(init_param.initialize_config_path, "
                       "in_escalator_config.initialize_parmas, in_escalator_config.core_config)");
    }
    if (!write_region_params(init_param.region_config_path, in_escalator_config.escalator_region)) {
        ESCALATOR_FAIL("write_region_params(init_param.region_config_path, in_escalator_config.escalator_region)");
    }
    return true;
}

// Returns true for any configuration; the argument is not used.
bool escalator_config_is_valid(const escalator_config_t& /*in_escalator_config*/) {
    return true;
}
