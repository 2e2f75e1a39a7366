/*
 * Declares the tracker: per-unit frame detection, conversion of a detection result to and from a
 * string, and tracking over a list of per-unit results.
 */
#pragma once
// Stand-in: the tracker interface as the frame pipeline calls it. Replaced by
// modules/sarn-algo/include/algoapi/tessan/TessanTracker.h.

#include <string>
#include <vector>

#include "algoapi/tessan/tessantype.h"

class TessanTracker {
public:
    TessanTracker();
    ~TessanTracker();
    bool init(const std::string& root_path, const std::string& dat_name, int kdu_count);
    bool frame_detect(int kdu_id, track_image_frame_t& in_image_frame, frame_detect_result_t& out_frame_detect_result);
    std::string frame_detect_result_serialize(const frame_detect_result_t& in_frame_detect_result);
    bool frame_detect_result_deserialize(const std::string& json_string, frame_detect_result_t& out_frame_detect_result);
    // Combines the results of all units for one moment into one track result, stamped with a time
    // and one sequence number per unit.
    void track_object_list(const std::vector<frame_detect_result_t>& in_kdu_frame_detect_list, int timestamp,
                           int kdu_1_sequence, int kdu_2_sequence, track_result_t& out_track_result);
};
