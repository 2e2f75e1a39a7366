// palk end to end on the `single` scene, frame by frame: palk-sensor-sim (a child) serves the
// scene's sensor over the real protocols, palk (a child) runs from an install tree, and the
// controller's stand-in (in-process) receives every report and confirms it to the simulator.
// Checks the reports, the recording, the RTSP stream, palk's survival of sensor faults, and
// the tracking score.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "palk_e2e_util.h"
#include "scene.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 120;  // of the `single` scene: 6 s of scene time

using palke2e::PalkRun;
using palke2e::Rising;
using palke2e::RunTool;

class PalkSingleEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Dir = fwtest::MakeTempDir("e2e_single");
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("single", kFrames, 1, &sc, &error)) << error;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Dir + "/scene", palk::scene::WriteOptions(), &error)) << error;
    }
    static void TearDownTestSuite() { fwtest::RemoveTree(s_Dir); }
    static std::string s_Dir;
};
std::string PalkSingleEndToEnd::s_Dir;

}  // namespace

namespace {

// The whole road: rising "FRAME1", no malformed report, the recording lists the frames'
// records, the RTSP stream is H.264 at 640 x 480; the reports are scored against the scene's
// truth, and with `scoreTargets` the score must reach the targets.
void WholeRoad(const std::string& dir, bool scoreTargets) {
    PalkRun run(dir, dir + "/scene", {});
    ASSERT_TRUE(run.Ok());
    ASSERT_TRUE(run.ReportsPast(kFrames / 2)) << run.RunLog();
    const std::string probe = run.Tree().Root + "/ffprobe.txt";
    EXPECT_TRUE(WIFEXITED(RunTool({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-show_entries",
                                   "stream=codec_name,width,height", "-of", "compact", run.Tree().RtspUrl},
                                  probe)));
    const std::string probed = fwtest::ReadFile(probe);
    EXPECT_NE(probed.find("codec_name=h264"), std::string::npos) << probed;
    EXPECT_NE(probed.find("width=640|height=480"), std::string::npos) << probed;
    ASSERT_TRUE(run.ReportsPast(kFrames - 2)) << run.RunLog();
    const int status = run.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.RunLog();
    const auto frames = run.Frames();
    EXPECT_TRUE(Rising(frames));
    EXPECT_EQ(run.Malformed(), 0u);

    std::string dat;
    for (const auto& e : fs::recursive_directory_iterator(run.Tree().Root + "/data/rec")) {
        if (e.path().extension() == ".dat") dat = e.path().string();
    }
    ASSERT_FALSE(dat.empty());
    const std::string listing = run.Tree().Root + "/datafile.txt";
    const int listed = RunTool({PALK_DATAFILE, dat}, listing);
    EXPECT_TRUE(WIFEXITED(listed) && WEXITSTATUS(listed) == 0) << fwtest::ReadFile(listing);
    const std::string records = fwtest::ReadFile(listing);
    EXPECT_NE(records.find(std::to_string(frames.back())), std::string::npos) << records;

    Json::Value score;
    std::string error;
    ASSERT_TRUE(palke2e::ScoreReports(dir + "/scene/truth.jsonl", run.Jsonl(), 1, 0, run.Tree().Root, &score, &error))
        << error;
    std::cout << "score: " << score << std::endl;
    if (!scoreTargets) return;
    const Json::Value& head = score["head"];
    EXPECT_GE(head["idf1"].asDouble(), 0.95) << score;
    EXPECT_GE(head["mota"].asDouble(), 0.90) << score;
    EXPECT_EQ(head["id_switches"].asInt(), 0) << score;
    EXPECT_LE(head["mean_position_error"].asDouble(), 15.0) << score;
}

}  // namespace

TEST_F(PalkSingleEndToEnd, ReportsRecordingAndStream) { WholeRoad(s_Dir, false); }

// The reports scored against the scene's ground truth, heads counted while measurable.
TEST_F(PalkSingleEndToEnd, ReportsScoreAsTheTruth) { WholeRoad(s_Dir, true); }

// Each sensor fault: palk survives, logs its lines and reports again.
TEST_F(PalkSingleEndToEnd, SurvivesSensorFaults) {
    struct Case {
        const char* what;
        std::vector<std::string> sim;
        std::vector<std::string> lines;
    };
    const std::string at = std::to_string(kFrames / 4);
    const Case cases[] = {
        {"wrong checksum",
         {"--fault", "bad-checksum", "--fault-at", at},
         {"KduRcvProcess, ERROR, checksum not valid, channel:0", "E2002", "channel0, reconnecting", "E2010"}},
        {"1.5 s pause", {"--fault", "pause=1500", "--fault-at", at}, {"E2001", "E2010"}},
        {"length 0", {"--fault", "length=0", "--fault-at", at},
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:0", "E2002", "E2010"}},
        {"length 31", {"--fault", "length=31", "--fault-at", at},
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:31", "E2002", "E2010"}},
        {"length 4194305", {"--fault", "length=4194305", "--fault-at", at},
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:4194305", "E2002", "E2010"}},
        {"split writes", {"--split-writes", "7"}, {}},
        {"merged writes", {"--merge-writes"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PalkRun run(s_Dir, s_Dir + "/scene", c.sim);
        ASSERT_TRUE(run.Ok());
        for (const std::string& l : c.lines) EXPECT_TRUE(run.WaitLog(l)) << l << "\n" << run.RunLog();
        EXPECT_TRUE(run.ReportsPast(kFrames / 2)) << run.RunLog();
        EXPECT_TRUE(Rising(run.Frames()));
        if (c.lines.empty()) {
            // Nothing lost: every frame up to the last one reported.
            ASSERT_TRUE(run.ReportsPast(kFrames - 2));
            const auto frames = run.Frames();
            EXPECT_EQ(frames.back() - frames.front() + 1, frames.size());
        }
        EXPECT_EQ(run.Malformed(), 0u);
        const int status = run.Stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.RunLog();
    }
}

// The simulator killed and started again 3 s later; the controller's connection dropped.
TEST_F(PalkSingleEndToEnd, SurvivesALostSensorAndALostController) {
    PalkRun run(s_Dir, s_Dir + "/scene", {});
    ASSERT_TRUE(run.Ok());
    ASSERT_TRUE(run.ReportsPast(5)) << run.RunLog();
    run.StopSim(SIGKILL);
    EXPECT_TRUE(run.WaitLog("E2001")) << run.RunLog();
    EXPECT_TRUE(run.WaitLog("ReconnectKduDevice, channel0, connect kdu device failed")) << run.RunLog();
    EXPECT_TRUE(fwtest::WaitFor([&] {
        return run.LibraryLog().find("[Proxy]Receive close client socket") != std::string::npos;
    }));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the outage the row asks for
    run.StartSim({"--start-frame", std::to_string(kFrames / 2)});
    EXPECT_TRUE(run.WaitLog("E2010")) << run.RunLog();
    ASSERT_TRUE(run.ReportsPast(kFrames / 2)) << run.RunLog();

    const size_t before = run.Frames().size();
    run.DropClient();
    EXPECT_TRUE(fwtest::WaitFor([&] {
        return run.DbgLog().find("ServerRecvData, client socket close, remove client") != std::string::npos;
    }));
    EXPECT_TRUE(fwtest::WaitFor([&] { return run.Frames().size() > before + 5; }));
    EXPECT_EQ(run.Malformed(), 0u);
    const int status = run.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.RunLog();
}
