// Start-up and crash edges of a program on the framework, run as a child from a
// temporary install tree (<tree>/bin/framework_test_app, <tree>/config/system.json,
// "KTNotDeamon" set): the control block that cannot be attached, a block whose record
// count is 0, the repeat-run refusal leaving the running instance's record alone, and
// the crash dump beginning with the handler's own frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/appcontrol.h"
#include "test_util.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace TovraneSpace;

namespace {

const char* const kSystemJson = R"({
    "logconfig": { "path": "@LOG@", "MaxNum": 5, "runsize": 20971520,
                   "dbgsize": 209715200, "statsize": 20971520 },
    "Counter": { "DelayRate": 2, "printsec": 60 }
})";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lines of the dummy components' life cycle, in order of appearance.
std::vector<std::string> LifeLines(const std::string& text) {
    static const char* const kWords[] = {" Init", " Start", " PreExit", " Exit"};
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Dummy", 0) != 0 || l.find(' ') != 6) continue;
        for (const char* w : kWords) {
            if (l.compare(6, std::string::npos, w) == 0) got.push_back(l);
        }
    }
    return got;
}

class StartupEdgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Tree = fwtest::MakeTempDir("edge");
        fs::create_directories(m_Tree + "/bin");
        fs::create_directories(m_Tree + "/config");
        m_App = m_Tree + "/bin/framework_test_app";
        fs::copy_file(FRAMEWORK_TEST_APP, m_App);
        const std::string keyFile = m_Tree + "/shm.key";
        std::ofstream(keyFile) << "key\n";
        m_KeyEnv = std::make_unique<fwtest::ScopedEnv>(kControlShmKeyFileEnv, keyFile.c_str());
        m_DaemonEnv = std::make_unique<fwtest::ScopedEnv>("KTNotDeamon", "1");
        testing::internal::CaptureStdout();
        m_Control = std::make_unique<AppControl>();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(m_Control->IsOK());
        std::string cfg = kSystemJson;
        cfg.replace(cfg.find("@LOG@"), 5, m_Tree + "/log");
        std::ofstream(m_Tree + "/config/system.json") << cfg;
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

    // Runs the program to its end (at most 60 s); the waitpid status, -1 on time-out.
    int RunApp(const std::vector<std::string>& args) {
        std::vector<std::string> all{m_App};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const int rc = posix_spawn(&m_Pid, m_App.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            m_Pid = -1;
            return -1;
        }
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                m_Pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // The block as another program sees it.
    AppControlAll* Block() {
        void* p = shmat(m_Control->GetShmId(), nullptr, 0);
        return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<AppControlAll*>(p);
    }

    std::string Out() const { return m_Tree + "/out.txt"; }
    std::string Stdout() const { return fwtest::ReadFile(Out()); }
    std::string RunLog() const { return fwtest::ReadFile(m_Tree + "/log/palk/palk.run"); }

    std::string m_Tree, m_App;
    std::unique_ptr<fwtest::ScopedEnv> m_KeyEnv, m_DaemonEnv;
    std::unique_ptr<AppControl> m_Control;
    pid_t m_Pid = -1;
};

const std::vector<std::string> kStopLines = {"DummyA PreExit", "DummyB PreExit", "DummyC PreExit",
                                             "DummyA Exit",    "DummyB Exit",    "DummyC Exit"};

// No control block: refused before anything else, every component still stopped.
TEST_F(StartupEdgeTest, BlockNotAttachedIsRefused) {
    fwtest::ScopedEnv noKey(kControlShmKeyFileEnv, (m_Tree + "/no-such-key-file").c_str());
    const int status = RunApp({});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = Stdout();
    EXPECT_TRUE(Contains(out, "\nAppControl share mem is null\n")) << out;
    EXPECT_TRUE(Contains(out, "init result: 1,1,share mem is null\n")) << out;
    EXPECT_EQ(LifeLines(out), kStopLines) << out;
    // Logged before any configuration was read: still inside the install tree.
    EXPECT_TRUE(Contains(RunLog(), "#InitContainer init error. errSrc=1,errNo=1,errInfo=share mem is null\n"))
        << RunLog();
}

// The repeat-run check reads this application's record as the stamp is written,
// whatever record count the block holds: a block counting 0 records does not turn
// every start into "Repeat run".
TEST_F(StartupEdgeTest, RecordCountDoesNotFakeARunningInstance) {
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
TEST_F(StartupEdgeTest, RepeatRunLeavesTheRecordAlone) {
    AppControlAll* block = Block();
    ASSERT_NE(block, nullptr);
    block->m_AppControlData[AppPalk].m_Pid = 424242;
    const int status = RunApp({"--stamp-age", "50"});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(Contains(Stdout(), "Repeat run.\n")) << Stdout();
    EXPECT_EQ(static_cast<uint64_t>(block->m_AppControlData[AppPalk].m_Pid), 424242u);
    EXPECT_EQ(LifeLines(Stdout()), kStopLines) << Stdout();
    EXPECT_TRUE(Contains(RunLog(), "#InitContainer init error. errSrc=1,errNo=2,errInfo=Repeat run\n")) << RunLog();
    shmdt(block);
}

// The dump's first frame is the crash handler itself.
TEST_F(StartupEdgeTest, CrashDumpBeginsWithTheHandler) {
    const char* oldTsan = getenv("TSAN_OPTIONS");
    const std::string savedTsan = oldTsan ? oldTsan : "";
    fwtest::ScopedEnv tsan("TSAN_OPTIONS",
                           (savedTsan + (savedTsan.empty() ? "" : ":") + "report_signal_unsafe=0").c_str());
    const int status = RunApp({"--crash"});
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
TEST_F(StartupEdgeTest, CrashReasonReachesTheLogWithoutTheFileThread) {
    fwtest::ScopedEnv tsan("TSAN_OPTIONS", "report_signal_unsafe=0");
    const int status = RunApp({"--no-file-thread", "--crash"});
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << Stdout();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string run = RunLog();
    EXPECT_TRUE(Contains(run, "#palk init OK,pid=")) << run;
    EXPECT_TRUE(Contains(run, "#DummyA crashes now\n")) << run;
}

}  // namespace
