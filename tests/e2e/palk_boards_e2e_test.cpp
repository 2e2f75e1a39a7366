// palk on a master and a slave board of the `two_sensors` scene: each board an install tree
// of its own with palk and its sensor's simulator as children (the master's sensor 1, the
// slave's sensor 2), the controller's stand-in in-process on the master's report port. The
// slave's simulator numbers its frames from 5000 on and sends quality 77, so that its values
// are recognised in the master's reports.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "load_common_configuration.h"
#include "osal/atomic_file.h"
#include "palk_e2e_util.h"
#include "scene.h"
#include "test_util.h"

namespace {

using palke2e::Board;
using palke2e::Controller;

constexpr int64_t kFrames = 160;  // of the `two_sensors` scene: 8 s of scene time
// From the moment both boards of a pair are up to their timeline's frame 0.
constexpr uint64_t kTimelineLeadMs = 500;
const char kSlaveSequenceOffset[] = "5000";
const char kSlaveQuality[] = "77";
const char kSlaveConnectedRecord[] = "master_slave_config/slave_connected";
// A slave's debug line once a result has gone to its frame-result link.
const char kResultSent[] = "task_trace: send frame detect result, end, ";
// A board's line when its palk reconnects its sensor.
const char kSensorReconnected[] = "ReconnectKduDevice, channel0, reconnecting";

bool ExitedWith(int Status, int Code) { return Status != -1 && WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }

// "master_slave_config/slave_connected" as a new start of the tree's palk reads it (the user
// file over the default one); -1 when it cannot be read.
int32_t StoredSlaveConnected(const installtree::Tree& Tree) {
    const std::string config = Tree.Root + "/config/";
    ConfigurationManagerPtr store(new FileConfigurationManager());
    int32_t value = -1;
    if (store->Open((config + "default_palk_config.xml").c_str(), (config + "user_palk_config.xml").c_str()) < 0 ||
        store->Load() < 0 ||
        store->GetIntegerValue("default_configuration", "stream_center", kSlaveConnectedRecord, &value) < 0) {
        return -1;
    }
    return value;
}

// A report's decimal text as a number; 0 for anything else.
unsigned long Number(const Json::Value& Text) {
    const std::string t = Text.asString();
    char* end = nullptr;
    const unsigned long n = std::strtoul(t.c_str(), &end, 10);
    return !t.empty() && *end == '\0' ? n : 0;
}

// The report carries the slave simulator's frame and quality.
bool FromTheSlave(const Json::Value& Report) {
    return Number(Report["FRAME2"]) >= std::strtoul(kSlaveSequenceOffset, nullptr, 10) &&
           Report["QUALITY2"].asString() == kSlaveQuality;
}

// The slave's simulator: its frame numbers and quality, and Pacing.
std::vector<std::string> SlaveSim(std::vector<std::string> Pacing) {
    Pacing.insert(Pacing.end(), {"--sequence-offset", kSlaveSequenceOffset, "--quality", kSlaveQuality});
    return Pacing;
}

class PalkBoardsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Dir = fwtest::MakeTempDir("e2e_boards");
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("two_sensors", static_cast<int>(kFrames), 17, &sc, &error)) << error;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Dir + "/scene", palk::scene::WriteOptions(), &error)) << error;
    }
    static void TearDownTestSuite() { fwtest::RemoveTree(s_Dir); }

    // A master (sensor 1, its configured slave_connected as given) and its slave (sensor 2)
    // in trees of their own below `Name`.
    static void WriteBoards(const std::string& Name, bool SlaveConnected, std::unique_ptr<Board>* Master,
                            std::unique_ptr<Board>* Slave) {
        installtree::TreeOptions o;
        o.Root = s_Dir + "/" + Name;
        o.Scene = s_Dir + "/scene";
        o.Palk = PALK_PROGRAM;
        o.Script = PULL_KDU_CONFIG_SCRIPT;
        o.Edits = {{"--set", std::string("stream_center/") + kSlaveConnectedRecord + "=" + (SlaveConnected ? "1" : "0")}};
        installtree::Tree master, slave;
        std::string error;
        ASSERT_TRUE(installtree::WriteTwoBoards(o, &master, &slave, &error)) << error;
        *Master = std::make_unique<Board>(master, o.Scene);
        *Slave = std::make_unique<Board>(slave, o.Scene);
    }

    static std::string s_Dir;
};
std::string PalkBoardsEndToEnd::s_Dir;

}  // namespace

// One pair through the master's supervision of its slave: the slave up first and a master
// configured with it reporting its frames; the slave killed, so that the master switches to
// one sensor and ends; the master started again without its slave; the slave started again,
// after the master, so that the master links up with it, switches back and ends.
TEST_F(PalkBoardsEndToEnd, MasterFollowsItsSlave) {
    std::unique_ptr<Board> master, slave;
    WriteBoards("switch", true, &master, &slave);
    ASSERT_TRUE(master && slave);
    // A short stream, looped: the simulators serve longer than the scene lasts.
    ASSERT_TRUE(master->StartSim({"--frame-by-frame", "--loop", "--frames", "40"})) << master->SimOutput();
    ASSERT_TRUE(slave->StartSim(SlaveSim({"--frame-by-frame", "--loop", "--frames", "40"}))) << slave->SimOutput();
    // A master configured with its slave gives it ten seconds from its own start, and on a
    // busy machine the slave's start alone takes about as long: the slave comes first, its
    // results ready to flow (sent, and lost, while no master is linked), so that the
    // master's window measures the master's supervision and never the slave's start.
    ASSERT_TRUE(slave->Start()) << slave->RunLog();
    ASSERT_TRUE(fwtest::WaitFor([&] { return slave->DbgLog().find(kResultSent) != std::string::npos; }))
        << slave->RunLog();
    ASSERT_TRUE(master->Start()) << master->RunLog();
    Controller a7(master->Tree().Port.Report, master->Tree().Port.Confirm, slave->Tree().Port.Confirm);
    EXPECT_TRUE(a7.WaitReport(0, FromTheSlave)) << master->RunLog();

    // The slave killed: every check finds it silent and fails to reconnect; after ten
    // seconds of silence the master stores one sensor and ends.
    const size_t before = master->RunLog().size();
    slave->Kill();
    EXPECT_TRUE(ExitedWith(master->WaitExit(), 0)) << master->RunLog();
    {
        std::vector<std::string> checks;
        std::istringstream in(master->RunLog().substr(before));
        for (std::string line; std::getline(in, line);) {
            if (line.find("App error code: E2015") != std::string::npos) checks.push_back("E2015");
            if (line.find("ReconnectSlaveX3, failed, slave x3 ip:127.0.0.1, port:" +
                          std::to_string(slave->Tree().Port.Slave)) != std::string::npos) {
                checks.push_back("failed");
            }
        }
        // Ten seconds of checks (once a second, or later on a busy machine), each a silence
        // line followed by a failed reconnection; on a busy machine a check may come before
        // the reconnection step is due again, so a silence line may repeat before its
        // reconnection.
        std::string seen;
        for (const std::string& c : checks) seen += c + " ";
        EXPECT_GE(std::count(checks.begin(), checks.end(), "E2015"), 10) << seen;
        std::vector<std::string> steps;
        for (const std::string& c : checks) {
            if (c != "E2015" || steps.empty() || steps.back() != "E2015") steps.push_back(c);
        }
        EXPECT_GE(steps.size(), 2u) << seen;
        for (size_t i = 0; i + 1 < steps.size(); i += 2) {
            EXPECT_EQ(steps[i], "E2015") << i << ": " << seen;
            EXPECT_EQ(steps[i + 1], "failed") << i << ": " << seen;
        }
    }
    EXPECT_TRUE(master->Has("not recevice message from slave x3, switch from 2 kdu mode to 1 kdu mode"));
    EXPECT_TRUE(master->Has("CheckVrdWorkingStatus, change work mode by slave x3 receive, exit program"));
    EXPECT_EQ(StoredSlaveConnected(master->Tree()), 0);

    // Started again, alone: one sensor, reports without a second frame.
    const size_t reports = a7.Reports().size();
    ASSERT_TRUE(master->Start()) << master->RunLog();
    EXPECT_TRUE(master->Has("KTCTM connect server failed, still working, waiting for next connect"));
    EXPECT_TRUE(a7.WaitReport(reports, [](const Json::Value& r) {
        return r["FRAME2"].asString() == "0" && r["QUALITY2"].asString() == "0";
    })) << master->RunLog();

    // The slave started again, after the master (its simulator at 20 frames a second: no
    // report confirms its frames now): the master links up with it, and after ten seconds
    // of results stores two sensors and ends.
    ASSERT_TRUE(slave->StartSim(SlaveSim({"--fps", "20", "--loop", "--frames", "40"}))) << slave->SimOutput();
    ASSERT_TRUE(slave->Start()) << slave->RunLog();
    EXPECT_TRUE(ExitedWith(master->WaitExit(), 0)) << master->RunLog();
    EXPECT_TRUE(master->Has("ReconnectSlaveX3, succeeded"));
    EXPECT_TRUE(master->Has("ProcessFrameDetectResult, under 1 kdu mode, not process result"));
    EXPECT_TRUE(master->Has("recevice message from slave x3, switch from 1 kdu mode to 2 kdu mode"));
    EXPECT_TRUE(master->Has("CheckVrdWorkingStatus, change work mode by slave x3 receive, exit program"));
    EXPECT_EQ(StoredSlaveConnected(master->Tree()), 1);
    EXPECT_EQ(a7.Malformed(), 0u);
    EXPECT_TRUE(ExitedWith(slave->Stop(), 0)) << slave->RunLog();
}

namespace {

// Wall-clock milliseconds.
uint64_t WallMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The scene frames a report pairs: the master's (FRAME1 less the master's offset) and the
// slave's (FRAME2 less the slave's offset, on the looped timeline).
struct Pair {
    int64_t master;
    int64_t slave;
};
Pair ScenePair(const Json::Value& Report, uint32_t MasterOffset) {
    const int64_t slave = static_cast<int64_t>(Number(Report["FRAME2"])) - std::strtol(kSlaveSequenceOffset, nullptr, 10);
    return {static_cast<int64_t>(Number(Report["FRAME1"])) - MasterOffset, ((slave % kFrames) + kFrames) % kFrames};
}

// How far the slave's scene frame is from the master's (the shorter way round the loop).
int64_t SceneDistance(const Pair& P) {
    const int64_t d = (((P.slave - P.master) % kFrames) + kFrames) % kFrames;
    return std::min(d, kFrames - d);
}

// The run logs of a pair from a moment on (their sizes then).
struct LogsFrom {
    size_t master;
    size_t slave;
};

// How often each board's palk reconnected its sensor (a second without a packet) since
// From, for a failure's message: on a machine too busy for the pair, reconnections are
// where frames go.
std::string SensorReconnections(const Board& Master, const Board& Slave, const LogsFrom& From) {
    auto count = [](const std::string& Log, size_t Since) {
        size_t n = 0;
        for (size_t at = Log.find(kSensorReconnected, Since); at != std::string::npos;
             at = Log.find(kSensorReconnected, at + 1)) {
            ++n;
        }
        return std::to_string(n);
    };
    return "sensor reconnections since the timeline's start: master " + count(Master.RunLog(), From.master) +
           ", slave " + count(Slave.RunLog(), From.slave);
}

// The master's alignment lines since From (the drops while it learns the frame offset, its
// resets, the window's corrections), for a failure's message: they show how a pair of two
// moments was chosen.
std::string AlignmentLines(const Board& Master, const LogsFrom& From) {
    const std::string log = Master.RunLog();
    std::istringstream in(log.substr(std::min(From.master, log.size())));
    std::string line, lines;
    size_t n = 0;
    while (n < 40 && std::getline(in, line)) {
        for (const char* part : {"Delete frame before sync", "Frame sync reset", "ATCF1, ", "ATCF2, "}) {
            if (line.find(part) != std::string::npos) {
                lines += line + "\n";
                ++n;
                break;
            }
        }
    }
    return "the master's alignment lines since the timeline's start:\n" + (lines.empty() ? "(none)\n" : lines);
}

// A frame-by-frame run of the whole scene on a master whose slave runs already, both sensors
// on one timeline: every report carries the slave's frame and quality, the slave's frame
// shows the master's moment (one frame either way), and the master's tracks (of its own
// sensor) are scored against the scene's truth; with `ScoreTargets` the score must reach the
// targets. MasterSimExtra goes to the master's simulator (a fault).
void MasterRoad(const std::string& Dir, Board* master, Board* slave, bool ScoreTargets,
                const std::vector<std::string>& MasterSimExtra = {}) {
    // The pair's timeline: its start is written once both boards are up, so that both
    // simulators begin with frame 0 at the start. Frame by frame, both pass their frames over
    // together until palk reports, and from then on move to the frame after the master's
    // moment in each report. The slave's simulator loops (its pair lasts until the master's
    // last frame); the master's plays the scene once.
    const std::string startFile = master->Tree().Root + "/timeline-start";
    const std::vector<std::string> timeline = {"--frame-by-frame", "--timeline-start", "@" + startFile};
    std::vector<std::string> slaveSim = SlaveSim(timeline);
    slaveSim.push_back("--loop");
    std::vector<std::string> masterSim = timeline;
    const uint32_t offset = 1000;  // the master's frame numbers: scene frame + offset
    masterSim.insert(masterSim.end(), {"--sequence-offset", std::to_string(offset)});
    masterSim.insert(masterSim.end(), MasterSimExtra.begin(), MasterSimExtra.end());
    // Both load their scenes at once.
    ASSERT_TRUE(slave->StartSim(slaveSim, ""));
    ASSERT_TRUE(master->StartSim(masterSim, ""));
    ASSERT_TRUE(slave->WaitSim("image port")) << slave->SimOutput();
    ASSERT_TRUE(master->WaitSim("image port")) << master->SimOutput();
    ASSERT_TRUE(slave->Start()) << slave->RunLog();
    Controller a7(master->Tree().Port.Report, master->Tree().Port.Confirm, slave->Tree().Port.Confirm,
                  std::strtol(kSlaveSequenceOffset, nullptr, 10) - static_cast<int64_t>(offset));
    ASSERT_TRUE(master->Start()) << master->RunLog();
    const LogsFrom started{master->RunLog().size(), slave->RunLog().size()};
    ASSERT_TRUE(palk::AtomicWriteFile(startFile, std::to_string(WallMs() + kTimelineLeadMs) + "\n"));
    ASSERT_TRUE(a7.ReportsPast(offset + static_cast<uint32_t>(kFrames) - 2))
        << SensorReconnections(*master, *slave, started) << "\n" << master->RunLog();
    EXPECT_TRUE(ExitedWith(master->Stop(), 0)) << master->RunLog();
    EXPECT_TRUE(ExitedWith(slave->Stop(), 0)) << slave->RunLog();

    const std::vector<Json::Value> reports = a7.Reports();
    ASSERT_FALSE(reports.empty());
    for (const Json::Value& r : reports) EXPECT_TRUE(FromTheSlave(r)) << r;
    EXPECT_TRUE(palke2e::Rising(a7.Frames()));
    EXPECT_EQ(a7.Malformed(), 0u);
    // One moment in every report (one frame either way).
    std::map<int64_t, size_t> distances;
    size_t apart = 0;
    std::ostringstream firstApart;  // the first few reports of two moments
    for (const Json::Value& r : reports) {
        const Pair p = ScenePair(r, offset);
        ++distances[SceneDistance(p)];
        if (SceneDistance(p) > 1 && ++apart <= 5) {
            firstApart << "master's scene frame " << p.master << ", slave's " << p.slave << ": FRAME1 "
                       << r["FRAME1"].asString() << ", FRAME2 " << r["FRAME2"].asString() << "\n";
        }
    }
    std::ostringstream summary;
    summary << "scene frames of the pairs, slave against master:";
    for (const auto& d : distances) summary << " " << d.second << " reports " << d.first << " apart;";
    summary << " " << SensorReconnections(*master, *slave, started);
    std::cout << summary.str() << std::endl;
    EXPECT_EQ(apart, 0u) << summary.str() << "\n" << firstApart.str() << AlignmentLines(*master, started);

    Json::Value score;
    std::string error;
    ASSERT_TRUE(palke2e::ScoreReports(Dir + "/scene/truth.jsonl", a7.Jsonl(), 1, -static_cast<int64_t>(offset),
                                      master->Tree().Root, &score, &error))
        << error;
    std::cout << reports.size() << " reports of " << kFrames << " frames, score: " << score << std::endl;
    if (!ScoreTargets) return;
    const Json::Value& head = score["head"];
    EXPECT_GE(head["idf1"].asDouble(), 0.90) << score;
    EXPECT_GE(head["mota"].asDouble(), 0.85) << score;
    EXPECT_LE(head["id_switches"].asInt(), 1) << score;
}

}  // namespace

// The master's sensor falls silent at scene frame 50 (its connection open): the master
// reconnects it after a second (nothing else ends the silence), its simulator goes on at the
// next key frame, and the frames of the pair still show one moment in every report after it.
TEST_F(PalkBoardsEndToEnd, MasterReportsTheSlavesFrames) {
    std::unique_ptr<Board> master, slave;
    WriteBoards("road", true, &master, &slave);
    ASSERT_TRUE(master && slave);
    MasterRoad(s_Dir, master.get(), slave.get(), false, {"--fault", "silence", "--fault-at", "50"});
}

TEST_F(PalkBoardsEndToEnd, MasterReportsScoreAsTheTruth) {
    std::unique_ptr<Board> master, slave;
    WriteBoards("score", true, &master, &slave);
    ASSERT_TRUE(master && slave);
    MasterRoad(s_Dir, master.get(), slave.get(), true);
}
