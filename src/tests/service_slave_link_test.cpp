// A master's frame-result link on loopback with the service's callbacks: results of a
// real slave server reach the pipeline port stamped with when the slave's frame arrived,
// on the master's clock; a corrupt packet is skipped with its line; the callback's
// refusals.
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

TEST_F(SlaveLinkTest, ResultsReachThePortStampedWithWhenTheSlavesFrameArrivedOnOurClock) {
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
    // A frame the slave received 400 ms ago and a stamp that cannot be a frame's (held
    // for decades): the first keeps its age, the second is stamped on arrival.
    const uint64_t frameTime = before - 400;
    const std::string text1 = "{\"objs\":[{\"id\":3}]}";
    const std::string text2(5000, 'j');
    ASSERT_EQ(slave.SendFrameDetectResult(42, 3, frameTime, text1), 0);
    ASSERT_EQ(slave.SendFrameDetectResult(43, -1, 2000, text2), 0);
    ASSERT_TRUE(linktest::WaitFor([&] { return m_Port.ResultCount() == 2; }));
    const uint64_t after = static_cast<uint64_t>(GetCurrentTime(&tv));
    master.Deinit();
    slave.Deinit();

    EXPECT_EQ(m_Port.Results[0].FrameID, 42u);
    EXPECT_EQ(m_Port.Results[0].Quality, 3);
    EXPECT_EQ(m_Port.Results[0].Text, text1);
    EXPECT_EQ(m_Port.Results[1].FrameID, 43u);
    EXPECT_EQ(m_Port.Results[1].Quality, -1);
    EXPECT_EQ(m_Port.Results[1].Text, text2);
    // Our receive time less the 400 ms (and the send's own moments) the slave held it:
    // no later than the frame plus the time on the wire.
    EXPECT_GE(m_Port.Results[0].Timestamp, frameTime);
    EXPECT_LE(m_Port.Results[0].Timestamp, frameTime + (after - before));
    EXPECT_GE(m_Port.Results[1].Timestamp, before);
    EXPECT_LE(m_Port.Results[1].Timestamp, after);
    EXPECT_EQ(g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec.load(), 424242u);
}

TEST(SlaveFrameTime, OnlyTheSlavesHoldingTimeIsTakenOffOurReceiveTime) {
    const uint64_t recv = 1'800'000'000'000;  // ours
    const uint64_t skew = 5ull * 3600 * 1000;  // a slave clock five hours off
    struct Row {
        const char* what;
        uint64_t send, frame, expected;
    };
    const Row rows[] = {
        {"held 120 ms, clocks alike", recv - 3, recv - 123, recv - 120},
        {"held 120 ms, slave clock ahead", recv + skew, recv + skew - 120, recv - 120},
        {"held 120 ms, slave clock behind", recv - skew, recv - skew - 120, recv - 120},
        {"sent at once", recv - skew, recv - skew, recv},
        {"held as long as a form lives", recv, recv - kSlaveResultMaxHoldMs, recv - kSlaveResultMaxHoldMs},
        {"held longer than a form lives", recv, recv - kSlaveResultMaxHoldMs - 1, recv},
        {"frame stamped after its send", recv, recv + 5, recv},
        {"no frame stamp", recv, 0, recv},
        {"no send stamp", 0, recv - 120, recv},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(SlaveFrameTimeOnOurClock(recv, r.send, r.frame), r.expected) << r.what;
    }
    // A receive time younger than the holding time (a clock just set back) is kept.
    EXPECT_EQ(SlaveFrameTimeOnOurClock(100, 1000, 800), 100u);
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
