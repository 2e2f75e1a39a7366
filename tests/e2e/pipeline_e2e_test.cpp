// The frame pipeline end to end in one process: the `single` scene, encoded and packed as
// the sensor module sends it, goes through ProcessImage with the real decoder, the marker
// model, the tracker on the scene's configuration and the report and RTSP servers; the
// controller stand-in's library receives the reports.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "PALKTransportModule.h"
#include "a7_client.h"
#include "frame_form_manager.h"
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

// Runs every queued task on this thread until none is ready.
void RunTasks() {
    for (bool ran = true; ran;) {
        ran = false;
        for (TaskExecutor* executor : FrameFormManager::TaskExecutors()) ran = executor->RunReadyTasks() > 0 || ran;
    }
}

TEST(PipelineE2E, TheSinglePassengerIsReportedAsOneTrackedHead) {
    const std::string dir = fwtest::MakeTempDir("pipelinee2e");
    const std::string scene = dir + "/scene";
    std::string error;
    palk::scene::Scenario sc;
    ASSERT_TRUE(palk::scene::MakeScenario("single", kFrames, 1, &sc, &error)) << error;
    ASSERT_TRUE(palk::scene::WriteScenario(sc, scene, palk::scene::WriteOptions(), &error)) << error;
    // The model and the tracker's configuration; rtsp_server.json is the build tree's.
    ASSERT_TRUE(installtree::WritePipelineFiles(dir + "/config", scene, 1, 0, &error)) << error;
    const std::vector<Truth> truth = ReadTruth(scene);
    ASSERT_EQ(truth.size(), static_cast<size_t>(kFrames));
    sensorsim::SensorStream stream;
    ASSERT_TRUE(sensorsim::LoadSceneStream(scene, 1, kFrames, &stream, &error)) << error;

    void* server = nullptr;
    ASSERT_EQ(PALKTInitServer(0, nullptr, &server, "127.0.0.1"), 0);
    int port = 0;
    ASSERT_EQ(PALKTGetServerInfo(&server, &port, nullptr), 0);
    a7client::A7Client client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, &error)) << error;
    ASSERT_TRUE(fwtest::WaitFor([&] {
        size_t n = 0;
        PALKTGetServerInfo(&server, nullptr, &n);
        return n == 1;
    }));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json::Value> reports;
    std::thread receiver([&] {
        std::string runError;
        client.Run(
            [&](const a7client::Report& r) {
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

    FrameFormManager& manager = FrameFormManager::Instance();
    ASSERT_TRUE(manager.InitResource(false, nullptr, false, dir + "/config/track_param", dir + "/config/model_config",
                                     1, &server, 640, 480, PalkWorkMode_SingleMode, false, nullptr));
    for (int i = 0; i < kFrames; ++i) {
        const sensorsim::SensorFrame& f = stream.Frames[static_cast<size_t>(i)];
        sensorsim::PacketHead head;
        head.Sequence = static_cast<uint32_t>(1000 + i);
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
        ASSERT_TRUE(manager.ProcessImage(0, head.TimeStamp, reinterpret_cast<const tagImageFrame*>(depth.data()),
                                         static_cast<int32_t>(depth.size())));
        ASSERT_TRUE(manager.ProcessImage(0, head.TimeStamp, reinterpret_cast<const tagImageFrame*>(video.data()),
                                         static_cast<int32_t>(video.size())));
        RunTasks();
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(1),
                                     [&] { return reports.size() >= static_cast<size_t>(i + 1); }))
            << "no report for frame " << i;
    }
    client.Stop();
    receiver.join();
    manager.DeinitResource();
    manager.FrameFormFree();
    manager.FrameFormFree();
    PALKTDeinitServer(&server);

    // One report per frame, FRAME1 rising with the sensor's ids.
    ASSERT_EQ(reports.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(reports[i]["FRAME1"].asString(), std::to_string(1000 + i));
    // From the passenger's fifth measurable frame: one head, one id, near the truth.
    int seen = 0;
    std::string id;
    int checked = 0;
    for (int i = 0; i < kFrames; ++i) {
        if (!truth[i].measurable || ++seen < 5) continue;
        const Json::Value& r = reports[i];
        ASSERT_EQ(r["NUMBER"].asString(), "1") << "frame " << i << ": " << r.toStyledString();
        const Json::Value& head = r["OBJECTS"][0];
        if (id.empty()) id = head["ID"].asString();
        EXPECT_EQ(head["ID"].asString(), id) << "frame " << i;
        EXPECT_LT(std::fabs(std::stod(head["X"].asString()) - truth[i].x), 50.0) << "frame " << i;
        EXPECT_LT(std::fabs(std::stod(head["Y"].asString()) - truth[i].y), 50.0) << "frame " << i;
        ++checked;
    }
    EXPECT_GT(checked, 10);
    fwtest::RemoveTree(dir);
}

}  // namespace
