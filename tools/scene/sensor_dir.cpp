// Sensor configuration directories and the algorithm configuration documents. Every value is
// documented in tools/scene/README.md.
#include <cmath>
#include <filesystem>
#include <fstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "scene.h"

namespace palk {
namespace scene {

namespace fs = std::filesystem;

namespace {

// Creates dir and any missing parents; a directory that already exists is not an error. On
// failure, false is returned, and the reason is stored in err when err is non-null.
bool MakeDir(const std::string& dir, std::string* err) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (err) *err = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  return true;
}

// Opens fsr for writing at path, replacing any file already there. OpenCV can fail in two ways: it
// can throw cv::Exception, or it can return without an open storage. Both become a false return,
// with the reason in err when err is non-null.
bool Open(cv::FileStorage* fsr, const std::string& path, std::string* err) {
  try {
    fsr->open(path, cv::FileStorage::WRITE);
  } catch (const cv::Exception& e) {
    if (err) *err = "cannot write " + path + ": " + e.what();
    return false;
  }
  // An open that fails without throwing still leaves the storage closed, so this second check is
  // needed.
  if (!fsr->isOpened()) {
    if (err) *err = "cannot write " + path;
    return false;
  }
  return true;
}

// Backward map of the disparity image: for every disparity pixel the colour pixel's x (or y).
cv::Mat BackwardMap320(bool want_x) {
  // The entries are 16-bit signed, so every colour coordinate must fit in int16. The matrix has
  // the disparity image's shape and is indexed by (row v, column u).
  cv::Mat m(kDispRows, kDispCols, CV_16S);
  for (int v = 0; v < kDispRows; ++v) {
    for (int u = 0; u < kDispCols; ++u) {
      // Only the requested coordinate of each mapped point is kept, so the x map and the y map
      // each take a separate call.
      const cv::Point c = Camera::DispToColour({u, v});
      m.at<int16_t>(v, u) = static_cast<int16_t>(want_x ? c.x : c.y);
    }
  }
  return m;
}

// True when (x, y) lies within border pixels of any edge of the colour image. With border 0 it is
// false for every pixel inside the image. With border 5, columns 0..4 and kRgbCols-5..kRgbCols-1
// are inside the band, and the rows are treated the same way.
bool InBorder(int x, int y, int border) {
  return x < border || y < border || x >= kRgbCols - border || y >= kRgbRows - border;
}

// Forward map: for every colour pixel the disparity pixel's x (column u) or y (row v).
cv::Mat ForwardMap320(bool want_x, int border) {
  // Indexed by (row y, column x) over the colour image.
  cv::Mat m(kRgbRows, kRgbCols, CV_16S);
  for (int y = 0; y < kRgbRows; ++y) {
    for (int x = 0; x < kRgbCols; ++x) {
      const cv::Point d = Camera::ColourToDisp({x, y});
      // Pixels in the border band get kForwardInvalid instead of a disparity coordinate, so both
      // the x map and the y map mark the same band as unusable.
      m.at<int16_t>(y, x) =
          static_cast<int16_t>(InBorder(x, y, border) ? kForwardInvalid : (want_x ? d.x : d.y));
    }
  }
  return m;
}

// The colour image is already rectified: the 640 maps are the identity.
cv::Mat IdentityMap640(bool want_x, int border) {
  cv::Mat m(kRgbRows, kRgbCols, CV_16S);
  for (int y = 0; y < kRgbRows; ++y) {
    for (int x = 0; x < kRgbCols; ++x) {
      // Each interior entry holds its own x or y, so remapping through these maps leaves the image
      // unchanged. Only the border band is replaced by kForwardInvalid.
      m.at<int16_t>(y, x) =
          static_cast<int16_t>(InBorder(x, y, border) ? kForwardInvalid : (want_x ? x : y));
    }
  }
  return m;
}

// Backward map of the turned disparity image (320 wide, 240 high; u' = v, v' = 239 - u), of
// which the colour image is the double.
cv::Mat TurnedBackwardMap320(bool want_x) {
  // The matrix has kDispCols rows and kDispRows columns, which is the disparity shape with the
  // axes swapped. Entry (v, u) holds 2 u for x or 2 v for y: row 10, column 7 holds 14 in the x
  // map and 20 in the y map.
  cv::Mat m(kDispCols, kDispRows, CV_16S);
  for (int v = 0; v < kDispCols; ++v) {
    for (int u = 0; u < kDispRows; ++u) {
      m.at<int16_t>(v, u) = static_cast<int16_t>(want_x ? 2 * u : 2 * v);
    }
  }
  return m;
}

// A 320 projection with its principal point moved to the turned image's (c_v, 239 - c_u).
cv::Mat Turned320(const cv::Mat& projection, const CameraParams& p) {
  // The projection is cloned so the camera's own matrix is not changed.
  cv::Mat m = projection.clone();
  // The new principal x is the old principal y. The new principal y counts back from the last
  // disparity column: with cx 150 it becomes kDispCols - 1 - 150.
  m.at<double>(0, 2) = p.cy;
  m.at<double>(1, 2) = kDispCols - 1 - p.cx;
  return m;
}

// axis.yml of the disparity image as delivered, or (turned) of the monitor's turned image.
bool WriteAxis(const std::string& path, const Camera& cam, std::string* err, bool turned = false) {
  // Open replaces any existing file, so a later call on the same path overwrites this one;
  // WriteMonitorDirectory depends on that.
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  const CameraParams& p = cam.params();
  // The focal length is rounded to an integer and written for both axes: 399.6 is stored as 400.
  const int focal = static_cast<int>(std::lround(p.focal));
  f << "version" << "sim-1.0";
  f << "baseline" << p.baseline;
  f << "x_focal" << focal;
  f << "y_focal" << focal;
  f << "x_shift" << 0;
  f << "y_shift" << 0;
  f << "disparity_shift" << p.disparity_shift;
  f << "disparity_range" << p.disparity_range;
  // Only the 320 projections and maps depend on turned; the 640 projections and maps are the same
  // in both forms.
  f << "Pl_320" << (turned ? Turned320(cam.Pl320(), p) : cam.Pl320());
  f << "Pr_320" << (turned ? Turned320(cam.Pr320(), p) : cam.Pr320());
  f << "Pl_640" << cam.Pl640();
  f << "Pr_640" << cam.Pr640();
  // Border 0 keeps every entry valid. The same identity maps are used for left and right.
  const cv::Mat ix = IdentityMap640(true, 0), iy = IdentityMap640(false, 0);
  f << "left_x_640" << ix << "left_y_640" << iy << "right_x_640" << ix << "right_y_640" << iy;
  // The right 320 maps repeat the left ones in both forms.
  const cv::Mat bx = turned ? TurnedBackwardMap320(true) : BackwardMap320(true);
  const cv::Mat by = turned ? TurnedBackwardMap320(false) : BackwardMap320(false);
  f << "left_x_320" << bx << "left_y_320" << by << "right_x_320" << bx << "right_y_320" << by;
  f.release();
  return true;
}

// Writes only the left forward maps. The camera's forward_invalid_border band is masked in both
// the 320 and the 640 forms.
bool WriteAxisForward(const std::string& path, const Camera& cam, std::string* err) {
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  const int border = cam.params().forward_invalid_border;
  f << "left_x_320" << ForwardMap320(true, border);
  f << "left_y_320" << ForwardMap320(false, border);
  f << "left_x_640" << IdentityMap640(true, border);
  f << "left_y_640" << IdentityMap640(false, border);
  f.release();
  return true;
}

// Describes an ideal rectified stereo pair: one intrinsic matrix for both cameras, zero
// distortion, identity rotation, and an offset along x only.
bool WriteParametersXml(const std::string& path, const Camera& cam, std::string* err) {
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  const cv::Mat pl = cam.Pl640();
  // The intrinsic matrix is the left 3 x 3 block of the 640 projection. clone turns the view into
  // a continuous matrix of its own before it is written.
  const cv::Mat k = pl(cv::Rect(0, 0, 3, 3)).clone();
  f << "left_intrinsic" << k;
  f << "right_intrinsic" << k;
  f << "left_discoeffs" << cv::Mat::zeros(1, 5, CV_64F);
  f << "right_discoeffs" << cv::Mat::zeros(1, 5, CV_64F);
  f << "rotation" << cv::Mat::eye(3, 3, CV_64F);
  // The translation is minus one baseline along x: a baseline of 12 gives (-12, 0, 0).
  f << "transformation" << (cv::Mat_<double>(3, 1) << -cam.params().baseline, 0.0, 0.0);
  f << "kdu_type" << "a";
  f.release();
  return true;
}

// The monitor's transform of a sensor: camera' = Q (R (x, y, -z) + t) with Q the quarter
// turn (X' = Y, Y' = -X), R and t the sensor's (an origin-form sensor as
// R = diag(-1, -1, 1), t = (-origin_x, -origin_y, camera_ground_height)).
void TurnedTransform(const CameraParams& p, cv::Vec3d* rvec, cv::Vec3d* tvec) {
  // Builds the sensor's R and t first, then applies Q on the left of both.
  cv::Matx33d r;
  cv::Vec3d t;
  if (p.extrinsic) {
    // An extrinsic sensor's rotation vector is expanded into a matrix so it can be multiplied by
    // Q.
    cv::Rodrigues(p.rvec, r);
    t = p.tvec;
  } else {
    r = cv::Matx33d(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    t = cv::Vec3d(-p.origin_x, -p.origin_y, p.camera_ground_height);
  }
  const cv::Matx33d q(0, 1, 0, -1, 0, 0, 0, 0, 1);
  // Q R is converted back to the rotation-vector form stored in initialize_params.yml. For an
  // origin-form sensor, Q R is ((0, -1, 0), (1, 0, 0), (0, 0, 1)), a quarter turn about z. With
  // origin (10, 20) and height 250, t = (-10, -20, 250) becomes Q t = (-20, 10, 250).
  cv::Rodrigues(cv::Matx33d(q * r), *rvec);
  *tvec = q * t;
}

// initialize_params.yml; `turned` writes the monitor's extrinsic form whatever the sensor's.
bool WriteInitialize(const std::string& path, const Camera& cam, const Escalator& e,
                     std::string* err, bool turned = false) {
  // The height curve covers the visible x span plus 20 units on each side, with one entry per
  // integer x. The bounds are truncated before the margin is added: lo 100.7 and hi 300.2 give x0
  // 80, x1 320 and n = 241.
  double lo, hi;
  VisibleXRange(cam, &lo, &hi);
  const int x0 = static_cast<int>(lo) - 20, x1 = static_cast<int>(hi) + 20;
  const int n = x1 - x0 + 1;
  cv::Mat loc(n, 1, CV_32S), bias(n, 1, CV_64F), slope(n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    loc.at<int32_t>(i) = x0 + i;
    slope.at<double>(i) = 1.0;
    // Each bias is the negated escalator ground height at that x, and every slope is fixed at 1.
    bias.at<double>(i) = -e.GroundHeight(x0 + i);
  }
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  const CameraParams& p = cam.params();
  f << "origin_x" << p.origin_x;
  f << "origin_y" << p.origin_y;
  f << "camera_ground_height" << p.camera_ground_height;
  f << "origin_is_set" << 1;
  // transform_inited is 1 exactly when rotation and translation follow. An origin-form sensor
  // written unturned gets neither key and keeps only the origin fields.
  f << "transform_inited" << (p.extrinsic || turned ? 1 : 0);
  if (turned) {
    cv::Vec3d rvec, tvec;
    TurnedTransform(p, &rvec, &tvec);
    f << "rotation" << cv::Mat(rvec).clone();
    f << "translation" << cv::Mat(tvec).clone();
  } else if (p.extrinsic) {
    // The sensor's own rvec and tvec are stored as 3 x 1 double matrices, the same form the turned
    // branch writes.
    f << "rotation" << cv::Mat(cv::Vec3d(p.rvec)).clone();
    f << "translation" << cv::Mat(cv::Vec3d(p.tvec)).clone();
  }
  f << "height_curve_location_map" << loc;
  f << "height_curve_bias_map" << bias;
  f << "height_curve_slope_map" << slope;
  f.release();
  return true;
}

// Writes one rectangle as four keys: the prefix followed by _center_x, _center_y, _width and
// _height.
void WriteRegion(cv::FileStorage& f, const std::string& prefix, const Region& r) {
  f << prefix + "_center_x" << r.center_x;
  f << prefix + "_center_y" << r.center_y;
  f << prefix + "_width" << r.width;
  f << prefix + "_height" << r.height;
}

// Key names are written exactly as given, spelling included. Each handrail is two endpoints,
// stored as separate x and y keys.
bool WriteRegions(const std::string& path, const Regions& r, std::string* err) {
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  WriteRegion(f, "escalator_moving_region", r.moving);
  WriteRegion(f, "escalator_gate_region", r.gate);
  WriteRegion(f, "escalator_falldown_region", r.falldown);
  WriteRegion(f, "escalator_child_region", r.child);
  WriteRegion(f, "escalator_babystroller_region", r.babystroller);
  f << "escalator_handrail_left_point1_x" << r.left1.x;
  f << "escalator_handrail_left_point1_y" << r.left1.y;
  f << "escalator_handrail_left_point2_x" << r.left2.x;
  f << "escalator_handrail_left_point2_y" << r.left2.y;
  f << "escalator_handrail_right_point1_x" << r.right1.x;
  f << "escalator_handrail_right_point1_y" << r.right1.y;
  f << "escalator_handrail_right_point2_x" << r.right2.x;
  f << "escalator_handrail_right_point2_y" << r.right2.y;
  WriteRegion(f, "escalator_no_new_head_region", r.no_new_head);
  WriteRegion(f, "escalator_buggage_region", r.buggage);
  f.release();
  return true;
}

// Fixed tracking defaults, identical for every sensor directory. background_image_path names the
// background.bmp that WriteSensorDirectory writes next to this file.
bool WriteTrackParams(const std::string& path, std::string* err) {
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  f << "background_image_path" << "background.bmp";
  f << "mask_image_path" << "mask.bmp";
  // Every listed detector is switched on.
  for (const char* k :
       {"escalator_detect_stay", "escalator_detect_stack", "escalator_detect_retrograde",
        "escalator_detect_stretch_head", "escalator_detect_luggage",
        "escalator_detect_babystroller", "escalator_detect_falldown", "escalator_detect_child"}) {
    f << k << 1;
  }
  f << "escalator_priority_entrance_stay" << 2;
  f << "escalator_priority_exit_stay" << 2;
  f << "escalator_priority_entrance_stack" << 2;
  f << "escalator_priority_exit_stack" << 2;
  f << "escalator_priority_retrograde" << 3;
  f << "escalator_priority_stretch_head" << 1;
  f << "escalator_priority_luggage" << 1;
  f << "escalator_priority_babystroller" << 3;
  f << "escalator_priority_falldown" << 3;
  f << "escalator_priority_child" << 1;
  f << "escalator_stay_duration_phase_i" << 3;
  f << "escalator_stack_duration" << 5;
  f << "escalator_stack_passenger_count_phase_i" << 3;
  f << "escalator_stack_passenger_count_phase_ii" << 8;
  f << "escalator_stack_passenger_count_phase_iii" << 10;
  f << "escalator_babystroller_detect_direction" << 1;
  f << "escalator_luggage_detect_direction" << 1;
  f << "escalator_child_height_threshold" << 120;
  f << "escalator_child_stay_duration" << 3;
  f << "escalator_sequence_last_duration" << 3.0;
  f << "escalator_sequence_silent_duration" << 2.0;
  f << "escalator_log_event" << 0;
  f << "escalator_log_event_dir_path" << "event_log";
  f << "escalator_log_event_max_image_count" << 100;
  // The master log switch is on, while each named log below is off.
  f << "escalator_open_log" << 1;
  for (const char* k :
       {"escalator_open_basic_log", "escalator_open_tracker_log", "escalator_open_falldown_log",
        "escalator_open_stretch_head_log", "escalator_open_babystroller_log",
        "escalator_open_luggage_log", "escalator_open_child_log", "escalator_open_retrograde_log",
        "escalator_open_stay_log", "escalator_open_congestion_log", "escalator_open_speed_log",
        "escalator_open_error_log", "escalator_open_other_log"}) {
    f << k << 0;
  }
  f.release();
  return true;
}

bool WriteCnnParams(const std::string& path, std::string* err) {
  cv::FileStorage f;
  if (!Open(&f, path, err)) return false;
  f << "cnn_head_confidence_threshold" << 0.5;
  f << "cnn_body_confidence_threshold" << 0.5;
  f << "cnn_babystroller_confidence_threshold" << 0.5;
  f << "cnn_luggage_confidence_threshold" << 0.5;
  f.release();
  return true;
}

// Truncates path and writes v as indented JSON text.
bool WriteJson(const std::string& path, const Json::Value& v, std::string* err) {
  std::ofstream out(path, std::ios::trunc);
  if (!out) {
    if (err) *err = "cannot write " + path;
    return false;
  }
  Json::StyledStreamWriter w;
  w.write(out, v);
  out.close();
  // Closing flushes the stream, so a write error may only show up here, which is why the check
  // comes after close.
  if (!out) {
    if (err) *err = "write failed: " + path;
    return false;
  }
  return true;
}

// Builds a JSON array of reals from a braced list; Arr({30, 30, 40}) has three elements.
Json::Value Arr(std::initializer_list<double> v) {
  Json::Value a(Json::arrayValue);
  for (double d : v) a.append(d);
  return a;
}

// Builds a JSON array of rows, each made by Arr, so Matrix({{1, 0}, {0, 1}}) is a 2 x 2 nested
// array.
Json::Value Matrix(std::initializer_list<std::initializer_list<double>> rows) {
  Json::Value m(Json::arrayValue);
  for (const auto& r : rows) m.append(Arr(r));
  return m;
}

}  // namespace

// Returns the algorithm configuration wrapped as {"config": {...}}. WriteAlgorithmRoot overrides
// Tracking's escalator_speed and escalator_direction before writing it.
Json::Value DefaultAlgConfig() {
  Json::Value c(Json::objectValue);
  // Json::Value's operator[] creates missing members, so these references build the nested objects
  // in place.
  Json::Value& ox = c["ObjExtractor"];
  ox["cnn_prefilter"]["undistortbox_bounding_box_area_threshold"] = 64;
  Json::Value& head = ox["head"];
  head["cnn_head"]["haar_feature_threshold"] = 0;
  head["cnn_head"]["disp_fore_ratio_threshold"] = 0.3;
  head["cnn_head"]["prob_threshold"] = 0.5;
  head["disp_fore"]["open_detect"] = true;
  head["disp_fore"]["relative_height_threshold"] = 100;
  head["disp_fore"]["area_threshold"] = 150;
  // The head test accepts aspect ratios from this threshold to its reciprocal, so it must lie
  // below 1: 0.4 is the band 0.4 .. 2.5.
  head["disp_fore"]["aspect_ratio_threshold"] = 0.4;
  head["disp_fore"]["roundness_threshold"] = 0.5;
  head["disp_fore"]["haar_feature_threshold"] = 0;
  head["cnn_body"]["open_detect"] = true;
  head["cnn_body"]["prob_threshold"] = 0.5;
  head["object_fusion"]["distance_filter_threshold"] = 10;
  head["object_fusion"]["head_fusion_threshold"] = Arr({30, 30, 40});
  head["object_fusion"]["nms_iou_threshold"] = 0.5;
  head["object_fusion"]["head_body_iou_threshold"] = 0.1;
  head["near_object"]["world_distance_threshold_oval_x"] = 30.0;
  head["near_object"]["world_distance_threshold_oval_y"] = 30.0;
  head["near_object"]["child_height_threshold"] = 100.0;
  head["feature_extract"]["appearance_default_width"] = 20;
  Json::Value& bag = ox["buggage"];
  bag["contours_area_prefilter_threshold"] = 50;
  bag["aspect_ratio_threshold"] = 4;
  bag["area_min_threshold_stage_1"] = 100;
  bag["area_min_threshold_stage_2"] = 200;
  // Luggage higher than this is refused: above the tallest generated item (the 100 cm
  // stroller), below the shortest generated passenger (150 cm).
  bag["height_threshold"] = 120;
  bag["merge_distance_threshold"] = 20;
  bag["cnn_body_expand_ratio"] = 1.1;

  // Flat keys of the same sections read by the escalator monitor's older head extractor when
  // this document is loaded as its algorithm configuration (disparity pixels of the turned
  // 320 x 240 image, cm).
  ox["contours_area_prefilter_threshold"] = 50;
  ox["aspect_ratio_threshold"] = 3.0;
  ox["area_classification_min_threshold"] = 100;
  ox["area_classification_max_threshold"] = 3000;
  ox["height_classification_threshold"] = 100;
  ox["roundness_threshold"] = 0.5;
  ox["fore_haar_feature_threshold"] = 0;
  ox["disp_fore_ratio_threshold"] = 0.3;

  Json::Value& bg = c["DispBackground"];
  bg["disparity_foreground_threshold"] = 3;
  bg["background_update_sample_interval"] = 5;
  bg["shift_background_count"] = 100;
  bg["dilate_kernel_size"] = 3;
  bg["ignore_first_frame_count"] = 50;
  bg["mog_learning_rate"] = 0.005;
  bg["save_sampleing_interval"] = 1000;

  Json::Value& da = c["DispAnalysis"];
  da["disp_area_threshold"] = 30;
  da["max_disp_distance_threshold_ratio"] = 0.1;
  da["shrink_x_length_ratio"] = 0.2;
  da["search_line_diff_threshold"] = 2.0;
  da["search_line_max_diff_threshold"] = 5.0;
  // Read by the single-sensor escalator monitor from the same document.
  da["disparity_difference_threshold"] = 3;
  da["haar_feature_threshold"] = 0;

  Json::Value& haar = c["HaarFilter"];
  haar["division_num"] = 4;
  haar["all_edge_size_factor"] = Arr({1.5, 2.0, 2.5});
  haar["border_edge_size_factor"] = Arr({0.3, 0.5, 0.7});

  c["Fusion"]["fusion_world_distance_threshold"] = Arr({40, 40, 50});

  Json::Value& tr = c["Tracking"];
  tr["distance_cost_sigmoid_factor"] = -0.05;
  tr["appearance_cost_sigmoid_factor"] = -5.0;
  tr["cost_weight"] = 0.8;
  tr["tracking_conf_scale_count"] = 10;
  tr["tracking_conf_scale_height_max"] = 150;
  tr["tracking_conf_scale_height_min"] = 50;
  tr["tracking_loss_length_init"] = 3;
  tr["tracking_loss_length_loss"] = 5;
  tr["tracking_loss_conf_threshold_tracked"] = 0.1;
  tr["tracking_loss_conf_threshold_loss"] = 0.05;
  tr["tracking_world_distance_min_threshold"] = Arr({30, 30, 40});
  tr["tracking_world_distance_max_threshold"] = Arr({80, 80, 60});
  tr["fps"] = 20;
  tr["escalator_speed"] = 50;
  tr["escalator_direction"] = 1;
  tr["escalator_part"] = 1;
  tr["height_mean_point"] = 5;
  tr["speed_mean_point"] = 5;
  tr["speed_int_start_location"] = 0;
  tr["speed_hysteresis_threshold"] = 10;
  tr["tracking_clear_delta_sq"] = 20;
  Json::Value& kf = tr["KalmanFilter"];
  // The Kalman model is constant velocity over a four-element state: each step A adds the last two
  // entries to the first two, and H observes only the first two.
  kf["P"] = Matrix({{10, 0, 0, 0}, {0, 10, 0, 0}, {0, 0, 10, 0}, {0, 0, 0, 10}});
  kf["A"] = Matrix({{1, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  kf["H"] = Matrix({{1, 0, 0, 0}, {0, 1, 0, 0}});
  kf["Q"] = Matrix({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 0.5}});
  kf["R"] = Matrix({{4, 0}, {0, 4}});

  // The image-plane tracker (offered by the library, unused by the program); image pixels.
  Json::Value& tb = c["TrackingBabystroller"];
  tb["tracking_loss_conf_threshold"] = 0.1;
  tb["tracking_loss_count_threshold"] = 5;
  tb["distance_cost_sigmoid_factor"] = 0.05;
  tb["tracking_conf_scale_count"] = 10;
  tb["tracking_conf_scale_init"] = 0.3;
  tb["tracking_image_distance_min_threshold"] = Arr({20, 20, 20});
  tb["tracking_image_distance_max_threshold"] = Arr({60, 60, 60});
  // The image-plane tracker gets its own copy of the same Kalman matrices.
  tb["KalmanFilter"] = kf;
  tb["tracking_clear_delta_sq"] = 20;

  Json::Value& pp = c["POST_PROCESS"];
  pp["child_height_threshold"] = 120;
  pp["height_jump_detect_frame_count"] = 3;
  pp["height_jump_threshold"] = 20;

  // Wrapped under "config", the same top level DefaultEventConfig uses.
  Json::Value root(Json::objectValue);
  root["config"] = c;
  return root;
}

// Event defaults, wrapped under "config" like the algorithm document. WriteAlgorithmRoot writes
// them unchanged.
Json::Value DefaultEventConfig() {
  Json::Value c(Json::objectValue);
  c["fps"] = 20;
  c["Stay"]["track_conf_threshold"] = 0.3;
  c["Congestion"]["track_conf_threshold"] = 0.3;
  c["Congestion"]["detection_duration_ratio"] = 0.8;
  c["Congestion"]["people_allowed_lose"] = 2;
  c["Retrograde"]["detection_start_frame"] = 10;
  c["Retrograde"]["stable_confidence_threshold"] = 0.3;
  c["Retrograde"]["retrograde_count_threshold"] = 10;
  c["Retrograde"]["smooth_window_size"] = 5;
  c["Retrograde"]["escalator_speed"] = 50.0;
  c["Retrograde"]["escalator_retrograde_threshold"] = 20.0;
  c["Babystroller"]["babystroller_prob"] = 0.5;
  // 30: a list of 20, equal to "recent_frame_duration", never raises the event.
  c["Babystroller"]["list_size"] = 30;
  c["Babystroller"]["recent_frame_duration"] = 20;
  c["Babystroller"]["recent_babystroller_num"] = 5;
  Json::Value root(Json::objectValue);
  root["config"] = c;
  return root;
}

// Creates dir and writes the three camera-only files. The && chain stops at the first failure, and
// the writer that failed has already set err.
bool WriteSensorModuleFiles(const std::string& dir, const CameraParams& cam_params,
                            std::string* err) {
  if (!MakeDir(dir, err)) return false;
  // One Camera is built here and shared by the three writers.
  const Camera cam(cam_params);
  return WriteParametersXml(dir + "/parameters.xml", cam, err) &&
         WriteAxis(dir + "/axis.yml", cam, err) &&
         WriteAxisForward(dir + "/axis_forward.yml", cam, err);
}

bool WriteSensorDirectory(const std::string& dir, const Escalator& e, const SensorSetup& s,
                          std::string* err) {
  // The camera files come first, then the initialize, region, track and CNN parameters and the
  // background image. The first failure returns false.
  if (!WriteSensorModuleFiles(dir, s.camera, err)) return false;
  const Camera cam(s.camera);
  // Regions supplied in the setup are used when regions_set is true; otherwise they are derived
  // from the camera and the escalator.
  const Regions regions = s.regions_set ? s.regions : DefaultRegions(cam, e);
  if (!WriteInitialize(dir + "/initialize_params.yml", cam, e, err)) return false;
  if (!WriteRegions(dir + "/region_params.yml", regions, err)) return false;
  if (!WriteTrackParams(dir + "/track_params.yml", err)) return false;
  if (!WriteCnnParams(dir + "/cnn_params.yml", err)) return false;
  const std::string bmp = dir + "/background.bmp";
  // imwrite reports failure only through its return value, so the error text is built here.
  if (!cv::imwrite(bmp, BackgroundImage(e, cam))) {
    if (err) *err = "cannot write " + bmp;
    return false;
  }
  return true;
}

bool WriteMonitorDirectory(const std::string& dir, const Escalator& e, const SensorSetup& s,
                           std::string* err) {
  // The full unturned sensor directory is written first. The three writes below then replace
  // axis.yml, initialize_params.yml and background.bmp with turned forms, so this order must stay.
  // parameters.xml, axis_forward.yml and the remaining parameter files keep their unturned
  // content.
  if (!WriteSensorDirectory(dir, e, s, err)) return false;
  const Camera cam(s.camera);
  if (!WriteAxis(dir + "/axis.yml", cam, err, true)) return false;
  if (!WriteInitialize(dir + "/initialize_params.yml", cam, e, err, true)) return false;
  cv::Mat background;
  // The background is rotated a quarter turn counterclockwise to match the turned image.
  cv::rotate(BackgroundImage(e, cam), background, cv::ROTATE_90_COUNTERCLOCKWISE);
  const std::string bmp = dir + "/background.bmp";
  if (!cv::imwrite(bmp, background)) {
    if (err) *err = "cannot write " + bmp;
    return false;
  }
  return true;
}

// Writes one monitor directory per sensor under root/monitor, numbered from 1: sensors[0] goes to
// kdu_1. An empty list writes nothing and returns true. Missing parent directories are created by
// MakeDir inside WriteSensorModuleFiles.
bool WriteMonitorRoot(const std::string& root, const Escalator& e,
                      const std::vector<SensorSetup>& sensors, std::string* err) {
  for (size_t i = 0; i < sensors.size(); ++i) {
    if (!WriteMonitorDirectory(root + "/monitor/kdu_" + std::to_string(i + 1), e, sensors[i], err)) {
      return false;
    }
  }
  return true;
}

bool WriteAlgorithmRoot(const std::string& root, const Escalator& e,
                        const std::vector<SensorSetup>& sensors, std::string* err) {
  // The root must exist before the JSON files are written directly into it. The sensor directories
  // create themselves.
  if (!MakeDir(root, err)) return false;
  Json::Value alg = DefaultAlgConfig();
  // Speed is rounded to an integer (49.6 becomes 50). Direction collapses to its sign, with 0
  // counted as 1.
  alg["config"]["Tracking"]["escalator_speed"] = static_cast<int>(std::lround(e.speed));
  alg["config"]["Tracking"]["escalator_direction"] = e.direction >= 0 ? 1 : -1;
  if (!WriteJson(root + "/alg_config.json", alg, err)) return false;
  if (!WriteJson(root + "/event_config.json", DefaultEventConfig(), err)) return false;
  // Sensor directories are numbered from 1, like the monitor ones, and the first failure stops the
  // rest.
  for (size_t i = 0; i < sensors.size(); ++i) {
    if (!WriteSensorDirectory(root + "/kdu_" + std::to_string(i + 1), e, sensors[i], err)) {
      return false;
    }
  }
  return true;
}

}  // namespace scene
}  // namespace palk
