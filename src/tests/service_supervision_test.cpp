// The supervision on injected clocks: sensor image time-outs with the reconnection
// against loopback listeners, the decode-failure exit, and a master's view of its slave
// board with the work-mode switch written to the user configuration file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "link_test_util.h"
#include "osal/atomic_file.h"
#include "service_road_fakes.h"
#include "service_test_util.h"
#include "test_util.h"

using namespace roadtest;

namespace {

// A service whose supervision runs on a fake clock, with the seams recorded. Its
// intervals are 0 (no Init), so every step runs on every call.
class SupervisionTest : public ::testing::Test {
protected:
    // Each test starts with the clock at 100000 ms, no recorded pauses or exits, every channel's
    // last-image time at 0 and the slave presence cleared, so no test sees another test's state.
    void SetUp() override {
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
        m_Dir = fwtest::MakeTempDir("supervise");
        g_SlaveX3Presence.Reset();
        for (auto& t : g_LastReceiveImageTimeInMsec) t = 0;
        m_Now = 100000;
        m_Pauses.clear();
        m_UserExits = 0;
        m_FatalExits = 0;
        m_Seen = 0;
        m_SensorUp = false;
        // The seams are set before the service is built, so every clock read, pause and exit goes
        // to the recorders below instead of sleeping or ending the test process.
        SupervisionSeams seams;
        seams.Clock = [this] { return m_Now; };
        seams.Pause = [this](uint32_t ms) { m_Pauses.push_back(ms); };
        seams.UserExit = [this] { ++m_UserExits; };
        seams.FatalExit = [this] { ++m_FatalExits; };
        SetSupervisionSeams(seams);
        SetFrameFormPort(&m_Port);
        m_Service = std::make_unique<DeepLearningProcessServer>(ServiceSeams());
        // The store is built from the default composed configuration in the temporary directory;
        // the presence test later reads the user file back from that same directory.
        m_Store = servicetest::StoreFromText(m_Dir, service_config::ComposeWith({}));
        ASSERT_NE(m_Store.GetPtr(), nullptr);
        Set().ConfigurationManager = m_Store.GetPtr();
        // One sensor channel is checked by default; the slave presence tests set this to 0 so that
        // only the slave check runs.
        Set().CommonConfiguration.KduNumber = 1;
    }
    void TearDown() override {
        // The exit flag is raised before the channel is torn down, and the supervision seams and
        // the atomic-write hook are restored afterwards, so a later test never inherits a failing
        // save or a fake exit.
        Set().KduBCTMExitFlag = true;
        if (m_SensorUp) DeinitBCTM(&Set().KduBCTMInfo[0]);
        m_Service.reset();
        SetFrameFormPort(nullptr);
        SetSupervisionSeams(SupervisionSeams());
        palk::SetAtomicWriteBeforeRenameHook(nullptr);
        g_SlaveX3Presence.Reset();
        for (auto& t : g_LastReceiveImageTimeInMsec) t = 0;
        m_Log.reset();
        fwtest::RemoveTree(m_Dir);
    }

    VrdRunParameterSet& Set() { return m_Service->GetParameterSet(); }

    // Channel 0's data connection to `port` (not connected yet).
    void SensorAt(int port) {
        // Only the channel record is set up here; tests that need a live connection call
        // ConnectKduDevice themselves.
        ASSERT_TRUE(InitBCTM(0, "127.0.0.1", port, &Set().KduBCTMInfo[0], &Set()));
        m_SensorUp = true;
    }

    // The run log's messages since the last call.
    std::vector<std::string> NewLines() {
        fwtest::DrainLogs();
        const std::vector<std::string> all = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")));
        // The start is clamped with min so that a shorter log than the one already counted gives
        // every line instead of an iterator past the end.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_Seen, all.size())), all.end());
        m_Seen = all.size();
        return fresh;
    }
    static size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
        size_t n = 0;
        // rfind from position 0 only matches at the start, so this counts lines that begin with
        // the prefix.
        for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    std::unique_ptr<fwtest::ScopedLogRoot> m_Log;
    std::string m_Dir;
    uint64_t m_Now = 100000;
    std::vector<uint32_t> m_Pauses;
    int m_UserExits = 0;
    int m_FatalExits = 0;
    RecordingPort m_Port;
    ConfigurationManagerPtr m_Store{nullptr};
    std::unique_ptr<DeepLearningProcessServer> m_Service;
    bool m_SensorUp = false;
    size_t m_Seen = 0;
};

TEST_F(SupervisionTest, ImageTimeOutReconnectsInTheSameCall) {
    linktest::RawListener listener;
    SensorAt(listener.Port());
    ASSERT_TRUE(ConnectKduDevice(0, &Set()));
    // This drains the connection lines so that only the supervision call's lines are counted next.
    NewLines();

    g_LastReceiveImageTimeInMsec[0] = 50000;
    // 50999 - 50000 = 999 ms is under the one-second limit, so nothing is flagged; at 51000 the
    // gap is exactly 1000 and the channel is flagged.
    m_Now = 50999;
    m_Service->SecLoop();
    std::vector<std::string> lines = NewLines();
    EXPECT_EQ(Count(lines, "channel:0, not continously receive image"), 0u);
    EXPECT_EQ(Count(lines, "ReconnectKduDevice"), 0u);
    EXPECT_FALSE(Set().KduImgNotRcvFlag[0].load());

    // Bytes in the ring before the reconnection are gone after it.
    BCTMClientRcv(0, "0123456789", 10, &Set());
    // Ten bytes now sit in the ring; the check after the reconnection expects the ring empty
    // again.
    m_Now = 51000;
    m_Service->SecLoop();
    lines = NewLines();
    const std::vector<std::string> expected = {"channel:0, not continously receive image, l/c:50000/51000",
                                               "App error code: E2001",
                                               "ReconnectKduDevice, channel0, reconnecting",
                                               "DisconnectKduDevice, channel0, disconnecting",
                                               "ConnectKduDevice, channel0, connecting",
                                               "App error code: E2010"};
    // Other lines are filtered out but the order is kept, so the comparison checks both that each
    // expected line appears and the order of flag, disconnect and connect. A line logged twice
    // would also make the lists differ.
    std::vector<std::string> got;
    for (const std::string& l : lines) {
        for (const std::string& e : expected) {
            if (l == e) got.push_back(l);
        }
    }
    EXPECT_EQ(got, expected);
    // A successful reconnection resets the port exactly once, and m_Pauses stays empty because the
    // pause is only taken when connecting fails.
    EXPECT_EQ(m_Port.Resets, std::vector<std::string>{"kdu connection,false"});
    EXPECT_EQ(kKduRingSize - Set().KduBCTMInfo[0].RestSize, 0);
    EXPECT_FALSE(Set().KduImgNotRcvFlag[0].load());
    EXPECT_TRUE(m_Pauses.empty());
}

// A reconnected sensor has a whole second for its first packet, counted from its
// reconnection; measured from the old connection's last packet, it would be flagged again
// at the very next check.
TEST_F(SupervisionTest, AReconnectedSensorHasAWholeSecondForItsFirstPacket) {
    linktest::RawListener listener;
    SensorAt(listener.Port());
    ASSERT_TRUE(ConnectKduDevice(0, &Set()));
    g_LastReceiveImageTimeInMsec[0] = 50000;
    m_Now = 51000;
    m_Service->SecLoop();
    std::vector<std::string> lines = NewLines();
    ASSERT_EQ(Count(lines, "App error code: E2010"), 1u);
    // The reconnection stamps the last-image time with the current clock, 51000, so the next limit
    // is 52000.
    EXPECT_EQ(g_LastReceiveImageTimeInMsec[0].load(), 51000u);

    struct Step {
        uint64_t now;
        size_t flagged;
    };
    // 51999 is 999 ms after the reconnection and stays clean; 52000 reaches the full second and is
    // flagged once.
    for (const Step& s : {Step{51999, 0}, Step{52000, 1}}) {
        SCOPED_TRACE(s.now);
        m_Now = s.now;
        m_Service->SecLoop();
        lines = NewLines();
        EXPECT_EQ(Count(lines, "channel:0, not continously receive image, l/c:51000/" + std::to_string(s.now)),
                  s.flagged);
        EXPECT_EQ(Count(lines, "App error code: E2010"), s.flagged);
    }
}

TEST_F(SupervisionTest, ChannelSilentFromItsConnectionIsReconnected) {
    linktest::RawListener listener;
    SensorAt(listener.Port());
    // No image has been received and the last-image time is still 0; the first check only stamps
    // it with 7000 and does not flag anything.
    m_Now = 7000;
    m_Service->SecLoop();
    EXPECT_EQ(Count(NewLines(), "channel:0, not continously receive image"), 0u);
    EXPECT_EQ(g_LastReceiveImageTimeInMsec[0].load(), 7000u);
    m_Now = 8000;
    m_Service->SecLoop();
    const std::vector<std::string> lines = NewLines();
    EXPECT_EQ(Count(lines, "channel:0, not continously receive image, l/c:7000/8000"), 1u);
    EXPECT_EQ(Count(lines, "App error code: E2010"), 1u);
}

TEST_F(SupervisionTest, FailedReconnectionPausesOnceAndIsRetriedNextCall) {
    // Nothing listens on this port, so every connection attempt fails.
    SensorAt(linktest::UnusedPort());
    // The checksum flag alone starts a reconnection, even though the last image is from this very
    // moment.
    Set().KduChecksumErrorFlag[0] = true;
    g_LastReceiveImageTimeInMsec[0] = m_Now;
    m_Service->SecLoop();
    std::vector<std::string> lines = NewLines();
    EXPECT_EQ(Count(lines, "ReconnectKduDevice, channel0, connect kdu device failed"), 1u);
    // A failed connection takes exactly one 1000 ms pause and then returns, and the flag is
    // cleared even though it failed.
    EXPECT_EQ(m_Pauses, std::vector<uint32_t>{1000});
    EXPECT_FALSE(Set().KduChecksumErrorFlag[0].load());
    // No port reset is recorded, because the reset only follows a successful connection.
    EXPECT_TRUE(m_Port.Resets.empty());
    // Still silent a second later: flagged and tried again.
    m_Now += 1000;
    m_Service->SecLoop();
    lines = NewLines();
    EXPECT_EQ(Count(lines, "App error code: E2001"), 1u);
    EXPECT_EQ(Count(lines, "ReconnectKduDevice, channel0, connect kdu device failed"), 1u);
    EXPECT_EQ(m_Pauses, (std::vector<uint32_t>{1000, 1000}));
}

TEST_F(SupervisionTest, ALastImageTimeAheadOfTheClockIsResetSilently) {
    // The stored time is one hour ahead of the clock, which would make the elapsed time negative.
    g_LastReceiveImageTimeInMsec[0] = m_Now + 3600000;
    CheckVrdWorkingStatus(&Set());
    EXPECT_EQ(g_LastReceiveImageTimeInMsec[0].load(), m_Now);
    EXPECT_EQ(Count(NewLines(), "channel:0"), 0u);
}

TEST_F(SupervisionTest, DecodeFailuresUpTo19DoNothing) {
    g_LastReceiveImageTimeInMsec[0] = m_Now;
    m_Port.DecodeFailures[0] = 19;
    CheckVrdWorkingStatus(&Set());
    EXPECT_EQ(m_FatalExits, 0);
    // 20 is the first count that triggers the fatal exit, which goes to the recorder rather than
    // ending the process.
    m_Port.DecodeFailures[0] = 20;
    CheckVrdWorkingStatus(&Set());
    EXPECT_EQ(m_FatalExits, 1);
    const std::vector<std::string> lines = NewLines();
    EXPECT_EQ(Count(lines, "channel:0, decode failed over times"), 1u);
    EXPECT_EQ(Count(lines, "App error code: E2006"), 1u);
}

// The real exit: a child ends with status 255 once both lines are in the run-log file.
TEST_F(SupervisionTest, TwentyDecodeFailuresEndTheProcessAfterItsLines) {
    // With the fast style the child is forked straight from this point and runs only the block.
    GTEST_FLAG_SET(death_test_style, "fast");
    g_LastReceiveImageTimeInMsec[0] = m_Now;
    m_Port.DecodeFailures[0] = 20;
    const std::string runFile = m_Log->FilePath("run");
    EXPECT_EXIT(
        {
            SupervisionSeams seams;
            seams.Clock = [this] { return m_Now; };
            SetSupervisionSeams(seams);
            CheckVrdWorkingStatus(&Set());
        },
        ::testing::ExitedWithCode(255), "");
    // The file is read in the parent after the child has ended, so these counts show the child
    // wrote both lines before it exited.
    const std::vector<std::string> lines = servicetest::Messages(fwtest::ReadFile(runFile));
    EXPECT_EQ(Count(lines, "channel:0, decode failed over times"), 1u);
    EXPECT_EQ(Count(lines, "App error code: E2006"), 1u);
}

// Each row covers one board role and wiring, the number of one-second calls, and what should
// follow: E2015 lines, the switch call, user exits and the value left in the user file.
struct PresenceRow {
    const char* name;
    int32_t workMode;
    bool slaveConnected;
    bool talking;            // a result arrives before every call
    int calls;               // one a second
    int storedValue;         // read back from the user file; -1: the file keeps 0
    int userExits;
    int silenceLines;        // E2015 lines
    int switchCall;          // the call (1-based) that writes the exit line; 0: none
};

TEST_F(SupervisionTest, SlavePresenceTable) {
    const std::vector<PresenceRow> rows = {
        {"master, silent slave, two-channel mode", 1, true, false, 13, 0, 1, 11, 11},
        {"master, silent slave, one-channel mode", 1, false, false, 30, -1, 0, 30, 0},
        {"master, talking slave, one-channel mode", 1, false, true, 13, 1, 1, 0, 11},
        {"master, talking slave, two-channel mode", 1, true, true, 30, -1, 0, 0, 0},
        {"single board never looks", 0, true, false, 15, -1, 0, 0, 0},
        {"slave board never looks", 2, true, false, 15, -1, 0, 0, 0},
    };
    for (const PresenceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture is rebuilt for each row, giving every row a new log, clock, store and
        // service; gtest runs TearDown once more after the test.
        TearDown();
        SetUp();
        // With no sensor channels, only the slave check can write lines.
        Set().CommonConfiguration.KduNumber = 0;
        Set().CommonConfiguration.WorkMode = row.workMode;
        Set().CommonConfiguration.SlaveConnected = row.slaveConnected;
        NewLines();
        int e2015 = 0, reconnectFailed = 0, switchCall = 0;
        for (int call = 1; call <= row.calls; ++call) {
            m_Now += 1000;
            // The slave's last result is stamped 10 ms before each call, so it is always within
            // the limit.
            if (row.talking) g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec = m_Now - 10;
            m_Service->SecLoop();
            const std::vector<std::string> lines = NewLines();
            e2015 += static_cast<int>(Count(lines, "App error code: E2015"));
            reconnectFailed += static_cast<int>(Count(lines, "ReconnectSlaveX3, failed, slave x3 ip:"));
            if (Count(lines, "CheckVrdWorkingStatus, change work mode by slave x3 receive, exit program") == 1) {
                // The switch line is expected at most once; the calls after the switch check that
                // it is not written again while the recorded exit leaves the loop running.
                EXPECT_EQ(switchCall, 0);
                switchCall = call;
            }
        }
        EXPECT_EQ(e2015, row.silenceLines);
        EXPECT_EQ(reconnectFailed, row.silenceLines);
        EXPECT_EQ(switchCall, row.switchCall);
        EXPECT_EQ(m_UserExits, row.userExits);
        // What a new start reads from the user file.
        ConfigurationManagerPtr again(new FileConfigurationManager());
        ASSERT_GE(again->Open((m_Dir + "/default_palk_config.xml").c_str(), (m_Dir + "/user_palk_config.xml").c_str()), 0);
        ASSERT_GE(again->Load(), 0);
        // The value starts at -5, so a read that reports success without writing the output fails
        // the check below.
        int32_t stored = -5;
        ASSERT_GE(again->GetIntegerValue("default_configuration", "stream_center", "master_slave_config/slave_connected",
                                         &stored),
                  0);
        EXPECT_EQ(stored, row.storedValue < 0 ? 0 : row.storedValue);
    }
}

TEST_F(SupervisionTest, SwitchStillStopsWhenTheFileCannotBeSaved) {
    // The hook makes every atomic write fail before its rename, so no configuration save can
    // succeed.
    palk::SetAtomicWriteBeforeRenameHook([](const std::string&) { return false; });
    Set().CommonConfiguration.KduNumber = 0;
    Set().CommonConfiguration.WorkMode = 1;
    Set().CommonConfiguration.SlaveConnected = false;
    EXPECT_EQ(SetIntegerValue(&Set(), "default_configuration", "stream_center", "master_slave_config/slave_connected", 1),
              XXX_E_FAIL);
    std::vector<std::string> lines = NewLines();
    EXPECT_EQ(Count(lines, "SetIntegerValue, save configuration failed, result:"), 1u);

    // The slave talks on every call in one-channel mode on a master, which asks for the switch.
    for (int call = 0; call < 12; ++call) {
        m_Now += 1000;
        g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec = m_Now;
        CheckVrdWorkingStatus(&Set());
    }
    lines = NewLines();
    // Exactly one more save failure is logged, from the switch's own write, and the exit is still
    // requested once even though the file was not saved.
    EXPECT_EQ(Count(lines, "SetIntegerValue, save configuration failed, result:"), 1u);
    EXPECT_EQ(m_UserExits, 1);
    // A record that does not exist.
    EXPECT_EQ(SetIntegerValue(&Set(), "default_configuration", "stream_center", "no_such_record", 1), XXX_E_FAIL);
    EXPECT_EQ(Count(NewLines(), "SetIntegerValue, set Integer value failed, ConfigurationName:default_configuration, "
                                "ModuleName:stream_center, ItemName:no_such_record, ItemValue:1"),
              1u);
}

}  // namespace
