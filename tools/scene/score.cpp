// CLEAR MOT / IDF1 scorer of tracks against scene ground truth.
#include "score.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace palk {
namespace scene {

// Solves the square assignment one row at a time, keeping potentials u (rows) and v (columns) so
// that every reduced cost a - u - v stays non-negative. For each new row it grows a shortest
// augmenting path over reduced costs, then flips the assignments along it. p[j] is the row held by
// column j, and index 0 is a virtual column. Example: [[1,2],[2,1]] gives {0,1}, total cost 2. An
// empty matrix gives an empty result, and each row must have n entries.
std::vector<int> Hungarian(const std::vector<std::vector<double>>& a) {
  const int n = static_cast<int>(a.size());
  if (n == 0) return {};
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> u(n + 1, 0), v(n + 1, 0);
  std::vector<int> p(n + 1, 0), way(n + 1, 0);
  for (int i = 1; i <= n; ++i) {
    // The new row sits on the virtual column 0, which is where its augmenting path starts.
    p[0] = i;
    int j0 = 0;
    // minv[j] is the smallest reduced cost found so far from any row in the current tree to column
    // j. way[j] remembers the tree column it was reached from.
    std::vector<double> minv(n + 1, inf);
    std::vector<char> used(n + 1, 0);
    do {
      used[j0] = 1;
      const int i0 = p[j0];
      double delta = inf;
      int j1 = 0;
      for (int j = 1; j <= n; ++j) {
        if (used[j]) continue;
        // The reduced cost of row i0 against column j under the current potentials.
        const double cur = a[i0 - 1][j - 1] - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting by delta keeps tree edges tight and other reduced costs non-negative. This makes
      // column j1 reachable at zero reduced cost.
      for (int j = 0; j <= n; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks the way links back to column 0, moving each row one column along the path. This gives
    // the new row a column without dropping any earlier row.
    do {
      const int j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0);
  }
  // Turns the column-to-row table into row-to-column. A row whose column is not found stays -1.
  std::vector<int> row(n, -1);
  for (int j = 1; j <= n; ++j) {
    if (p[j] > 0) row[p[j] - 1] = j - 1;
  }
  return row;
}

namespace {

bool ParseJson(const std::string& text, Json::Value* v, std::string* err) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  std::string e;
  // Parses the text with jsoncpp. On failure *err gets the reader's message and *v should not be
  // relied on.
  if (!r->parse(text.data(), text.data() + text.size(), v, &e)) {
    if (err) *err = e;
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string* text, std::string* err) {
  // Opens in binary mode so the whole file is read unchanged, including any \r bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (err) *err = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *text = ss.str();
  return true;
}

// A number given as a number or as decimal text (the object report writes text).
bool Num(const Json::Value& v, double* out) {
  // Quoted numbers are accepted because the object report form writes its numbers as text.
  if (v.isNumeric()) {
    *out = v.asDouble();
    return true;
  }
  if (v.isString()) {
    const std::string s = v.asString();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // Rejects text with no number, trailing characters ("12cm") and inf or nan. strtod skips
    // leading whitespace, so " 12" gives 12.
    if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return false;
    *out = d;
    return true;
  }
  return false;
}

// An integral number within [lo, hi], given as a number or as decimal text.
bool Int(const Json::Value& v, double lo, double hi, int64_t* out) {
  double d;
  // Example: 3.0 and "3" give 3, while "4.5" fails. The range check keeps the int64 cast defined,
  // and kMaxId keeps later int casts in range.
  if (!Num(v, &d) || d < lo || d > hi || d != std::floor(d)) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

constexpr double kMaxFrame = 1e12;
constexpr double kMaxId = 2147483647.0;

// Every luggage spelling maps to one class, so bags and strollers are scored together. Any other
// name is refused.
bool ClassOf(const std::string& name, ScoreClass* c) {
  if (name == "head") {
    *c = ScoreClass::Head;
    return true;
  }
  if (name == "bag" || name == "stroller" || name == "luggage" || name == "buggage") {
    *c = ScoreClass::Luggage;
    return true;
  }
  return false;
}

// Splits a text holding JSON objects one after another (whitespace between them).
bool SplitObjects(const std::string& text, std::vector<std::string>* out, std::string* err) {
  int depth = 0;
  bool in_str = false, esc = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_str) {
      if (esc) {
        esc = false;
      } else if (c == '\\') {
        esc = true;
      } else if (c == '"') {
        in_str = false;
      }
      continue;
    }
    if (c == '"') {
      in_str = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      if (--depth < 0) {
        if (err) *err = "unbalanced '}' at offset " + std::to_string(i);
        return false;
      }
      if (depth == 0) out->push_back(text.substr(start, i - start + 1));
    } else if (depth == 0 && !std::isspace(static_cast<unsigned char>(c)) && c != '\0') {
      if (err) *err = "unexpected text outside an object at offset " + std::to_string(i);
      return false;
    }
  }
  // An object still open at the end, or an unclosed string, is a truncated input.
  if (depth != 0 || in_str) {
    if (err) *err = "truncated object at end of input";
    return false;
  }
  return true;
}

}  // namespace

// One truth line holds every object of a frame and sensor. Each object needs id, class, x, y,
// relative_height and visible. relative_height is stored as the record's height. A bad object
// fails the whole line.
bool ParseTruthLine(const std::string& line, std::vector<TruthRecord>* out, std::string* err) {
  Json::Value v;
  if (!ParseJson(line, &v, err)) return false;
  int64_t frame, sensor;
  if (!v.isObject() || !Int(v["frame"], -kMaxFrame, kMaxFrame, &frame) ||
      !Int(v["sensor"], 0, 1024, &sensor) || !v["objects"].isArray()) {
    if (err) *err = "truth line lacks frame, sensor or objects";
    return false;
  }
  for (const Json::Value& o : v["objects"]) {
    TruthRecord r;
    int64_t id;
    if (!o.isObject() || !Int(o["id"], -kMaxId, kMaxId, &id) || !o["class"].isString() ||
        !ClassOf(o["class"].asString(), &r.cls) || !Num(o["x"], &r.x) || !Num(o["y"], &r.y) ||
        !Num(o["relative_height"], &r.height) || !o["visible"].isBool()) {
      if (err) *err = "bad truth object";
      return false;
    }
    r.frame = frame;
    r.sensor = static_cast<int>(sensor);
    r.id = static_cast<int>(id);
    r.visible = o["visible"].asBool();
    // "measurable" is optional and reads as false when it is absent or not a boolean.
    r.measurable = o["measurable"].isBool() && o["measurable"].asBool();
    out->push_back(r);
  }
  return true;
}

bool LoadTruth(const std::string& path, std::vector<TruthRecord>* out, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    if (err) *err = "cannot open " + path;
    return false;
  }
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Blank lines are skipped but still counted, so error positions match the file's line numbers.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string e;
    if (!ParseTruthLine(line, out, &e)) {
      if (err) *err = path + ":" + std::to_string(n) + ": " + e;
      return false;
    }
  }
  return true;
}

bool ParseTracks(const std::string& text, std::vector<TrackRecord>* out, std::string* err) {
  std::vector<std::string> objs;
  if (!SplitObjects(text, &objs, err)) return false;
  for (size_t k = 0; k < objs.size(); ++k) {
    Json::Value v;
    std::string e;
    if (!ParseJson(objs[k], &v, &e)) {
      if (err) *err = "record " + std::to_string(k + 1) + ": " + e;
      return false;
    }
    const std::string where = "record " + std::to_string(k + 1) + ": ";
    // The key FRAME1 selects the object report form. Any other record must use the lower-case
    // per-track form.
    if (v.isMember("FRAME1")) {
      int64_t frame;
      if (!Int(v["FRAME1"], -kMaxFrame, kMaxFrame, &frame)) {
        if (err) *err = where + "bad FRAME1";
        return false;
      }
      const Json::Value& list = v["OBJECTS"];
      // A report with no OBJECTS adds nothing and is not an error.
      if (list.isNull()) continue;
      if (!list.isArray()) {
        if (err) *err = where + "OBJECTS is not an array";
        return false;
      }
      for (const Json::Value& o : list) {
        TrackRecord r;
        int64_t id, type;
        if (!o.isObject() || !Int(o["ID"], -kMaxId, kMaxId, &id) ||
            !Int(o["TYPE"], -kMaxId, kMaxId, &type) ||
            !Num(o["X"], &r.x) || !Num(o["Y"], &r.y) || !Num(o["HEIGHT"], &r.height)) {
          if (err) *err = where + "bad object";
          return false;
        }
        r.frame = frame;
        r.track = static_cast<int>(id);
        // TYPE 2 is scored as luggage and every other TYPE as a head.
        r.cls = type == 2 ? ScoreClass::Luggage : ScoreClass::Head;
        out->push_back(r);
      }
    } else {
      TrackRecord r;
      int64_t frame, track;
      if (!Int(v["frame"], -kMaxFrame, kMaxFrame, &frame) ||
          !Int(v["track"], -kMaxId, kMaxId, &track) || !v["class"].isString() ||
          !ClassOf(v["class"].asString(), &r.cls) || !Num(v["x"], &r.x) || !Num(v["y"], &r.y)) {
        if (err) *err = where + "track record needs frame, track, class, x, y";
        return false;
      }
      // height is optional here and stays 0 when absent.
      if (v.isMember("height") && !Num(v["height"], &r.height)) {
        if (err) *err = where + "bad height";
        return false;
      }
      r.frame = frame;
      r.track = static_cast<int>(track);
      out->push_back(r);
    }
  }
  return true;
}

bool LoadTracks(const std::string& path, std::vector<TrackRecord>* out, std::string* err) {
  std::string text;
  if (!ReadFile(path, &text, err)) return false;
  std::string e;
  if (!ParseTracks(text, out, &e)) {
    if (err) *err = path + ": " + e;
    return false;
  }
  return true;
}

namespace {

// A ground-truth object as this frame's matching sees it. required false makes it optional: a
// track on it is neither a match nor a false track, and a missing track is no miss.
struct GtAt {
  int id;
  double x, y;
  bool required;
};

// One object in one frame, over the chosen sensors.
struct GtState {
  TruthRecord truth;
  bool counts = false;   // must be reported (after the warmup)
  bool in_view = false;  // visible in some chosen sensor
};

ClassScore ScoreClassOf(const std::vector<TruthRecord>& truth,
                        const std::vector<TrackRecord>& tracks, ScoreClass cls,
                        const ScoreOptions& opt) {
  // Visibility per (frame, id), merged over the chosen sensors. An object counts while it is
  // visible (with `measurable`, a head while it is also measurable). One in view that does not
  // count is optional, as are the first frames of a count and the `linger` frames after it
  // leaves the view: a track on it is neither a match nor a false track, and no track is no miss.
  std::map<int64_t, std::map<int, GtState>> gt_frames;
  // first and last span the frames of both truth and tracks of this class. They stay inverted when
  // there are none, and then the default score (MOTA 1, IDF1 1) is returned.
  int64_t first = std::numeric_limits<int64_t>::max(), last = std::numeric_limits<int64_t>::min();
  for (const TruthRecord& r : truth) {
    if (r.cls != cls) continue;
    if (opt.sensor != 0 && r.sensor != opt.sensor) continue;
    const bool counts = r.visible && (!opt.measurable || cls != ScoreClass::Head || r.measurable);
    auto& slot = gt_frames[r.frame];
    auto it = slot.find(r.id);
    if (it == slot.end()) {
      // The first sensor's record supplies the position. Later sensors only widen counts and
      // in_view by OR.
      slot[r.id] = GtState{r, counts, r.visible};
    } else {
      it->second.counts = it->second.counts || counts;
      it->second.in_view = it->second.in_view || r.visible;
    }
    first = std::min(first, r.frame);
    last = std::max(last, r.frame);
  }
  std::map<int64_t, std::vector<TrackRecord>> tr_frames;
  for (const TrackRecord& t : tracks) {
    if (t.cls != cls) continue;
    TrackRecord c = t;
    // The offset is applied before the frame span and per-frame grouping, so a shifted run lines
    // up with the truth frames.
    c.frame += opt.frame_offset;
    tr_frames[c.frame].push_back(c);
    first = std::min(first, c.frame);
    last = std::max(last, c.frame);
  }
  ClassScore s;
  if (first > last) return s;

  std::map<int, int> run;          // consecutive visible frames per id
  std::map<int, int64_t> last_vis; // last visible frame per id
  std::map<int, int> last_match;   // gt id -> last matched track
  std::map<std::pair<int, int>, int64_t> co;  // (gt, track) within gate, IDF1
  std::set<int> gt_ids, tr_ids;
  double err_sum = 0;

  // Frames that hold ground truth or tracks, in order; a frame without any ground-truth line
  // ends every object's visible run.
  std::set<int64_t> frames;
  for (const auto& kv : gt_frames) frames.insert(kv.first);
  for (const auto& kv : tr_frames) frames.insert(kv.first);
  bool have_prev = false;
  int64_t prev = 0;
  for (const int64_t f : frames) {
    // A gap in frame numbers, or a frame with tracks but no truth, restarts every warmup run.
    // Example: with warmup 4, an object becomes required on its 5th consecutive counting frame.
    if (!have_prev || f != prev + 1 || !gt_frames.count(f)) {
      for (auto& kv : run) kv.second = 0;
    }
    have_prev = true;
    prev = f;
    std::vector<GtAt> gts;
    auto gf = gt_frames.find(f);
    std::set<int> seen_now;
    if (gf != gt_frames.end()) {
      for (const auto& kv : gf->second) {
        const TruthRecord& r = kv.second.truth;
        seen_now.insert(r.id);
        if (kv.second.counts) {
          run[r.id] += 1;
          last_vis[r.id] = f;
          gts.push_back({r.id, r.x, r.y, run[r.id] > opt.warmup});
        } else {
          // A non-counting object loses its run. It stays optional for up to linger frames after
          // it was last in view. Example: linger 2, last in view at frame 10, so it is optional at
          // frames 11 and 12 if truth still lists it.
          run[r.id] = 0;
          if (kv.second.in_view) last_vis[r.id] = f;
          auto lv = last_vis.find(r.id);
          if (lv != last_vis.end() && f - lv->second <= opt.linger) {
            gts.push_back({r.id, r.x, r.y, false});
          }
        }
      }
    }
    // Ids missing from this frame's truth also restart their run.
    for (auto& kv : run) {
      if (!seen_now.count(kv.first)) kv.second = 0;
    }
    std::vector<TrackRecord> trs;
    auto tf = tr_frames.find(f);
    if (tf != tr_frames.end()) trs = tf->second;

    const size_t ng = gts.size(), nt = trs.size();
    auto dist = [&](size_t g, size_t t) {
      return std::hypot(gts[g].x - trs[t].x, gts[g].y - trs[t].y);
    };
    std::vector<int> g2t(ng, -1), t2g(nt, -1);
    // Keep last frame's pairs that are still within the gate.
    for (size_t g = 0; g < ng; ++g) {
      auto lm = last_match.find(gts[g].id);
      if (lm == last_match.end()) continue;
      for (size_t t = 0; t < nt; ++t) {
        if (t2g[t] < 0 && trs[t].track == lm->second && dist(g, t) <= opt.gate) {
          g2t[g] = static_cast<int>(t);
          t2g[t] = static_cast<int>(g);
          break;
        }
      }
    }
    // Assign the rest by distance.
    std::vector<size_t> fg, ft;
    for (size_t g = 0; g < ng; ++g) {
      if (g2t[g] < 0) fg.push_back(g);
    }
    for (size_t t = 0; t < nt; ++t) {
      if (t2g[t] < 0) ft.push_back(t);
    }
    // The leftover objects and tracks are padded into a square matrix. Pairs outside the gate and
    // padding cells cost 1e9, and the check below discards any such assignment.
    if (!fg.empty() && !ft.empty()) {
      const size_t n = std::max(fg.size(), ft.size());
      const double big = 1e9;
      std::vector<std::vector<double>> c(n, std::vector<double>(n, big));
      for (size_t i = 0; i < fg.size(); ++i) {
        for (size_t j = 0; j < ft.size(); ++j) {
          const double d = dist(fg[i], ft[j]);
          if (d <= opt.gate) c[i][j] = d;
        }
      }
      const std::vector<int> a = Hungarian(c);
      for (size_t i = 0; i < fg.size(); ++i) {
        const int j = a[i];
        if (j >= 0 && static_cast<size_t>(j) < ft.size() && c[i][j] < big) {
          g2t[fg[i]] = static_cast<int>(ft[j]);
          t2g[ft[j]] = static_cast<int>(fg[i]);
        }
      }
    }
    // Tracks matched to optional objects are marked, so they count neither as false tracks nor as
    // IDF1 track instances.
    std::vector<char> excluded(nt, 0);
    for (size_t g = 0; g < ng; ++g) {
      const int t = g2t[g];
      if (t >= 0) {
        if (gts[g].required) {
          ++s.matches;
          err_sum += dist(g, t);
          auto lm = last_match.find(gts[g].id);
          // A switch is counted when the track differs from the last one paired with this object.
          // That last pairing may come from an optional frame, because last_match is updated there
          // too.
          if (lm != last_match.end() && lm->second != trs[t].track) ++s.id_switches;
        } else {
          excluded[t] = 1;
        }
        last_match[gts[g].id] = trs[t].track;
      } else if (gts[g].required) {
        ++s.misses;
      }
      if (gts[g].required) {
        ++s.gt;
        gt_ids.insert(gts[g].id);
      }
    }
    for (size_t t = 0; t < nt; ++t) {
      // Only tracks left without any pair count as false, so tracks on optional objects are not
      // false tracks.
      if (t2g[t] < 0) ++s.false_tracks;
      if (excluded[t]) continue;
      ++s.track_instances;
      tr_ids.insert(trs[t].track);
      for (size_t g = 0; g < ng; ++g) {
        // Co-occurrence counts every required object within the gate of the track, not only its
        // matched partner.
        if (gts[g].required && dist(g, t) <= opt.gate) ++co[{gts[g].id, trs[t].track}];
      }
    }
  }

  // IDF1: one-to-one identity assignment with the most co-occurrences.
  std::vector<int> gl(gt_ids.begin(), gt_ids.end()), tl(tr_ids.begin(), tr_ids.end());
  // Costs are negated co-occurrence counts, so the minimum-cost assignment picks the one-to-one
  // identity pairing with the most shared frames. Example: object A shares 8 frames with track 1
  // and 3 with track 2, so A is paired with track 1, adding 8 to idtp.
  if (!gl.empty() && !tl.empty()) {
    const size_t n = std::max(gl.size(), tl.size());
    std::vector<std::vector<double>> c(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < gl.size(); ++i) {
      for (size_t j = 0; j < tl.size(); ++j) {
        auto it = co.find({gl[i], tl[j]});
        if (it != co.end()) c[i][j] = -static_cast<double>(it->second);
      }
    }
    const std::vector<int> a = Hungarian(c);
    for (size_t i = 0; i < gl.size(); ++i) {
      if (a[i] >= 0 && static_cast<size_t>(a[i]) < tl.size()) {
        s.idtp += static_cast<int64_t>(-c[i][a[i]]);
      }
    }
  }
  const int64_t denom = s.gt + s.track_instances;
  // IDF1 = 2 IDTP / (GT + track instances). Example: 10 required instances, 10 counted track
  // instances and idtp 8 give 0.8. With neither, IDF1 is 1.
  s.idf1 = denom > 0 ? 2.0 * s.idtp / denom : 1.0;
  // MOTA = 1 - (misses + false tracks + switches) / GT, and it can go below zero. Example: GT 20
  // with 1 miss, 2 false tracks and 1 switch gives 0.8. Without ground truth it is 1 if there are
  // no false tracks, otherwise 0.
  s.mota = s.gt > 0 ? 1.0 - static_cast<double>(s.misses + s.false_tracks + s.id_switches) / s.gt
                    : (s.false_tracks == 0 ? 1.0 : 0.0);
  s.mean_error = s.matches > 0 ? err_sum / s.matches : 0.0;
  return s;
}

// idtp and track_instances are not written, so the JSON holds only the reported metrics.
Json::Value ClassJson(const ClassScore& c) {
  Json::Value v(Json::objectValue);
  v["gt"] = Json::Int64(c.gt);
  v["matches"] = Json::Int64(c.matches);
  v["misses"] = Json::Int64(c.misses);
  v["false_tracks"] = Json::Int64(c.false_tracks);
  v["id_switches"] = Json::Int64(c.id_switches);
  v["mota"] = c.mota;
  v["idf1"] = c.idf1;
  v["mean_position_error"] = c.mean_error;
  return v;
}

}  // namespace

ScoreResult Score(const std::vector<TruthRecord>& truth, const std::vector<TrackRecord>& tracks,
                  const ScoreOptions& opt) {
  ScoreResult r;
  // The two classes are scored independently with the same options, and each keeps its own id
  // maps.
  r.head = ScoreClassOf(truth, tracks, ScoreClass::Head, opt);
  r.luggage = ScoreClassOf(truth, tracks, ScoreClass::Luggage, opt);
  return r;
}

Json::Value ScoreResult::ToJson() const {
  Json::Value v(Json::objectValue);
  v["head"] = ClassJson(head);
  v["luggage"] = ClassJson(luggage);
  return v;
}

std::string ScoreResult::ToText() const {
  std::ostringstream o;
  // Fixed notation with three decimals applies to the floating values only; the counts print as
  // integers.
  o.setf(std::ios::fixed);
  o.precision(3);
  for (int k = 0; k < 2; ++k) {
    const ClassScore& c = k == 0 ? head : luggage;
    o << (k == 0 ? "heads:   " : "luggage: ") << "MOTA " << c.mota << "  IDF1 " << c.idf1
      << "  id switches " << c.id_switches << "  misses " << c.misses << "  false tracks "
      << c.false_tracks << "  matches " << c.matches << "/" << c.gt << "  mean position error "
      << c.mean_error << " cm\n";
  }
  return o.str();
}

}  // namespace scene
}  // namespace palk
