// The Kalman filter and per-object Kalman tracking.

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/Kalman.h"
#include "core/ObjectKalman.h"
#include "log_capture.h"

namespace {

class KalmanTest : public LogCaptureTest {};

ObjMeta measurement(double x, double y, double z, double prob = 0.99) {
    ObjMeta o;
    o.m_relative_location = cv::Point3d(x, y, z);
    o.m_merged_relative_location = o.m_relative_location;
    // Absolute values are the relative ones plus 10; the failed-correction test relies on this
    // when it expects a height of 150 + 10 = 160.
    o.m_merged_absolute_location = cv::Point3d(x, y, z + 10);
    o.m_absolute_height = z + 10;
    o.m_relative_height = z;
    o.m_X = x;
    o.m_Y = y;
    o.m_prob = prob;
    // Five zero appearance vectors, so records can be built and matched without an appearance
    // model.
    o.m_appearance = std::vector<cv::Mat>(5, cv::Mat::zeros(8, 1, CV_64F));
    return o;
}

struct Frame {
    std::vector<ObjMeta> live;
    std::vector<ObjMeta> lost;
};

// One tracking step in world-track mode, feeding the live list back.
void step(ObjectKalman& tracker, Frame& frame, std::vector<ObjMeta> measures) {
    // A copy of the live list is taken first, because kalman_object_list writes its result into
    // frame.live, which is also the previous frame's list.
    std::vector<ObjMeta> last = frame.live;
    tracker.kalman_object_list(measures, last, MATCH_TYPE_WORLD_TRACK, frame.live, frame.lost);
}

TEST_F(KalmanTest, FilterChecksSizesAndFollowsTheStandardEquations) {
    ObjMeta start;
    start.m_X = 1;
    start.m_Y = 2;
    const cv::Mat I4 = cv::Mat::eye(4, 4, CV_64F);
    const cv::Mat H = (cv::Mat_<double>(2, 4) << 1, 0, 0, 0, 0, 1, 0, 0);
    const cv::Mat R = cv::Mat::eye(2, 2, CV_64F) * 0.01;
    // Each call gives one matrix a size that does not fit the 2 measurements and 4 states: R is 3
    // by 3, H is transposed, or the first matrix is 3 by 3.
    EXPECT_THROW(Kalman(2, 4, I4, I4, H, I4, cv::Mat::eye(3, 3, CV_64F), start), std::invalid_argument);
    EXPECT_THROW(Kalman(2, 4, I4, I4, H.t(), I4, R, start), std::invalid_argument);
    EXPECT_THROW(Kalman(2, 4, cv::Mat::eye(3, 3, CV_64F), I4, H, I4, R, start), std::invalid_argument);
    try {
        // A measurement size of 3 against a 2-row H must throw, with this exact message.
        Kalman(3, 4, I4, I4, H, I4, R, start);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Kalman instance init failed");
    }

    const cv::Mat A = (cv::Mat_<double>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
    // Zero process noise, so the predicted covariance is exactly A P A^T with P starting as the
    // identity.
    Kalman k(2, 4, I4, A, H, I4 * 0, R, start);
    cv::Mat x = (cv::Mat_<double>(4, 1) << 1, 2, 3, 4);
    k.m_last_state = x.clone();
    cv::Mat predicted;
    ASSERT_TRUE(k.predict(predicted));
    // A adds velocity to position: (1, 2, 3, 4) predicts (1 + 3, 2 + 4, 3, 4) = (4, 6, 3, 4).
    EXPECT_EQ(cv::norm(predicted - (cv::Mat_<double>(4, 1) << 4, 6, 3, 4)), 0);
    EXPECT_EQ(cv::norm(k.m_last_state - x), 0);  // prediction does not advance the state
    const cv::Mat P = k.P.clone();               // A A^T
    // Row 0 of A is (1, 0, 1, 0), so entry (0, 0) of A A^T is 1 + 1 = 2.
    EXPECT_EQ(P.at<double>(0, 0), 2);

    // Correction with the predicted position as measurement leaves the prediction.
    cv::Mat corrected;
    ASSERT_TRUE(k.correct(predicted, (cv::Mat_<double>(2, 1) << 4, 6), corrected));
    EXPECT_LT(cv::norm(corrected - predicted), 1e-12);
    // Correction, unlike prediction, stores its result as the new state.
    EXPECT_EQ(cv::norm(k.m_last_state - corrected), 0);
    EXPECT_LT(k.P.at<double>(0, 0), 0.01);  // the position is now known well
    // On a fresh filter a measurement far off pulls the position nearly all the way
    // (gain 2 / 2.01) and the velocity half of it (1 / 2.01).
    Kalman fresh(2, 4, I4, A, H, I4 * 0, R, start);
    fresh.m_last_state = x.clone();
    ASSERT_TRUE(fresh.predict(predicted));
    // The innovation is 14 - 4 = 10. H P H^T + R is 2 + 0.01 = 2.01, and the cross covariance of x
    // position and x velocity is 1.
    ASSERT_TRUE(fresh.correct(predicted, (cv::Mat_<double>(2, 1) << 14, 6), corrected));
    EXPECT_NEAR(corrected.at<double>(0, 0), 4 + 10 * 2 / 2.01, 1e-9);
    EXPECT_NEAR(corrected.at<double>(2, 0), 3 + 10 * 1 / 2.01, 1e-9);

    // Wrong sizes: logged, state kept.
    const cv::Mat state = k.m_last_state.clone();
    // A 3-element measurement fails the size check: false is returned, "argument_valid" is logged
    // and the state stays as it was.
    EXPECT_FALSE(k.correct(predicted, (cv::Mat_<double>(3, 1) << 1, 2, 3), corrected));
    EXPECT_NE(log().find("argument_valid"), std::string::npos);
    EXPECT_EQ(cv::norm(k.m_last_state - state), 0);

    // Any state size but 4 cannot predict.
    const cv::Mat I3 = cv::Mat::eye(3, 3, CV_64F);
    // Sizes agree, so construction succeeds, but predict only handles 4-state filters.
    Kalman three(2, 3, I3, I3, cv::Mat::eye(2, 3, CV_64F), I3, R, start);
    EXPECT_FALSE(three.predict(predicted));
}

TEST_F(KalmanTest, ConstructionKeepsDecreaseCountOnly) {
    ObjectKalman tracker(20, 5);
    // Only the second constructor argument is checked; no filters, ids or costs exist before the
    // first frame.
    EXPECT_EQ(tracker.m_kalman_decrease_count, 5);
    EXPECT_EQ(tracker.m_new_object_id, 0u);
    EXPECT_TRUE(tracker.m_kalman_list.empty());
    EXPECT_TRUE(tracker.m_cost_mat.empty());
}

TEST_F(KalmanTest, NewLinesAreNumberedFromOneAndStartTheirHistories) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    ObjMeta first = measurement(10, 20, 150);
    // The filter's start position comes from the relative location, so m_X becomes 10.
    first.m_X = 999;  // replaced by the relative location when the filter is made
    step(tracker, frame, {first, measurement(300, 20, 30)});
    ASSERT_EQ(frame.live.size(), 2u);
    EXPECT_TRUE(frame.lost.empty());
    const ObjMeta& a = frame.live[0];
    EXPECT_EQ(a.m_No, 1u);
    EXPECT_EQ(frame.live[1].m_No, 2u);
    EXPECT_EQ(a.m_X, 10);
    EXPECT_EQ(a.m_Y, 20);
    // The initial gate for a new line is 30 in x, 20 in y and 30 in z.
    EXPECT_EQ(a.m_track_match_distance_threshold, cv::Point3d(30, 20, 30));
    EXPECT_EQ(a.m_kalman_location, cv::Point3d(10, 20, 150));
    EXPECT_EQ(a.m_stable_height, 150);
    // The start scale depends on the height: 0.85 at z = 150 and 0.3 at z = 30, and the confidence
    // is the scale times the probability 0.99.
    EXPECT_NEAR(a.m_confidence_scale, 0.85, 1e-12);
    EXPECT_NEAR(a.m_confidence, 0.85 * 0.99, 1e-12);
    EXPECT_NEAR(frame.live[1].m_confidence_scale, 0.3, 1e-12);
    // Each history starts with exactly one entry for the first frame.
    for (size_t size : {a.m_height_history->size(), a.m_corrected_height_history->size(),
                        a.m_kalman_height_history->size(), a.m_confidence_history->size(),
                        a.m_kdu1_image_location_history->size(), a.m_track_match_distance_threshold_history->size(),
                        a.m_average_smooth_height_variation_history->size(),
                        a.m_falldown_average_confidence_history->size(), a.m_retrograde_single_absolute_speed->size(),
                        a.m_stable_height_history->size(), a.m_body_iou_history->size()}) {
        EXPECT_EQ(size, 1u);
    }
    // The stable-confidence history starts with two equal entries, and the velocity history starts
    // empty.
    ASSERT_EQ(a.m_confidence_stable_history->size(), 2u);
    EXPECT_EQ((*a.m_confidence_stable_history)[0], (*a.m_confidence_stable_history)[1]);
    EXPECT_TRUE(a.m_velocity_history->empty());
    ASSERT_EQ(tracker.m_kalman_list.size(), 2u);
    EXPECT_EQ(tracker.m_kalman_list[0].object_no, 1);
}

TEST_F(KalmanTest, MatchedLineContinuesTheSharedHistories) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    step(tracker, frame, {measurement(0, 0, 30)});
    const ObjMeta first = frame.live[0];
    // Expected scales for the four matches that follow the start value of 0.3 at z = 30, reaching
    // 1.0 by the fourth.
    const double scales[] = {0.58, 0.832, 0.9664, 1.0};
    for (int i = 1; i <= 4; ++i) {
        step(tracker, frame, {measurement(2.0 * i, 0, 30)});
        ASSERT_EQ(frame.live.size(), 1u);
        const ObjMeta& line = frame.live[0];
        EXPECT_EQ(line.m_No, 1u);
        EXPECT_NEAR(line.m_confidence_scale, scales[i - 1], 1e-12);
        EXPECT_EQ(line.m_lost_count, 0);
        EXPECT_EQ(line.m_successive_track_count, i);
        EXPECT_EQ(line.m_track_match_distance_threshold, cv::Point3d(30, 20, 30));
        // The filter follows the measurements.
        EXPECT_NEAR(line.m_X, 2.0 * i, 0.3);
    }
    // The first frame's record sees every entry appended since.
    EXPECT_EQ(first.m_height_history->size(), 5u);
    EXPECT_EQ(first.m_kalman_location_history->size(), 5u);
    EXPECT_EQ(first.m_confidence_stable_history->size(), 6u);
    EXPECT_EQ(first.m_smooth_height_variation_history->size(), 5u);
    EXPECT_EQ(tracker.m_kalman_list.size(), 1u);
}

TEST_F(KalmanTest, ConfidentLineIsDroppedOnItsFifthMissAndNumbersAreNotReused) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    step(tracker, frame, {measurement(0, 0, 190, 0.99)});
    for (int i = 0; i < 4; ++i) {
        // Five matched frames at z = 190 bring the stable confidence to at least 0.9, so the line
        // survives up to four misses.
        step(tracker, frame, {measurement(0, 0, 190, 0.99)});
    }
    ASSERT_EQ(frame.live.size(), 1u);
    EXPECT_GE(frame.live[0].m_confidence_stable, 0.9);
    const ObjMeta line = frame.live[0];

    for (int miss = 1; miss <= 4; ++miss) {
        step(tracker, frame, {});
        ASSERT_EQ(frame.live.size(), 1u) << miss;
        const ObjMeta& missed = frame.live[0];
        EXPECT_EQ(missed.m_lost_count, miss);
        EXPECT_EQ(missed.m_confidence, 0);
        EXPECT_EQ(missed.m_successive_track_count, 0);
        // Each miss widens the gate by 6 in x and z and by 2 in y; after four misses it is (54,
        // 28, 54).
        EXPECT_EQ(missed.m_track_match_distance_threshold, cv::Point3d(30 + 6 * miss, 20 + 2 * miss, 30 + 6 * miss));
        EXPECT_EQ(missed.m_object_source_history->back(), OBJECT_SOURCE_NONE);
        // Without measurements the zero-velocity filter keeps the line at x = 0.
        EXPECT_NEAR(missed.m_X, 0, 1e-6);
    }
    step(tracker, frame, {});
    EXPECT_TRUE(frame.live.empty());
    ASSERT_EQ(frame.lost.size(), 1u);
    EXPECT_EQ(frame.lost[0].m_lost_count, 5);
    // Misses append to the shared histories too: 5 hits plus 5 misses give 10 entries.
    EXPECT_EQ(line.m_height_history->size(), 10u);

    // Its filter goes at the next frame; the next line gets a new number.
    step(tracker, frame, {measurement(0, 0, 190)});
    ASSERT_EQ(frame.live.size(), 1u);
    EXPECT_EQ(frame.live[0].m_No, 2u);
    ASSERT_EQ(tracker.m_kalman_list.size(), 1u);
    EXPECT_EQ(tracker.m_kalman_list[0].object_no, 2);
}

TEST_F(KalmanTest, ShortLineIsDroppedEarlierByItsStableConfidence) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    step(tracker, frame, {measurement(0, 0, 190)});
    step(tracker, frame, {});
    ASSERT_EQ(frame.live.size(), 1u);
    // After one hit and one miss the stable confidence is 0.55; one more miss brings it to 0.1 and
    // drops the line at lost count 2, well before the decrease count of 5.
    EXPECT_NEAR(frame.live[0].m_confidence_stable, 0.55, 1e-12);
    step(tracker, frame, {});
    EXPECT_TRUE(frame.live.empty());
    ASSERT_EQ(frame.lost.size(), 1u);
    EXPECT_EQ(frame.lost[0].m_lost_count, 2);
    EXPECT_NEAR(frame.lost[0].m_confidence_stable, 0.1, 1e-12);
}

TEST_F(KalmanTest, MeasurementOutsideTheGateStartsANewLine) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    step(tracker, frame, {measurement(0, 0, 150)});
    step(tracker, frame, {measurement(30, 0, 150)});  // x difference equal to the gate
    ASSERT_EQ(frame.live.size(), 2u);
    EXPECT_EQ(frame.live[0].m_No, 1u);
    EXPECT_EQ(frame.live[0].m_lost_count, 1);
    EXPECT_EQ(frame.live[1].m_No, 2u);
    // The expected cost for the pair outside the gate is 150.
    EXPECT_EQ(tracker.m_cost_mat.at<double>(0, 0), 150);
}

TEST_F(KalmanTest, FilterLookupAndPruning) {
    ObjectKalman tracker(20, 5);
    ObjMeta a = measurement(5, 6, 100);
    a.m_No = 7;
    a.m_X = 0;
    Kalman* k1 = nullptr;
    // With no filter for number 7 yet, one is made from the relative location, which also
    // overwrites a.m_X.
    tracker.get_kalman_filter(a, &k1);
    EXPECT_EQ(a.m_X, 5);
    EXPECT_EQ(k1->m_last_state.at<double>(0, 0), 5);
    Kalman* k2 = nullptr;
    tracker.get_kalman_filter(a, &k2);
    // A second lookup with the same number returns the same filter instead of making another.
    EXPECT_EQ(k1, k2);
    ObjMeta b = a;
    b.m_No = 8;
    tracker.get_kalman_filter(b, &k2);
    EXPECT_EQ(tracker.m_kalman_list.size(), 2u);
    // Only filters whose number appears in the given list are kept; an empty list removes all of
    // them.
    tracker.remove_unused_instance({b});
    ASSERT_EQ(tracker.m_kalman_list.size(), 1u);
    EXPECT_EQ(tracker.m_kalman_list[0].object_no, 8);
    tracker.remove_unused_instance({});
    EXPECT_TRUE(tracker.m_kalman_list.empty());

    cv::Mat m;
    a.m_Vx = 3;
    object_kalman_object_to_mat(a, m);
    ObjMeta c;
    mat_to_object(m, c);
    EXPECT_EQ(c.m_X, 5);
    EXPECT_EQ(c.m_Vx, 3);
    // A 2-row matrix is shorter than the state, so the record must keep its earlier values.
    mat_to_object(cv::Mat::zeros(2, 1, CV_64F), c);  // too short: nothing changes
    EXPECT_EQ(c.m_X, 5);
}

TEST_F(KalmanTest, FailedCorrectionTakesTheMeasuredPosition) {
    ObjectKalman tracker(20, 5);
    Frame frame;
    step(tracker, frame, {measurement(0, 0, 150)});
    // A filter expecting three measured values cannot take the tracker's two.
    ASSERT_EQ(tracker.m_kalman_list.size(), 1u);
    const cv::Mat I4 = cv::Mat::eye(4, 4, CV_64F);
    const cv::Mat A = (cv::Mat_<double>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
    // The test swaps in a filter that needs three measured values, so the tracker's two-value
    // correction fails on the size check.
    delete tracker.m_kalman_list[0].kalman;
    tracker.m_kalman_list[0].kalman = new Kalman(3, 4, I4, A, cv::Mat::eye(3, 4, CV_64F), I4,
                                                 cv::Mat::eye(3, 3, CV_64F), frame.live[0]);
    const cv::Mat state = tracker.m_kalman_list[0].kalman->m_last_state.clone();
    step(tracker, frame, {measurement(3, 4, 150)});
    ASSERT_EQ(frame.live.size(), 1u);
    // When correction fails, the record takes the measured position and absolute height (150 + 10
    // = 160), and the filter state stays unchanged.
    EXPECT_EQ(frame.live[0].m_X, 3);
    EXPECT_EQ(frame.live[0].m_Y, 4);
    EXPECT_EQ(frame.live[0].m_absolute_height, 160);
    EXPECT_EQ(cv::norm(tracker.m_kalman_list[0].kalman->m_last_state - state), 0);
    EXPECT_NE(log().find("expression:argument_valid"), std::string::npos);
}

TEST_F(KalmanTest, StatusesOtherThanTrackOrMissDoNothing) {
    ObjectKalman tracker(20, 5);
    ObjMeta line = measurement(0, 0, 100);
    tracker.on_new_object(line);
    ObjMeta current = measurement(1, 1, 100);
    // OBJECT_STATUS_NEW is neither track nor miss, so the history keeps only the single entry from
    // on_new_object.
    tracker.update_tracking_object(line, current, OBJECT_STATUS_NEW);
    EXPECT_EQ(line.m_height_history->size(), 1u);
}

}  // namespace
