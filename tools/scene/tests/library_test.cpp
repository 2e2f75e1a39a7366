// The generated sensor directories as the algorithm library sees them: every file read with the
// library's own configuration readers into its records, the records accepted by its validity
// checks, and a rendered head put back into the world by the library's transformer and ground
// height curve.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/CoordinateTransformer.h"
#include "core/GroundHeightCurve.h"
#include "core/HeadExtractor.h"
#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"
#include "escalator/EscalatorUtils.h"
#include "escalator/KDUMonitor.h"
#include "scene.h"

using namespace palk::scene;
namespace fs = std::filesystem;

namespace {

// Collects every message the library logs through collect_log. SceneLibraryTest clears it in
// SetUp, and the tests expect it to stay empty across library calls.
std::string& library_log() {
  static std::string text;
  return text;
}

// printf-style sink installed with obj_track_log_init: it formats into a 2048-byte buffer and
// appends the result. Longer output is appended truncated to 2047 characters, while the return
// value is vsnprintf's full length; a negative result appends nothing.
int collect_log(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (n > 0) library_log() += buffer;
  return n;
}

// Creates a unique directory under /tmp from the mkdtemp template and removes it with all its
// contents on destruction. The error_code overload keeps a failed removal from throwing in the
// destructor.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/palk_scene_library_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What the escalator monitor builds from one sensor directory, read key by key with the
// library's readers in the order of the monitor's tables.
struct SensorConfig {
  // Filled by the four Read helpers, each of which appends to missing every key its reader fails
  // on, so an empty list means all keys were found.
  track_core_config_t core;
  // The three ground height curve maps, kept outside core and handed to GroundHeightCurve.
  cv::Mat curve_location, curve_bias, curve_slope;
  std::vector<std::string> missing;  // keys a reader did not find
};

// Reads axis.yml into the camera part of core. If the file fails to open, ASSERT_TRUE ends only
// this helper and the calling test keeps running. The projections are copied into intrinsic_config
// after the remap matrices are read, and both frame rates are set to 20 rather than read.
void ReadAxis(const std::string& path, SensorConfig* c) {
  cv::FileStorage f;
  ASSERT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, f)) << path;
  track_camera_params_t& cam = c->core.camera;
  kdu_remap_parameter_t& r = cam.remap_parameter;
  // Records the key when a reader reports it absent and lets reading continue, so every absent key
  // is listed, not just the first.
  auto need = [c](bool found, const char* key) {
    if (!found) c->missing.push_back(key);
  };
  need(opencv_get_config_string_value(f, "version", cam.version, sizeof(cam.version)), "version");
  need(opencv_get_config_float_value(f, "baseline", cam.baseline), "baseline");
  need(opencv_get_config_int_value(f, "x_focal", r.x_focal_length), "x_focal");
  need(opencv_get_config_int_value(f, "y_focal", r.y_focal_length), "y_focal");
  need(opencv_get_config_int_value(f, "x_shift", r.x_shift), "x_shift");
  need(opencv_get_config_int_value(f, "y_shift", r.y_shift), "y_shift");
  need(opencv_get_config_int_value(f, "disparity_shift", r.disparity_shift), "disparity_shift");
  need(opencv_get_config_int_value(f, "disparity_range", cam.disparity_range), "disparity_range");
  // Key-to-destination table for the twelve projection and remap matrices.
  const struct {
    const char* key;
    cv::Mat* mat;
  } mats[] = {{"Pl_320", &r.Pl_320},         {"Pr_320", &r.Pr_320},
              {"Pl_640", &r.Pl_640},         {"Pr_640", &r.Pr_640},
              {"left_x_640", &r.left_x_640}, {"left_y_640", &r.left_y_640},
              {"right_x_640", &r.right_x_640}, {"right_y_640", &r.right_y_640},
              {"left_x_320", &r.left_x_320}, {"left_y_320", &r.left_y_320},
              {"right_x_320", &r.right_x_320}, {"right_y_320", &r.right_y_320}};
  for (const auto& m : mats) need(opencv_get_config_mat_value(f, m.key, *m.mat), m.key);
  // clone() gives intrinsic_config its own pixel data instead of sharing it with remap_parameter.
  cam.intrinsic_config.disparity_left_intrinsic = r.Pl_320.clone();
  cam.intrinsic_config.rgb_left_projection = r.Pl_640.clone();
  cam.intrinsic_config.rgb_right_projection = r.Pr_640.clone();
  cam.disparity_fps = 20;
  cam.rgb_fps = 20;
}

// Reads parameters.xml: the six stereo calibration matrices and the kdu_type string, then fixes
// the processed image size.
void ReadParameters(const std::string& path, SensorConfig* c) {
  cv::FileStorage f;
  ASSERT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, f)) << path;
  kdu_intrinsic_parameter_t& p = c->core.camera.intrinsic_config.intrinsic_parameter;
  const struct {
    const char* key;
    cv::Mat* mat;
  } mats[] = {{"left_intrinsic", &p.left_intrinsic}, {"right_intrinsic", &p.right_intrinsic},
              {"left_discoeffs", &p.left_coeffs},    {"right_discoeffs", &p.right_coeffs},
              {"rotation", &p.R},                    {"transformation", &p.T}};
  for (const auto& m : mats) {
    if (!opencv_get_config_mat_value(f, m.key, *m.mat)) c->missing.push_back(m.key);
  }
  // Zero-filled, so the buffer holds a terminated string of at most 7 characters.
  char kdu_type[8] = {0};
  if (!opencv_get_config_string_value(f, "kdu_type", kdu_type, sizeof(kdu_type))) {
    c->missing.push_back("kdu_type");
  }
  // Only the exact value "a" selects RQ7A; any other content selects RQ7B.
  c->core.camera.kdu_type = std::string(kdu_type) == "a" ? TRACK_KDU_TYPE_RQ7A : TRACK_KDU_TYPE_RQ7B;
  // Both sensor models process a 320 x 240 image (the disparity image turned a quarter turn).
  c->core.image_width = 320;
  c->core.image_height = 240;
}

// Reads initialize_params.yml: origin shift, camera ground height, the two flags, the optional
// transform and the three height curve maps.
void ReadInitialize(const std::string& path, SensorConfig* c) {
  cv::FileStorage f;
  ASSERT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, f)) << path;
  track_core_config_t& core = c->core;
  auto need = [c](bool found, const char* key) {
    if (!found) c->missing.push_back(key);
  };
  need(opencv_get_config_int_value(f, "origin_x", core.origin_config.shift_x), "origin_x");
  need(opencv_get_config_int_value(f, "origin_y", core.origin_config.shift_y), "origin_y");
  need(opencv_get_config_int_value(f, "camera_ground_height", core.ground_height), "camera_ground_height");
  need(opencv_get_config_bool_value(f, "origin_is_set", core.origin_config.origin_is_set), "origin_is_set");
  need(opencv_get_config_bool_value(f, "transform_inited", core.transformer_config.inited), "transform_inited");
  // Rotation and translation are required only when transform_inited is true, so a directory
  // without a transform does not list them in missing.
  if (core.transformer_config.inited) {
    need(opencv_get_config_mat_value(f, "rotation", core.transformer_config.rotation_mat), "rotation");
    need(opencv_get_config_mat_value(f, "translation", core.transformer_config.translation_mat), "translation");
  }
  need(opencv_get_config_mat_value(f, "height_curve_location_map", c->curve_location), "height_curve_location_map");
  need(opencv_get_config_mat_value(f, "height_curve_bias_map", c->curve_bias), "height_curve_bias_map");
  need(opencv_get_config_mat_value(f, "height_curve_slope_map", c->curve_slope), "height_curve_slope_map");
}

// Reads the colour-to-disparity maps of axis_forward.yml into remap_forward.
void ReadForward(const std::string& path, SensorConfig* c) {
  cv::FileStorage f;
  ASSERT_TRUE(opencv_open_config_file(path, cv::FileStorage::READ, f)) << path;
  if (!opencv_get_config_mat_value(f, "left_x_640", c->core.remap_forward.mapLx_forward)) {
    c->missing.push_back("left_x_640");
  }
  if (!opencv_get_config_mat_value(f, "left_y_640", c->core.remap_forward.mapLy_forward)) {
    c->missing.push_back("left_y_640");
  }
}

// A fatal assertion inside one helper stops only that helper; the later files are still read into
// c.
SensorConfig ReadSensorDirectory(const std::string& dir) {
  SensorConfig c;
  ReadAxis(dir + "/axis.yml", &c);
  ReadParameters(dir + "/parameters.xml", &c);
  ReadInitialize(dir + "/initialize_params.yml", &c);
  ReadForward(dir + "/axis_forward.yml", &c);
  return c;
}

// For each test, routes the library's log output into library_log with log_open_print enabled. The
// sink is removed afterwards so that no later test writes into it.
class SceneLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_log().clear();
    log_open_print = true;
    obj_track_log_init(&collect_log);
  }
  void TearDown() override { obj_track_log_init(nullptr); }
};

TEST_F(SceneLibraryTest, SensorDirectoriesPassTheLibrarysReadersAndChecks) {
  Scenario sc;
  std::string err;
  // WriteAlgorithmRoot writes one kdu_N directory per sensor, numbered from 1, and
  // alg_config.json, both of which are read below.
  ASSERT_TRUE(MakeScenario("two_sensors", 40, 5, &sc, &err)) << err;
  TempDir tmp;
  ASSERT_TRUE(WriteAlgorithmRoot(tmp.path(), sc.scene.escalator, sc.sensors, &err)) << err;

  for (size_t i = 0; i < sc.sensors.size(); ++i) {
    const std::string dir = tmp.path() + "/kdu_" + std::to_string(i + 1);
    SCOPED_TRACE(dir);
    const SensorConfig c = ReadSensorDirectory(dir);
    // The message is streamed only when the assertion fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(c.missing.empty()) << c.missing.front();
    EXPECT_EQ(c.core.transformer_config.inited, sc.sensors[i].camera.extrinsic);
    EXPECT_EQ(c.core.camera.kdu_type, TRACK_KDU_TYPE_RQ7A);
    EXPECT_TRUE(camera_config_is_valid(c.core.camera));
    EXPECT_TRUE(core_config_is_valid(c.core));
    // The validity checks above must pass without logging; any log line from them fails here.
    EXPECT_EQ(library_log(), "");

    // Matrices hold element types the library's pixel readers take.
    const struct {
      const char* name;
      const cv::Mat* mat;
    } mats[] = {{"Pl_320", &c.core.camera.remap_parameter.Pl_320},
                {"left_x_320", &c.core.camera.remap_parameter.left_x_320},
                {"left_y_640", &c.core.camera.remap_parameter.left_y_640},
                {"mapLx_forward", &c.core.remap_forward.mapLx_forward},
                {"curve bias", &c.curve_bias},
                {"curve slope", &c.curve_slope}};
    // Each matrix must read as a double at (0, 0) with the library's pixel reader, and the
    // location map must read as a gray value.
    for (const auto& m : mats) {
      double value = 0;
      EXPECT_TRUE(opencv_get_mat_point_double_value(*m.mat, cv::Point(0, 0), value)) << m.name;
    }
    int location = 0;
    EXPECT_TRUE(opencv_get_gray_point_value(c.curve_location, cv::Point(0, 0), location));

    // The curve takes every row: no read failure, no size complaint.
    const GroundHeightCurve curve(c.curve_location, c.curve_bias, c.curve_slope);
    EXPECT_EQ(library_log(), "");
    // At the first curve location, absolute height 200 must come out as 200 minus the scene's own
    // ground height there, within 0.01.
    const double x0 = location;
    EXPECT_NEAR(curve.get_relative_height(200.0, cv::Point2d(x0, 0)),
                200.0 - sc.scene.escalator.GroundHeight(x0), 0.01);

    // A rendered frame, turned a quarter turn as the monitor turns it, has the processed size;
    // as delivered it has not.
    const Camera cam(sc.sensors[i].camera);
    const SensorFrame frame = RenderFrame(sc.scene, cam, 0.0, sc.render, 0);
    cv::Mat turned;
    // cv::rotate swaps rows and columns; the library must accept the turned image and reject the
    // frame as rendered.
    cv::rotate(frame.disparity, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    EXPECT_TRUE(disparity_image_is_valid(&turned, c.core));
    EXPECT_EQ(library_log(), "");
    EXPECT_FALSE(disparity_image_is_valid(&frame.disparity, c.core));
    // Rejecting the unturned frame may log, so the log is cleared before the next sensor's checks.
    library_log().clear();
  }

  // The algorithm configuration loads with the library's reader, and every threshold the head
  // extractor looks up is a number there.
  Json::Value root;
  ASSERT_TRUE(read_json_file(tmp.path() + "/alg_config.json", root));
  const struct {
    const char* section;
    const char* key;
  } keys[] = {{"ObjExtractor", "disp_fore_ratio_threshold"},
              {"ObjExtractor", "contours_area_prefilter_threshold"},
              {"ObjExtractor", "aspect_ratio_threshold"},
              {"ObjExtractor", "area_classification_min_threshold"},
              {"ObjExtractor", "area_classification_max_threshold"},
              {"ObjExtractor", "height_classification_threshold"},
              {"ObjExtractor", "roundness_threshold"},
              {"ObjExtractor", "fore_haar_feature_threshold"},
              {"DispAnalysis", "haar_feature_threshold"}};
  // g_algo_config is global. It is swapped for the written file so that algo_config_number reads
  // from it, then restored. The loop holds only non-fatal EXPECTs, so the restore is reached.
  const Json::Value saved = g_algo_config;
  g_algo_config = root;
  for (const auto& k : keys) {
    const Json::Value& v = root["config"][k.section][k.key];
    EXPECT_TRUE(v.isNumeric()) << k.section << "/" << k.key;
    // The library's lookup must return the same number the JSON holds for that section and key.
    EXPECT_EQ(algo_config_number(k.section, k.key), v.asDouble()) << k.section << "/" << k.key;
  }
  g_algo_config = saved;
}

// The largest disparity inside `box` and the sums of the columns and rows of its pixels;
// the number of those pixels.
int plateau(const cv::Mat& disparity, const cv::Rect& box, double* peak, double* su, double* sv) {
  // peak is overwritten by minMaxLoc, but su and sv are added to, so callers must start them at
  // zero. Coordinates are shifted by box.x and box.y into whole-image pixels. For a non-empty box
  // at least one pixel equals the maximum, so the count is then at least 1.
  const cv::Mat roi = disparity(box);
  cv::minMaxLoc(roi, nullptr, peak);
  int n = 0;
  for (int v = 0; v < roi.rows; ++v) {
    for (int u = 0; u < roi.cols; ++u) {
      if (roi.at<uint8_t>(v, u) == *peak) {
        *su += u + box.x;
        *sv += v + box.y;
        ++n;
      }
    }
  }
  return n;
}

TEST_F(SceneLibraryTest, RenderedHeadIsPlacedByTheLibrarysTransform) {
  // The single passenger's sensor has the extrinsic calibration with a tilted, rolled camera.
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("single", 200, 3, &sc, &err)) << err;
  // Stops unless the first sensor uses the extrinsic form; the transformer below needs
  // transformer_config.inited, which is asserted again after reading.
  ASSERT_TRUE(sc.sensors[0].camera.extrinsic);
  // Along the middle of the step, so that the head passes under the camera.
  for (Waypoint& w : sc.scene.passengers.at(0).path) w.y = sc.scene.escalator.center_y;
  TempDir tmp;
  const std::string dir = tmp.path() + "/kdu_1";
  ASSERT_TRUE(WriteSensorDirectory(dir, sc.scene.escalator, sc.sensors[0], &err)) << err;
  const SensorConfig c = ReadSensorDirectory(dir);
  ASSERT_TRUE(c.missing.empty()) << c.missing.front();
  ASSERT_TRUE(core_config_is_valid(c.core));
  ASSERT_TRUE(c.core.transformer_config.inited);
  // The transformer receives pointers into c, which must stay alive and unchanged while the
  // transformer is used.
  const CoordinateTransformer transformer(c.core, &c.core.camera.intrinsic_config, &c.core.transformer_config);
  const GroundHeightCurve curve(c.curve_location, c.curve_bias, c.curve_slope);

  const Camera cam(sc.sensors[0].camera);
  int checked = 0;
  for (int index = 0; index < sc.frames; index += 7) {
    const SensorFrame f = RenderFrame(sc.scene, cam, index / sc.scene.fps, sc.render, index);
    if (f.truth.empty()) continue;
    ASSERT_EQ(f.truth.size(), 1u);
    const TruthObject& t = f.truth[0];
    if (!t.visible || t.pixels < 300) continue;
    // Heads near the optical axis, where the dome's nearest point is its top.
    const cv::Point3d top_px = cam.WorldToPixel(t.world);
    if (std::hypot(top_px.x - cam.params().cx, top_px.y - cam.params().cy) > 80) continue;
    // The centroid of the head's top disparity plateau.
    double peak = 0, su = 0, sv = 0;
    const int n = plateau(f.disparity, t.disp_box, &peak, &su, &sv);
    ASSERT_GT(n, 0);
    cv::Point3d absolute, relative;
    // The plateau centroid's column and row and the peak disparity go in. The world point and the
    // point relative to the steps come out, with the ground height taken from curve.
    ASSERT_TRUE(transformer.image_point_to_world_relative_point(su / n, sv / n, peak, absolute, relative, &curve));
    EXPECT_NEAR(absolute.x, t.world.x, 3.0) << "frame " << index;
    EXPECT_NEAR(absolute.y, t.world.y, 3.0) << "frame " << index;
    EXPECT_NEAR(absolute.z, t.world.z, 2.5) << "frame " << index;
    EXPECT_NEAR(relative.z, t.relative_height, 3.0) << "frame " << index;
    // Only x is compared here: the relative point must keep the absolute x unchanged.
    EXPECT_EQ(relative.x, absolute.x);

    // And back: the head's top projects onto its plateau.
    cv::Point3d pixel;
    // The inverse mapping: the truth's world point to disparity column, row and value.
    ASSERT_TRUE(transformer.world_point_to_disparity_point(t.world.x, t.world.y, t.world.z, pixel));
    EXPECT_NEAR(pixel.x, su / n, 3.0) << "frame " << index;
    EXPECT_NEAR(pixel.y, sv / n, 3.0) << "frame " << index;
    EXPECT_NEAR(pixel.z, peak, 1.0) << "frame " << index;

    // The head's colour box is its disparity box turned and doubled as the library turns it.
    std::vector<cv::Rect> colour = transformer.image320_rect_to_image640_rect({t.disp_box});
    int heads = 0;
    for (const CnnBox& b : f.boxes) {
      if (b.type != CNN_OBJECT_TYPE_HEAD) continue;
      ++heads;
      if (t.disp_box.width >= 8 && t.disp_box.height >= 8) {  // not grown to the smallest box
        // CnnBox edges are inclusive, hence the +1 in width and height.
        EXPECT_EQ(cv::Rect(b.left, b.top, b.right - b.left + 1, b.bottom - b.top + 1), colour[0])
            << "frame " << index;
      }
    }
    // Exactly one head box must be reported in each checked frame of the single-passenger scene.
    EXPECT_EQ(heads, 1) << "frame " << index;
    ++checked;
  }
  EXPECT_GE(checked, 3);
  // No library call in the loop may have logged anything.
  EXPECT_EQ(library_log(), "");
}

TEST_F(SceneLibraryTest, TurnedHeadIsPlacedByTheMonitorsTransform) {
  // The twin of the test above for the escalator monitor: its folder is written for the turned
  // disparity image, read through KDUMonitor::init, and the head's plateau is looked up turned.
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("single", 200, 3, &sc, &err)) << err;
  ASSERT_TRUE(sc.sensors[0].camera.extrinsic);
  // Along the middle of the step, so that the head passes under the camera.
  for (Waypoint& w : sc.scene.passengers.at(0).path) w.y = sc.scene.escalator.center_y;
  TempDir tmp;
  // The monitor directory sits one level deeper than in the other tests;
  // escalator_init_params_of_folder derives every file path from it.
  const std::string dir = tmp.path() + "/monitor/kdu_1";
  ASSERT_TRUE(WriteMonitorDirectory(dir, sc.scene.escalator, sc.sensors[0], &err)) << err;
  const escalator_init_params_t paths = escalator_init_params_of_folder(dir);
  KDUMonitor monitor;
  // init with sensor number 1 and those paths. The configuration it builds must pass the same core
  // check as the hand-read one.
  ASSERT_TRUE(monitor.init(1, paths));
  ASSERT_TRUE(core_config_is_valid(monitor.m_escalator_config_by_status.core_config));
  const cv::Mat background = cv::imread(paths.disparity_background_path, cv::IMREAD_GRAYSCALE);
  // The disparity background is stored in the turned size, 320 wide and 240 tall.
  EXPECT_EQ(background.size(), cv::Size(320, 240));

  const Camera cam(sc.sensors[0].camera);
  int checked = 0;
  for (int index = 0; index < sc.frames; index += 7) {
    const SensorFrame f = RenderFrame(sc.scene, cam, index / sc.scene.fps, sc.render, index);
    if (f.truth.empty()) continue;
    const TruthObject& t = f.truth[0];
    if (!t.visible || t.pixels < 300) continue;
    const cv::Point3d top_px = cam.WorldToPixel(t.world);
    if (std::hypot(top_px.x - cam.params().cx, top_px.y - cam.params().cy) > 80) continue;
    cv::Mat turned;
    cv::rotate(f.disparity, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    // Rotating counterclockwise maps pixel (x, y) to (y, kDispCols - 1 - x), so the box's columns
    // x to x+width-1 become rows kDispCols-x-width to kDispCols-1-x, and width and height swap.
    // For x = 10 and width 30, the turned box starts at row kDispCols - 40.
    const cv::Rect box(t.disp_box.y, kDispCols - t.disp_box.x - t.disp_box.width, t.disp_box.height,
                       t.disp_box.width);
    double peak = 0, su = 0, sv = 0;
    const int n = plateau(turned, box, &peak, &su, &sv);
    ASSERT_GT(n, 0);
    cv::Point3d absolute, relative;
    // Uses the monitor's own transformer and height curve, built by init, instead of ones made
    // from hand-read files.
    ASSERT_TRUE(monitor.m_coordinate_transformer->image_point_to_world_relative_point(
        su / n, sv / n, peak, absolute, relative, monitor.m_height_curve.get()));
    EXPECT_NEAR(absolute.x, t.world.x, 3.0) << "frame " << index;
    EXPECT_NEAR(absolute.y, t.world.y, 3.0) << "frame " << index;
    EXPECT_NEAR(absolute.z, t.world.z, 3.0) << "frame " << index;
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
