#pragma once

// Conversions between the coordinate systems of one stereo sensor:
//   disparity point (u, v, d): column and row of the 320-wide disparity image and the
//     disparity as delivered (shifted; the unshifted disparity is d + disparity_shift);
//   camera point (X, Y, Z) of the rectified left camera, Z the depth;
//   world point (x, y, z) of the installation, z the height.
// Also scales points, contours and rectangles between the disparity image and the
// colour image (twice as large) and projects world rectangles into the disparity image.

#include <vector>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"
#include "core/GroundHeightCurve.h"

int get_original_disparity(int in_shifted_disparity, const kdu_remap_parameter_t& in_remap_parameter);
int get_shifted_disparity(int in_original_disparity, const kdu_remap_parameter_t& in_remap_parameter);

class CoordinateTransformer {
public:
    // Copies what it needs; the caller's records may change or go away afterwards.
    // Without a world transform (null or not inited) the world conversions refuse
    // to work (logged assertion, zero points, false results).
    CoordinateTransformer(const track_core_config_t& in_core_config, const kdu_intrinsic_config_t* in_intrinsic_config,
                          const kdu_transformer_config_t* in_transformer_config);
    ~CoordinateTransformer();

    cv::Point3d image_disparity_to_camera320_coordinate(const cv::Point3d& in_disparity_point) const;
    cv::Point3d camera320_coordinate_to_image_disparity(const cv::Point3d& in_camera_320_point) const;
    cv::Point3d camera320_coordinate_to_camera640_coordinate(const cv::Point3d& in_camera_320_point) const;
    cv::Point3d camera640_coordinate_to_camera320_coordinate(const cv::Point3d& in_camera640_point) const;
    cv::Point3d image_disparity_to_camera640_coordinate(const cv::Point3d& in_disparity_point) const;
    cv::Point3d camera640_coordinate_to_image_disparity(const cv::Point3d& in_camera640_point) const;
    cv::Point3d camera640_coordinate_to_world_coordinate(const cv::Point3d& in_camera640_point) const;
    cv::Point3d world_coordinate_to_camera640_coordinate(const cv::Point3d& in_world_point) const;

    bool image_point_to_world_point_complex(const cv::Point3d& in_disparity_point, cv::Point3d& out_world_point) const;
    bool image_point_to_world_point(double image_x, double image_y, double image_depth,
                                    cv::Point3d& out_world_point) const;
    bool world_point_to_disparity_point_complex(double world_x, double world_y, double world_z,
                                                cv::Point3d& out_disparity_point) const;
    bool world_point_to_disparity_point(double world_x, double world_y, double world_z,
                                        cv::Point3d& out_disparity_point) const;
    bool image_point_to_world_relative_point(double image_x, double image_y, double image_depth,
                                             cv::Point3d& out_world_absolute_location,
                                             cv::Point3d& out_world_relative_location,
                                             const GroundHeightCurve* ground_heightcurve) const;
    bool world_point_to_image640_point(const cv::Point3d& in_world_point, cv::Point2d& out_image_point) const;

    cv::Point2d image320_to_image640_coordinate(const cv::Point2d& in_point) const;
    cv::Point image640_to_image320_coordinate(const cv::Point& in_point) const;
    std::vector<std::vector<cv::Point>> image320_contour_to_image640_contour(
        const std::vector<std::vector<cv::Point>>& in_contours) const;
    std::vector<std::vector<cv::Point>> image640_contour_to_image320_contour(
        const std::vector<std::vector<cv::Point>>& in_contours) const;
    std::vector<cv::Rect> image320_rect_to_image640_rect(const std::vector<cv::Rect>& in_rects) const;

    bool world_region_to_image_region(const cv::Rect& world_region, const track_core_config_t& in_config_params,
                                      int default_height, std::vector<cv::Point2d>& out_image_region) const;
    bool world_region_to_image_region_with_ground_height(const cv::Rect& world_region,
                                                         const track_core_config_t& in_config_params,
                                                         int default_height, std::vector<cv::Point>& out_image_region,
                                                         const GroundHeightCurve* ground_heightcurve) const;

    // One row per point (u, v, shifted disparity; any single-channel depth, at least
    // three columns) to an N x 3 matrix of doubles (x, y, z). The input is not changed.
    // Rows that cannot be converted hold zeros and make the result false.
    bool image_point_list_to_world_complex(const cv::Mat& in_image_points, cv::Mat& out_world_points) const;
    bool image_point_list_to_world(const cv::Mat& in_image_points, cv::Mat& out_world_points) const;

private:
    cv::Point2d principal_point() const;
    bool has_world_frame() const;

    track_core_config_t m_core_config;
    kdu_intrinsic_config_t m_intrinsic_config;
    kdu_transformer_config_t m_transformer_config;
    cv::Mat m_transpose_rotation_mat;
};
