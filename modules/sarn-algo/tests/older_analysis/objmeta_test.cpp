// The tracked-object record: defaults, shared histories, confidence scale, stable
// height and confidence, gates, invalidity and the two tracking-line updaters.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/ObjMeta.h"
#include "core/TrackingLineUpdater.h"
#include "core/numcpp_wrapper.h"
#include "log_capture.h"

namespace {

// Fixture base that captures log output; the print test reads it back through log().
class ObjMetaTest : public LogCaptureTest {};

// A record as the tracker leaves it after starting a line: one entry in each
// history the updaters read.
ObjMeta started_line(double confidence_scale = 0.3) {
    ObjMeta o;
    o.m_kdu1_image_location_history->push_back(cv::Point3i());
    // The z of 100 is the base that the first height change is measured from: a merged z of 104 in
    // the height-change test gives 4.
    o.m_merged_relative_location_history->push_back(cv::Point3d(0, 0, 100));
    o.m_height_variation_history->push_back(0);
    o.m_smooth_height_variation_history->push_back(0);
    o.m_confidence_scale = confidence_scale;
    // Seeding the scale history is why the lost-updater test ends with four entries after three
    // misses.
    o.m_confidence_scale_history->push_back(confidence_scale);
    // 30, 20, 30 is the same gate that update_track_match_distance_threshold sets for a new
    // object.
    o.m_track_match_distance_threshold = cv::Point3d(30, 20, 30);
    o.m_track_match_distance_threshold_history->push_back(o.m_track_match_distance_threshold);
    return o;
}

TEST_F(ObjMetaTest, DefaultRecordHasZeroScalarsUnmatchedIndexAndOwnEmptyHistories) {
    ObjMeta o;
    EXPECT_EQ(o.m_No, 0u);
    EXPECT_EQ(o.m_X, 0.0);
    EXPECT_EQ(o.m_prob, 0.0);
    EXPECT_EQ(o.m_confidence_stable, 0.0);
    EXPECT_EQ(o.obj_status, 0);
    EXPECT_EQ(o.m_object_source, OBJECT_SOURCE_NONE);
    EXPECT_EQ(o.m_object_status, OBJECT_STATUS_NEW);
    EXPECT_EQ(o.m_match_index, -1);
    EXPECT_EQ(o.m_lost_count, 0);
    EXPECT_EQ(o.m_successive_track_count, 0);
    EXPECT_FALSE(o.m_pf_is_new_object);
    EXPECT_EQ(o.m_stay_entrance_occurance_times, 0);
    EXPECT_EQ(o.falldown_result.m_falldown_valid_count, 0);
    EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d());

    // A second record shows that each default-constructed record allocates its own histories
    // instead of sharing one.
    ObjMeta other;
    // Checked before any dereference below, since the histories are reached through pointers.
    ASSERT_TRUE(o.m_height_history && o.m_kalman_height_history && o.m_confidence_history &&
                o.m_retrograde_smooth_absolute_speed && o.m_track_match_distance_threshold_history);
    EXPECT_TRUE(o.m_height_history->empty());
    EXPECT_NE(o.m_height_history, other.m_height_history);
    // Histories are distinct within one record too: height and corrected height must not alias.
    EXPECT_NE(o.m_height_history, o.m_corrected_height_history);
    EXPECT_NE(o.m_confidence_history, other.m_confidence_history);
}

TEST_F(ObjMetaTest, CopiesShareHistoriesButNotValues) {
    ObjMeta original;
    original.m_X = 1;
    // Copy construction and assignment both copy the history pointers, so all three records append
    // to the same storage while scalar members stay independent.
    ObjMeta copy(original);
    ObjMeta assigned;
    assigned = original;

    copy.m_height_history->push_back(170);
    copy.m_confidence_history->push_back(0.9);
    assigned.m_kalman_location_history->push_back(cv::Point3d(1, 2, 3));
    copy.m_X = 5;

    ASSERT_EQ(original.m_height_history->size(), 1u);
    EXPECT_EQ(original.m_height_history->back(), 170);
    EXPECT_EQ(original.m_confidence_history->back(), 0.9);
    EXPECT_EQ(original.m_kalman_location_history->back(), cv::Point3d(1, 2, 3));
    // The entry appended through the assigned record is seen through the copy as well.
    EXPECT_EQ(copy.m_kalman_location_history->size(), 1u);
    EXPECT_EQ(original.m_X, 1);

    // The shared histogram cache follows entries appended through any copy.
    set_stable_height(copy);
    original.m_kalman_height_history->push_back(15);
    set_stable_height(assigned);
    EXPECT_EQ(copy.m_stable_height, 110);
    EXPECT_EQ(assigned.m_stable_height, 20);
    EXPECT_EQ(original.m_stable_height_history->size(), 2u);
}

TEST_F(ObjMetaTest, InitialConfidenceScaleByRelativeHeight) {
    const struct {
        double z;
        double scale;
    } cases[] = {{0, 0.3}, {39.99, 0.3}, {40, 0.3}, {110, 0.65}, {179.9, 1 + (179.9 - 180) * 0.005},
                 {180, 1.0}, {250, 1.0}};
    // The table follows a line from 0.3 at z 40 to 1.0 at z 180, clamped outside that range: 1 +
    // (z - 180) * 0.005. For example 110 gives 1 - 70 * 0.005 = 0.65, and 40 gives exactly 0.3.
    for (const auto& c : cases) {
        ObjMeta o;
        o.m_relative_location.z = c.z;
        EXPECT_NEAR(init_confidence_scale(o), c.scale, 1e-12) << c.z;
    }
}

TEST_F(ObjMetaTest, ConfidenceScaleStep) {
    const struct {
        int length;
        double last;
        double next;
    } cases[] = {{0, 0.42, 0.42}, {1, 0.5, 0.6}, {2, 0.3, 0.58}, {4, 0.5, 0.9}, {-1, 0.5, 0.4},
                 {5, 0.1, 1.0},   {9, 0.99, 1.0}};
    // Every row fits next = last + (1 - last) * 0.2 * length, capped at 1. Length 2 from 0.3 gives
    // 0.3 + 0.7 * 0.4 = 0.58; length -1 lowers 0.5 to 0.4; length 9 from 0.99 would give 1.008 and
    // is capped to 1. Length 0 returns last unchanged.
    for (const auto& c : cases) {
        EXPECT_NEAR(update_confidence_scale(c.length, c.last), c.next, 1e-12) << c.length;
    }
}

TEST_F(ObjMetaTest, MatchedLineConfidenceScaleSequence) {
    NormalTrackingLineUpdater normal;
    ObjMeta o = started_line(0.3);
    // Each push grows the image-location history from its seeded entry, and the values match steps
    // of length 2, 3, 4: 0.3 + 0.7 * 0.4 = 0.58, 0.58 + 0.42 * 0.6 = 0.832, 0.832 + 0.168 * 0.8 =
    // 0.9664, then the cap at 1.
    const double expected[] = {0.58, 0.832, 0.9664, 1.0, 1.0};
    for (double scale : expected) {
        o.m_kdu1_image_location_history->push_back(cv::Point3i());
        normal.update_conf_scale(o);
        EXPECT_NEAR(o.m_confidence_scale, scale, 1e-12);
        EXPECT_EQ(o.m_confidence_scale_history->back(), o.m_confidence_scale);
        // Confidence is the raw value passed in times the scale set by the call above: 0.5 * 0.58
        // = 0.29 on the first pass.
        normal.update_confidence(o, 0.5);
        EXPECT_NEAR(o.m_confidence, 0.5 * scale, 1e-12);
        EXPECT_EQ(o.m_confidence_history->back(), o.m_confidence);
    }
}

TEST_F(ObjMetaTest, StableHeightIsUpperEndOfMostFrequentBand) {
    const struct {
        std::vector<double> heights;
        double stable;
    } cases[] = {
        {{}, 110},                       // every bin empty: all ten tie
        {{-5, 250, 200.5}, 110},         // all outside 0..200
        {{15, 15, 35}, 20},              // band 0..20
        {{15, 35}, 30},                  // two bands tie: mean of 20 and 40
        {{200, 200, 0}, 200},            // 200 falls into the last band
        {{19.999, 20, 20, 39}, 40},      // 20 opens the second band
    };
    // Ten bands of width 20 over 0..200. The result is the upper edge of the fullest band, and
    // tied bands give the mean of their upper edges; with nothing counted all ten tie, and (20 +
    // 40 + ... + 200) / 10 = 110.
    for (const auto& c : cases) {
        ObjMeta o;
        for (double h : c.heights) {
            o.m_kalman_height_history->push_back(h);
        }
        // Each call appends its result to the stable-height history, so a fresh record holds
        // exactly one entry afterwards.
        set_stable_height(o);
        EXPECT_DOUBLE_EQ(o.m_stable_height, c.stable);
        ASSERT_EQ(o.m_stable_height_history->size(), 1u);
        EXPECT_EQ(o.m_stable_height_history->back(), o.m_stable_height);
    }
}

TEST_F(ObjMetaTest, StableConfidenceFromTopTwoBins) {
    const struct {
        std::vector<double> confidences;
        double stable;
    } cases[] = {
        {{-0.5, 1.5}, 0.55},                                    // all outside: mean of every upper edge
        {{}, 0.55},                                             // no entry at all
        {{0.95, 0.95, 0.95, 0.95, 0.55, 0.55, 0.55}, 0.8},      // 4 and 3: both bins
        {{0.95, 0.95, 0.95, 0.95, 0.55, 0.55}, 1.0},            // 4 and 2: top bin alone
        {{1.0, 0.05}, 0.55},                                    // a tie counts both bins
        {{1.0, 0.0, 0.0}, 0.1},                                 // 2 and 1: the zero bin alone
    };
    // Ten bins of width 0.1 over 0..1, so rows with no counted value average every upper edge:
    // (0.1 + ... + 1.0) / 10 = 0.55. In these rows the second-fullest bin joins the fullest when
    // it holds 3 against 4 (mean of 1.0 and 0.6 is 0.8) but not at 2 against 4 or 1 against 2.
    // Equal counts join.
    for (const auto& c : cases) {
        ObjMeta o;
        for (double v : c.confidences) {
            o.m_confidence_history->push_back(v);
        }
        set_confidence_stable(o);
        EXPECT_NEAR(o.m_confidence_stable, c.stable, 1e-12);
        EXPECT_EQ(o.m_confidence_stable_history->back(), o.m_confidence_stable);
    }
}

TEST_F(ObjMetaTest, HistogramCacheMatchesFullHistogram) {
    // A fixed seed makes the step number in a failure message reproducible.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-20, 220);
    HistogramHistory history;
    std::vector<double> plain;
    for (int step = 0; step < 400; ++step) {
        const int action = static_cast<int>(rng() % 10);
        // About a tenth of the steps pop and clears happen only on multiples of 50; every other
        // step pushes, so the history mostly grows.
        if (action == 0 && !plain.empty()) {
            history.pop_back();
            plain.pop_back();
        } else if (action == 1 && step % 50 == 0) {
            history.clear();
            plain.clear();
        } else {
            // Values on bin edges are frequent in practice (heights rounded to tens).
            const double v = (step % 3 == 0) ? 20.0 * static_cast<int>(rng() % 11) : value(rng);
            history.push_back(v);
            plain.push_back(v);
        }
        // Alternate layouts so the cache is rebuilt as well as extended.
        const bool heights = (step / 37) % 2 == 0;
        const double hi = heights ? 200 : 1;
        std::vector<double> edges;
        // The cached counts and edges are compared with nc_histogram over the plain vector after
        // every operation, so a drift between cache and fresh computation shows at the step where
        // it appears.
        const std::vector<uint32_t>& counts = history.histogram(10, 0, hi, &edges);
        const auto reference = nc_histogram(nc::NdArray<double>(plain), 10, 0, hi);
        ASSERT_EQ(counts, reference.first.toStlVector()) << "step " << step;
        ASSERT_EQ(edges, reference.second.toStlVector());
    }
    EXPECT_EQ(history.values(), plain);
}

TEST_F(ObjMetaTest, GateOfNewAndMissedObjects) {
    ObjMeta o;
    // A new object gets the base gate 30, 20, 30, and each miss widens it by 6, 2, 6, so two
    // misses give 42, 24, 42.
    update_track_match_distance_threshold(o, OBJECT_STATUS_NEW);
    EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d(30, 20, 30));
    update_track_match_distance_threshold(o, OBJECT_STATUS_MISS);
    update_track_match_distance_threshold(o, OBJECT_STATUS_MISS);
    EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d(42, 24, 42));
    // Tracked and unknown statuses leave the gate alone, and this free function appends nothing to
    // the gate history.
    update_track_match_distance_threshold(o, OBJECT_STATUS_TRACK);
    update_track_match_distance_threshold(o, static_cast<object_status_t>(7));
    EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d(42, 24, 42));
    EXPECT_TRUE(o.m_track_match_distance_threshold_history->empty());
}

TEST_F(ObjMetaTest, Invalidity) {
    const struct {
        object_status_t status;
        double stable;
        int lost;
        bool invalid;
    } cases[] = {
        {OBJECT_STATUS_NEW, 0.0, 9, false},   {OBJECT_STATUS_TRACK, 0.39, 0, true},
        {OBJECT_STATUS_TRACK, 0.4, 9, false}, {OBJECT_STATUS_MISS, 0.39, 0, true},
        {OBJECT_STATUS_MISS, 0.4, 4, false},  {OBJECT_STATUS_MISS, 0.9, 5, true},
        {static_cast<object_status_t>(5), 0.0, 9, false},
    };
    // In these rows a new or unknown status is not invalid. Tracked and missed records are invalid
    // with a stable confidence below 0.4, and a missed record also becomes invalid once its lost
    // count reaches 5, while 4 passes.
    for (const auto& c : cases) {
        ObjMeta o;
        o.m_confidence_stable = c.stable;
        o.m_lost_count = c.lost;
        EXPECT_EQ(object_is_invalid(o, c.status), c.invalid) << c.status << " " << c.stable << " " << c.lost;
    }
}

TEST_F(ObjMetaTest, LostUpdaterRepeatsScaleZeroesConfidenceAndWidensGate) {
    LostTrackingLineUpdater lost;
    ObjMeta o = started_line(0.58);
    o.m_successive_track_count = 7;
    o.m_smooth_height_variation = 3;
    // Over three misses in a row, the lost count climbs 1, 2, 3 while height changes and
    // confidence are forced to 0. The previous scale of 0.58 is repeated, and the gate widens by
    // 6, 2, 6 per miss even though TRACK is passed.
    for (int miss = 1; miss <= 3; ++miss) {
        lost.update_lost_count(o);
        lost.update_world_relative_height_change(o);
        lost.update_smooth_world_relative_height_change(o);
        lost.update_average_smooth_world_relative_height_change(o);
        lost.update_conf_scale(o);
        lost.update_confidence(o, 0.9);
        lost.update_successive_track_count(o);
        lost.update_track_match_distance_threshold(o, OBJECT_STATUS_TRACK);
        EXPECT_EQ(o.m_lost_count, miss);
        EXPECT_EQ(o.m_height_variation_history->back(), 0);
        EXPECT_EQ(o.m_smooth_height_variation, 0);
        EXPECT_EQ(o.m_average_smooth_height_variation_history->back(), 0);
        EXPECT_EQ(o.m_confidence_scale, 0.58);
        EXPECT_EQ(o.m_confidence, 0);
        EXPECT_EQ(o.m_confidence_history->back(), 0);
        EXPECT_EQ(o.m_successive_track_count, 0);
        EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d(30 + 6 * miss, 20 + 2 * miss, 30 + 6 * miss));
    }
    // The seed entry plus one entry per miss gives 4 in both histories.
    EXPECT_EQ(o.m_confidence_scale_history->size(), 4u);
    EXPECT_EQ(o.m_track_match_distance_threshold_history->size(), 4u);
}

TEST_F(ObjMetaTest, MatchedGateIsKeptUntilFiveConsecutiveMatches) {
    NormalTrackingLineUpdater normal;
    ObjMeta o = started_line();
    // A line that was missed twice carries the widened gate.
    o.m_track_match_distance_threshold_history->push_back(cv::Point3d(42, 24, 42));
    // A matched line's lost count returns to 0.
    normal.update_lost_count(o);
    EXPECT_EQ(o.m_lost_count, 0);
    // The gate taken from the last history entry, 42, 24, 42, is kept for the first four
    // consecutive matches and reset to the base 30, 20, 30 from the fifth on. Each call appends
    // the gate it chose.
    for (int match = 1; match <= 6; ++match) {
        normal.update_successive_track_count(o);
        EXPECT_EQ(o.m_successive_track_count, match);
        normal.update_track_match_distance_threshold(o, OBJECT_STATUS_NEW);
        const cv::Point3d expected = match <= 4 ? cv::Point3d(42, 24, 42) : cv::Point3d(30, 20, 30);
        EXPECT_EQ(o.m_track_match_distance_threshold, expected) << match;
        EXPECT_EQ(o.m_track_match_distance_threshold_history->back(), expected);
    }
    // Coming from a miss, the last gate is kept whatever the count.
    o.m_track_match_distance_threshold_history->push_back(cv::Point3d(36, 22, 36));
    normal.update_track_match_distance_threshold(o, OBJECT_STATUS_MISS);
    EXPECT_EQ(o.m_track_match_distance_threshold, cv::Point3d(36, 22, 36));
}

TEST_F(ObjMetaTest, HeightChangeAndItsShortSmoothing) {
    NormalTrackingLineUpdater normal;
    ObjMeta o = started_line();
    const double heights[] = {104, 101, 111};
    const double smooth[] = {4, 1, 11};
    const double average[] = {2, 5.0 / 3, 4};  // first entries: the line's own 0 counts
    // The changes are 104 - 100 = 4, 101 - 104 = -3 and 111 - 101 = 10. With this few entries the
    // smoothed value equals the plain sum of the change history including its seeded 0, giving 4,
    // 1 and 11. The average runs over the smoothed history including its seed, for example (0 + 4
    // + 1 + 11) / 4 = 4.
    for (int i = 0; i < 3; ++i) {
        o.m_merged_relative_location_history->push_back(cv::Point3d(0, 0, heights[i]));
        normal.update_world_relative_height_change(o);
        normal.update_smooth_world_relative_height_change(o);
        normal.update_average_smooth_world_relative_height_change(o);
        EXPECT_DOUBLE_EQ(o.m_smooth_height_variation, smooth[i]);
        EXPECT_DOUBLE_EQ(o.m_smooth_height_variation_history->back(), smooth[i]);
        EXPECT_DOUBLE_EQ(o.m_average_smooth_height_variation_history->back(), average[i]) << i;
    }
    EXPECT_EQ(*o.m_height_variation_history, (std::vector<double>{0, 4, -3, 10}));
}

TEST_F(ObjMetaTest, LongSmoothingWeighsTheLastTwentyChangesWithTheRisingGaussianHalf) {
    // OpenCV's 40-tap kernel (sigma 6.35); its taps are within 0.3 % of the textbook
    // Gaussian, and the rising half must be applied oldest first.
    const cv::Mat cv_kernel = cv::getGaussianKernel(40, 0, CV_64F);
    std::vector<double> kernel(cv_kernel.begin<double>(), cv_kernel.end<double>());
    double textbook_total = 0;
    for (int i = 0; i < 40; ++i) {
        // Sum of the unnormalised Gaussian over 40 taps centred at 19.5, used to normalise the
        // expected middle tap.
        textbook_total += std::exp(-(i - 19.5) * (i - 19.5) / (2 * 6.35 * 6.35));
    }
    EXPECT_NEAR(kernel[19], std::exp(-0.25 / (2 * 6.35 * 6.35)) / textbook_total, 0.003 * kernel[19]);
    EXPECT_LT(kernel[0], kernel[19]);
    NormalTrackingLineUpdater normal;
    const struct {
        int one_at;  // index from the end that holds 1 (others 0); -1: all ones
        double expected;
    } cases[] = {{-1, 20.0}, {1, 40 * kernel[19]}, {20, 40 * kernel[0]}, {21, 0.0}};
    // Traced through the rows: the newest change gets weight 40 * kernel[19], the 20th newest gets
    // 40 * kernel[0], and the 21st gets none. With all ones the weights sum to 40 times half the
    // kernel, 40 * 0.5 = 20.
    for (const auto& c : cases) {
        ObjMeta o;
        // Twenty-five entries, more than the twenty the smoothing reads, so the 21st from the end
        // shows that older entries are ignored.
        o.m_height_variation_history->assign(25, c.one_at < 0 ? 1.0 : 0.0);
        if (c.one_at > 0) {
            (*o.m_height_variation_history)[25 - c.one_at] = 1.0;
        }
        normal.update_smooth_world_relative_height_change(o);
        EXPECT_NEAR(o.m_smooth_height_variation, c.expected, 1e-9) << c.one_at;
    }
}

TEST_F(ObjMetaTest, PrintObjectListsCountsOfEveryHistory) {
    ObjMeta o;
    o.m_No = 3;
    o.m_X = 1.234;
    o.m_height_history->push_back(1);
    o.m_height_history->push_back(2);
    o.m_kdu1_cnn_object.origin_object.left = 4;
    // The header gives the list name with the record count, x prints with two decimals (1.234 as
    // 1.23), and each history prints only its size in parentheses.
    print_object_list("tracks", {o});
    const std::string text = log();
    // rfind at position 0 checks that the text starts with the header.
    EXPECT_EQ(text.rfind("tracks:(1)\nobject id:3, x:1.23, y:0.00,", 0), 0u) << text;
    EXPECT_NE(text.find(", kdu1_cnn_object:(4,0,0,0)\n"), std::string::npos);
    EXPECT_NE(text.find(", m_height_history:(2), m_corrected_height_history:(0)"), std::string::npos);
    EXPECT_NE(text.find(", m_body_iou_history:(0)\n"), std::string::npos);
}

}  // namespace
