// A master's frame-result link on loopback with the service's callbacks: results of a
// real slave server reach the pipeline port with the master's receive time, a corrupt
// packet is skipped with its line, and the callback's refusals.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link_test_util.h"
#include "service_road_fakes.h"
#include "service_test_util.h"
#include "test_util.h"

using namespace roadtest;

namespace {

class SlaveLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFrameFormPort(&m_Port);
        g_SlaveX3Presence.Reset();
        SupervisionSeams seams;
        seams.Clock = [] { return uint64_t(424242); };
        SetSupervisionSeams(seams);
    }
    void TearDown() override {
        SetFrameFormPort(nullptr);
        SetSupervisionSeams(SupervisionSeams());
        g_SlaveX3Presence.Reset();
    }
    // Waits until a run-log message begins with `prefix`.
    bool WaitForLine(const std::string& prefix) {
        return linktest::WaitFor([&] {
            fwtest::DrainLogs();
            for (const std::string& m : servicetest::Messages(fwtest::ReadFile(m_Log.FilePath("run")))) {
                if (m.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
    std::vector<std::string> Lines() {
        fwtest::DrainLogs();
        return servicetest::Messages(fwtest::ReadFile(m_Log.FilePath("run")));
    }

    fwtest::ScopedLogRoot m_Log;
    RecordingPort m_Port;
    int m_UserData = 0;
};

TEST_F(SlaveLinkTest, ResultsReachThePortWithTheMastersReceiveTime) {
    KTSTM slave;
    ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
    KTCTM master;
    ASSERT_EQ(master.Init("127.0.0.1", slave.GetLocalPort(), PalkKTTMClientSocketCloseCallback,
                          PalkKTTMClientRcvCallback, &m_UserData),
              0);
    ASSERT_EQ(master.ConnectServer(), 0);
    ASSERT_TRUE(linktest::WaitFor([&] { return slave.GetClientCount() == 1; }));

    timeval tv;
    const uint64_t before = static_cast<uint64_t>(GetCurrentTime(&tv));
    const std::string text1 = "{\"objs\":[{\"id\":3}]}";
    const std::string text2(5000, 'j');
    ASSERT_EQ(slave.SendFrameDetectResult(42, 3, 1000, text1), 0);
    ASSERT_EQ(slave.SendFrameDetectResult(43, -1, 2000, text2), 0);
    ASSERT_TRUE(linktest::WaitFor([&] { return m_Port.ResultCount() == 2; }));
    master.Deinit();
    slave.Deinit();

    EXPECT_EQ(m_Port.Results[0].FrameID, 42u);
    EXPECT_EQ(m_Port.Results[0].Quality, 3);
    EXPECT_EQ(m_Port.Results[0].Text, text1);
    EXPECT_EQ(m_Port.Results[1].FrameID, 43u);
    EXPECT_EQ(m_Port.Results[1].Quality, -1);
    EXPECT_EQ(m_Port.Results[1].Text, text2);
    for (const ResultCall& r : m_Port.Results) {
        // The master's wall clock, not the slave's stamps 1000 and 2000.
        EXPECT_GE(r.Timestamp, before);
    }
    EXPECT_EQ(g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec.load(), 424242u);
}

TEST_F(SlaveLinkTest, CorruptPacketIsSkippedWithItsStatus) {
    // A real packet, taken from a slave server by a raw client, then spoilt.
    KTSTM slave;
    ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
    const int raw = linktest::ConnectTo(slave.GetLocalPort());
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(linktest::WaitFor([&] { return slave.GetClientCount() == 1; }));
    ASSERT_EQ(slave.SendFrameDetectResult(9, 1, 5, "{}"), 0);
    std::string packet = linktest::ReadExactly(raw, 121 + 2);
    close(raw);
    slave.Deinit();
    ASSERT_EQ(packet.size(), 123u);
    packet[20] = static_cast<char>(packet[20] ^ 0x41);  // a reserved byte of the head: the sum no longer matches

    linktest::RawListener listener;
    KTCTM master;
    ASSERT_EQ(master.Init("127.0.0.1", listener.Port(), PalkKTTMClientSocketCloseCallback, PalkKTTMClientRcvCallback,
                          &m_UserData),
              0);
    ASSERT_EQ(master.ConnectServer(), 0);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(linktest::SendAll(peer, packet.data(), packet.size()));
    EXPECT_TRUE(WaitForLine("PalkKTTMClientRcvCallback, receive abnormal status:5, skip"));
    master.Deinit();
    close(peer);
    EXPECT_EQ(m_Port.ResultCount(), 0u);
    EXPECT_EQ(g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec.load(), 0u);
}

TEST_F(SlaveLinkTest, RefusalsOfTheCallback) {
    std::string body(24 + 3, '\0');
    memcpy(&body[24], "{}", 2);
    PalkKTTMClientRcvCallback(0, 2, 0, 1, 0, 0, "2022121401", static_cast<unsigned>(body.size()), body.data(), nullptr);
    PalkKTTMClientRcvCallback(0, 1, 0, 1, 0, 0, "2022121401", 24, body.data(), nullptr);
    PalkKTTMClientRcvCallback(0, 1, 0, 1, 0, 0, "2022121401", 30, nullptr, nullptr);
    EXPECT_EQ(m_Port.ResultCount(), 0u);
    EXPECT_EQ(g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec.load(), 0u);
    // The shortest body that carries a text: its NUL alone.
    PalkKTTMClientRcvCallback(0, 1, 0, 1, 0, 0, "2022121401", 25, body.data(), nullptr);
    ASSERT_EQ(m_Port.ResultCount(), 1u);
    EXPECT_EQ(m_Port.Results[0].Text, "");
    std::vector<std::string> refusals;
    for (const std::string& m : Lines()) {
        if (m.rfind("PalkKTTMClientRcvCallback", 0) == 0) refusals.push_back(m);
    }
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            "PalkKTTMClientRcvCallback, unknown command type:2, not process",
                            "PalkKTTMClientRcvCallback, body too short, length:24, skip",
                            "PalkKTTMClientRcvCallback, body too short, length:30, skip"}));
}

}  // namespace
