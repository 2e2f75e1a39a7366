/*
 * Builds the benchmarks' frame road and drives one frame at a time through it. RoadScene makes a
 * temporary folder holding a generated scenario, the pipeline files and the loaded sensor stream,
 * and removes the folder when destroyed. PackFrame turns a frame into the two sensor packets.
 * FormsRoad starts the report server and a client whose receiver thread stamps each report's
 * arrival, then sets up the process-wide frame-form manager. RunFrame then feeds packets, drains
 * each stage executor on the calling thread and waits for the report. Callers go SharedScene,
 * SharedFormsRoad, RunFrame repeatedly, then ReleaseFormsRoad once.
 */
#include "frame_road.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/log/logfile.h"
#include "PALKTransportModule.h"
#include "frame_form_manager.h"
#include "install_tree.h"
#include "scene.h"

namespace benchroad {

namespace {

using Clock = std::chrono::steady_clock;

// Stores Text only when Error is non-null and always returns false, so callers can write "return
// Fail(...)".
bool Fail(std::string* Error, const std::string& Text) {
    if (Error != nullptr) *Error = Text;
    return false;
}

// The executors of channel 0 in the order a frame passes them, then the fuse executor
// (fuse task, then the send task it queues).
enum Stage { kDecode, kInference, kMonitor, kRtsp, kFuse, kStages };
TaskExecutor* StageExecutor(Stage s) {
    const std::vector<TaskExecutor*> all = FrameFormManager::TaskExecutors();
    // Positions in the manager's executor list: 0 to 3 for channel 0's stages and 8 for the fuse
    // executor, as the enum's comment orders them.
    static const size_t index[kStages] = {0, 1, 2, 3, 8};
    return all[index[s]];
}

}  // namespace

RoadScene::~RoadScene() {
    // An empty m_Dir means Make never got a folder. The error_code overload keeps removal failures
    // from throwing out of the destructor.
    if (m_Dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

bool RoadScene::Make(const std::string& Name, int Frames, std::string* Error) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "palk_bench_road_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in tmpl's buffer. On failure m_Dir stays empty.
    if (mkdtemp(tmpl.data()) == nullptr) return Fail(Error, "cannot make a temporary folder");
    // Set before the later steps, so the destructor removes the folder even when one of them
    // fails.
    m_Dir = tmpl;
    palk::scene::Scenario sc;
    if (!palk::scene::MakeScenario(Name, Frames, 1, &sc, Error)) return false;
    if (!palk::scene::WriteScenario(sc, SceneDir(), palk::scene::WriteOptions(), Error)) return false;
    if (!installtree::WritePipelineFiles(m_Dir + "/config", SceneDir(), 1, 0, Error)) return false;
    return sensorsim::LoadSceneStream(SceneDir(), 1, Frames, &m_Stream, Error);
}

FramePackets PackFrame(const sensorsim::SensorFrame& Frame, uint32_t Sequence, uint64_t TimeStampMs) {
    FramePackets out;
    out.Sequence = Sequence;
    // One head serves both packets: Sequence, TimeStamp and Quality stay shared, while type, width
    // and height are overwritten before the video packet.
    sensorsim::PacketHead head;
    head.Sequence = Sequence;
    head.TimeStamp = TimeStampMs;
    head.Quality = 90;
    head.ImageType = IMAGE_TYPE_DEPTH;
    head.Width = Frame.DisparityWidth;
    head.Height = Frame.DisparityHeight;
    out.Depth = sensorsim::BuildImagePacket(head, Frame.Disparity.data(), Frame.Disparity.size());
    head.ImageType = IMAGE_TYPE_H264;
    head.Width = Frame.VideoWidth;
    head.Height = Frame.VideoHeight;
    out.Video = sensorsim::BuildImagePacket(head, Frame.H264.data(), Frame.H264.size());
    return out;
}

FormsRoad::~FormsRoad() { Deinit(); }

bool FormsRoad::Init(const RoadScene& Scene, std::string* Error) {
    // palk's log lines go to files under the scene's folder, as palk's own go to its tree;
    // they are written out when the road is released.
    TovraneSpace::g_AppType = TovraneSpace::AppPalk;
    // Set before the server starts, so palk's log files land under the scene folder rather than
    // palk's own tree.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", Scene.Dir() + "/log");
    if (PALKTInitServer(0, nullptr, &m_Server, "127.0.0.1") != 0) return Fail(Error, "report server failed");
    int port = 0;
    if (PALKTGetServerInfo(&m_Server, &port, nullptr) != 0) return Fail(Error, "report server has no port");
    if (!m_Client.Connect("127.0.0.1", port, Error)) return false;
    // The server adds the client on its own thread: no report goes out before that.
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
    // Starts at zero clients, so PALKTGetServerInfo is polled at least once. It yields between
    // polls until exactly one client is registered, and gives up after a minute.
    for (size_t clients = 0; clients != 1;) {
        if (Clock::now() > deadline) return Fail(Error, "report server never saw the client");
        std::this_thread::yield();
        PALKTGetServerInfo(&m_Server, nullptr, &clients);
    }
    // The callback stamps the arrival under m_Mutex, keyed by the report's Frame1, and wakes
    // RunFrame's wait. A second report for the same frame overwrites the stamp.
    m_Receiver = std::thread([this] {
        std::string error;
        m_Client.Run(
            [this](const a7client::Report& r) {
                const Clock::time_point now = Clock::now();
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Arrivals[r.Frame1] = now;
                m_Arrived.notify_all();
            },
            &error);
    });
    m_ManagerUp = FrameFormManager::Instance().InitResource(false, nullptr, false, Scene.AlgoConfigPath(),
                                                            Scene.ModelConfigPath(), 1, &m_Server, 640, 480,
                                                            PalkWorkMode_SingleMode, false, nullptr);
    // Failed setup is undone and the log files closed so palk.run can be read back. Only its last
    // 400 characters go into the error: a 1000-character log gives substr(600).
    if (!m_ManagerUp) {
        // What InitResource made before failing goes too.
        FrameFormManager::Instance().DeinitResource();
        TovraneSpace::FileThread::Instance().CloseAll();
        std::ifstream log(Scene.Dir() + "/log/palk/palk.run");
        const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return Fail(Error, "frame-form manager refused its resources: " + lines.substr(lines.size() > 400 ? lines.size() - 400 : 0));
    }
    return true;
}

bool FormsRoad::RunFrame(const FramePackets& Frame, FormsStages* Stages, double* LatencyMs) {
    FrameFormManager& manager = FrameFormManager::Instance();
    FormsStages stages;
    const Clock::time_point start = Clock::now();
    // The depth packet goes first, then video. If either is refused, the frame ends before any
    // stage is timed.
    if (!manager.ProcessImage(0, 0, reinterpret_cast<const tagImageFrame*>(Frame.Depth.data()),
                              static_cast<int32_t>(Frame.Depth.size())) ||
        !manager.ProcessImage(0, 0, reinterpret_cast<const tagImageFrame*>(Frame.Video.data()),
                              static_cast<int32_t>(Frame.Video.size()))) {
        return false;
    }
    Clock::time_point t = Clock::now();
    stages.ProcessImage = MsBetween(start, t);
    // Same order as the Stage enum, so slot[s] is the counter of StageExecutor(s).
    double* const slot[kStages] = {&stages.Decode, &stages.Inference, &stages.Monitor, &stages.Rtsp,
                                   &stages.FuseReport};
    // A stage that readies another's task (the fuse task, its send task) runs again.
    for (bool ran = true; ran;) {
        ran = false;
        for (int s = 0; s < kStages; ++s) {
            const bool any = StageExecutor(static_cast<Stage>(s))->RunReadyTasks() > 0;
            const Clock::time_point now = Clock::now();
            *slot[s] += MsBetween(t, now);
            t = now;
            ran = ran || any;
        }
    }
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is checked under the lock, so a report stamped before the wait begins is
        // still seen. No report within a minute fails the frame.
        if (!m_Arrived.wait_for(lock, std::chrono::minutes(1), [&] { return m_Arrivals.count(Frame.Sequence) > 0; })) {
            return false;
        }
        *LatencyMs = MsBetween(start, m_Arrivals[Frame.Sequence]);
        m_Arrivals.erase(Frame.Sequence);
    }
    // The scan thread's free pass, which the benchmark stands in for: forms ended by this
    // frame are destroyed one pass later.
    manager.FrameFormFree();
    *Stages = stages;
    return true;
}

void FormsRoad::Deinit() {
    // Guards against tearing down a manager that Init never brought up or already deinitialised
    // after its own failure.
    if (m_ManagerUp) {
        FrameFormManager& manager = FrameFormManager::Instance();
        manager.DeinitResource();
        // Cancelled tasks end their forms; two free passes destroy them.
        for (TaskExecutor* executor : FrameFormManager::TaskExecutors()) executor->RunReadyTasks();
        manager.FrameFormFree();
        manager.FrameFormFree();
        m_ManagerUp = false;
    }
    // The receiver is stopped and joined before the client closes, and the server goes last.
    // Nulling m_Server lets the destructor's second Deinit skip it.
    m_Client.Stop();
    if (m_Receiver.joinable()) m_Receiver.join();
    m_Client.Close();
    if (m_Server != nullptr) PALKTDeinitServer(&m_Server);
    m_Server = nullptr;
    TovraneSpace::FileThread::Instance().CloseAll();
}

const RoadScene* SharedScene(const std::string& Name, int Frames, std::string* Error) {
    static std::string s_Error;
    // The initialiser runs once per process. Later calls get the same scene whatever Name and
    // Frames they pass, and s_Error keeps the first failure's message.
    static const std::unique_ptr<RoadScene> s_Scene = [&] {
        cv::setNumThreads(1);
        auto scene = std::make_unique<RoadScene>();
        if (!scene->Make(Name, Frames, &s_Error)) scene.reset();
        return scene;
    }();
    // Error is written through without a null check when the scene is missing, so callers must
    // pass one.
    if (!s_Scene) *Error = s_Error;
    return s_Scene.get();
}

namespace {
std::unique_ptr<FormsRoad> g_Road;
std::string g_RoadError;
bool g_RoadTried = false;
}  // namespace

FormsRoad* SharedFormsRoad(const RoadScene& Scene, std::string* Error) {
    // Init is tried only once. After a failure, every call returns null with the stored message,
    // and Scene is ignored after the first call.
    if (!g_RoadTried) {
        g_RoadTried = true;
        g_Road = std::make_unique<FormsRoad>();
        if (!g_Road->Init(Scene, &g_RoadError)) g_Road.reset();
    }
    if (!g_Road) *Error = g_RoadError;
    return g_Road.get();
}

// Destroying the road runs Deinit through ~FormsRoad.
void ReleaseFormsRoad() { g_Road.reset(); }

std::ostream& MoveStdoutTo(const std::string& Path) {
    // Flushed first, so output already buffered reaches the original target and not the file.
    std::fflush(stdout);
    // Made on the first call from a duplicate of descriptor 1, so the returned stream keeps
    // writing to the original standard output after dup2 points descriptor 1 at the file. If open
    // fails, standard output is left where it was.
    static __gnu_cxx::stdio_filebuf<char> s_Buffer(dup(STDOUT_FILENO), std::ios::out);
    static std::ostream s_Stream(&s_Buffer);
    const int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    return s_Stream;
}

double Percentile(std::vector<double> Values, double Share) {
    if (Values.empty()) return 0.0;
    std::sort(Values.begin(), Values.end());
    // Nearest rank on a sorted copy: rank = floor(Share × size), clamped to the last index. With
    // 200 values, Share 0.99 gives index 198, and Share 1.0 gives 200, clamped to 199.
    const size_t rank = static_cast<size_t>(Share * static_cast<double>(Values.size()));
    return Values[std::min(Values.size() - 1, rank)];
}

}  // namespace benchroad
