// Synthetic escalator scenes: camera model, regions, sensor configuration directories, rendered
// frames and ground truth. Used by tests, the sensor-module simulator and the demo.
//
// Units: world coordinates and heights in centimetres, world z up, the escalator along world x.
// Disparity images are 8-bit, 320 rows x 240 columns (column u, row v); colour images 640 x 480.
// The colour image is the disparity image turned a quarter turn counter-clockwise and doubled:
// colour (X, Y) = (2 v, 2 (239 - u)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>

#include "class_colours.h"

namespace palk {
namespace scene {

constexpr int kDispRows = 320;
constexpr int kDispCols = 240;
constexpr int kRgbCols = 640;
constexpr int kRgbRows = 480;
constexpr int kForwardInvalid = -999;

// ---------------------------------------------------------------------------------------------
// Camera

struct CameraParams {
  double focal = 500.0;      // pixels, equal in x and y
  double baseline = 24.0;    // cm
  int disparity_shift = 16;  // the sensor delivers d; the true disparity is d + shift
  int disparity_range = 32;  // columns u < this hold no valid disparity
  double cx = 119.5;         // principal point in the disparity image (column)
  double cy = 159.5;         // principal point (row)
  // true: camera = R(rvec) * (x, y, -z) + tvec ("transform_inited" 1); false: origin form
  // (x = -origin_x - X, y = -origin_y - Y, z = camera_ground_height - Z).
  bool extrinsic = false;
  cv::Vec3d rvec{0, 0, 0};
  cv::Vec3d tvec{0, 0, 0};
  int origin_x = 0;
  int origin_y = 0;
  int camera_ground_height = 400;
  // Colour pixels within this many pixels of the image border get -999 in the forward maps.
  int forward_invalid_border = 0;
};

// A camera above world point (x, y) at height `height`, looking down; image rows (v) run along
// world x. tilt_deg turns the optical axis towards +x, roll_deg towards +y, so a non-zero value
// gives a non-trivial rotation. The origin fields are filled so the validity checks pass.
CameraParams MakeExtrinsicCamera(double x, double y, double height, double tilt_deg = 0.0,
                                 double roll_deg = 0.0);
// The origin form: the camera above (x, y) = (-origin_x, -origin_y); image columns (u) run
// towards -x.
CameraParams MakeOriginCamera(int origin_x, int origin_y, int height);

class Camera {
 public:
  explicit Camera(const CameraParams& p);
  const CameraParams& params() const { return p_; }

  cv::Point3d CameraToWorld(const cv::Point3d& c) const;
  cv::Point3d WorldToCamera(const cv::Point3d& w) const;
  // (u, v, d) with d as the sensor delivers it -> world point (not rounded).
  cv::Point3d PixelToWorld(double u, double v, double d) const;
  // World point -> (u, v, d) with a continuous d (f B / Z - shift).
  cv::Point3d WorldToPixel(const cv::Point3d& w) const;
  // The ray of pixel (u, v): world point at depth Z is origin + Z * dir.
  void PixelRay(double u, double v, cv::Point3d* origin, cv::Point3d* dir) const;
  double DepthOfDisparity(double d) const;  // f B / (d + shift)
  double DisparityOfDepth(double z) const;  // f B / z - shift

  cv::Mat Pl320() const;  // 3 x 4, CV_64F
  cv::Mat Pr320() const;
  cv::Mat Pl640() const;  // the colour image's projection (quarter turn, doubled)
  cv::Mat Pr640() const;
  cv::Matx33d Rotation() const { return r_; }  // (x, y, -z) -> camera

  // The fixed relation between the two images.
  static cv::Point DispToColour(cv::Point uv) { return {2 * uv.y, 2 * (kDispCols - 1 - uv.x)}; }
  static cv::Point ColourToDisp(cv::Point xy) {
    return {kDispCols - 1 - xy.y / 2, xy.x / 2};
  }

 private:
  CameraParams p_;
  cv::Matx33d r_;
  cv::Matx33d rt_;
};

// ---------------------------------------------------------------------------------------------
// Escalator and scene model

struct Escalator {
  int direction = 1;              // +1: the steps carry passengers towards +x; -1 towards -x
  double speed = 50.0;            // cm/s
  double incline_deg = 0.0;       // slope of the inclined part (0: level)
  double incline_start_x = 0.0;   // ground rises from here ...
  double incline_end_x = 0.0;     // ... to here, then stays level
  double center_y = 0.0;
  double width = 100.0;           // cm across (y)
  double GroundHeight(double x) const;  // absolute height of the walking surface at x
};

struct Waypoint {
  double t;  // seconds
  double x;
  double y;
};

struct Passenger {
  int id = 0;
  double height = 170.0;          // head top above the step, cm
  double head_radius = 9.5;       // horizontal half-size of the head
  double head_half_height = 12.0;
  double shoulder_half_width = 22.0;  // across the direction of travel (y)
  double shoulder_half_depth = 13.0;  // along x
  double shoulder_drop = 26.0;        // head top minus shoulder top
  std::vector<Waypoint> path;         // absent before the first and after the last time
};

enum class ItemKind { Bag, Stroller };

struct Item {
  int id = 0;
  ItemKind kind = ItemKind::Bag;
  double length = 40.0;  // along x
  double width = 25.0;   // along y
  double height = 40.0;
  int owner = -1;        // passenger id it moves with (offset below), or -1 for its own path
  double dx = 0.0, dy = 0.0;
  std::vector<Waypoint> path;
};

struct Scene {
  Escalator escalator;
  std::vector<Passenger> passengers;
  std::vector<Item> items;
  double fps = 20.0;
};

// Position at time t; false when absent.
bool PositionAt(const std::vector<Waypoint>& path, double t, double* x, double* y);
bool PassengerAt(const Scene& s, const Passenger& p, double t, double* x, double* y);
bool ItemAt(const Scene& s, const Item& it, double t, double* x, double* y);

// A passenger path along the escalator from x0 to x1 at `speed` (cm/s, >0), starting at t0,
// with an optional stop of `stay` seconds at x_stop.
std::vector<Waypoint> StraightPath(double t0, double x0, double x1, double y, double speed,
                                   double x_stop = 0.0, double stay = 0.0);

// ---------------------------------------------------------------------------------------------
// Regions (region_params.yml)

struct Region {
  int center_x = 0, center_y = 0, width = 0, height = 0;  // width along y, height along x
  bool Contains(double x, double y) const;
};

struct Regions {
  Region moving, gate, falldown, child, babystroller, no_new_head, buggage;
  // The escalator analysis' entrance and exit bands; region_params.yml has no keys for them, so
  // they live in the process (and scenario.json) only.
  Region entrance, exit;
  cv::Point left1, left2, right1, right2;  // handrail lines
};

// World x range a camera sees at absolute heights 0 .. 250 (rounded outwards).
void VisibleXRange(const Camera& cam, double* x_min, double* x_max);
// The head-height (150 cm) view's x range.
void HeadViewXRange(const Camera& cam, const Escalator& e, double* x_min, double* x_max);
Regions DefaultRegions(const Camera& cam, const Escalator& e);

// ---------------------------------------------------------------------------------------------
// Rendering

struct RenderOptions {
  double noise_sigma = 0.0;   // gaussian disparity noise (steps)
  double dropout = 0.0;       // share of valid pixels set to 0
  uint32_t seed = 1;
  int min_head_pixels = 40;   // disparity pixels of a head before the network "sees" it
  int min_item_pixels = 40;
  double confidence = 0.9;
  // A person whose head the network does not see (fewer than min_head_pixels head pixels)
  // still has a body box over its blob, reported below the extractor's body threshold
  // (cnn_body.prob_threshold 0.5): it keeps the body out of the luggage without making a
  // person of it. Such boxes are drawn in the unsure body colour, which the marker model
  // reports at this score.
  double partial_body_confidence = kUnsureBodyScore;
};

// One detection box as the network reports it (the fields of cnn_object_t).
struct CnnBox {
  int type = 0;  // 1 head, 2 body, 3 baby stroller, 4 luggage
  double confidence = 0.0;
  int top = 0, left = 0, bottom = 0, right = 0;  // colour-image pixels, inclusive
};

enum class TruthClass { Head, Bag, Stroller };
const char* TruthClassName(TruthClass c);

struct TruthObject {
  int id = 0;                // passenger id for heads, item id for luggage
  TruthClass cls = TruthClass::Head;
  cv::Point3d world;         // x, y of the head (item) centre, z absolute top height
  double relative_height = 0.0;  // top above the local walking surface
  bool visible = false;      // enough valid disparity pixels and inside the image
  // Heads only: the box lies right of the invalid band and the first Haar size's outer
  // square around its centre (half-size ceil(((min(w, h) - 1) / 2) x 1.5), the generated
  // all_edge_size_factor[0]) lies inside the image, so the extractor can measure it.
  bool measurable = false;
  int pixels = 0;            // valid disparity pixels of the head (item)
  cv::Rect disp_box;         // bounding box of its disparity pixels (head only for people)
};

struct SensorFrame {
  cv::Mat disparity;  // CV_8U, 320 x 240
  cv::Mat rgb;        // CV_8UC3, 480 x 640, OpenCV BGR
  std::vector<CnnBox> boxes;  // each drawn into `rgb` in its class colour
  std::vector<TruthObject> truth;
  cv::Mat object_ids;  // CV_32S, 320 x 240: -1 ground/none, else an internal object index
};

// The empty scene's disparity (no noise).
cv::Mat RenderEmptyDisparity(const Escalator& e, const Camera& cam);
// The empty scene as the background steps see it: converted, closed 3x3, median 3x3, 8-bit.
cv::Mat BackgroundImage(const Escalator& e, const Camera& cam);
SensorFrame RenderFrame(const Scene& s, const Camera& cam, double t, const RenderOptions& opt,
                        uint64_t frame_index);

// Copies boxes into any record with the fields of cnn_object_t.
template <typename T, typename TypeT = decltype(T::type)>
std::vector<T> ToCnnObjects(const std::vector<CnnBox>& boxes) {
  std::vector<T> out;
  out.reserve(boxes.size());
  for (const CnnBox& b : boxes) {
    T o{};
    o.type = static_cast<TypeT>(b.type);
    o.confidence = b.confidence;
    o.top = b.top;
    o.left = b.left;
    o.bottom = b.bottom;
    o.right = b.right;
    out.push_back(o);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Sensor configuration directories and alg_config.json

// The complete alg_config.json document (the "config" object with every section).
Json::Value DefaultAlgConfig();
// The event thresholds document of the escalator analysis.
Json::Value DefaultEventConfig();

struct SensorSetup {
  CameraParams camera;
  Regions regions;
  bool regions_set = false;  // false: DefaultRegions
};

// Writes the sensor directory `dir` (created if absent): axis.yml, axis_forward.yml,
// initialize_params.yml, region_params.yml, background.bmp, track_params.yml, parameters.xml
// and cnn_params.yml. False with *err on failure.
bool WriteSensorDirectory(const std::string& dir, const Escalator& e, const SensorSetup& s,
                          std::string* err);
// Writes only the three files a sensor module provides (parameters.xml, axis.yml,
// axis_forward.yml).
bool WriteSensorModuleFiles(const std::string& dir, const CameraParams& cam, std::string* err);
// Writes the escalator monitor's folder `dir` for a sensor: the sensor directory's files, with
// axis.yml (its "Pl_320", "Pr_320" and 320 maps), initialize_params.yml (always the extrinsic
// form, turned) and background.bmp (320 wide) for the disparity image turned a quarter turn
// counter-clockwise (u' = v, v' = 239 - u), the frame the monitor works in. False with *err.
bool WriteMonitorDirectory(const std::string& dir, const Escalator& e, const SensorSetup& s,
                           std::string* err);
// Writes root/monitor/kdu_<i> for every sensor.
bool WriteMonitorRoot(const std::string& root, const Escalator& e,
                      const std::vector<SensorSetup>& sensors, std::string* err);
// Writes root/alg_config.json, root/event_config.json and root/kdu_<i> for every sensor.
bool WriteAlgorithmRoot(const std::string& root, const Escalator& e,
                        const std::vector<SensorSetup>& sensors, std::string* err);

// ---------------------------------------------------------------------------------------------
// Scenarios

struct Scenario {
  std::string name;
  Scene scene;
  std::vector<SensorSetup> sensors;
  int frames = 100;
  RenderOptions render;
};

// Names: "single", "flow", "wrong_direction", "stay", "congestion", "stroller", "two_sensors".
std::vector<std::string> ScenarioNames();
bool MakeScenario(const std::string& name, int frames, uint32_t seed, Scenario* out,
                  std::string* err);

// Ground-truth line of one frame and sensor (JSON object).
Json::Value TruthToJson(uint64_t frame, int sensor, double t, const std::vector<TruthObject>& truth);
Json::Value BoxesToJson(uint64_t frame, int sensor, const std::vector<CnnBox>& boxes);

struct WriteOptions {
  bool images = true;  // per-frame BMP files
};

// Writes a scenario to `out`: alg/ (alg_config.json, event_config.json, kdu_<i>/),
// sensor_module/kdu_<i>/ (the three module files), frames/kdu_<i>/<frame>_disp.bmp and
// <frame>_rgb.bmp, frames/kdu_<i>/boxes.jsonl, truth.jsonl, scenario.json.
bool WriteScenario(const Scenario& sc, const std::string& out, const WriteOptions& opt,
                   std::string* err);

}  // namespace scene
}  // namespace palk
