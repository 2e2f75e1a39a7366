// Scorer: compares a run's tracks with a scene's ground truth (CLEAR MOT and IDF1, heads and
// luggage apart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

namespace palk {
namespace scene {

enum class ScoreClass { Head = 0, Luggage = 1 };

struct TruthRecord {
  int64_t frame = 0;
  int sensor = 0;
  int id = 0;
  ScoreClass cls = ScoreClass::Head;
  double x = 0, y = 0, height = 0;
  bool visible = false;
  bool measurable = false;  // heads: the extractor can measure it ("measurable", default false)
};

struct TrackRecord {
  int64_t frame = 0;
  int track = 0;
  ScoreClass cls = ScoreClass::Head;
  double x = 0, y = 0, height = 0;
};

struct ScoreOptions {
  double gate = 50.0;  // cm, in x and y
  int warmup = 4;      // a reported line appears only from its 5th frame
  int linger = 0;      // frames after an object leaves the view in which a track may remain
  int sensor = 0;      // 0: visible in any sensor; k: visible in sensor k
  int64_t frame_offset = 0;  // added to track frame ids before matching
  // Heads count only while measurable; a visible head that is not is optional (a track on it
  // is neither a match nor a false track). Luggage unchanged.
  bool measurable = false;
};

struct ClassScore {
  int64_t gt = 0;         // ground-truth instances that must be reported
  int64_t matches = 0;
  int64_t misses = 0;
  int64_t false_tracks = 0;  // reported instances matching no ground truth
  int64_t id_switches = 0;
  int64_t idtp = 0;
  int64_t track_instances = 0;  // reported instances counted for IDF1
  double mota = 1.0;
  double idf1 = 1.0;
  double mean_error = 0.0;  // cm, over matches
};

struct ScoreResult {
  ClassScore head;
  ClassScore luggage;
  Json::Value ToJson() const;
  std::string ToText() const;
};

// Ground truth lines as written by the scene writer ("truth.jsonl").
bool LoadTruth(const std::string& path, std::vector<TruthRecord>* out, std::string* err);
bool ParseTruthLine(const std::string& line, std::vector<TruthRecord>* out, std::string* err);
// Tracks: JSON lines of {"frame", "track", "class", "x", "y", "height"}, or a stream of object
// reports ({"FRAME1": ..., "OBJECTS": [{"ID", "TYPE", "X", "Y", "HEIGHT", ...}]}); the form is
// recognised from the content.
bool LoadTracks(const std::string& path, std::vector<TrackRecord>* out, std::string* err);
bool ParseTracks(const std::string& text, std::vector<TrackRecord>* out, std::string* err);

ScoreResult Score(const std::vector<TruthRecord>& truth, const std::vector<TrackRecord>& tracks,
                  const ScoreOptions& opt);

// Minimum-cost assignment of a square cost matrix (row -> column).
std::vector<int> Hungarian(const std::vector<std::vector<double>>& cost);

}  // namespace scene
}  // namespace palk
