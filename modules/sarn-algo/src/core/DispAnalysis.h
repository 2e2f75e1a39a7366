#pragma once

// Smoothing of a raw disparity image before anything else looks at it.

#include <opencv2/core.hpp>

class DispAnalysis {
public:
    // CV_16S copy, closed with a 5 x 5 rectangle, median of 3, closed with a 7 x 7
    // rectangle. Input and output may be the same image.
    bool preprocess(const cv::Mat& in_disparity_image, cv::Mat& out_image);
};
