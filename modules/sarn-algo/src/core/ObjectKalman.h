#pragma once

// Frame-to-frame tracking of object records with one Kalman filter per line.
//
// kalman_object_list pairs last frame's lines with this frame's measurements,
// starts a numbered line for every unpaired measurement, continues every paired
// line with its measurement and every unpaired line with its own last state, and
// sorts the results into live and dropped lines. The results are copies that share
// the histories of the records they came from.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "core/Kalman.h"
#include "core/ObjMeta.h"
#include "core/ObjectCombiner.h"

typedef struct object_kalman_instance_t {
    int object_no = 0;
    Kalman* kalman = nullptr;  // owned by the list
} object_kalman_instance_t;

class ObjectKalman {
public:
    // in_fps is not kept; kalman_decrease_count is stored only.
    ObjectKalman(int in_fps, int kalman_decrease_count);
    ~ObjectKalman();
    ObjectKalman(const ObjectKalman&) = delete;
    ObjectKalman& operator=(const ObjectKalman&) = delete;

    // One frame. out_object_list is replaced; dropped lines are appended to
    // out_lost_object_list, which the caller empties when it wants to.
    void kalman_object_list(std::vector<ObjMeta>& in_current_measure_list, std::vector<ObjMeta>& in_last_corrected_list,
                            match_type_t object_type, std::vector<ObjMeta>& out_object_list,
                            std::vector<ObjMeta>& out_lost_object_list);

    // A filter with the tracker's matrices, started at the record's m_X, m_Y.
    void new_kalman(const ObjMeta& in_object, Kalman** out_kalman);
    // The record's filter (the last listed for its number); made and listed when
    // missing, after moving the record's m_X, m_Y to its relative x and y.
    void get_kalman_filter(ObjMeta& in_object, Kalman** out_instance);
    // Deletes the filters of numbers not in the list.
    void remove_unused_instance(const std::vector<ObjMeta>& in_object_list);
    // A copy of the record (sharing histories) at the filter's predicted position and velocity.
    void kalman_predict_object(ObjMeta& in_last_corrected_object, ObjMeta& out_predicted_current_object);
    // A copy of the prediction at the corrected position and velocity with the
    // measurement's height; out_corrected_object is left as it was when the filter fails.
    void kalman_correct_single_pair(ObjMeta& in_predicted_current_object, ObjMeta& in_current_measure_object,
                                    ObjMeta& out_corrected_object);
    // Starts a tracking line on the record of an unpaired measurement (always true).
    bool on_new_object(ObjMeta& in_out_new_object);
    // Extends a line by one matched (OBJECT_STATUS_TRACK) or missed
    // (OBJECT_STATUS_MISS) frame; other statuses do nothing. Should the filter fail
    // to correct, its state is kept and the line takes the measured position.
    void update_tracking_object(ObjMeta& in_out_last_object, ObjMeta& in_current_object,
                                object_status_t object_status);

    std::vector<object_kalman_instance_t> m_kalman_list;
    uint32_t m_new_object_id = 0;
    int m_kalman_decrease_count = 0;
    cv::Mat m_cost_mat;
    cv::Mat m_world_distance_mat;
    cv::Mat m_sigmoid_world_distance_mat;
    cv::Mat m_appearance_distance_mat;
    cv::Mat m_sigmoid_appearance_distance_mat;
};

// out_mat becomes a new 4 x 1 double column (m_X, m_Y, m_Vx, m_Vy).
void object_kalman_object_to_mat(const ObjMeta& in_object, cv::Mat& out_mat);
// m_X, m_Y, m_Vx, m_Vy from rows 0 to 3 of column 0 (a matrix of fewer rows changes nothing).
void mat_to_object(const cv::Mat& in_mat, ObjMeta& out_object);
