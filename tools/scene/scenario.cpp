// Scenario builders and the writer of a scenario folder.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <opencv2/imgcodecs.hpp>

#include "scene.h"

namespace palk {
namespace scene {

namespace fs = std::filesystem;

std::vector<std::string> ScenarioNames() {
  return {"single", "flow", "wrong_direction", "stay", "congestion", "stroller", "two_sensors"};
}

namespace {

Passenger MakePassenger(int id, double height, std::vector<Waypoint> path) {
  Passenger p;
  p.id = id;
  p.height = height;
  const double k = height / 170.0;
  p.head_radius = 9.5 * std::min(1.0, std::max(0.75, k));
  p.head_half_height = 12.0 * std::min(1.0, std::max(0.75, k));
  p.shoulder_half_width = 22.0 * std::min(1.0, std::max(0.6, k));
  p.shoulder_half_depth = 13.0 * std::min(1.0, std::max(0.7, k));
  p.shoulder_drop = 26.0 * std::min(1.0, std::max(0.7, k));
  p.path = std::move(path);
  return p;
}

// Entry and exit x of the union of the sensors' views, with a margin so every track starts and
// ends outside the view.
void PathEnds(const Scenario& sc, double* entry, double* exit_x) {
  double lo = 1e9, hi = -1e9;
  for (const SensorSetup& s : sc.sensors) {
    double a, b;
    VisibleXRange(Camera(s.camera), &a, &b);
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  }
  const int dir = sc.scene.escalator.direction >= 0 ? 1 : -1;
  *entry = dir > 0 ? lo - 30 : hi + 30;
  *exit_x = dir > 0 ? hi + 30 : lo - 30;
}

void AddFlow(Scenario* sc, std::mt19937* rng, double t_first, double interval, double walk_share,
             double bag_share, int* next_id, double speed_scale = 1.0) {
  double entry, exit_x;
  PathEnds(*sc, &entry, &exit_x);
  const Escalator& e = sc->scene.escalator;
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::uniform_real_distribution<double> height(150.0, 190.0);
  const double duration = sc->frames / sc->scene.fps;
  int lane = 0;
  for (double t0 = t_first; t0 < duration; t0 += interval) {
    const bool walks = uni(*rng) < walk_share;
    const double speed = (e.speed + (walks ? 30.0 : 0.0)) * speed_scale;
    const double y = e.center_y + ((lane++ % 2) ? 20.0 : -20.0);
    const int id = (*next_id)++;
    sc->scene.passengers.push_back(
        MakePassenger(id, std::round(height(*rng)), StraightPath(t0, entry, exit_x, y, speed)));
    if (uni(*rng) < bag_share) {
      Item bag;
      bag.id = 1000 + id;
      bag.kind = ItemKind::Bag;
      bag.owner = id;
      bag.dx = 0.0;
      bag.dy = y > e.center_y ? -30.0 : 30.0;
      bag.length = 35.0;
      bag.width = 22.0;
      bag.height = 45.0;
      sc->scene.items.push_back(bag);
    }
  }
}

}  // namespace

bool MakeScenario(const std::string& name, int frames, uint32_t seed, Scenario* out,
                  std::string* err) {
  Scenario sc;
  sc.name = name;
  sc.frames = frames > 0 ? frames : 200;
  sc.render.seed = seed;
  Escalator& e = sc.scene.escalator;
  e.direction = 1;
  e.speed = 50.0;
  e.incline_deg = 10.0;
  e.incline_start_x = 0.0;
  e.incline_end_x = 1000.0;
  SensorSetup s1;
  s1.camera = MakeExtrinsicCamera(0.0, 0.0, 400.0, 6.0, 3.0);
  sc.sensors.push_back(s1);
  std::mt19937 rng(seed);
  int next_id = 1;
  double entry, exit_x;
  PathEnds(sc, &entry, &exit_x);

  if (name == "single") {
    sc.scene.passengers.push_back(
        MakePassenger(next_id++, 175.0, StraightPath(0.0, entry, exit_x, 0.0, e.speed)));
  } else if (name == "flow") {
    AddFlow(&sc, &rng, 0.0, 1.3, 0.3, 0.3, &next_id);
  } else if (name == "wrong_direction") {
    AddFlow(&sc, &rng, 0.0, 2.0, 0.0, 0.0, &next_id);
    sc.scene.passengers.push_back(
        MakePassenger(next_id++, 172.0, StraightPath(1.0, exit_x, entry, 0.0, 70.0)));
  } else if (name == "stay") {
    const double mid = (entry + exit_x) / 2.0;
    sc.scene.passengers.push_back(MakePassenger(
        next_id++, 168.0, StraightPath(0.0, entry, exit_x, 0.0, e.speed, mid, 4.0)));
  } else if (name == "congestion") {
    AddFlow(&sc, &rng, -10.0, 0.9, 0.0, 0.1, &next_id, 0.4);
  } else if (name == "stroller") {
    const int id = next_id++;
    sc.scene.passengers.push_back(
        MakePassenger(id, 165.0, StraightPath(0.0, entry - e.direction * 60.0, exit_x, 0.0, e.speed)));
    Item st;
    st.id = 2000 + id;
    st.kind = ItemKind::Stroller;
    st.owner = id;
    st.dx = e.direction * 60.0;
    st.length = 70.0;
    st.width = 50.0;
    st.height = 100.0;
    sc.scene.items.push_back(st);
  } else if (name == "two_sensors") {
    SensorSetup s2;
    s2.camera = MakeOriginCamera(-100, 0, 400);
    sc.sensors.push_back(s2);
    AddFlow(&sc, &rng, 0.0, 1.5, 0.3, 0.3, &next_id);
  } else {
    if (err) *err = "unknown scenario: " + name;
    return false;
  }
  *out = std::move(sc);
  return true;
}

Json::Value TruthToJson(uint64_t frame, int sensor, double t,
                        const std::vector<TruthObject>& truth) {
  Json::Value v(Json::objectValue);
  v["frame"] = Json::UInt64(frame);
  v["sensor"] = sensor;
  v["time"] = t;
  Json::Value objs(Json::arrayValue);
  for (const TruthObject& o : truth) {
    Json::Value j(Json::objectValue);
    j["id"] = o.id;
    j["class"] = TruthClassName(o.cls);
    j["x"] = o.world.x;
    j["y"] = o.world.y;
    j["z"] = o.world.z;
    j["relative_height"] = o.relative_height;
    j["visible"] = o.visible;
    j["measurable"] = o.measurable;
    j["pixels"] = o.pixels;
    objs.append(j);
  }
  v["objects"] = objs;
  return v;
}

Json::Value BoxesToJson(uint64_t frame, int sensor, const std::vector<CnnBox>& boxes) {
  Json::Value v(Json::objectValue);
  v["frame"] = Json::UInt64(frame);
  v["sensor"] = sensor;
  Json::Value arr(Json::arrayValue);
  for (const CnnBox& b : boxes) {
    Json::Value j(Json::objectValue);
    j["type"] = b.type;
    j["confidence"] = b.confidence;
    j["top"] = b.top;
    j["left"] = b.left;
    j["bottom"] = b.bottom;
    j["right"] = b.right;
    arr.append(j);
  }
  v["boxes"] = arr;
  return v;
}

namespace {

std::string OneLine(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

Json::Value DescribeScenario(const Scenario& sc) {
  Json::Value v(Json::objectValue);
  v["name"] = sc.name;
  v["frames"] = sc.frames;
  v["fps"] = sc.scene.fps;
  const Escalator& e = sc.scene.escalator;
  v["escalator"]["direction"] = e.direction;
  v["escalator"]["speed"] = e.speed;
  v["escalator"]["incline_deg"] = e.incline_deg;
  v["escalator"]["incline_start_x"] = e.incline_start_x;
  v["escalator"]["incline_end_x"] = e.incline_end_x;
  v["escalator"]["center_y"] = e.center_y;
  v["escalator"]["width"] = e.width;
  for (const SensorSetup& s : sc.sensors) {
    const CameraParams& p = s.camera;
    const cv::Point3d c = Camera(p).CameraToWorld({0, 0, 0});
    Json::Value j(Json::objectValue);
    j["form"] = p.extrinsic ? "extrinsic" : "origin";
    j["position"].append(c.x);
    j["position"].append(c.y);
    j["position"].append(c.z);
    j["focal"] = p.focal;
    j["baseline"] = p.baseline;
    j["disparity_shift"] = p.disparity_shift;
    j["disparity_range"] = p.disparity_range;
    const Regions r = s.regions_set ? s.regions : DefaultRegions(Camera(p), e);
    for (const auto& named : {std::make_pair("entrance", &r.entrance), std::make_pair("exit", &r.exit)}) {
      Json::Value& region = j["regions"][named.first];
      region["center_x"] = named.second->center_x;
      region["center_y"] = named.second->center_y;
      region["width"] = named.second->width;
      region["height"] = named.second->height;
    }
    v["sensors"].append(j);
  }
  for (const Passenger& p : sc.scene.passengers) {
    Json::Value j(Json::objectValue);
    j["id"] = p.id;
    j["height"] = p.height;
    for (const Waypoint& w : p.path) {
      Json::Value pt(Json::arrayValue);
      pt.append(w.t);
      pt.append(w.x);
      pt.append(w.y);
      j["path"].append(pt);
    }
    v["passengers"].append(j);
  }
  for (const Item& it : sc.scene.items) {
    Json::Value j(Json::objectValue);
    j["id"] = it.id;
    j["kind"] = it.kind == ItemKind::Bag ? "bag" : "stroller";
    j["owner"] = it.owner;
    j["size"].append(it.length);
    j["size"].append(it.width);
    j["size"].append(it.height);
    v["items"].append(j);
  }
  return v;
}

}  // namespace

bool WriteScenario(const Scenario& sc, const std::string& out, const WriteOptions& opt,
                   std::string* err) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) {
    if (err) *err = "cannot create " + out + ": " + ec.message();
    return false;
  }
  if (!WriteAlgorithmRoot(out + "/alg", sc.scene.escalator, sc.sensors, err)) return false;
  if (!WriteMonitorRoot(out, sc.scene.escalator, sc.sensors, err)) return false;
  std::vector<Camera> cams;
  for (size_t i = 0; i < sc.sensors.size(); ++i) {
    const std::string k = "kdu_" + std::to_string(i + 1);
    // The module's three files, as the sensor directory holds them.
    const std::string mod = out + "/sensor_module/" + k;
    fs::create_directories(mod, ec);
    for (const char* name : {"parameters.xml", "axis.yml", "axis_forward.yml"}) {
      if (ec) break;
      fs::copy_file(out + "/alg/" + k + "/" + name, mod + "/" + name,
                    fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
      if (err) *err = "cannot write " + mod + ": " + ec.message();
      return false;
    }
    fs::create_directories(out + "/frames/" + k, ec);
    if (ec) {
      if (err) *err = "cannot create frames folder: " + ec.message();
      return false;
    }
    cams.emplace_back(sc.sensors[i].camera);
  }
  {
    std::ofstream d(out + "/scenario.json", std::ios::trunc);
    Json::StyledStreamWriter w;
    w.write(d, DescribeScenario(sc));
    if (!d) {
      if (err) *err = "cannot write scenario.json";
      return false;
    }
  }
  std::ofstream truth(out + "/truth.jsonl", std::ios::trunc);
  std::vector<std::ofstream> boxes;
  for (size_t i = 0; i < cams.size(); ++i) {
    boxes.emplace_back(out + "/frames/kdu_" + std::to_string(i + 1) + "/boxes.jsonl",
                       std::ios::trunc);
  }
  for (int f = 0; f < sc.frames; ++f) {
    const double t = f / sc.scene.fps;
    for (size_t i = 0; i < cams.size(); ++i) {
      const SensorFrame fr = RenderFrame(sc.scene, cams[i], t, sc.render, f);
      truth << OneLine(TruthToJson(f, static_cast<int>(i + 1), t, fr.truth)) << '\n';
      boxes[i] << OneLine(BoxesToJson(f, static_cast<int>(i + 1), fr.boxes)) << '\n';
      if (opt.images) {
        char name[64];
        const std::string dir = out + "/frames/kdu_" + std::to_string(i + 1) + "/";
        std::snprintf(name, sizeof(name), "%06d_disp.bmp", f);
        if (!cv::imwrite(dir + name, fr.disparity)) {
          if (err) *err = "cannot write " + dir + name;
          return false;
        }
        std::snprintf(name, sizeof(name), "%06d_rgb.bmp", f);
        if (!cv::imwrite(dir + name, fr.rgb)) {
          if (err) *err = "cannot write " + dir + name;
          return false;
        }
      }
    }
  }
  truth.close();
  bool ok = static_cast<bool>(truth);
  for (auto& b : boxes) {
    b.close();
    ok = ok && static_cast<bool>(b);
  }
  if (!ok && err) *err = "cannot write truth.jsonl or boxes.jsonl";
  return ok;
}

}  // namespace scene
}  // namespace palk
