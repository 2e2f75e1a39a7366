#pragma once

// The tracker of the algorithm library as the frame pipeline uses it.
//
// init builds, from the algorithm directory (alg_config.json and kdu_<i>/ per
// sensor), one object extractor per sensor, the two-sensor fusion, a world tracker
// for heads and one for luggage and the head post-processor. frame_detect runs one
// sensor's extractor on one frame (colour image, disparity image, network boxes) and
// gives its heads and luggage; track_object_list takes the results of one fused frame
// (one per configured sensor, in sensor order), fuses two sensors, tracks heads and
// luggage and gives the tracking lines, which the tracker keeps from frame to frame.
// The two text operations turn a frame's result into JSON text and back.
//
// Threads: none started, no lock. frame_detect of different sensors may run on
// different threads, and track_object_list on another one, as long as two calls for
// one sensor, or two track_object_list calls, never overlap. init must succeed before
// either; it throws std::runtime_error for a missing or unusable configuration value.

#include <memory>
#include <string>
#include <vector>

#include "algoapi/tessan/tessantype.h"

class ObjExtractor;
class TrackingWorld;
class PostProcesser;
class Kdu_Fusion;
class ObjMeta;

class __attribute__((visibility("default"))) TessanTracker {
public:
    TessanTracker();
    ~TessanTracker();

    TessanTracker(const TessanTracker&) = delete;
    TessanTracker& operator=(const TessanTracker&) = delete;

    // False (nothing built) for kdu_count below 1 and for a second init after a
    // successful one.
    bool init(const std::string& root_path, const std::string& dat_name, int kdu_count);

    // False, with both lists emptied, before a successful init or for a sensor index
    // outside 0 .. kdu_count - 1.
    bool frame_detect(int kdu_id, track_image_frame_t& in_image_frame,
                      frame_detect_result_t& out_frame_detect_result);

    std::string frame_detect_result_serialize(frame_detect_result_t& in_frame_detect_result);
    // A text that cannot be read gives false and two empty lists.
    bool frame_detect_result_deserialize(std::string& json_string, frame_detect_result_t& out_frame_detect_result);

    // A missing result of a configured sensor counts as empty lists (logged). Before a
    // successful init the output is emptied.
    void track_object_list(const std::vector<frame_detect_result_t>& in_kdu_frame_detect_list, int timestamp,
                           int kdu_1_sequence, int kdu_2_sequence, track_result_t& out_track_result);

    // Offered for older callers; not used by the pipeline.
    bool track(std::vector<track_image_frame_t>& in_param_list);
    void track_post_process(std::vector<ObjMeta>& tracked_current_head_list,
                            std::vector<ObjMeta>& tracked_current_buggage_list);

private:
    int m_kdu_count = 0;
    std::vector<std::unique_ptr<ObjExtractor>> m_obj_extractor_list;
    std::unique_ptr<TrackingWorld> m_head_tracking_instance;
    std::unique_ptr<TrackingWorld> m_buggage_tracking_instance;
    std::unique_ptr<PostProcesser> m_post_processer_instance;
    std::vector<ObjMeta> m_last_track_head_list;
    std::vector<ObjMeta> m_last_track_buggage_list;
    std::vector<ObjMeta> m_out_filtered_current_object_list;
    std::unique_ptr<Kdu_Fusion> m_head_kdu_fusion_instance;
    std::vector<obj_tracking_result_t> m_head_tracking_line;
    std::vector<obj_tracking_result_t> m_buggage_tracking_line;
    bool m_inited = false;
};
