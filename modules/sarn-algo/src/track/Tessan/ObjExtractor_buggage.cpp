// Object extractor: luggage found in the disparity foreground outside the network's
// body boxes, merged where one piece falls apart and dropped near bodies.

#include <cmath>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/py_utils.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "track/Tessan/ObjExtractor_Tessan.h"
#include "utils/Tessan/AxisTransform_Tessan.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"
#include "utils/Tessan/Region_Tessan.h"
#include "utils/Tessan/utils_tessan.h"

// Every contour of the foreground, once the network body boxes are blanked out, becomes a luggage
// candidate with label 2 and is appended whatever its status. Later steps keep only status 0: 1
// means too small, 2 too elongated, 3 a centroid outside the valid disparity, 4 outside the
// luggage detection range, and 5 below the stage-1 area or above the height threshold. The cheap
// shape tests come first, so the centroid and world position are computed only for blobs that pass
// them.
void ObjExtractor::buggage_fore_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_body_result,
                                        std::vector<obj_extract_t>& fore_buggage_result_list) {
    // A failed blob search below must not pass the previous frame's luggage on again.
    fore_buggage_result_list.clear();
    // The bodies are blanked in a copy because m_fore_disp is also read elsewhere, for example by
    // the head foreground ratio in cnn_head_extract.
    cv::Mat filtered_fore_disp = m_fore_disp.clone();
    for (const cnn_prefilter_result_t& body : prefiltered_cnn_body_result) {
        const cv::Rect bbox_rect = bbox_to_cv_rect(body.bbox);
        cv::Mat submat;
        // When the sub-matrix cannot be taken, the failure is logged and that body's pixels stay
        // in the foreground, so luggage may still be found inside it.
        if (!opencv_submat(filtered_fore_disp, bbox_rect, submat, true)) {
            track_assert_impl_log("opencv_submat(filtered_fore_disp, bbox_rect, submat, true)", __FILE__, __LINE__,
                                  true);
            continue;
        }
        submat.setTo(cv::Scalar(0));
    }
    std::vector<std::vector<cv::Point>> contours;
    // If the contour search fails, the list stays empty for this frame, because it was cleared
    // above.
    if (!opencv_find_contours(filtered_fore_disp, contours)) {
        track_assert_impl_log("opencv_find_contours(filtered_fore_disp, contours)", __FILE__, __LINE__, true);
        return;
    }
    // The accepted aspect range is symmetric around 1. For example, a threshold of 3 accepts
    // aspect ratios from 1/3 to 3, and a blob with aspect 4 or 0.25 gets status 2.
    const double aspect_max = static_cast<double>(m_buggage_aspect_ratio_threshold);
    const double aspect_min = 1.0 / aspect_max;
    for (const std::vector<cv::Point>& blob : contours) {
        obj_extract_t object = fore_candidate(blob, "buggage", 2);
        obj_extract_result_t& r = object.obj_extract_result;
        const double area = object.disp_fore.area;
        const double aspect = object.disp_fore.aspect_ratio;
        if (area < m_buggage_contours_area_prefilter_threshold) {
            r.obj_status = 1;
        } else if (aspect > aspect_max || aspect < aspect_min) {
            r.obj_status = 2;
        } else {
            cal_centroid_location(blob, object, 2);
            // Both coordinates are truncated toward zero, so an image location of (12.7, 40.2) is
            // tested as pixel (12, 40).
            const cv::Point pixel(trunc_to_int(r.image_location.x), trunc_to_int(r.image_location.y));
            if (!is_in_disparity_valid_range(pixel)) {
                r.obj_status = 3;
            } else if (!m_region_instance->is_in_buggage_detection_range(r.world_relative_location, "world")) {
                r.obj_status = 4;
            } else if (area < m_buggage_area_min_threshold_stage_1 ||
                       r.world_relative_location.z > m_buggage_disp_fore_buggage_height_threshold) {
                r.obj_status = 5;
            } else {
                // Only candidates that reach status 0 get a world rectangle. merge_buggage later
                // widens that rectangle.
                cal_rect_location(object);
            }
        }
        fore_buggage_result_list.push_back(object);
    }
    // With debug on and a directory configured, the body-blanked foreground is written as
    // <kdu_sequence>.bmp. An empty directory path skips the write.
    if (m_debug) {
        const std::string dir = disparity_debug_path(m_save_image_paths, m_source, "body_clip_fore_disp");
        if (!dir.empty()) {
            opencv_imwrite(dir + "/" + std::to_string(m_kdu_sequence) + ".bmp", filtered_fore_disp);
        }
    }
}

// Every ordered pair (a, b) is tested, and b is absorbed into a when the two lie closer than the
// merge distance and b's area is below the stage-2 threshold. A large blob is therefore never
// absorbed, but it can absorb small fragments. The output keeps only status 0, so candidates
// rejected in buggage_fore_extract are dropped here too.
void ObjExtractor::merge_buggage(const std::vector<obj_extract_t>& fore_buggage_result_list,
                                 std::vector<obj_extract_t>& out_filtered_merged_buggage_list) {
    std::vector<obj_extract_t> list = fore_buggage_result_list;
    for (size_t a = 0; a < list.size(); ++a) {
        for (size_t b = 0; b < list.size(); ++b) {
            obj_extract_result_t& ra = list[a].obj_extract_result;
            const obj_extract_result_t& rb = list[b].obj_extract_result;
            // Pairs with equal fore_disp_hash are skipped, which includes an object paired with
            // itself. An a that was already absorbed takes in nothing more.
            if (ra.hash.fore_disp_hash == rb.hash.fore_disp_hash || ra.obj_status == -2) {
                continue;
            }
            const double image_distance = get_distance(ra.image_location, rb.image_location);
            if (image_distance < m_buggage_merge_distance_threshold &&
                list[b].disp_fore.area < m_buggage_area_min_threshold_stage_2) {
                // Each merge moves a to the midpoint of its current location and b's, disparity z
                // included. With a at (100, 50) absorbing b at (110, 54), a moves to (105, 52). A
                // second absorption averages with (105, 52) rather than with the original points.
                const cv::Point3d merged = (ra.image_location + rb.image_location) * 0.5;
                ra.world_absolute_location = m_axis_transformer_instance->calc_world_point(merged);
                ra.world_relative_location = m_axis_transformer_instance->get_relative_height(ra.world_absolute_location);
                ra.fusion_relative_location = ra.world_relative_location;
                ra.image_location = merged;
                ra.rect.x_min = std::min(ra.rect.x_min, rb.rect.x_min);
                ra.rect.y_min = std::min(ra.rect.y_min, rb.rect.y_min);
                ra.rect.x_max = std::max(ra.rect.x_max, rb.rect.x_max);
                ra.rect.y_max = std::max(ra.rect.y_max, rb.rect.y_max);
                // Marking b with status -2 is how it leaves the list when remove_wrong_obj_status
                // runs below.
                list[b].obj_extract_result.obj_status = -2;
            }
        }
    }
    remove_wrong_obj_status(list, out_filtered_merged_buggage_list);
}

// Each body box is scaled about its centre by m_cnn_body_expand_ratio. Luggage below the stage-2
// area whose image location falls strictly inside that box gets status -3 and is removed.
// merged_buggage_list is changed in place.
void ObjExtractor::buggage_filter(std::vector<obj_extract_t>& merged_buggage_list,
                                  const std::vector<obj_extract_t>& filtered_cnn_body_result_list,
                                  std::vector<obj_extract_t>& out_filtered_merged_buggage_list) {
    const double half = m_cnn_body_expand_ratio * 0.5;
    for (const obj_extract_t& body : filtered_cnn_body_result_list) {
        const std::vector<double>& b = body.obj_extract_result.bbox;
        if (b.size() < 4) {
            continue;
        }
        // The centre is floored like Python's //. For a box (40, 20, 81, 100) the centre x is
        // floor(121 / 2) = 60, and with ratio 1.5 the x range is 60 ± 0.75 × 41, which is 29.25 to
        // 90.75.
        const int center_x = py_floor_div(b[0] + b[2], 2);
        const int center_y = py_floor_div(b[1] + b[3], 2);
        const double x_min = center_x - half * (b[2] - b[0]);
        const double y_min = center_y - half * (b[3] - b[1]);
        const double x_max = center_x + half * (b[2] - b[0]);
        const double y_max = center_y + half * (b[3] - b[1]);
        for (obj_extract_t& candidate : merged_buggage_list) {
            if (candidate.disp_fore.area >= m_buggage_area_min_threshold_stage_2) {
                continue;
            }
            const cv::Point3d& p = candidate.obj_extract_result.image_location;
            if (x_min < p.x && p.x < x_max && y_min < p.y && p.y < y_max) {
                candidate.obj_extract_result.obj_status = -3;
            }
        }
    }
    remove_wrong_obj_status(merged_buggage_list, out_filtered_merged_buggage_list);
}
