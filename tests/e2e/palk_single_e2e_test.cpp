// palk end to end on the `single` scene, frame by frame: palk-sensor-sim (a child) serves the
// scene's sensor over the real protocols, palk (a child) runs from an install tree, and the
// controller's stand-in (in-process) receives every report and confirms it to the simulator.
// Checks the reports, the recording, the RTSP stream, palk's survival of sensor faults, and
// the tracking score.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/reader.h>

#include "data_file_format.h"
#include "palk_e2e_util.h"
#include "scene.h"
#include "service_test_util.h"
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
        ASSERT_TRUE(palk::scene::MakeScenario("single", kFrames, 17, &sc, &error)) << error;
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
    // Probed from the first report on, while the scene still has key frames to send (one a
    // second of scene time): ffprobe starts from one. Its socket time-out ends it when the
    // stream falls silent, the tool's bound when it never finds what it looks for.
    ASSERT_TRUE(run.ReportsPast(0)) << run.RunLog();
    const std::string probe = run.Tree().Root + "/ffprobe.txt";
    EXPECT_TRUE(WIFEXITED(RunTool({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "10000000",
                                   "-show_entries", "stream=codec_name,width,height", "-of", "compact",
                                   run.Tree().RtspUrl},
                                  probe)))
        << fwtest::ReadFile(probe);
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

namespace {

// Waits for a child to end; its waitpid status, or -1 (the child killed) when it did not.
int Reap(pid_t pid) {
    int status = -1;
    if (pid <= 0) return -1;
    if (fwtest::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return status;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool ExitedZero(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

using servicetest::LinesStartingWith;

// The reports of a run by their "FRAME1".
std::map<std::string, std::string> ReportsByFrame(const std::string& jsonl) {
    std::map<std::string, std::string> out;
    std::istringstream in(jsonl);
    for (std::string line; std::getline(in, line);) {
        Json::Value report;
        std::istringstream text(line);
        if (Json::parseFromStream(Json::CharReaderBuilder(), text, &report, nullptr)) {
            out[report["FRAME1"].asString()] = line;
        }
    }
    return out;
}

}  // namespace

// The supervising daemon's stand-in sees palk's watchdog stamp advance in the control block
// and receives its heartbeats during a run, whose recording holds a compressed disparity and
// an H.264 record of every reported frame; a second run whose simulator also sends every
// packet as a raw frame over the device library (which palk's image ring cuts and drops)
// gives the same report for every frame.
TEST_F(PalkSingleEndToEnd, TheDaemonWatchesTheRecordingHoldsEveryFrameAndRawFramesChangeNoReport) {
    std::map<std::string, std::string> plain;
    {
        PalkRun run(s_Dir, s_Dir + "/scene", {});
        ASSERT_TRUE(run.Ok());
        const std::string root = run.Tree().Root;
        const pid_t heartbeats = servicetest::SpawnProgram(
            {DAEMON_STANDIN, "--heartbeat", "127.0.0.1:" + std::to_string(run.Tree().Port.Heartbeat), "--count", "2"},
            {}, "", root + "/heartbeats.txt");
        const pid_t watcher = servicetest::SpawnProgram({DAEMON_STANDIN, "--count", "3", "--interval", "1000"},
                                                        run.Tree().Environment, "", root + "/block.txt");
        EXPECT_TRUE(run.ReportsPast(kFrames - 2)) << run.RunLog();
        EXPECT_TRUE(ExitedZero(Reap(heartbeats))) << fwtest::ReadFile(root + "/heartbeats.txt");
        EXPECT_TRUE(ExitedZero(Reap(watcher))) << fwtest::ReadFile(root + "/block.txt");

        // Two well-formed heartbeats of this palk, the second a gap after the first.
        const auto beats = LinesStartingWith(fwtest::ReadFile(root + "/heartbeats.txt"), "heartbeat ");
        ASSERT_EQ(beats.size(), 2u) << fwtest::ReadFile(root + "/heartbeats.txt");
        const std::string head = "heartbeat size=1044 header=zero pid=" + std::to_string(run.Pid()) + " name=";
        for (const std::string& b : beats) EXPECT_EQ(b.rfind(head, 0), 0u) << b;
        EXPECT_NE(beats[0].find(" gap=- malformed_count=0"), std::string::npos) << beats[0];
        EXPECT_EQ(beats[1].find(" gap=-"), std::string::npos) << beats[1];

        // Three looks at the control block a second apart: palk's record is this process,
        // and its stamp moved on.
        const auto looks = LinesStartingWith(fwtest::ReadFile(root + "/block.txt"), "palk pid=");
        ASSERT_EQ(looks.size(), 3u) << fwtest::ReadFile(root + "/block.txt");
        std::vector<uint64_t> stamps;
        for (const std::string& l : looks) {
            EXPECT_EQ(l.rfind("palk pid=" + std::to_string(run.Pid()) + " stamp=", 0), 0u) << l;
            const size_t at = l.find(" stamp=");
            stamps.push_back(at == std::string::npos ? 0 : std::stoull(l.substr(at + 7)));
        }
        EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end())) << ::testing::PrintToString(stamps);
        EXPECT_LT(stamps.front(), stamps.back()) << ::testing::PrintToString(stamps);

        ASSERT_TRUE(ExitedZero(run.Stop())) << run.RunLog();
        EXPECT_EQ(run.Malformed(), 0u);
        plain = ReportsByFrame(run.Jsonl());

        std::vector<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root + "/data/rec")) {
            if (e.path().extension() == ".dat") files.push_back(e.path().string());
        }
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(ExitedZero(RunTool({PALK_DATAFILE, files[0]}, root + "/datafile.txt")))
            << fwtest::ReadFile(root + "/datafile.txt");
        // Per sequence number: the disparity record's data size (320 x 240 bytes unpacked)
        // and whether an H.264 record is there.
        std::map<std::string, uint64_t> disparity;
        std::map<std::string, bool> video;
        for (const std::string& r : LinesStartingWith(fwtest::ReadFile(root + "/datafile.txt"), "record ")) {
            const size_t seq = r.find(" seq ");
            const size_t data = r.find(" data ", seq == std::string::npos ? 0 : seq);
            if (seq == std::string::npos || data == std::string::npos) continue;
            const std::string sequence = r.substr(seq + 5, data - seq - 5);
            if (r.find(": DepthImage ") != std::string::npos) disparity[sequence] = std::stoull(r.substr(data + 6));
            if (r.find(": LeftCorrectH264Image ") != std::string::npos) video[sequence] = true;
        }
        for (const auto& report : plain) {
            ASSERT_EQ(disparity.count(report.first), 1u) << "frame " << report.first;
            EXPECT_GT(disparity[report.first], 0u);
            EXPECT_LT(disparity[report.first], 320u * 240u) << "frame " << report.first;
            EXPECT_TRUE(video[report.first]) << "frame " << report.first;
        }
    }
    PalkRun raw(s_Dir, s_Dir + "/scene", {"--raw-frames"});
    ASSERT_TRUE(raw.Ok());
    EXPECT_TRUE(raw.ReportsPast(kFrames - 2)) << raw.RunLog();
    EXPECT_TRUE(ExitedZero(raw.Stop())) << raw.RunLog();
    raw.StopSim();
    // The raw frames did reach palk's image connection.
    const std::string sim = fwtest::ReadFile(raw.Tree().Root + "/sim1.txt");
    const auto counts = LinesStartingWith(sim, "palk-sensor-sim: 1 connections, ");
    ASSERT_EQ(counts.size(), 1u) << sim;
    EXPECT_EQ(counts[0].find(", 0 raw frames sent"), std::string::npos) << counts[0];
    EXPECT_NE(counts[0].find(" raw frames sent"), std::string::npos) << counts[0];

    // Frame by frame, both runs report the same for every frame (a report sent before the
    // controller's stand-in connected is missing from its run).
    const std::map<std::string, std::string> withRaw = ReportsByFrame(raw.Jsonl());
    EXPECT_EQ(raw.Malformed(), 0u);
    size_t compared = 0;
    for (const auto& report : plain) {
        const auto other = withRaw.find(report.first);
        if (other == withRaw.end()) continue;
        ++compared;
        EXPECT_EQ(other->second, report.second) << "frame " << report.first;
    }
    EXPECT_GE(compared, static_cast<size_t>(kFrames - 2));
}

// Recording on a 4 MiB tmpfs of a mount namespace of its own, filled but for 256 KiB: the
// recorder's first write of its 1 MiB buffer's half fails. palk logs it, goes on reporting,
// leaves the file unfinished, and palk-datafile lists the file's whole records.
TEST_F(PalkSingleEndToEnd, ARecordingThatFillsItsFileSystemLeavesAnUnfinishedFileOfWholeRecords) {
    {
        fs::create_directories(s_Dir + "/probe");
        const int probe = RunTool({"unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", s_Dir + "/probe"},
                                  s_Dir + "/probe.txt");
        if (!ExitedZero(probe)) GTEST_SKIP() << "no mount namespace allowed here: " << fwtest::ReadFile(s_Dir + "/probe.txt");
    }
    palke2e::RunExtras extras;
    extras.Edits = {{"--set", "stream_center/data_collecter/buffer_size_in_megabyte=1"}};
    // In the namespace: the recording folder (relative to palk's working folder) on the
    // tmpfs with the filler, then palk itself as the same process.
    const std::string filler = std::to_string(4 * 1024 * 1024 - 256 * 1024);
    extras.Prefix = {"unshare", "-rm", "sh", "-c",
                     R"(mkdir -p "$1" && mount -t tmpfs -o size=4m tmpfs "$1" && head -c "$2" /dev/zero > "$1/filler" && exec "$3")",
                     "sh", "../data/rec", filler};
    PalkRun run(s_Dir, s_Dir + "/scene", {}, extras);
    ASSERT_TRUE(run.Ok());
    ASSERT_TRUE(run.WaitLog("DataCollecter, failed to write ")) << run.RunLog();
    const auto failed = servicetest::MessagesStartingWith(run.RunLog(), "DataCollecter, failed to write ");
    ASSERT_EQ(failed.size(), 1u);
    const size_t from = failed[0].find(" bytes to ") + 10;
    const std::string name = failed[0].substr(from, failed[0].find(", result: ") - from);
    EXPECT_TRUE(run.ReportsPast(kFrames - 2)) << run.RunLog();
    EXPECT_TRUE(Rising(run.Frames()));

    // The file as palk sees it in its namespace, read while palk runs.
    const std::string file = "/proc/" + std::to_string(run.Pid()) + "/root" + name;
    const std::string listing = run.Tree().Root + "/datafile.txt";
    const int listed = RunTool({PALK_DATAFILE, file}, listing);
    const std::string text = fwtest::ReadFile(listing);
    EXPECT_TRUE(WIFEXITED(listed) && WEXITSTATUS(listed) == 1) << listed << text;
    std::error_code sizeError;
    const uint64_t size = fs::file_size(file, sizeError);
    ASSERT_FALSE(sizeError) << file;
    ASSERT_EQ(LinesStartingWith(text, "header: ").size(), 1u) << text;
    EXPECT_NE(LinesStartingWith(text, "header: ")[0].find("(not closed)"), std::string::npos) << text;
    // Records back to back from the header on, each whole within the file, from the
    // first frame on; what follows the last is less than a record.
    const auto records = LinesStartingWith(text, "record ");
    ASSERT_GT(records.size(), 4u) << text;
    EXPECT_NE(records[0].find(" seq 0 "), std::string::npos) << records[0];
    uint64_t next = SARN_FILE_HEADER_SIZE;
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string& r = records[i];
        ASSERT_EQ(r.rfind("record " + std::to_string(i) + " at " + std::to_string(next) + ": ", 0), 0u) << r;
        const size_t length = r.find(" length ");
        ASSERT_NE(length, std::string::npos) << r;
        next += SARN_RECORD_HEADER_SIZE + std::stoull(r.substr(length + 8));
        EXPECT_LE(next, size) << r;
    }
    EXPECT_LT(next, size) << "the cut record's bytes";

    const int status = run.Stop();
    EXPECT_TRUE(ExitedZero(status)) << run.RunLog();
    EXPECT_EQ(servicetest::MessagesStartingWith(run.RunLog(), "WriteRemainderDataAndCloseFile, records were lost, " + name +
                                                                  " left unfinished")
                  .size(),
              1u)
        << run.RunLog();
}

namespace {

// The `flow` scene (300 frames, passengers with luggage) frame by frame, scored against its
// truth: the heads' targets and the luggage's.
void FlowScore(const std::string& dir) {
    constexpr int kFlowFrames = 300;
    const std::string scene = dir + "/flow";
    palk::scene::Scenario sc;
    std::string error;
    ASSERT_TRUE(palk::scene::MakeScenario("flow", kFlowFrames, 17, &sc, &error)) << error;
    ASSERT_TRUE(palk::scene::WriteScenario(sc, scene, palk::scene::WriteOptions(), &error)) << error;
    PalkRun run(dir, scene, {});
    ASSERT_TRUE(run.Ok());
    ASSERT_TRUE(run.ReportsPast(kFlowFrames - 2)) << run.RunLog();
    EXPECT_TRUE(ExitedZero(run.Stop())) << run.RunLog();
    EXPECT_EQ(run.Malformed(), 0u);
    Json::Value score;
    ASSERT_TRUE(palke2e::ScoreReports(scene + "/truth.jsonl", run.Jsonl(), 1, 0, run.Tree().Root, &score, &error))
        << error;
    std::cout << "score: " << score << std::endl;
    EXPECT_GE(score["head"]["idf1"].asDouble(), 0.90) << score;
    EXPECT_GE(score["head"]["mota"].asDouble(), 0.85) << score;
    EXPECT_LE(score["head"]["id_switches"].asInt(), 1) << score;
    EXPECT_GE(score["luggage"]["idf1"].asDouble(), 0.80) << score;
}

}  // namespace

TEST_F(PalkSingleEndToEnd, FlowScoresAsTheTruth) { FlowScore(s_Dir); }
