// palk end to end on the 200-frame `flow` scene: the sensor simulator (palk-sensor-sim's
// library) and the controller's stand-in (palk-a7-client's library) run in this process,
// palk is a child started from an install tree of its own.
//
// BM_PacketToReport/0 frame by frame (each frame awaits its report), /1 at 20 fps: from a
// frame's last byte written by the simulator to its report's arrival at the stand-in, on
// the monotonic clock, over one pass of the scene once the reports flow ("p50_ms",
// "p99_ms"; at 20 fps also "missing" reports). The reference, measured in the same run
// before palk starts, is the same frames through ProcessImage to the report in-process as
// bench_frame_road's BM_FrameRoadForms runs them ("ref_p50_ms", "ref_p99_ms"); the
// targets' limits are given beside them ("p50_limit_ms" = 1.25 x ref + 5, "p99_limit_ms" =
// 1.5 x ref + 10; at 20 fps p99 stays under 50 ms as well).
// BM_IdleCpu: the sensor connected and silent (its stream ended), palk's CPU time from
// /proc/<pid>/stat over 10 s, as a share of one core ("cpu_share"). palk reconnects a
// sensor silent for a second, and the simulator stays silent on every new connection: the
// reconnections are part of what is measured.
// BM_Rss/F: palk's VmRSS 10 s into a looping stream at F fps and in the last second of its
// end (--e2e_rss_seconds, default 60), each the median over a second, their ratio, VmHWM at
// the end and the reports that came after the first 10 s. /20 is the sensor's rate; /100
// overloads the road (its frames wait in their forms until the 3 s time-out drops them).
// What the road prints on standard output goes to <temp folder>/bench_e2e.out; palk's own
// output and logs stay in its tree (removed at the end).

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "a7_client.h"
#include "frame_road.h"
#include "install_tree.h"
#include "sensor_sim.h"
#include "sensor_sim_confirm.h"
#include "service_test_util.h"
#include "test_util.h"

namespace {

constexpr int kFrames = 200;
constexpr uint32_t kSequenceOffset = 5000;
int g_RssSeconds = 60;

using Clock = std::chrono::steady_clock;
using benchroad::MsBetween;

// Milliseconds from handing each frame to ProcessImage to its report, in-process, over one
// pass of the scene. Empty when the road cannot be set up or a report does not come.
std::vector<double> ReferenceLatencies(const benchroad::RoadScene& Scene, std::string* Error) {
    static uint32_t s_Sequence = 1000;
    std::vector<benchroad::FramePackets> packets;
    for (size_t i = 0; i < Scene.Stream().Frames.size(); ++i) {
        packets.push_back(benchroad::PackFrame(Scene.Stream().Frames[i], s_Sequence++,
                                               1700000000000ULL + static_cast<uint64_t>(i) * 50));
    }
    benchroad::FormsRoad* road = benchroad::SharedFormsRoad(Scene, Error);
    if (road == nullptr) return {};
    std::vector<double> out;
    for (const benchroad::FramePackets& p : packets) {
        benchroad::FormsStages stages;
        double latency = 0.0;
        if (!road->RunFrame(p, &stages, &latency)) {
            *Error = "the in-process road gave no report";
            return {};
        }
        out.push_back(latency);
    }
    return out;
}

// palk's CPU time (user + system) in seconds and its memory lines from /proc.
double CpuSeconds(pid_t Pid) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A "VmRSS"/"VmHWM" line of /proc/<pid>/status in MiB; -1 when absent.
double StatusMiB(pid_t Pid, const std::string& Key) {
    std::ifstream in("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, Key.size() + 1, Key + ":") == 0) {
            return std::strtod(line.c_str() + Key.size() + 1, nullptr) / 1024.0;
        }
    }
    return -1.0;
}

// The median of ten VmRSS readings, one every 100 ms from From on: a single reading swings
// by the frame forms alive at that moment (about 1.5 MiB each).
double MedianRssOverSecond(pid_t Pid, Clock::time_point From) {
    std::vector<double> readings;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_until(From + i * std::chrono::milliseconds(100));
        readings.push_back(StatusMiB(Pid, "VmRSS"));
    }
    return benchroad::Percentile(readings, 0.5);
}

// One palk run: its tree, the simulator in-process, palk a child, the controller stand-in
// on a thread of its own (confirming each report to the simulator).
class PalkRun {
public:
    PalkRun(const benchroad::RoadScene& Scene, sensorsim::Options Sim) {
        static int s_Count = 0;
        installtree::TreeOptions o;
        o.Root = Scene.Dir() + "/run" + std::to_string(++s_Count);
        o.Scene = Scene.SceneDir();
        o.Palk = PALK_PROGRAM;
        o.Script = PULL_KDU_CONFIG_SCRIPT;
        if (!installtree::WriteTree(o, &m_Tree, &m_Error)) return;
        std::filesystem::create_directories(m_Tree.Root + "/cwd");
        Sim.BindAddress = "127.0.0.1";
        Sim.ImagePort = m_Tree.Port.KduBtm;
        Sim.StipPort = m_Tree.Port.KduStip;
        Sim.ConfirmPort = m_Tree.Port.Confirm;
        Sim.SequenceOffset = kSequenceOffset;
        m_Sim = std::make_unique<sensorsim::SensorSim>(Scene.Stream(), Sim);
        m_Sim->SetFrameWrittenHook([this](uint32_t Sequence, Clock::time_point At) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Written[Sequence] = At;
            m_LastWritten = Sequence;
            m_Changed.notify_all();
        });
        if (!m_Sim->Start(&m_Error)) return;
        m_Palk = servicetest::SpawnProgram({m_Tree.Root + "/bin/palk"}, m_Tree.Environment, m_Tree.Root + "/cwd",
                                           m_Tree.Root + "/palk.out");
        if (m_Palk <= 0) {
            m_Error = "cannot start palk";
            return;
        }
        if (!fwtest::WaitFor([&] {
                return fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.run").find("StartService OK,") !=
                       std::string::npos;
            })) {
            m_Error = "palk did not start: " + fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.run");
            return;
        }
        m_Client = std::thread([this] { ClientLoop(); });
        m_Ok = true;
    }

    ~PalkRun() {
        m_StopClient = true;
        m_A7.Stop();
        if (m_Client.joinable()) m_Client.join();
        if (m_Palk > 0) {
            kill(m_Palk, SIGUSR1);
            int status = 0;
            if (!fwtest::WaitFor([&] { return waitpid(m_Palk, &status, WNOHANG) == m_Palk; })) {
                kill(m_Palk, SIGKILL);
                waitpid(m_Palk, nullptr, 0);
            }
        }
        if (m_Sim) m_Sim->Stop();
        const key_t key = ftok((m_Tree.Root + "/shm.key").c_str(), 1);
        const int id = key == -1 ? -1 : shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }

    bool Ok() const { return m_Ok; }
    const std::string& Error() const { return m_Error; }
    pid_t Pid() const { return m_Palk; }

    // The first sequence written after a report arrived (so that the controller is
    // connected and the road warm); 0 when no report comes within a minute.
    uint32_t FirstFlowing() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Changed.wait_for(lock, std::chrono::minutes(1), [&] { return !m_Arrived.empty(); })) return 0;
        const uint32_t after = m_LastWritten + 1;
        if (!m_Changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_Written.count(after) > 0; })) return 0;
        return after;
    }

    // Latencies of the sequences From .. From + Count - 1: waits until the last is written
    // and then until every report has come or a second has passed without one. The
    // sequences with no report are counted in *Missing.
    std::vector<double> Latencies(uint32_t From, uint32_t Count, uint32_t* Missing) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const uint32_t last = From + Count - 1;
        m_Changed.wait_for(lock, std::chrono::minutes(2), [&] { return m_Written.count(last) > 0; });
        auto complete = [&] {
            for (uint32_t s = From; s <= last; ++s) {
                if (m_Arrived.count(s) == 0) return false;
            }
            return true;
        };
        while (!complete()) {
            const size_t before = m_Arrived.size();
            m_Changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_Arrived.size() != before; });
            if (m_Arrived.size() == before) break;
        }
        std::vector<double> out;
        *Missing = 0;
        for (uint32_t s = From; s <= last; ++s) {
            const auto w = m_Written.find(s);
            const auto a = m_Arrived.find(s);
            if (w == m_Written.end() || a == m_Arrived.end()) {
                ++*Missing;
                continue;
            }
            out.push_back(MsBetween(w->second, a->second));
        }
        return out;
    }

    uint64_t Reports() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Arrived.size();
    }
    uint64_t FramesWritten() const { return m_Sim ? m_Sim->FramesWritten() : 0; }

private:
    void ClientLoop() {
        sensorsim::ConfirmationSender confirm(m_Tree.Port.Confirm);
        while (!m_StopClient) {
            std::string error;
            if (!m_A7.Connect("127.0.0.1", m_Tree.Port.Report, &error)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            m_A7.Run(
                [&](const a7client::Report& r) {
                    const Clock::time_point now = Clock::now();
                    {
                        std::lock_guard<std::mutex> lock(m_Mutex);
                        m_Arrived.emplace(r.Frame1, now);
                        m_Changed.notify_all();
                    }
                    confirm.Send(r.Frame1);
                },
                &error);
            m_A7.Close();
        }
    }

    installtree::Tree m_Tree;
    bool m_Ok = false;
    std::string m_Error;
    std::unique_ptr<sensorsim::SensorSim> m_Sim;
    pid_t m_Palk = -1;
    a7client::A7Client m_A7;
    std::thread m_Client;
    std::atomic<bool> m_StopClient{false};
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<uint32_t, Clock::time_point> m_Written;
    std::map<uint32_t, Clock::time_point> m_Arrived;
    uint32_t m_LastWritten = 0;
};

// The scene, or null with the state skipped.
const benchroad::RoadScene* SceneOrSkip(benchmark::State& state) {
    std::string error;
    const benchroad::RoadScene* scene = benchroad::SharedScene("flow", kFrames, &error);
    if (scene == nullptr) state.SkipWithError(error.c_str());
    return scene;
}

// A palk run on the scene with the simulator's options, once its reports flow; *From is
// the first sequence written after the first report. Null with the state skipped otherwise.
std::unique_ptr<PalkRun> FlowingRun(benchmark::State& state, const benchroad::RoadScene& Scene,
                                    const sensorsim::Options& Sim, uint32_t* From) {
    auto run = std::make_unique<PalkRun>(Scene, Sim);
    if (!run->Ok()) {
        state.SkipWithError(run->Error().c_str());
        return nullptr;
    }
    *From = run->FirstFlowing();
    if (*From == 0) {
        state.SkipWithError("no report came");
        return nullptr;
    }
    return run;
}

void BM_PacketToReport(benchmark::State& state) {
    const bool paced = state.range(0) == 1;
    const benchroad::RoadScene* scene = SceneOrSkip(state);
    if (scene == nullptr) return;
    for (auto _ : state) {
        std::string error;
        const std::vector<double> reference = ReferenceLatencies(*scene, &error);
        if (reference.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        sensorsim::Options sim;
        sim.FrameByFrame = !paced;
        sim.Fps = 20.0;
        sim.Loop = true;
        uint32_t from = 0;
        const std::unique_ptr<PalkRun> run = FlowingRun(state, *scene, sim, &from);
        if (!run) return;
        uint32_t missing = 0;
        const std::vector<double> latencies = run->Latencies(from, kFrames, &missing);
        const double refP50 = benchroad::Percentile(reference, 0.50);
        const double refP99 = benchroad::Percentile(reference, 0.99);
        state.counters["p50_ms"] = benchroad::Percentile(latencies, 0.50);
        state.counters["p99_ms"] = benchroad::Percentile(latencies, 0.99);
        state.counters["ref_p50_ms"] = refP50;
        state.counters["ref_p99_ms"] = refP99;
        state.counters["p50_limit_ms"] = 1.25 * refP50 + 5.0;
        state.counters["p99_limit_ms"] = 1.5 * refP99 + 10.0;
        state.counters["missing"] = missing;
    }
    state.SetLabel(paced ? "20 fps" : "frame by frame");
}

void BM_IdleCpu(benchmark::State& state) {
    const benchroad::RoadScene* scene = SceneOrSkip(state);
    if (scene == nullptr) return;
    for (auto _ : state) {
        // The stream's last second, once: afterwards every connection stays silent.
        sensorsim::Options sim;
        sim.Fps = 20.0;
        sim.StartFrame = kFrames - 20;
        uint32_t from = 0;
        const std::unique_ptr<PalkRun> run = FlowingRun(state, *scene, sim, &from);
        if (!run) return;
        // The last frame written and palk settled on the silent sensor.
        const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
        while (run->FramesWritten() < 20 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double cpu0 = CpuSeconds(run->Pid());
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double cpu1 = CpuSeconds(run->Pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["cpu_share"] = (cpu1 - cpu0) / seconds;
        state.counters["reports"] = static_cast<double>(run->Reports());
    }
}

void BM_Rss(benchmark::State& state) {
    const benchroad::RoadScene* scene = SceneOrSkip(state);
    if (scene == nullptr) return;
    for (auto _ : state) {
        sensorsim::Options sim;
        sim.Fps = static_cast<double>(state.range(0));
        sim.Loop = true;
        uint32_t from = 0;
        const std::unique_ptr<PalkRun> run = FlowingRun(state, *scene, sim, &from);
        if (!run) return;
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_until(start + std::chrono::seconds(10));
        const uint64_t reports10 = run->Reports();
        const double rss10 = MedianRssOverSecond(run->Pid(), start + std::chrono::seconds(10));
        const double rssEnd = MedianRssOverSecond(run->Pid(), start + std::chrono::seconds(g_RssSeconds - 1));
        state.counters["rss_10s_mib"] = rss10;
        state.counters["rss_end_mib"] = rssEnd;
        state.counters["rss_ratio"] = rss10 > 0 ? rssEnd / rss10 : 0.0;
        state.counters["hwm_mib"] = StatusMiB(run->Pid(), "VmHWM");
        state.counters["reports_after_10s"] = static_cast<double>(run->Reports() - reports10);
        state.counters["seconds"] = g_RssSeconds;
    }
}

}  // namespace

BENCHMARK(BM_PacketToReport)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Rss)->Arg(20)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Our own flag: --e2e_rss_seconds=N, the length of BM_Rss's stream (at least 12).
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* flag = "--e2e_rss_seconds=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            g_RssSeconds = std::max(12, std::atoi(argv[i] + std::strlen(flag)));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The child is signalled at the end of every run; a closed peer never ends this process.
    signal(SIGPIPE, SIG_IGN);
    benchmark::ConsoleReporter report(benchmark::ConsoleReporter::OO_Tabular);
    report.SetOutputStream(&benchroad::MoveStdoutTo(std::filesystem::temp_directory_path() / "bench_e2e.out"));
    benchmark::RunSpecifiedBenchmarks(&report);
    benchroad::ReleaseFormsRoad();
    benchmark::Shutdown();
    return 0;
}
