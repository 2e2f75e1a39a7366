// Sensor directories, alg_config.json and scenario folders: every file loads and holds every key
// the readers take, with a type they accept; the camera passes the validity checks.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ref_transform.h"
#include "scene.h"
#include "score.h"
#include "temp_dir.h"

using namespace palk::scene;
namespace fs = std::filesystem;
using scene_test::TempDir;

namespace {

// Kinds of value a key must hold. CheckKeys maps each kind to a FileNode test, and Real also
// accepts an integer node, so 12 passes as well as 12.5.
enum class K { Int, Real, Str, Mat };

struct KeySpec {
  const char* key;
  K kind;
  int rows = 0;  // for matrices: 0 any, -1 N x 1
  // With rows -1 and cols 1, a key is a column of any positive length. With cols 0, the width is
  // left unchecked.
  int cols = 0;
};

// Files whose keys are the same for every sensor, each paired with the keys it must hold. The
// table is built once and returned by reference. Every listed shape is compared exactly, so a 3 x
// 4 entry fails on a 4 x 3 matrix.
const std::vector<std::pair<std::string, std::vector<KeySpec>>>& FileTable() {
  static const std::vector<std::pair<std::string, std::vector<KeySpec>>> t = {
      {"axis.yml",
       {{"version", K::Str}, {"baseline", K::Real}, {"x_focal", K::Int}, {"y_focal", K::Int},
        {"x_shift", K::Int}, {"y_shift", K::Int}, {"disparity_shift", K::Int},
        {"disparity_range", K::Int}, {"Pl_320", K::Mat, 3, 4}, {"Pr_320", K::Mat, 3, 4},
        {"Pl_640", K::Mat, 3, 4}, {"Pr_640", K::Mat, 3, 4}, {"left_x_640", K::Mat, 480, 640},
        {"left_y_640", K::Mat, 480, 640}, {"right_x_640", K::Mat, 480, 640},
        {"right_y_640", K::Mat, 480, 640}, {"left_x_320", K::Mat, 320, 240},
        {"left_y_320", K::Mat, 320, 240}, {"right_x_320", K::Mat, 320, 240},
        {"right_y_320", K::Mat, 320, 240}}},
      {"axis_forward.yml",
       {{"left_x_320", K::Mat, 480, 640}, {"left_y_320", K::Mat, 480, 640},
        {"left_x_640", K::Mat, 480, 640}, {"left_y_640", K::Mat, 480, 640}}},
      {"parameters.xml",
       {{"left_intrinsic", K::Mat, 3, 3}, {"right_intrinsic", K::Mat, 3, 3},
        {"left_discoeffs", K::Mat}, {"right_discoeffs", K::Mat}, {"rotation", K::Mat, 3, 3},
        {"transformation", K::Mat, 3, 1}, {"kdu_type", K::Str}}},
      {"cnn_params.yml",
       {{"cnn_head_confidence_threshold", K::Real}, {"cnn_body_confidence_threshold", K::Real},
        {"cnn_babystroller_confidence_threshold", K::Real},
        {"cnn_luggage_confidence_threshold", K::Real}}},
  };
  return t;
}

// Keys of initialize_params.yml. A sensor whose camera is extrinsic must also hold rotation and
// translation as 3 x 1 vectors. Without the flag those two keys are not looked for at all.
std::vector<KeySpec> InitializeKeys(bool extrinsic) {
  std::vector<KeySpec> k = {{"origin_x", K::Int},
                            {"origin_y", K::Int},
                            {"camera_ground_height", K::Int},
                            {"origin_is_set", K::Int},
                            {"transform_inited", K::Int},
                            {"height_curve_location_map", K::Mat, -1, 1},
                            {"height_curve_bias_map", K::Mat, -1, 1},
                            {"height_curve_slope_map", K::Mat, -1, 1}};
  if (extrinsic) {
    k.push_back({"rotation", K::Mat, 3, 1});
    k.push_back({"translation", K::Mat, 3, 1});
  }
  return k;
}

// Names are built on the first call into a function-local static vector, which later calls reuse.
// The returned KeySpecs hold c_str() pointers into those strings, and the pointers stay usable
// after return only because the vector lives for the whole program. The count is 5 regions x 4
// sides = 20, plus 8 handrail points, plus 2 x 4 = 36.
std::vector<KeySpec> RegionKeys() {
  static std::vector<std::string> names;
  if (names.empty()) {
    for (const char* r : {"moving", "gate", "falldown", "child", "babystroller"}) {
      for (const char* s : {"_center_x", "_center_y", "_width", "_height"}) {
        names.push_back(std::string("escalator_") + r + "_region" + s);
      }
    }
    for (const char* s : {"left_point1_x", "left_point1_y", "left_point2_x", "left_point2_y",
                          "right_point1_x", "right_point1_y", "right_point2_x", "right_point2_y"}) {
      names.push_back(std::string("escalator_handrail_") + s);
    }
    for (const char* r : {"no_new_head", "buggage"}) {
      for (const char* s : {"_center_x", "_center_y", "_width", "_height"}) {
        names.push_back(std::string("escalator_") + r + "_region" + s);
      }
    }
  }
  std::vector<KeySpec> k;
  // Every region and handrail value must be an integer node; a stored real such as 12.5 fails.
  for (const std::string& n : names) k.push_back({n.c_str(), K::Int});
  return k;
}

// Five keys of mixed kind come first, then 43 integer flags, priorities and durations, so 48 keys
// in all, as the test expects.
std::vector<KeySpec> TrackKeys() {
  static const char* ints[] = {
      "escalator_detect_stay", "escalator_detect_stack", "escalator_detect_retrograde",
      "escalator_detect_stretch_head", "escalator_detect_luggage", "escalator_detect_babystroller",
      "escalator_detect_falldown", "escalator_detect_child", "escalator_priority_entrance_stay",
      "escalator_priority_exit_stay", "escalator_priority_entrance_stack",
      "escalator_priority_exit_stack", "escalator_priority_retrograde",
      "escalator_priority_stretch_head", "escalator_priority_luggage",
      "escalator_priority_babystroller", "escalator_priority_falldown", "escalator_priority_child",
      "escalator_stay_duration_phase_i", "escalator_stack_duration",
      "escalator_stack_passenger_count_phase_i", "escalator_stack_passenger_count_phase_ii",
      "escalator_stack_passenger_count_phase_iii", "escalator_babystroller_detect_direction",
      "escalator_luggage_detect_direction", "escalator_child_height_threshold",
      "escalator_child_stay_duration", "escalator_log_event",
      "escalator_log_event_max_image_count", "escalator_open_log", "escalator_open_basic_log",
      "escalator_open_tracker_log", "escalator_open_falldown_log",
      "escalator_open_stretch_head_log", "escalator_open_babystroller_log",
      "escalator_open_luggage_log", "escalator_open_child_log", "escalator_open_retrograde_log",
      "escalator_open_stay_log", "escalator_open_congestion_log", "escalator_open_speed_log",
      "escalator_open_error_log", "escalator_open_other_log"};
  std::vector<KeySpec> k = {{"background_image_path", K::Str},
                            {"mask_image_path", K::Str},
                            {"escalator_sequence_last_duration", K::Real},
                            {"escalator_sequence_silent_duration", K::Real},
                            {"escalator_log_event_dir_path", K::Str}};
  for (const char* i : ints) k.push_back({i, K::Int});
  return k;
}

// Opens the file through OpenCV FileStorage, which picks YAML or XML from the extension.
// SCOPED_TRACE tags every failure with the path. An ASSERT here returns from this helper only. A
// missing key therefore stops the checks of this one file, while the caller goes on with the next
// file.
void CheckKeys(const std::string& path, const std::vector<KeySpec>& keys) {
  SCOPED_TRACE(path);
  cv::FileStorage f(path, cv::FileStorage::READ);
  ASSERT_TRUE(f.isOpened());
  for (const KeySpec& k : keys) {
    // FileStorage gives a none node for an absent key, which the next line turns into a failure
    // naming the key.
    const cv::FileNode n = f[k.key];
    ASSERT_FALSE(n.isNone()) << k.key;
    switch (k.kind) {
      case K::Int:
        EXPECT_TRUE(n.isInt()) << k.key;
        break;
      case K::Real:
        EXPECT_TRUE(n.isReal() || n.isInt()) << k.key;
        break;
      case K::Str:
        EXPECT_TRUE(n.isString()) << k.key;
        break;
      case K::Mat: {
        cv::Mat m;
        // Reads the node as a matrix. The empty check below catches a matrix node with no data
        // before any shape test.
        n >> m;
        ASSERT_FALSE(m.empty()) << k.key;
        EXPECT_EQ(m.channels(), 1) << k.key;
        // Depths the readers accept: 8/16/32-bit integers, 32/64-bit reals (never 16-bit float).
        EXPECT_NE(m.depth(), CV_16F) << k.key;
        // Positive rows demand that exact count. Negative rows only demand at least one row, and
        // zero skips the row check.
        if (k.rows > 0) {
          EXPECT_EQ(m.rows, k.rows) << k.key;
        }
        if (k.rows < 0) {
          EXPECT_GT(m.rows, 0) << k.key;
        }
        if (k.cols > 0) {
          EXPECT_EQ(m.cols, k.cols) << k.key;
        }
        // The stored matrix must read back as one continuous block.
        EXPECT_TRUE(m.isContinuous()) << k.key;
        break;
      }
    }
  }
}

// The validity checks of the camera and core configuration, as the monitor applies them.
bool CameraIsValid(const std::string& dir, std::string* why) {
  // Reads both files of one sensor directory. An unreadable key reads as zero through the FileNode
  // conversions, which the range checks below reject.
  cv::FileStorage a(dir + "/axis.yml", cv::FileStorage::READ);
  cv::FileStorage in(dir + "/initialize_params.yml", cv::FileStorage::READ);
  // The baseline is read as a double and narrowed to float, to be compared with float bounds.
  const float baseline = static_cast<float>(static_cast<double>(a["baseline"]));
  const int fx = a["x_focal"], fy = a["y_focal"], range = a["disparity_range"],
            shift = a["disparity_shift"];
  const int ox = in["origin_x"], oy = in["origin_y"], h = in["camera_ground_height"];
  // Each check stores its reason through the comma expression and returns false, so the first
  // failing check names the cause. For example, baseline 12, focal 400 and 400, and range 24 stop
  // at "disparity_range".
  if (!(5.0f < baseline && baseline < 30.0f)) return *why = "baseline", false;
  // Both focal lengths must lie strictly between 100 and 700 and also be equal; 400 and 401 fail
  // as "focal".
  if (!(100 < fx && fx < 700) || !(100 < fy && fy < 700) || fx != fy) return *why = "focal", false;
  if (range != 16 && range != 32) return *why = "disparity_range", false;
  if (!(0 <= shift && shift < 30)) return *why = "disparity_shift", false;
  // The bounds differ by axis: x must lie strictly within ±120 and y strictly within ±100.
  if (!(-120 < ox && ox < 120) || !(-100 < oy && oy < 100)) return *why = "origin", false;
  if (!(0 < h && h < 500)) return *why = "camera_ground_height", false;
  cv::Mat pl;
  a["Pl_320"] >> pl;
  // Converting to double lets at<double> read Pl_320 whatever depth the file stored it in.
  pl.convertTo(pl, CV_64F);
  // The projection's diagonal must equal the integer focal lengths exactly, with no tolerance.
  if (pl.at<double>(0, 0) != fx || pl.at<double>(1, 1) != fy) return *why = "Pl_320", false;
  return true;
}

// Walks a slash-separated path through nested JSON objects. For "Tracking/KalmanFilter/P" it steps
// into Tracking, then KalmanFilter, then P. It returns nullptr as soon as a segment is absent or
// an intermediate value is not an object.
const Json::Value* Path(const Json::Value& root, const std::string& path) {
  const Json::Value* v = &root;
  size_t start = 0;
  // The condition uses <= so the segment after the last slash is still read, even when it is
  // empty.
  while (start <= path.size()) {
    const size_t dot = path.find('/', start);
    const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Membership is tested before indexing, so the const operator[] below is only used on a key
    // that exists.
    if (!v->isObject() || !v->isMember(key)) return nullptr;
    v = &(*v)[key];
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return v;
}

// Expected JSON shapes. Num is any number but not a boolean. The array kinds need at least three
// entries. Matrix is an array of arrays whose rows all have the first row's length.
enum class J { Int, Num, Bool, IntArray, NumArray, Matrix };

}  // namespace

// Writes the algorithm root for a two-sensor scenario and checks each kdu_N directory. It checks
// the file list, keys and types, camera validity, the background image against a freshly rendered
// empty scene, and the height curve as RefTransform reads it back.
TEST(SceneFiles, EverySensorDirectoryFileHoldsItsKeys) {
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("two_sensors", 1, 1, &sc, &err)) << err;
  ASSERT_EQ(sc.sensors.size(), 2u);
  // The two sensors differ in the extrinsic flag, so both key sets of InitializeKeys are
  // exercised.
  EXPECT_TRUE(sc.sensors[0].camera.extrinsic);
  EXPECT_FALSE(sc.sensors[1].camera.extrinsic);
  TempDir tmp("palk_scene_files");
  ASSERT_TRUE(WriteAlgorithmRoot(tmp.path(), sc.scene.escalator, sc.sensors, &err)) << err;
  for (int i = 1; i <= 2; ++i) {
    // Directories are numbered from 1, so kdu_i belongs to sensors[i - 1].
    const std::string dir = tmp.path() + "/kdu_" + std::to_string(i);
    SCOPED_TRACE(dir);
    // The seven files of a sensor configuration directory.
    for (const char* f : {"axis.yml", "parameters.xml", "track_params.yml", "initialize_params.yml",
                          "background.bmp", "region_params.yml", "axis_forward.yml"}) {
      EXPECT_TRUE(fs::exists(dir + "/" + f)) << f;
    }
    // CheckKeys asserts only within itself, so a failure in one table file still lets the other
    // files be checked.
    for (const auto& ft : FileTable()) CheckKeys(dir + "/" + ft.first, ft.second);
    CheckKeys(dir + "/initialize_params.yml", InitializeKeys(sc.sensors[i - 1].camera.extrinsic));
    const std::vector<KeySpec> region = RegionKeys();
    EXPECT_EQ(region.size(), 36u);
    CheckKeys(dir + "/region_params.yml", region);
    const std::vector<KeySpec> track = TrackKeys();
    EXPECT_EQ(track.size(), 48u);
    CheckKeys(dir + "/track_params.yml", track);
    std::string why;
    EXPECT_TRUE(CameraIsValid(dir, &why)) << why;
    // background.bmp: an 8-bit grey image of the disparity image's size, the cleaned empty scene.
    const cv::Mat bg = cv::imread(dir + "/background.bmp", cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(bg.rows, kDispRows);
    ASSERT_EQ(bg.cols, kDispCols);
    const Camera cam(sc.sensors[i - 1].camera);
    const cv::Mat empty = RenderEmptyDisparity(sc.scene.escalator, cam);
    cv::Mat diff;
    cv::absdiff(bg, empty, diff);
    // The first disparity_range columns are left out of the comparison, along with one more column
    // and a one-pixel frame. With a range of 16, only columns 17 to kDispCols - 2 and rows 1 to
    // kDispRows - 2 are compared, and they may differ by at most one grey level.
    const int band = cam.params().disparity_range;
    EXPECT_LE(cv::norm(diff.colRange(band + 1, kDispCols - 1).rowRange(1, kDispRows - 1),
                       cv::NORM_INF), 1.0);
    // The height curve: slope 1, an entry for every integer world x the sensor sees.
    const scene_test::RefTransform ref(dir);
    double lo, hi;
    // static_cast truncates toward zero, so a range of -35.7 to 210.4 checks every x from -35 to
    // 210.
    VisibleXRange(cam, &lo, &hi);
    for (int x = static_cast<int>(lo); x <= static_cast<int>(hi); ++x) {
      ASSERT_TRUE(ref.HasCurve(x)) << x;
      EXPECT_EQ(ref.slope.at(x), 1.0);
      // The bias must cancel the ground height at that x, so a point on the step surface maps to
      // relative height 0.
      EXPECT_NEAR(ref.bias.at(x), -sc.scene.escalator.GroundHeight(x), 1e-9);
    }
    // Samples every ninth pixel right of the band. Each is back-projected with its empty-scene
    // disparity; the point must land where a curve exists and sit at relative height 0 within 12.
    for (int v = 0; v < kDispRows; v += 9) {
      for (int u = band; u < kDispCols; u += 9) {
        const cv::Point3d w = ref.World(u, v, empty.at<uint8_t>(v, u));
        EXPECT_TRUE(ref.HasCurve(w.x)) << w.x;
        // The empty steps are at relative height 0, within a disparity step.
        EXPECT_NEAR(ref.Relative(w.z, w.x), 0.0, 12.0);
      }
    }
  }
  // The sensor module's three files, alone, in their own folder.
  TempDir mod("palk_scene_files");
  ASSERT_TRUE(WriteSensorModuleFiles(mod.path() + "/kdu_1", sc.sensors[0].camera, &err));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(mod.path() + "/kdu_1")) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"parameters.xml", "axis.yml", "axis_forward.yml"}));
}

// Parses alg_config.json from a one-sensor root. It checks that each listed path under "config"
// exists with its expected JSON shape, then checks the relations between values that the trackers
// use.
TEST(SceneFiles, AlgConfigHoldsEveryKey) {
  TempDir tmp("palk_scene_files");
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("single", 1, 1, &sc, &err));
  ASSERT_TRUE(WriteAlgorithmRoot(tmp.path(), sc.scene.escalator, sc.sensors, &err)) << err;
  std::ifstream in(tmp.path() + "/alg_config.json");
  Json::Value root;
  Json::CharReaderBuilder b;
  ASSERT_TRUE(Json::parseFromStream(b, in, &root, &err)) << err;
  const std::vector<std::pair<std::string, J>> keys = {
      {"ObjExtractor/cnn_prefilter/undistortbox_bounding_box_area_threshold", J::Int},
      {"ObjExtractor/head/cnn_head/haar_feature_threshold", J::Int},
      {"ObjExtractor/head/cnn_head/disp_fore_ratio_threshold", J::Num},
      {"ObjExtractor/head/cnn_head/prob_threshold", J::Num},
      {"ObjExtractor/head/disp_fore/open_detect", J::Bool},
      {"ObjExtractor/head/disp_fore/relative_height_threshold", J::Int},
      {"ObjExtractor/head/disp_fore/area_threshold", J::Int},
      {"ObjExtractor/head/disp_fore/aspect_ratio_threshold", J::Num},
      {"ObjExtractor/head/disp_fore/roundness_threshold", J::Num},
      {"ObjExtractor/head/disp_fore/haar_feature_threshold", J::Int},
      {"ObjExtractor/head/cnn_body/open_detect", J::Bool},
      {"ObjExtractor/head/cnn_body/prob_threshold", J::Num},
      {"ObjExtractor/head/object_fusion/distance_filter_threshold", J::Int},
      {"ObjExtractor/head/object_fusion/head_fusion_threshold", J::IntArray},
      {"ObjExtractor/head/object_fusion/nms_iou_threshold", J::Num},
      {"ObjExtractor/head/object_fusion/head_body_iou_threshold", J::Num},
      {"ObjExtractor/head/near_object/world_distance_threshold_oval_x", J::Num},
      {"ObjExtractor/head/near_object/world_distance_threshold_oval_y", J::Num},
      {"ObjExtractor/head/near_object/child_height_threshold", J::Num},
      {"ObjExtractor/head/feature_extract/appearance_default_width", J::Int},
      {"ObjExtractor/buggage/contours_area_prefilter_threshold", J::Int},
      {"ObjExtractor/buggage/aspect_ratio_threshold", J::Int},
      {"ObjExtractor/buggage/area_min_threshold_stage_1", J::Int},
      {"ObjExtractor/buggage/area_min_threshold_stage_2", J::Int},
      {"ObjExtractor/buggage/height_threshold", J::Int},
      {"ObjExtractor/buggage/merge_distance_threshold", J::Int},
      {"ObjExtractor/buggage/cnn_body_expand_ratio", J::Num},
      {"ObjExtractor/contours_area_prefilter_threshold", J::Num},
      {"ObjExtractor/aspect_ratio_threshold", J::Num},
      {"ObjExtractor/area_classification_min_threshold", J::Num},
      {"ObjExtractor/area_classification_max_threshold", J::Num},
      {"ObjExtractor/height_classification_threshold", J::Num},
      {"ObjExtractor/roundness_threshold", J::Num},
      {"ObjExtractor/fore_haar_feature_threshold", J::Num},
      {"ObjExtractor/disp_fore_ratio_threshold", J::Num},
      {"DispAnalysis/haar_feature_threshold", J::Num},
      {"DispBackground/disparity_foreground_threshold", J::Int},
      {"DispBackground/background_update_sample_interval", J::Int},
      {"DispBackground/shift_background_count", J::Int},
      {"DispBackground/dilate_kernel_size", J::Int},
      {"DispBackground/ignore_first_frame_count", J::Int},
      {"DispBackground/mog_learning_rate", J::Num},
      {"DispBackground/save_sampleing_interval", J::Int},
      {"DispAnalysis/disp_area_threshold", J::Int},
      {"DispAnalysis/max_disp_distance_threshold_ratio", J::Num},
      {"DispAnalysis/shrink_x_length_ratio", J::Num},
      {"DispAnalysis/search_line_diff_threshold", J::Num},
      {"DispAnalysis/search_line_max_diff_threshold", J::Num},
      {"DispAnalysis/disparity_difference_threshold", J::Int},
      {"HaarFilter/division_num", J::Int},
      {"HaarFilter/all_edge_size_factor", J::NumArray},
      {"HaarFilter/border_edge_size_factor", J::NumArray},
      {"Fusion/fusion_world_distance_threshold", J::NumArray},
      {"Tracking/distance_cost_sigmoid_factor", J::Num},
      {"Tracking/appearance_cost_sigmoid_factor", J::Num},
      {"Tracking/cost_weight", J::Num},
      {"Tracking/tracking_conf_scale_count", J::Int},
      {"Tracking/tracking_conf_scale_height_max", J::Int},
      {"Tracking/tracking_conf_scale_height_min", J::Int},
      {"Tracking/tracking_loss_length_init", J::Int},
      {"Tracking/tracking_loss_length_loss", J::Int},
      {"Tracking/tracking_loss_conf_threshold_tracked", J::Num},
      {"Tracking/tracking_loss_conf_threshold_loss", J::Num},
      {"Tracking/tracking_world_distance_min_threshold", J::NumArray},
      {"Tracking/tracking_world_distance_max_threshold", J::NumArray},
      {"Tracking/fps", J::Int},
      {"Tracking/escalator_speed", J::Int},
      {"Tracking/escalator_direction", J::Int},
      {"Tracking/escalator_part", J::Int},
      {"Tracking/height_mean_point", J::Int},
      {"Tracking/speed_mean_point", J::Int},
      {"Tracking/speed_int_start_location", J::Int},
      {"Tracking/speed_hysteresis_threshold", J::Int},
      {"Tracking/tracking_clear_delta_sq", J::Int},
      {"Tracking/KalmanFilter/P", J::Matrix},
      {"Tracking/KalmanFilter/A", J::Matrix},
      {"Tracking/KalmanFilter/H", J::Matrix},
      {"Tracking/KalmanFilter/Q", J::Matrix},
      {"Tracking/KalmanFilter/R", J::Matrix},
      {"TrackingBabystroller/tracking_loss_conf_threshold", J::Num},
      {"TrackingBabystroller/tracking_loss_count_threshold", J::Int},
      {"TrackingBabystroller/distance_cost_sigmoid_factor", J::Num},
      {"TrackingBabystroller/tracking_conf_scale_count", J::Int},
      {"TrackingBabystroller/tracking_conf_scale_init", J::Num},
      {"TrackingBabystroller/tracking_image_distance_min_threshold", J::NumArray},
      {"TrackingBabystroller/tracking_image_distance_max_threshold", J::NumArray},
      {"TrackingBabystroller/KalmanFilter/P", J::Matrix},
      {"TrackingBabystroller/KalmanFilter/R", J::Matrix},
      {"TrackingBabystroller/tracking_clear_delta_sq", J::Int},
      {"POST_PROCESS/child_height_threshold", J::Int},
      {"POST_PROCESS/height_jump_detect_frame_count", J::Int},
      {"POST_PROCESS/height_jump_threshold", J::Int},
  };
  // Every path below is resolved under "config", so a root missing that object fails at once.
  ASSERT_TRUE(root["config"].isObject());
  for (const auto& k : keys) {
    const Json::Value* v = Path(root["config"], k.first);
    ASSERT_NE(v, nullptr) << k.first;
    switch (k.second) {
      case J::Int: EXPECT_TRUE(v->isInt()) << k.first; break;
      // The isBool() term keeps true and false out of a numeric key, whatever isNumeric reports
      // for them.
      case J::Num: EXPECT_TRUE(v->isNumeric() && !v->isBool()) << k.first; break;
      case J::Bool: EXPECT_TRUE(v->isBool()) << k.first; break;
      case J::IntArray:
      case J::NumArray:
        // Arrays need at least three entries, which also makes indices 0 to 2 of the threshold
        // arrays below valid.
        ASSERT_TRUE(v->isArray() && v->size() >= 3) << k.first;
        for (const Json::Value& e : *v) {
          // IntArray entries must be integers; NumArray entries may be integers or reals.
          EXPECT_TRUE(k.second == J::IntArray ? e.isInt() : e.isNumeric()) << k.first;
        }
        break;
      case J::Matrix:
        ASSERT_TRUE(v->isArray() && v->size() > 0) << k.first;
        // Each row must itself be an array as long as row 0, so [[1,0],[0,1]] passes and
        // [[1,0],[1]] fails.
        for (const Json::Value& r : *v) {
          ASSERT_TRUE(r.isArray() && r.size() == (*v)[0].size()) << k.first;
        }
        break;
    }
  }
  // Consistency the trackers rely on.
  const Json::Value& tr = root["config"]["Tracking"];
  // The loss length must be at least 2 frames.
  EXPECT_GE(tr["tracking_loss_length_loss"].asInt(), 2);
  // For each of the three entries, the minimum distance threshold must not exceed the maximum one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_LE(tr["tracking_world_distance_min_threshold"][i].asDouble(),
              tr["tracking_world_distance_max_threshold"][i].asDouble());
  }
  const Json::Value& kf = tr["KalmanFilter"];
  // The Kalman matrices must agree in size. P, A and Q have four rows; H has two rows of four
  // columns; R has two rows.
  EXPECT_EQ(kf["P"].size(), 4u);
  EXPECT_EQ(kf["A"].size(), 4u);
  EXPECT_EQ(kf["Q"].size(), 4u);
  EXPECT_EQ(kf["H"].size(), 2u);
  EXPECT_EQ(kf["H"][0].size(), 4u);
  EXPECT_EQ(kf["R"].size(), 2u);
  EXPECT_GE(root["config"]["POST_PROCESS"]["height_jump_detect_frame_count"].asInt(), 1);
  EXPECT_EQ(tr["fps"].asInt(), 20);
  // The event thresholds document beside it.
  std::ifstream ev(tmp.path() + "/event_config.json");
  Json::Value event;
  // The same reader builder is reused for the event document, whose keys sit under its own
  // "config" object.
  ASSERT_TRUE(Json::parseFromStream(b, ev, &event, &err)) << err;
  for (const char* p : {"fps", "Stay/track_conf_threshold", "Congestion/track_conf_threshold",
                        "Congestion/detection_duration_ratio", "Congestion/people_allowed_lose",
                        "Retrograde/detection_start_frame", "Retrograde/stable_confidence_threshold",
                        "Retrograde/retrograde_count_threshold", "Retrograde/smooth_window_size",
                        "Retrograde/escalator_speed", "Retrograde/escalator_retrograde_threshold",
                        "Babystroller/babystroller_prob", "Babystroller/list_size",
                        "Babystroller/recent_frame_duration",
                        "Babystroller/recent_babystroller_num"}) {
    // Every event key only has to be numeric; no integer or boolean kind is checked here.
    const Json::Value* v = Path(event["config"], p);
    ASSERT_NE(v, nullptr) << p;
    EXPECT_TRUE(v->isNumeric()) << p;
  }
}

// Renders three scenarios over 140 frames and checks each visible object against the default
// regions of every sensor. Heads must lie in their sensor's moving region, and a head must not
// first appear inside any no_new_head region. All other objects must lie in their sensor's buggage
// region. It also checks that the network boxes agree with the rendered blobs.
TEST(SceneFiles, RegionsCoverTracksAndNoNewHeadLiesClearOfTheirStarts) {
  for (const std::string& name : {std::string("flow"), std::string("two_sensors"),
                                  std::string("wrong_direction")}) {
    SCOPED_TRACE(name);
    Scenario sc;
    std::string err;
    ASSERT_TRUE(MakeScenario(name, 140, 11, &sc, &err));
    std::vector<Camera> cams;
    std::vector<Regions> regs;
    for (const SensorSetup& s : sc.sensors) {
      cams.emplace_back(s.camera);
      regs.push_back(DefaultRegions(cams.back(), sc.scene.escalator));
    }
    // Holds the ids of heads already seen, so the no_new_head test applies only to a head's first
    // sighting.
    std::set<int> started;
    int heads = 0, bags = 0;
    // Every second frame: a track's first sighting is at most one frame late.
    for (int f = 0; f < sc.frames; f += 2) {
      for (size_t i = 0; i < cams.size(); ++i) {
        const SensorFrame fr = RenderFrame(sc.scene, cams[i], f / sc.scene.fps, sc.render, f);
        for (const TruthObject& t : fr.truth) {
          if (!t.visible) continue;
          if (t.cls == TruthClass::Head) {
            ++heads;
            EXPECT_TRUE(regs[i].moving.Contains(t.world.x, t.world.y));
            // insert reports true only for an id not seen before, on any sensor.
            if (started.insert(t.id).second) {
              for (const Regions& r : regs) {
                EXPECT_FALSE(r.no_new_head.Contains(t.world.x, t.world.y)) << "id " << t.id;
              }
            }
          } else {
            ++bags;
            EXPECT_TRUE(regs[i].buggage.Contains(t.world.x, t.world.y));
          }
        }
        // Every pixel of a blob lies inside a box; heads are inside body boxes; sides >= 16.
        // A person whose head is too small for the network still has a body box, reported
        // below the body threshold.
        int confident_bodies = 0, heads_seen = 0;
        for (const CnnBox& b : fr.boxes) {
          EXPECT_GE(b.right - b.left + 1, kMinBoxSide);
          EXPECT_GE(b.bottom - b.top + 1, kMinBoxSide);
          // A box with other than the scenario's confidence must be a type-2 partial body whose
          // confidence is below 0.5.
          if (b.confidence != sc.render.confidence) {
            EXPECT_EQ(b.type, 2);
            EXPECT_EQ(b.confidence, sc.render.partial_body_confidence);
            EXPECT_LT(b.confidence, 0.5);
          }
          // Each head box must be matched by exactly one body box at full confidence. The bool
          // results add as 0 or 1.
          confident_bodies += b.type == 2 && b.confidence == sc.render.confidence;
          heads_seen += b.type == 1;
        }
        EXPECT_EQ(confident_bodies, heads_seen);
        // Counts the pixels of each truth object, indexed as object_ids stores them; negative ids
        // are background.
        std::vector<int> blob(fr.truth.size(), 0);
        for (int v = 0; v < kDispRows; ++v) {
          for (int u = 0; u < kDispCols; ++u) {
            const int obj = fr.object_ids.at<int32_t>(v, u);
            if (obj >= 0) ++blob[obj];
          }
        }
        // Offsets shift with the frame, so successive frames sample different pixels. At f = 2 the
        // rows are 2, 8, 14 and so on, and the columns 2, 6, 10 and so on; at f = 4 the rows start
        // at 4 and the columns at 0.
        for (int v = f % 6; v < kDispRows; v += 6) {
          for (int u = f % 4; u < kDispCols; u += 4) {
            const int obj = fr.object_ids.at<int32_t>(v, u);
            if (obj < 0) continue;
            // The pixel is mapped into colour-image coordinates before testing the inclusive box
            // bounds. Head boxes are skipped, so only body and item boxes count.
            const cv::Point c = Camera::DispToColour({u, v});
            bool inside = false;
            for (const CnnBox& b : fr.boxes) {
              if (b.type == 1) continue;
              inside = inside || (c.x >= b.left && c.x <= b.right && c.y >= b.top && c.y <= b.bottom);
            }
            // Objects too small for the network have no box.
            if (!inside) {
              EXPECT_LT(blob[obj], sc.render.min_head_pixels) << "object " << fr.truth[obj].id;
            }
          }
        }
      }
    }
    EXPECT_GT(heads, 50);
    // The wrong_direction scenario is exempt from the item count.
    if (name != "wrong_direction") {
      EXPECT_GT(bags, 5);
    }
    EXPECT_GE(started.size(), 3u);
  }
}

// Writes a four-frame, two-sensor scenario folder. It checks each sensor's files, image types and
// sizes, and one boxes line per frame. The truth file must cover every frame and sensor pair. A
// bad destination and an unknown name must both be refused.
TEST(SceneFiles, ScenarioFolderAndTruth) {
  TempDir tmp("palk_scene_files");
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("two_sensors", 4, 2, &sc, &err));
  ASSERT_TRUE(WriteScenario(sc, tmp.path(), WriteOptions(), &err)) << err;
  for (int i = 1; i <= 2; ++i) {
    const std::string k = "kdu_" + std::to_string(i);
    EXPECT_TRUE(fs::exists(tmp.path() + "/alg/" + k + "/region_params.yml"));
    EXPECT_TRUE(fs::exists(tmp.path() + "/sensor_module/" + k + "/axis_forward.yml"));
    // Frames are numbered from 000000, so 000003 is the last of the four frames.
    const cv::Mat d = cv::imread(tmp.path() + "/frames/" + k + "/000003_disp.bmp", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(d.type(), CV_8U);
    EXPECT_EQ(d.size(), cv::Size(kDispCols, kDispRows));
    const cv::Mat c = cv::imread(tmp.path() + "/frames/" + k + "/000003_rgb.bmp", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(c.type(), CV_8UC3);
    EXPECT_EQ(c.size(), cv::Size(kRgbCols, kRgbRows));
    std::ifstream boxes(tmp.path() + "/frames/" + k + "/boxes.jsonl");
    int lines = 0;
    for (std::string l; std::getline(boxes, l);) ++lines;
    EXPECT_EQ(lines, 4);
  }
  std::vector<TruthRecord> truth;
  ASSERT_TRUE(LoadTruth(tmp.path() + "/truth.jsonl", &truth, &err)) << err;
  std::set<std::pair<int64_t, int>> frames;
  for (const TruthRecord& r : truth) frames.insert({r.frame, r.sensor});
  // Four frames times two sensors gives 8 distinct (frame, sensor) pairs.
  EXPECT_EQ(frames.size(), 8u);
  EXPECT_TRUE(fs::exists(tmp.path() + "/alg/alg_config.json"));
  EXPECT_TRUE(fs::exists(tmp.path() + "/scenario.json"));
  // An unusable destination is refused with a message.
  std::ofstream(tmp.path() + "/file") << "x";
  EXPECT_FALSE(WriteScenario(sc, tmp.path() + "/file/sub", WriteOptions(), &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(MakeScenario("nope", 4, 2, &sc, &err));
}

// Each named scenario must show its behaviour in its rendered truth. Only wrong_direction has a
// head moving against the steps, only stay has a head that stands still, and only stroller has
// strollers. The counts for congestion, flow, two_sensors, single and stay are checked too. It
// ends by checking that the two sensors' views overlap.
TEST(SceneFiles, ScenariosShowWhatTheirNamesSay) {
  struct Stats {
    int max_heads = 0;
    int strollers = 0;
    int bags = 0;
    bool against = false;  // a head moving against the steps
    bool stopped = false;  // a visible head that did not move between two frames
    std::set<int> heads;
  };
  for (const std::string& name : ScenarioNames()) {
    SCOPED_TRACE(name);
    Scenario sc;
    std::string err;
    ASSERT_TRUE(MakeScenario(name, 200, 5, &sc, &err)) << err;
    Stats st;
    std::map<int, double> last_x;
    // Samples every fourth frame, so dx below is the motion over four frames.
    for (int f = 0; f < sc.frames; f += 4) {
      int heads = 0;
      std::map<int, double> now_x;
      for (size_t i = 0; i < sc.sensors.size(); ++i) {
        const SensorFrame fr =
            RenderFrame(sc.scene, Camera(sc.sensors[i].camera), f / sc.scene.fps, sc.render, f);
        for (const TruthObject& t : fr.truth) {
          if (!t.visible) continue;
          if (t.cls == TruthClass::Head) {
            // Per-frame head counts use sensor 0 only, so a head seen by both sensors is not
            // counted twice. Ids are gathered from every sensor.
            if (i == 0) ++heads;
            st.heads.insert(t.id);
            // When two sensors see the same id, the later sensor's x overwrites the earlier one.
            now_x[t.id] = t.world.x;
          } else if (t.cls == TruthClass::Stroller) {
            ++st.strollers;
          } else {
            ++st.bags;
          }
        }
      }
      for (const auto& kv : now_x) {
        auto it = last_x.find(kv.first);
        if (it != last_x.end()) {
          const double dx = kv.second - it->second;
          // Moving more than 1 against the direction counts as going against the steps. With
          // direction +1, a dx of -3 gives -3 < -1 and sets the flag.
          st.against = st.against || dx * sc.scene.escalator.direction < -1.0;
          st.stopped = st.stopped || std::fabs(dx) < 1e-9;
        }
        // last_x keeps a head's last known x across frames where it is unseen, so a head that
        // reappears is compared with its older position.
        last_x[kv.first] = kv.second;
      }
      st.max_heads = std::max(st.max_heads, heads);
    }
    EXPECT_GE(st.heads.size(), 1u);
    EXPECT_EQ(st.against, name == "wrong_direction");
    EXPECT_EQ(st.stopped, name == "stay");
    EXPECT_EQ(st.strollers > 0, name == "stroller");
    if (name == "congestion") {
      EXPECT_GE(st.max_heads, 5);
    }
    if (name == "flow" || name == "two_sensors") {
      EXPECT_GE(st.heads.size(), 5u);
      EXPECT_GT(st.bags, 0);
    }
    if (name == "single" || name == "stay") {
      EXPECT_EQ(st.heads.size(), 1u);
    }
  }
  // Two sensors: overlapping views, 100 cm apart along x.
  Scenario two;
  std::string err;
  ASSERT_TRUE(MakeScenario("two_sensors", 10, 1, &two, &err));
  const Camera c1(two.sensors[0].camera), c2(two.sensors[1].camera);
  // The camera origins, mapped to world coordinates, must lie 100 apart along x.
  EXPECT_NEAR(c2.CameraToWorld({0, 0, 0}).x - c1.CameraToWorld({0, 0, 0}).x, 100.0, 1e-6);
  double a0, a1, b0, b1;
  HeadViewXRange(c1, two.scene.escalator, &a0, &a1);
  HeadViewXRange(c2, two.scene.escalator, &b0, &b1);
  // The second view must begin before the first ends, so some x range is seen by both sensors.
  EXPECT_LT(b0, a1);
}

TEST(SceneFiles, BoxesConvertToDetectionRecords) {
  // Stands in for the network's box record to test the template conversion. Only kNone and kHead
  // are named.
  struct Detection {  // the fields of the network's box record
    enum Type : int { kNone, kHead } type;
    double confidence;
    int top, left, bottom, right;
  };
  std::vector<CnnBox> boxes(2);
  // CnnBox values are given in the order type, confidence, top, left, bottom, right, as the
  // expectations below show: 20 lands in left and 30 in bottom.
  boxes[0] = {1, 0.9, 10, 20, 30, 40};
  boxes[1] = {4, 0.7, 1, 2, 3, 4};
  const auto d = ToCnnObjects<Detection>(boxes);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].type, Detection::kHead);
  EXPECT_EQ(d[0].left, 20);
  EXPECT_EQ(d[0].bottom, 30);
  // Type 4 has no name in Detection, yet it comes through as the integer 4.
  EXPECT_EQ(static_cast<int>(d[1].type), 4);
  EXPECT_DOUBLE_EQ(d[1].confidence, 0.7);
}

// What a seed draws stays on the escalator: every body and item within the step's width,
// heights of adults and children, and people on the same part of the step never walk into
// each other (a walker waits behind a standing rider; the wrong-way walker keeps to a side
// of the step the riders leave free).
TEST(SceneFiles, DrawnRidersKeepToTheStepAndToTheirRoom) {
  // Covers every scenario with four seeds and 300 frames each.
  for (const std::string& name : ScenarioNames()) {
    for (uint32_t seed : {2u, 3u, 4u, 5u}) {
      SCOPED_TRACE(name + " seed " + std::to_string(seed));
      Scenario sc;
      std::string err;
      ASSERT_TRUE(MakeScenario(name, 300, seed, &sc, &err)) << err;
      const Escalator& e = sc.scene.escalator;
      const double half = e.width / 2;
      // Maps each owner id to its item, so a passenger's waypoints can be checked together with
      // what they carry.
      std::map<int, const Item*> bag_of;
      for (const Item& it : sc.scene.items) {
        bag_of[it.owner] = &it;
        EXPECT_LE(std::fabs(it.dy) - it.width / 2, half);
      }
      for (const Passenger& p : sc.scene.passengers) {
        // Drawn heights must lie between 100 and 195.
        EXPECT_GE(p.height, 100.0);
        EXPECT_LE(p.height, 195.0);
        for (const Waypoint& w : p.path) {
          // At every waypoint, the shoulders must stay within half the step's width of its centre
          // line.
          EXPECT_LE(std::fabs(w.y - e.center_y) + p.shoulder_half_width, half) << "passenger " << p.id;
          auto it = bag_of.find(p.id);
          if (it != bag_of.end()) {
            EXPECT_LE(std::fabs(w.y + it->second->dy - e.center_y) + it->second->width / 2, half)
                << "item " << it->second->id;
          }
        }
      }
      // Every pair of people (the wrong-way walker too), sampled every frame.
      for (int f = 0; f < sc.frames; ++f) {
        const double t = f / sc.scene.fps;
        struct Body {
          int id;
          double x, y_lo, y_hi, half_x;
        };
        std::vector<Body> bodies;
        for (const Passenger& p : sc.scene.passengers) {
          double x, y;
          if (!PassengerAt(sc.scene, p, t, &x, &y)) {
            continue;
          }
          // A body's footprint spans the shoulders in y and the shoulder half-depth in x.
          Body b{p.id, x, y - p.shoulder_half_width, y + p.shoulder_half_width, p.shoulder_half_depth};
          auto it = bag_of.find(p.id);
          // Only items of kind Bag widen the footprint; other items leave it at the body's size.
          if (it != bag_of.end() && it->second->kind == ItemKind::Bag) {
            b.y_lo = std::min(b.y_lo, y + it->second->dy - it->second->width / 2);
            b.y_hi = std::max(b.y_hi, y + it->second->dy + it->second->width / 2);
            b.half_x = std::max(b.half_x, std::fabs(it->second->dx) + it->second->length / 2);
          }
          bodies.push_back(b);
        }
        for (size_t i = 0; i < bodies.size(); ++i) {
          for (size_t j = i + 1; j < bodies.size(); ++j) {
            const Body& a = bodies[i];
            const Body& b = bodies[j];
            // Pairs whose y spans do not overlap are skipped; touching spans such as 10–30 and
            // 30–50 count as apart. Pairs that overlap in y must be separated in x by at least the
            // sum of their half-depths, so x 0 and 25 with half-depths 15 each fail.
            if (a.y_lo >= b.y_hi || b.y_lo >= a.y_hi) continue;
            EXPECT_GE(std::fabs(a.x - b.x), a.half_x + b.half_x)
                << "passengers " << a.id << " and " << b.id << " at frame " << f;
          }
        }
      }
    }
  }
}

// The seed draws the people of every scenario: the paths and the ground truth of two seeds
// differ, the same seed gives the same ones.
TEST(SceneFiles, TwoSeedsGiveTwoSetsOfPathsInEveryScenario) {
  // Serialises a scenario's passengers, each waypoint, and the truth of every 50th frame for each
  // sensor into one string, so two runs can be compared as text. std::to_string keeps six
  // decimals, so differences below 1e-6 do not show.
  const auto truth_of = [](const std::string& name, uint32_t seed) {
    Scenario sc;
    std::string err;
    EXPECT_TRUE(MakeScenario(name, 200, seed, &sc, &err)) << err;
    std::string text;
    for (const Passenger& p : sc.scene.passengers) {
      text += std::to_string(p.id) + " " + std::to_string(p.height);
      for (const Waypoint& w : p.path) {
        text += " " + std::to_string(w.t) + "," + std::to_string(w.x) + "," + std::to_string(w.y);
      }
      text += "\n";
    }
    Json::StreamWriterBuilder b;
    // An empty indentation writes each truth record as a single line.
    b["indentation"] = "";
    for (int f = 0; f < sc.frames; f += 50) {
      for (size_t i = 0; i < sc.sensors.size(); ++i) {
        const SensorFrame fr = RenderFrame(sc.scene, Camera(sc.sensors[i].camera), f / sc.scene.fps, sc.render, f);
        text += Json::writeString(b, TruthToJson(f, static_cast<int>(i + 1), f / sc.scene.fps, fr.truth)) + "\n";
      }
    }
    return text;
  };
  for (const std::string& name : ScenarioNames()) {
    SCOPED_TRACE(name);
    const std::string a = truth_of(name, 5);
    // Seeds 5 and 6 must give different text, while seed 5 run twice must give the same text.
    EXPECT_NE(a, truth_of(name, 6));
    EXPECT_EQ(a, truth_of(name, 5));
  }
}
