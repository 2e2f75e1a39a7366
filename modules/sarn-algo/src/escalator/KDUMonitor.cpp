/*
 * Runs one sensor's per-frame person detection on an escalator and loads that sensor's calibration
 * and configuration. init reads the calibration and remap files, reads the five configuration
 * files, keeps an original configuration and a working copy, and builds the six helper objects
 * that is_ready checks. frame_detect must follow a successful init. Each frame it rotates and
 * preprocesses the disparity image, updates the background, and sorts the detector's boxes by
 * type. It then extracts heads from CNN heads, CNN bodies and the disparity foreground, drops
 * flagged heads, combines the three lists and sets each head's body span. The free functions
 * filter, suppress and measure detections and bodies; body_extract relies on the preprocessed
 * image the last frame left behind.
 */
#include "escalator/KDUMonitor.h"

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include <opencv2/core.hpp>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"
#include "utils/Tessan/HaarFilter_Tessan.h"
#include "utils/Tessan/config_read.h"

namespace {

// Limits of a rectified detection's contour in the 640-pixel image, and the smallest
// area kept.
constexpr int kMaxValidWidth = 640;
constexpr int kMaxValidHeight = 416;
constexpr double kMinCnnArea = 256;
// Gate of the single-frame head combination (x, y, z), world units.
const cv::Point3d kCombineGate(40.0, 40.0, 60.0);
// Frame rates of the camera record after the remap file.
constexpr int kMonitorFps = 20;
// Overlap above which suppression removes a box.
constexpr double kNmsOverlap = 0.5;

// The foreground threshold of the algorithm configuration (0 while absent).
int foreground_threshold() {
    return trunc_to_int(algo_config_number("DispAnalysis", "disparity_difference_threshold"));
}

// Reads one key of an open storage named `file`; an absent key logs the read as
// written and ends the reader with false.
#define MONITOR_READ_KEY(type, key, target)                                                                 \
    do {                                                                                                    \
        if (!tessan_get_config_##type##_value(file, key, target)) {                                         \
            track_assert_impl_log("opencv_get_config_" #type "_value(file, " #key ", " #target ")", __FILE__, \
                                  __LINE__, true);                                                          \
            return false;                                                                                   \
        }                                                                                                   \
    } while (0)

// Milliseconds since the previous timing point, which moves to now.
double lap(timeval& clock) {
    return calculate_duration(clock, true);
}

}  // namespace

// ---- Calibration files ------------------------------------------------------------

escalator_init_params_t escalator_init_params_of_folder(const std::string& folder) {
    // Only joins fixed file names onto the folder; whether the files exist is checked later, when
    // each reader opens its own file.
    escalator_init_params_t paths;
    paths.track_config_path = folder + "/track_params.yml";
    paths.initialize_config_path = folder + "/initialize_params.yml";
    paths.region_config_path = folder + "/region_params.yml";
    paths.dn_config_path = folder + "/cnn_params.yml";
    paths.calibrate_parameter_path = folder + "/parameters.xml";
    paths.calibrate_remap_path = folder + "/axis.yml";
    paths.calibrate_remap_forward_path = folder + "/axis_forward.yml";
    paths.disparity_background_path = folder + "/background.bmp";
    return paths;
}

// Reads the stereo intrinsics, distortion, rotation and translation, then the sensor model; the
// first missing key ends the read with false, leaving the fields read so far filled.
bool read_calibrate_parameter(const std::string& in_calibrate_param_path, track_camera_params_t& out_camera_param) {
    cv::FileStorage file;
    if (!tessan_open_config_file(in_calibrate_param_path, cv::FileStorage::READ, file)) {
        track_assert_impl_log("opencv_open_config_file(in_calibrate_param_path, cv::FileStorage::READ, file)", __FILE__,
                              __LINE__, true);
        return false;
    }
    MONITOR_READ_KEY(mat, "left_intrinsic", out_camera_param.intrinsic_config.intrinsic_parameter.left_intrinsic);
    MONITOR_READ_KEY(mat, "right_intrinsic", out_camera_param.intrinsic_config.intrinsic_parameter.right_intrinsic);
    MONITOR_READ_KEY(mat, "left_discoeffs", out_camera_param.intrinsic_config.intrinsic_parameter.left_coeffs);
    MONITOR_READ_KEY(mat, "right_discoeffs", out_camera_param.intrinsic_config.intrinsic_parameter.right_coeffs);
    MONITOR_READ_KEY(mat, "rotation", out_camera_param.intrinsic_config.intrinsic_parameter.R);
    MONITOR_READ_KEY(mat, "transformation", out_camera_param.intrinsic_config.intrinsic_parameter.T);
    // Holds up to seven characters of the model text; a longer value is cut to fit, or refused,
    // depending on the text reader.
    char kdu_type_string[8] = {0};
    if (!tessan_get_config_string_value(file, "kdu_type", kdu_type_string, sizeof(kdu_type_string))) {
        track_assert_impl_log("opencv_get_config_string_value(file, \"kdu_type\", kdu_type_string, "
                              "sizeof(kdu_type_string))",
                              __FILE__, __LINE__, true);
        return false;
    }
    // Only the exact text "a" selects RQ7A; any other model text selects RQ7B.
    out_camera_param.kdu_type = std::strcmp(kdu_type_string, "a") == 0 ? TRACK_KDU_TYPE_RQ7A : TRACK_KDU_TYPE_RQ7B;
    return true;
}

// Reads the version, baseline, remap shifts and focal lengths, the four projections and the eight
// remap maps; the first missing key ends the read with false.
bool read_calibrate_remap(const std::string& in_remap_param_path, track_camera_params_t& out_camera_param) {
    cv::FileStorage file;
    if (!tessan_open_config_file(in_remap_param_path, cv::FileStorage::READ, file)) {
        track_assert_impl_log("opencv_open_config_file(in_remap_param_path, cv::FileStorage::READ, file)", __FILE__,
                              __LINE__, true);
        return false;
    }
    if (!tessan_get_config_string_value(file, "version", out_camera_param.version,
                                        sizeof(out_camera_param.version))) {
        track_assert_impl_log("opencv_get_config_string_value(file, \"version\", out_camera_param.version, "
                              "sizeof(out_camera_param.version))",
                              __FILE__, __LINE__, true);
        return false;
    }
    MONITOR_READ_KEY(float, "baseline", out_camera_param.baseline);
    MONITOR_READ_KEY(int, "x_focal", out_camera_param.remap_parameter.x_focal_length);
    MONITOR_READ_KEY(int, "y_focal", out_camera_param.remap_parameter.y_focal_length);
    MONITOR_READ_KEY(int, "x_shift", out_camera_param.remap_parameter.x_shift);
    MONITOR_READ_KEY(int, "y_shift", out_camera_param.remap_parameter.y_shift);
    MONITOR_READ_KEY(int, "disparity_shift", out_camera_param.remap_parameter.disparity_shift);
    MONITOR_READ_KEY(int, "disparity_range", out_camera_param.disparity_range);
    MONITOR_READ_KEY(mat, "Pl_320", out_camera_param.remap_parameter.Pl_320);
    MONITOR_READ_KEY(mat, "Pr_320", out_camera_param.remap_parameter.Pr_320);
    MONITOR_READ_KEY(mat, "Pl_640", out_camera_param.remap_parameter.Pl_640);
    MONITOR_READ_KEY(mat, "Pr_640", out_camera_param.remap_parameter.Pr_640);
    MONITOR_READ_KEY(mat, "left_x_640", out_camera_param.remap_parameter.left_x_640);
    MONITOR_READ_KEY(mat, "left_y_640", out_camera_param.remap_parameter.left_y_640);
    MONITOR_READ_KEY(mat, "right_x_640", out_camera_param.remap_parameter.right_x_640);
    MONITOR_READ_KEY(mat, "right_y_640", out_camera_param.remap_parameter.right_y_640);
    MONITOR_READ_KEY(mat, "left_x_320", out_camera_param.remap_parameter.left_x_320);
    MONITOR_READ_KEY(mat, "left_y_320", out_camera_param.remap_parameter.left_y_320);
    MONITOR_READ_KEY(mat, "right_x_320", out_camera_param.remap_parameter.right_x_320);
    MONITOR_READ_KEY(mat, "right_y_320", out_camera_param.remap_parameter.right_y_320);
    // The projections are cloned so the intrinsic record owns its own buffers; a plain cv::Mat
    // assignment would share pixel data with the remap record.
    out_camera_param.intrinsic_config.disparity_left_intrinsic = out_camera_param.remap_parameter.Pl_320.clone();
    out_camera_param.intrinsic_config.rgb_left_projection = out_camera_param.remap_parameter.Pl_640.clone();
    out_camera_param.intrinsic_config.rgb_right_projection = out_camera_param.remap_parameter.Pr_640.clone();
    // Both frame rates are fixed after every key was read, whatever the file holds.
    out_camera_param.disparity_fps = kMonitorFps;
    out_camera_param.rgb_fps = kMonitorFps;
    return true;
}

#undef MONITOR_READ_KEY

// ---- Set-up ---------------------------------------------------------------------------

KDUMonitor::KDUMonitor() = default;

KDUMonitor::~KDUMonitor() = default;

// True only after a successful init has built all six owned helpers; a monitor that was configured
// but never initialised stays not ready.
bool KDUMonitor::is_ready() const {
    return m_disparity_background && m_disp_analysis && m_head_extractor && m_object_combiner && m_height_curve &&
           m_coordinate_transformer;
}

// The calibration and remap files must both be read before the configuration files, because
// read_escalator_config_params composes the core configuration from the camera record they fill.
bool KDUMonitor::init(int kdu_id, const escalator_init_params_t& init_param) {
    track_camera_params_t camera_param;
    if (!read_calibrate_parameter(init_param.calibrate_parameter_path, camera_param)) {
        track_assert_impl_log("read_calibrate_parameter(init_param.calibrate_parameter_path, camera_param)", __FILE__,
                              __LINE__, true);
        return false;
    }
    if (!read_calibrate_remap(init_param.calibrate_remap_path, camera_param)) {
        track_assert_impl_log("read_calibrate_remap(init_param.calibrate_remap_path, camera_param)", __FILE__, __LINE__,
                              true);
        return false;
    }
    // The id and the paths are stored before the configuration read, so after a failed read they
    // already hold the new values while the helpers are left as they were.
    m_kdu_id = kdu_id;
    m_init_param = init_param;
    if (!read_escalator_config_params(m_escalator_origin_config, camera_param, m_init_param)) {
        track_assert_impl_log("read_escalator_config_params(m_escalator_origin_config, camera_param, m_init_param)",
                              __FILE__, __LINE__, true);
        return false;
    }
    // The working copy gets its own matrices; the category log switches then come from the working
    // copy and replace the switches for the whole process, not only for this sensor.
    copy_escalator_config(m_escalator_origin_config, m_escalator_config_by_status);
    escalator_init_log(m_escalator_config_by_status.track_config.log_config);

    disparity_background_config_t background_config;
    // The background model works on 320 x 240 disparity images with a range of 32; both paths
    // point at the single background image of the init paths.
    background_config.image_width = 320;
    background_config.image_height = 240;
    background_config.disparity_range = 32;
    background_config.background_path = init_param.disparity_background_path;
    background_config.mask_image_path = init_param.disparity_background_path;
    background_config.write_frequency = 1000;
    m_disparity_background = std::make_unique<DisparityBackground>(background_config);
    m_disp_analysis = std::make_unique<DispAnalysis>();
    const escalator_heightcurve_params& curve = m_escalator_config_by_status.initialize_parmas.heightcurve_params;
    // The height curve takes its three maps from the initialisation file that was just read.
    m_height_curve = std::make_unique<GroundHeightCurve>(curve.location_map, curve.bias_map, curve.slope_map);
    const track_core_config_t& core = m_escalator_config_by_status.core_config;
    // The transformer receives pointers into the working copy, so it reads the matrices that
    // copy_escalator_config later replaces in place.
    m_coordinate_transformer =
        std::make_unique<CoordinateTransformer>(core, &core.camera.intrinsic_config, &core.transformer_config);
    m_head_extractor = std::make_unique<HeadExtractor>();
    m_object_combiner = std::make_unique<ObjectCombiner>();
    // Restarts the frame counter that frame_detect raises each frame.
    m_image_count = 0;
    return true;
}

void KDUMonitor::copy_escalator_config(const escalator_config_t& in_old_config, escalator_config_t& out_new_config) {
    // The whole-record assignment already copies the text buffers and shares every cv::Mat; the
    // steps below make the copy own its matrices and guarantee that each text is terminated.
    out_new_config = in_old_config;
    track_core_config_t& core = out_new_config.core_config;
    std::memcpy(core.background_path, in_old_config.core_config.background_path, sizeof(core.background_path));
    // Forcing the last byte to zero keeps a full, unterminated path from running past its buffer
    // in later string use.
    core.background_path[sizeof(core.background_path) - 1] = '\0';
    std::memcpy(core.mask_path, in_old_config.core_config.mask_path, sizeof(core.mask_path));
    core.mask_path[sizeof(core.mask_path) - 1] = '\0';
    escalator_event_log_config_t& log = out_new_config.track_config.event_log_config;
    std::memcpy(log.log_dir_path, in_old_config.track_config.event_log_config.log_dir_path, sizeof(log.log_dir_path));
    log.log_dir_path[sizeof(log.log_dir_path) - 1] = '\0';

    // Each matrix is cloned so that changing the old record afterwards, as set_escalator_config's
    // caller may do, never shows through in the new one.
    core.transformer_config.rotation_mat = in_old_config.core_config.transformer_config.rotation_mat.clone();
    core.transformer_config.translation_mat = in_old_config.core_config.transformer_config.translation_mat.clone();
    const track_camera_params_t& from = in_old_config.core_config.camera;
    track_camera_params_t& to = core.camera;
    const kdu_intrinsic_parameter_t& fp = from.intrinsic_config.intrinsic_parameter;
    kdu_intrinsic_parameter_t& tp = to.intrinsic_config.intrinsic_parameter;
    tp.left_intrinsic = fp.left_intrinsic.clone();
    tp.left_coeffs = fp.left_coeffs.clone();
    tp.right_intrinsic = fp.right_intrinsic.clone();
    tp.right_coeffs = fp.right_coeffs.clone();
    tp.R = fp.R.clone();
    tp.T = fp.T.clone();
    to.intrinsic_config.rgb_left_projection = from.intrinsic_config.rgb_left_projection.clone();
    to.intrinsic_config.rgb_right_projection = from.intrinsic_config.rgb_right_projection.clone();
    to.intrinsic_config.disparity_left_intrinsic = from.intrinsic_config.disparity_left_intrinsic.clone();
    const kdu_remap_parameter_t& fr = from.remap_parameter;
    kdu_remap_parameter_t& tr = to.remap_parameter;
    tr.Pl_320 = fr.Pl_320.clone();
    tr.Pr_320 = fr.Pr_320.clone();
    tr.Pl_640 = fr.Pl_640.clone();
    tr.Pr_640 = fr.Pr_640.clone();
    tr.left_x_640 = fr.left_x_640.clone();
    tr.left_y_640 = fr.left_y_640.clone();
    tr.right_x_640 = fr.right_x_640.clone();
    tr.right_y_640 = fr.right_y_640.clone();
    tr.left_x_320 = fr.left_x_320.clone();
    tr.left_y_320 = fr.left_y_320.clone();
    tr.right_x_320 = fr.right_x_320.clone();
    tr.right_y_320 = fr.right_y_320.clone();
}

// The returned record is a plain copy of the original configuration, so its matrices share data
// with the monitor's own; always true.
bool KDUMonitor::get_escalator_config(escalator_config_t& out_escalator_config) {
    out_escalator_config = m_escalator_origin_config;
    return true;
}

// Both in-memory copies take the new configuration before the write, so they keep it even when
// writing the files fails.
bool KDUMonitor::set_escalator_config(const escalator_config_t& in_escalator_config) {
    copy_escalator_config(in_escalator_config, m_escalator_origin_config);
    copy_escalator_config(m_escalator_origin_config, m_escalator_config_by_status);
    // Writes the files named by the init paths; a monitor that was never initialised has default
    // paths here.
    const bool written = write_escalator_config(m_escalator_origin_config, m_init_param);
    if (!written) {
        track_log("set_escalator_config write_escalator_config failed.\n");
    }
    return written;
}

// Only the status field changes; the working copy is rebuilt from the original so it carries the
// new status.
bool KDUMonitor::update_escalator_status(escalator_status_t status) {
    escalator_track_log(ESCALATOR_LOG_TYPE_BASIC, "%s\n", "update_escalator_status");
    m_escalator_origin_config.track_config.escalator_status = status;
    copy_escalator_config(m_escalator_origin_config, m_escalator_config_by_status);
    // Pending alarms and the kept strollers belong to the previous status and are dropped; the
    // process-wide log switches stay as they were.
    m_out_alarm_list.clear();
    m_babystroller_list.clear();
    return true;
}

// ---- Frame detection ----------------------------------------------------------------

bool KDUMonitor::frame_detect(track_image_frame_t& in_out_image_frame,
                              frame_detect_result_old_t& out_frame_detect_result) {
    // Starts the per-frame pipeline; the alarm list and the three CNN lists are cleared even when
    // a later check fails and nothing is detected.
    escalator_track_log(ESCALATOR_LOG_TYPE_TRACK, "start frame_detect kdu id %d\n", m_kdu_id);
    timeval clock;
    gettimeofday(&clock, nullptr);
    escalator_track_log(ESCALATOR_LOG_TYPE_BASIC, "kdu id:%d, in_image_index:%d\n", m_kdu_id,
                        in_out_image_frame.frame_index);
    m_out_alarm_list.clear();
    m_cnn_head_list.clear();
    m_cnn_body_list.clear();
    m_cnn_babystroller_list.clear();

    // The configuration is checked before readiness, and both before the frame counter moves, so a
    // rejected frame is not counted.
    if (!core_config_is_valid(m_escalator_config_by_status.core_config)) {
        track_assert_impl_log("core_config_is_valid(m_escalator_config_by_status.core_config)", __FILE__, __LINE__,
                              true);
        return false;
    }
    // A configuration set on a monitor that was never initialised passes the check
    // above but must not reach the owned objects, which do not exist yet.
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return false;
    }
    // The frame counter stops at INT_MAX instead of wrapping to a negative value.
    if (m_image_count < INT_MAX) {
        ++m_image_count;
    }
    m_image_frame.frame_index = in_out_image_frame.frame_index;
    m_image_frame.rgb_image = in_out_image_frame.rgb_image;
    m_image_frame.cnn_object_list = in_out_image_frame.cnn_object_list;
    // The disparity image is turned 90 degrees counterclockwise before any use; an empty input
    // stays empty and goes to the validity check as such.
    cv::Mat turned;
    if (!in_out_image_frame.disparity_image.empty()) {
        cv::rotate(in_out_image_frame.disparity_image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    }
    m_image_frame.disparity_image = turned;
    if (!disparity_image_is_valid(&m_image_frame.disparity_image, m_escalator_config_by_status.core_config)) {
        track_assert_impl_log("disparity_image_is_valid(& m_image_frame.disparity_image, "
                              "m_escalator_config_by_status.core_config)",
                              __FILE__, __LINE__, true);
        return false;
    }
    // Preprocesses in place, and m_preprocessed_image then shares that buffer, which body_extract
    // and body_pixel_array read until the next frame replaces it.
    m_disp_analysis->preprocess(m_image_frame.disparity_image, m_image_frame.disparity_image);
    m_preprocessed_image = m_image_frame.disparity_image;
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, preprocess %.3f ms\n", m_kdu_id, lap(clock));
    if (!m_disparity_background->update(m_image_frame.disparity_image)) {
        track_assert_impl_log("m_disparity_background->update(m_image_frame.disparity_image)", __FILE__, __LINE__,
                              true);
        return false;
    }
    m_original_rgb_image = in_out_image_frame.rgb_image;
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, m_disparity_background->update %.3f ms\n", m_kdu_id,
                        lap(clock));

    // The three lists are appended to, not replaced, which is why they were cleared at the start
    // of the frame.
    preprocess_cnn_object_list(in_out_image_frame.cnn_object_list, in_out_image_frame.rgb_image,
                               m_image_frame.disparity_image, m_cnn_head_list, m_cnn_body_list,
                               m_cnn_babystroller_list);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, preprocess_cnn_object_list %.3f ms\n", m_kdu_id,
                        lap(clock));

    cv::Mat original_disparity_foreground;
    // This foreground covers the whole image and feeds only the CNN head extraction; the
    // foreground head extraction below computes its own with body boxes cut out.
    if (!m_disparity_background->get_foreground(m_image_frame.disparity_image, foreground_threshold(),
                                                original_disparity_foreground)) {
        track_assert_impl_log("m_disparity_background->get_foreground(m_image_frame.disparity_image, "
                              "g_algo_config[\"config\"][\"DispAnalysis\"][\"disparity_difference_threshold\"].asInt(), "
                              "original_disparity_foreground)",
                              __FILE__, __LINE__, true);
        return false;
    }
    // The integral images must exist before the head extractions, which read them from the
    // members.
    if (!generate_haar_integral_mat(m_image_frame.disparity_image, m_integral_image_origin, m_integral_image_sq)) {
        track_assert_impl_log("generate_haar_integral_mat(m_image_frame.disparity_image, m_integral_image_origin, "
                              "m_integral_image_sq)",
                              __FILE__, __LINE__, true);
        return false;
    }

    std::vector<ObjMeta> body_heads;
    head_extract_from_cnn_body(m_cnn_body_list, m_image_frame.disparity_image, body_heads);
    std::vector<ObjMeta> cnn_heads;
    head_extract_from_cnn_head(m_cnn_head_list, m_image_frame.disparity_image, original_disparity_foreground,
                               m_escalator_config_by_status.escalator_region.moving_region, cnn_heads);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, head_extract %.3f ms\n", m_kdu_id, lap(clock));
    std::vector<ObjMeta> foreground_heads;
    std::vector<ObjMeta> buggage;
    // Foreground extraction is given the body detections, so the areas they cover are cut out of
    // its foreground.
    head_extract_from_disparity_foreground(m_cnn_body_list, m_image_frame.disparity_image, foreground_heads, buggage);

    std::vector<ObjMeta> valid_body_heads;
    std::vector<ObjMeta> valid_cnn_heads;
    std::vector<ObjMeta> valid_foreground_heads;
    // Only heads with status 0 take part in combining; heads any extractor flagged are left out
    // here.
    remove_wrong_obj_status(body_heads, valid_body_heads);
    remove_wrong_obj_status(cnn_heads, valid_cnn_heads);
    remove_wrong_obj_status(foreground_heads, valid_foreground_heads);
    std::vector<ObjMeta> combined;
    combine_head_list(valid_cnn_heads, valid_body_heads, valid_foreground_heads, combined);
    // Each combined head gets its status reset and its body span set; a head outside the moving
    // region is marked 4 but stays in the list.
    for (ObjMeta& head : combined) {
        human_feature_extract(head, in_out_image_frame.rgb_image);
    }
    // The results are written only when every step succeeded; a failed frame leaves the caller's
    // result unchanged.
    out_frame_detect_result.head_list = combined;
    out_frame_detect_result.buggage_list = buggage;
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, track_world_coordinate bb %.3f ms\n", m_kdu_id,
                        lap(clock));
    return true;
}

// Rectifies the detections into the 640-pixel frame, marks each with its prefilter status, then
// sorts by type. Flagged objects stay in the lists, and any type other than head, body or stroller
// is dropped. Always true.
bool KDUMonitor::preprocess_cnn_object_list(const std::vector<cnn_object_t>& in_cnn_object_list,
                                            const cv::Mat& /*in_rgb_image*/, const cv::Mat& in_disparity_image,
                                            std::vector<inner_cnn_object_t>& out_head_list,
                                            std::vector<inner_cnn_object_t>& out_body_list,
                                            std::vector<inner_cnn_object_t>& out_babystroller_list) {
    timeval clock;
    gettimeofday(&clock, nullptr);
    std::vector<inner_cnn_object_t> rectified;
    rectify_cnn_object_forward(in_cnn_object_list, rectified, m_escalator_config_by_status.core_config.remap_forward);
    generate_cnn_object_filter_feature(rectified, in_disparity_image, kMaxValidWidth, kMaxValidHeight);
    for (const inner_cnn_object_t& object : rectified) {
        switch (object.type) {
        case CNN_OBJECT_TYPE_HEAD: out_head_list.push_back(object); break;
        case CNN_OBJECT_TYPE_BODY: out_body_list.push_back(object); break;
        case CNN_OBJECT_TYPE_BABY_STROLLER: out_babystroller_list.push_back(object); break;
        default: break;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "preprocess_cnn_object_list step3 %.3f ms\n", lap(clock));
    return true;
}

void generate_cnn_object_filter_feature(std::vector<inner_cnn_object_t>& in_out_cnn_object_list,
                                        const cv::Mat& /*in_disparity_image*/, int max_valid_width,
                                        int max_valid_height) {
    // Each object is checked in order: a negative contour point, then a point past the size
    // limits, then the area; the first failing check sets the status and ends the object's checks.
    for (inner_cnn_object_t& object : in_out_cnn_object_list) {
        object.is_reserved = true;
        object.prefilter_status = CNN_FILTER_REASON_NONE;
        object.area = 0;
        const bool negative = std::any_of(object.contour.begin(), object.contour.end(),
                                          [](const cv::Point& p) { return p.x < 0 || p.y < 0; });
        // A negative coordinate is taken as a rectification failure; the object keeps area 0.
        if (negative) {
            object.is_reserved = false;
            object.prefilter_status = CNN_FILTER_REASON_RECTIFY_FAILED;
            continue;
        }
        // A point exactly on a limit, such as x = 640, still passes; only coordinates greater than
        // a limit are rejected.
        const bool beyond = std::any_of(object.contour.begin(), object.contour.end(), [&](const cv::Point& p) {
            return p.x > max_valid_width || p.y > max_valid_height;
        });
        if (beyond) {
            object.is_reserved = false;
            object.prefilter_status = CNN_FILTER_REASON_OUT_OF_DISPARITY_RANGE;
            continue;
        }
        cv::Rect bounding_rect;
        if (!object.contour.empty() && opencv_contour_bounding_rect(object.contour, bounding_rect)) {
            // The area is that of the bounding box, not of the contour: a 15 x 16 box gives 240,
            // below 256 and rejected; a 16 x 16 box gives 256 and is kept.
            object.area = static_cast<double>(bounding_rect.width) * bounding_rect.height;
        }
        // An empty contour, or one whose bounding box cannot be computed, keeps area 0 and is
        // rejected here.
        if (object.area < kMinCnnArea) {
            object.is_reserved = false;
            object.prefilter_status = CNN_FILTER_REASON_AREA_INVALID;
        }
    }
}

// Head extraction from bodies needs the transformer and the height curve, so an uninitialised
// monitor logs and returns without any heads.
void KDUMonitor::head_extract_from_cnn_body(std::vector<inner_cnn_object_t>& in_out_cnn_body_list,
                                            const cv::Mat& in_disparity_image, std::vector<ObjMeta>& out_head_list) {
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return;
    }
    m_head_extractor->extract_head_from_cnn_body(m_kdu_id, in_out_cnn_body_list, in_disparity_image,
                                                 m_coordinate_transformer.get(), m_height_curve.get(), out_head_list);
}

// Unlike the body path, this extraction also uses the foreground image, the integral images of the
// current frame and the moving region.
void KDUMonitor::head_extract_from_cnn_head(std::vector<inner_cnn_object_t>& in_out_cnn_head_list,
                                            const cv::Mat& in_disparity_image, const cv::Mat& in_foreground_image,
                                            obj_track_region_t moving_region, std::vector<ObjMeta>& out_head_list) {
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return;
    }
    m_head_extractor->extract_head_from_cnn_head(m_kdu_id, in_out_cnn_head_list, in_disparity_image,
                                                 in_foreground_image, m_integral_image_origin, m_integral_image_sq,
                                                 m_coordinate_transformer.get(), m_height_curve.get(), moving_region,
                                                 out_head_list);
}

void KDUMonitor::head_extract_from_disparity_foreground(const std::vector<inner_cnn_object_t>& in_cnn_body_list,
                                                        const cv::Mat& in_disparity_image,
                                                        std::vector<ObjMeta>& out_head_list,
                                                        std::vector<ObjMeta>& out_buggage_list) {
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return;
    }
    // Only bodies that passed the prefilter mask the foreground; their contours are halved to the
    // 320-pixel disparity frame first.
    std::vector<cv::Rect> body_mask_bb;
    for (const inner_cnn_object_t& body : in_cnn_body_list) {
        if (body.prefilter_status != CNN_FILTER_REASON_NONE) {
            continue;
        }
        cv::Rect bounding_rect;
        // One body without a bounding box ends the whole extraction, so the frame then yields no
        // foreground heads and no baggage.
        if (!opencv_contour_bounding_rect(convert_contour_from_640_to_320(body.contour), bounding_rect)) {
            track_assert_impl_log("opencv_contour_bounding_rect(convert_contour_from_640_to_320(in_cnn_body_list[i]."
                                  "contour), bounding_rect)",
                                  __FILE__, __LINE__, true);
            return;
        }
        body_mask_bb.push_back(bounding_rect);
    }
    cv::Mat original_disparity_foreground;
    cv::Mat disparity_foreground_crop_body;
    // This overload returns the full foreground and a second one with the body boxes removed; only
    // the second is searched for heads and baggage.
    if (!m_disparity_background->get_foreground(in_disparity_image, foreground_threshold(), body_mask_bb,
                                                original_disparity_foreground, disparity_foreground_crop_body)) {
        track_assert_impl_log("m_disparity_background->get_foreground(m_image_frame.disparity_image, "
                              "g_algo_config[\"config\"][\"DispAnalysis\"][\"disparity_difference_threshold\"].asInt(), "
                              "body_mask_bb, original_disparity_foreground, disparity_foreground_crop_body)",
                              __FILE__, __LINE__, true);
        return;
    }
    m_head_extractor->extract_head_from_disp_foreground(
        m_kdu_id, disparity_foreground_crop_body, in_disparity_image, m_coordinate_transformer.get(),
        m_height_curve.get(), m_escalator_config_by_status.escalator_region.moving_region, m_integral_image_origin,
        m_integral_image_sq, out_head_list, out_buggage_list);
}

// The output list is cleared first, so it holds only the status-0 objects of the input, in input
// order.
void remove_wrong_obj_status(const std::vector<ObjMeta>& in_object_list, std::vector<ObjMeta>& out_object_list) {
    out_object_list.clear();
    for (const ObjMeta& object : in_object_list) {
        if (object.obj_status == 0) {
            out_object_list.push_back(object);
        }
    }
}

// Combining runs in two rounds with the same gate: CNN heads are paired with foreground heads and
// fused, then that fused list is paired with the heads found from bodies and fused into the
// output.
void KDUMonitor::combine_head_list(std::vector<ObjMeta>& in_out_cnn_head_list,
                                   std::vector<ObjMeta>& in_out_cnn_body_list,
                                   std::vector<ObjMeta>& in_out_foreground_head_list,
                                   std::vector<ObjMeta>& out_object_list) {
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return;
    }
    cv::Mat cost;
    std::vector<match_object_pair_t> pairs;
    m_object_combiner->calc_cost_single_frame(in_out_cnn_head_list, in_out_foreground_head_list, kCombineGate, cost);
    m_object_combiner->greedy_pair_combine_single_frame(in_out_cnn_head_list, in_out_foreground_head_list, cost, pairs);
    std::vector<ObjMeta> merged;
    m_object_combiner->fusion_object_list_step1(pairs, merged);

    cv::Mat cost2;
    std::vector<match_object_pair_t> pairs2;
    m_object_combiner->calc_cost_single_frame(merged, in_out_cnn_body_list, kCombineGate, cost2);
    m_object_combiner->greedy_pair_combine_single_frame(merged, in_out_cnn_body_list, cost2, pairs2);
    m_object_combiner->fusion_object_list_step2(pairs2, out_object_list);
}

// The half-widths of a body at a relative location: the first grows with height as (0.25 z - 5) *
// 0.5, the second is always 8; for z = 100 that gives (10, 8).
std::pair<double, double> get_body_info(cv::Point3d in_world_relative_location) {
    return {(0.25 * in_world_relative_location.z - 5) * 0.5, 8.0};
}

// The status is cleared first, so an earlier flag does not survive this pass.
void KDUMonitor::human_feature_extract(ObjMeta& in_out_object, const cv::Mat& /*in_rgb_image*/) {
    in_out_object.obj_status = 0;
    if (!point_is_in_region(in_out_object.m_relative_location,
                            m_escalator_config_by_status.escalator_region.moving_region)) {
        in_out_object.obj_status = 4;
        return;
    }
    // The body span is the segment through the head's location from (x + a, y + b) to (x - a, y -
    // b); with the head at (0, 0, 100) that is (10, 8, 100) to (-10, -8, 100).
    const std::pair<double, double> half = get_body_info(in_out_object.m_relative_location);
    const cv::Point3d& p = in_out_object.m_relative_location;
    in_out_object.m_object_body.point_1_world_relative_location = cv::Point3d(p.x + half.first, p.y + half.second, p.z);
    in_out_object.m_object_body.point_2_world_relative_location = cv::Point3d(p.x - half.first, p.y - half.second, p.z);
}

// ---- Extraction operations -------------------------------------------------------------

bool compare_score(const cnn_object_t& object1, const cnn_object_t& object2) {
    return object1.confidence < object2.confidence;
}

namespace {

// A head and a body may overlap without suppressing each other, since a head normally lies inside
// its body's box.
bool head_and_body(const cnn_object_t& a, const cnn_object_t& b) {
    return (a.type == CNN_OBJECT_TYPE_HEAD && b.type == CNN_OBJECT_TYPE_BODY) ||
           (a.type == CNN_OBJECT_TYPE_BODY && b.type == CNN_OBJECT_TYPE_HEAD);
}

// Overlap of two boxes over the smaller one's area; when that area is 0 (a box of zero
// width or height) or below, the boxes overlap nothing.
double overlap_ratio(const cnn_object_t& a, const cnn_object_t& b) {
    const double smaller = std::min(area_of_cnn_object(a), area_of_cnn_object(b));
    if (!(smaller > 0.0)) {
        return 0.0;
    }
    // Boxes are inclusive of their edge pixels, hence the +1: boxes (0, 0, 9, 9) and (5, 5, 14,
    // 14) overlap 5 x 5 = 25, and with a smaller area of 100 the ratio 0.25 keeps both.
    const double w = std::max(0.0, static_cast<double>(std::min(a.right, b.right)) - std::max(a.left, b.left) + 1);
    const double h = std::max(0.0, static_cast<double>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top) + 1);
    return w * h / smaller;
}

}  // namespace

// Greedy suppression by confidence: each kept object removes every lower-ranked one it overlaps by
// more than half. For example, a head at 0.9 removes a head at 0.8 overlapping it by 0.6, but not
// a body at 0.7 overlapping it by 0.9. The result replaces the input, highest confidence first.
void KDUMonitor::nms_cnn_object_list(std::vector<cnn_object_t>& in_out_cnn_object_list) {
    std::vector<cnn_object_t> sorted = in_out_cnn_object_list;
    std::stable_sort(sorted.begin(), sorted.end(), compare_score);
    std::vector<bool> candidate(sorted.size(), true);
    std::vector<cnn_object_t> kept;
    // Highest confidence last; of equal ones the later in the sorted list first.
    for (size_t i = sorted.size(); i-- > 0;) {
        if (!candidate[i]) {
            continue;
        }
        candidate[i] = false;
        kept.push_back(sorted[i]);
        for (size_t j = 0; j < i; ++j) {
            if (candidate[j] && !head_and_body(sorted[i], sorted[j]) && overlap_ratio(sorted[i], sorted[j]) > kNmsOverlap) {
                candidate[j] = false;
            }
        }
    }
    in_out_cnn_object_list = kept;
}

// The output list is cleared first; the input keeps its order among the objects that match.
void filter_cnn_object_list_to_type(const std::vector<inner_cnn_object_t>& in_cnn_object_list,
                                    cnn_object_type_t filter_type,
                                    std::vector<inner_cnn_object_t>& out_cnn_object_list) {
    out_cnn_object_list.clear();
    for (const inner_cnn_object_t& object : in_cnn_object_list) {
        if (object.type == filter_type) {
            out_cnn_object_list.push_back(object);
        }
    }
}

// Builds the filtered list aside and swaps it in, so the caller's list afterwards holds only
// heads.
void filter_cnn_object_list_to_head(std::vector<inner_cnn_object_t>& in_out_cnn_object_list) {
    std::vector<inner_cnn_object_t> heads;
    filter_cnn_object_list_to_type(in_out_cnn_object_list, CNN_OBJECT_TYPE_HEAD, heads);
    in_out_cnn_object_list.swap(heads);
}

// Only unflagged objects are tested; one outside the moving, fall-down and child regions alike is
// marked as a region failure, and an earlier flag is never overwritten.
void add_track_region_filter_flag(std::vector<ObjMeta>& in_out_object_list, const escalator_config_t& in_config) {
    const escalator_region_t& r = in_config.escalator_region;
    for (ObjMeta& object : in_out_object_list) {
        if (object.obj_status != 0) {
            continue;
        }
        const cv::Point3d& p = object.m_relative_location;
        if (!point_is_in_region(p, r.moving_region) && !point_is_in_region(p, r.falldown_region) &&
            !point_is_in_region(p, r.child_region)) {
            object.obj_status = OBJECT_FILTER_STATUS_REGION_FAILED;
        }
    }
}

void add_babystroller_filter_flag(std::vector<ObjMeta>& in_out_object_list,
                                  const std::vector<inner_cnn_object_t>& in_babystroller_list) {
    for (ObjMeta& object : in_out_object_list) {
        // The 320-pixel image location doubled to the colour image, as the
        // coordinate transformer scales it.
        const cv::Point2d location(py_bankers_round(2.0 * object.m_image_location.x, 2),
                                   py_bankers_round(2.0 * object.m_image_location.y, 2));
        for (const inner_cnn_object_t& stroller : in_babystroller_list) {
            if (stroller.type != CNN_OBJECT_TYPE_BABY_STROLLER || object.obj_status != 0) {
                continue;
            }
            // The contour is widened to double points to match the rounded location, which has two
            // decimals: an image location (12.5, 7.25) is tested as (25.0, 14.5).
            std::vector<cv::Point2d> contour(stroller.contour.begin(), stroller.contour.end());
            // Once an object is flagged, the status check above skips every remaining stroller for
            // it.
            if (point_is_in_contour(contour, location)) {
                object.obj_status = OBJECT_FILTER_STATUS_BABYSTROLLER_FAILED;
            }
        }
    }
}

// Keeps only status-0 objects, replacing the list in place by a swap.
void filter_invalid_object_list(std::vector<ObjMeta>& in_out_object_list) {
    std::vector<ObjMeta> valid;
    remove_wrong_obj_status(in_out_object_list, valid);
    in_out_object_list.swap(valid);
}

// Turns CNN heads into objects with the working copy's core configuration, flags those outside the
// regions and those inside a stroller, logs the flagged list, then keeps only unflagged heads. The
// region test uses in_config, which may differ from the working copy.
void KDUMonitor::head_extract(const GroundHeightCurve& in_height_curve, const cv::Mat& in_disparity_image,
                              const cv::Mat& in_rgb_image, const std::vector<inner_cnn_object_t>& in_cnn_head_list,
                              const std::vector<inner_cnn_object_t>& in_cnn_body_list,
                              const std::vector<inner_cnn_object_t>& in_babystroller_list,
                              const escalator_config_t& in_config,
                              const CoordinateTransformer& in_coordinate_transformer,
                              std::vector<ObjMeta>& out_head_list) {
    out_head_list.clear();
    timeval clock;
    gettimeofday(&clock, nullptr);
    std::vector<ObjMeta> heads;
    cnn_head_to_object(m_escalator_config_by_status.core_config, in_cnn_head_list, in_disparity_image, in_rgb_image,
                       heads, &in_coordinate_transformer, &in_height_curve, in_cnn_body_list);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu %d, head_extract step2 %.3f ms\n", m_kdu_id, lap(clock));
    add_track_region_filter_flag(heads, in_config);
    add_babystroller_filter_flag(heads, in_babystroller_list);
    escalator_print_object_list(ESCALATOR_LOG_TYPE_TRACK, std::to_string(m_kdu_id) + " filter cnn head list", heads);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu %d, head_extract step4 %.3f ms\n", m_kdu_id, lap(clock));
    filter_invalid_object_list(heads);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu %d, head_extract step3 %.3f ms\n", m_kdu_id, lap(clock));
    out_head_list = heads;
}

// Returns a 3 x N array whose rows are x, y and disparity of every pixel with a positive value
// inside the body's convex fill, in 320-pixel image coordinates. With no preprocessed image yet,
// or when the fill fails, N is 0.
nc::NdArray<nc::uint32> KDUMonitor::body_pixel_array(const inner_cnn_object_t& in_body_object) const {
    cv::Rect rect;
    std::vector<cv::Point3i> points;
    int max_value = 1;
    std::map<int, int> count_map;
    std::map<int, std::vector<cv::Point3i>> value_map;
    std::vector<cv::Point3i> pixels;
    if (!m_preprocessed_image.empty() &&
        get_fill_convex_cpp(m_preprocessed_image, convert_contour_from_640_to_320(in_body_object.contour), rect, points,
                            max_value, count_map, value_map)) {
        for (const cv::Point3i& p : points) {
            if (p.z > 0) {
                // The fill reports points relative to its bounding rectangle, so the rectangle
                // origin is added back to place them in the full image.
                pixels.emplace_back(p.x + rect.x, p.y + rect.y, p.z);
            }
        }
    }
    nc::NdArray<nc::uint32> array(3, static_cast<nc::uint32>(pixels.size()));
    for (size_t i = 0; i < pixels.size(); ++i) {
        array(0, static_cast<nc::uint32>(i)) = static_cast<nc::uint32>(pixels[i].x);
        array(1, static_cast<nc::uint32>(i)) = static_cast<nc::uint32>(pixels[i].y);
        array(2, static_cast<nc::uint32>(i)) = static_cast<nc::uint32>(pixels[i].z);
    }
    return array;
}

// Measures a body: its centroid's depth and world location, the pixel of largest disparity and,
// when that pixel is low enough, the height distribution. Each early return leaves only the fields
// set up to that step.
void KDUMonitor::body_extract(const inner_cnn_object_t& in_body_object,
                              body_extract_result_t& out_body_extract_result) {
    timeval clock;
    gettimeofday(&clock, nullptr);
    const timeval start = clock;
    body_extract_result_t& r = out_body_extract_result;
    // The body is recorded before any check, so even a failed extraction returns which body it
    // was.
    r.body = in_body_object;
    if (!is_ready()) {
        track_assert_impl_log("is_ready()", __FILE__, __LINE__, true);
        return;
    }
    const cv::Point2d contour_centroid = py_contour_center(in_body_object.contour);
    cv::Rect bounding_box;
    if (in_body_object.contour.empty() || !opencv_contour_bounding_rect(in_body_object.contour, bounding_box)) {
        track_assert_impl_log("opencv_contour_bounding_rect(in_body_object.contour, bounding_box)", __FILE__, __LINE__,
                              true);
        return;
    }
    const cv::Point contour_centroid_2i(trunc_to_int(contour_centroid.x), trunc_to_int(contour_centroid.y));
    int centroid_depth_value = 0;
    if (!opencv_get_gray_point_value(m_preprocessed_image, contour_centroid_2i, centroid_depth_value)) {
        track_assert_impl_log("opencv_get_gray_point_value(m_preprocessed_image, contour_centroid_2i, "
                              "centroid_depth_value)",
                              __FILE__, __LINE__, true);
        return;
    }
    cv::Point3d centroid_world_absolute_location;
    cv::Point3d centroid_world_relative_location;
    if (!m_coordinate_transformer->image_point_to_world_relative_point(
            contour_centroid.x, contour_centroid.y, centroid_depth_value, centroid_world_absolute_location,
            centroid_world_relative_location, m_height_curve.get())) {
        track_assert_impl_log("m_coordinate_transformer->image_point_to_world_relative_point(contour_centroid.x, "
                              "contour_centroid.y, centroid_depth_value, centroid_world_absolute_location, "
                              "centroid_world_relative_location, m_height_curve)",
                              __FILE__, __LINE__, true);
        return;
    }
    r.centroid_image_location = cv::Point3d(contour_centroid.x, contour_centroid.y, centroid_depth_value);
    r.centroid_world_absolute_location = centroid_world_absolute_location;
    r.centroid_world_relative_location = centroid_world_relative_location;
    // The relative height is raised to at least 1, so later uses never see zero or a negative
    // height.
    if (r.centroid_world_relative_location.z < 1) {
        r.centroid_world_relative_location.z = 1;
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, body_extract 1 %.3f ms\n", m_kdu_id, lap(clock));

    const nc::NdArray<nc::uint32> pixels = body_pixel_array(in_body_object);
    const nc::uint32 count = pixels.numCols();
    // A body with no positive disparity pixel keeps the centroid fields but no maximum or
    // distribution.
    if (count == 0) {
        return;
    }
    // The strict comparison keeps the first pixel of the largest disparity when several share it.
    nc::uint32 best = 0;
    for (nc::uint32 i = 1; i < count; ++i) {
        if (pixels(2, i) > pixels(2, best)) {
            best = i;
        }
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, body_extract get_fill_convex_py %.3f ms\n", m_kdu_id,
                        lap(clock));
    cv::Point3d max_absolute(0, 0, 0);
    cv::Point3d max_relative(0, 0, 0);
    if (!m_coordinate_transformer->image_point_to_world_relative_point(pixels(0, best), pixels(1, best),
                                                                        pixels(2, best), max_absolute, max_relative,
                                                                        m_height_curve.get())) {
        // A maximum pixel that cannot be transformed is recorded with zero world locations instead
        // of ending the extraction.
        max_absolute = cv::Point3d(0, 0, 0);
        max_relative = cv::Point3d(0, 0, 0);
    }
    r.max_image_location = cv::Point3d(pixels(0, best), pixels(1, best), pixels(2, best));
    r.max_world_absolute_location = max_absolute;
    r.max_world_relative_location = max_relative;
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, image_point_to_world_relative_point %.3f ms\n", m_kdu_id,
                        lap(clock));
    // The distribution is computed only when the highest point's relative height is below 100;
    // otherwise the level fields keep what they held.
    if (r.max_world_relative_location.z < 100) {
        get_body_height_distribution(pixels, *m_coordinate_transformer, *m_height_curve, m_kdu_id, r);
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, get_body_height_distribution, %.3f ms\n", m_kdu_id,
                        lap(clock));
    timeval from_start = start;
    // The rate divides the pixel count by the total time in milliseconds and prints 0 when that
    // time is 0.
    const double total = calculate_duration(from_start, false);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "body disp count:%d pixel count: %.0f/ms\n", static_cast<int>(count),
                        total > 0 ? count / total : 0.0);
}

// Splits the body's points into three height bands and stores each band's count and share. With no
// points it returns false, with the shares zeroed and the counts unchanged.
bool get_body_height_distribution(const nc::NdArray<nc::uint32>& in_body_disparity_array,
                                  const CoordinateTransformer& in_coordinate_transformer,
                                  const GroundHeightCurve& in_height_curve, int in_kdu_id,
                                  body_extract_result_t& in_out_body_extract_result) {
    timeval clock;
    gettimeofday(&clock, nullptr);
    body_extract_result_t& r = in_out_body_extract_result;
    r.level1 = 0;
    r.level2 = 0;
    r.level3 = 0;
    const nc::uint32 columns = in_body_disparity_array.numCols();
    if (columns == 0) {
        return false;
    }
    int level[3] = {0, 0, 0};
    // Only every second column is sampled: with 5 columns, columns 0 and 2 are used and the odd
    // last one is skipped.
    for (nc::uint32 i = 0; i < 2 * (columns / 2); i += 2) {
        cv::Point3d absolute;
        cv::Point3d relative;
        in_coordinate_transformer.image_point_to_world_relative_point(
            in_body_disparity_array(0, i), in_body_disparity_array(1, i), in_body_disparity_array(2, i), absolute,
            relative, &in_height_curve);
        // Heights below 60 go to the first band and above 80 to the third; 60 to 80 inclusive goes
        // to the second.
        if (relative.z < 60) {
            ++level[0];
        } else if (relative.z > 80) {
            ++level[2];
        } else {
            ++level[1];
        }
    }
    r.level1_count = level[0];
    r.level2_count = level[1];
    r.level3_count = level[2];
    r.point_count = level[0] + level[1] + level[2];
    // The shares stay 0 when no point was sampled, which happens with a single column.
    if (r.point_count > 0) {
        r.level1 = static_cast<double>(level[0]) / r.point_count;
        r.level2 = static_cast<double>(level[1]) / r.point_count;
        r.level3 = static_cast<double>(level[2]) / r.point_count;
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kdu id:%d, get_body_height_distribution, pixel count:%d, %.3f ms\n",
                        in_kdu_id, r.point_count, lap(clock));
    return true;
}

// Records the stroller and its contour centre, with a fixed third coordinate of 1.0 in place of a
// depth.
void KDUMonitor::babystroller_extract(const inner_cnn_object_t& in_babystroller_object,
                                      babystroller_extract_result_t& out_babystroller_extract_result) {
    out_babystroller_extract_result.babystroller = in_babystroller_object;
    const cv::Point2d centre = py_contour_center(in_babystroller_object.contour);
    out_babystroller_extract_result.centroid_image_location = cv::Point3d(centre.x, centre.y, 1.0);
}
