// Process life of a program on the framework, run as a child from a temporary install
// tree (<tree>/bin/framework_test_app, <tree>/config/system.json, "KTNotDeamon" set):
// the start-up records, the stop by SIGUSR1 and by UserExit, the watchdog stopping the
// stamp as the daemon stand-in sees it, the crash dump of a real fault, and the edges of
// start-up and crash: a control block that cannot be attached, a block whose record count
// is 0, the repeat-run refusal leaving the running instance's record alone, the dump
// beginning with the handler's own frame, and a crash before the file thread wrote.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/control_key_file.h"
#include "KTglobaldef/appsignal.h"
#include "test_util.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace TovraneSpace;

namespace {

const char* const kSystemJson = fwtest::kSystemJsonTemplate;
using fwtest::WaitFor;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One install tree with its own control block.
class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Tree = fwtest::MakeTempDir("proc");
        fs::create_directories(m_Tree + "/bin");
        fs::create_directories(m_Tree + "/config");
        m_App = m_Tree + "/bin/framework_test_app";
        fs::copy_file(FRAMEWORK_TEST_APP, m_App);
        m_KeyFile = m_Tree + "/shm.key";
        ASSERT_TRUE(WriteUnusedControlKeyFile(m_KeyFile)) << strerror(errno);
        m_KeyEnv = std::make_unique<fwtest::ScopedEnv>(kControlShmKeyFileEnv, m_KeyFile.c_str());
        m_DaemonEnv = std::make_unique<fwtest::ScopedEnv>("KTNotDeamon", "1");
        m_Control = std::make_unique<AppControl>();
        ASSERT_TRUE(m_Control->IsOK());
    }

    void TearDown() override {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Control && m_Control->GetShmId() >= 0) shmctl(m_Control->GetShmId(), IPC_RMID, nullptr);
        m_Control.reset();
        fwtest::RemoveTree(m_Tree);
    }

    void WriteConfig(const std::string& text) {
        std::string t = text;
        const size_t at = t.find("@LOG@");
        if (at != std::string::npos) t.replace(at, 5, m_Tree + "/log");
        std::ofstream(m_Tree + "/config/system.json") << t;
    }

    // Starts the program (or the stand-in) with output to a file.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& out) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }

    // `env` (when given) holds a change of the environment for this start only.
    void StartApp(const std::vector<std::string>& args, std::unique_ptr<fwtest::ScopedEnv> env = nullptr) {
        m_Pid = Spawn(m_App, args, Out());
        env.reset();
        ASSERT_GT(m_Pid, 0);
    }

    // The exit status of the program (waitpid status); -1 when it did not end within 60 s.
    int WaitApp() {
        int status = 0;
        bool done = WaitFor([&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; });
        if (!done) return -1;
        m_Pid = -1;
        return status;
    }

    // Runs the program to its end.
    int RunApp(const std::vector<std::string>& args, std::unique_ptr<fwtest::ScopedEnv> env = nullptr) {
        StartApp(args, std::move(env));
        return WaitApp();
    }

    std::string Out() const { return m_Tree + "/out.txt"; }
    std::string Stdout() const { return fwtest::ReadFile(Out()); }
    std::string RunLog() const { return fwtest::ReadFile(m_Tree + "/log/palk/palk.run"); }
    std::string DbgLog() const { return fwtest::ReadFile(m_Tree + "/log/palk/palk.dbg"); }
    std::string Dump() const { return m_App + ".dump"; }

    // The block as another program sees it.
    AppControlAll* Block() {
        void* p = shmat(m_Control->GetShmId(), nullptr, 0);
        return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<AppControlAll*>(p);
    }

    // The demangler of the C++ runtime may allocate inside the crash handler (a known
    // limit of the dump's symbol names); ThreadSanitizer would report that and exit
    // instead of letting the signal end the process. Children started while the
    // returned guard lives are told not to report it.
    static std::unique_ptr<fwtest::ScopedEnv> AllowSignalUnsafeCalls() {
        const char* old = getenv("TSAN_OPTIONS");
        const std::string saved = old ? old : "";
        const std::string value = saved + (saved.empty() ? "" : ":") + "report_signal_unsafe=0";
        return std::make_unique<fwtest::ScopedEnv>("TSAN_OPTIONS", value.c_str());
    }

    // One look of the daemon stand-in at the block: pid and stamp of the palk record.
    bool StandInSees(uint64_t& pid, uint64_t& stamp) {
        const std::string out = m_Tree + "/standin.txt";
        pid_t p = Spawn(DAEMON_STANDIN, {"--count", "1"}, out);
        if (p <= 0) return false;
        int status = 0;
        waitpid(p, &status, 0);
        const std::string text = fwtest::ReadFile(out);
        const size_t at = text.find("\npalk pid=");
        if (at == std::string::npos) return false;
        unsigned long long p1 = 0, s1 = 0, age = 0;
        if (sscanf(text.c_str() + at + 1, "palk pid=%llu stamp=%llu age=%llums", &p1, &s1, &age) != 3) return false;
        pid = p1;
        stamp = s1;
        return true;
    }

    std::string m_Tree, m_App, m_KeyFile;
    std::unique_ptr<fwtest::ScopedEnv> m_KeyEnv, m_DaemonEnv;
    std::unique_ptr<AppControl> m_Control;
    pid_t m_Pid = -1;
};

// Lines of `text` that are one of `wanted`, in order of appearance.
std::vector<std::string> Pick(const std::string& text, const std::vector<std::string>& wanted) {
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        for (const std::string& w : wanted) {
            if (l == w) got.push_back(l);
        }
    }
    return got;
}

const std::vector<std::string> kLifeLines = {
    "DummyA Init", "DummyB Init", "DummyC Init", "DummyA Start", "DummyB Start", "DummyC Start",
    "DummyA PreExit", "DummyB PreExit", "DummyC PreExit", "DummyA Exit", "DummyB Exit", "DummyC Exit"};
const std::vector<std::string> kStopLines = {"DummyA PreExit", "DummyB PreExit", "DummyC PreExit",
                                             "DummyA Exit", "DummyB Exit", "DummyC Exit"};

struct StartCase {
    const char* name;
    bool writeConfig;
    std::string config;
    std::vector<std::string> args;
    const char* stdoutLine;  // printed by the container
    const char* record;      // "src,no,info", or nullptr for success
};

TEST_F(ProcessTest, StartUpRecords) {
    std::string noPrintsec = kSystemJson;
    noPrintsec.replace(noPrintsec.find(", \"printsec\": 60"), 16, "");
    std::string noMaxNum = noPrintsec;
    noMaxNum.replace(noMaxNum.find(" \"MaxNum\": 5,"), 13, "");
    const StartCase cases[] = {
        {"missing configuration", false, "", {}, "AppStart:Config init error", "1,3,Config not exist"},
        {"two keys missing", true, noMaxNum, {},
         "Config Load item defect, Keys=|/Counter/printsec|/logconfig/MaxNum", "1,2,Config Load error"},
        {"stamp 99 ms old", true, kSystemJson, {"--stamp-age", "99"}, "Repeat run.", "1,2,Repeat run"},
        {"stamp same millisecond", true, kSystemJson, {"--stamp-age", "0"}, "Repeat run.", "1,2,Repeat run"},
        {"stamp 100 ms old", true, kSystemJson, {"--stamp-age", "100", "--exit-after-start"},
         "palk init OK,pid=", nullptr},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_Tree + "/config/system.json");
        if (c.writeConfig) WriteConfig(c.config);
        const int status = RunApp(c.args);
        const std::string out = Stdout();
        EXPECT_TRUE(Contains(out, c.stdoutLine)) << out;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (c.record != nullptr) {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_TRUE(Contains(out, std::string("init result: ") + c.record + "\n")) << out;
            // No component was initialised, yet every one is stopped.
            EXPECT_EQ(Pick(out, kLifeLines), kStopLines) << out;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Pick(out, kLifeLines), kLifeLines) << out;
        }
    }
}

TEST_F(ProcessTest, FailingInitStopsTheStartButStopsEveryComponent) {
    WriteConfig(kSystemJson);
    const int status = RunApp({"--fail-init", "DummyB"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = Stdout();
    EXPECT_TRUE(Contains(out, "init result: 1,7,dummy failure\n")) << out;
    const std::vector<std::string> expected = {"DummyA Init", "DummyB Init", "DummyA PreExit", "DummyB PreExit",
                                               "DummyC PreExit", "DummyA Exit", "DummyB Exit", "DummyC Exit"};
    EXPECT_EQ(Pick(out, kLifeLines), expected) << out;
    const std::string run = RunLog();
    EXPECT_TRUE(Contains(run, "#DummyBerrSrc=1,errNo=7,errInfo=dummy failure\n")) << run;
    EXPECT_TRUE(Contains(run, "#DummyA init OK,InitOneDelay=")) << run;
    EXPECT_FALSE(Contains(run, "Thread_InitContainer1")) << run;  // the worker was never made
    EXPECT_TRUE(Contains(run, "#palk exit")) << run;
}

TEST_F(ProcessTest, SigUsr1StopsInOrder) {
    WriteConfig(kSystemJson);
    StartApp({});
    ASSERT_TRUE(WaitFor([&] { return Contains(Stdout(), "DummyA sees the main loop"); })) << Stdout();
    ASSERT_EQ(kill(m_Pid, SIGUSR1), 0);
    const int status = WaitApp();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = Stdout();
    EXPECT_EQ(Pick(out, kLifeLines), kLifeLines) << out;
    EXPECT_TRUE(Contains(out, "main loop left")) << out;
    const std::string run = RunLog();
    EXPECT_TRUE(Contains(run, "#user stop app, signal=10\n")) << run;
    EXPECT_TRUE(Contains(run, "#palk init OK,pid=")) << run;
    EXPECT_TRUE(Contains(run, "#Thread_InitContainer init OK,InitOneDelay=")) << run;
    // The stop line comes before the exit line.
    EXPECT_LT(run.find("user stop app"), run.find("#palk exit"));
}

// A stop asked for while the components start is kept: the start goes on and the main loop
// then stops in order (the default action of SIGUSR1 would end the process at once).
TEST_F(ProcessTest, SigUsr1DuringTheStartStopsInOrderOnceStarted) {
    WriteConfig(kSystemJson);
    const std::string hold = m_Tree + "/go";
    StartApp({"--hold-init", hold});
    ASSERT_TRUE(WaitFor([&] { return Contains(Stdout(), "DummyA holds its Init"); })) << Stdout();
    ASSERT_EQ(kill(m_Pid, SIGUSR1), 0);
    std::ofstream(hold) << "go\n";
    const int status = WaitApp();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = Stdout();
    EXPECT_EQ(Pick(out, kLifeLines), kLifeLines) << out;
    EXPECT_TRUE(Contains(RunLog(), "#user stop app, signal=10\n")) << RunLog();
}

// Also: "KTNotDeamon" set but empty keeps the program in the foreground (same process,
// standard output still there).
TEST_F(ProcessTest, UserExitStopsWithoutSignalLine) {
    WriteConfig(kSystemJson);
    fwtest::ScopedEnv emptyDaemonSwitch("KTNotDeamon", "");
    StartApp({"--exit-after-start"});
    const pid_t pid = m_Pid;
    const int status = WaitApp();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Contains(Stdout(), "palk init OK,pid=" + std::to_string(pid) + "\n")) << Stdout();
    EXPECT_TRUE(Contains(Stdout(), "main loop left")) << Stdout();
    const std::string run = RunLog();
    EXPECT_TRUE(Contains(run, "#palk exit")) << run;
    EXPECT_FALSE(Contains(run, "user stop app")) << run;
}

// A worker with a 1 s watchdog blocks: the container stops the stamp for good, and
// the stand-in sees a stamp that no longer moves while the process lives on.
TEST_F(ProcessTest, BlockedWorkerStopsTheStamp) {
    if (std::string(DAEMON_STANDIN).empty()) GTEST_SKIP() << "tools are not built";
    WriteConfig(kSystemJson);
    const std::string block = m_Tree + "/block";
    StartApp({"--block-file", block});
    ASSERT_TRUE(WaitFor([&] { return Contains(Stdout(), "DummyA sees the main loop"); })) << Stdout();

    uint64_t pid = 0, first = 0, later = 0;
    ASSERT_TRUE(StandInSees(pid, first));
    EXPECT_EQ(pid, static_cast<uint64_t>(m_Pid));
    ASSERT_TRUE(WaitFor([&] { return StandInSees(pid, later) && later != first; })) << "stamp never advanced";

    std::ofstream(block) << "block\n";
    ASSERT_TRUE(WaitFor([&] { return Contains(DbgLog(), "#DummyWorker AppDog set restart.\n"); })) << DbgLog();
    uint64_t stopped = 0, after = 0;
    ASSERT_TRUE(StandInSees(pid, stopped));
    // Two more once-a-second checks go by: the stamp stays where it stopped.
    ASSERT_TRUE(WaitFor([&] {
        const std::string dbg = DbgLog();
        size_t n = 0;
        for (size_t at = dbg.find(" Need Restart, pid="); at != std::string::npos;
             at = dbg.find(" Need Restart, pid=", at + 1))
            ++n;
        return n >= 2;
    })) << DbgLog();
    ASSERT_TRUE(StandInSees(pid, after));
    EXPECT_EQ(after, stopped);
    EXPECT_EQ(pid, static_cast<uint64_t>(m_Pid));
    EXPECT_TRUE(Contains(RunLog(), "#ThreadDog DummyWorker1 lost\n")) << RunLog();

    ASSERT_EQ(kill(m_Pid, SIGUSR1), 0);
    const int status = WaitApp();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A fatal condition: the reason reaches the run log, the status is 255, and no
// component is stopped (no destructors, no ordered stop).
TEST_F(ProcessTest, FatalExitFlushesTheReason) {
    WriteConfig(kSystemJson);
    const int status = RunApp({"--fatal"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_TRUE(Contains(RunLog(), "#App error code: E2004\n")) << RunLog();
    EXPECT_FALSE(Contains(Stdout(), "DummyA PreExit")) << Stdout();
}

TEST_F(ProcessTest, StandInSetsTheSwitches) {
    if (std::string(DAEMON_STANDIN).empty()) GTEST_SKIP() << "tools are not built";
    ASSERT_TRUE(m_Control->NeedWatchApp());
    ASSERT_TRUE(m_Control->NeedDogApp());
    const std::string out = m_Tree + "/standin.txt";
    pid_t p = Spawn(DAEMON_STANDIN, {"--set-watch", "off", "--set-dog", "off", "--debug", "palk", "on"}, out);
    ASSERT_GT(p, 0);
    int status = 0;
    waitpid(p, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << fwtest::ReadFile(out);
    EXPECT_FALSE(m_Control->NeedWatchApp());
    EXPECT_FALSE(m_Control->NeedDogApp());
    EXPECT_TRUE(m_Control->GetData(AppPalk)->m_DebugLog.IsValid());
    EXPECT_FALSE(m_Control->GetData(Appsarn)->m_DebugLog.IsValid());
    const std::string text = fwtest::ReadFile(out);
    EXPECT_TRUE(Contains(text, "switches: watch=off dog=off\n")) << text;
    EXPECT_TRUE(Contains(text, "\npalk pid=0 never stamped debug=on\n")) << text;
    // A wrong option is refused with the usage text.
    p = Spawn(DAEMON_STANDIN, {"--set-dog", "maybe"}, out);
    waitpid(p, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_TRUE(Contains(fwtest::ReadFile(out), "usage: daemon_standin")) << fwtest::ReadFile(out);
}

// A real fault after the main loop began: the dump next to the executable, the old
// oversized dump moved to ".bak", the log written out, and death by the same signal.
TEST_F(ProcessTest, CrashDumpAfterARealSegv) {
    WriteConfig(kSystemJson);
    const size_t oldSize = static_cast<size_t>(kCrashDumpMaxSize) + 1;
    {
        std::ofstream old(Dump(), std::ios::binary);
        old << std::string(oldSize, 'x');
    }
    StartApp({"--crash"}, AllowSignalUnsafeCalls());
    const pid_t pid = m_Pid;
    const int status = WaitApp();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << Stdout();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::error_code ec;
    EXPECT_EQ(fs::file_size(Dump() + ".bak", ec), oldSize);
    const std::string dump = fwtest::ReadFile(Dump());
    std::istringstream in(dump);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(fwtest::Like(line, "@@@@@@@@@@@@@@.@@@ pid=" + std::to_string(pid))) << line;
    int index = 0;
    bool namedFrame = false;
    bool ended = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            ended = true;
            break;
        }
        const std::string head = "\tstack dump [" + std::to_string(index) + "]  ";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
        if (Contains(line, "framework_test_app : DummyComponent::CrashNow()+0x")) namedFrame = true;
        ++index;
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(std::getline(in, line));  // one block only
    EXPECT_GT(index, 2);
    EXPECT_LE(index, 50);
    EXPECT_TRUE(namedFrame) << dump;
    EXPECT_TRUE(Contains(RunLog(), "#DummyA crashes now\n")) << RunLog();
}


// The messages of a log (what follows the '#' of each line).
std::string Messages(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        const size_t hash = l.find('#');
        if (hash != std::string::npos) out += l.substr(hash + 1) + "\n";
    }
    return out;
}

// Without "KTNotDeamon" the program detaches, as it starts on the board: the started
// process returns at once with 0, and the daemon runs under a pid and in a session of its
// own, feeds its stamp in the control block and stops in order on SIGUSR1.
TEST_F(ProcessTest, WithoutTheForegroundSwitchTheProgramDetaches) {
    WriteConfig(kSystemJson);
    // The daemon's parent ends at once: the daemon is handed to this process, which can
    // then wait for its end.
    struct Subreaper {
        Subreaper() { ok = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
        ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
        bool ok;
    } subreaper;
    ASSERT_TRUE(subreaper.ok) << strerror(errno);
    StartApp({}, std::make_unique<fwtest::ScopedEnv>("KTNotDeamon", nullptr));
    const pid_t started = m_Pid;
    const int status = WaitApp();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The daemon names itself in the run log.
    pid_t daemonPid = -1;
    ASSERT_TRUE(WaitFor([&] {
        const std::string run = RunLog();
        const size_t at = run.find("#palk init OK,pid=");
        if (at == std::string::npos) return false;
        daemonPid = static_cast<pid_t>(atol(run.c_str() + at + strlen("#palk init OK,pid=")));
        return true;
    })) << RunLog();
    m_Pid = daemonPid;  // ended by TearDown should a check below fail
    EXPECT_NE(daemonPid, started);
    EXPECT_EQ(getsid(daemonPid), daemonPid);
    EXPECT_NE(getsid(daemonPid), getsid(0));
    // Its standard output is no longer the file the starting process wrote to.
    EXPECT_FALSE(Contains(Stdout(), "palk init OK")) << Stdout();

    // Its stamp in the control block advances.
    AppControlData* record = m_Control->GetData(AppPalk);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(WaitFor([&] { return record->m_Pid == static_cast<uint64_t>(daemonPid); }));
    const uint64_t first = record->m_Dog;
    EXPECT_TRUE(WaitFor([&] { return record->m_Dog != first; })) << "stamp never advanced";

    ASSERT_TRUE(WaitFor([&] { return Contains(RunLog(), "#DummyA sees the main loop\n"); })) << RunLog();
    ASSERT_EQ(kill(daemonPid, SIGUSR1), 0);
    const int daemonStatus = WaitApp();
    ASSERT_TRUE(WIFEXITED(daemonStatus)) << daemonStatus;
    EXPECT_EQ(WEXITSTATUS(daemonStatus), 0);
    const std::string run = RunLog();
    EXPECT_EQ(Pick(Messages(run), kLifeLines), kLifeLines) << run;
    EXPECT_TRUE(Contains(run, "#user stop app, signal=10\n")) << run;
    EXPECT_TRUE(Contains(run, "#palk exit")) << run;
}

// No control block: refused before anything else, every component still stopped.
TEST_F(ProcessTest, BlockNotAttachedIsRefused) {
    WriteConfig(kSystemJson);
    fwtest::ScopedEnv noKey(kControlShmKeyFileEnv, (m_Tree + "/no-such-key-file").c_str());
    const int status = RunApp({});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = Stdout();
    EXPECT_TRUE(Contains(out, "\nAppControl share mem is null\n")) << out;
    EXPECT_TRUE(Contains(out, "init result: 1,1,share mem is null\n")) << out;
    EXPECT_EQ(Pick(out, kLifeLines), kStopLines) << out;
    // Logged before any configuration was read: still inside the install tree.
    EXPECT_TRUE(Contains(RunLog(), "#InitContainer init error. errSrc=1,errNo=1,errInfo=share mem is null\n"))
        << RunLog();
}

// The repeat-run check reads this application's record as the stamp is written,
// whatever record count the block holds: a block counting 0 records does not turn
// every start into "Repeat run".
TEST_F(ProcessTest, RecordCountDoesNotFakeARunningInstance) {
    WriteConfig(kSystemJson);
    AppControlAll* block = Block();
    ASSERT_NE(block, nullptr);
    block->m_Num = 0;
    const int status = RunApp({"--exit-after-start"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << Stdout();
    EXPECT_FALSE(Contains(Stdout(), "Repeat run.")) << Stdout();
    EXPECT_TRUE(Contains(Stdout(), "palk init OK,pid=")) << Stdout();
    EXPECT_NE(static_cast<uint64_t>(block->m_AppControlData[AppPalk].m_Dog), 0u);  // it stamped
    shmdt(block);
}

// A refused second instance leaves the running one's record as it was.
TEST_F(ProcessTest, RepeatRunLeavesTheRecordAlone) {
    WriteConfig(kSystemJson);
    AppControlAll* block = Block();
    ASSERT_NE(block, nullptr);
    block->m_AppControlData[AppPalk].m_Pid = 424242;
    const int status = RunApp({"--stamp-age", "50"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Contains(Stdout(), "Repeat run.\n")) << Stdout();
    EXPECT_EQ(static_cast<uint64_t>(block->m_AppControlData[AppPalk].m_Pid), 424242u);
    EXPECT_EQ(Pick(Stdout(), kLifeLines), kStopLines) << Stdout();
    EXPECT_TRUE(Contains(RunLog(), "#InitContainer init error. errSrc=1,errNo=2,errInfo=Repeat run\n")) << RunLog();
    shmdt(block);
}

// The dump's first frame is the crash handler itself.
TEST_F(ProcessTest, CrashDumpBeginsWithTheHandler) {
    WriteConfig(kSystemJson);
    const int status = RunApp({"--crash"}, AllowSignalUnsafeCalls());
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << Stdout();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string dump = fwtest::ReadFile(m_App + ".dump");
    // The first frame of the program itself is the handler (a sanitizer's own
    // interceptor of the back-trace call may come before it).
    std::istringstream in(dump);
    std::string line, first;
    ASSERT_TRUE(std::getline(in, line));  // time line
    while (std::getline(in, line) && !line.empty()) {
        if (Contains(line, "framework_test_app : ")) {
            first = line;
            break;
        }
    }
    EXPECT_TRUE(Contains(first, "framework_test_app : TovraneSpace::SigAppCore(int, siginfo_t*, void*)+0x")) << dump;
    EXPECT_FALSE(Contains(dump, "WriteCrash")) << dump;
}

// A crash before the log-file thread has written anything (here it never runs): the
// reason still reaches the run log, because the start-up's lines were written out when
// the main loop began and the crash path knows the file.
TEST_F(ProcessTest, CrashReasonReachesTheLogWithoutTheFileThread) {
    WriteConfig(kSystemJson);
    const int status = RunApp({"--no-file-thread", "--crash"}, AllowSignalUnsafeCalls());
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << Stdout();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string run = RunLog();
    EXPECT_TRUE(Contains(run, "#palk init OK,pid=")) << run;
    EXPECT_TRUE(Contains(run, "#DummyA crashes now\n")) << run;
}

}  // namespace
