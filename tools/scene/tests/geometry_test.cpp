// Camera model, rendered disparity and the written calibration files against an independent copy
// of the extractor's transform.
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ref_transform.h"
#include "scene.h"
#include "temp_dir.h"

using namespace palk::scene;
using scene_test::RefTransform;
using scene_test::TempDir;

namespace {

// Escalator with a 10-degree incline between x = 0 and x = 1000, so GroundHeight changes along
// that span; every other field keeps its default.
Escalator InclinedEscalator() {
  Escalator e;
  e.incline_deg = 10.0;
  e.incline_start_x = 0.0;
  e.incline_end_x = 1000.0;
  return e;
}

// A camera parameter set with a name; the name goes to SCOPED_TRACE, so a failure shows which
// camera produced it.
struct CameraCase {
  const char* name;
  CameraParams params;
};

// Three camera set-ups, built with both helpers, that RenderedPointsMapBackWithinQuantisation
// loops over.
std::vector<CameraCase> Cameras() {
  return {{"extrinsic_tilted", MakeExtrinsicCamera(0.0, 0.0, 400.0, 6.0, 3.0)},
          {"extrinsic_rolled", MakeExtrinsicCamera(20.0, -10.0, 380.0, -8.0, 5.0)},
          {"origin", MakeOriginCamera(-100, 10, 400)}};
}

}  // namespace

TEST(SceneGeometry, WorkedExampleOfOriginForm) {
  // Origin (0, 0), ground height 2500, baseline 60, focal 300, principal point (160, 120).
  CameraParams p = MakeOriginCamera(0, 0, 2500);
  p.baseline = 60;
  p.focal = 300;
  p.cx = 160;
  p.cy = 120;
  p.disparity_shift = 0;
  TempDir tmp("palk_scene_geo");
  std::string err;
  SensorSetup s;
  s.camera = p;
  ASSERT_TRUE(WriteSensorDirectory(tmp.path() + "/kdu_1", Escalator(), s, &err)) << err;
  const RefTransform ref(tmp.path() + "/kdu_1");
  ASSERT_TRUE(ref.ok);
  // With disparity_shift 0, the expected point fits depth = focal*baseline/d = 300*60/9 = 2000
  // below a camera at ground height 2500, so z = 2500 - 2000 = 500. The principal point maps to x
  // = y = 0 at origin (0, 0).
  const cv::Point3d a = ref.World(160, 120, 9);
  EXPECT_DOUBLE_EQ(a.x, 0.0);
  EXPECT_DOUBLE_EQ(a.y, 0.0);
  EXPECT_DOUBLE_EQ(a.z, 500.0);
  // Moving 30 pixels right of cx shifts the point by 30*2000/300 = 200 at that depth. The result
  // lies at negative x, so image column and world x run in opposite directions here.
  const cv::Point3d b = ref.World(190, 120, 9);
  EXPECT_DOUBLE_EQ(b.x, -200.0);
  EXPECT_DOUBLE_EQ(b.y, 0.0);
  EXPECT_DOUBLE_EQ(b.z, 500.0);
  // The scene's own camera model agrees.
  const Camera cam(p);
  const cv::Point3d c = cam.PixelToWorld(190, 120, 9);
  EXPECT_NEAR(c.x, -200.0, 1e-9);
  EXPECT_NEAR(c.z, 500.0, 1e-9);
  // The inverse returns the pixel column in x and the disparity in z, so it recovers column 190
  // and disparity 9.
  const cv::Point3d px = cam.WorldToPixel({-200, 0, 500});
  EXPECT_NEAR(px.x, 190.0, 1e-9);
  EXPECT_NEAR(px.z, 9.0, 1e-9);
}

// Each camera gets 5 x-offsets by 3 y-offsets by 4 heights, which makes 60 plates, each rendered
// alone in its own scene. A placement is checked only if its top projects inside the usable image.
TEST(SceneGeometry, RenderedPointsMapBackWithinQuantisation) {
  const Escalator e = InclinedEscalator();
  for (const CameraCase& cc : Cameras()) {
    SCOPED_TRACE(cc.name);
    TempDir tmp("palk_scene_geo");
    std::string err;
    SensorSetup s;
    s.camera = cc.params;
    ASSERT_TRUE(WriteSensorDirectory(tmp.path() + "/kdu_1", e, s, &err)) << err;
    const RefTransform ref(tmp.path() + "/kdu_1");
    ASSERT_TRUE(ref.ok);
    // The reference reader's inited flag must follow the camera's extrinsic flag, so the written
    // directory records whether a transform is present.
    EXPECT_EQ(ref.inited, cc.params.extrinsic);
    const Camera cam(cc.params);
    // World position of the camera centre; the plates are placed at offsets around the point under
    // it.
    const cv::Point3d above = cam.CameraToWorld({0, 0, 0});
    int checked = 0;
    for (double dx : {-50.0, -20.0, 0.0, 25.0, 45.0}) {
      for (double dy : {-30.0, 0.0, 30.0}) {
        for (double h : {20.0, 60.0, 120.0, 175.0}) {
          // A flat-topped plate of height h standing on the steps at (x, y).
          const double x = above.x + dx, y = above.y + dy;
          Scene scene;
          scene.escalator = e;
          Item plate;
          plate.id = 1;
          plate.length = 14;
          plate.width = 14;
          plate.height = h;
          // Two identical waypoints at times 0 and 1 keep the plate still, so rendering at t = 0.5
          // puts it exactly at (x, y).
          plate.path.push_back({0.0, x, y});
          plate.path.push_back({1.0, x, y});
          scene.items.push_back(plate);
          const SensorFrame f = RenderFrame(scene, cam, 0.5, RenderOptions(), 0);
          // Expected top centre: the ground height under x plus the plate height.
          const cv::Point3d top(x, y, e.GroundHeight(x) + h);
          const cv::Point3d pix = cam.WorldToPixel(top);
          const int u = static_cast<int>(std::lround(pix.x));
          const int v = static_cast<int>(std::lround(pix.y));
          // Columns left of disparity_range carry no disparity (see DisparityBandAndNoise). Points
          // that project off the image are skipped instead of failing.
          if (u < cc.params.disparity_range || u >= kDispCols || v < 0 || v >= kDispRows) continue;
          ASSERT_EQ(f.object_ids.at<int32_t>(v, u), 0);
          const int d = f.disparity.at<uint8_t>(v, u);
          ASSERT_GT(d, 0);
          const cv::Point3d w = ref.World(u, v, d);
          // One disparity step at this depth, plus the half-pixel rounding of (u, v).
          const double z = cam.WorldToCamera(top).z;
          const double fb = cc.params.focal * cc.params.baseline;
          // Depth is focal*baseline/d, so one disparity step moves it by about
          // z*z/(focal*baseline), and half a step is the rounding error. For example, z = 300 with
          // focal*baseline = 18000 gives dz = 300*300/18000*0.5 + 0.01 = 2.51.
          const double dz = z * z / fb * 0.5 + 0.01;
          // Three quarters of a pixel of image error, turned into world units at depth z.
          const double lateral = 0.75 * z / cc.params.focal;
          EXPECT_NEAR(w.z, top.z, 1.2 * dz + lateral) << "h=" << h;
          EXPECT_NEAR(w.x, top.x, 0.4 * dz + lateral + 0.5);
          EXPECT_NEAR(w.y, top.y, 0.4 * dz + lateral + 0.5);
          // The height curve gives the plate's height above the steps.
          ASSERT_TRUE(ref.HasCurve(w.x));
          EXPECT_NEAR(ref.Relative(w.z, w.x), h, 1.2 * dz + lateral + 0.5);
          ++checked;
        }
      }
    }
    // More than 30 of each camera's 60 placements must land inside the image and pass.
    EXPECT_GT(checked, 30);
  }
}

TEST(SceneGeometry, MapsRelateDisparityAndColourImages) {
  CameraParams p = MakeExtrinsicCamera(0, 0, 400, 6, 3);
  // A 3-pixel border of the colour image should come out as kForwardInvalid in the forward map;
  // the loops below use the same 3.
  p.forward_invalid_border = 3;
  TempDir tmp("palk_scene_geo");
  std::string err;
  ASSERT_TRUE(WriteSensorModuleFiles(tmp.path(), p, &err)) << err;
  cv::FileStorage a(tmp.path() + "/axis.yml", cv::FileStorage::READ);
  cv::FileStorage fw(tmp.path() + "/axis_forward.yml", cv::FileStorage::READ);
  ASSERT_TRUE(a.isOpened() && fw.isOpened());
  // bx/by map each disparity pixel to a colour pixel and have the disparity size. fx/fy map each
  // colour pixel back to a disparity pixel and have the colour size.
  cv::Mat bx, by, fx, fy;
  a["left_x_320"] >> bx;
  a["left_y_320"] >> by;
  fw["left_x_320"] >> fx;
  fw["left_y_320"] >> fy;
  ASSERT_EQ(bx.rows, kDispRows);
  ASSERT_EQ(bx.cols, kDispCols);
  ASSERT_EQ(fx.rows, kRgbRows);
  ASSERT_EQ(fx.cols, kRgbCols);
  // The backward maps are compared as integers; the forward maps are read as doubles and truncated
  // by static_cast below.
  bx.convertTo(bx, CV_32S);
  by.convertTo(by, CV_32S);
  fx.convertTo(fx, CV_64F);
  fy.convertTo(fy, CV_64F);
  // Disparity -> colour -> disparity is exact.
  for (int v = 0; v < kDispRows; ++v) {
    for (int u = 0; u < kDispCols; ++u) {
      const int X = bx.at<int>(v, u), Y = by.at<int>(v, u);
      ASSERT_TRUE(X >= 0 && X < kRgbCols && Y >= 0 && Y < kRgbRows);
      // Disparity pixels that land in the invalid border have no forward entry to compare against.
      if (X < 3 || Y < 3 || X >= kRgbCols - 3 || Y >= kRgbRows - 3) continue;
      ASSERT_EQ(static_cast<int>(fx.at<double>(Y, X)), u);
      ASSERT_EQ(static_cast<int>(fy.at<double>(Y, X)), v);
    }
  }
  // Colour -> disparity -> colour within 2 pixels; -999 only in the border.
  int invalid = 0;
  for (int Y = 0; Y < kRgbRows; ++Y) {
    for (int X = 0; X < kRgbCols; ++X) {
      const int u = static_cast<int>(fx.at<double>(Y, X));
      const int v = static_cast<int>(fy.at<double>(Y, X));
      const bool border = X < 3 || Y < 3 || X >= kRgbCols - 3 || Y >= kRgbRows - 3;
      if (border) {
        ASSERT_EQ(u, kForwardInvalid);
        ASSERT_EQ(v, kForwardInvalid);
        ++invalid;
        continue;
      }
      ASSERT_TRUE(u >= 0 && u < kDispCols && v >= 0 && v < kDispRows);
      // The reverse round trip gets 2 pixels of slack in each axis, unlike the exact
      // disparity-to-colour-to-disparity check above.
      EXPECT_LE(std::abs(bx.at<int>(v, u) - X), 2);
      EXPECT_LE(std::abs(by.at<int>(v, u) - Y), 2);
    }
  }
  // Confirms that the border of 3 really produced invalid entries.
  EXPECT_GT(invalid, 0);
  // The quarter turn: a disparity rectangle turns into the colour rectangle of the 320/640 rule.
  const cv::Rect r(10, 20, 30, 40);
  const cv::Point a0 = Camera::DispToColour({r.x + r.width - 1, r.y});
  // For r = (10, 20, 30, 40), the top-right disparity corner (39, 20) goes to (2*20, 2*(240 - 10 -
  // 30)) = (40, 400).
  EXPECT_EQ(a0, cv::Point(2 * r.y, 2 * (240 - r.x - r.width)));
}

TEST(SceneGeometry, DomePeakLiesAtThePassengersPosition) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("single", 200, 3, &sc, &err)) << err;
  // Along the middle of the step, so that the head passes under the camera.
  for (Waypoint& w : sc.scene.passengers.at(0).path) w.y = sc.scene.escalator.center_y;
  TempDir tmp("palk_scene_geo");
  // Only the first sensor's directory is written and checked.
  ASSERT_TRUE(WriteSensorDirectory(tmp.path() + "/kdu_1", sc.scene.escalator, sc.sensors[0], &err));
  const RefTransform ref(tmp.path() + "/kdu_1");
  const Camera cam(sc.sensors[0].camera);
  int checked = 0;
  // Every seventh frame is sampled, and at least 3 of them must get through all the filters below.
  for (int frame = 0; frame < sc.frames; frame += 7) {
    const SensorFrame f = RenderFrame(sc.scene, cam, frame / sc.scene.fps, sc.render, frame);
    if (f.truth.empty()) continue;  // before entering or after leaving the escalator
    ASSERT_EQ(f.truth.size(), 1u);
    const TruthObject& t = f.truth[0];
    // Hidden heads, and heads covering fewer than 300 disparity pixels, are skipped.
    if (!t.visible || t.pixels < 300) continue;
    // Seen from the side, the nearest point of a dome is not its top: keep to heads within 9
    // degrees of the optical axis.
    const cv::Point3d top_px = cam.WorldToPixel(t.world);
    if (std::hypot(top_px.x - cam.params().cx, top_px.y - cam.params().cy) > 80) continue;
    // The highest disparity inside the head: the centroid of its top plateau.
    const cv::Mat roi = f.disparity(t.disp_box);
    double maxv;
    // Every pixel equal to the maximum belongs to the plateau. Its centroid, not the first maximum
    // found, stands for the head's image position.
    cv::minMaxLoc(roi, nullptr, &maxv);
    double su = 0, sv = 0;
    int n = 0;
    for (int v = 0; v < roi.rows; ++v) {
      for (int u = 0; u < roi.cols; ++u) {
        if (roi.at<uint8_t>(v, u) == maxv) {
          su += u + t.disp_box.x;
          sv += v + t.disp_box.y;
          ++n;
        }
      }
    }
    // For a non-empty box the maximum occurs inside it, so n is at least 1 here.
    const cv::Point3d w = ref.World(su / n, sv / n, maxv);
    EXPECT_NEAR(w.x, t.world.x, 3.0) << "frame " << frame;
    EXPECT_NEAR(w.y, t.world.y, 3.0) << "frame " << frame;
    EXPECT_NEAR(w.z, t.world.z, 2.5) << "frame " << frame;
    // Relative turns the absolute height into height above the steps at w.x, which is compared
    // with the truth's relative_height.
    EXPECT_NEAR(ref.Relative(w.z, w.x), t.relative_height, 3.0);
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

TEST(SceneGeometry, HeadsStandAboveShouldersAndBagsAboveTheFloor) {
  // Several disparity steps between head and shoulders and between a bag and the floor.
  const Camera cam(MakeExtrinsicCamera(0, 0, 400, 6, 3));
  Scene scene;
  Passenger p;
  p.id = 1;
  p.height = 170;
  // A 170-tall passenger stands still at (0, -15) and a 40-tall bag at (20, 35), both through two
  // identical waypoints.
  p.path.push_back({0, 0, -15});
  p.path.push_back({1, 0, -15});
  scene.passengers.push_back(p);
  Item bag;
  bag.id = 2;
  bag.height = 40;
  bag.path.push_back({0, 20, 35});
  bag.path.push_back({1, 20, 35});
  scene.items.push_back(bag);
  const SensorFrame f = RenderFrame(scene, cam, 0.5, RenderOptions(), 0);
  const cv::Point3d head = cam.WorldToPixel({0, -15, 170});
  // Shoulder point: 18 to the side in y and shoulder_drop below the head top.
  const cv::Point3d shoulder = cam.WorldToPixel({0, -15 + 18, 170 - p.shoulder_drop});
  const cv::Point3d bag_top = cam.WorldToPixel({20, 35, 40});
  // Floor point 40 further along x than the bag, at z = 0.
  const cv::Point3d floor = cam.WorldToPixel({60, 35, 0});
  // Reads the disparity at a projected point rounded to the nearest pixel, with x as the column
  // and y as the row.
  auto at = [&](const cv::Point3d& q) {
    return static_cast<int>(f.disparity.at<uint8_t>(static_cast<int>(std::lround(q.y)),
                                                     static_cast<int>(std::lround(q.x))));
  };
  EXPECT_GE(at(head) - at(shoulder), 4);
  EXPECT_GE(at(bag_top) - at(floor), 3);
  // The floor must carry a disparity of its own, so the bag difference is not measured against an
  // empty pixel.
  EXPECT_GT(at(floor), 0);
}

TEST(SceneGeometry, DisparityBandAndNoise) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("flow", 40, 5, &sc, &err));
  const Camera cam(sc.sensors[0].camera);
  RenderOptions noisy = sc.render;
  noisy.noise_sigma = 1.0;
  noisy.dropout = 0.05;
  // All three frames use time 1.0 and frame index 20. The two noisy ones share their options, so
  // any difference between them would come from noise that does not repeat.
  const SensorFrame clean = RenderFrame(sc.scene, cam, 1.0, sc.render, 20);
  const SensorFrame n1 = RenderFrame(sc.scene, cam, 1.0, noisy, 20);
  const SensorFrame n2 = RenderFrame(sc.scene, cam, 1.0, noisy, 20);
  ASSERT_EQ(clean.disparity.type(), CV_8U);
  ASSERT_EQ(clean.disparity.rows, kDispRows);
  ASSERT_EQ(clean.disparity.cols, kDispCols);
  ASSERT_EQ(clean.rgb.type(), CV_8UC3);
  ASSERT_EQ(clean.rgb.rows, kRgbRows);
  ASSERT_EQ(clean.rgb.cols, kRgbCols);
  const int band = cam.params().disparity_range;
  // The clean disparity is zero in exactly the first disparity_range columns and nonzero
  // everywhere else.
  EXPECT_EQ(cv::countNonZero(clean.disparity.colRange(0, band)), 0);
  EXPECT_EQ(cv::countNonZero(clean.disparity.colRange(band, kDispCols)), (kDispCols - band) * kDispRows);
  EXPECT_EQ(cv::norm(n1.disparity, n2.disparity, cv::NORM_INF), 0.0);  // deterministic
  // The noise must change at least one pixel.
  EXPECT_GT(cv::norm(clean.disparity, n1.disparity, cv::NORM_L1), 0.0);
  // Zero pixels inside the band, counted from the full band area. The clean frame has none there,
  // so every zero comes from dropout.
  const int zeros = (kDispCols - band) * kDispRows - cv::countNonZero(n1.disparity.colRange(band, kDispCols));
  EXPECT_GT(zeros, 0);
}
