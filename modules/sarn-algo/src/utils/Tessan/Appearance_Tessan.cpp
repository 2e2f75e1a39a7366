/*
 * Computes a colour signature for a box in the current frame. src_update keeps the frame.
 * appearance_cal turns the box into a rectangle and passes it through
 * get_object_appearance_hist_list to get_appearance. get_appearance clips the box, cuts out the
 * sub-image, splits it into Y, Cr, Cb, hue and saturation planes, and counts each plane into an
 * 8-bin histogram divided by the box's pixel count. A failure at any level is logged through the
 * track-assert helpers and returned as false, and appearance_cal returns nothing to its caller.
 */
#include "utils/Tessan/Appearance_Tessan.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

namespace {

// The frame size the box is clipped to before it is cut to the image.
constexpr long long kFrameWidth = 640;
constexpr long long kFrameHeight = 480;

// Example: x = -10 with width 50 gives x 0 and width 40. Widths are only kept within 0..640, not
// within the frame's right edge.
int clamp_to(long long value, long long high) {
    return static_cast<int>(std::min(std::max(value, 0LL), high));
}

}  // namespace

Appearance_Tessan::Appearance_Tessan(const Json::Value& /*config*/) {}

void Appearance_Tessan::src_update(const cv::Mat& image) {
    m_rgb_image = image;
}

void Appearance_Tessan::appearance_cal(const std::vector<double>& bbox, std::vector<cv::Mat>& out_result) {
    cv::Rect bbox_rect = bbox_to_cv_rect(bbox);
    if (!get_object_appearance_hist_list(m_rgb_image, bbox_rect, out_result)) {
        track_assert_impl_log("get_object_appearance_hist_list(m_rgb_image, bbox_rect, out_result)", __FILE__, __LINE__,
                              true);
    }
}

bool Appearance_Tessan::get_object_appearance_hist_list(const cv::Mat& in_rgb_image, cv::Rect& bbox,
                                                        std::vector<cv::Mat>& out_appearance) {
    return TRACK_ASSERT_LOG(get_appearance(in_rgb_image, bbox, out_appearance));
}

bool Appearance_Tessan::get_appearance(const cv::Mat& in_rgb_image, cv::Rect& in_out_appearance_image_bbox,
                                       std::vector<cv::Mat>& out_appearance) {
    cv::Rect& box = in_out_appearance_image_bbox;
    const long long x = box.x;
    const long long y = box.y;
    const int clipped_x = clamp_to(x, kFrameWidth);
    const int clipped_y = clamp_to(y, kFrameHeight);
    box = cv::Rect(clipped_x, clipped_y, clamp_to(x + box.width - clipped_x, kFrameWidth),
                   clamp_to(y + box.height - clipped_y, kFrameHeight));

    cv::Mat bb_rgb_image;
    // The clipped box is cut out of the image. Returning here happens before out_appearance is
    // cleared, so the caller's previous histograms stay in place.
    if (!TRACK_ASSERT_LOG(opencv_submat(in_rgb_image, in_out_appearance_image_bbox, bb_rgb_image, true))) {
        return false;
    }
    object_cost_image_struct_t cost_images;
    get_object_appearance_image(bb_rgb_image, cost_images);
    const cv::Mat object_cost_image_list[] = {cost_images.y_image, cost_images.cb_image, cost_images.cr_image,
                                              cost_images.h_image, cost_images.s_image};
    // Dividing by the cut box's pixel count makes each 8-bin histogram over 0..255 sum to 1.
    const double pixel_count = static_cast<double>(bb_rgb_image.rows) * bb_rgb_image.cols;

    out_appearance.clear();
    // g_appearance_hist_count is 5, matching the five planes in object_cost_image_list. A failure
    // partway leaves out_appearance holding only the histograms made before it.
    for (int i = 0; i < g_appearance_hist_count; ++i) {
        cv::Mat hist;
        if (!opencv_calc_gray_hist(object_cost_image_list[i], hist, g_appearance_hist_size, 0, 256)) {
            track_assert_impl_log("opencv_calc_gray_hist(object_cost_image_list[i], hist, g_appearance_hist_size)",
                                  __FILE__, __LINE__, true);
            return false;
        }
        out_appearance.push_back(hist / pixel_count);
    }
    return true;
}

void Appearance_Tessan::get_object_appearance_image(const cv::Mat& in_object_bb_image,
                                                    object_cost_image_struct_t& out_cost_image_list) {
    cv::Mat ycrcb;
    cv::Mat hsv;
    cv::cvtColor(in_object_bb_image, ycrcb, cv::COLOR_BGR2YCrCb);
    // The _FULL conversion spreads hue over 0..255 instead of 0..179, so the eight 32-wide bins
    // cover the whole hue circle.
    cv::cvtColor(in_object_bb_image, hsv, cv::COLOR_BGR2HSV_FULL);
    std::vector<cv::Mat> ycrcb_planes;
    std::vector<cv::Mat> hsv_planes;
    cv::split(ycrcb, ycrcb_planes);
    cv::split(hsv, hsv_planes);
    // cv::split of a YCrCb image yields Y, Cr, Cb in that order. The HSV value plane is not used.
    out_cost_image_list.y_image = ycrcb_planes[0];
    out_cost_image_list.cb_image = ycrcb_planes[1];
    out_cost_image_list.cr_image = ycrcb_planes[2];
    out_cost_image_list.h_image = hsv_planes[0];
    out_cost_image_list.s_image = hsv_planes[1];
}
