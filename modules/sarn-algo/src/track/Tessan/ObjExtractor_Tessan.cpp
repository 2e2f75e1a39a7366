// Object extractor: construction, the per-frame flow, the record template and the
// status, distance and near-object filters.

#include "track/Tessan/ObjExtractor_Tessan.h"

#include <sys/time.h>

#include <cmath>
#include <stdexcept>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"
#include "utils/Tessan/Appearance_Tessan.h"
#include "utils/Tessan/AxisTransform_Tessan.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"
#include "utils/Tessan/DispBackground_Tessan.h"
#include "utils/Tessan/HaarFilter_Tessan.h"
#include "utils/Tessan/Rectify_Tessan.h"
#include "utils/Tessan/Region_Tessan.h"
#include "utils/Tessan/config_read.h"
#include "utils/Tessan/utils_tessan.h"

namespace {

// Milliseconds since the previous timing line; the clock restarts.
void speed_line(const char* format, timeval& clock) {
    const double ms = calculate_duration(clock, true);
    // The format must take exactly one double, the elapsed milliseconds, as every caller's %.3f
    // does.
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, format, ms);
}

}  // namespace

// The helpers are built before read_axis_values and read_config run; if read_config throws on
// missing head fusion gates, the already built helpers are released by their unique_ptr members.
ObjExtractor::ObjExtractor(const std::string& config_path, const Json::Value& config, const std::string& source,
                           const std::vector<std::string>& class_names, const Json::Value& save_image_paths,
                           bool debug)
    : m_dnn_class_names(class_names), m_save_image_paths(save_image_paths), m_debug(debug), m_source(source) {
    m_disp_analysis_instance = std::make_unique<DispAnalysis_v2_Tessan>(config_path, config, save_image_paths, debug);
    m_disp_background_instance =
        std::make_unique<DispBackground_Tessan>(config_path, config, save_image_paths, debug);
    m_axis_transformer_instance = std::make_unique<AxisTransform_Tessan>(config_path, 60);
    m_region_instance = std::make_unique<Region_Tessan>(config_path);
    m_rectify_instance = std::make_unique<Rectify_Tessan>(config_path);
    m_haar_filter_instance = std::make_unique<HaarFilter_Tessan>(config);
    m_appearance_instance = std::make_unique<Appearance_Tessan>(config);
    read_axis_values(config_path);
    read_config(config);
}

ObjExtractor::~ObjExtractor() = default;

void ObjExtractor::read_axis_values(const std::string& config_path) {
    cv::FileStorage storage;
    tessan_open_config_file(config_path + "/axis.yml", cv::FileStorage::READ, storage);
    // Without "disparity_range" no column is held invalid.
    if (!tessan_get_config_int_value(storage, "disparity_range", m_disparity_range)) {
        m_disparity_range = 0;
        track_log("ObjExtractor axis.yml has no disparity_range, using 0\n");
    }
    // The roundness test undoes the pixel pitch of the two axes; without both focal
    // lengths it takes the axes as equal.
    cv::Mat pl_640;
    double fx = 0.0;
    double fy = 0.0;
    // fx is Pl_640 at (0,0) and fy at (1,1); the chain stops at the first failed read, leaving the
    // later values 0.
    const bool read = tessan_get_config_mat_value(storage, "Pl_640", pl_640) &&
                      opencv_get_mat_point_double_value(pl_640, cv::Point(0, 0), fx) &&
                      opencv_get_mat_point_double_value(pl_640, cv::Point(1, 1), fy);
    // Example: fx 600 and fy 660 give a stretch ratio of 1.1. An unread or zero fx, or a ratio
    // that is not finite or not positive, falls back to 1.0 with a log line.
    const double ratio = read && fx != 0.0 ? fy / fx : 0.0;
    if (std::isfinite(ratio) && ratio > 0.0) {
        m_focal_stretch_ratio = ratio;
    } else {
        m_focal_stretch_ratio = 1.0;
        track_log("ObjExtractor axis.yml has no focal lengths in Pl_640, using a stretch ratio of 1.0\n");
    }
}

void ObjExtractor::read_config(const Json::Value& config) {
    const Json::Value node = config_member(config, "ObjExtractor");
    const Json::Value prefilter = config_member(node, "cnn_prefilter");
    m_undistortbox_bounding_box_area_threshold = config_int(prefilter, "undistortbox_bounding_box_area_threshold");

    const Json::Value head = config_member(node, "head");
    const Json::Value cnn_head = config_member(head, "cnn_head");
    m_cnn_head_haar_feature_threshold = config_int(cnn_head, "haar_feature_threshold");
    m_cnn_head_disp_fore_ratio_threshold = config_double(cnn_head, "disp_fore_ratio_threshold");
    m_cnn_head_prob_threshold = config_double(cnn_head, "prob_threshold");

    const Json::Value disp_fore = config_member(head, "disp_fore");
    m_open_disp_fore = config_bool(disp_fore, "open_detect");
    m_disp_fore_relative_height_threshold = config_int(disp_fore, "relative_height_threshold");
    m_disp_fore_area_threshold = config_int(disp_fore, "area_threshold");
    m_disp_fore_aspect_ratio_threshold = config_double(disp_fore, "aspect_ratio_threshold");
    m_disp_fore_roundness_threshold = config_double(disp_fore, "roundness_threshold");
    m_disp_fore_haar_feature_threshold = config_int(disp_fore, "haar_feature_threshold");

    const Json::Value cnn_body = config_member(head, "cnn_body");
    m_open_cnn_body = config_bool(cnn_body, "open_detect");
    m_body_prob_threshold = config_double(cnn_body, "prob_threshold");

    const Json::Value fusion = config_member(head, "object_fusion");
    m_distance_filter_threshold = config_int(fusion, "distance_filter_threshold");
    m_head_fusion_threshold = config_int_array(fusion, "head_fusion_threshold");
    // The fusion gates x, y and z with the first three entries.
    if (m_head_fusion_threshold.size() < 3) {
        throw std::runtime_error("head.object_fusion.head_fusion_threshold: needs three entries (x, y, z gates)");
    }
    m_nms_iou_threshold = config_double(fusion, "nms_iou_threshold");
    m_head_body_iou_threshold = config_double(fusion, "head_body_iou_threshold");

    const Json::Value near_object = config_member(head, "near_object");
    m_near_object_world_distance_threshold_oval_x = config_double(near_object, "world_distance_threshold_oval_x");
    m_near_object_world_distance_threshold_oval_y = config_double(near_object, "world_distance_threshold_oval_y");
    m_near_object_child_height_threshold = config_double(near_object, "child_height_threshold");

    const Json::Value feature = config_member(head, "feature_extract");
    m_appearance_default_width = config_int(feature, "appearance_default_width");

    const Json::Value buggage = config_member(node, "buggage");
    m_buggage_contours_area_prefilter_threshold = config_int(buggage, "contours_area_prefilter_threshold");
    m_buggage_aspect_ratio_threshold = config_int(buggage, "aspect_ratio_threshold");
    m_buggage_area_min_threshold_stage_1 = config_int(buggage, "area_min_threshold_stage_1");
    m_buggage_area_min_threshold_stage_2 = config_int(buggage, "area_min_threshold_stage_2");
    m_buggage_disp_fore_buggage_height_threshold = config_int(buggage, "height_threshold");
    m_buggage_merge_distance_threshold = config_int(buggage, "merge_distance_threshold");
    m_cnn_body_expand_ratio = config_double(buggage, "cnn_body_expand_ratio");
}

// Per-frame entry. The order matters: the disparity image is updated before background and
// foreground are derived from it, and the integral image and appearance source are rebuilt from
// this frame before extraction reads them. cnn_prefilter fills the two prefiltered member lists
// that object_extract consumes.
void ObjExtractor::update(const cv::Mat& rgb, const cv::Mat& d, const std::vector<std::vector<double>>& boxes,
                          const std::vector<int>& labels, const std::vector<double>& probs, int kdu_sequence,
                          std::vector<obj_extract_t>& out_head_list, std::vector<obj_extract_t>& out_buggage_list) {
    timeval clock;
    gettimeofday(&clock, nullptr);
    // cv::Mat assignment shares the caller's pixel buffer rather than copying it, so rgb must not
    // be overwritten while this frame is processed.
    m_rgb_image = rgb;
    m_kdu_sequence = kdu_sequence;

    m_disp_analysis_instance->update_image(d, m_source, m_kdu_sequence, m_disp_image);
    speed_line("-------------------- update_image %.3f ms\n", clock);
    m_disp_background_instance->update_background(m_disp_image, m_source, m_kdu_sequence, m_background);
    speed_line("-------------------- update_background %.3f ms\n", clock);
    m_disp_background_instance->get_foreground(m_disp_image, m_source, m_kdu_sequence, m_fore_disp);
    speed_line("-------------------- get_foreground %.3f ms\n", clock);
    m_haar_filter_instance->integralImage(m_disp_image);
    speed_line("-------------------- integralImage %.3f ms\n", clock);
    m_appearance_instance->src_update(m_rgb_image);
    speed_line("-------------------- src_update %.3f ms\n", clock);
    cnn_prefilter(boxes, labels, probs, m_head_prefiltered_cnn_result, m_body_prefiltered_cnn_result);
    speed_line("-------------------- cnn_prefilter %.3f ms\n", clock);

    std::vector<obj_extract_t> head_list;
    std::vector<obj_extract_t> buggage_list;
    object_extract(m_head_prefiltered_cnn_result, m_body_prefiltered_cnn_result, head_list, buggage_list);
    speed_line("-------------------- object_extract %.3f ms\n", clock);

    // A final status pass; the output members hold only status-0 objects, and the out lists
    // receive copies of them.
    remove_wrong_obj_status(head_list, m_filtered_head_extract_result);
    remove_wrong_obj_status(buggage_list, m_filtered_buggage_extract_result);
    out_head_list = m_filtered_head_extract_result;
    out_buggage_list = m_filtered_buggage_extract_result;
    speed_line("-------------------- update_end %.3f ms\n", clock);
}

// Stage order: extraction into member lists, a status pass dropping objects the extractors marked,
// distance_filter marking near duplicates -2, a second pass dropping those, then buggage merging
// and filtering against the surviving bodies, and human fusion of foreground heads, CNN heads and
// bodies.
void ObjExtractor::object_extract(const std::vector<cnn_prefilter_result_t>& head_prefiltered_cnn_result,
                                  const std::vector<cnn_prefilter_result_t>& body_prefiltered_cnn_result,
                                  std::vector<obj_extract_t>& out_head_list,
                                  std::vector<obj_extract_t>& out_buggage_list) {
    timeval clock;
    gettimeofday(&clock, nullptr);
    cnn_head_extract(head_prefiltered_cnn_result, m_cnn_head_result_list);
    speed_line("++++++++++++++++++++ cnn_head_extract %.3f ms\n", clock);
    // Cleared here because the foreground and body extractors run only when enabled, so a disabled
    // detector contributes an empty list.
    m_fore_head_result_list.clear();
    if (m_open_disp_fore) {
        head_fore_extract(m_fore_head_result_list);
    }
    speed_line("++++++++++++++++++++ head_fore_extract %.3f ms\n", clock);
    m_cnn_body_result_list.clear();
    if (m_open_cnn_body) {
        cnn_body_extract(body_prefiltered_cnn_result, m_cnn_body_result_list);
    }
    speed_line("++++++++++++++++++++ cnn_body_extract %.3f ms\n", clock);
    buggage_fore_extract(body_prefiltered_cnn_result, m_fore_buggage_result_list);
    speed_line("++++++++++++++++++++ buggage_fore_extract %.3f ms\n", clock);

    std::vector<obj_extract_t> cnn_heads;
    std::vector<obj_extract_t> fore_heads;
    std::vector<obj_extract_t> bodies;
    remove_wrong_obj_status(m_cnn_head_result_list, cnn_heads);
    remove_wrong_obj_status(m_fore_head_result_list, fore_heads);
    remove_wrong_obj_status(m_cnn_body_result_list, bodies);
    speed_line("++++++++++++++++++++ remove_wrong_obj_status %.3f ms\n", clock);

    // Each list is filtered on its own; objects in different lists are never compared here.
    distance_filter(cnn_heads);
    distance_filter(bodies);
    distance_filter(fore_heads);
    speed_line("++++++++++++++++++++ distance_filter %.3f ms\n", clock);

    std::vector<obj_extract_t> cnn_heads_2;
    std::vector<obj_extract_t> fore_heads_2;
    std::vector<obj_extract_t> bodies_2;
    remove_wrong_obj_status(cnn_heads, cnn_heads_2);
    remove_wrong_obj_status(fore_heads, fore_heads_2);
    remove_wrong_obj_status(bodies, bodies_2);
    speed_line("++++++++++++++++++++ remove_wrong_obj_status %.3f ms\n", clock);

    std::vector<obj_extract_t> buggage_valid;
    std::vector<obj_extract_t> buggage_merged;
    std::vector<obj_extract_t> buggage_output;
    remove_wrong_obj_status(m_fore_buggage_result_list, buggage_valid);
    merge_buggage(buggage_valid, buggage_merged);
    // Buggage is filtered against bodies_2, the bodies that passed both status passes.
    buggage_filter(buggage_merged, bodies_2, buggage_output);

    human_fusion(fore_heads_2, cnn_heads_2, bodies_2, m_human_fusion_result);
    speed_line("++++++++++++++++++++ human_fusion %.3f ms\n", clock);
    // Features are extracted in place on the member list before it is copied out.
    for (obj_extract_t& human : m_human_fusion_result) {
        human_feature_extract(human);
    }
    speed_line("++++++++++++++++++++ human_feature_extract %.3f ms\n", clock);
    out_head_list = m_human_fusion_result;
    out_buggage_list = buggage_output;
    speed_line("++++++++++++++++++++ object_extract_end %.3f ms\n", clock);
}

// Sets both images directly, bypassing update_image and the background model, and rebuilds the
// integral image so Haar values come from the new disparity image.
void ObjExtractor::set_frame_images_for_test(const cv::Mat& disp_image, const cv::Mat& fore_disp) {
    m_disp_image = disp_image;
    m_fore_disp = fore_disp;
    m_haar_filter_instance->integralImage(m_disp_image);
}

// Builds a neutral record: status 0 so remove_wrong_obj_status keeps it, probability 1.0, and the
// sentinels -9999 and -1 for aspect ratio, Haar feature and foreground ratio.
obj_extract_t ObjExtractor::object_extract_init(const std::string& source) {
    obj_extract_t o;
    o.id = 0;
    o.matched = false;
    o.source = source;
    o.disp_fore.contour.clear();
    o.disp_fore.area = 0.0;
    o.disp_fore.bbox = {0.0, 0.0, 0.0, 0.0};
    o.disp_fore.aspect_ratio = -9999.0;
    o.disp_fore.roundness = 0.0;
    o.disp_fore.hash.clear();
    o.prefilter_result.box = {0.0, 0.0, 0.0, 0.0};
    o.prefilter_result.label = 0;
    o.prefilter_result.prob = 1.0;
    o.prefilter_result.prefilter_status = 0;
    o.prefilter_result.undistortbox = {cv::Point(0, 0), cv::Point(0, 0), cv::Point(0, 0), cv::Point(0, 0)};
    o.prefilter_result.area = 0;
    o.prefilter_result.bbox = {0.0, 0.0, 0.0, 0.0};
    obj_extract_result_t& r = o.obj_extract_result;
    r.label = 0;
    r.obj_status = 0;
    r.bbox = {0.0, 0.0, 0.0, 0.0};
    r.image_location = cv::Point3d(0, 0, 0);
    r.world_absolute_location = cv::Point3d(0, 0, 0);
    r.world_relative_location = cv::Point3d(0, 0, 0);
    r.fusion_relative_location = cv::Point3d(0, 0, 0);
    r.rect = obj_extract_rect_t();
    r.disp_fore_ratio = -1.0;
    // Five histograms of zeros sharing one buffer.
    const cv::Mat zeros = cv::Mat::zeros(8, 1, CV_64F);
    // assign copies the header five times, so writing one histogram's elements in place changes
    // all five; a stage must give each its own matrix before writing.
    r.appearance.assign(5, zeros);
    r.haar.haar_bbox = {0.0, 0.0, 0.0, 0.0};
    r.haar.haar_feature_list.clear();
    r.haar.haar_feature = -9999.0;
    return o;
}

// Keeps status-0 objects in their original order. Building into a local and swapping discards
// out_filtered_result's earlier content and lets both arguments name the same vector.
void ObjExtractor::remove_wrong_obj_status(const std::vector<obj_extract_t>& in_result,
                                           std::vector<obj_extract_t>& out_filtered_result) {
    std::vector<obj_extract_t> kept;
    for (const obj_extract_t& o : in_result) {
        if (o.obj_extract_result.obj_status == 0) {
            kept.push_back(o);
        }
    }
    out_filtered_result.swap(kept);
}

// Of two objects whose image locations are closer than the threshold, the one with the lower
// world_relative_location.z is marked -2; on a tie the later one (j) is marked. Objects whose
// three hashes all match, each object with itself included, are never compared. Marked objects
// stay in the list and still mark others; removal waits for the next status pass. Example:
// threshold 30, distance 10, z 1.6 at i and 1.7 at j marks i.
void ObjExtractor::distance_filter(std::vector<obj_extract_t>& result_list) {
    const double threshold = static_cast<double>(m_distance_filter_threshold);
    for (size_t i = 0; i < result_list.size(); ++i) {
        for (size_t j = i; j < result_list.size(); ++j) {
            obj_extract_result_t& a = result_list[i].obj_extract_result;
            obj_extract_result_t& b = result_list[j].obj_extract_result;
            if (a.hash.cnn_head_hash == b.hash.cnn_head_hash && a.hash.cnn_body_hash == b.hash.cnn_body_hash &&
                a.hash.fore_disp_hash == b.hash.fore_disp_hash) {
                continue;
            }
            if (get_distance(a.image_location, b.image_location) < threshold) {
                if (b.world_relative_location.z > a.world_relative_location.z) {
                    a.obj_status = -2;
                } else {
                    b.obj_status = -2;
                }
            }
        }
    }
}

// Drops an object when any head lies inside the ellipse with radii oval_x and oval_y around it in
// world x and y, and the object is taller than the child threshold and inside the moving region in
// world coordinates. Example: radii 300 and 200 with dx 150 and dy 100 give 0.25 + 0.25 = 0.5,
// inside. Marking with status 2 happens on a copy, so the input list is untouched.
void ObjExtractor::filter_near_object_list(const std::vector<obj_extract_t>& cnn_head_result_list,
                                           const std::vector<obj_extract_t>& origin_object_list,
                                           std::vector<obj_extract_t>& filtered_result_list) {
    std::vector<obj_extract_t> copy = origin_object_list;
    const double ox2 = m_near_object_world_distance_threshold_oval_x * m_near_object_world_distance_threshold_oval_x;
    const double oy2 = m_near_object_world_distance_threshold_oval_y * m_near_object_world_distance_threshold_oval_y;
    for (const obj_extract_t& head : cnn_head_result_list) {
        const cv::Point3d& h = head.obj_extract_result.world_relative_location;
        for (obj_extract_t& object : copy) {
            const cv::Point3d& o = object.obj_extract_result.world_relative_location;
            const double dx = h.x - o.x;
            const double dy = h.y - o.y;
            if (dx * dx / ox2 + dy * dy / oy2 < 1.0 && o.z > m_near_object_child_height_threshold &&
                m_region_instance->is_in_range(o, "moving", "world")) {
                object.obj_extract_result.obj_status = 2;
            }
        }
    }
    remove_wrong_obj_status(copy, filtered_result_list);
}

// Copies of the last update's prefiltered lists, heads first.
std::pair<std::vector<cnn_prefilter_result_t>, std::vector<cnn_prefilter_result_t>>
ObjExtractor::get_prefiltered_result() const {
    return {m_head_prefiltered_cnn_result, m_body_prefiltered_cnn_result};
}

std::pair<std::vector<obj_extract_t>, std::vector<obj_extract_t>> ObjExtractor::get_cnn_extract_result() const {
    // Body results come first and head results second in this pair.
    return {m_cnn_body_result_list, m_cnn_head_result_list};
}

std::vector<obj_extract_t> ObjExtractor::get_fore_disp_extract_result() const {
    return m_fore_head_result_list;
}

std::vector<obj_extract_t> ObjExtractor::get_buggage_result() const {
    return m_fore_buggage_result_list;
}

std::tuple<fusion_cost_t, std::vector<obj_extract_t>, std::vector<obj_extract_t>> ObjExtractor::get_fusion_result()
    const {
    // All three are copies of the members as the last frame left them.
    return std::make_tuple(m_head_fusion_cost, m_head_fusion_result, m_human_fusion_result);
}
