#include "BaseServerTransportModule.h"
#include "link_test_util.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace linktest;

namespace {

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCapturedLog();
        server.RegisterLogFunc(CaptureLog);
        ASSERT_TRUE(server.Init("127.0.0.1", 0, nullptr));
        port = server.GetLocalPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        server.Deinit();
        for (int fd : clients) {
            close(fd);
        }
    }
    int Connect(int rcvBuf = 0) {
        int fd = ConnectTo(port, rcvBuf);
        EXPECT_GE(fd, 0);
        clients.push_back(fd);
        return fd;
    }
    bool WaitClients(size_t n) {
        return WaitFor([&] { return server.GetClientCount() == n; });
    }

    BaseServerTransportModule server;
    int port = 0;
    std::vector<int> clients;
};

TEST_F(ServerTest, SendWithoutClientsIsTrueAndSilent) {
    ClearCapturedLog();
    EXPECT_TRUE(server.SendData("abc", 3));
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ServerTest, BroadcastReachesTwoClients) {
    int a = Connect();
    int b = Connect();
    ASSERT_TRUE(WaitClients(2));
    EXPECT_EQ(CountLog("AcceptThread, receive new client, client address: 127.0.0.1"), 2);
    ClearCapturedLog();
    std::string payload = "frame-payload-0123456789";
    EXPECT_TRUE(server.SendData(payload.data(), payload.size()));
    EXPECT_EQ(ReadExactly(a, payload.size()), payload);
    EXPECT_EQ(ReadExactly(b, payload.size()), payload);
    EXPECT_EQ(CountLog("algo_info, succeeded to send to A7\n"), 2);
}

TEST_F(ServerTest, ClosedClientIsRemovedAndBytesFromClientsAreDropped) {
    int a = Connect();
    ASSERT_TRUE(WaitClients(1));
    ASSERT_TRUE(SendAll(a, "ignored", 7));
    close(a);
    clients.clear();
    ASSERT_TRUE(WaitClients(0));
    EXPECT_TRUE(WaitFor([] { return CountLog("ServerRecvData, client socket close, remove client, client count:0\n") == 1; }));
    EXPECT_TRUE(server.SendData("x", 1));
}

TEST_F(ServerTest, BindingAPortInUseFails) {
    BaseServerTransportModule other;
    other.RegisterLogFunc(CaptureLog);
    EXPECT_FALSE(other.Init("127.0.0.1", port, nullptr));
    EXPECT_EQ(CountLog("Init, bind socket failed, ret:-1, errno:"), 1);
    other.Deinit();
}

TEST_F(ServerTest, ClientsBeyondTheCapAreRefused) {
    server.SetMaxClients(1);
    int a = Connect();
    ASSERT_TRUE(WaitClients(1));
    int b = Connect();
    EXPECT_TRUE(PeerClosed(b));
    EXPECT_EQ(CountLog("refuse client"), 1);
    EXPECT_EQ(server.GetClientCount(), 1u);
    EXPECT_TRUE(server.SendData("ok", 2));
    EXPECT_EQ(ReadExactly(a, 2), "ok");
}

TEST_F(ServerTest, SlowClientIsDroppedWithoutStarvingTheOther) {
    // Client "slow" never reads; client "fast" reads everything on its own thread. Frames
    // are larger than all buffers of a connection, so the slow client takes a part of one.
    constexpr size_t kFrame = 10u * 1024u * 1024u;
    constexpr int kFrames = 3;
    int slow = Connect(4096);
    int fast = Connect();
    ASSERT_TRUE(WaitClients(2));

    // The reader only drains (straight into one buffer, no per-chunk work) so that it keeps
    // up even in a sanitizer build on a busy machine; the bytes are checked after the join.
    std::vector<char> received(kFrame * kFrames);
    std::atomic<size_t> fastBytes{0};
    std::thread reader([&] {
        size_t total = 0;
        while (total < received.size()) {
            // Bounded wait, so that a lost frame fails the test instead of hanging it.
            pollfd pfd{fast, POLLIN, 0};
            if (poll(&pfd, 1, 10000) <= 0) {
                break;
            }
            ssize_t n = recv(fast, received.data() + total, received.size() - total, 0);
            if (n <= 0) {
                break;
            }
            total += static_cast<size_t>(n);
            fastBytes = total;
        }
    });

    std::vector<bool> results;
    std::vector<char> frame(kFrame);
    for (int k = 0; k < kFrames; ++k) {
        // A client whose connection is full when a frame starts misses that frame (it stays
        // aligned); let the fast reader catch up first so that only the slow client lags.
        WaitFor([&] { return fastBytes.load() >= static_cast<size_t>(k) * kFrame; });
        std::fill(frame.begin(), frame.end(), static_cast<char>('A' + k));
        results.push_back(server.SendData(frame.data(), frame.size()));
    }
    reader.join();

    ASSERT_EQ(fastBytes.load(), kFrame * kFrames);
    bool intact = true;
    for (size_t at = 0; at < received.size(); at += kFrame) {
        const char fill = static_cast<char>('A' + at / kFrame);
        intact = intact && std::all_of(received.begin() + static_cast<std::ptrdiff_t>(at),
                                       received.begin() + static_cast<std::ptrdiff_t>(at + kFrame),
                                       [fill](char c) { return c == fill; });
    }
    EXPECT_TRUE(intact);
    // The frame that the slow client took in part failed and dropped it; later frames
    // went to the fast client alone.
    EXPECT_FALSE(results[0]);
    for (int k = 1; k < kFrames; ++k) {
        EXPECT_TRUE(results[static_cast<size_t>(k)]) << k;
    }
    EXPECT_EQ(server.GetClientCount(), 1u);
    EXPECT_EQ(CountLog("send over times, not send\n"), 1);
    std::string got = ReadToEnd(slow);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), kFrame);
    EXPECT_EQ(got.find_first_not_of('A'), std::string::npos);
}

TEST_F(ServerTest, StalledClientThatTookNothingStaysAligned) {
    // Small frames to a client that never reads: its connection fills up at a frame
    // boundary, then no client is writable within 10 ms and the send fails, but the
    // client, which has only whole frames, stays listed.
    constexpr size_t kFrame = 16 * 1024;
    int stalled = Connect(4096);
    ASSERT_TRUE(WaitClients(1));
    std::vector<char> frame(kFrame, 'f');
    int frames = 0;
    bool ok = true;
    while (ok && frames < 20000) {
        ok = server.SendData(frame.data(), frame.size());
        frames += ok ? 1 : 0;
    }
    ASSERT_FALSE(ok);
    EXPECT_EQ(CountLog("ServerSendData, write select timeout\n"), 1);
    EXPECT_EQ(server.GetClientCount(), 1u);
    server.Deinit();
    std::string got = ReadToEnd(stalled);
    EXPECT_EQ(got.size(), static_cast<size_t>(frames) * kFrame);
}

TEST_F(ServerTest, DeinitClosesConnectedClients) {
    int a = Connect();
    int b = Connect();
    ASSERT_TRUE(WaitClients(2));
    server.Deinit();
    EXPECT_TRUE(PeerClosed(a));
    EXPECT_TRUE(PeerClosed(b));
    EXPECT_EQ(server.GetClientCount(), 0u);
}

TEST(ServerLifecycle, InitAgainAfterDeinit) {
    BaseServerTransportModule s;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.Init("127.0.0.1", 0, nullptr));
        int fd = ConnectTo(s.GetLocalPort());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WaitFor([&] { return s.GetClientCount() == 1; }));
        s.Deinit();
        close(fd);
    }
}

}  // namespace
