// Extraction on generated scenes: the world transform of the generated calibration in
// both forms, passengers standing apart found once each where they stand, with and
// without the network's boxes, luggage apart from people and under a body box, and a
// passenger who stops while the background model takes over.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extract_fixture.h"
#include "log_capture.h"
#include "utils/Tessan/AxisTransform_Tessan.h"

using namespace extract_fixture;
using palk::scene::Camera;

namespace {

// Every test here captures the log; the staying-passenger test reads it to see when the background
// is written.
class ScenesTest : public LogCaptureTest {};

// A stationary path.
std::vector<palk::scene::Waypoint> standing_at(double x, double y) {
    // Both waypoints share (x, y), so at any render time the passenger stands at that one place.
    return {{0.0, x, y}, {1000.0, x, y}};
}

// The world (x, y) under the image centre at a passenger's head height.
cv::Point2d centre_at_head_height(const Camera& cam) {
    // (119.5, 159.5) is the middle of the 240-column, 320-row disparity image. Asking for the
    // disparity of depth 230 puts the returned world point at that depth straight under the image
    // centre.
    const cv::Point3d w = cam.PixelToWorld(119.5, 159.5, cam.DisparityOfDepth(230.0));
    return {w.x, w.y};
}

// Whether the head's box keeps the first Haar size's outer square inside the image.
bool haar_fits(const cv::Rect& box) {
    // Worked example: a 24 x 24 box at column 108 gives half 11, outer ceil(16.5) = 17 and centre
    // column 120, so the square spans columns 103 to 137. The strict comparisons refuse a square
    // that touches the image border.
    const int half = (std::min(box.width, box.height) - 1) / 2;
    const int outer = static_cast<int>(std::ceil(half * 1.5));
    const int ax = box.x + box.width / 2;
    const int ay = box.y + box.height / 2;
    return ax - outer > 0 && ay - outer > 0 && ax + outer < palk::scene::kDispCols &&
           ay + outer < palk::scene::kDispRows;
}

double planar_distance(const cv::Point3d& a, const cv::Point3d& b) {
    // Larger of the x and y differences, so a bound on it limits each axis separately; height is
    // left out and checked by the caller.
    return std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y));
}

// The heads found within 5 cm (x and y) of each truth head, and the count of heads
// near none.
void expect_heads_at_truth(const Camera& cam, const std::vector<palk::scene::TruthObject>& truth,
                           const std::vector<obj_extract_t>& heads) {
    size_t matched = 0;
    for (const palk::scene::TruthObject& t : truth) {
        if (t.cls != palk::scene::TruthClass::Head) {
            continue;
        }
        SCOPED_TRACE("passenger " + std::to_string(t.id));
        int found = 0;
        for (const obj_extract_t& h : heads) {
            const obj_extract_result_t& r = h.obj_extract_result;
            // Only the horizontal position picks the match; the height gets its own tolerance
            // below.
            if (planar_distance(r.world_relative_location, t.world) > 5.0) {
                continue;
            }
            ++found;
            const double d = r.image_location.z;
            // The tolerance is the depth covered by two disparity steps at the measured disparity,
            // so it widens for heads farther from the sensor.
            const double two_steps = cam.DepthOfDisparity(d - 2.0) - cam.DepthOfDisparity(d);
            EXPECT_NEAR(r.world_relative_location.z, t.relative_height, two_steps);
            EXPECT_EQ(r.obj_status, 0);
            EXPECT_EQ(r.label, 1);
        }
        EXPECT_EQ(found, 1);
        matched += static_cast<size_t>(found);
    }
    // Each truth head already needed exactly one match, so equal counts mean no head was found
    // away from every passenger.
    EXPECT_EQ(heads.size(), matched) << "heads where nobody stands";
}

TEST_F(ScenesTest, AxisTransformMatchesTheGeneratedCameraInBothForms) {
    const palk::scene::Scenario sc = scenario("two_sensors");
    AlgorithmRoot root(sc);
    ASSERT_TRUE(root.ok());
    ASSERT_TRUE(sc.sensors[0].camera.extrinsic);
    ASSERT_FALSE(sc.sensors[1].camera.extrinsic);
    // Each point is (column, row, disparity), spread over the image and over disparities from 14
    // to 45.
    const cv::Point3d pixels[] = {{40, 10, 20}, {119, 159, 36}, {230, 300, 14}, {60, 250, 31}, {200, 30, 45}};
    for (int sensor = 1; sensor <= 2; ++sensor) {
        SCOPED_TRACE(sensor);
        // sensor_dir takes the 1-based sensor number while the scenario's list is 0-based, hence
        // sensor - 1. Sensor 1 carries an extrinsic calibration and sensor 2 does not, which is
        // what covers both forms.
        AxisTransform_Tessan transform(root.sensor_dir(sensor), 60);
        const Camera cam(sc.sensors[sensor - 1].camera);
        for (const cv::Point3d& p : pixels) {
            const cv::Point3d got = transform.calc_world_point(p);
            const cv::Point3d want = cam.PixelToWorld(p.x, p.y, p.z);
            // The extra 1e-9 keeps a difference of exactly 0.005 inside the bound despite
            // floating-point rounding.
            EXPECT_NEAR(got.x, want.x, 0.005 + 1e-9) << p;
            EXPECT_NEAR(got.y, want.y, 0.005 + 1e-9) << p;
            EXPECT_NEAR(got.z, want.z, 0.005 + 1e-9) << p;
        }
    }
}

struct StandingCase {
    const char* name;
    std::vector<cv::Point2d> offsets;  // from the world point under the image centre
};

TEST_F(ScenesTest, PassengersStandingApartAreFoundOnceEach) {
    // Five passengers stand 45 apart in x and 44 apart in y around the centre one.
    const StandingCase cases[] = {
        {"one passenger", {{0, 0}}},
        {"five passengers", {{-45, -22}, {-45, 22}, {0, 0}, {45, -22}, {45, 22}}},
    };
    for (const StandingCase& c : cases) {
        SCOPED_TRACE(c.name);
        palk::scene::Scenario sc = scenario("single");
        const Camera cam(sc.sensors[0].camera);
        const cv::Point2d centre = centre_at_head_height(cam);
        sc.scene.passengers.clear();
        sc.scene.items.clear();
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            palk::scene::Passenger p;
            p.id = static_cast<int>(i + 1);
            p.path = standing_at(centre.x + c.offsets[i].x, centre.y + c.offsets[i].y);
            sc.scene.passengers.push_back(p);
        }
        const palk::scene::SensorFrame frame = palk::scene::RenderFrame(sc.scene, cam, 1.0, sc.render, 0);
        // Rendering is checked before any extraction, so a failure below points at the extractor
        // and not at an unseen or clipped passenger.
        for (const palk::scene::TruthObject& t : frame.truth) {
            ASSERT_TRUE(t.visible);
            ASSERT_TRUE(haar_fits(t.disp_box)) << "passenger " << t.id << " " << t.disp_box;
        }

        struct Run {
            const char* name;
            bool boxes;
            bool fore_heads;
        };
        for (const Run& run : {Run{"boxes, foreground heads on", true, true},
                               Run{"no boxes, foreground heads on", false, true},
                               Run{"no boxes, foreground heads off", false, false}}) {
            SCOPED_TRACE(run.name);
            AlgorithmRoot root(sc);
            // The switch is set before the extractor is built from this root's configuration.
            root.config()["ObjExtractor"]["head"]["disp_fore"]["open_detect"] = run.fore_heads;
            auto extractor = root.extractor();
            const Result r = extract_fixture::run(*extractor, frame, 0, run.boxes);
            // With no network boxes and foreground heads switched off, nothing is left to propose
            // a head.
            if (run.boxes || run.fore_heads) {
                expect_heads_at_truth(cam, frame.truth, r.heads);
            } else {
                EXPECT_TRUE(r.heads.empty());
            }
            if (run.boxes) {
                // With the network's boxes present, passengers alone must not yield any luggage.
                EXPECT_TRUE(r.bags.empty()) << r.bags.size() << " luggage objects";
            }
        }
    }
}

TEST_F(ScenesTest, LuggageApartAndUnderABodyBox) {
    palk::scene::Scenario sc = scenario("single");
    const Camera cam(sc.sensors[0].camera);
    // Depth 380 under the image centre is taken as floor level, where the bag is placed.
    const cv::Point3d floor_centre = cam.PixelToWorld(119.5, 159.5, cam.DisparityOfDepth(380.0));
    sc.scene.passengers.clear();
    palk::scene::Item bag;
    bag.id = 7;
    bag.kind = palk::scene::ItemKind::Bag;
    bag.path = standing_at(floor_centre.x, floor_centre.y);
    sc.scene.items = {bag};
    const palk::scene::SensorFrame frame = palk::scene::RenderFrame(sc.scene, cam, 1.0, sc.render, 0);
    ASSERT_EQ(frame.truth.size(), 1u);
    const palk::scene::TruthObject& truth = frame.truth[0];
    ASSERT_TRUE(truth.visible);

    AlgorithmRoot root(sc);
    {
        auto extractor = root.extractor();
        // One extractor per block, all from the same root, so no state carries from one block into
        // the next.
        const Result r = run(*extractor, frame, 0);
        EXPECT_TRUE(r.heads.empty());
        ASSERT_EQ(r.bags.size(), 1u);
        const obj_extract_result_t& b = r.bags[0].obj_extract_result;
        EXPECT_LE(std::fabs(b.world_relative_location.x - truth.world.x), 5.0);
        EXPECT_LE(std::fabs(b.world_relative_location.y - truth.world.y), 5.0);
        EXPECT_EQ(b.label, 2);
        EXPECT_EQ(b.obj_status, 0);
        EXPECT_LT(b.rect.x_min, b.rect.x_max);
        EXPECT_LT(b.rect.y_min, b.rect.y_max);
    }
    {
        // A body box of the network over the bag (colour rectangle of its disparity box).
        palk::scene::SensorFrame covered = frame;
        const cv::Rect d = truth.disp_box;
        palk::scene::CnnBox body;
        body.type = 2;
        body.confidence = 0.9;
        // The body box is built in colour pixels. With colour (X, Y) at disparity row X / 2 and
        // column 239 - Y / 2, the box's rows give the colour X range, and its columns, mirrored
        // against kDispCols, give the Y range. Each side is widened by 4 colour pixels so the box
        // surely covers the bag.
        body.left = 2 * d.y - 4;
        body.right = 2 * (d.y + d.height) + 4;
        body.top = 2 * (palk::scene::kDispCols - d.x - d.width) - 4;
        body.bottom = 2 * (palk::scene::kDispCols - d.x) + 4;
        covered.boxes.push_back(body);
        auto extractor = root.extractor();
        const Result r = run(*extractor, covered, 0);
        EXPECT_TRUE(r.bags.empty());
    }
    {
        // The empty escalator.
        palk::scene::Scene empty = sc.scene;
        empty.items.clear();
        const palk::scene::SensorFrame nothing = palk::scene::RenderFrame(empty, cam, 1.0, sc.render, 0);
        auto extractor = root.extractor();
        const Result r = run(*extractor, nothing, 0);
        EXPECT_TRUE(r.heads.empty());
        EXPECT_TRUE(r.bags.empty());
    }
}

TEST_F(ScenesTest, StayingPassengerIsFoundWhileTheModelTakesOver) {
    const palk::scene::Scenario sc = scenario("stay", 200);
    AlgorithmRoot root(sc);
    // Saves every 50 frames from the shift count on: the model's background replaces
    // the stored one at frame 100 (and is stored then and at frame 150).
    root.config()["DispBackground"]["save_sampleing_interval"] = 50;
    // The frames checked below depend on this generated shift count of 100.
    ASSERT_EQ(root.config()["DispBackground"]["shift_background_count"].asInt(), 100);
    auto extractor = root.extractor();
    const Camera cam(sc.sensors[0].camera);
    const palk::scene::Passenger& p = sc.scene.passengers.at(0);
    int stop_frames = 0;
    for (int i = 0; i < sc.frames; ++i) {
        const double t = i / sc.scene.fps;
        const palk::scene::SensorFrame frame = palk::scene::RenderFrame(sc.scene, cam, t, sc.render, i);
        // The log is cleared before each frame, so the check below sees only this frame's output.
        clear_log();
        const Result r = run(*extractor, frame, i);
        EXPECT_EQ(log().find("writing background.bmp") != std::string::npos, i == 100 || i == 150) << "frame " << i;
        // Standing still: at the same place a frame earlier and a frame later.
        double x0, y0, x1, y1, x2, y2;
        const bool present = palk::scene::PassengerAt(sc.scene, p, t - 1.0 / sc.scene.fps, &x0, &y0) &&
                             palk::scene::PassengerAt(sc.scene, p, t, &x1, &y1) &&
                             palk::scene::PassengerAt(sc.scene, p, t + 1.0 / sc.scene.fps, &x2, &y2);
        // A passenger missing at any of the three times, or moving in x, leaves this frame out of
        // the count.
        if (!present || x0 != x1 || x1 != x2) {
            continue;
        }
        ++stop_frames;
        SCOPED_TRACE("frame " + std::to_string(i));
        int found = 0;
        for (const obj_extract_t& h : r.heads) {
            if (std::fabs(h.obj_extract_result.world_relative_location.x - x1) <= 5.0 &&
                std::fabs(h.obj_extract_result.world_relative_location.y - y1) <= 5.0) {
                ++found;
            }
        }
        EXPECT_EQ(found, 1);
    }
    // More than 60 counted frames keeps the per-frame check from passing on too few frames.
    EXPECT_GT(stop_frames, 60);
}

}  // namespace
