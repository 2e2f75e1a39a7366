#pragma once

// Tracks network detections of one type in image coordinates: each confident
// detection becomes a record at the centre of its contour, and the object Kalman
// tracker continues the lines from frame to frame in image match mode.

#include <vector>

#include "core/ObjMeta.h"
#include "core/ObjectKalman.h"

class BoundingBoxTracker {
public:
    BoundingBoxTracker(int fps, int kalman_decrease_count, double in_confidence_threshold);
    ~BoundingBoxTracker();
    BoundingBoxTracker(const BoundingBoxTracker&) = delete;
    BoundingBoxTracker& operator=(const BoundingBoxTracker&) = delete;

    // One frame: the detections of in_target_type with prob strictly above the
    // threshold are tracked; in_out_track_list becomes this frame's live lines, each
    // with its velocity. cnn_cost_threshold and frame_index do not change the result.
    void track_image_coordinate(double cnn_cost_threshold, cnn_object_type_t in_target_type,
                                std::vector<ObjMeta>& in_out_track_list, int frame_index,
                                const std::vector<inner_cnn_object_t>& in_current_frame_cnn_list);

    int m_fps = 0;
    ObjectKalman* m_object_kalman = nullptr;
    double m_confidence_threshold = 0.0;
};

// Appends one record per detection whose contour has a centre (x, y, default height
// 60), with the detection and its probability.
void bb_tracker_cnn_to_object(const std::vector<inner_cnn_object_t>& in_cnn_object_list, int frame_index,
                              std::vector<ObjMeta>& out_converted_cnn_object_list);
