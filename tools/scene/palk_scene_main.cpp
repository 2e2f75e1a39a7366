// palk-scene: writes synthetic escalator scenarios and sensor configuration directories.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fstream>
#include <set>
#include <utility>

#include "scene.h"
#include "score.h"

namespace {

// Writes usage and the scenario names to stderr; callers then exit with 2.
void Usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  palk-scene scenario NAME OUT_DIR [--frames N] [--seed S] [--noise SIGMA]\n"
               "             [--dropout P] [--no-images]\n"
               "  palk-scene config OUT_DIR [--sensors 1|2]\n"
               "  palk-scene tracks TRUTH.jsonl OUT.jsonl [--sensor K]\n"
               "  palk-scene list\n"
               "scenarios:");
  for (const std::string& n : palk::scene::ScenarioNames()) std::fprintf(stderr, " %s", n.c_str());
  std::fprintf(stderr, "\n");
}

// Accepts only a complete decimal string within [lo, hi], so "12x" and "" are refused. An
// out-of-range strtol result is clamped, and the bound check then rejects it.
bool ParseLong(const char* s, long lo, long hi, long* out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseDouble(const char* s, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = std::strtod(s, &end);
  // The negated form also refuses NaN, which fails every comparison.
  if (end == s || *end != '\0' || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// Perfect tracks from ground truth: one record per visible object and frame.
int WriteTruthAsTracks(const char* truth_path, const char* out_path, int sensor) {
  using namespace palk::scene;
  std::vector<TruthRecord> truth;
  std::string err;
  if (!LoadTruth(truth_path, &truth, &err)) {
    std::fprintf(stderr, "palk-scene: %s\n", err.c_str());
    return 1;
  }
  std::ofstream out(out_path, std::ios::trunc);
  // Heads keep their id and other classes map to -1 - id, so head 3 and item 3 (key -4) do not
  // collide. Only the first record for an object in a frame is written.
  std::set<std::pair<int64_t, int>> done;
  Json::StreamWriterBuilder b;
  // Empty indentation puts each record on one line, giving JSON lines.
  b["indentation"] = "";
  for (const TruthRecord& r : truth) {
    // Sensor 0 takes records from every sensor.
    if (!r.visible || (sensor != 0 && r.sensor != sensor)) continue;
    const int key = r.cls == ScoreClass::Head ? r.id : -1 - r.id;
    if (!done.insert({r.frame, key}).second) continue;
    Json::Value v(Json::objectValue);
    v["frame"] = Json::Int64(r.frame);
    v["track"] = r.id;
    // Every class other than head is written as luggage.
    v["class"] = r.cls == ScoreClass::Head ? "head" : "luggage";
    v["x"] = r.x;
    v["y"] = r.y;
    v["height"] = r.height;
    out << Json::writeString(b, v) << '\n';
  }
  // Closing first makes a failed final flush show in the stream state checked next.
  out.close();
  if (!out) {
    std::fprintf(stderr, "palk-scene: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace palk::scene;
  // Exit 2 marks usage or argument errors and exit 1 marks read or write failures.
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "list") {
    for (const std::string& n : ScenarioNames()) std::printf("%s\n", n.c_str());
    return 0;
  }
  // argv[2] is the scenario name and argv[3] the output directory; options start at argv[4].
  if (cmd == "scenario" && argc >= 4) {
    long frames = 200, seed = 1;
    double noise = 0.0, dropout = 0.0;
    WriteOptions wo;
    for (int i = 4; i < argc; ++i) {
      const std::string a = argv[i];
      // An option that needs a value but comes last falls to the final branch and is refused.
      const bool has = i + 1 < argc;
      bool ok = true;
      if (a == "--frames" && has) {
        ok = ParseLong(argv[++i], 1, 1000000, &frames);
      } else if (a == "--seed" && has) {
        // The upper bound keeps the seed within both int32 and the uint32_t cast below.
        ok = ParseLong(argv[++i], 0, 0x7fffffff, &seed);
      } else if (a == "--noise" && has) {
        ok = ParseDouble(argv[++i], 0.0, 50.0, &noise);
      } else if (a == "--dropout" && has) {
        ok = ParseDouble(argv[++i], 0.0, 1.0, &dropout);
      } else if (a == "--no-images") {
        wo.images = false;
      } else {
        ok = false;
      }
      if (!ok) {
        std::fprintf(stderr, "palk-scene: bad argument: %s\n", a.c_str());
        Usage();
        return 2;
      }
    }
    Scenario sc;
    std::string err;
    // A scenario that cannot be made counts as an argument error, hence 2.
    if (!MakeScenario(argv[2], static_cast<int>(frames), static_cast<uint32_t>(seed), &sc, &err)) {
      std::fprintf(stderr, "palk-scene: %s\n", err.c_str());
      return 2;
    }
    // Noise and dropout are set after MakeScenario and replace whatever the scenario held.
    sc.render.noise_sigma = noise;
    sc.render.dropout = dropout;
    if (!WriteScenario(sc, argv[3], wo, &err)) {
      std::fprintf(stderr, "palk-scene: %s\n", err.c_str());
      return 1;
    }
    std::printf("wrote scenario %s (%ld frames, %zu sensors) to %s\n", argv[2], frames,
                sc.sensors.size(), argv[3]);
    return 0;
  }
  if (cmd == "config" && argc >= 3) {
    long sensors = 1;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--sensors") == 0 && i + 1 < argc &&
          ParseLong(argv[i + 1], 1, 2, &sensors)) {
        ++i;
      } else {
        std::fprintf(stderr, "palk-scene: bad argument: %s\n", argv[i]);
        Usage();
        return 2;
      }
    }
    Scenario sc;
    std::string err;
    // A one-frame scenario is built only for its escalator and sensors. The chain stops at the
    // first failure, whose message is in err.
    if (!MakeScenario(sensors == 2 ? "two_sensors" : "single", 1, 1, &sc, &err) ||
        !WriteAlgorithmRoot(argv[2], sc.scene.escalator, sc.sensors, &err) ||
        !WriteMonitorRoot(argv[2], sc.scene.escalator, sc.sensors, &err)) {
      std::fprintf(stderr, "palk-scene: %s\n", err.c_str());
      return 1;
    }
    std::printf("wrote alg_config.json, %ld sensor directories and their monitor folders to %s\n",
                sensors, argv[2]);
    return 0;
  }
  if (cmd == "tracks" && argc >= 4) {
    long sensor = 0;
    // Only two forms pass: exactly four arguments, or six with a valid --sensor K. Five arguments,
    // a bad K or any other count print usage.
    if (argc == 6 && std::strcmp(argv[4], "--sensor") == 0 && ParseLong(argv[5], 0, 64, &sensor)) {
    } else if (argc != 4) {
      Usage();
      return 2;
    }
    return WriteTruthAsTracks(argv[2], argv[3], static_cast<int>(sensor));
  }
  Usage();
  return 2;
}
