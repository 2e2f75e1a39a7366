// Baby-stroller detector: the frame answer, the vote over recent frames and the
// world-region test of a tracked stroller.

#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "core/utils.h"
#include "escalator/BabyStrollerDetector.h"
#include "event_test.h"

namespace {

using namespace passenger_builder;

class BabyStrollerTest : public EventTest {
protected:
    // The centre of sensor 1's projected stroller region, in its image.
    cv::Point2d inside(Dataset& ds) {
        std::vector<cv::Point2d> polygon;
        const kdu_detect_data_t& k = ds.data.kdu1_data;
        EXPECT_TRUE(k.coordinate_transformer->world_region_to_image_region(
            obj_track_region_to_cv_rect(k.escalator_config.escalator_region.babystroller_region),
            k.escalator_config.core_config, 60, polygon));
        cv::Point2d c;
        for (const cv::Point2d& p : polygon) {
            c += p * 0.25;
        }
        return c;
    }
};

const char kProjectionAssertion[] =
    "expression:kdu_data.coordinate_transformer->world_region_to_image_region(area_rect, "
    "kdu_data.escalator_config.core_config, 60, babystroller_image_region)";

// With list_size 30 the cases trace the vote. At frame 21 the newest 20 frames need at least 5
// strollers, since 16 no then 5 yes raises and 17 no then 4 yes does not. With 5 yes then 20 no,
// the newest 20 at frame 21 are frames 2 to 21, holding only 4 yes, so nothing is raised.
TEST_F(BabyStrollerTest, VoteNeedsMoreThanTheWindowAndEnoughStrollerFrames) {
    struct {
        const char* name;
        int list_size;
        std::vector<bool> frames;  // a stroller in the region in that frame
        int first_raised;          // 1-based, 0 for never
    } cases[] = {
        {"20 stroller frames never raise", 30, std::vector<bool>(20, true), 0},
        {"the 21st raises", 30, std::vector<bool>(21, true), 21},
        {"5 of the newest 20 at frame 21",
         30,
         [] {
             std::vector<bool> f(16, false);
             f.insert(f.end(), 5, true);
             return f;
         }(),
         21},
        {"4 of the newest 20 at frame 21",
         30,
         [] {
             std::vector<bool> f(17, false);
             f.insert(f.end(), 4, true);
             return f;
         }(),
         0},
        {"the oldest yes has left the window",
         30,
         [] {
             std::vector<bool> f(5, true);
             f.insert(f.end(), 20, false);
             return f;
         }(),
         0},
        {"list size 20 with window 20 never raises", 20, std::vector<bool>(40, true), 0},
    };
    // Every case sets list_size and then builds its own Dataset and detector, so no vote history
    // or setting carries from one case to the next.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        set_event("Babystroller", "list_size", tc.list_size);
        Dataset ds;
        const cv::Point2d in = inside(ds);
        BabyStrollerDetector detector;
        int first = 0;
        for (size_t i = 0; i < tc.frames.size(); ++i) {
            // Exactly one sensor entry per frame, left empty on a no frame, so the frame's answer
            // rests only on this case's flag.
            ds.strollers.assign(1, {});
            if (tc.frames[i]) {
                // 0.9 lies above the 0.5 confidence that FrameAnswer shows to be rejected.
                ds.strollers[0].push_back(stroller(in.x, in.y, 0.9));
            }
            BaseAlarmData alarm;
            detector.detect(ds.data, &alarm);
            // The alarm type is the stroller type on every frame, raised or not; only the phase
            // tells a raise.
            EXPECT_EQ(alarm.m_alarm_type, ESCALATOR_EVENT_TYPE_BABY_STROLLER);
            // first keeps the 1-based number of the first raising frame; later raises do not move
            // it.
            if (first == 0 && alarm.m_event_phase == ESCALATOR_EVENT_PHASE_BABY_STROLLER_PHASE_I) {
                first = static_cast<int>(i + 1);
            }
        }
        EXPECT_EQ(first, tc.first_raised);
        // The stored per-frame results stay within list_size, also in the 40-frame case with
        // list_size 20.
        EXPECT_LE(detector.m_frame_detect_result_list.size(), static_cast<size_t>(tc.list_size));
    }
}

// Calls frame_detect_babystroller directly. A stroller needs confidence strictly above 0.5 and a
// place inside the region, and any sensor entry may supply it. A failed projection turns the whole
// frame false and logs the expression once.
TEST_F(BabyStrollerTest, FrameAnswer) {
    // The probe Dataset only supplies the inside point; each case below uses a fresh one.
    Dataset probe;
    const cv::Point2d in = inside(probe);
    struct {
        const char* name;
        std::vector<std::vector<babystroller_extract_result_t>> strollers;
        bool second_without_world_frame;
        bool expected;
        bool assertion;
    } cases[] = {
        {"no sensor entries", {}, false, false, false},
        {"a sensor entry without strollers", {{}}, false, false, false},
        {"confident and inside", {{stroller(in.x, in.y, 0.51)}}, false, true, false},
        {"confidence equal to the threshold", {{stroller(in.x, in.y, 0.5)}}, false, false, false},
        {"outside the region", {{stroller(-1000, -1000, 0.9)}}, false, false, false},
        {"sensor 2 (a later entry) inside", {{}, {}, {stroller(in.x, in.y, 0.9)}}, false, true, false},
        {"sensor 2 cannot project: the frame is false",
         {{stroller(in.x, in.y, 0.9)}, {stroller(in.x, in.y, 0.9)}}, true, false, true},
        {"sensor 2 without strollers is not projected", {{stroller(in.x, in.y, 0.9)}, {}}, true, true, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Dataset ds;
        // A transformer whose world transform is marked uninitialised, so projecting the stroller
        // region through it fails.
        kdu_transformer_config_t no_world = sensor_fixture::transform();
        no_world.inited = false;
        CoordinateTransformer flat(sensor_fixture::core_config(), &ds.world2.intrinsic_config, &no_world);
        if (tc.second_without_world_frame) {
            ds.data.kdu2_data.coordinate_transformer = &flat;
        }
        ds.strollers = tc.strollers;
        BabyStrollerDetector detector;
        // Cleared so the count below covers only this one call.
        clear_log();
        EXPECT_EQ(detector.frame_detect_babystroller(ds.data), tc.expected);
        // The last case shows that an entry with no strollers is skipped before projecting, so its
        // failing transformer neither logs nor spoils the frame.
        EXPECT_EQ(count_of(log(), kProjectionAssertion), tc.assertion ? 1u : 0u) << log();
    }
}

// With 10 and a duration of 1.5, the cases show that more than 15 locations are required and that
// only the newest 15, at the end of the vector, must lie in the region; index 0, the oldest, is
// ignored. A duration of 0 or below skips the test and gives true even outside, yet an empty track
// still gives false.
TEST_F(BabyStrollerTest, TrackedStrollerInWorldRegion) {
    const obj_track_region_t moving = region(0, 0, 100, 400);
    const cv::Point3d in(0, 0, 50), out(0, 60, 50);
    struct {
        const char* name;
        std::vector<cv::Point3d> locations;
        double duration;
        bool expected;
    } cases[] = {
        {"15 locations for 1.5 s are too few", still(in, 15), 1.5, false},
        {"16 locations", still(in, 16), 1.5, true},
        {"one of the newest 15 outside",
         [&] {
             std::vector<cv::Point3d> l = still(in, 16);
             l[1] = out;
             return l;
         }(),
         1.5, false},
        {"only the oldest outside",
         [&] {
             std::vector<cv::Point3d> l = still(in, 16);
             l[0] = out;
             return l;
         }(),
         1.5, true},
        {"duration 0 tests nothing", still(out, 1), 0.0, true},
        {"negative duration tests nothing", still(out, 1), -2.0, true},
        {"no locations", {}, 0.0, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        clear_log();
        EXPECT_EQ(babystroller_is_in_world_region(person(1, tc.locations), tc.duration, track_core_config_t(), 10,
                                                  moving),
                  tc.expected);
        // No case may write to the log, the false ones included.
        EXPECT_EQ(log(), "");
    }
}

}  // namespace
