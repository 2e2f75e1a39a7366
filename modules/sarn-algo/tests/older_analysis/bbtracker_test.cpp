// The bounding-box tracker: filtering, conversion, image-mode tracking and velocity.

#include <vector>

#include <gtest/gtest.h>

#include "core/BoundingBoxTracker.h"
#include "log_capture.h"

namespace {

class BoundingBoxTrackerTest : public LogCaptureTest {};

inner_cnn_object_t box(int left, int top, int right, int bottom, double prob,
                       cnn_object_type_t type = CNN_OBJECT_TYPE_HEAD) {
    inner_cnn_object_t cnn;
    cnn.type = type;
    cnn.prob = prob;
    cnn.origin_object.type = type;
    cnn.origin_object.confidence = prob;
    cnn.origin_object.left = left;
    cnn.origin_object.top = top;
    cnn.origin_object.right = right;
    cnn.origin_object.bottom = bottom;
    cnn.contour = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    return cnn;
}

TEST_F(BoundingBoxTrackerTest, ConversionPlacesRecordsAtContourCentresAndSkipsDegenerateOnes) {
    std::vector<ObjMeta> out(1);
    inner_cnn_object_t line = box(0, 0, 10, 0, 0.9);  // no area, no centre
    bb_tracker_cnn_to_object({box(10, 20, 30, 60, 0.9), line, box(0, 0, 4, 4, 0.8)}, 0, out);
    ASSERT_EQ(out.size(), 3u);  // appended after the record already there
    EXPECT_EQ(out[1].m_X, 20);
    EXPECT_EQ(out[1].m_Y, 40);
    EXPECT_EQ(out[1].m_absolute_height, 60);
    EXPECT_EQ(out[1].m_image_location, cv::Point3i(20, 40, 60));
    EXPECT_EQ(out[1].m_cnn_bb.contour.size(), 4u);
    EXPECT_EQ(out[1].m_cnn_bb.origin_object.right, 30);
    EXPECT_EQ(out[2].m_image_location, cv::Point3i(2, 2, 60));
    EXPECT_EQ(log(), "");  // the skip is silent
}

TEST_F(BoundingBoxTrackerTest, TracksOnlyConfidentDetectionsOfTheTargetType) {
    BoundingBoxTracker tracker(25, 5, 0.5);
    std::vector<ObjMeta> tracks;
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 0,
                                   {box(0, 0, 20, 20, 0.5), box(100, 100, 120, 120, 0.9, CNN_OBJECT_TYPE_BODY),
                                    box(200, 0, 220, 20, 0.51)});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_image_location, cv::Point3i(210, 10, 60));
    EXPECT_EQ(tracks[0].m_No, 1u);
}

TEST_F(BoundingBoxTrackerTest, VelocityIsFloatInTheHistoryAndDoubleInTheRecord) {
    BoundingBoxTracker tracker(25, 5, 0.5);
    std::vector<ObjMeta> tracks;
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 0, {box(0, 0, 20, 20, 0.9)});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_Vx, 0.1);
    EXPECT_EQ(tracks[0].m_Vy, 0.1);
    ASSERT_EQ(tracks[0].m_velocity_history->size(), 1u);
    EXPECT_EQ(tracks[0].m_velocity_history->back(), cv::Point2d(static_cast<double>(0.1f), static_cast<double>(0.1f)));
    EXPECT_NE(tracks[0].m_velocity_history->back().x, 0.1);

    // The next frame continues the line (image distance 4): its filter stays at the
    // default relative location, so the velocity is 0.
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 1, {box(4, 0, 24, 20, 0.9)});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_No, 1u);
    EXPECT_EQ(tracks[0].m_Vx, 0);
    EXPECT_EQ(tracks[0].m_Vy, 0);
    EXPECT_EQ(tracks[0].m_image_location, cv::Point3i(10, 10, 60));  // first frame's location kept
    EXPECT_EQ(tracks[0].m_velocity_history->size(), 2u);
}

TEST_F(BoundingBoxTrackerTest, LinesWithoutDetectionsAreMissedThenDropped) {
    BoundingBoxTracker tracker(25, 5, 0.5);
    std::vector<ObjMeta> tracks;
    // A line seen once has a low confidence (image mode measures height 0) and goes
    // at its first miss.
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 0, {box(0, 0, 20, 20, 0.9)});
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 1, {});
    EXPECT_TRUE(tracks.empty());

    // A line seen six times survives its first misses and is gone by the fifth.
    for (int frame = 0; frame < 6; ++frame) {
        tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, frame, {box(100, 0, 120, 20, 0.9)});
    }
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_No, 2u);
    tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 6, {});
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].m_lost_count, 1);
    int misses = 1;
    while (!tracks.empty() && misses < 10) {
        tracker.track_image_coordinate(60, CNN_OBJECT_TYPE_HEAD, tracks, 6 + misses, {});
        ++misses;
    }
    EXPECT_TRUE(tracks.empty());
    EXPECT_LE(misses, 5);
}

}  // namespace
