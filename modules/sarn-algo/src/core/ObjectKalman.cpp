/*
 * Keeps one constant-velocity Kalman filter per tracking line, keyed by the line's m_No, and uses
 * it to carry lines from frame to frame. kalman_object_list drives each frame. It frees the
 * filters of lines no longer in the last list, then pairs last lines with this frame's
 * measurements through match_two_object_list_v2. For each pair it updates a matched line, starts a
 * new line from an unmatched measurement, or advances an unmatched line with a miss record built
 * from its own last state. update_tracking_object appends the measurement to the line's histories,
 * predicts and corrects the filter, then runs the status's line updater for height, confidence,
 * track count and match gate. Filters are created lazily by get_kalman_filter and owned by
 * m_kalman_list until they are pruned or the object is destroyed.
 */
#include "core/ObjectKalman.h"

#include <sys/time.h>

#include "core/TrackLog.h"
#include "core/TrackingLineUpdater.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"

namespace {

// Last element of values, or fallback when it is empty, so a line without history falls back to
// its current field.
template <typename T>
T last_or(const std::vector<T>& values, const T& fallback) {
    return values.empty() ? fallback : values.back();
}

// The miss object: a default record carrying the line's latest state, so that a
// missed line is corrected with its own last relative location.
ObjMeta miss_object(const ObjMeta& last) {
    ObjMeta miss;
    miss.current_kdu1_hash = last.current_kdu1_hash;
    miss.current_kdu2_hash = last.current_kdu2_hash;
    miss.current_hash = last.current_hash;
    miss.m_kdu1_image_location = last_or(*last.m_kdu1_image_location_history, last.m_kdu1_image_location);
    miss.m_kdu2_image_location = last_or(*last.m_kdu2_image_location_history, last.m_kdu2_image_location);
    miss.m_relative_location = last.m_relative_location;
    miss.m_body_iou = last_or(*last.m_body_iou_history, last.m_body_iou);
    miss.m_cnn_bb = last_or(*last.m_cnn_bb_history, last.m_cnn_bb);
    miss.m_kdu1_cnn_object = last_or(*last.m_kdu1_cnn_bb_history, last.m_kdu1_cnn_object);
    miss.m_kdu2_cnn_object = last_or(*last.m_kdu2_cnn_bb_history, last.m_kdu2_cnn_object);
    miss.m_prob = last_or(*last.m_prob_history, last.m_prob);
    miss.m_merged_relative_location =
        last_or(*last.m_merged_relative_location_history, last.m_merged_relative_location);
    // These m_X and m_Y are overwritten from m_relative_location when the record is used as a
    // measurement in kalman_correct_single_pair, so the filter actually sees
    // last.m_relative_location.
    miss.m_X = miss.m_merged_relative_location.x;
    miss.m_Y = miss.m_merged_relative_location.y;
    miss.m_relative_height = miss.m_merged_relative_location.z;
    miss.m_merged_absolute_location =
        last_or(*last.m_merged_absolute_location_history, last.m_merged_absolute_location);
    miss.m_absolute_height = miss.m_merged_absolute_location.z;
    miss.m_appearance = last.m_appearance;
    // Zero confidence and OBJECT_SOURCE_NONE mark the record as carrying no detection;
    // update_tracking_object copies this source onto the line.
    miss.m_confidence = 0;
    miss.m_object_source = OBJECT_SOURCE_NONE;
    return miss;
}

}  // namespace

// State layout shared with mat_to_object and new_kalman: a 4x1 double column of x, y, vx, vy.
void object_kalman_object_to_mat(const ObjMeta& in_object, cv::Mat& out_mat) {
    out_mat = (cv::Mat_<double>(4, 1) << in_object.m_X, in_object.m_Y, in_object.m_Vx, in_object.m_Vy);
}

void mat_to_object(const cv::Mat& in_mat, ObjMeta& out_object) {
    // A matrix smaller than 4x1 or not double leaves out_object unchanged, so callers keep
    // whatever state they copied in beforehand.
    if (in_mat.rows < 4 || in_mat.cols < 1 || in_mat.type() != CV_64F) {
        return;
    }
    out_object.m_X = in_mat.at<double>(0, 0);
    out_object.m_Y = in_mat.at<double>(1, 0);
    out_object.m_Vx = in_mat.at<double>(2, 0);
    out_object.m_Vy = in_mat.at<double>(3, 0);
}

// The frame rate argument is unused; the transition matrix treats each frame as one time step.
ObjectKalman::ObjectKalman(int /*in_fps*/, int kalman_decrease_count)
    : m_kalman_decrease_count(kalman_decrease_count) {}

// Each filter was allocated with new in new_kalman and is owned by m_kalman_list.
ObjectKalman::~ObjectKalman() {
    for (object_kalman_instance_t& instance : m_kalman_list) {
        delete instance.kalman;
    }
    m_kalman_list.clear();
}

void ObjectKalman::new_kalman(const ObjMeta& in_object, Kalman** out_kalman) {
    // Constant-velocity model: A adds velocity to position each step and H reads back x and y
    // only; e.g. state (2, 3, 0.5, -1) predicts (2.5, 2, 0.5, -1). Q of 1e-6 against R of 0.01
    // weights the motion model far above a single measurement.
    const cv::Mat P = cv::Mat::eye(4, 4, CV_64F);
    const cv::Mat A = (cv::Mat_<double>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
    const cv::Mat H = (cv::Mat_<double>(2, 4) << 1, 0, 0, 0, 0, 1, 0, 0);
    const cv::Mat Q = cv::Mat::eye(4, 4, CV_64F) * 0.000001;
    const cv::Mat R = cv::Mat::eye(2, 2, CV_64F) * 0.01;
    *out_kalman = new Kalman(2, 4, P, A, H, Q, R, in_object);
}

void ObjectKalman::get_kalman_filter(ObjMeta& in_object, Kalman** out_instance) {
    // Linear search over all entries by m_No cast to int.
    Kalman* found = nullptr;
    for (const object_kalman_instance_t& instance : m_kalman_list) {
        if (instance.object_no == static_cast<int>(in_object.m_No)) {
            found = instance.kalman;
        }
    }
    // First use for a line: x and y are set from its relative location, written back into
    // in_object, and the new filter is registered so later calls with this m_No reuse it.
    if (found == nullptr) {
        in_object.m_X = in_object.m_relative_location.x;
        in_object.m_Y = in_object.m_relative_location.y;
        new_kalman(in_object, &found);
        object_kalman_instance_t instance;
        instance.object_no = static_cast<int>(in_object.m_No);
        instance.kalman = found;
        m_kalman_list.push_back(instance);
    }
    *out_instance = found;
}

void ObjectKalman::remove_unused_instance(const std::vector<ObjMeta>& in_object_list) {
    // Keeps filters whose number appears in in_object_list and deletes the rest, so a line absent
    // from that list loses its filter for good.
    std::vector<object_kalman_instance_t> kept;
    for (object_kalman_instance_t& instance : m_kalman_list) {
        bool used = false;
        for (const ObjMeta& object : in_object_list) {
            if (static_cast<int>(object.m_No) == instance.object_no) {
                used = true;
                break;
            }
        }
        if (used) {
            kept.push_back(instance);
        } else {
            delete instance.kalman;
        }
    }
    m_kalman_list.swap(kept);
}

void ObjectKalman::kalman_predict_object(ObjMeta& in_last_corrected_object, ObjMeta& out_predicted_current_object) {
    Kalman* kalman = nullptr;
    get_kalman_filter(in_last_corrected_object, &kalman);
    cv::Mat predicted;
    kalman->predict(predicted);
    // The prediction replaces X, Y, Vx and Vy on a copy of the line; every other field stays the
    // line's own.
    out_predicted_current_object = in_last_corrected_object;
    mat_to_object(predicted, out_predicted_current_object);
}

void ObjectKalman::kalman_correct_single_pair(ObjMeta& in_predicted_current_object,
                                              ObjMeta& in_current_measure_object, ObjMeta& out_corrected_object) {
    cv::Mat predict_mat;
    // The predicted state goes in whole, but only rows 0 and 1 (x, y) of the measurement are
    // passed, matching H's two rows.
    object_kalman_object_to_mat(in_predicted_current_object, predict_mat);
    // The measurement's position is taken from m_relative_location, overriding any m_X and m_Y it
    // carried.
    in_current_measure_object.m_X = in_current_measure_object.m_relative_location.x;
    in_current_measure_object.m_Y = in_current_measure_object.m_relative_location.y;
    cv::Mat measure_mat;
    object_kalman_object_to_mat(in_current_measure_object, measure_mat);
    const cv::Mat measure_submat = measure_mat.rowRange(0, 2).clone();

    Kalman* kalman = nullptr;
    // The predicted object still has the line's m_No, so this finds the filter used in
    // kalman_predict_object.
    get_kalman_filter(in_predicted_current_object, &kalman);
    cv::Mat corrected_current_mat;
    // On failure the assert is reported and out_corrected_object keeps what the caller put there.
    if (!kalman->correct(predict_mat, measure_submat, corrected_current_mat)) {
        track_assert_impl("kalman->correct(predict_mat, measure_submat, corrected_current_mat)", __FILE__, __LINE__);
        return;
    }
    out_corrected_object = in_predicted_current_object;
    mat_to_object(corrected_current_mat, out_corrected_object);
    // Height is not filtered; the corrected line takes the measurement's absolute height.
    out_corrected_object.m_absolute_height = in_current_measure_object.m_absolute_height;
}

bool ObjectKalman::on_new_object(ObjMeta& in_out_new_object) {
    ObjMeta& o = in_out_new_object;
    // Numbers come from a per-instance counter incremented before use, so each new line from this
    // ObjectKalman gets a distinct m_No.
    m_new_object_id += 1;
    o.m_No = m_new_object_id;
    o.m_lost_count = 0;
    o.m_successive_track_count = 0;
    update_track_match_distance_threshold(o, OBJECT_STATUS_NEW);

    // Each history is seeded with this frame's entry so later updates can append to it and read
    // its last values.
    o.m_cnn_bb_history->push_back(o.m_cnn_bb);
    o.m_kdu1_cnn_bb_history->push_back(o.m_kdu1_cnn_object);
    o.m_kdu2_cnn_bb_history->push_back(o.m_kdu2_cnn_object);
    o.m_merged_absolute_location_history->push_back(o.m_merged_absolute_location);
    o.m_height_history->push_back(o.m_absolute_height);
    o.m_merged_relative_location_history->push_back(o.m_merged_relative_location);
    // Must be pushed before m_kalman_location is built, because its height reads this history.
    o.m_corrected_height_history->push_back(o.m_relative_location.z);
    o.m_object_source_history->push_back(o.m_object_source);
    o.m_track_match_distance_threshold_history->push_back(o.m_track_match_distance_threshold);
    o.m_kdu1_image_location_history->push_back(o.m_kdu1_image_location);
    o.m_kdu2_image_location_history->push_back(o.m_kdu2_image_location);

    o.m_kalman_location = cv::Point3d(o.m_relative_location.x, o.m_relative_location.y,
                                      get_vector_last_mean_value(*o.m_corrected_height_history, 5));

    // Confidence is the initial scale times the detection probability, e.g. scale 0.5 and prob 0.8
    // give 0.4; the stable confidence starts at the same value.
    o.m_confidence_scale = init_confidence_scale(o);
    o.m_body_iou_history->push_back(o.m_body_iou);
    o.m_confidence = o.m_confidence_scale * o.m_prob;

    o.m_height_variation_history->push_back(0);
    o.m_smooth_height_variation = 0;
    o.m_smooth_height_variation_history->push_back(0);
    o.m_average_smooth_height_variation_history->push_back(0);

    o.m_confidence_scale_history->push_back(o.m_confidence_scale);
    o.m_prob_history->push_back(o.m_prob);
    o.m_confidence_history->push_back(o.m_confidence);
    o.m_confidence_stable = o.m_confidence;
    o.m_confidence_stable_history->push_back(o.m_confidence_stable);

    o.m_kalman_location_history->push_back(o.m_kalman_location);
    o.m_kalman_height_history->push_back(o.m_kalman_location.z);

    o.m_stable_height = o.m_relative_location.z;
    o.m_confidence_stable_history->push_back(o.m_confidence_stable);
    o.m_stable_height_history->push_back(o.m_stable_height);

    o.m_X = o.m_relative_location.x;
    o.m_Y = o.m_relative_location.y;
    // Creates the filter for the new m_No now, so the next frame's prediction finds it.
    Kalman* kalman = nullptr;
    get_kalman_filter(o, &kalman);

    // Fall-down, retrograde, stay and congestion state all start cleared for the new line.
    o.falldown_result.m_falldown_valid_count = 0;
    o.falldown_result.m_is_falldown = false;
    o.falldown_result.m_falldown_height_change_status = 0;
    o.falldown_result.m_falldown_confidence = 0;
    o.falldown_result.m_falldown_filter = false;
    o.m_falldown_average_confidence_history->push_back(0);

    o.m_retrograde_occurrence_times = 0;
    o.m_retrograde_single_absolute_speed->push_back(0);
    o.m_retrograde_smooth_absolute_speed->push_back(0);

    o.m_stay_is_entrance_credible = false;
    o.m_stay_is_exit_credible = false;
    o.m_stay_is_in_entrance_region = false;
    o.m_stay_is_in_exit_region = false;
    o.m_stay_entrance_occurance_times = 0;
    o.m_stay_exit_occurance_times = 0;
    o.m_is_entrance_stay = false;
    o.m_is_exit_stay = false;
    o.m_congestion_is_entrance_credible = false;
    o.m_congestion_is_exit_credible = false;
    o.m_congestion_is_in_entrance_region = false;
    o.m_congestion_is_in_exit_region = false;
    o.m_congestion_entrance_occurance_times = 0;
    o.m_congestion_exit_occurance_times = 0;
    return true;
}

void ObjectKalman::update_tracking_object(ObjMeta& in_out_last_object, ObjMeta& in_current_object,
                                          object_status_t object_status) {
    // The static updaters are shared by every ObjectKalman and every call. TRACK selects the
    // normal updater and MISS the lost one; any other status returns with the line unchanged.
    static NormalTrackingLineUpdater normal_updater;
    static LostTrackingLineUpdater lost_updater;
    TrackingLineUpdater* updater = nullptr;
    if (object_status == OBJECT_STATUS_TRACK) {
        updater = &normal_updater;
    } else if (object_status == OBJECT_STATUS_MISS) {
        updater = &lost_updater;
    } else {
        return;
    }
    ObjMeta& last = in_out_last_object;
    const ObjMeta& current = in_current_object;
    // Status on entry, passed to the gate update at the end.
    const object_status_t last_status = last.m_object_status;

    last.current_cnn_head_hash = current.current_cnn_head_hash;
    last.current_cnn_body_hash = current.current_cnn_body_hash;
    last.current_disp_foreground_hash = current.current_disp_foreground_hash;
    last.current_hash = current.current_hash;
    last.m_object_body = current.m_object_body;
    last.m_appearance = current.m_appearance;
    last.m_object_source = current.m_object_source;
    last.current_kdu1_hash = current.current_kdu1_hash;
    last.current_kdu2_hash = current.current_kdu2_hash;
    last.m_prob = current.m_prob;
    // Overwritten before prediction; it matters there only if the line has no filter yet, which
    // then starts from this frame's position.
    last.m_relative_location = current.m_relative_location;

    last.m_merged_relative_location_history->push_back(current.m_merged_relative_location);
    last.m_kdu1_image_location_history->push_back(current.m_kdu1_image_location);
    last.m_kdu2_image_location_history->push_back(current.m_kdu2_image_location);
    last.m_body_iou_history->push_back(current.m_body_iou);
    last.m_prob_history->push_back(current.m_prob);
    last.m_object_source_history->push_back(current.m_object_source);
    last.m_corrected_height_history->push_back(current.m_relative_location.z);
    last.m_cnn_bb_history->push_back(current.m_cnn_bb);
    last.m_kdu1_cnn_bb_history->push_back(current.m_kdu1_cnn_object);
    last.m_kdu2_cnn_bb_history->push_back(current.m_kdu2_cnn_object);
    last.m_merged_absolute_location_history->push_back(current.m_merged_absolute_location);
    last.m_height_history->push_back(current.m_absolute_height);

    updater->update_lost_count(last);

    ObjMeta predicted;
    // For a miss the measurement is the line's own last relative location, so correction pulls the
    // line toward where it last was.
    kalman_predict_object(last, predicted);
    // When the filter cannot correct, its state stays and the line takes this
    // frame's measured position and height.
    ObjMeta corrected = predicted;
    corrected.m_X = in_current_object.m_relative_location.x;
    corrected.m_Y = in_current_object.m_relative_location.y;
    corrected.m_absolute_height = in_current_object.m_absolute_height;
    kalman_correct_single_pair(predicted, in_current_object, corrected);
    // Only position and absolute height come from the corrected object; the line's Vx and Vy are
    // left as they were.
    last.m_X = corrected.m_X;
    last.m_Y = corrected.m_Y;
    last.m_absolute_height = corrected.m_absolute_height;

    // The corrected height history already holds this frame's value, so the kalman height includes
    // it.
    last.m_kalman_location =
        cv::Point3d(last.m_X, last.m_Y, get_vector_last_mean_value(*last.m_corrected_height_history, 5));
    last.m_kalman_location_history->push_back(last.m_kalman_location);
    last.m_kalman_height_history->push_back(last.m_kalman_location.z);

    set_stable_height(last);

    // The height-change updates run in the order raw, smooth, then average smooth. The confidence
    // scale and confidence follow; for a miss the probability passed is the last one in the line's
    // history.
    updater->update_world_relative_height_change(last);
    updater->update_smooth_world_relative_height_change(last);
    updater->update_average_smooth_world_relative_height_change(last);
    updater->update_conf_scale(last);
    updater->update_confidence(last, in_current_object.m_prob);

    set_confidence_stable(last);

    updater->update_successive_track_count(last);
    // The gate update gets the status the line had before this frame.
    updater->update_track_match_distance_threshold(last, last_status);
}

void ObjectKalman::kalman_object_list(std::vector<ObjMeta>& in_current_measure_list,
                                      std::vector<ObjMeta>& in_last_corrected_list, match_type_t object_type,
                                      std::vector<ObjMeta>& out_object_list,
                                      std::vector<ObjMeta>& out_lost_object_list) {
    timeval start_time;
    gettimeofday(&start_time, nullptr);
    // Only out_object_list is cleared; out_lost_object_list is appended to.
    out_object_list.clear();

    // Filters are pruned against last frame's lines before matching, so every remaining filter
    // belongs to a line that can be paired below.
    remove_unused_instance(in_last_corrected_list);

    std::vector<match_object_pair_t> match_pair;
    // Last lines are list 1 and measurements list 2. Pairs therefore come in last-line order,
    // followed by one pair per unmatched measurement, and the cost matrices remain in the members
    // after the call.
    match_two_object_list_v2(in_last_corrected_list, in_current_measure_list, object_type, match_pair, m_cost_mat,
                             m_world_distance_mat, m_sigmoid_world_distance_mat, m_appearance_distance_mat,
                             m_sigmoid_appearance_distance_mat);
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kalman_object_list match_two_object_list_v2 %.3f ms\n",
                        calculate_duration(start_time, true));
    timeval total_time = start_time;

    for (match_object_pair_t& pair : match_pair) {
        timeval pair_time;
        gettimeofday(&pair_time, nullptr);
        ObjMeta result;
        object_status_t status;
        // Both sides valid: the tracked line is updated by its measurement.
        if (pair.object1_valid && pair.object2_valid) {
            result = pair.object1;
            ObjMeta current = pair.object2;
            update_tracking_object(result, current, OBJECT_STATUS_TRACK);
            status = OBJECT_STATUS_TRACK;
            escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kalman_object_list on_object_match %.3f ms\n",
                                calculate_duration(pair_time, true));
        } else if (pair.object2_valid) {
            // Measurement only: it becomes a new line with a fresh number and its own filter.
            result = pair.object2;
            on_new_object(result);
            status = OBJECT_STATUS_NEW;
        } else if (pair.object1_valid) {
            // Line only: it advances as a miss, using a record built from its own last state.
            ObjMeta miss = miss_object(pair.object1);
            result = pair.object1;
            update_tracking_object(result, miss, OBJECT_STATUS_MISS);
            status = OBJECT_STATUS_MISS;
            escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kalman_object_list on_object_miss %.3f ms\n",
                                calculate_duration(pair_time, true));
        } else {
            // A pair with neither side valid produces nothing.
            continue;
        }
        // object_is_invalid decides from the result and its status whether the line goes to the
        // lost list instead of the output.
        if (object_is_invalid(result, status)) {
            out_lost_object_list.push_back(result);
        } else {
            out_object_list.push_back(result);
        }
        escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kalman_object_list push_back %.3f ms\n",
                            calculate_duration(pair_time, true));
    }
    escalator_track_log(ESCALATOR_LOG_TYPE_SPEED, "kalman_object_list last %.3f ms\n",
                        calculate_duration(total_time, true));
}
