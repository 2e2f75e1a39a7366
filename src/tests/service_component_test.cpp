// The service component through test doubles: every failure row of Init with its line
// and returned text, the heartbeat thread around a failing start of the service,
// ThreadsExit's bounded wait, and the small helpers (IsIFrame, GetCurrentPath).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/initcontainer.h"
#include "data_collecter.h"
#include "deep_learning_process_server.h"
#include "service_test_util.h"
#include "test_util.h"

using namespace TovraneSpace;
using servicetest::Edits;

namespace {

// Each test runs with its own log root and a fresh temporary working directory. A service is built
// only when RunInit is called, so TearDown has to handle a fixture that never created one.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
        m_Dir = fwtest::MakeTempDir("svccomp");
        char cwd[4096] = {};
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_OldCwd = cwd;
        // The configuration files are written by relative name, so the service under test finds
        // them in this directory.
        ASSERT_EQ(chdir(m_Dir.c_str()), 0);
    }
    void TearDown() override {
        // Exit comes first so that the heartbeat thread sees the exit flag and stops waiting
        // before the service is destroyed.
        if (m_Service) m_Service->Exit();
        // The heartbeat thread reads the service: wait for its end mark first.
        for (int i = 0; i < 6000 && g_HeartbeatProcessThreadWorking.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_Service.reset();
        // Puts back the real sleep, because one test replaces it with a recorder.
        SetThreadsExitSleep(nullptr);
        EXPECT_EQ(chdir(m_OldCwd.c_str()), 0);
        // The log root closes before its directory is removed.
        m_Log.reset();
        fwtest::RemoveTree(m_Dir);
    }

    // The configuration files in the working directory.
    void WriteConfiguration(const Edits& edits) {
        std::string text = service_config::ComposeWith(edits);
        FILE* f = fopen("default_palk_config.xml", "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }

    // Each call replaces the previous service, which destroys it.
    KTErrorDef RunInit(const ServiceSeams& seams) {
        m_Service = std::make_unique<DeepLearningProcessServer>(seams);
        return m_Service->Init();
    }

    // Flushes pending log output, then keeps only the messages that begin with "exit because", the
    // lines Init writes when it gives up.
    std::vector<std::string> ErrorLines() {
        fwtest::DrainLogs();
        std::vector<std::string> out;
        for (const std::string& m : servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")))) {
            if (m.rfind("exit because", 0) == 0) out.push_back(m);
        }
        return out;
    }

    std::unique_ptr<fwtest::ScopedLogRoot> m_Log;
    std::unique_ptr<DeepLearningProcessServer> m_Service;
    std::string m_Dir, m_OldCwd;
};

// line is the one run-log message expected, text is the exact m_ErrorInfo, and arrange bends the
// seams, the configuration edits or the files in the directory to provoke that failure.
struct FailureRow {
    const char* line;
    const char* text;
    std::function<void(ServiceSeams&, Edits&, const std::string& dir)> arrange;
};

TEST_F(ComponentTest, EveryInitFailureGivesItsLineAndText) {
    // The expected texts are compared byte for byte, so their spelling and spacing must match what
    // Init returns exactly.
    const std::vector<FailureRow> rows = {
        {"exit because of no enough memory to init network", "no enough memory to iinit network",
         [](ServiceSeams& s, Edits&, const std::string&) { s.NewNetworkInitializer = [] { return nullptr; }; }},
        {"exit because of no enough memory to init configuration manager",
         "no enough memory to init configuration manager",
         [](ServiceSeams& s, Edits&, const std::string&) { s.NewConfigurationManager = [] { return nullptr; }; }},
        {"exit because of no enough memory to init command controller", "no enough memory to init command controller",
         [](ServiceSeams& s, Edits&, const std::string&) { s.NewControlCommand = [] { return nullptr; }; }},
        {"exit because of no enough memory to init data collecter", "no enough memory to init data collecter",
         [](ServiceSeams& s, Edits&, const std::string&) { s.NewDataCollecter = [] { return nullptr; }; }},
        {"exit because failed to open configuration file", "failed to open configuration file",
         [](ServiceSeams&, Edits&, const std::string& dir) { fwtest::RemoveTree(dir + "/default_palk_config.xml"); }},
        {"exit because failed to load configuration file", "failed to load configuration file",
         [](ServiceSeams&, Edits&, const std::string& dir) {
             // A truncated user file next to a valid default file makes the open succeed and the
             // load fail.
             FILE* f = fopen((dir + "/user_palk_config.xml").c_str(), "wb");
             fputs("<cd_configurations name=palk><configuration", f);
             fclose(f);
         }},
        {"exit because of no enough memory to init timer queue", " no enough memory to init timer queue",
         [](ServiceSeams& s, Edits&, const std::string&) { s.NewTaskQueue = [] { return nullptr; }; }},
        {"exit because failed to init timer queue", "failed to init timer queue",
         [](ServiceSeams& s, Edits&, const std::string&) {
             // The queue object exists but its setup returns an error, which is distinct from the
             // allocation failure in the row above.
             s.InitializeTaskQueue = [](TimerTaskQueue&) { return XXX_E_MUTEX_INIT; };
         }},
        {"exit because failed to load common configuration item", "failed to load common configuration item",
         [](ServiceSeams&, Edits& e, const std::string&) { e.push_back({"--drop", "control_center/vendor_name"}); }},
        {"exit because failed to load heartbeat configuration item", "failed to load heartbeat configuration item",
         [](ServiceSeams&, Edits& e, const std::string&) {
             e.push_back({"--drop", "common_config/daemon_listen_socket_port"});
         }},
        {"exit because failed to start heartbeat", "failed to start heartbeat",
         [](ServiceSeams&, Edits& e, const std::string&) {
             // A host name instead of a numeric address is enough to make the heartbeat start
             // fail.
             e.push_back({"--set", "common_config/daemon_listen_socket_addr=localhost"});
         }},
        {"exit because failed to StartService", "failed to StartService",
         [](ServiceSeams& s, Edits&, const std::string&) {
             s.StartService = [](TaskQueuePtr, VrdRunParameterSet*) { return XXX_E_FAIL; };
         }},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.line);
        // Calling TearDown then SetUp gives every row a fresh directory, log and service. The
        // framework's own TearDown cleans up after the last row.
        TearDown();
        SetUp();
        ServiceSeams seams;
        Edits edits;
        // The default file is always written first, so rows that only change seams still get past
        // opening and loading. Rows that add edits rewrite it afterwards.
        WriteConfiguration({});
        row.arrange(seams, edits, m_Dir);
        if (!edits.empty()) WriteConfiguration(edits);
        const KTErrorDef result = RunInit(seams);
        EXPECT_EQ(result.m_ErrorSrc, ErrorGlobal);
        // Every failure row reports the global source with number 2; only the text and log line
        // tell them apart.
        EXPECT_EQ(result.m_ErrorNo, 2u);
        EXPECT_EQ(result.m_ErrorInfo, row.text);
        EXPECT_EQ(ErrorLines(), std::vector<std::string>{row.line});
    }
}

TEST_F(ComponentTest, SuccessfulInitFillsTheParameterSetAndTimeouts) {
    WriteConfiguration({});
    std::atomic<int> started{0};
    ServiceSeams seams;
    seams.StartService = [&](TaskQueuePtr queue, VrdRunParameterSet* set) {
        ++started;
        // The component keeps its own reference: this copy is one more.
        EXPECT_GE(queue.GetRefCount(), 2);
        EXPECT_EQ(set->TaskQueue, queue.GetPtr());
        // The link exit flag is already set when the service is started.
        EXPECT_TRUE(set->KduBCTMExitFlag.load());
        return XXX_OK;
    };
    const KTErrorDef result = RunInit(seams);
    EXPECT_EQ(result.m_ErrorNo, 0u) << result.m_ErrorInfo;
    EXPECT_EQ(started.load(), 1);
    VrdRunParameterSet& set = m_Service->GetParameterSet();
    EXPECT_NE(set.ConfigurationManager, nullptr);
    EXPECT_NE(set.CommandController, nullptr);
    EXPECT_NE(set.Collecter, nullptr);
    // The model and algorithm paths are derived from the container's configuration folder, not
    // from the working directory.
    const std::string config = InitContainer::Instance().GetConfigPath();
    EXPECT_EQ(std::string(set.CommonConfiguration.ModelConfigPath), config + "/model_config");
    EXPECT_EQ(std::string(set.CommonConfiguration.AlgoConfigPath), config + "/track_param");
    EXPECT_STREQ(set.CommonConfiguration.ModuleName, "palk");
    const int64_t* timeouts = m_Service->GetTimeoutList();
    // The first five timeouts are fixed values, and reading index 31 requires the list to have at
    // least 32 entries.
    EXPECT_EQ(std::vector<int64_t>(timeouts, timeouts + 5), (std::vector<int64_t>{50, 500, 10, 50, 0}));
    EXPECT_EQ(timeouts[31], 0);
    EXPECT_TRUE(ErrorLines().empty());
}

// The supervision pumps the service's timed task queue (the recorder's file rotation
// runs there): a task due now runs at the next SecLoop, on the caller's thread.
TEST_F(ComponentTest, SecLoopRunsTheTasksThatFellDue) {
    WriteConfiguration({});
    ServiceSeams service;
    service.StartService = [](TaskQueuePtr, VrdRunParameterSet*) { return XXX_OK; };
    ASSERT_EQ(RunInit(service).m_ErrorNo, 0u);
    SupervisionSeams seams;
    // A fixed clock makes the due check depend only on each task's delay.
    seams.Clock = [] { return uint64_t(500000); };
    SetSupervisionSeams(seams);
    // The callbacks capture nothing, so the counter is static for them to reach it. It is reset
    // because a static keeps its value between runs.
    static int ran = 0;
    ran = 0;
    TimerTaskQueue* queue = m_Service->GetParameterSet().TaskQueue;
    ASSERT_NE(queue->Schedule1(0, [](void*) { ++ran; }, nullptr, nullptr), nullptr);
    // 3600u * 1000000u is 3,600,000,000, which still fits in 32-bit unsigned. That delay is so far
    // past the fixed clock that the task stays queued, leaving one task after SecLoop.
    ASSERT_NE(queue->Schedule1(3600u * 1000000u, [](void*) { ran += 100; }, nullptr, nullptr), nullptr);
    m_Service->SecLoop();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue->GetTaskNumber(), 1u);
    // Restores the default seams and clears the receive time left from the run under the fixed
    // clock, so later tests start clean.
    SetSupervisionSeams(SupervisionSeams());
    g_LastReceiveImageTimeInMsec[0] = 0;
}

// A master whose slave does not answer: every supervision call logs the silence and tries
// the link again. A failed try pauses the container thread for a second, and the container's
// next call comes right after the pause; the link is still due then.
TEST_F(ComponentTest, AFailedSlaveReconnectionIsTriedAgainAtTheNextCall) {
    // Master mode pointing at a loopback port that was free when chosen, so the slave connection
    // is refused.
    WriteConfiguration({{"--set", "stream_center/work_mode=1"},
                        {"--set", "stream_center/master_slave_config/slave_ip=127.0.0.1"},
                        {"--set", "stream_center/master_slave_config/slave_port=" +
                                      std::to_string(servicetest::FreeLoopbackPort(SOCK_STREAM))}});
    ServiceSeams service;
    service.StartService = [](TaskQueuePtr, VrdRunParameterSet* set) {
        set->CommonConfiguration.KduNumber = 0;  // the slave alone
        return XXX_OK;
    };
    ASSERT_EQ(RunInit(service).m_ErrorNo, 0u);
    // Presence state is global; it is reset before and after the test so that no other test sees
    // this one's failures.
    g_SlaveX3Presence.Reset();
    uint64_t now = 1000000;
    SupervisionSeams seams;
    seams.Clock = [&] { return now; };
    // The pause moves the fake clock forward instead of sleeping, so each failed try's one-second
    // pause takes no real time.
    seams.Pause = [&](uint32_t ms) { now += ms; };
    SetSupervisionSeams(seams);
    fwtest::DrainLogs();
    // Only messages logged after this point are checked.
    const size_t before = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run"))).size();
    for (int call = 0; call < 4; ++call) {
        const uint64_t began = now;
        m_Service->SecLoop();
        // Example: a call starting at 1,000,000 whose failed try pauses 1000 ends at 1,001,000,
        // which equals began plus 1000. The next call then comes at once, and the link must still
        // be due.
        now = std::max(now, began + 1000);  // once a second, or at once after a longer call
    }
    SetSupervisionSeams(SupervisionSeams());
    g_SlaveX3Presence.Reset();
    fwtest::DrainLogs();
    std::vector<std::string> lines = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")));
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> checks;
    for (const std::string& l : lines) {
        if (l == "App error code: E2015") checks.push_back("E2015");
        if (l.rfind("ReconnectSlaveX3, failed, slave x3 ip:127.0.0.1", 0) == 0) checks.push_back("failed");
    }
    EXPECT_EQ(checks, (std::vector<std::string>{"E2015", "failed", "E2015", "failed", "E2015", "failed", "E2015",
                                                "failed"}));
}

TEST_F(ComponentTest, FailedStartServiceAfterAHeartbeatLeavesTheThreadUntilExit) {
    servicetest::UdpReceiver daemon;
    WriteConfiguration({{"--set", "common_config/daemon_listen_socket_port=" + std::to_string(daemon.Port())},
                        {"--set", "common_config/application_name=palk-test"}});
    std::vector<uint8_t> datagram;
    ServiceSeams seams;
    seams.StartService = [&](TaskQueuePtr, VrdRunParameterSet*) {
        // Reading the datagram inside StartService shows that the first heartbeat is already sent
        // before the service start is attempted.
        datagram = daemon.Next();
        return XXX_E_FAIL;
    };
    const KTErrorDef result = RunInit(seams);
    EXPECT_EQ(result.m_ErrorInfo, "failed to StartService");
    ASSERT_EQ(datagram.size(), 1044u);
    // The application name is read as a terminated string starting at byte 20 of the 1044-byte
    // datagram.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(datagram.data()) + 20), "palk-test");
    EXPECT_TRUE(g_HeartbeatProcessThreadWorking.load());
    m_Service->Exit();
    // The thread's wait is cut short by the exit flag; wait on its end mark.
    for (int i = 0; i < 6000 && g_HeartbeatProcessThreadWorking.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(g_HeartbeatProcessThreadWorking.load());
    // Exit sets the global exit flag that the heartbeat thread's wait watches.
    EXPECT_TRUE(g_ThreadExitFlag.load());
}

TEST_F(ComponentTest, ThreadsExitWaitsFiveTimesTenMillisecondsAtMost) {
    std::vector<uint32_t> waits;
    // Records each wait instead of sleeping, so the test measures how many waits ThreadsExit makes
    // and how long each one is.
    SetThreadsExitSleep([&](uint32_t ms) { waits.push_back(ms); });

    // No heartbeat thread: the flag is set, nothing is waited for.
    g_HeartbeatProcessThreadWorking = false;
    g_ThreadExitFlag = false;
    ThreadsExit();
    EXPECT_TRUE(g_ThreadExitFlag.load());
    EXPECT_TRUE(waits.empty());

    // A thread that never reports its end.
    g_HeartbeatProcessThreadWorking = true;
    ThreadsExit();
    // A thread that never ends gets exactly five waits of 10 ms each, after which ThreadsExit
    // returns anyway.
    EXPECT_EQ(waits, (std::vector<uint32_t>(5, 10)));

    // A thread that ends during the third wait.
    waits.clear();
    SetThreadsExitSleep([&](uint32_t ms) {
        waits.push_back(ms);
        if (waits.size() == 3) g_HeartbeatProcessThreadWorking = false;
    });
    g_HeartbeatProcessThreadWorking = true;
    ThreadsExit();
    // ThreadsExit checks the flag again after each wait, so it stops right after the third one.
    EXPECT_EQ(waits.size(), 3u);
    // The flag is global, so it is cleared for the tests that follow.
    g_HeartbeatProcessThreadWorking = false;
}

TEST(ServiceHelpers, IsIFrameTable) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool result;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 1, 0x65}, true},   // IDR slice behind a four-byte start code
        {{0, 0, 1, 0x67, 0}, true},   // sequence parameter set
        {{0, 0, 1, 0x68, 0}, true},   // picture parameter set
        {{0, 0, 1, 0x41, 0}, false},  // non-IDR slice (type 1)
        {{0, 0, 1, 0x75, 0}, false},  // type 21
        {{0, 0, 0, 0, 1}, false},     // no start code at the beginning
    };
    for (const Case& c : cases) {
        // Each case has five bytes. On failure the message prints bytes 3 and 4, the header byte
        // positions for three- and four-byte start codes.
        EXPECT_EQ(IsIFrame(c.bytes.data()), c.result) << int(c.bytes[3]) << "," << int(c.bytes[4]);
    }
}

TEST(ServiceHelpers, GetCurrentPathIsTheExecutablesFolderWithOneSlash) {
    char expected[4096] = {};
    // readlink does not terminate the text; the zeroed buffer and the size minus one leave a
    // terminating zero behind it.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
    std::string folder(expected);
    // Keeps everything up to and including the last slash, so the expected folder ends in exactly
    // one slash.
    folder = folder.substr(0, folder.rfind('/') + 1);

    char buffer[4096];
    memset(buffer, 0, sizeof(buffer));
    ASSERT_EQ(GetCurrentPath(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(std::string(buffer), folder);
    // Every byte after the path stays zero, so GetCurrentPath writes nothing past its text.
    for (size_t i = folder.size(); i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 0) << i;

    // A buffer too small for the path gives a terminated text or a failure, never an
    // unterminated one.
    char small[8];
    memset(small, 0, sizeof(small));
    // Eight bytes are too few for any realistic executable path, so this checks the truncation
    // behaviour.
    const int32_t rc = GetCurrentPath(small, sizeof(small));
    EXPECT_LT(strnlen(small, sizeof(small)), sizeof(small));
    if (rc == 0) {
        // A success on the small buffer must still end in the folder's slash.
        EXPECT_EQ(small[strlen(small) - 1], '/');
    }
}

}  // namespace
