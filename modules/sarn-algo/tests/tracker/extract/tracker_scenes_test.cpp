// Generated scenes of 200 frames through frame_detect and track_object_list, scored
// against the ground truth as the controller would see the lines: a line is reported
// from its fifth frame while enabled, at its last corrected position, heads with their
// post-processed height.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algoapi/tessan/TessanTracker.h"
#include "core/TrackLog.h"
#include "extract_fixture.h"
#include "score.h"
#include "track/Tessan/KduFusion.h"

using namespace extract_fixture;

namespace {

struct SceneRun {
    palk::scene::ScoreResult score;
    int frames = 0;
    // Frames with a head line although no head pixel has been in any view for more
    // than "tracking_loss_length_loss" frames.
    int lingering_frames = 0;
};

void add_lines(const std::vector<obj_tracking_result_t>& lines, palk::scene::ScoreClass cls, int64_t frame,
               std::vector<palk::scene::TrackRecord>* out) {
    for (const obj_tracking_result_t& line : lines) {
        if (line.BASE.length.total < 5 || !line.EVENT.POST_PROCESS.enable || line.FEATURE.location.kf_corr.empty()) {
            continue;
        }
        palk::scene::TrackRecord t;
        t.frame = frame;
        t.track = line.BASE.id;
        t.cls = cls;
        t.x = line.FEATURE.location.kf_corr.back().x;
        t.y = line.FEATURE.location.kf_corr.back().y;
        const std::vector<double>& h = cls == palk::scene::ScoreClass::Head ? line.EVENT.POST_PROCESS.height.val
                                                                            : line.FEATURE.height.val;
        t.height = h.empty() ? 0.0 : h.back();
        out->push_back(t);
    }
}

// The seeds every scene runs on, chosen once (the end-to-end runs of palk use others).
constexpr uint32_t kSeeds[] = {1, 2, 3};

SceneRun run_scenario(const std::string& name, int sensors, uint32_t seed) {
    const palk::scene::Scenario sc = scenario(name, 200, seed);
    AlgorithmRoot root(sc);
    const int linger = root.config()["Tracking"]["tracking_loss_length_loss"].asInt();
    TessanTracker tracker;
    EXPECT_TRUE(tracker.init(root.path(), "", sensors));
    std::vector<palk::scene::TruthRecord> truth;
    std::vector<palk::scene::TrackRecord> tracks;
    int frames_without_heads = 0;
    int lingering_frames = 0;
    for (int i = 0; i < sc.frames; ++i) {
        bool head_in_view = false;
        const double t = i / sc.scene.fps;
        std::vector<frame_detect_result_t> results(sensors);
        for (int s = 0; s < sensors; ++s) {
            const palk::scene::Camera cam(sc.sensors[s].camera);
            const palk::scene::SensorFrame f = palk::scene::RenderFrame(sc.scene, cam, t, sc.render, i);
            track_image_frame_t frame = to_track_frame(f, i);
            tracker.frame_detect(s, frame, results[s]);
            for (const palk::scene::TruthObject& o : f.truth) {
                head_in_view = head_in_view || (o.cls == palk::scene::TruthClass::Head && o.pixels > 0);
                palk::scene::TruthRecord r;
                r.frame = i;
                r.sensor = s + 1;
                r.id = o.id;
                r.cls = o.cls == palk::scene::TruthClass::Head ? palk::scene::ScoreClass::Head
                                                               : palk::scene::ScoreClass::Luggage;
                r.x = o.world.x;
                r.y = o.world.y;
                r.height = o.relative_height;
                r.visible = o.visible;
                r.measurable = o.measurable;
                truth.push_back(r);
            }
        }
        track_result_t tracked;
        tracker.track_object_list(results, 0, i, sensors > 1 ? i : 0, tracked);
        frames_without_heads = head_in_view ? 0 : frames_without_heads + 1;
        if (frames_without_heads > linger && !tracked.head_tracking_line.empty()) {
            ++lingering_frames;
        }
        add_lines(tracked.head_tracking_line, palk::scene::ScoreClass::Head, i, &tracks);
        add_lines(tracked.buggage_tracking_line, palk::scene::ScoreClass::Luggage, i, &tracks);
    }
    palk::scene::ScoreOptions opt;
    opt.gate = 50.0;
    opt.warmup = 4;
    opt.linger = linger;
    opt.measurable = true;
    SceneRun r;
    r.score = palk::scene::Score(truth, tracks, opt);
    r.frames = sc.frames;
    r.lingering_frames = lingering_frames;
    printf("%s (%d sensor%s, seed %u):\n%s\n", name.c_str(), sensors, sensors > 1 ? "s" : "", seed,
           r.score.ToText().c_str());
    return r;
}

class TrackerScenesTest : public ::testing::Test {
protected:
    void SetUp() override { log_open_print = false; }
    void TearDown() override { log_open_print = true; }
};

// Every measurable head is followed, by one line. A line on a head in view that the
// extractor cannot measure by its head tests (a body without an accepted head near the
// border) is neither a match nor a false track.
// Luggage is scored over the flows of every seed together: one 200-frame flow may hold a
// single bag, seen for a dozen frames as it enters the view.
TEST_F(TrackerScenesTest, HeadsAreFollowedWithoutIdentitySwitches) {
    palk::scene::ClassScore luggage;
    for (const uint32_t seed : kSeeds) {
        for (const char* name : {"single", "stay", "wrong_direction", "flow"}) {
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            const SceneRun r = run_scenario(name, 1, seed);
            EXPECT_EQ(r.score.head.misses, 0);
            EXPECT_EQ(r.score.head.id_switches, 0);
            // The walker against the steps enters where the riders leave: a rider's line, lost
            // for four frames, is gated 80 cm wide and may take the walker over
            // (tools/scene/README.md, "What the road shows").
            EXPECT_GE(r.score.head.idf1, std::string(name) == "wrong_direction" ? 0.8 : 0.95);
            EXPECT_EQ(r.lingering_frames, 0) << "head lines after every passenger has left";
            if (std::string(name) == "flow") {
                EXPECT_EQ(r.score.luggage.id_switches, 0);
                luggage.gt += r.score.luggage.gt;
                luggage.idtp += r.score.luggage.idtp;
                luggage.track_instances += r.score.luggage.track_instances;
            }
        }
    }
    ASSERT_GT(luggage.gt, 0);
    const double idf1 = 2.0 * luggage.idtp / static_cast<double>(luggage.gt + luggage.track_instances);
    EXPECT_GE(idf1, 0.8) << "luggage of the flows";
}

TEST_F(TrackerScenesTest, CongestionAndTwoSensors) {
    for (const uint32_t seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const SceneRun congestion = run_scenario("congestion", 1, seed);
        EXPECT_GE(congestion.score.head.mota, 0.7);
        EXPECT_GE(congestion.score.head.idf1, 0.7);
        const SceneRun two = run_scenario("two_sensors", 2, seed);
        EXPECT_GE(two.score.head.idf1, 0.9);
        EXPECT_EQ(two.score.head.id_switches, 0);
    }
}

// Two views of one passenger become one "BOTH" head; a head one sensor sees alone
// keeps that sensor's name.
TEST_F(TrackerScenesTest, TwoSensorsFuseHeadsBothSee) {
    const palk::scene::Scenario sc = scenario("two_sensors", 200);
    AlgorithmRoot root(sc);
    TessanTracker tracker;
    ASSERT_TRUE(tracker.init(root.path(), "", 2));
    const Kdu_Fusion fusion(root.config());
    int both = 0;
    int alone = 0;
    for (int i = 0; i < sc.frames; i += 2) {
        std::vector<frame_detect_result_t> results(2);
        std::vector<std::vector<palk::scene::TruthObject>> truth(2);
        for (int s = 0; s < 2; ++s) {
            const palk::scene::Camera cam(sc.sensors[s].camera);
            const palk::scene::SensorFrame f = palk::scene::RenderFrame(sc.scene, cam, i / sc.scene.fps, sc.render, i);
            track_image_frame_t frame = to_track_frame(f, i);
            tracker.frame_detect(s, frame, results[s]);
            truth[s] = f.truth;
        }
        const std::vector<obj_extract_t> fused =
            fusion.fusion(fusion.calc_cost(results[0].head_list, results[1].head_list), results[0].head_list,
                          results[1].head_list);
        for (const palk::scene::TruthObject& t : truth[0]) {
            if (t.cls != palk::scene::TruthClass::Head) {
                continue;
            }
            bool in_two = false;
            for (const palk::scene::TruthObject& u : truth[1]) {
                in_two = in_two || (u.id == t.id && u.measurable);
            }
            if (!t.measurable && !in_two) {
                continue;
            }
            std::vector<std::string> near;
            for (const obj_extract_t& o : fused) {
                const cv::Point3d& p = o.obj_extract_result.world_relative_location;
                if (std::hypot(p.x - t.world.x, p.y - t.world.y) <= 10.0) {
                    near.push_back(o.source);
                }
            }
            SCOPED_TRACE("frame " + std::to_string(i) + " passenger " + std::to_string(t.id));
            if (t.measurable && in_two) {
                EXPECT_EQ(near, std::vector<std::string>{"BOTH"});
                ++both;
            } else if (near.size() == 1 && near[0] != "BOTH") {
                EXPECT_EQ(near[0], t.measurable ? "KDU1" : "KDU2");
                ++alone;
            }
        }
    }
    EXPECT_GT(both, 10);
    EXPECT_GT(alone, 0);
}

}  // namespace
