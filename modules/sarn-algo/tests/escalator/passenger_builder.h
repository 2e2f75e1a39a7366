#pragma once

// Scripted passengers and the two-sensor dataset around them, for the escalator
// event tests.
//
// Two ways to make a tracked person:
// - person(): a record with exactly the given Kalman locations (oldest first), one
//   stable confidence per location and a source per location, for cases that need
//   exact values;
// - Script: paths fed frame by frame through the tracker's ObjectKalman, so that
//   numbers, histories and current location are what the tracker writes and the
//   records handed back share their histories with the earlier ones.
// Locations are world positions: x along the escalator, y across it, z the height
// above the ground.

#include <cstdint>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "core/ObjectKalman.h"
#include "escalator/BabyStrollerDetector.h"
#include "escalator/CongestionDetector.h"
#include "escalator/RetrogradeDetector.h"
#include "escalator/StayDetector.h"
#include "escalator/StretchHeadDetector.h"
#include "core/config.h"
#include "escalator/EscalatorTypes.h"
#include "sensor_fixture.h"

namespace passenger_builder {

inline ObjMeta person(uint32_t no, const std::vector<cv::Point3d>& locations, double stable_confidence = 0.95,
                      object_sourct_t source = OBJECT_SOURCE_BOTH) {
    ObjMeta p;
    p.m_No = no;
    for (const cv::Point3d& l : locations) {
        p.m_kalman_location_history->push_back(l);
        p.m_confidence_stable_history->push_back(stable_confidence);
        p.m_object_source_history->push_back(source);
    }
    p.m_confidence_stable = stable_confidence;
    if (!locations.empty()) {
        p.m_X = locations.back().x;
        p.m_Y = locations.back().y;
        p.m_relative_height = locations.back().z;
        p.m_kalman_location = locations.back();
    }
    return p;
}

// n points from `from` to `to`, both included (n >= 2), or n copies of `from`.
inline std::vector<cv::Point3d> path(const cv::Point3d& from, const cv::Point3d& to, size_t n) {
    std::vector<cv::Point3d> points;
    for (size_t i = 0; i < n; ++i) {
        const double t = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        points.push_back(from + (to - from) * t);
    }
    return points;
}

inline std::vector<cv::Point3d> still(const cv::Point3d& at, size_t n) {
    return std::vector<cv::Point3d>(n, at);
}

// Paths through the tracker. A walker is measured at its position of each frame
// from its first frame until its path ends.
class Script {
public:
    explicit Script(int fps = 10) : m_tracker(fps, 5) {}

    void add(const std::vector<cv::Point3d>& positions, object_sourct_t source = OBJECT_SOURCE_BOTH,
             size_t first_frame = 0) {
        add(positions, std::vector<object_sourct_t>(positions.size(), source), first_frame);
    }
    // The sensors that see the walker, one per position.
    void add(const std::vector<cv::Point3d>& positions, const std::vector<object_sourct_t>& sources,
             size_t first_frame = 0) {
        m_walkers.push_back(walker_t{positions, sources, first_frame});
    }
    // One frame: in_out_tracks, last frame's records (with what the detectors
    // wrote into them), becomes this frame's live records.
    void step(std::vector<ObjMeta>& in_out_tracks) {
        std::vector<ObjMeta> measures;
        for (const walker_t& w : m_walkers) {
            if (m_frame >= w.first_frame && m_frame - w.first_frame < w.positions.size()) {
                const size_t i = m_frame - w.first_frame;
                measures.push_back(measurement(w.positions[i], w.sources[i]));
            }
        }
        std::vector<ObjMeta> last = in_out_tracks;
        m_tracker.kalman_object_list(measures, last, MATCH_TYPE_WORLD_TRACK, in_out_tracks, m_lost);
        ++m_frame;
    }
    size_t frame() const { return m_frame; }

private:
    struct walker_t {
        std::vector<cv::Point3d> positions;
        std::vector<object_sourct_t> sources;
        size_t first_frame;
    };
    static ObjMeta measurement(const cv::Point3d& at, object_sourct_t source) {
        ObjMeta o;
        o.m_relative_location = at;
        o.m_merged_relative_location = at;
        o.m_merged_absolute_location = cv::Point3d(at.x, at.y, at.z + 10);
        o.m_absolute_height = at.z + 10;
        o.m_relative_height = at.z;
        o.m_X = at.x;
        o.m_Y = at.y;
        o.m_prob = 0.99;
        o.m_object_source = source;
        o.m_appearance = std::vector<cv::Mat>(5, cv::Mat::zeros(8, 1, CV_64F));
        return o;
    }

    ObjectKalman m_tracker;
    std::vector<walker_t> m_walkers;
    std::vector<ObjMeta> m_lost;
    size_t m_frame = 0;
};

inline obj_track_region_t region(int center_x, int center_y, int width, int height) {
    obj_track_region_t r;
    r.center_x = center_x;
    r.center_y = center_y;
    r.width = width;
    r.height = height;
    return r;
}

// An escalator 600 long (x -300 .. 300) and 100 wide (y -50 .. 50): entrance at
// x -300 .. -200, exit at 200 .. 300, handrails at y -50 and 50, stroller region the
// moving part, counting band 100 .. 300.
inline escalator_config_t escalator() {
    escalator_config_t c;
    c.core_config = sensor_fixture::core_config();
    escalator_region_t& r = c.escalator_region;
    r.entrance_region = region(-250, 0, 100, 100);
    r.exit_region = region(250, 0, 100, 100);
    r.moving_region = region(0, 0, 100, 400);
    r.babystroller_region = region(0, 0, 100, 400);
    r.stretch_head_config.left_point1 = cv::Point(-300, -50);
    r.stretch_head_config.left_point2 = cv::Point(300, -50);
    r.stretch_head_config.right_point1 = cv::Point(-300, 50);
    r.stretch_head_config.right_point2 = cv::Point(300, 50);
    r.passenger_flow_config.x_start_location = 100;
    r.passenger_flow_config.x_end_location = 300;
    escalator_track_config_t& t = c.track_config;
    t.escalator_status = ESCALATOR_STATUS_UPSTAIRS;
    t.stay_config.duration_phase_i = 2;
    t.stack_config.duration = 2;
    t.stack_config.passenger_count_phase_i = 3;
    t.sequence_config.last_duration = 1.0;
    t.sequence_config.silent_duration = 2.0;
    t.sequence_config.priority_level_entrance_stay = EVENT_PRIORITY_LEVEL_LOW;
    t.sequence_config.priority_level_exit_stay = EVENT_PRIORITY_LEVEL_HIGH;
    return c;
}

// The event thresholds the tests start from (10 frames per second).
inline Json::Value event_config() {
    Json::Value doc;
    Json::Value& c = doc["config"];
    c["fps"] = 10;
    c["Stay"]["track_conf_threshold"] = 0.5;
    c["Congestion"]["track_conf_threshold"] = 0.5;
    c["Congestion"]["detection_duration_ratio"] = 0.5;
    c["Congestion"]["people_allowed_lose"] = 1;
    c["Retrograde"]["detection_start_frame"] = 10;
    c["Retrograde"]["stable_confidence_threshold"] = 0.5;
    c["Retrograde"]["retrograde_count_threshold"] = 3;
    c["Retrograde"]["smooth_window_size"] = 5;
    c["Retrograde"]["escalator_speed"] = 50.0;
    c["Retrograde"]["escalator_retrograde_threshold"] = 20.0;
    c["Babystroller"]["babystroller_prob"] = 0.5;
    c["Babystroller"]["list_size"] = 30;
    c["Babystroller"]["recent_frame_duration"] = 20;
    c["Babystroller"]["recent_babystroller_num"] = 5;
    return doc;
}

// The two-sensor dataset of one frame around the caller's persons, both sensors
// with the escalator above and the fixture's transformer.
struct Dataset {
    Dataset() : data(tracks, bodies, strollers) {
        data.kdu1_data.escalator_config = escalator();
        data.kdu2_data.escalator_config = escalator();
        data.kdu1_data.coordinate_transformer = &world1.transformer;
        data.kdu2_data.coordinate_transformer = &world2.transformer;
        data.kdu1_data.ground_height_curve = &world1.curve;
        data.kdu2_data.ground_height_curve = &world2.curve;
    }
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    sensor_fixture::World world1;
    sensor_fixture::World world2;
    std::vector<ObjMeta> tracks;
    std::vector<std::vector<body_extract_result_t>> bodies;
    std::vector<std::vector<babystroller_extract_result_t>> strollers;
    escalator_new_detect_dataset_t data;
};

// A stroller seen at an image point of its sensor with a confidence.
inline babystroller_extract_result_t stroller(double image_x, double image_y, double prob) {
    babystroller_extract_result_t s;
    s.babystroller.prob = prob;
    s.babystroller.type = CNN_OBJECT_TYPE_BABY_STROLLER;
    s.centroid_image_location = cv::Point3d(image_x, image_y, 1.0);
    return s;
}

// Every detector of the analysis, run on one frame: the alarms whose phase was set.
struct AllDetectors {
    void detect(escalator_new_detect_dataset_t& in_dataset, escalator_detect_dataset_t& in_older_dataset,
                std::vector<BaseAlarmData>& out_raised) {
        std::vector<BaseAlarmData> alarms(7);
        entrance_stay.detect(in_dataset, &alarms[0]);
        exit_stay.detect(in_dataset, &alarms[1]);
        entrance_congestion.detect(in_dataset, &alarms[2]);
        exit_congestion.detect(in_dataset, &alarms[3]);
        retrograde.detect(in_dataset, &alarms[4]);
        babystroller.detect(in_dataset, &alarms[5]);
        stretch_head.detect(in_older_dataset, &alarms[6]);
        out_raised.clear();
        for (const BaseAlarmData& a : alarms) {
            if (a.m_event_phase != ESCALATOR_EVENT_PHASE_UNKNOWN) {
                out_raised.push_back(a);
            }
        }
    }

    EntranceStayDetector entrance_stay;
    ExitStayDetector exit_stay;
    EntranceCongestionDetector entrance_congestion;
    ExitCongestionDetector exit_congestion;
    RetrogradeDetector retrograde;
    StretchHeadDetector stretch_head;
    BabyStrollerDetector babystroller;
};

}  // namespace passenger_builder

