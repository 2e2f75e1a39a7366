/*
 * Smooths a disparity image by closing, median filtering and closing again, working on a clone so
 * the caller's image is untouched even when it is also the output.
 */
#include "core/DispAnalysis.h"

#include <opencv2/imgproc.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

bool DispAnalysis::preprocess(const cv::Mat& in_disparity_image, cv::Mat& out_image) {
    cv::Mat working = in_disparity_image.clone();
    if (!TRACK_ASSERT_SILENT(opencv_mat_convert_to(working, working, CV_16S))) {
        return false;
    }
    cv::morphologyEx(working, working, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::Mat median;
    cv::medianBlur(working, median, 3);
    cv::morphologyEx(median, out_image, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
    return true;
}
