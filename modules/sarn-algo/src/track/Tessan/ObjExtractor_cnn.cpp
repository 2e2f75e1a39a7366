// Object extractor: the prefilter of the network's boxes, the network head and body
// candidates, the head-and-body fusion and the features of a fused human.

#include <algorithm>
#include <cmath>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "track/Tessan/Fusion_Tessan.h"
#include "track/Tessan/ObjExtractor_Tessan.h"
#include "utils/Tessan/Appearance_Tessan.h"
#include "utils/Tessan/AxisTransform_Tessan.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"
#include "utils/Tessan/HaarFilter_Tessan.h"
#include "utils/Tessan/Rectify_Tessan.h"
#include "utils/Tessan/Region_Tessan.h"
#include "utils/Tessan/utils_tessan.h"

namespace {

// A rectified corner with this value in x or y counts as having no rectified position, which gives
// prefilter status 1.
constexpr int kNoRectifiedPosition = -999;

}  // namespace

// The three input lists are taken by value. Each usable box gets a record whose status chain stops
// at the first failure. Status-1 boxes keep a zero bbox and zero area. Status-2 boxes still get a
// clipped bbox, but no area. Labels other than head and body are computed and then dropped. NMS
// then runs on each class separately, over boxes of every status.
void ObjExtractor::cnn_prefilter(std::vector<std::vector<double>> boxes, std::vector<int> labels,
                                 std::vector<double> probs,
                                 std::vector<cnn_prefilter_result_t>& head_prefiltered_cnn_result,
                                 std::vector<cnn_prefilter_result_t>& body_prefiltered_cnn_result) {
    head_prefiltered_cnn_result.clear();
    body_prefiltered_cnn_result.clear();
    // The three lists are index-parallel; a box without four values has no corners.
    const size_t count = std::min({boxes.size(), labels.size(), probs.size()});
    for (size_t i = 0; i < count; ++i) {
        if (boxes[i].size() < 4) {
            continue;
        }
        cnn_prefilter_result_t r;
        r.box = boxes[i];
        r.label = labels[i];
        r.prob = probs[i];
        r.undistortbox = m_rectify_instance->get_undistortRec(boxes[i]);
        r.hash = hash_of_cnn_result(boxes[i], labels[i], probs[i]);
        r.bbox = {0.0, 0.0, 0.0, 0.0};
        r.area = 0;
        r.prefilter_status = 0;
        bool rectified = true;
        for (const cv::Point& corner : r.undistortbox) {
            if (corner.x == kNoRectifiedPosition || corner.y == kNoRectifiedPosition) {
                rectified = false;
            }
        }
        if (!rectified) {
            r.prefilter_status = 1;
        } else {
            for (const cv::Point& corner : r.undistortbox) {
                // A single corner outside the valid disparity area gives the box status 2. The
                // clipped bbox is still computed below, so later steps have a box to show.
                if (!is_in_disparity_valid_range(corner)) {
                    r.prefilter_status = 2;
                    break;
                }
            }
            r.bbox = _get_bounding_box(r.undistortbox, m_disp_image.size());
            if (r.prefilter_status == 0) {
                // The area is truncated to an int before it is compared with the area threshold.
                r.area = static_cast<int>(get_area(r.bbox));
                if (r.area < m_undistortbox_bounding_box_area_threshold) {
                    r.prefilter_status = 3;
                }
            }
        }
        if (r.label == CNN_OBJECT_TYPE_HEAD) {
            head_prefiltered_cnn_result.push_back(r);
        } else if (r.label == CNN_OBJECT_TYPE_BODY) {
            body_prefiltered_cnn_result.push_back(r);
        }
    }
    nms_filter(head_prefiltered_cnn_result);
    nms_filter(body_prefiltered_cnn_result);
}

// Columns to the left of m_disparity_range count as invalid, and every row counts as valid. For
// example, with a range of 48 and 240 columns, x must lie between 48 and 239.
bool ObjExtractor::is_in_disparity_valid_range(const cv::Point& point) const {
    return m_disparity_range <= point.x && point.x < m_disp_image.cols && 0 <= point.y && point.y < m_disp_image.rows;
}

void ObjExtractor::nms_filter(std::vector<cnn_prefilter_result_t>& cnn_list) const {
    for (size_t i = 0; i < cnn_list.size(); ++i) {
        for (size_t j = i; j < cnn_list.size(); ++j) {
            if (cnn_list[j].prefilter_status == -1) {
                continue;
            }
            if (cnn_list[i].hash == cnn_list[j].hash) {
                continue;
            }
            if (get_intersection_over_union(cnn_list[i].box, cnn_list[j].box) > m_nms_iou_threshold) {
                if (cnn_list[i].prob >= cnn_list[j].prob) {
                    cnn_list[j].prefilter_status = -1;
                } else {
                    cnn_list[i].prefilter_status = -1;
                }
                break;
            }
        }
    }
}

// Every prefiltered head yields a candidate with label 1, and all of them are appended. Their
// status means: 1 a prefilter failure, 2 low confidence, 3 too little foreground in the rectified
// box, 4 outside the detection range, 5 a Haar feature below the threshold. The ratio, centroid
// and Haar feature are computed only as far as the chain gets.
void ObjExtractor::cnn_head_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_head_result,
                                    std::vector<obj_extract_t>& cnn_head_result_list) {
    cnn_head_result_list.clear();
    for (const cnn_prefilter_result_t& box : prefiltered_cnn_head_result) {
        obj_extract_t object = object_extract_init(m_source);
        object.prefilter_result = box;
        obj_extract_result_t& r = object.obj_extract_result;
        r.label = 1;
        r.hash.cnn_head_hash = box.hash;
        r.bbox = box.bbox;
        if (box.prefilter_status != 0) {
            r.obj_status = 1;
        } else if (box.prob < m_cnn_head_prob_threshold) {
            r.obj_status = 2;
        } else {
            r.disp_fore_ratio = m_disp_analysis_instance->get_disp_area_fore_ratio(m_fore_disp, box.undistortbox);
            if (r.disp_fore_ratio < m_cnn_head_disp_fore_ratio_threshold) {
                r.obj_status = 3;
            } else {
                cal_centroid_location(box.undistortbox, object, 1);
                cal_head_bbox(object);
                if (!m_region_instance->is_in_detection_range(r.world_relative_location, "world")) {
                    r.obj_status = 4;
                } else {
                    cal_haar_feature(r.bbox, object);
                    if (r.haar.haar_feature < static_cast<double>(m_cnn_head_haar_feature_threshold)) {
                        r.obj_status = 5;
                    }
                }
            }
        }
        cnn_head_result_list.push_back(object);
    }
}

// Bodies get label 1 as heads do, so a body fused as a human looks the same downstream. Its status
// means: 1 a prefilter failure, 2 low confidence, 3 outside the detection range. No foreground or
// Haar test is applied.
void ObjExtractor::cnn_body_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_body_result,
                                    std::vector<obj_extract_t>& cnn_body_result_list) {
    cnn_body_result_list.clear();
    for (const cnn_prefilter_result_t& box : prefiltered_cnn_body_result) {
        obj_extract_t object = object_extract_init(m_source);
        object.prefilter_result = box;
        obj_extract_result_t& r = object.obj_extract_result;
        r.label = 1;
        r.hash.cnn_body_hash = box.hash;
        r.bbox = box.bbox;
        if (box.prefilter_status != 0) {
            r.obj_status = 1;
        } else if (box.prob < m_body_prob_threshold) {
            r.obj_status = 2;
        } else {
            cal_centroid_location(box.undistortbox, object, 1);
            if (!m_region_instance->is_in_detection_range(r.world_relative_location, "world")) {
                r.obj_status = 3;
            }
        }
        cnn_body_result_list.push_back(object);
    }
}

void ObjExtractor::cal_head_bbox(obj_extract_t& object) {
    object.obj_extract_result.bbox = object.prefilter_result.bbox;
}

// The Haar bbox is stored with the features, so each result records which box they were measured
// on.
void ObjExtractor::cal_haar_feature(std::vector<double> haar_bbox, obj_extract_t& object) {
    haar_featur_tessan_t feature;
    m_haar_filter_instance->calc_haar_feature(haar_bbox, feature);
    haar_featur_t& haar = object.obj_extract_result.haar;
    haar.haar_bbox = haar_bbox;
    haar.haar_feature_list = feature.haar_feature_list;
    haar.haar_feature = feature.haar_feature;  // the largest of the three
}

// A square of half side m_appearance_default_width is built around the image location and clamped
// to the disparity image. For example, w = 20 at (10, 50) gives x from 0 to 30 and y from 30 to
// 70. The square is mapped back to the colour image and its bounding box is used for the
// appearance. A colour box of zero width or height gives status 1 and leaves the appearance and
// rectangle unset.
void ObjExtractor::human_feature_extract(obj_extract_t& human_fusion_result_item) {
    obj_extract_result_t& r = human_fusion_result_item.obj_extract_result;
    const double w = m_appearance_default_width;
    const double x = r.image_location.x;
    const double y = r.image_location.y;
    std::vector<cv::Point> square = {
        cv::Point(trunc_to_int(x - w), trunc_to_int(y - w)),
        cv::Point(trunc_to_int(x + w), trunc_to_int(y - w)),
        cv::Point(trunc_to_int(x + w), trunc_to_int(y + w)),
        cv::Point(trunc_to_int(x - w), trunc_to_int(y + w)),
    };
    for (cv::Point& corner : square) {
        corner.x = std::min(std::max(corner.x, 0), m_disp_image.cols - 1);
        corner.y = std::min(std::max(corner.y, 0), m_disp_image.rows - 1);
    }
    const std::vector<cv::Point> colour = m_rectify_instance->undistort_contour_to_origin(square);
    const std::vector<double> box = _get_bounding_box(colour, m_rgb_image.size());
    if (box[3] - box[1] == 0.0 || box[2] - box[0] == 0.0) {
        r.obj_status = 1;
        return;
    }
    m_appearance_instance->appearance_cal(box, r.appearance);
    cal_rect_location(human_fusion_result_item);
}

// Both bbox corners are projected at the object's own disparity z. Taking the minimum and maximum
// per axis keeps the rectangle ordered even if the transform reverses an axis. The bbox must hold
// four values.
void ObjExtractor::cal_rect_location(obj_extract_t& object) {
    obj_extract_result_t& r = object.obj_extract_result;
    const double z = r.image_location.z;
    const cv::Point3d a = m_axis_transformer_instance->calc_world_point(cv::Point3d(r.bbox[0], r.bbox[1], z));
    const cv::Point3d b = m_axis_transformer_instance->calc_world_point(cv::Point3d(r.bbox[2], r.bbox[3], z));
    r.rect.x_min = std::min(a.x, b.x);
    r.rect.x_max = std::max(a.x, b.x);
    r.rect.y_min = std::min(a.y, b.y);
    r.rect.y_max = std::max(a.y, b.y);
}

// Foreground heads near network heads are filtered out first. The cost table between network heads
// and the remaining foreground heads, and the fused heads, are kept in members for
// get_fusion_result. A body is dropped when it overlaps any fused head above the head-body IoU.
// The remaining bodies go through the same near-object filter and are appended after the heads.
void ObjExtractor::human_fusion(const std::vector<obj_extract_t>& fore_head_result_list,
                                const std::vector<obj_extract_t>& cnn_head_result_list,
                                const std::vector<obj_extract_t>& body_result_list,
                                std::vector<obj_extract_t>& human_fusion_result) {
    std::vector<obj_extract_t> fore_heads;
    filter_near_object_list(cnn_head_result_list, fore_head_result_list, fore_heads);

    Fusion_Tessan head_fusion;
    head_fusion.calc_cost(cnn_head_result_list, fore_heads, m_head_fusion_threshold, m_head_fusion_cost);
    // The member is cleared so that it never carries the previous frame's heads.
    m_head_fusion_result.clear();
    head_fusion.fusion(m_head_fusion_cost, m_head_fusion_result);

    std::vector<obj_extract_t> bodies;
    for (const obj_extract_t& body : body_result_list) {
        bool has_head = false;
        for (const obj_extract_t& head : m_head_fusion_result) {
            if (get_intersection_over_union(head.obj_extract_result.bbox, body.obj_extract_result.bbox) >
                m_head_body_iou_threshold) {
                has_head = true;
                break;
            }
        }
        if (!has_head) {
            bodies.push_back(body);
        }
    }
    std::vector<obj_extract_t> filtered_bodies;
    filter_near_object_list(cnn_head_result_list, bodies, filtered_bodies);

    human_fusion_result = m_head_fusion_result;
    human_fusion_result.insert(human_fusion_result.end(), filtered_bodies.begin(), filtered_bodies.end());
}
