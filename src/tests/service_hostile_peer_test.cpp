// Hostile sensor peers on loopback: the real data connection and receive thread of a
// sensor feed a recording port while the test drives the supervision on its fake clock.
// In every row nothing crashes, the good packets that arrived whole before the fault
// reach the port once and in order, the fault is told by its own lines (once), the
// sensor is reconnected and packets sent afterwards arrive.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link_test_util.h"
#include "service_road_fakes.h"
#include "service_test_util.h"
#include "test_util.h"

using namespace roadtest;

namespace {

// A port whose ProcessImage can be held, so that the ring fills behind it.
class HoldingPort : public RecordingPort {
public:
    bool ProcessImage(int32_t Channel, uint64_t Timestamp, tagImageFrame* Frame, int32_t FrameSize) override {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            ++m_Entered;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return !m_Hold; });
        }
        return RecordingPort::ProcessImage(Channel, Timestamp, Frame, FrameSize);
    }
    void Hold(bool hold) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Hold = hold;
        m_Changed.notify_all();
    }
    int Entered() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entered;
    }
    std::vector<uint32_t> Sequences() {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < ImageCount(); ++i) {
            tagImageFrame head;
            memcpy(&head, Images[i].Packet.data(), sizeof(head));
            out.push_back(head.ImageSequence);
        }
        return out;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Hold = false;
    int m_Entered = 0;
};

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct HostileRow {
    const char* name;
    std::function<std::string()> fault;  // bytes sent after the two good packets
    bool closeAfter;                     // the peer closes after sending them
    bool holdPort;                       // the port is held while the fault is sent
    bool flagged;                        // the road flags the fault (else: silence)
    std::vector<std::string> faultLines;  // lines that must appear exactly once
};

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SupervisionSeams seams;
        seams.Clock = [this] { return m_Now.load(); };
        seams.Pause = [](uint32_t) {};
        seams.UserExit = [] {};
        seams.FatalExit = [] {};
        SetSupervisionSeams(seams);
        for (auto& t : g_LastReceiveImageTimeInMsec) t = 0;
    }
    void TearDown() override {
        SetFrameFormPort(nullptr);
        SetSupervisionSeams(SupervisionSeams());
        for (auto& t : g_LastReceiveImageTimeInMsec) t = 0;
    }
    std::atomic<uint64_t> m_Now{1000000};
};

int32_t UsedBytes(ParamBCTMInfo& info) {
    pthread_mutex_lock(&info.ProcessMutex);
    const int32_t used = kKduRingSize - info.RestSize;
    pthread_mutex_unlock(&info.ProcessMutex);
    return used;
}

TEST_F(HostilePeerTest, EveryRow) {
    const std::vector<HostileRow> rows = {
        {"20 bytes, then silence", [] { return Bytes(MakePacket(300, 90)).substr(0, 20); }, false, false, false, {}},
        {"length 0", [] { return Bytes(LengthOnly(0, 64)); }, false, false, true,
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:0"}},
        {"length 31", [] { return Bytes(LengthOnly(31, 64)); }, false, false, true,
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:31"}},
        {"length 4,194,305", [] { return Bytes(LengthOnly(kKduRingSize + 1, 64)); }, false, false, true,
         {"BCTMClientRcvProcess, ERROR, invalid packet length, channel:0, length:4194305"}},
        {"corrupt checksum", [] { return Bytes(MakePacket(300, 90, false)); }, false, false, true,
         {"KduRcvProcess, ERROR, checksum not valid, channel:0"}},
        {"a head saying 300 with 200 bytes, then silence", [] { return Bytes(MakePacket(300, 90)).substr(0, 200); },
         false, false, false, {}},
        {"the peer closes mid-packet", [] { return Bytes(MakePacket(300, 90)).substr(0, 150); }, true, false, false,
         {}},
        {"more than 4 MiB while the port is held",
         [] {
             std::string s;
             for (uint32_t i = 0; i < 70; ++i) s += Bytes(MakePacket(64 * 1024, 100 + i));
             return s;
         },
         false, true, true, {}},
    };
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.name);
        fwtest::ScopedLogRoot log;
        HoldingPort port;
        SetFrameFormPort(&port);
        auto service = std::make_unique<DeepLearningProcessServer>(ServiceSeams());
        VrdRunParameterSet& set = service->GetParameterSet();
        set.CommonConfiguration.KduNumber = 1;
        linktest::RawListener listener;
        ASSERT_TRUE(InitBCTM(0, "127.0.0.1", listener.Port(), &set.KduBCTMInfo[0], &set));
        // A row that fails half-way still ends the receive thread before the service goes.
        struct ReceiveThreadEnd {
            VrdRunParameterSet& Set;
            ~ReceiveThreadEnd() {
                Set.KduBCTMExitFlag = true;
                DeinitBCTM(&Set.KduBCTMInfo[0]);
            }
        } receiveThreadEnd{set};
        ASSERT_TRUE(ConnectKduDevice(0, &set));
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);

        // Two good packets first.
        const std::string good = Bytes(MakePacket(1000, 1)) + Bytes(MakePacket(2000, 2));
        ASSERT_TRUE(linktest::SendAll(peer, good.data(), good.size()));
        ASSERT_TRUE(linktest::WaitFor([&] { return port.ImageCount() == 2; }));

        const std::string fault = row.fault();
        if (row.holdPort) {
            port.Hold(true);
            const std::string first = Bytes(MakePacket(64 * 1024, 99));
            ASSERT_TRUE(linktest::SendAll(peer, first.data(), first.size()));
            ASSERT_TRUE(linktest::WaitFor([&] { return port.Entered() == 3; }));
        }
        ASSERT_TRUE(linktest::SendAll(peer, fault.data(), fault.size()));
        if (row.flagged) {
            ASSERT_TRUE(linktest::WaitFor([&] { return set.KduChecksumErrorFlag[0].load(); }));
        } else if (row.closeAfter) {
            close(peer);
            peer = -1;
            ASSERT_TRUE(linktest::WaitFor([&] { return !set.KduBCTMInfo[0].BCTM.IsConnected(); }));
        } else {
            const int32_t expected = static_cast<int32_t>(fault.size());
            ASSERT_TRUE(linktest::WaitFor([&] { return UsedBytes(set.KduBCTMInfo[0]) == expected; }));
        }
        if (row.holdPort) {
            port.Hold(false);
            // The packets before the gap are cut; then the cutter stops.
            ASSERT_TRUE(linktest::WaitFor([&] {
                pthread_mutex_lock(&set.KduBCTMInfo[0].ProcessMutex);
                const bool stopped = set.KduBCTMInfo[0].CutStopped;
                pthread_mutex_unlock(&set.KduBCTMInfo[0].ProcessMutex);
                return stopped;
            }));
        }
        const size_t beforeReconnection = port.ImageCount();

        // The supervision: a flagged fault within the second, a silence after it.
        m_Now += row.flagged ? 100 : 1000;
        service->SecLoop();
        const int peer2 = listener.Accept();
        ASSERT_GE(peer2, 0);
        const std::string after = Bytes(MakePacket(500, 1000));
        ASSERT_TRUE(linktest::SendAll(peer2, after.data(), after.size()));
        ASSERT_TRUE(linktest::WaitFor([&] { return port.ImageCount() == beforeReconnection + 1; }));

        set.KduBCTMExitFlag = true;
        DeinitBCTM(&set.KduBCTMInfo[0]);
        if (peer >= 0) close(peer);
        close(peer2);

        // Good packets once and in order; the one after the reconnection last.
        const std::vector<uint32_t> seq = port.Sequences();
        ASSERT_GE(seq.size(), 3u);
        EXPECT_EQ(seq[0], 1u);
        EXPECT_EQ(seq[1], 2u);
        EXPECT_EQ(seq.back(), 1000u);
        if (row.holdPort) {
            // 99, then the 64 KiB packets that fitted before the gap, in order.
            EXPECT_EQ(seq[2], 99u);
            for (size_t i = 3; i + 1 < seq.size(); ++i) EXPECT_EQ(seq[i], 100u + (i - 3)) << i;
            EXPECT_LT(seq.size(), 3u + 70u);
        } else {
            EXPECT_EQ(seq.size(), 3u);
        }

        fwtest::DrainLogs();
        const std::vector<std::string> lines = servicetest::Messages(fwtest::ReadFile(log.FilePath("run")));
        auto count = [&](const std::string& prefix) {
            size_t n = 0;
            for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
            return n;
        };
        for (const std::string& l : row.faultLines) EXPECT_EQ(count(l), 1u) << l;
        if (row.holdPort) {
            EXPECT_EQ(count("BCTMClientRcv, ERROR, ring full, channel:0, chunk:"), 1u);
        }
        EXPECT_EQ(count("App error code: E2002"), row.flagged ? 1u : 0u);
        EXPECT_EQ(count("App error code: E2001"), row.flagged ? 0u : 1u);
        EXPECT_EQ(count("ReconnectKduDevice, channel0, reconnecting"), 1u);
        EXPECT_EQ(count("App error code: E2010"), 1u);
        EXPECT_EQ(port.Resets, std::vector<std::string>{"kdu connection,false"});
        SetFrameFormPort(nullptr);
    }
}

}  // namespace
