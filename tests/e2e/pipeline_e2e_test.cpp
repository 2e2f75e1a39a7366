// The frame pipeline end to end in one process: the `single` scene, encoded and packed as
// the sensor module sends it, goes through ProcessImage with the real decoder, the marker
// model, the tracker on the scene's configuration and the report and RTSP servers; the
// controller stand-in's library receives the reports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "PALKTransportModule.h"
#include "a7_client.h"
#include "KTTransportModule.h"
#include "algoapi/tessan/TessanTracker.h"
#include "deep_learning_process_server.h"
#include "frame_form_manager.h"
#include "frame_form_manager_port.h"
#include "install_tree.h"
#include "scene.h"
#include "sensor_sim.h"
#include "test_util.h"

namespace {

constexpr int kFrames = 100;

struct Truth {
    bool measurable = false;
    double x = 0.0, y = 0.0;
};

// The passenger's head per frame, from the scene's truth.jsonl.
std::vector<Truth> ReadTruth(const std::string& scene) {
    std::vector<Truth> out;
    std::ifstream in(scene + "/truth.jsonl");
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        std::string errors;
        std::istringstream text(line);
        if (!Json::parseFromStream(builder, text, &v, &errors)) continue;
        Truth t;
        for (const Json::Value& o : v["objects"]) {
            if (o["class"].asString() == "head" && o["measurable"].asBool()) {
                t.measurable = true;
                t.x = o["x"].asDouble();
                t.y = o["y"].asDouble();
            }
        }
        out.push_back(t);
    }
    return out;
}

// The pipeline's monotonic clock, moved on by the frames the test feeds (50 ms each), so
// that a slow machine never times a form out or takes a decode for hung: time-outs follow
// the scene's time, not how long the sanitized build needs for a frame.
std::atomic<uint64_t> g_SceneClock{1000000};
uint64_t SceneClock() { return g_SceneClock.load(); }

// Runs every queued task on this thread until none is ready.
void RunTasks() {
    for (bool ran = true; ran;) {
        ran = false;
        for (TaskExecutor* executor : FrameFormManager::TaskExecutors()) ran = executor->RunReadyTasks() > 0 || ran;
    }
}

// The scene, the pipeline's files, the report server and the controller stand-in reading
// its reports on a thread of its own.
class PipelineE2E : public ::testing::Test {
protected:
    static constexpr uint32_t kFirstId = 1000;

    void SetUp() override {
        // The tracker is set up once per process, so each case needs a process of its own
        // (CTest runs them apart); a second case in one process is skipped.
        if (s_PipelineUsed) GTEST_SKIP() << "the tracker of this process is taken: run the case alone";
        s_PipelineUsed = true;
        SetPipelineClocks(nullptr, &SceneClock);
        dir = fwtest::MakeTempDir("pipelinee2e");
        const std::string scene = dir + "/scene";
        std::string error;
        palk::scene::Scenario sc;
        ASSERT_TRUE(palk::scene::MakeScenario("single", kFrames, 1, &sc, &error)) << error;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, scene, palk::scene::WriteOptions(), &error)) << error;
        // The model and the tracker's configuration; rtsp_server.json is the build tree's.
        ASSERT_TRUE(installtree::WritePipelineFiles(dir + "/config", scene, 1, 0, &error)) << error;
        truth = ReadTruth(scene);
        ASSERT_EQ(truth.size(), static_cast<size_t>(kFrames));
        ASSERT_TRUE(sensorsim::LoadSceneStream(scene, 1, kFrames, &stream, &error)) << error;

        ASSERT_EQ(PALKTInitServer(0, nullptr, &server, "127.0.0.1"), 0);
        int port = 0;
        ASSERT_EQ(PALKTGetServerInfo(&server, &port, nullptr), 0);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, &error)) << error;
        ASSERT_TRUE(fwtest::WaitFor([&] {
            size_t n = 0;
            PALKTGetServerInfo(&server, nullptr, &n);
            return n == 1;
        }));
        receiver = std::thread([this] {
            std::string runError;
            client.Run(
                [this](const a7client::Report& r) {
                    Json::Value v;
                    std::istringstream text(r.Json);
                    std::string errors;
                    Json::CharReaderBuilder builder;
                    Json::parseFromStream(builder, text, &v, &errors);
                    std::lock_guard<std::mutex> lock(mutex);
                    reports.push_back(v);
                    changed.notify_all();
                },
                &runError);
        });
    }

    void TearDown() override {
        if (dir.empty()) return;  // skipped
        if (receiver.joinable()) {
            client.Stop();
            receiver.join();
        }
        FrameFormManager& manager = FrameFormManager::Instance();
        manager.DeinitResource();
        manager.FrameFormFree();
        manager.FrameFormFree();
        if (server != nullptr) PALKTDeinitServer(&server);
        fwtest::RemoveTree(dir);
        SetPipelineClocks(nullptr, nullptr);
    }

    bool InitPipeline(int32_t WorkMode, bool SlaveConnected) {
        return FrameFormManager::Instance().InitResource(false, nullptr, false, dir + "/config/track_param",
                                                         dir + "/config/model_config", 1, &server, 640, 480,
                                                         WorkMode, SlaveConnected, nullptr);
    }

    // Frame i of the scene as the sensor module sends it: disparity, then H.264.
    void FeedFrame(int i) {
        const sensorsim::SensorFrame& f = stream.Frames[static_cast<size_t>(i)];
        g_SceneClock += 50;
        sensorsim::PacketHead head;
        head.Sequence = kFirstId + static_cast<uint32_t>(i);
        head.TimeStamp = 1700000000000ULL + static_cast<uint64_t>(i) * 50;
        head.Quality = 90;
        head.ImageType = IMAGE_TYPE_DEPTH;
        head.Width = f.DisparityWidth;
        head.Height = f.DisparityHeight;
        std::vector<uint8_t> depth = sensorsim::BuildImagePacket(head, f.Disparity.data(), f.Disparity.size());
        head.ImageType = IMAGE_TYPE_H264;
        head.Width = f.VideoWidth;
        head.Height = f.VideoHeight;
        std::vector<uint8_t> video = sensorsim::BuildImagePacket(head, f.H264.data(), f.H264.size());
        FrameFormManager& manager = FrameFormManager::Instance();
        ASSERT_TRUE(manager.ProcessImage(0, head.TimeStamp, reinterpret_cast<const tagImageFrame*>(depth.data()),
                                         static_cast<int32_t>(depth.size())));
        ASSERT_TRUE(manager.ProcessImage(0, head.TimeStamp, reinterpret_cast<const tagImageFrame*>(video.data()),
                                         static_cast<int32_t>(video.size())));
    }

    bool WaitForReports(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return reports.size() >= n; });
    }

    // The reports once the controller stand-in has stopped.
    std::vector<Json::Value> StopAndTakeReports() {
        client.Stop();
        receiver.join();
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

    // One report per frame, FRAME1 rising with the sensor's ids; from the passenger's fifth
    // measurable frame one head, of one id, near the truth.
    void ExpectThePassengerTracked(const std::vector<Json::Value>& got) {
        ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(got[i]["FRAME1"].asString(), std::to_string(kFirstId + i));
        int seen = 0;
        std::string id;
        int checked = 0;
        for (int i = 0; i < kFrames; ++i) {
            if (!truth[i].measurable || ++seen < 5) continue;
            const Json::Value& r = got[i];
            ASSERT_EQ(r["NUMBER"].asString(), "1") << "frame " << i << ": " << r.toStyledString();
            const Json::Value& head = r["OBJECTS"][0];
            if (id.empty()) id = head["ID"].asString();
            EXPECT_EQ(head["ID"].asString(), id) << "frame " << i;
            EXPECT_LT(std::fabs(std::stod(head["X"].asString()) - truth[i].x), 50.0) << "frame " << i;
            EXPECT_LT(std::fabs(std::stod(head["Y"].asString()) - truth[i].y), 50.0) << "frame " << i;
            ++checked;
        }
        EXPECT_GT(checked, 10);
    }

    static bool s_PipelineUsed;
    std::string dir;
    std::vector<Truth> truth;
    sensorsim::SensorStream stream;
    void* server = nullptr;
    a7client::A7Client client;
    std::thread receiver;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json::Value> reports;
};
bool PipelineE2E::s_PipelineUsed = false;

TEST_F(PipelineE2E, TheSinglePassengerIsReportedAsOneTrackedHead) {
    ASSERT_TRUE(InitPipeline(PalkWorkMode_SingleMode, false));
    for (int i = 0; i < kFrames; ++i) {
        FeedFrame(i);
        RunTasks();
        ASSERT_TRUE(WaitForReports(static_cast<size_t>(i + 1))) << "no report for frame " << i;
    }
    const std::vector<Json::Value> got = StopAndTakeReports();
    ExpectThePassengerTracked(got);
    for (const Json::Value& r : got) EXPECT_EQ(r["FRAME2"].asString(), "0");
}

// A master board: a slave's frame-result server stands in for the slave board, its ids
// trailing the master's by 10; the master's result client hands each result to the
// pipeline through the service's receive callback.
TEST_F(PipelineE2E, AMasterReportsItsSlavesFrameAndQuality) {
    SetFrameFormPort(&FrameFormManagerPort::Instance());
    KTSTM peer;
    ASSERT_EQ(peer.Init(0, "127.0.0.1"), 0);
    KTCTM link;
    ASSERT_EQ(link.Init("127.0.0.1", peer.GetLocalPort(), PalkKTTMClientSocketCloseCallback,
                        PalkKTTMClientRcvCallback, nullptr),
              0);
    ASSERT_EQ(link.ConnectServer(), 0);
    ASSERT_TRUE(fwtest::WaitFor([&] { return peer.GetClientCount() == 1; }));
    ASSERT_TRUE(InitPipeline(PalkWorkMode_MasterMode, true));
    FrameFormManager& manager = FrameFormManager::Instance();
    ASSERT_EQ(manager.GetChannelNumber(), 2);

    // The slave sees a head of its own far from the passenger: the master tracks its own
    // sensor alone, so it never enters the report.
    frame_detect_result_t slaveResult;
    obj_extract_t far;
    far.id = 1;
    far.source = "KDU2";
    far.obj_extract_result.world_relative_location = cv::Point3d(-900.0, -900.0, 170.0);
    slaveResult.head_list.push_back(far);
    TessanTracker slaveTracker;  // the slave writes its results with its tracker
    const std::string slaveText = slaveTracker.frame_detect_result_serialize(slaveResult);
    auto slaveQuality = [](int i) { return 40 + i % 7; };

    TaskExecutor* resultFinish = FrameFormManager::TaskExecutors()[9];
    for (int i = 0; i < kFrames; ++i) {
        // The master's frame and the slave's result arrive close together (the alignment
        // watches the time between them); the result's finish task runs first, then the
        // master's form's steps, whose end pairs the two.
        FeedFrame(i);
        ASSERT_EQ(peer.SendFrameDetectResult(kFirstId - 10 + static_cast<uint64_t>(i), slaveQuality(i),
                                             1700000000000ULL + static_cast<uint64_t>(i) * 50, slaveText),
                  0);
        ASSERT_TRUE(fwtest::WaitFor([&] { return manager.GetContainer(1).GetOldestForm() != nullptr; }))
            << "no slave result for frame " << i;
        resultFinish->RunReadyTasks();
        RunTasks();
        ASSERT_TRUE(WaitForReports(static_cast<size_t>(i + 1))) << "no report for frame " << i;
    }
    link.Deinit();
    peer.Deinit();
    const std::vector<Json::Value> got = StopAndTakeReports();
    ExpectThePassengerTracked(got);
    for (int i = 0; i < static_cast<int>(got.size()); ++i) {
        EXPECT_EQ(got[i]["FRAME2"].asString(), std::to_string(kFirstId - 10 + i)) << "frame " << i;
        EXPECT_EQ(got[i]["QUALITY1"].asString(), "90") << "frame " << i;
        EXPECT_EQ(got[i]["QUALITY2"].asString(), std::to_string(slaveQuality(i))) << "frame " << i;
    }
    EXPECT_EQ(manager.GetFrameSeqDiff(), 10);
    // Every pair was unmapped with its report.
    EXPECT_EQ(manager.GetContainer(0).Size(), 0u);
    EXPECT_EQ(manager.GetContainer(1).Size(), 0u);
}

}  // namespace
