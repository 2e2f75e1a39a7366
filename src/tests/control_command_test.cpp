// Device control commands: the programs they run (through a recording runner), the
// clock they set (through a recording clock setter), and the delayed reboot on the
// task queue pumped with chosen times. Local time is UTC.

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control_command.h"
#include "deep_learning_process_server.h"
#include "osal/command_runner.h"
#include "osal/cross_platform_utils.h"
#include "service_test_util.h"
#include "test_util.h"

namespace {

using Argv = std::vector<std::string>;

// Seconds since the epoch at 2023-01-01 00:00:00 UTC, as the expected date text and log lines
// below confirm.
constexpr uint32_t kNewYear2023 = 1672531200u;

class ControlCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TZ=UTC0 with tzset makes the code's local-time texts UTC; TearDown drops the variable
        // first and calls tzset again so later tests see the restored zone.
        m_Tz = std::make_unique<fwtest::ScopedEnv>("TZ", "UTC0");
        tzset();
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
        // Clock sets are recorded, not applied, and answer m_ClockError, which a test sets to make
        // the set fail.
        SetClockSetter([this](const timeval& t) {
            m_Set.push_back(t);
            return m_ClockError;
        });
    }
    void TearDown() override {
        // Cleared first: the installed setter captures this, and must not outlive the fixture.
        SetClockSetter(nullptr);
        m_Log.reset();
        m_Tz.reset();
        tzset();
    }

    std::vector<std::string> RunLog() {
        // Drained first so lines logged just before the call are in the file.
        fwtest::DrainLogs();
        return servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")));
    }

    // One number on the scale Synchronize takes; the reboot test counts a second as 1000000 of it.
    static uint64_t MonotonicNow() {
        timeval tv {};
        gettimeofday_monotonic(&tv, nullptr);
        return TimevalToUInt64(&tv);
    }

    std::unique_ptr<fwtest::ScopedEnv> m_Tz;
    std::unique_ptr<fwtest::ScopedLogRoot> m_Log;
    std::vector<timeval> m_Set;
    int m_ClockError = 0;
    ControlCommand m_Command;
};

TEST_F(ControlCommandTest, SetSystemTimeRunsDateThenHwclockAndReportsEitherFailure) {
    struct Row {
        const char* name;
        int dateExit;
        int hwclockExit;
        XXX_RESULT expected;
        const char* resultLine;
    };
    // 256 is the raw wait status of exit code 1 (the code times 256); the result line follows
    // hwclock, while a failed date adds its own "date result=256" line, as the check below
    // expects.
    const Row rows[] = {
        {"both succeed", 0, 0, XXX_OK, "SetSystemTime, system result=0"},
        {"date fails", 1, 0, XXX_E_FAIL, "SetSystemTime, system result=0"},
        {"hwclock fails", 0, 1, XXX_E_FAIL, "SetSystemTime, system result=256"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Argv> calls;
        palk::SetCommandRunner([&](const Argv& argv) {
            calls.push_back(argv);
            // The runner answers by program name, so each row picks the date and hwclock exits
            // separately.
            return palk::RecordingCommandRunner::Exited(argv[0] == "date" ? row.dateExit : row.hwclockExit);
        });
        // The log keeps growing across rows; only lines after this count belong to the row.
        const size_t before = RunLog().size();
        EXPECT_EQ(row.expected, m_Command.SetSystemTime(8, kNewYear2023, 123456));
        palk::SetCommandRunner(nullptr);

        // Both programs run even when date fails. The date text is MMDDhhmmYYYY.ss in local time:
        // 01 01 00 00 2023 .00.
        EXPECT_EQ((std::vector<Argv>{{"date", "010100002023.00"}, {"hwclock", "-w"}}), calls);
        const std::vector<std::string> all = RunLog();
        const std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_TRUE(servicetest::AnyContains(fresh, row.resultLine));
        EXPECT_EQ(row.dateExit != 0, servicetest::AnyContains(fresh, "SetSystemTime, date result=256"));
    }
    // The member goes only through the command runner; the clock setter is never reached.
    EXPECT_TRUE(m_Set.empty());
}

TEST_F(ControlCommandTest, DateTextFollowsTheLocalTime) {
    palk::RecordingCommandRunner runner;
    // 2024-02-29 23:59:58 UTC, a leap day, in a zone five hours ahead: 1 March 04:59:58.
    fwtest::ScopedEnv tz("TZ", "PLK-5");
    tzset();
    EXPECT_EQ(XXX_OK, m_Command.SetSystemTime(0, 1709251198u, 0));
    ASSERT_EQ(2u, runner.Calls().size());
    // Same layout: 03 01 04 59 2024 .58, the shifted local time.
    EXPECT_EQ((Argv{"date", "030104592024.58"}), runner.Calls()[0]);
}

TEST_F(ControlCommandTest, FreeSetSystemTimeSetsTheClockToTheMillisecond) {
    palk::RecordingCommandRunner runner;
    struct Row {
        uint32_t milliseconds;
        XXX_RESULT expected;
        bool set;
        const char* line;
    };
    // tv_usec is the milliseconds times 1000 (5 gives 5000); 999 is the last accepted value and
    // 1000 is refused before the setter is called.
    const Row rows[] = {
        {0, XXX_OK, true, "SetSystemTime, set time:date 2023-01-01 00:00:00.000"},
        {5, XXX_OK, true, "SetSystemTime, set time:date 2023-01-01 00:00:00.005"},
        {999, XXX_OK, true, "SetSystemTime, set time:date 2023-01-01 00:00:00.999"},
        {1000, XXX_E_FAIL, false, "SetSystemTime, millisecond out of range:1000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.milliseconds);
        m_Set.clear();
        EXPECT_EQ(row.expected, SetSystemTime(0, kNewYear2023, row.milliseconds));
        ASSERT_EQ(row.set ? 1u : 0u, m_Set.size());
        if (row.set) {
            EXPECT_EQ(static_cast<time_t>(kNewYear2023), m_Set[0].tv_sec);
            EXPECT_EQ(static_cast<suseconds_t>(row.milliseconds) * 1000, m_Set[0].tv_usec);
        }
        const std::vector<std::string> lines = RunLog();
        EXPECT_TRUE(servicetest::AnyContains(lines, row.line));
    }
    EXPECT_TRUE(runner.Calls().empty());  // the date text is only logged
}

TEST_F(ControlCommandTest, FreeSetSystemTimeReportsAFailedClockCall) {
    // EPERM makes the call fail only after the set was attempted and its date text logged.
    m_ClockError = EPERM;
    EXPECT_EQ(XXX_E_FAIL, SetSystemTime(0, kNewYear2023, 5));
    ASSERT_EQ(1u, m_Set.size());
    const std::vector<std::string> lines = RunLog();
    EXPECT_TRUE(servicetest::AnyContains(lines, "SetSystemTime, set time:date 2023-01-01 00:00:00.005"));
    EXPECT_TRUE(servicetest::AnyContains(lines, "SetSystemTime, failed to set the clock, errno=" +
                                                    std::to_string(EPERM)));
}

TEST_F(ControlCommandTest, UpgradeControlReturnsAtOnceAndRebootsWhenTheQueueIsPumpedASecondLater) {
    palk::RecordingCommandRunner runner;
    TimerTaskQueue queue;
    ASSERT_EQ(XXX_OK, queue.Initialize());
    std::unique_ptr<VrdRunParameterSet> set(new VrdRunParameterSet());
    // The reboot is scheduled on the queue handed in through the parameter set.
    set->TaskQueue = &queue;

    // Sentinels: the call must set the length to 0 and leave the reply bytes untouched.
    uint32_t replyLength = 77;
    const uint8_t request[3] = {1, 2, 3};
    uint8_t reply[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // Before and after bracket the call, so the due time lies between before and after plus one
    // second, whatever the call took.
    const uint64_t before = MonotonicNow();
    EXPECT_EQ(XXX_OK, m_Command.UpgradeControl(set.get(), 42, request, sizeof(request), reply, &replyLength));
    const uint64_t after = MonotonicNow();
    EXPECT_EQ(0u, replyLength);
    EXPECT_EQ(9, reply[0]);
    EXPECT_TRUE(runner.Calls().empty());
    EXPECT_EQ(1u, queue.GetTaskNumber());

    // Due one second after the call: not yet just before it, run once it has passed.
    EXPECT_EQ(XXX_OK, queue.Synchronize(before + 1000000 - 1));
    EXPECT_TRUE(runner.Calls().empty());
    EXPECT_FALSE(servicetest::AnyContains(RunLog(), "RebootMachine"));
    EXPECT_EQ(XXX_OK, queue.Synchronize(after + 1000000));
    EXPECT_EQ((std::vector<Argv>{{"reboot"}}), runner.Calls());
    EXPECT_TRUE(servicetest::AnyContains(RunLog(), "RebootMachine, system result=0"));
    // The reboot task runs once and leaves the queue.
    EXPECT_EQ(0u, queue.GetTaskNumber());
    EXPECT_EQ(XXX_OK, queue.Deinitialize());
}

TEST_F(ControlCommandTest, RebootMachineLogsTheRawWaitStatus) {
    palk::RecordingCommandRunner runner(palk::RecordingCommandRunner::Exited(1));
    // Called directly with a null argument, it still runs reboot.
    RebootMachine(nullptr);
    EXPECT_EQ((std::vector<Argv>{{"reboot"}}), runner.Calls());
    EXPECT_TRUE(servicetest::AnyContains(RunLog(), "RebootMachine, system result=256"));
}

TEST_F(ControlCommandTest, UpgradeControlWithoutReplyLengthOrQueueStillReturnsZero) {
    palk::RecordingCommandRunner runner;
    // No reply length, queue or buffers: still OK, and nothing is run at once.
    EXPECT_EQ(XXX_OK, m_Command.UpgradeControl(nullptr, 0, nullptr, 0, nullptr, nullptr));
    EXPECT_TRUE(runner.Calls().empty());
}

TEST_F(ControlCommandTest, GetFWVersionLeavesTheBufferUnchanged) {
    char buffer[16];
    // Filled with 'x' so any write, a terminator included, shows up.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(XXX_OK, m_Command.GetFWVersion(buffer, sizeof(buffer)));
    EXPECT_EQ(std::string(sizeof(buffer), 'x'), std::string(buffer, sizeof(buffer)));
}

}  // namespace
