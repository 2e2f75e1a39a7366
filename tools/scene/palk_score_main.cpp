// palk-score: scores a run's tracks against a scene's ground truth.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "score.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: palk-score TRUTH.jsonl TRACKS [--gate CM] [--warmup N] [--linger N]\n"
               "                  [--sensor K] [--frame-offset N] [--measurable] [--json OUT.json]\n"
               "TRACKS: JSON lines {frame, track, class, x, y, height} or object reports.\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace palk::scene;
  if (argc < 3) {
    Usage();
    return 2;
  }
  ScoreOptions opt;
  std::string json_out;
  // Options follow TRUTH and TRACKS; --measurable alone takes no value.
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--measurable") {
      opt.measurable = true;
      continue;
    }
    // Every other option needs a value after it.
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const char* v = argv[++i];
    char* end = nullptr;
    // The --json value is a path and is not parsed as a number.
    if (a == "--json") {
      json_out = v;
      continue;
    }
    // Every numeric value is parsed as a double within ±1e12, then checked per option. --gate must
    // be positive, --frame-offset may be negative and the rest must be at least 0. The casts
    // truncate, so --warmup 2.9 gives 2.
    const double d = std::strtod(v, &end);
    if (end == v || *end != '\0' || d < -1e12 || d > 1e12) {
      std::fprintf(stderr, "palk-score: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
    if (a == "--gate" && d > 0) {
      opt.gate = d;
    } else if (a == "--warmup" && d >= 0) {
      opt.warmup = static_cast<int>(d);
    } else if (a == "--linger" && d >= 0) {
      opt.linger = static_cast<int>(d);
    } else if (a == "--sensor" && d >= 0) {
      opt.sensor = static_cast<int>(d);
    } else if (a == "--frame-offset") {
      opt.frame_offset = static_cast<int64_t>(d);
    } else {
      std::fprintf(stderr, "palk-score: bad argument: %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  std::vector<TruthRecord> truth;
  std::vector<TrackRecord> tracks;
  std::string err;
  // A truth or tracks file that cannot be read ends with exit 1 and LoadTruth or LoadTracks's
  // message.
  if (!LoadTruth(argv[1], &truth, &err) || !LoadTracks(argv[2], &tracks, &err)) {
    std::fprintf(stderr, "palk-score: %s\n", err.c_str());
    return 1;
  }
  const ScoreResult r = Score(truth, tracks, opt);
  std::fputs(r.ToText().c_str(), stdout);
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  // The one-line JSON summary follows the text report on stdout, and the same line goes to the
  // --json file.
  const std::string summary = Json::writeString(b, r.ToJson());
  std::printf("%s\n", summary.c_str());
  if (!json_out.empty()) {
    std::ofstream o(json_out, std::ios::trunc);
    o << summary << '\n';
    if (!o) {
      std::fprintf(stderr, "palk-score: cannot write %s\n", json_out.c_str());
      return 1;
    }
  }
  return 0;
}
