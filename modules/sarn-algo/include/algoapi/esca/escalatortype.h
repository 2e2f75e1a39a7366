/*
 * Declares the value records that flow through the algorithm. An obj_extract_t nests the
 * foreground blob, the prefiltered detector box and the extraction result for one object. A world
 * tracking line (obj_tracking_result_t) joins a BASE identity, FEATURE histories kept as parallel
 * vectors and per-event EVENT histories. The image tracker's records mirror that layout with a
 * simpler image location. Fields default to zero or empty, but the cv::Mat and shared_ptr members
 * make a copy share data with its source.
 */
#pragma once

// Public records of the algorithm library shared with its callers: the detection
// boxes handed in per frame, the extraction results of one sensor frame and the
// tracking lines.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Detector classes. END names the last valid class, not one past it.
typedef enum cnn_object_type_t : int {
    CNN_OBJECT_TYPE_BACKGROUND = 0,
    // BACKGROUND and BEGIN are both 0, so a loop from BEGIN to END inclusive visits 7 values,
    // background among them.
    CNN_OBJECT_TYPE_BEGIN = 0,
    CNN_OBJECT_TYPE_HEAD = 1,
    CNN_OBJECT_TYPE_BODY = 2,
    CNN_OBJECT_TYPE_BABY_STROLLER = 3,
    CNN_OBJECT_TYPE_LUGGAGE = 4,
    CNN_OBJECT_TYPE_PACKAGE = 5,
    CNN_OBJECT_TYPE_WHEELCHAIR = 6,
    // Equal to WHEELCHAIR, so a table indexed by class needs END + 1 = 7 entries.
    CNN_OBJECT_TYPE_END = 6
} cnn_object_type_t;

// One detection box of the network, edges in colour-image pixels.
typedef struct cnn_object_t {
    // A default box is background with all edges at zero.
    cnn_object_type_t type = CNN_OBJECT_TYPE_BACKGROUND;
    double confidence = 0.0;
    // The edges are ordered top, left, bottom, right, unlike the bbox vectors below, which are
    // x_min, y_min, x_max, y_max: left and top correspond to x_min and y_min.
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
} cnn_object_t;

// ---------------------------------------------------------------------------
// Extraction results (one record per extracted head or piece of luggage).

// Rectangle on the world plane, world units.
typedef struct obj_extract_rect_t {
    double x_min = 0.0;
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;
} obj_extract_rect_t;

// The disparity-foreground blob an object was cut from.
typedef struct disp_fore_t {
    std::vector<cv::Point> contour;  // image pixels
    double area = 0.0;
    // Empty by default, so it must be checked for four entries before indexing.
    std::vector<double> bbox;  // x_min, y_min, x_max, y_max
    double aspect_ratio = 0.0;
    double roundness = 0.0;
    std::string hash;
} disp_fore_t;

// One detector box after the prefilter.
typedef struct cnn_prefilter_result_t {
    std::vector<double> box;  // x_min, y_min, x_max, y_max
    int label = 0;            // a cnn_object_type_t value
    double prob = 0.0;
    int prefilter_status = 0;  // a cnn_filter_reason_t value
    // Integer pixel points, empty until filled.
    std::vector<cv::Point> undistortbox;
    int area = 0;
    std::string hash;
    std::vector<double> bbox;  // rectified box, clipped to the image
} cnn_prefilter_result_t;

typedef struct haar_featur_t {
    std::vector<double> haar_bbox;
    std::vector<double> haar_feature_list;
    double haar_feature = 0.0;
} haar_featur_t;

// Three hash strings, each empty by default.
typedef struct obj_extract_hash_t {
    std::string cnn_head_hash;
    std::string cnn_body_hash;
    std::string fore_disp_hash;
} obj_extract_hash_t;

typedef struct obj_extract_result_t {
    int label = 0;
    obj_extract_hash_t hash;
    int obj_status = 0;
    std::vector<double> bbox;  // image pixels: x_min, y_min, x_max, y_max
    // Each location is a cv::Point3d that defaults to (0, 0, 0).
    cv::Point3d image_location;
    cv::Point3d world_absolute_location;
    cv::Point3d world_relative_location;
    cv::Point3d fusion_relative_location;
    obj_extract_rect_t rect;
    double disp_fore_ratio = 0.0;
    std::vector<cv::Mat> appearance;  // one 8 x 1 histogram per colour plane
    haar_featur_t haar;
} obj_extract_result_t;

// One extracted object. Copies share the pixel buffers of `appearance`.
typedef struct obj_extract_t {
    // The id defaults to 0, and matched starts false.
    int id = 0;
    bool matched = false;
    std::string source;  // "KDU1", "KDU2" (or "BOTH" once fused)
    disp_fore_t disp_fore;
    cnn_prefilter_result_t prefilter_result;
    obj_extract_result_t obj_extract_result;
} obj_extract_t;

// ---------------------------------------------------------------------------
// Tracking lines (histories are vectors, newest entry last).

class KalmanFilter;

// One location for each of the two sensors, so a history entry holds both.
typedef struct obj_tracking_image_location_t {
    cv::Point3d KDU1;
    cv::Point3d KDU2;
} obj_tracking_image_location_t;

typedef struct obj_tracking_length_t {
    int total = 0;
    int valid = 0;
} obj_tracking_length_t;

// One sequence number per sensor, both starting at 0.
typedef struct obj_tracking_time_t {
    int kdu_1_sequence = 0;
    int kdu_2_sequence = 0;
} obj_tracking_time_t;

typedef struct obj_tracking_base_t {
    int id = 0;
    int label = 0;
    obj_tracking_length_t length;
    // A vector of strings, newest last like the other histories.
    std::vector<std::string> hash;
    obj_tracking_time_t appear_time;
    obj_tracking_time_t loss_time;
} obj_tracking_base_t;

typedef struct obj_tracking_conf_t {
    std::vector<double> scale;
    std::vector<double> val;
    std::vector<double> stable;
} obj_tracking_conf_t;

typedef struct obj_tracking_location_t {
    // The corrected and predicted 2-D points are separate histories.
    std::vector<cv::Point2d> kf_corr;
    std::vector<cv::Point2d> kf_pred;
    std::vector<cv::Point3d> world_rel;
    std::vector<cv::Point3d> world_abs;
    std::vector<obj_tracking_image_location_t> image;
} obj_tracking_location_t;

typedef struct obj_tracking_height_t {
    std::vector<double> val;
    std::vector<double> stable;
    std::vector<double> raw;
} obj_tracking_height_t;

typedef struct obj_tracking_speed_t {
    std::vector<cv::Point3d> rel;
    std::vector<cv::Point3d> abs;
    std::vector<cv::Point3d> raw;
    std::vector<double> rel_int;
} obj_tracking_speed_t;

typedef struct obj_tracking_feature_t {
    std::vector<std::vector<double>> box;
    std::vector<double> prob;
    std::vector<double> iou;
    std::vector<obj_extract_rect_t> rect;
    obj_tracking_conf_t conf;
    obj_tracking_location_t location;
    std::vector<std::vector<double>> box_KDU1;
    std::vector<std::vector<double>> box_KDU2;
    obj_tracking_height_t height;
    obj_tracking_speed_t speed;
    std::vector<int> object_tracked;
    std::vector<int> source;
    int loss_target_cnt = 0;
    std::vector<int> match_range_level;
    std::vector<int> tracking_type;
    std::vector<std::vector<cv::Mat>> appearance;
    // A forward-declared type behind shared_ptr: null by default, and every copy of a line uses
    // the same filter object.
    std::shared_ptr<KalmanFilter> kalman_filter;
} obj_tracking_feature_t;

typedef struct obj_event_conf_t {
    std::vector<double> raw;
    std::vector<double> mean;
} obj_event_conf_t;

// Event histories are shared between copies of a line.
typedef struct obj_event_event_t {
    // Each default-constructed record allocates its own empty vectors, so these pointers are never
    // null unless reassigned. A copy that needs its own history must get new vectors, not copies
    // of the pointers.
    std::shared_ptr<std::vector<int>> enable = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> occurrence_times = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event_last_time = std::make_shared<std::vector<int>>();
    obj_event_conf_t conf;
} obj_event_event_t;

typedef struct obj_event_head_count_t {
    std::shared_ptr<std::vector<int>> enable = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> occurrence_times = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event_last_time = std::make_shared<std::vector<int>>();
    obj_event_conf_t conf;
} obj_event_head_count_t;

// FALLDOWN carries two more shared histories than the other events. A default obj_event_t
// therefore makes 6 + 5 × 4 = 26 vector allocations.
typedef struct obj_event_falldown_t {
    std::shared_ptr<std::vector<int>> enable = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> occurrence_times = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> event_last_time = std::make_shared<std::vector<int>>();
    obj_event_conf_t conf;
    std::shared_ptr<std::vector<int>> in_babystroller_region = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::vector<int>> in_falldown_history = std::make_shared<std::vector<int>>();
} obj_event_falldown_t;

typedef struct obj_event_post_process_t {
    bool enable = false;
    // Unlike the event histories, these are plain vectors and are copied by value.
    obj_tracking_height_t height;
} obj_event_post_process_t;

typedef struct obj_event_t {
    // Holds six event records plus the post-process part; BabyStroller, Crowded, Loitering and
    // WrongDirection share one layout.
    obj_event_falldown_t FALLDOWN;
    obj_event_event_t BabyStroller;
    obj_event_head_count_t HEAD_COUNT;
    obj_event_event_t Crowded;
    obj_event_event_t Loitering;
    obj_event_event_t WrongDirection;
    obj_event_post_process_t POST_PROCESS;
} obj_event_t;

// One tracking line of the world tracker.
typedef struct obj_tracking_result_t {
    obj_tracking_base_t BASE;
    obj_tracking_feature_t FEATURE;
    obj_event_t EVENT;
} obj_tracking_result_t;

// Cost diagnostics of a world-tracker match.
typedef struct obj_tracking_cost_specific_data_t {
    // Diagnostics for one candidate pairing; every numeric field starts at 0.
    std::string cnt_hash;
    std::string last_hash;
    cv::Point3d last_loc;
    cv::Point3d cnt_loc;
    double threshold = 0.0;
    double distance_diff = 0.0;
    double distance_cost = 0.0;
    double appearance_diff = 0.0;
    double appearance_cost = 0.0;
    double cost_val = 0.0;
} obj_tracking_cost_specific_data_t;

typedef struct obj_tracking_cost_specific_t {
    int cnt_length = 0;
    int last_length = 0;
    // data_length is a separate count; no code here ties it to data.size().
    int data_length = 0;
    std::vector<obj_tracking_cost_specific_data_t> data;
} obj_tracking_cost_specific_t;

// One line of the image-plane tracker.
typedef struct obj_trackingImage_location_t {
    std::vector<cv::Point2d> kf_corr;
    std::vector<cv::Point2d> kf_pred;
    std::vector<cv::Point3d> world_rel;
    std::vector<cv::Point3d> world_abs;
    // One cv::Point3d per entry, where the world tracker keeps a per-sensor pair.
    std::vector<cv::Point3d> image;
} obj_trackingImage_location_t;

// Mirrors the world feature set without rect and the per-sensor boxes; it too shares its Kalman
// filter between copies.
typedef struct obj_trackingImage_feature_t {
    std::vector<std::vector<double>> box;
    std::vector<double> prob;
    std::vector<double> iou;
    obj_tracking_conf_t conf;
    obj_trackingImage_location_t location;
    obj_tracking_height_t height;
    obj_tracking_speed_t speed;
    std::vector<int> object_tracked;
    std::vector<int> source;
    int loss_target_cnt = 0;
    std::vector<int> match_range_level;
    std::vector<int> tracking_type;
    std::vector<std::vector<cv::Mat>> appearance;
    std::shared_ptr<KalmanFilter> kalman_filter;
} obj_trackingImage_feature_t;

// Uses the same BASE and EVENT records as the world tracking line, so the event histories are
// shared between copies in the same way.
typedef struct obj_trackingImage_result_t {
    obj_tracking_base_t BASE;
    obj_trackingImage_feature_t FEATURE;
    obj_event_t EVENT;
} obj_trackingImage_result_t;
