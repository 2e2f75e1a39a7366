// Scorer: ground truth against itself, a copy with one identity swap and one dropped track, the
// object-report form and bad input.
#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "scene.h"
#include "score.h"

using namespace palk::scene;

namespace {

// Three heads and one bag, 20 frames, far apart, all visible throughout.
std::vector<TruthRecord> Fixture() {
  // Head id sits at x = 2f + 100(id - 1), so the heads are 100 apart, and the bag at x 400 is at
  // least 162 from any head in these 20 frames.
  std::vector<TruthRecord> t;
  for (int f = 0; f < 20; ++f) {
    for (int id = 1; id <= 3; ++id) {
      TruthRecord r;
      r.frame = f;
      r.sensor = 1;
      r.id = id;
      r.cls = ScoreClass::Head;
      // Example: frame 5, id 2 gives -100 + 200 + 10 = 110.
      r.x = -100 + 100 * id + 2.0 * f;
      r.y = 0;
      r.height = 170;
      r.visible = true;
      t.push_back(r);
    }
    TruthRecord b;
    b.frame = f;
    b.sensor = 1;
    b.id = 9;
    b.cls = ScoreClass::Luggage;
    b.x = 400;
    b.y = 30;
    b.height = 40;
    b.visible = true;
    t.push_back(b);
  }
  return t;
}

// Each visible truth record becomes one report shifted 1 in x, so every match has position error
// 1. Records before min_frame are dropped.
std::vector<TrackRecord> AsTracks(const std::vector<TruthRecord>& truth, int min_frame = 0) {
  std::vector<TrackRecord> out;
  for (const TruthRecord& r : truth) {
    if (!r.visible || r.frame < min_frame) continue;
    TrackRecord t;
    t.frame = r.frame;
    // Reports use ids 101 to 103 for the heads and 109 for the bag, which differ from the truth
    // ids, so the scorer has to pair identities rather than compare numbers.
    t.track = 100 + r.id;
    t.cls = r.cls;
    t.x = r.x + 1.0;
    t.y = r.y;
    t.height = r.height;
    out.push_back(t);
  }
  return out;
}

}  // namespace

TEST(SceneScore, TruthAgainstItself) {
  const auto truth = Fixture();
  // The expected counts are the same for both starts, because frames 0 to 3 lie inside the warmup
  // and reports there are neither matches nor false tracks.
  for (int from : {0, 4}) {  // with and without the first four frames of every line
    const ScoreResult r = Score(truth, AsTracks(truth, from), ScoreOptions());
    EXPECT_DOUBLE_EQ(r.head.idf1, 1.0);
    EXPECT_EQ(r.head.id_switches, 0);
    EXPECT_EQ(r.head.misses, 0);
    EXPECT_EQ(r.head.false_tracks, 0);
    EXPECT_EQ(r.head.gt, 3 * 16);  // lines appear from their 5th frame
    EXPECT_DOUBLE_EQ(r.head.mota, 1.0);
    EXPECT_NEAR(r.head.mean_error, 1.0, 1e-9);
    EXPECT_DOUBLE_EQ(r.luggage.idf1, 1.0);
    EXPECT_EQ(r.luggage.gt, 16);
  }
}

TEST(SceneScore, OneIdentitySwapAndOneDroppedTrack) {
  const auto truth = Fixture();
  std::vector<TrackRecord> tracks;
  for (TrackRecord t : AsTracks(truth)) {
    // Head 3 goes unreported, so its 16 counted frames are misses.
    if (t.track == 103) continue;  // head 3 never reported
    // From frame 10 on, heads 1 and 2 exchange track ids, which gives one switch each.
    if (t.cls == ScoreClass::Head && t.frame >= 10) t.track = t.track == 101 ? 102 : 101;
    tracks.push_back(t);
  }
  const ScoreResult r = Score(truth, tracks, ScoreOptions());
  EXPECT_EQ(r.head.gt, 48);
  // 2 reported heads times 16 counted frames.
  EXPECT_EQ(r.head.matches, 32);
  EXPECT_EQ(r.head.misses, 16);
  EXPECT_EQ(r.head.false_tracks, 0);
  EXPECT_EQ(r.head.id_switches, 2);
  // Identity 1 follows track 101 for 6 counted frames and 102 for 10; best one-to-one: 10 + 10.
  EXPECT_EQ(r.head.idtp, 20);
  // 2 * 20 / (48 + 32) = 0.5: 48 truth entries and 32 counted reports.
  EXPECT_NEAR(r.head.idf1, 2.0 * 20 / (48 + 32), 1e-12);
  // MOTA = 1 - (16 misses + 0 false + 2 switches) / 48 = 0.625.
  EXPECT_NEAR(r.head.mota, 1.0 - (16.0 + 2.0) / 48.0, 1e-12);
  EXPECT_DOUBLE_EQ(r.luggage.idf1, 1.0);
  EXPECT_EQ(r.luggage.id_switches, 0);
}

TEST(SceneScore, FalseTracksAndGate) {
  const auto truth = Fixture();
  std::vector<TrackRecord> tracks = AsTracks(truth);
  for (TrackRecord& t : tracks) {
    // Track 101 now lies 61 from head 1 (the 1 shift plus 60).
    if (t.track == 101) t.x += 60;  // beyond the 50 cm gate
  }
  const ScoreResult r = Score(truth, tracks, ScoreOptions());
  // Head 1 misses its 16 counted frames, while track 101 is false in all 20 frames: the warmup
  // does not shield reports that match nothing.
  EXPECT_EQ(r.head.misses, 16);
  EXPECT_EQ(r.head.false_tracks, 20);
  ScoreOptions wide;
  wide.gate = 70;
  // With a gate of 70, the 61 offset matches again, and no head is missed.
  EXPECT_EQ(Score(truth, tracks, wide).head.misses, 0);
  // A report far beyond the scene is one false track, not a walk over every frame between.
  TrackRecord far;
  // The record keeps its default class and is counted as a head. Under the wide gate it is the
  // only false head track.
  far.frame = 999999999999LL;
  far.track = 5;
  tracks.push_back(far);
  EXPECT_EQ(Score(truth, tracks, wide).head.false_tracks, 1);
}

TEST(SceneScore, AGapInTheFramesRestartsTheWarmup) {
  std::vector<TruthRecord> truth;
  // Truth with default fields, counted as a head and never reported. Frames 0 to 3 and 10 to 13
  // are warmup.
  for (int f : {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14}) {
    TruthRecord r;
    r.frame = f;
    r.id = 1;
    r.visible = true;
    truth.push_back(r);
  }
  // Required: frames 4, 5 and, after the gap, 14.
  EXPECT_EQ(Score(truth, {}, ScoreOptions()).head.misses, 3);
}

// The report gives frame numbers 1000 higher than the truth; frame_offset -1000 maps them back
// before matching.
TEST(SceneScore, ObjectReportFormGivesTheSameResult) {
  const auto truth = Fixture();
  const auto tracks = AsTracks(truth);
  std::ostringstream text;
  for (int f = 0; f < 20; ++f) {
    Json::Value rep(Json::objectValue);
    rep["FRAME1"] = std::to_string(f + 1000);
    rep["FRAME2"] = "0";
    Json::Value objs(Json::arrayValue);
    for (const TrackRecord& t : tracks) {
      if (t.frame != f) continue;
      Json::Value o(Json::objectValue);
      o["ID"] = std::to_string(t.track);
      o["TYPE"] = t.cls == ScoreClass::Head ? "1" : "2";
      // The x values are whole numbers (2f + offsets + 1), so the int conversion loses nothing.
      o["X"] = std::to_string(static_cast<int>(t.x));
      o["Y"] = std::to_string(static_cast<int>(t.y));
      o["HEIGHT"] = std::to_string(static_cast<int>(t.height));
      o["CONFIDENCE"] = "0.900000";
      objs.append(o);
    }
    rep["OBJECTS"] = objs;
    rep["NUMBER"] = std::to_string(objs.size());
    // The styled writer spreads each frame over several lines, and ParseTracks has to read these
    // concatenated values one after another.
    text << Json::StyledWriter().write(rep);
  }
  std::vector<TrackRecord> parsed;
  std::string err;
  ASSERT_TRUE(ParseTracks(text.str(), &parsed, &err)) << err;
  EXPECT_EQ(parsed.size(), tracks.size());
  ScoreOptions opt;
  opt.frame_offset = -1000;
  const ScoreResult r = Score(truth, parsed, opt);
  EXPECT_DOUBLE_EQ(r.head.idf1, 1.0);
  EXPECT_DOUBLE_EQ(r.luggage.idf1, 1.0);
  EXPECT_EQ(r.head.id_switches, 0);
  const Json::Value js = r.ToJson();
  EXPECT_DOUBLE_EQ(js["head"]["idf1"].asDouble(), 1.0);
  EXPECT_TRUE(js["luggage"].isMember("mean_position_error"));
}

TEST(SceneScore, RenderedScenarioAgainstItself) {
  Scenario sc;
  std::string err;
  // Renders every frame for each sensor, writes its truth as a compact JSON line and parses it
  // back, so the scorer sees what the truth writer produces.
  ASSERT_TRUE(MakeScenario("two_sensors", 120, 4, &sc, &err));
  std::vector<TruthRecord> truth;
  for (int f = 0; f < sc.frames; ++f) {
    for (size_t i = 0; i < sc.sensors.size(); ++i) {
      const SensorFrame fr =
          RenderFrame(sc.scene, Camera(sc.sensors[i].camera), f / sc.scene.fps, sc.render, f);
      Json::StreamWriterBuilder b;
      b["indentation"] = "";
      const std::string line =
          Json::writeString(b, TruthToJson(f, static_cast<int>(i + 1), f / sc.scene.fps, fr.truth));
      ASSERT_TRUE(ParseTruthLine(line, &truth, &err)) << err;
    }
  }
  std::vector<TrackRecord> tracks;
  // Both sensors can report one object in one frame, and only the first (frame, id) pair becomes a
  // report.
  std::set<std::pair<int64_t, int>> done;
  for (const TruthRecord& r : truth) {
    if (!r.visible || !done.insert({r.frame, r.id}).second) continue;
    TrackRecord t;
    t.frame = r.frame;
    // id * 7 keeps the report ids one-to-one with the truth ids, but different from them.
    t.track = r.id * 7;
    t.cls = r.cls;
    t.x = r.x;
    t.y = r.y;
    tracks.push_back(t);
  }
  const ScoreResult res = Score(truth, tracks, ScoreOptions());
  EXPECT_GT(res.head.gt, 100);
  EXPECT_DOUBLE_EQ(res.head.idf1, 1.0);
  EXPECT_EQ(res.head.id_switches, 0);
  EXPECT_EQ(res.head.false_tracks, 0);
  EXPECT_DOUBLE_EQ(res.luggage.idf1, 1.0);
}

TEST(SceneScore, BadInputIsRefusedWithAMessage) {
  std::vector<TrackRecord> t;
  std::string err;
  // Each refusal needs a message: here the class and position are missing.
  EXPECT_FALSE(ParseTracks("{\"frame\": 1, \"track\": 2}", &t, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(ParseTracks("{\"frame\": 1", &t, &err));
  EXPECT_FALSE(ParseTracks("garbage", &t, &err));
  // FRAME1 has to hold a number in its string.
  EXPECT_FALSE(ParseTracks("{\"FRAME1\": \"x\"}", &t, &err));
  EXPECT_FALSE(ParseTracks("{\"frame\":1,\"track\":2,\"class\":\"dog\",\"x\":0,\"y\":0}", &t, &err));
  // A frame must be a whole number within integer range, so 1e300 and 1.5 are both refused.
  EXPECT_FALSE(ParseTracks("{\"frame\":1e300,\"track\":2,\"class\":\"head\",\"x\":0,\"y\":0}", &t, &err));
  EXPECT_FALSE(ParseTracks("{\"frame\":1.5,\"track\":2,\"class\":\"head\",\"x\":0,\"y\":0}", &t, &err));
  EXPECT_FALSE(ParseTracks("{\"FRAME1\": \"3\", \"OBJECTS\": [{\"ID\": \"9e99\", \"TYPE\": \"1\", \"X\": \"0\", \"Y\": \"0\", \"HEIGHT\": \"0\"}]}", &t, &err));
  // No record from any of the refused inputs is kept.
  EXPECT_TRUE(t.empty());
  // OBJECTS null is accepted as a frame with no objects.
  ASSERT_TRUE(ParseTracks("{\"FRAME1\": \"5\", \"OBJECTS\": null}\n", &t, &err)) << err;
  EXPECT_TRUE(t.empty());
  std::vector<TruthRecord> truth;
  EXPECT_FALSE(ParseTruthLine("{\"frame\": 1}", &truth, &err));
  EXPECT_FALSE(LoadTruth("/nonexistent/truth.jsonl", &truth, &err));
  // The error names the path that failed.
  EXPECT_NE(err.find("/nonexistent"), std::string::npos);
}

TEST(SceneScore, HungarianFindsTheCheapestAssignment) {
  // The unique optimum is row 0 to column 1, row 1 to column 0 and row 2 to column 2: 1 + 2 + 2 =
  // 5. Every other assignment costs at least 6.
  const std::vector<std::vector<double>> c = {{4, 1, 3}, {2, 0, 5}, {3, 2, 2}};
  const std::vector<int> a = Hungarian(c);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_DOUBLE_EQ(c[0][a[0]] + c[1][a[1]] + c[2][a[2]], 5.0);
}

// The truth line's `measurable` field, false when absent.
TEST(SceneScore, TruthLinesCarryMeasurable) {
  std::vector<TruthRecord> parsed;
  std::string err;
  ASSERT_TRUE(ParseTruthLine(
      R"({"frame":1,"sensor":1,"objects":[{"id":1,"class":"head","x":0,"y":0,"z":170,"relative_height":170,)"
      R"("visible":true,"measurable":true},{"id":2,"class":"head","x":0,"y":0,"z":170,"relative_height":170,)"
      R"("visible":true}]})",
      &parsed, &err))
      << err;
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_TRUE(parsed[0].measurable);
  EXPECT_FALSE(parsed[1].measurable);
}

// A head in view from frame 0 to 19 (its record stays, not visible, up to frame 24), measurable
// only from 8 to 14; warmup 4, linger 2. With the flag it counts from its first measurable frame,
// so it must be reported in frames 12 to 14; a track in the other frames it is in view, or within
// the linger after it leaves the view (frames 20 and 21), is neither a match nor a false track.
// A bag beside it, never measurable, counts while visible either way.
TEST(SceneScore, MeasurableHeadsCountFromTheirFirstMeasurableFrame) {
  // Track 7 below sits 2 off the head in every frame, which is inside the default gate.
  std::vector<TruthRecord> truth;
  for (int f = 0; f < 25; ++f) {
    TruthRecord head;
    head.frame = f;
    head.id = 1;
    head.x = 3.0 * f;
    head.visible = f < 20;
    head.measurable = f >= 8 && f <= 14;
    truth.push_back(head);
    TruthRecord bag = head;
    bag.id = 9;
    bag.cls = ScoreClass::Luggage;
    bag.measurable = false;
    truth.push_back(bag);
  }
  struct Case {
    bool measurable;
    int from, to;  // frames of track 7, inclusive
    int64_t gt, matches, misses, false_tracks;
    double idf1;
  };
  // Measurable: counting starts at frame 8 + 4 = 12, so gt is 3 (frames 12 to 14). Frames 22 and
  // 23 fall after the linger, which gives 2 false reports and idf1 2*3/(3+5). Visible only: frames
  // 4 to 19 count, so gt is 16.
  const Case cases[] = {
      {true, 0, 19, 3, 3, 0, 0, 1.0},
      {true, 0, 21, 3, 3, 0, 0, 1.0},
      {true, 0, 23, 3, 3, 0, 2, 2.0 * 3 / (3 + 5)},
      {true, 12, 14, 3, 3, 0, 0, 1.0},
      {true, 13, 19, 3, 2, 1, 0, 2.0 * 2 / (3 + 2)},
      {true, 0, -1, 3, 0, 3, 0, 0.0},
      {false, 0, 19, 16, 16, 0, 0, 1.0},
      {false, 0, 21, 16, 16, 0, 0, 1.0},
      {false, 0, 23, 16, 16, 0, 2, 2.0 * 16 / (16 + 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.measurable ? "measurable" : "visible") + " track " +
                 std::to_string(c.from) + ".." + std::to_string(c.to));
    std::vector<TrackRecord> tracks;
    for (int f = c.from; f <= c.to; ++f) {
      TrackRecord t;
      t.frame = f;
      t.track = 7;
      t.x = 3.0 * f + 2.0;
      tracks.push_back(t);
    }
    ScoreOptions opt;
    opt.linger = 2;
    opt.measurable = c.measurable;
    const ClassScore s = Score(truth, tracks, opt).head;
    EXPECT_EQ(s.gt, c.gt);
    EXPECT_EQ(s.matches, c.matches);
    EXPECT_EQ(s.misses, c.misses);
    EXPECT_EQ(s.false_tracks, c.false_tracks);
    EXPECT_EQ(s.id_switches, 0);
    EXPECT_NEAR(s.idf1, c.idf1, 1e-12);
    // The bag is never reported and is visible in frames 0 to 19, so its 16 counted frames are
    // misses in every case.
    EXPECT_EQ(Score(truth, tracks, opt).luggage.misses, 16);
  }
}
