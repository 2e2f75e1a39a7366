#pragma once

// Post-processing of the world tracker's lines after each frame.
//
// Head lines (post_process): a line that began in a sensor's "no_new_head" region and
// whose recent stable heights are an adult's is not reported (POST_PROCESS.enable
// false, decided anew every frame); every head line keeps a second height history in
// which sudden rises of the measured height are held back. Luggage lines (add_enable)
// are all reported. Owns one region set per sensor directory; the lines are the
// caller's, changed in place on the caller's thread.

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "algoapi/esca/escalatortype.h"

class Region_Tessan;

class PostProcesser {
public:
    // One region set per directory, in order; then config["POST_PROCESS"]'s
    // "child_height_threshold", "height_jump_detect_frame_count" (at least 1, else a
    // std::runtime_error naming it) and "height_jump_threshold". With no directory
    // nothing is read and the thresholds stay 0.
    PostProcesser(std::vector<std::string> config_paths, const Json::Value& config);
    ~PostProcesser();

    void post_process(std::vector<obj_tracking_result_t>& tracking_lines) const;
    static void add_enable(std::vector<obj_tracking_result_t>& tracking_lines);
    bool is_location_in_no_new_head(cv::Point3d location) const;
    bool is_adult(const obj_tracking_result_t& line) const;
    void avoid_child_height_jump(obj_tracking_result_t& line) const;

private:
    std::vector<std::unique_ptr<Region_Tessan>> m_region_instance_list;
    int m_child_height_threshold = 0;
    int m_height_jump_detect_frame_count = 0;
    int m_height_jump_threshold = 0;
};
