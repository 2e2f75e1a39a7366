/*
 * Finds where a head lies inside a box of the disparity image. `box_corners_of_contour` turns a
 * contour into a four-corner box. `centroid_and_search_line_of_box` takes the centroid of the
 * box's top disparity layers and the search line through it, rounded to integer points.
 * `head_location_in_box` runs that step first and then walks the line with
 * `max_height_location_in_contour`. Its outputs are written only when both steps succeed.
 */
#include "core/HeadLocation.h"

#include <cmath>

#include "core/opencv_wrapper.h"
#include "core/utils.h"

std::vector<cv::Point> box_corners_of_contour(const std::vector<cv::Point>& in_contour) {
    cv::Rect rect;
    // A failed bounding-rect call or a zero-sized rectangle is treated like an empty contour, so
    // callers always get either four corners or none.
    if (in_contour.empty() || !opencv_contour_bounding_rect(in_contour, rect) || rect.width <= 0 ||
        rect.height <= 0) {
        return {};
    }
    // The right and bottom edges are the last pixels inside the rectangle, so Rect(2, 3, 4, 5)
    // gives corners (2,3), (5,3), (5,7) and (2,7).
    const int right = rect.x + rect.width - 1;
    const int bottom = rect.y + rect.height - 1;
    return {{rect.x, rect.y}, {right, rect.y}, {right, bottom}, {rect.x, bottom}};
}

bool centroid_and_search_line_of_box(const cv::Mat& in_disparity_image, const std::vector<cv::Point>& in_box,
                                     cv::Point3i& out_centroid_point, std::vector<cv::Point3i>& out_search_line) {
    if (in_box.size() < 4 || in_disparity_image.empty()) {
        return false;
    }
    cv::Point centroid;
    std::vector<cv::Point3d> search_line;
    int max_disparity_value = 0;
    if (!get_max_layer_centroid_and_search_line_of_contour(in_disparity_image, in_box, centroid, search_line,
                                                           max_disparity_value, 0.0)) {
        return false;
    }
    // The disparity stored in z is the pixel value at the centroid itself, not the highest layer
    // value found inside the box.
    int centroid_disparity = 0;
    opencv_get_gray_point_value(in_disparity_image, centroid, centroid_disparity);
    out_centroid_point = cv::Point3i(centroid.x, centroid.y, centroid_disparity);
    out_search_line.clear();
    for (const cv::Point3d& p : search_line) {
        // `std::lround` rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
        out_search_line.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)),
                                     static_cast<int>(std::lround(p.z)));
    }
    return true;
}

bool head_location_in_box(const std::vector<cv::Point>& in_box, const cv::Mat& in_disparity_image,
                          const CoordinateTransformer* in_coordinate_transformer,
                          const GroundHeightCurve* in_height_curve, cv::Point3i& out_head_point,
                          cv::Point3d& out_world_location, cv::Point3i& out_centroid_point,
                          std::vector<cv::Point3i>& out_search_line) {
    cv::Point3i centroid_point;
    std::vector<cv::Point3i> search_line;
    if (!centroid_and_search_line_of_box(in_disparity_image, in_box, centroid_point, search_line)) {
        return false;
    }
    // The walk's own centroid is discarded; the centroid reported is the one of the box's top
    // layers from the first step.
    cv::Point3i unused_centroid;
    if (!max_height_location_in_contour(in_box, in_disparity_image, in_coordinate_transformer, in_height_curve,
                                        out_head_point, out_world_location, unused_centroid, search_line)) {
        return false;
    }
    // The outputs are assigned only here, so on either failure the caller's centroid and search
    // line keep their old values.
    out_centroid_point = centroid_point;
    out_search_line = search_line;
    return true;
}
