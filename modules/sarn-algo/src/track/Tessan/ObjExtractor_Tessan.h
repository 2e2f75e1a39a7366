#pragma once

// Per-sensor extraction: one sensor frame (colour image, raw disparity image and the
// detection network's boxes) becomes that sensor's list of heads and list of luggage
// in world coordinates.
//
// Takes, per frame and in time order, through update: the 8-bit three-channel colour
// frame (its pixels are shared, not copied, for the length of the call), the raw
// 8-bit disparity image (320 rows x 240 columns) and index-parallel lists of boxes
// (x_min, y_min, x_max, y_max in colour-image pixels), network classes (1 head,
// 2 body; others are dropped) and confidences. Gives two lists of obj_extract_t, every
// object of status 0: heads (network heads, foreground heads and bodies without a
// head, fused) and luggage (foreground blobs outside the body boxes).
//
// Flow of update: clean-up of the disparity (DispAnalysis_v2_Tessan), background and
// foreground (DispBackground_Tessan), Haar integral images, colour frame for the
// appearance, prefilter of the boxes, then object_extract: network heads, foreground
// heads, network bodies, foreground luggage, status and distance filters, luggage
// merge and filter, head-and-body fusion, appearance and world rectangle of every
// human.
//
// Owns its seven helpers (released with it, also when the constructor throws) and
// the background model that persists from frame to frame. Construction throws
// std::runtime_error for a missing "alg_config.json" key ("node is null"), a value of
// the wrong type and a head_fusion_threshold of fewer than three entries. No thread
// or lock: one sensor's frames are extracted on one thread at a time.

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"
#include "track/Tessan/Fusion_Tessan.h"

class DispAnalysis_v2_Tessan;
class DispBackground_Tessan;
class AxisTransform_Tessan;
class Region_Tessan;
class Rectify_Tessan;
class HaarFilter_Tessan;
class Appearance_Tessan;

// One level per disparity 0 .. fore_max_disp - 1: level L holds the blobs of the
// foreground above L that lie in a blob of level L - 1 (level 1: of the whole
// foreground); level 0 stays empty.
typedef std::vector<std::vector<std::vector<cv::Point>>> contour_tree_t;

class ObjExtractor {
public:
    ObjExtractor(const std::string& config_path, const Json::Value& config, const std::string& source,
                 const std::vector<std::string>& class_names, const Json::Value& save_image_paths, bool debug);
    ~ObjExtractor();

    ObjExtractor(const ObjExtractor&) = delete;
    ObjExtractor& operator=(const ObjExtractor&) = delete;

    void update(const cv::Mat& rgb, const cv::Mat& d, const std::vector<std::vector<double>>& boxes,
                const std::vector<int>& labels, const std::vector<double>& probs, int kdu_sequence,
                std::vector<obj_extract_t>& out_head_list, std::vector<obj_extract_t>& out_buggage_list);

    void object_extract(const std::vector<cnn_prefilter_result_t>& head_prefiltered_cnn_result,
                        const std::vector<cnn_prefilter_result_t>& body_prefiltered_cnn_result,
                        std::vector<obj_extract_t>& out_head_list, std::vector<obj_extract_t>& out_buggage_list);

    // The record every candidate starts from.
    static obj_extract_t object_extract_init(const std::string& source);

    // ---- filters ----------------------------------------------------------------
    // Copies of the objects of status 0, in order.
    static void remove_wrong_obj_status(const std::vector<obj_extract_t>& in_result,
                                        std::vector<obj_extract_t>& out_filtered_result);
    // Of two objects whose image locations lie closer than the distance threshold
    // (strictly), the lower gets status -2 (the later one when equally high); objects
    // with the same three identity texts are never compared.
    void distance_filter(std::vector<obj_extract_t>& result_list);
    // The origin objects of status 0 that lie in no network head's ellipse, or lie in
    // one but no higher than the child height, or lie outside the region "moving".
    void filter_near_object_list(const std::vector<obj_extract_t>& cnn_head_result_list,
                                 const std::vector<obj_extract_t>& origin_object_list,
                                 std::vector<obj_extract_t>& filtered_result_list);

    // ---- network boxes ----------------------------------------------------------
    // Each box's rectified corners, identity text, clipped rectified box, area and
    // prefilter status (0 valid, 1 no rectified position, 2 outside the valid
    // disparity, 3 too small, -1 suppressed); heads and bodies in two lists, others
    // dropped.
    void cnn_prefilter(std::vector<std::vector<double>> boxes, std::vector<int> labels, std::vector<double> probs,
                       std::vector<cnn_prefilter_result_t>& head_prefiltered_cnn_result,
                       std::vector<cnn_prefilter_result_t>& body_prefiltered_cnn_result);
    bool is_in_disparity_valid_range(const cv::Point& point) const;
    void nms_filter(std::vector<cnn_prefilter_result_t>& cnn_list) const;

    void cnn_head_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_head_result,
                          std::vector<obj_extract_t>& cnn_head_result_list);
    void cnn_body_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_body_result,
                          std::vector<obj_extract_t>& cnn_body_result_list);
    static void cal_head_bbox(obj_extract_t& object);
    void cal_haar_feature(std::vector<double> haar_bbox, obj_extract_t& object);
    void human_feature_extract(obj_extract_t& human_fusion_result_item);
    void cal_rect_location(obj_extract_t& object);

    // ---- head and body fusion ---------------------------------------------------
    void human_fusion(const std::vector<obj_extract_t>& fore_head_result_list,
                      const std::vector<obj_extract_t>& cnn_head_result_list,
                      const std::vector<obj_extract_t>& body_result_list,
                      std::vector<obj_extract_t>& human_fusion_result);

    // ---- foreground heads -------------------------------------------------------
    // Appends this frame's foreground head candidates (any status) to out.
    void head_fore_extract(std::vector<obj_extract_t>& out_list);
    void get_disp_contour_tree(int fore_max_disp, contour_tree_t& contour_tree);
    bool contour_is_candidate_head(const std::vector<cv::Point>& contour) const;
    static bool contour_has_candidate_child(const std::vector<cv::Point>& contour,
                                            const std::vector<std::vector<cv::Point>>& contour_list);
    static bool contours_are_parents(const std::vector<cv::Point>& parent, const std::vector<cv::Point>& child);
    static double contour_roundness(const std::vector<cv::Point>& contour, double stretch_ratio);
    void cal_fore_feature(const std::vector<cv::Point>& contour, obj_extract_t& object, const std::string& fore_type);
    // The contour's bounding rectangle clipped to a W x H image: x_min, y_min, and the
    // right and bottom edges one past the rectangle, clipped to the last column and row.
    static std::vector<double> _get_bounding_box(const std::vector<cv::Point>& contour, const cv::Size& image_shape);
    // Kind 1: the tallest-layer search in the contour's box; kind 2: the weighted
    // centroid; any other kind zeroes the four locations.
    void cal_centroid_location(const std::vector<cv::Point>& contour, obj_extract_t& object, int centroid_type);

    // ---- foreground luggage -----------------------------------------------------
    void buggage_fore_extract(const std::vector<cnn_prefilter_result_t>& prefiltered_cnn_body_result,
                              std::vector<obj_extract_t>& fore_buggage_result_list);
    void merge_buggage(const std::vector<obj_extract_t>& fore_buggage_result_list,
                       std::vector<obj_extract_t>& out_filtered_merged_buggage_list);
    void buggage_filter(std::vector<obj_extract_t>& merged_buggage_list,
                        const std::vector<obj_extract_t>& filtered_cnn_body_result_list,
                        std::vector<obj_extract_t>& out_filtered_merged_buggage_list);

    // ---- the last frame's intermediate lists ------------------------------------
    std::pair<std::vector<cnn_prefilter_result_t>, std::vector<cnn_prefilter_result_t>> get_prefiltered_result() const;
    // (network bodies, network heads)
    std::pair<std::vector<obj_extract_t>, std::vector<obj_extract_t>> get_cnn_extract_result() const;
    std::vector<obj_extract_t> get_fore_disp_extract_result() const;
    std::vector<obj_extract_t> get_buggage_result() const;
    // (head fusion cost table, fused heads, fused humans)
    std::tuple<fusion_cost_t, std::vector<obj_extract_t>, std::vector<obj_extract_t>> get_fusion_result() const;

    // Test seam: the frame's cleaned disparity and foreground as update would set them
    // (and the Haar integral images of the disparity), so one step can run alone.
    void set_frame_images_for_test(const cv::Mat& disp_image, const cv::Mat& fore_disp);

    // Read-only views for tests and tools.
    const cv::Mat& disp_image() const { return m_disp_image; }
    const cv::Mat& fore_disp() const { return m_fore_disp; }
    int disparity_range() const { return m_disparity_range; }
    double focal_stretch_ratio() const { return m_focal_stretch_ratio; }
    const AxisTransform_Tessan& axis_transformer() const { return *m_axis_transformer_instance; }

private:
    // A foreground candidate from the template: shape features, label, identity text
    // and box of the blob.
    obj_extract_t fore_candidate(const std::vector<cv::Point>& contour, const std::string& fore_type, int label);
    void read_axis_values(const std::string& config_path);
    void read_config(const Json::Value& config);

    std::vector<std::string> m_dnn_class_names;
    Json::Value m_save_image_paths;
    bool m_debug;
    std::string m_source;
    std::unique_ptr<DispAnalysis_v2_Tessan> m_disp_analysis_instance;
    std::unique_ptr<DispBackground_Tessan> m_disp_background_instance;
    std::unique_ptr<AxisTransform_Tessan> m_axis_transformer_instance;
    std::unique_ptr<Region_Tessan> m_region_instance;
    std::unique_ptr<Rectify_Tessan> m_rectify_instance;
    std::unique_ptr<HaarFilter_Tessan> m_haar_filter_instance;
    std::unique_ptr<Appearance_Tessan> m_appearance_instance;
    int m_disparity_range = 0;
    double m_focal_stretch_ratio = 1.0;
    cv::Mat m_rgb_image;
    int m_kdu_sequence = 0;
    cv::Mat m_disp_image;
    cv::Mat m_background;
    cv::Mat m_fore_disp;
    std::vector<cnn_prefilter_result_t> m_head_prefiltered_cnn_result;
    std::vector<cnn_prefilter_result_t> m_body_prefiltered_cnn_result;
    std::vector<obj_extract_t> m_filtered_head_extract_result;
    std::vector<obj_extract_t> m_filtered_buggage_extract_result;
    int m_undistortbox_bounding_box_area_threshold = 0;
    int m_cnn_head_haar_feature_threshold = 0;
    double m_cnn_head_disp_fore_ratio_threshold = 0.0;
    double m_cnn_head_prob_threshold = 0.0;
    bool m_open_disp_fore = false;
    int m_disp_fore_relative_height_threshold = 0;
    int m_disp_fore_area_threshold = 0;
    double m_disp_fore_aspect_ratio_threshold = 0.0;
    double m_disp_fore_roundness_threshold = 0.0;
    int m_disp_fore_haar_feature_threshold = 0;
    bool m_open_cnn_body = false;
    double m_body_prob_threshold = 0.0;
    fusion_cost_t m_head_fusion_cost;
    std::vector<obj_extract_t> m_head_fusion_result;
    int m_distance_filter_threshold = 0;
    std::vector<int> m_head_fusion_threshold;
    double m_nms_iou_threshold = 0.0;
    double m_head_body_iou_threshold = 0.0;
    double m_near_object_world_distance_threshold_oval_x = 0.0;
    double m_near_object_world_distance_threshold_oval_y = 0.0;
    double m_near_object_child_height_threshold = 0.0;
    int m_appearance_default_width = 0;
    int m_buggage_contours_area_prefilter_threshold = 0;
    int m_buggage_aspect_ratio_threshold = 0;
    int m_buggage_area_min_threshold_stage_1 = 0;
    int m_buggage_area_min_threshold_stage_2 = 0;
    int m_buggage_disp_fore_buggage_height_threshold = 0;
    int m_buggage_merge_distance_threshold = 0;
    double m_cnn_body_expand_ratio = 0.0;
    std::vector<obj_extract_t> m_cnn_head_result_list;
    std::vector<obj_extract_t> m_fore_head_result_list;
    std::vector<obj_extract_t> m_cnn_body_result_list;
    std::vector<obj_extract_t> m_human_fusion_result;
    std::vector<obj_extract_t> m_fore_buggage_result_list;
};
