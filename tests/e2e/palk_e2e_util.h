#pragma once

// What the end-to-end tests of palk share: palk and its sensor simulator run from an install
// tree as child processes (`Board`), the controller's stand-in in a thread of the test
// (`Controller`), both together for a single board (`PalkRun`), and tools run to their end.
// The sources that include this define the paths PALK_PROGRAM, PALK_SENSOR_SIM, PALK_SCORE and
// PULL_KDU_CONFIG_SCRIPT.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/value.h>

#include "a7_client.h"
#include "install_tree.h"

namespace palke2e {

// How long a tool a test runs may take before it is killed.
constexpr int kToolSeconds = 120;

// Runs a program to its end with its output into Out; the waitpid status, -1 when it failed
// or did not end within Seconds (it is killed then).
int RunTool(const std::vector<std::string>& Args, const std::string& Out, int Seconds = kToolSeconds);

// How long a simulator may take to load its scene.
constexpr int kSimReadySeconds = 300;

// How long the end-to-end tests wait without progress: no report (or no new frame) for this
// long means palk has stopped, however long the whole wait has lasted.
constexpr int kQuietSeconds = 60;

// Scores reports (JSON lines of the controller's stand-in) against a scene's truth.jsonl:
// palk-score --measurable --sensor Sensor --frame-offset FrameOffset --gate 50 --warmup 4,
// its files in Folder. True with its JSON summary in *Summary; false with *Error otherwise.
bool ScoreReports(const std::string& Truth, const std::string& Jsonl, int Sensor, int64_t FrameOffset,
                  const std::string& Folder, Json::Value* Summary, std::string* Error);

// Every value greater than the one before.
bool Rising(const std::vector<uint32_t>& Values);

// palk of one install tree and the simulator of the tree's sensor, as child processes; both
// are killed when the object goes. palk appends to its log files, so the logs read here
// begin where the last Start began.
class Board {
public:
    Board(installtree::Tree Tree, std::string Scene);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const installtree::Tree& Tree() const { return m_Tree; }

    // palk-sensor-sim with the tree's arguments followed by Extra (pacing, faults); true once
    // its output holds Ready (by default once it listens; an empty Ready: once started).
    bool StartSim(const std::vector<std::string>& Extra, const std::string& Ready = "image port");
    // Waits (up to kSimReadySeconds) for Line in the output of the simulator last started;
    // false at once when it has ended.
    bool WaitSim(const std::string& Line) const;
    // Signal to the simulator, then SIGKILL when it has not ended within kToolSeconds.
    void StopSim(int Signal = SIGTERM);
    // What the simulator last started has written so far (its standard output and error).
    std::string SimOutput() const;

    // Starts palk, run by Prefix when given (a program and its arguments, such as
    // unshare); true once this start has logged "StartService OK,".
    bool Start(const std::vector<std::string>& Prefix = {});
    // palk's process id (-1 when it is not running).
    pid_t Pid() const { return m_Palk; }
    // SIGUSR1, then palk's exit status (waitpid form; -1 when it did not end).
    int Stop();
    // palk's exit status once it ends by itself (-1 when it did not end).
    int WaitExit();
    void Kill();

    std::string RunLog() const;
    std::string DbgLog() const;
    // Both files of the device network library's log, oldest first (the whole files).
    std::string LibraryLog() const;
    bool Has(const std::string& Part) const { return RunLog().find(Part) != std::string::npos; }
    bool WaitLog(const std::string& Part) const;

private:
    installtree::Tree m_Tree;
    std::string m_Scene;
    pid_t m_Palk = -1;
    pid_t m_Sim = -1;
    int m_Sims = 0;
    std::string m_SimOut;
    size_t m_RunFrom = 0;
    size_t m_DbgFrom = 0;
};

// The controller's stand-in on a thread of its own: connects to the report port on loopback
// (again whenever the connection ends), keeps every report, and confirms each report's
// "FRAME1" to ConfirmPort and, with Confirm2Port, a non-zero "FRAME2" to that port (the
// slave's simulator), so that simulators paced frame by frame move on. Simulators of a pair
// on one timeline (Timeline set) are both confirmed with the master's moment: the slave's
// with "FRAME1" + Timeline (the slave's sequence offset less the master's), so that both
// move on to the same next frame whichever of the slave's frames palk paired.
class Controller {
public:
    Controller(int ReportPort, int ConfirmPort, int Confirm2Port = 0, std::optional<int64_t> Timeline = {});
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // "FRAME1" of every report so far.
    std::vector<uint32_t> Frames();
    std::vector<Json::Value> Reports();
    // Every report as one JSON line (what palk-a7-client writes for palk-score).
    std::string Jsonl();
    uint64_t Malformed() const { return m_Malformed; }
    // The waits below go on while reports arrive: each ends when what it waits for has come,
    // or once no report has arrived for kQuietSeconds.
    // Waits for a report past FRAME1 Frame.
    bool ReportsPast(uint32_t Frame);
    // Waits for a report, from the From-th on, for which Match holds.
    bool WaitReport(size_t From, const std::function<bool(const Json::Value&)>& Match);
    // Drops the connection once after the next report; the client connects again.
    void Drop() { m_Drop = true; }

private:
    void Loop();
    // Waits, on the report count, until Done holds (called under m_Mutex) or no report has
    // arrived for kQuietSeconds.
    bool WaitProgress(const std::function<bool()>& Done);

    int m_ReportPort;
    int m_ConfirmPort;
    int m_Confirm2Port;
    std::optional<int64_t> m_Timeline;
    a7client::A7Client m_A7;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Drop{false};
    std::atomic<uint64_t> m_Malformed{0};
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;  // a report came
    std::vector<uint32_t> m_Frames;
    std::vector<Json::Value> m_Reports;
    std::string m_Jsonl;
    std::thread m_Thread;
};

// What a single-board run changes of the plain one: palk-config edits of its tree, and a
// program that runs palk (see Board::Start).
struct RunExtras {
    std::vector<std::pair<std::string, std::string>> Edits;
    std::vector<std::string> Prefix;
};

// One single-board run: a tree of its own below Dir (recording on), the simulator frame by
// frame, palk started, and the controller's stand-in once palk has started.
class PalkRun {
public:
    PalkRun(const std::string& Dir, const std::string& Scene, const std::vector<std::string>& SimExtra,
            const RunExtras& Extras = RunExtras());

    bool Ok() const { return m_Ok; }
    const installtree::Tree& Tree() const { return m_Board->Tree(); }
    pid_t Pid() const { return m_Board->Pid(); }

    void StartSim(const std::vector<std::string>& Extra);
    void StopSim(int Signal = SIGTERM) { m_Board->StopSim(Signal); }

    std::vector<uint32_t> Frames() { return m_A7 ? m_A7->Frames() : std::vector<uint32_t>(); }
    std::string Jsonl() { return m_A7 ? m_A7->Jsonl() : std::string(); }
    uint64_t Malformed() const { return m_A7 ? m_A7->Malformed() : 0; }
    bool ReportsPast(uint32_t Frame) { return m_A7 && m_A7->ReportsPast(Frame); }
    int Stop() { return m_Board->Stop(); }

    std::string RunLog() const { return m_Board->RunLog(); }
    std::string DbgLog() const { return m_Board->DbgLog(); }
    std::string LibraryLog() const { return m_Board->LibraryLog(); }
    bool Has(const std::string& Part) const { return m_Board->Has(Part); }
    bool WaitLog(const std::string& Part) { return m_Board->WaitLog(Part); }
    void DropClient() {
        if (m_A7) m_A7->Drop();
    }

private:
    bool m_Ok = false;
    std::unique_ptr<Board> m_Board;
    std::unique_ptr<Controller> m_A7;  // declared last: it goes first
};

}  // namespace palke2e
