#include "palk_e2e_util.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <json/reader.h>
#include <json/writer.h>

#include "sensor_sim_confirm.h"
#include "service_test_util.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace palke2e {

int RunTool(const std::vector<std::string>& Args, const std::string& Out, int Seconds) {
    return servicetest::RunProgram(Args, Out, Seconds);
}

bool ScoreReports(const std::string& Truth, const std::string& Jsonl, int Sensor, int64_t FrameOffset,
                  const std::string& Folder, Json::Value* Summary, std::string* Error) {
    const std::string reports = Folder + "/reports.jsonl";
    const std::string summary = Folder + "/score.json";
    const std::string out = Folder + "/score.txt";
    // palk-score reads its reports from a file, so the JSON lines are written into Folder first.
    std::ofstream(reports) << Jsonl;
    const int status = RunTool({PALK_SCORE, Truth, reports, "--measurable", "--sensor", std::to_string(Sensor),
                                "--frame-offset", std::to_string(FrameOffset), "--gate", "50", "--warmup", "4",
                                "--json", summary},
                               out);
    // A status of -1 means RunTool failed or timed out; a non-zero exit also fails, and the error
    // carries the tool's output.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *Error = "palk-score failed: " + fwtest::ReadFile(out);
        return false;
    }
    std::istringstream in(fwtest::ReadFile(summary));
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, Summary, &errors)) {
        *Error = "palk-score's summary: " + errors;
        return false;
    }
    return true;
}

bool Rising(const std::vector<uint32_t>& Values) {
    // Starting at 1, an empty or one-element vector counts as rising; equal neighbours fail, e.g.
    // {3,4,4} gives false.
    for (size_t i = 1; i < Values.size(); ++i) {
        if (Values[i] <= Values[i - 1]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------

Board::Board(installtree::Tree Tree, std::string Scene) : m_Tree(std::move(Tree)), m_Scene(std::move(Scene)) {
    // Start spawns palk with this folder as its working folder, so it must exist first.
    fs::create_directories(m_Tree.Root + "/cwd");
}

Board::~Board() {
    // palk is killed before the simulator is stopped; then the shared memory segment keyed on the
    // tree's shm.key is removed if it exists (ftok or shmget failing leaves nothing to remove).
    Kill();
    StopSim();
    const key_t key = ftok((m_Tree.Root + "/shm.key").c_str(), 1);
    const int id = key == -1 ? -1 : shmget(key, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

bool Board::StartSim(const std::vector<std::string>& Extra, const std::string& Ready) {
    // Only one simulator per board: a running one is stopped before m_Sim is overwritten.
    StopSim();
    std::vector<std::string> args = {PALK_SENSOR_SIM, "--scene", m_Scene, "--sensor", std::to_string(m_Tree.Sensor),
                                     "--port", std::to_string(m_Tree.Port.KduBtm), "--stip-port",
                                     std::to_string(m_Tree.Port.KduStip), "--confirm-port",
                                     std::to_string(m_Tree.Port.Confirm)};
    args.insert(args.end(), Extra.begin(), Extra.end());
    // Each start writes to its own file (sim1.txt, sim2.txt, ...), so WaitSim cannot find the
    // Ready line of an earlier simulator.
    m_SimOut = m_Tree.Root + "/sim" + std::to_string(++m_Sims) + ".txt";
    m_Sim = servicetest::SpawnProgram(args, {}, "", m_SimOut);
    return m_Sim > 0 && (Ready.empty() || WaitSim(Ready));
}

bool Board::WaitSim(const std::string& Line) const {
    // Loading a scene (reading and encoding its frames) takes long on a busy machine.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kSimReadySeconds);
    for (;;) {
        if (fwtest::ReadFile(m_SimOut).find(Line) != std::string::npos) return true;
        // Ended (left for StopSim to reap): it will not print the line any more.
        siginfo_t ended {};
        // WNOWAIT leaves the ended child unreaped for StopSim; with WNOHANG, si_pid stays zero
        // unless the child has ended, so matching m_Sim means it is gone.
        if (std::chrono::steady_clock::now() >= limit ||
            (waitid(P_PID, static_cast<id_t>(m_Sim), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == m_Sim)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Board::StopSim(int Signal) {
    if (m_Sim <= 0) return;
    kill(m_Sim, Signal);
    // Waits up to kToolSeconds; m_Sim is cleared afterwards either way.
    servicetest::ReapWithin(m_Sim, kToolSeconds);
    m_Sim = -1;
}

bool Board::Start(const std::vector<std::string>& Prefix) {
    Kill();
    // The current sizes become the offsets RunLog and DbgLog skip, so only what this start appends
    // is read.
    m_RunFrom = fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.run").size();
    m_DbgFrom = fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.dbg").size();
    std::vector<std::string> program = Prefix;
    program.push_back(m_Tree.Root + "/bin/palk");
    m_Palk = servicetest::SpawnProgram(program, m_Tree.Environment, m_Tree.Root + "/cwd", m_Tree.Root + "/palk.out");
    // WaitLog looks only past m_RunFrom, so a "StartService OK," from an earlier start does not
    // count.
    return m_Palk > 0 && WaitLog("StartService OK,");
}

int Board::Stop() {
    if (m_Palk <= 0) return -1;
    kill(m_Palk, SIGUSR1);
    return WaitExit();
}

int Board::WaitExit() {
    if (m_Palk <= 0) return -1;
    int status = 0;
    // If the wait gives up, m_Palk stays set and Kill (also run by the destructor) still ends
    // palk.
    if (!fwtest::WaitFor([&] { return waitpid(m_Palk, &status, WNOHANG) == m_Palk; })) return -1;
    m_Palk = -1;
    return status;
}

void Board::Kill() {
    if (m_Palk <= 0) return;
    kill(m_Palk, SIGKILL);
    // A blocking wait is fine here because SIGKILL cannot be caught.
    waitpid(m_Palk, nullptr, 0);
    m_Palk = -1;
}

std::string Board::SimOutput() const { return m_SimOut.empty() ? std::string() : fwtest::ReadFile(m_SimOut); }

std::string Board::RunLog() const {
    const std::string text = fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.run");
    // A file shorter than the offset (e.g. truncated) is returned whole: with m_RunFrom 500 and
    // 200 bytes, all 200 come back.
    return text.size() >= m_RunFrom ? text.substr(m_RunFrom) : text;
}

std::string Board::DbgLog() const {
    const std::string text = fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.dbg");
    return text.size() >= m_DbgFrom ? text.substr(m_DbgFrom) : text;
}

std::string Board::LibraryLog() const {
    const std::string folder = m_Tree.Root + "/data/log/";
    return fwtest::ReadFile(folder + "LOG_ODM_System_2.txt") + fwtest::ReadFile(folder + "LOG_ODM_System_1.txt");
}

bool Board::WaitLog(const std::string& Part) const {
    return fwtest::WaitFor([&] { return Has(Part); });
}

// ---------------------------------------------------------------------------------------

Controller::Controller(int ReportPort, int ConfirmPort, int Confirm2Port, std::optional<int64_t> Timeline)
    : m_ReportPort(ReportPort), m_ConfirmPort(ConfirmPort), m_Confirm2Port(Confirm2Port), m_Timeline(Timeline) {
    // The thread starts only after every member is initialised; m_Thread is declared last.
    m_Thread = std::thread([this] { Loop(); });
}

Controller::~Controller() {
    // m_Stop is set before m_A7.Stop so that Loop, once Run returns, leaves its while loop instead
    // of reconnecting.
    m_Stop = true;
    m_A7.Stop();
    if (m_Thread.joinable()) m_Thread.join();
}

std::vector<uint32_t> Controller::Frames() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Frames;
}

std::vector<Json::Value> Controller::Reports() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Reports;
}

std::string Controller::Jsonl() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Jsonl;
}

bool Controller::WaitProgress(const std::function<bool()>& Done) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    size_t seen = m_Reports.size();
    // The quiet deadline restarts each time the count grows, so reports arriving every few seconds
    // keep the wait going without limit.
    auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kQuietSeconds);
    for (;;) {
        if (Done()) return true;
        if (m_Reports.size() != seen) {
            seen = m_Reports.size();
            quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kQuietSeconds);
        }
        // wait_until releases m_Mutex while waiting; Done is checked again after each wake-up,
        // spurious ones included.
        if (m_Arrived.wait_until(lock, quietUntil) == std::cv_status::timeout && m_Reports.size() == seen) {
            // Quiet for kQuietSeconds: the answer is one last check of Done.
            return Done();
        }
    }
}

bool Controller::ReportsPast(uint32_t Frame) {
    // The comparison is strict: ReportsPast(5) needs a FRAME1 of at least 6.
    return WaitProgress([&] { return !m_Frames.empty() && m_Frames.back() > Frame; });
}

bool Controller::WaitReport(size_t From, const std::function<bool(const Json::Value&)>& Match) {
    // next survives between calls of Done, so each report is passed to Match only once.
    size_t next = From;
    return WaitProgress([&] {
        for (; next < m_Reports.size(); ++next) {
            if (Match(m_Reports[next])) return true;
        }
        return false;
    });
}

void Controller::Loop() {
    sensorsim::ConfirmationSender confirm(m_ConfirmPort);
    std::unique_ptr<sensorsim::ConfirmationSender> confirm2;
    if (m_Confirm2Port != 0) confirm2 = std::make_unique<sensorsim::ConfirmationSender>(m_Confirm2Port);
    Json::StreamWriterBuilder line;
    line["indentation"] = "";
    while (!m_Stop) {
        std::string error;
        // The connection is retried every 50 ms until palk listens or the controller is stopped.
        if (!m_A7.Connect("127.0.0.1", m_ReportPort, &error)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        m_A7.Run(
            [&](const a7client::Report& r) {
                {
                    // All three containers grow under one lock, so Frames, Reports and the lines
                    // of Jsonl always have the same count.
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Frames.push_back(r.Frame1);
                    m_Reports.push_back(r.Value);
                    m_Jsonl += Json::writeString(line, r.Value) + "\n";
                }
                // The notification and the confirmations come after the lock is released, so
                // waiting threads are not blocked by the sends.
                m_Arrived.notify_all();
                confirm.Send(r.Frame1);
                if (confirm2 && m_Timeline) {
                    // The arithmetic is done in int64: with FRAME1 100 and Timeline -3, the slave
                    // is confirmed with 97.
                    confirm2->Send(static_cast<uint32_t>(static_cast<int64_t>(r.Frame1) + *m_Timeline));
                } else if (confirm2) {
                    // CheckReportText made "FRAME2" a string; digits only when well formed.
                    const std::string frame2 = r.Value["FRAME2"].asString();
                    uint32_t sequence = 0;
                    // A FRAME2 that is not well formed, or is 0, sends no confirmation to the
                    // slave.
                    if (sensorsim::ParseConfirmation(frame2.data(), frame2.size(), &sequence) && sequence != 0) {
                        confirm2->Send(sequence);
                    }
                }
                // exchange(false) clears the flag, so one Drop ends one connection.
                if (m_Drop.exchange(false)) m_A7.Stop();
            },
            &error, 0, [&](const std::string&) { ++m_Malformed; });
        // After Close, the loop connects again unless m_Stop is set.
        m_A7.Close();
    }
}

// ---------------------------------------------------------------------------------------

PalkRun::PalkRun(const std::string& Dir, const std::string& Scene, const std::vector<std::string>& SimExtra,
                 const RunExtras& Extras) {
    installtree::TreeOptions o;
    o.Edits = Extras.Edits;
    // The process-wide counter gives each run its own root below Dir: run1, run2, ...
    static int s_Count = 0;
    o.Root = Dir + "/run" + std::to_string(++s_Count);
    o.Scene = Scene;
    o.Palk = PALK_PROGRAM;
    o.Script = PULL_KDU_CONFIG_SCRIPT;
    o.Record = true;
    installtree::Tree tree;
    std::string error;
    m_Ok = installtree::WriteTree(o, &tree, &error);
    EXPECT_TRUE(m_Ok) << error;
    // The Board is built even when the tree failed, so Tree() and the log reads still work for the
    // failure messages.
    m_Board = std::make_unique<Board>(tree, Scene);
    if (!m_Ok) return;
    // The simulator is started before palk, so palk finds a sensor to connect to.
    StartSim(SimExtra);
    m_Ok = m_Board->Start(Extras.Prefix);
    EXPECT_TRUE(m_Ok) << RunLog();
    // The Controller exists only once palk has started; PalkRun's report accessors check m_A7 for
    // null.
    if (m_Ok) m_A7 = std::make_unique<Controller>(tree.Port.Report, tree.Port.Confirm);
}

void PalkRun::StartSim(const std::vector<std::string>& Extra) {
    // Frame-by-frame pacing always comes first, so the simulator moves on only as the Controller
    // confirms reports.
    std::vector<std::string> args = {"--frame-by-frame"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    EXPECT_TRUE(m_Board->StartSim(args)) << m_Board->SimOutput();
}

}  // namespace palke2e
