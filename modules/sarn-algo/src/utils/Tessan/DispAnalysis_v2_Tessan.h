#pragma once

// Disparity analysis of one sensor: the clean-up of every raw disparity frame and
// the searches for a blob's reference pixel.
//
// Takes the sensor's raw 8-bit disparity frame (320 rows x 240 columns) and gives the
// cleaned 16-bit signed image (converted, closed 3 x 3, median 3 x 3) that the
// background, the Haar feature and every search work on. The searches take a
// disparity image, a contour (image pixels, x = column) and, for the tallest-layer
// search, the contour's box (x_min, y_min, x_max, y_max); they answer a pixel of the
// image, (0, 0) when nothing qualifies. Failures are soft assertions, never thrown.
//
// Owned by the sensor's object extractor and called on its thread only; besides the
// configuration it keeps no state between calls.

#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

class DispAnalysis_v2_Tessan {
public:
    // Reads the five keys of config["DispAnalysis"]; a missing key throws
    // std::runtime_error("node is null"), a value of the wrong type one naming its key.
    // The directory is not used.
    DispAnalysis_v2_Tessan(std::string config_path, Json::Value config, const Json::Value& save_image_paths,
                           bool debug);

    // out = the raw frame converted to CV_16S, closed 3 x 3 and median-filtered 3 x 3.
    // The raw frame is not changed. In debug mode the result is written as an image.
    void update_image(const cv::Mat& in_disp, const std::string& in_source, int in_sequence, cv::Mat& out_image);

    // Lowers a cut from the contour's largest disparity until the blobs above it have
    // at least disp_area_threshold pixels in all and the weighted centroid of the
    // largest blob lies deeper inside that blob than max_disp_distance_threshold_ratio
    // times the box's smaller side. (0, 0) when no layer qualifies or the box is empty.
    cv::Point get_tallest_contour_centroid_filter_border(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                                         const std::vector<double>& in_box);
    // The same search stopping at the first layer that reaches the area, without the
    // depth test. Offered to callers; the extractor does not use it.
    cv::Point get_tallest_contour_centroid(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                           const std::vector<double>& in_box);
    // The older search through get_max_layer_centroid_and_search_line_of_contour
    // (core/utils.h), with a shrink of 0. Offered; not used by the extractor.
    cv::Point get_tallest_contour_centroid_old(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                               const std::vector<double>& in_box);

    // Weighted centroid of the contour's convex fill; (0, 0) when the fill fails or
    // holds no weight.
    cv::Point get_contour_centroid(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour);

    // Share of the polygon's convex fill whose value is above 0; 0 when the fill
    // holds no pixel.
    double get_disp_area_fore_ratio(const cv::Mat& in_image, const std::vector<cv::Point>& in_polygon);

    // Always empty. Offered for compatibility.
    std::vector<cv::Point3d> _get_fillConvex(const cv::Mat& in_image, const std::vector<cv::Point>& in_contour);

    int disp_area_threshold() const { return m_disp_area_threshold; }
    double max_disp_distance_threshold_ratio() const { return m_max_disp_distance_threshold_ratio; }

private:
    // The two tallest-layer searches: with the depth test a layer whose centroid fails
    // is passed over; without it the first layer that reaches the area decides.
    cv::Point tallest_layer_search(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                   const std::vector<double>& in_box, bool in_depth_test) const;

    Json::Value m_saved_paths;
    bool m_debug;
    int m_disp_area_threshold;
    double m_max_disp_distance_threshold_ratio;
    double m_shrink_x_length_ratio;
    double m_search_line_diff_threshold;
    double m_search_line_max_diff_threshold;
};

// Weighted centroid of the contour in the image: over the convex fill, with integer
// sums m00 = sum v, m10 = sum x v, m01 = sum y v of the pixels whose value v lies in
// 0 .. the fill's largest value, out = (rect.x + m10 / m00, rect.y + m01 / m00), each
// truncated. False (out unchanged) when the fill fails or m00 is 0.
bool get_max_layer_centroid_of_contour(const cv::Mat& in_disp, const std::vector<cv::Point>& in_contour,
                                       cv::Point& out_point);

// The debug path of one image of the pipeline: paths["image_precoessing"]["kdu_1"]
// (source "KDU1", "kdu_2" for any other source)[key] as text, or "" when any level is
// missing or not of the expected kind.
std::string disparity_debug_path(const Json::Value& in_paths, const std::string& in_source, const char* in_key);
