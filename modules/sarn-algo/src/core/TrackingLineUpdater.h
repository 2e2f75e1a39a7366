#pragma once

// Rules that extend a tracking line by one frame: the normal form for a frame in
// which the object was matched to a new measurement, the lost form for a frame in
// which it was missed. The tracker calls the operations in a fixed order after it
// has appended the frame's measurement to the line's histories.

#include "core/ObjMeta.h"

class TrackingLineUpdater {
public:
    virtual void update_lost_count(ObjMeta& in_out_object) = 0;
    virtual void update_world_relative_height_change(ObjMeta& in_out_object) = 0;
    virtual void update_smooth_world_relative_height_change(ObjMeta& in_out_object) = 0;
    virtual void update_average_smooth_world_relative_height_change(ObjMeta& in_out_object) = 0;
    virtual void update_conf_scale(ObjMeta& in_out_object) = 0;
    virtual void update_confidence(ObjMeta& in_out_object, double current_confidence) = 0;
    virtual void update_successive_track_count(ObjMeta& in_out_object) = 0;
    virtual void update_track_match_distance_threshold(ObjMeta& in_out_object, object_status_t last_status) = 0;
    virtual ~TrackingLineUpdater() = default;
};

// A frame in which the line was matched.
class NormalTrackingLineUpdater : public TrackingLineUpdater {
public:
    // Lost count back to 0.
    void update_lost_count(ObjMeta& in_out_object) override;
    // Appends the change of the merged relative height between the last two frames.
    void update_world_relative_height_change(ObjMeta& in_out_object) override;
    // Gaussian-weighted sum of the last 20 height changes (from 21 entries on), the
    // sum of all but the first below that; stored and appended.
    void update_smooth_world_relative_height_change(ObjMeta& in_out_object) override;
    // Appends the mean of the last five smoothed changes (of those present).
    void update_average_smooth_world_relative_height_change(ObjMeta& in_out_object) override;
    // Next scale from the tracking length (size of the sensor-1 image history).
    void update_conf_scale(ObjMeta& in_out_object) override;
    // Confidence = current_confidence x scale; appended.
    void update_confidence(ObjMeta& in_out_object, double current_confidence) override;
    // One more consecutive matched frame.
    void update_successive_track_count(ObjMeta& in_out_object) override;
    // Keeps the last gate, or after more than four consecutive matched frames (and
    // not coming from a miss) returns to the base gate widened by the lost count.
    void update_track_match_distance_threshold(ObjMeta& in_out_object, object_status_t last_status) override;
    ~NormalTrackingLineUpdater() override = default;
};

// A frame in which the line was missed.
class LostTrackingLineUpdater : public TrackingLineUpdater {
public:
    void update_lost_count(ObjMeta& in_out_object) override;
    void update_world_relative_height_change(ObjMeta& in_out_object) override;
    void update_smooth_world_relative_height_change(ObjMeta& in_out_object) override;
    void update_average_smooth_world_relative_height_change(ObjMeta& in_out_object) override;
    void update_conf_scale(ObjMeta& in_out_object) override;
    void update_confidence(ObjMeta& in_out_object, double current_confidence) override;
    void update_successive_track_count(ObjMeta& in_out_object) override;
    void update_track_match_distance_threshold(ObjMeta& in_out_object, object_status_t last_status) override;
    ~LostTrackingLineUpdater() override = default;
};
