/*
 * Marks tracked head lines as reported or not, and keeps for each a height history in which rises
 * are held back, using per-sensor regions and thresholds read once at construction. Each
 * post_process call visits every line in turn. It computes the enable flag from the line's first
 * relative world location and its recent stable heights. Then avoid_child_height_jump appends one
 * entry to each post-processed height history. Luggage lines skip all of this and only receive the
 * enable flag through add_enable.
 */
#include "track/Tessan/PostProcesser.h"

#include <stdexcept>

#include "core/utils.h"
#include "track/tracking/TrackingWorld.h"
#include "utils/Tessan/Region_Tessan.h"
#include "utils/Tessan/config_read.h"

PostProcesser::PostProcesser(std::vector<std::string> config_paths, const Json::Value& config) {
    for (const std::string& path : config_paths) {
        m_region_instance_list.push_back(std::make_unique<Region_Tessan>(path));
    }
    if (config_paths.empty()) {
        return;
    }
    const Json::Value node = config_member(config, "POST_PROCESS");
    m_child_height_threshold = config_int(node, "child_height_threshold");
    m_height_jump_detect_frame_count = config_int(node, "height_jump_detect_frame_count");
    m_height_jump_threshold = config_int(node, "height_jump_threshold");
    // The jump test looks back this many post-processed heights.
    if (m_height_jump_detect_frame_count < 1) {
        throw std::runtime_error("POST_PROCESS.height_jump_detect_frame_count: must be at least 1");
    }
}

PostProcesser::~PostProcesser() = default;

void PostProcesser::post_process(std::vector<obj_tracking_result_t>& tracking_lines) const {
    for (obj_tracking_result_t& line : tracking_lines) {
        const std::vector<cv::Point3d>& world_rel = line.FEATURE.location.world_rel;
        // A line with no relative locations counts as outside the region and so stays enabled.
        const bool in_region = !world_rel.empty() && is_location_in_no_new_head(world_rel.front());
        line.EVENT.POST_PROCESS.enable = !(in_region && is_adult(line));
        avoid_child_height_jump(line);
    }
}

void PostProcesser::add_enable(std::vector<obj_tracking_result_t>& tracking_lines) {
    for (obj_tracking_result_t& line : tracking_lines) {
        line.EVENT.POST_PROCESS.enable = true;
    }
}

bool PostProcesser::is_location_in_no_new_head(cv::Point3d location) const {
    for (const std::unique_ptr<Region_Tessan>& regions : m_region_instance_list) {
        if (regions->is_in_range(location, "no_new_head", "world")) {
            return true;
        }
    }
    return false;
}

bool PostProcesser::is_adult(const obj_tracking_result_t& line) const {
    // The mean that get_vector_last_mean_value gives for the last 40 stable heights must lie
    // strictly above the threshold.
    return get_vector_last_mean_value(line.FEATURE.height.stable, 40) > m_child_height_threshold;
}

void PostProcesser::avoid_child_height_jump(obj_tracking_result_t& line) const {
    const std::vector<double>& raw = line.FEATURE.height.raw;
    obj_tracking_height_t& post = line.EVENT.POST_PROCESS.height;
    // A line without a raw height appends nothing, so the post histories gain one entry only for
    // each call where raw heights exist.
    if (raw.empty()) {
        return;
    }
    const size_t k = static_cast<size_t>(m_height_jump_detect_frame_count);
    // Holds back a rise once raw has more than k + 3 entries and the held history has at least k.
    // If the newest raw height exceeds the held height k entries back by more than the threshold,
    // the previous held height is repeated. Example: with k 5 and threshold 30, a held height of
    // 110 five entries back and a newest raw of 150 differ by 40, so the last held value is
    // appended. Falls are never held.
    const bool held = raw.size() > k + 3 && post.raw.size() >= k &&
                      raw.back() - post.raw[post.raw.size() - k] > m_height_jump_threshold;
    post.raw.push_back(held ? post.raw.back() : raw.back());
    // val smooths the held heights over the last five.
    post.val.push_back(get_vector_last_mean_value(post.raw, 5));
    const std::vector<int>& types = line.FEATURE.tracking_type;
    // When the last tracking type is 2, the line's own latest stable height is copied; otherwise
    // fullest_bins_upper_edge over the smoothed heights, called with 40, 0 and 200, supplies it.
    if (!types.empty() && types.back() == 2 && !line.FEATURE.height.stable.empty()) {
        post.stable.push_back(line.FEATURE.height.stable.back());
    } else {
        post.stable.push_back(fullest_bins_upper_edge(post.val, 40, 0.0, 200.0));
    }
}
