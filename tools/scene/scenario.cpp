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

// Share of children (100 to 140 cm) among the riders of a flow.
constexpr double kChildShare = 0.08;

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

// Half the room a body (or a body with its bag) takes across and along the escalator.
struct Extent {
  double y_lo, y_hi;  // across, absolute
  double half_x;      // along, around the person's x
};

Extent ExtentOf(const Passenger& p, const Item* bag) {
  const double y = p.path.empty() ? 0.0 : p.path.front().y;
  Extent e{y - p.shoulder_half_width, y + p.shoulder_half_width, p.shoulder_half_depth};
  if (bag != nullptr) {
    e.y_lo = std::min(e.y_lo, y + bag->dy - bag->width / 2);
    e.y_hi = std::max(e.y_hi, y + bag->dy + bag->width / 2);
    e.half_x = std::max(e.half_x, std::fabs(bag->dx) + bag->length / 2);
  }
  return e;
}

// A rider of a flow before its path is planned.
struct Rider {
  Passenger person;
  double t0 = 0.0;
  double y = 0.0;
  double speed = 0.0;
  int bag = -1;  // index into the scene's items
};

// Paths of riders in entry order: each moves at its own speed from `entry` towards `exit_x`
// but keeps a body's distance behind an earlier rider whose room across the step overlaps
// its own (a walker held up behind a standing rider rides on behind them), starting further
// back when the entry is still taken. The paths are sampled at the frame rate and keep the
// points where the speed changes.
void PlanPaths(Scenario* sc, std::vector<Rider>* riders, double entry, double exit_x) {
  const int dir = sc->scene.escalator.direction >= 0 ? 1 : -1;
  const double dt = 1.0 / sc->scene.fps;
  constexpr double kClearanceX = 8.0;   // cm between two bodies one behind the other
  constexpr double kClearanceY = 4.0;   // cm across, below which two riders do not pass
  std::vector<Extent> ext;
  for (size_t i = 0; i < riders->size(); ++i) {
    Rider& r = (*riders)[i];
    const Item* bag = r.bag >= 0 ? &sc->scene.items[static_cast<size_t>(r.bag)] : nullptr;
    r.person.path = {{r.t0, entry, r.y}};
    ext.push_back(ExtentOf(r.person, bag));
    // The earlier riders in this one's way.
    std::vector<size_t> ahead;
    for (size_t j = 0; j < i; ++j) {
      if (ext[j].y_lo < ext[i].y_hi + kClearanceY && ext[i].y_lo < ext[j].y_hi + kClearanceY) {
        ahead.push_back(j);
      }
    }
    auto limit = [&](double t, double x) {
      for (size_t j : ahead) {
        const std::vector<Waypoint>& pj = (*riders)[j].person.path;
        double xj, yj;
        if (t > pj.back().t) {
          // Gone past the end: on at its own speed, still in the way of those behind.
          xj = pj.back().x + dir * (*riders)[j].speed * (t - pj.back().t);
        } else if (!PositionAt(pj, t, &xj, &yj)) {
          continue;
        }
        const double back = xj - dir * (ext[i].half_x + ext[j].half_x + kClearanceX);
        x = dir > 0 ? std::min(x, back) : std::max(x, back);
      }
      return x;
    };
    // Sampled at the frame rate, then only the points where the speed changes are kept.
    std::vector<Waypoint> samples;
    double t = r.t0;
    double x = limit(t, entry);
    samples.push_back({t, x, r.y});
    while (dir * (exit_x - x) > 1e-9 && t < r.t0 + 3600.0) {
      double nx = limit(t + dt, x + dir * r.speed * dt);
      if (dir * (nx - x) < 0) nx = x;  // never backwards
      t += dt;
      x = nx;
      samples.push_back({t, x, r.y});
    }
    // The last step ends at the exit.
    if (samples.size() > 1 && dir * (samples.back().x - exit_x) >= 0 &&
        samples.back().x != samples[samples.size() - 2].x) {
      const Waypoint& a = samples[samples.size() - 2];
      Waypoint& b = samples.back();
      b.t = a.t + (exit_x - a.x) / (b.x - a.x) * (b.t - a.t);
      b.x = exit_x;
    }
    std::vector<Waypoint> w{samples.front()};
    for (size_t k = 1; k + 1 < samples.size(); ++k) {
      const double before = (samples[k].x - samples[k - 1].x) / (samples[k].t - samples[k - 1].t);
      const double after = (samples[k + 1].x - samples[k].x) / (samples[k + 1].t - samples[k].t);
      if (std::fabs(after - before) > 1e-6) w.push_back(samples[k]);
    }
    if (samples.size() > 1) w.push_back(samples.back());
    r.person.path = std::move(w);
  }
  for (Rider& r : *riders) sc->scene.passengers.push_back(std::move(r.person));
}

// Across the step, where a body of half width `half` fits (centre offsets from the middle).
double LateralRoom(const Escalator& e, double half) {
  return std::max(0.0, e.width / 2 - half - 3.0);
}

// What a seed draws for a flow: riders entering about every `interval` seconds (from
// t_first), a share of them walking and a share carrying a bag, now and then a child.
// Riders keep clear of `keep_clear` (a y interval, absolute), on the side of it where the step
// has room (below it when keep_clear_below).
struct KeepClear {
  bool on = false;
  double lo = 0.0, hi = 0.0;
  bool below = true;
};

void AddFlow(Scenario* sc, std::mt19937* rng, double t_first, double interval, double walk_share,
             double bag_share, int* next_id, double speed_scale = 1.0, bool crowded = false,
             const KeepClear& keep_clear = KeepClear()) {
  double entry, exit_x;
  PathEnds(*sc, &entry, &exit_x);
  const Escalator& e = sc->scene.escalator;
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  const double duration = sc->frames / sc->scene.fps;
  std::vector<Rider> riders;
  double last_y = 0.0;
  for (double t0 = t_first; t0 < duration; t0 += interval * (0.7 + 0.6 * uni(*rng))) {
    Rider r;
    r.t0 = t0;
    const bool walks = uni(*rng) < walk_share;
    const bool child = uni(*rng) < kChildShare;
    const double height = child ? 100.0 + 40.0 * uni(*rng) : 150.0 + 45.0 * uni(*rng);
    const int id = (*next_id)++;
    r.person = MakePassenger(id, std::round(height), {});
    r.speed = (e.speed + (walks ? 20.0 + 25.0 * uni(*rng) : 0.0)) * speed_scale;
    double lo = -LateralRoom(e, r.person.shoulder_half_width);
    double hi = -lo;
    if (uni(*rng) < bag_share) {
      Item bag;
      bag.id = 1000 + id;
      bag.kind = ItemKind::Bag;
      bag.owner = id;
      // From a carry-on to a large suitcase, beside its owner, a little ahead or behind.
      const double k = uni(*rng);
      bag.length = std::round(35.0 + 20.0 * k);
      bag.width = std::round(20.0 + 10.0 * k);
      bag.height = std::round(40.0 + 35.0 * k);
      const double side = uni(*rng) < 0.5 ? -1.0 : 1.0;
      const double gap = 2.0 + 13.0 * uni(*rng);
      bag.dy = side * (r.person.shoulder_half_width + gap + bag.width / 2);
      bag.dx = -10.0 + 20.0 * uni(*rng);
      // Both on the step.
      const double room = LateralRoom(e, bag.width / 2);
      lo = std::max(lo, -room - bag.dy);
      hi = std::min(hi, room - bag.dy);
      if (lo > hi) lo = hi = (lo + hi) / 2;
      sc->scene.items.push_back(bag);
      r.bag = static_cast<int>(sc->scene.items.size()) - 1;
    }
    if (keep_clear.on) {
      const Item* bag = r.bag >= 0 ? &sc->scene.items[static_cast<size_t>(r.bag)] : nullptr;
      const double e_lo = std::min(-r.person.shoulder_half_width, bag ? bag->dy - bag->width / 2 : 0.0);
      const double e_hi = std::max(r.person.shoulder_half_width, bag ? bag->dy + bag->width / 2 : 0.0);
      if (keep_clear.below) {
        hi = std::min(hi, keep_clear.lo - e.center_y - e_hi);
      } else {
        lo = std::max(lo, keep_clear.hi - e.center_y - e_lo);
      }
      if (lo > hi) lo = hi = keep_clear.below ? hi : lo;
    }
    double y = lo + (hi - lo) * uni(*rng);
    if (crowded && lo < 0 && hi > 0) {
      // Side by side on a crowded escalator: the side the rider before left free.
      const double far = last_y > 0 ? lo : hi;
      y = far * (0.5 + 0.5 * uni(*rng));
    }
    last_y = y;
    r.y = e.center_y + y;
    riders.push_back(std::move(r));
  }
  PlanPaths(sc, &riders, entry, exit_x);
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

  std::uniform_real_distribution<double> uni(0.0, 1.0);
  auto between = [&](double lo, double hi) { return lo + (hi - lo) * uni(rng); };
  // An adult's height, and a place across the step where a body of that height fits.
  auto adult = [&]() { return std::round(between(150.0, 195.0)); };
  auto across = [&](const Passenger& p, double extra_half = 0.0) {
    const double room = LateralRoom(e, std::max(p.shoulder_half_width, extra_half));
    return e.center_y + between(-room, room);
  };

  if (name == "single") {
    Passenger p = MakePassenger(next_id++, adult(), {});
    const double t0 = between(0.0, 1.0);
    p.path = StraightPath(t0, entry, exit_x, across(p), e.speed);
    sc.scene.passengers.push_back(p);
  } else if (name == "flow") {
    AddFlow(&sc, &rng, 0.0, 1.3, 0.3, 0.3, &next_id);
  } else if (name == "wrong_direction") {
    // The walker against the steps keeps to one side of the step, the riders to the other
    // (nobody passes through anybody).
    Passenger p = MakePassenger(0, adult(), {});
    const double t0 = between(0.5, 3.0);
    const double speed = between(60.0, 80.0);
    const double side = uni(rng) < 0.5 ? -1.0 : 1.0;
    const double y = e.center_y + side * LateralRoom(e, p.shoulder_half_width);
    KeepClear clear;
    clear.on = true;
    clear.lo = y - p.shoulder_half_width - 4.0;
    clear.hi = y + p.shoulder_half_width + 4.0;
    clear.below = side > 0;
    AddFlow(&sc, &rng, 0.0, 2.0, 0.0, 0.0, &next_id, 1.0, false, clear);
    p.id = next_id++;
    p.path = StraightPath(t0, exit_x, entry, y, speed);
    sc.scene.passengers.push_back(p);
  } else if (name == "stay") {
    // Stops for 4 to 6 s within 30 cm of the middle of the view (the entrance band's centre).
    Passenger p = MakePassenger(next_id++, adult(), {});
    const double mid = (entry + exit_x) / 2.0 + between(-30.0, 30.0);
    const double t0 = between(0.0, 0.5);
    const double stay = between(4.0, 6.0);
    p.path = StraightPath(t0, entry, exit_x, across(p), e.speed, mid, stay);
    sc.scene.passengers.push_back(p);
  } else if (name == "congestion") {
    AddFlow(&sc, &rng, -10.0, 0.9, 0.0, 0.1, &next_id, 0.4, true);
  } else if (name == "stroller") {
    const int id = next_id++;
    Passenger p = MakePassenger(id, std::round(between(155.0, 190.0)), {});
    Item st;
    st.id = 2000 + id;
    st.kind = ItemKind::Stroller;
    st.owner = id;
    st.length = std::round(between(60.0, 85.0));
    st.width = std::round(between(45.0, 60.0));
    st.height = std::round(between(90.0, 110.0));
    // Pushed ahead, the handle at arm's length.
    const double reach = p.shoulder_half_depth + between(5.0, 25.0) + st.length / 2;
    st.dx = e.direction * reach;
    const double t0 = between(0.0, 1.0);
    p.path = StraightPath(t0, entry - e.direction * reach, exit_x, across(p, st.width / 2), e.speed);
    sc.scene.passengers.push_back(p);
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
