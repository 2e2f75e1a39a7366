/*
 * Turns network detections into tracking records and advances image-space lines by one frame.
 * track_image_coordinate filters the detections, bb_tracker_cnn_to_object places each at its
 * contour centre, the owned ObjectKalman matches them to the caller's lines, and each live line
 * gets a velocity. The caller's list holds the previous lines going in and this frame's live lines
 * coming out.
 */
#include "core/BoundingBoxTracker.h"

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

namespace {
constexpr int kDefaultHeight = 60;
}

void bb_tracker_cnn_to_object(const std::vector<inner_cnn_object_t>& in_cnn_object_list, int /*frame_index*/,
                              std::vector<ObjMeta>& out_converted_cnn_object_list) {
    for (const inner_cnn_object_t& cnn_object : in_cnn_object_list) {
        cv::Point center;
        // A contour without a centre is logged and skipped, so the output can be shorter than the
        // input; the output is appended to, not cleared.
        if (!opencv_contour_center(cnn_object.contour, center)) {
            track_assert_impl_log("opencv_contour_center(cnn_object.contour, center)", __FILE__, __LINE__, false);
            continue;
        }
        ObjMeta object;
        object.m_X = center.x;
        object.m_Y = center.y;
        object.m_absolute_height = kDefaultHeight;
        object.m_image_location = cv::Point3i(center.x, center.y, kDefaultHeight);
        object.m_cnn_bb = cnn_object;
        // The line's confidence is built from the detection's probability.
        object.m_prob = cnn_object.prob;
        out_converted_cnn_object_list.push_back(object);
    }
}

BoundingBoxTracker::BoundingBoxTracker(int fps, int kalman_decrease_count, double in_confidence_threshold)
    : m_fps(fps),
      m_object_kalman(new ObjectKalman(fps, kalman_decrease_count)),
      m_confidence_threshold(in_confidence_threshold) {}

BoundingBoxTracker::~BoundingBoxTracker() {
    delete m_object_kalman;
}

void BoundingBoxTracker::track_image_coordinate(double /*cnn_cost_threshold*/, cnn_object_type_t in_target_type,
                                                std::vector<ObjMeta>& in_out_track_list, int frame_index,
                                                const std::vector<inner_cnn_object_t>& in_current_frame_cnn_list) {
    std::vector<inner_cnn_object_t> filtered;
    for (const inner_cnn_object_t& cnn_object : in_current_frame_cnn_list) {
        // A detection whose prob equals the threshold is dropped.
        if (cnn_object.prob > m_confidence_threshold && cnn_object.type == in_target_type) {
            filtered.push_back(cnn_object);
        }
    }
    std::vector<ObjMeta> converted;
    bb_tracker_cnn_to_object(filtered, frame_index, converted);

    std::vector<ObjMeta> live;
    std::vector<ObjMeta> dropped;
    // Lines the Kalman step drops are discarded; only live ones go back to the caller.
    m_object_kalman->kalman_object_list(converted, in_out_track_list, MATCH_TYPE_IMAGE, live, dropped);

    for (ObjMeta& object : live) {
        const std::vector<cv::Point3d>& locations = *object.m_kalman_location_history;
        // Velocity is the move from the location before the last, times fps: fps 10, m_X 105 and
        // that location at 100 give m_Vx 50.
        if (locations.size() >= 2) {
            const cv::Point3d& p = locations[locations.size() - 2];
            object.m_Vx = (object.m_X - p.x) * m_fps;
            object.m_Vy = (object.m_Y - p.y) * m_fps;
        } else {
            // Fewer than two locations give the small non-zero value 0.1 on both axes.
            object.m_Vx = 0.1;
            object.m_Vy = 0.1;
        }
        // The history keeps single-precision values, while m_Vx and m_Vy stay double.
        object.m_velocity_history->push_back(
            cv::Point2d(static_cast<float>(object.m_Vx), static_cast<float>(object.m_Vy)));
    }
    in_out_track_list = live;
}
