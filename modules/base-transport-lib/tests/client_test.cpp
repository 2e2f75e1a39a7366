/*
 * Exercises BaseClientTransportModule against a raw loopback listener. Each fixture test owns a
 * listener, a client whose log sink, receive and close callbacks feed shared capture state, and
 * the accepted peer socket, which TearDown closes after Deinit. Assertions check the bytes sent
 * and received, the log text seen through the capture helpers, and how often the close callback
 * fires.
 */
#include "BaseClientTransportModule.h"
#include "link_test_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace linktest;

namespace {

// The callbacks run on the client's read thread while the test thread reads this state, so the
// bytes are guarded by the mutex and the counters are atomic.
struct Received {
    std::mutex mutex;
    std::string bytes;
    std::atomic<int> closes{0};
    std::atomic<void*> closeUserData{nullptr};
};

void OnReceive(const char* data, ssize_t length, void* user) {
    auto* r = static_cast<Received*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->bytes.append(data, static_cast<size_t>(length));
}

void OnClose(void* user) {
    auto* r = static_cast<Received*>(user);
    // Records the pointer it was given, so a test can check that the Init user data is passed
    // through unchanged.
    r->closeUserData = user;
    ++r->closes;
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCapturedLog();
        client.RegisterLogFunc(CaptureLog);
        client.RegisterRcvCallback(OnReceive);
        client.RegisterSocketCloseCallback(OnClose);
    }
    void TearDown() override {
        // Deinit runs before the peer is closed, so closing the peer happens after the client has
        // stopped.
        client.Deinit();
        if (peer >= 0) {
            close(peer);
        }
    }
    // Init and connect to a fresh listener; peer is the accepted side.
    void ConnectToListener() {
        ASSERT_TRUE(client.Init("127.0.0.1", listener.Port(), &received));
        ASSERT_TRUE(client.ConnectServer());
        peer = listener.Accept();
        ASSERT_GE(peer, 0);
    }

    RawListener listener;
    BaseClientTransportModule client;
    Received received;
    int peer = -1;
};

TEST_F(ClientTest, SendBeforeConnectFailsSilently) {
    ASSERT_TRUE(client.Init("127.0.0.1", listener.Port(), &received));
    EXPECT_FALSE(client.SendData("abc", 3));
    // A send with no connection must leave no log line at all.
    EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(ClientTest, SendsAndReceivesBytesInOrder) {
    ConnectToListener();
    EXPECT_EQ(CountLog("BTM, SOCKET, ConnectServer, connect server, ip:127.0.0.1"), 1);

    EXPECT_TRUE(client.SendData("hello", 5));
    EXPECT_EQ(ReadExactly(peer, 5), "hello");

    // Zero bytes: true, with the finished message and 0 sends.
    ClearCapturedLog();
    EXPECT_TRUE(client.SendData("", 0));
    // A zero-length send returns true and logs zero send calls.
    EXPECT_EQ(CountLog("ClientSendData, send buffer finished, times:0, size:0\n"), 1);

    // More than 3 MiB with a position-dependent pattern arrives over many reads, so equality
    // checks order and that no chunk is lost.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    ASSERT_TRUE(SendAll(peer, big.data(), big.size()));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(received.mutex);
        return received.bytes.size() >= big.size();
    }));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_TRUE(received.bytes == big);
}

TEST_F(ClientTest, RefusedConnectionFailsAfterAtMostFiveAttempts) {
    ASSERT_TRUE(client.Init("127.0.0.1", UnusedPort(), &received));
    EXPECT_FALSE(client.ConnectServer());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(CountLog("ConnectServer, connect failed, ret:"), 1);
    // One failure line and no sixth attempt bound the retries at five.
    EXPECT_EQ(CountLog("times:6"), 0);
    EXPECT_FALSE(client.SendData("x", 1));
}

TEST_F(ClientTest, PeerCloseCallsCloseCallbackExactlyOnce) {
    ConnectToListener();
    close(peer);
    peer = -1;
    ASSERT_TRUE(WaitFor([&] { return received.closes.load() == 1; }));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(received.closeUserData.load(), &received);
    // The peer's close is logged once as a socket close.
    EXPECT_EQ(CountLog("RecvData, client socket close\n"), 1);
    ClearCapturedLog();
    EXPECT_FALSE(client.SendData("x", 1));
    EXPECT_TRUE(CapturedLog().empty());
    client.Deinit();
    // Deinit after the peer closed must not call the close callback a second time.
    EXPECT_EQ(received.closes.load(), 1);
}

TEST_F(ClientTest, DisconnectServerNeverCallsCloseCallback) {
    ConnectToListener();
    client.DisconnectServer();
    EXPECT_FALSE(client.IsConnected());
    // PeerClosed sees end of stream or a reset, which shows the client's side was closed.
    EXPECT_TRUE(PeerClosed(peer));
    // Reconnect works after a disconnect.
    ASSERT_TRUE(client.ConnectServer());
    int second = listener.Accept();
    ASSERT_GE(second, 0);
    client.DisconnectServer();
    EXPECT_TRUE(PeerClosed(second));
    close(second);
    client.Deinit();
    // Closing by DisconnectServer or Deinit never calls the close callback.
    EXPECT_EQ(received.closes.load(), 0);
}

TEST_F(ClientTest, PartialSendToStalledPeerDisconnects) {
    // The peer never reads: a buffer larger than every socket buffer goes out only in part,
    // which would leave the stream without a frame boundary, so the client disconnects.
    ASSERT_TRUE(client.Init("127.0.0.1", listener.Port(), &received));
    ASSERT_TRUE(client.ConnectServer());
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // 48 MiB is more than the socket buffers can hold while the peer does not read.
    std::vector<char> huge(48u * 1024u * 1024u, 'z');
    EXPECT_FALSE(client.SendData(huge.data(), huge.size()));
    EXPECT_EQ(CountLog("ClientSendData, send over times, not send\n"), 1);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(PeerClosed(peer));
    EXPECT_EQ(received.closes.load(), 0);
}

TEST_F(ClientTest, DeinitRightAfterInitWaitsForTheReadThread) {
    // Twenty rounds raise the chance of a Deinit landing before the read thread has run; none may
    // crash or hang.
    for (int i = 0; i < 20; ++i) {
        BaseClientTransportModule c;
        ASSERT_TRUE(c.Init("127.0.0.1", listener.Port(), nullptr));
        c.Deinit();
    }
}

// An address that is not dotted IPv4 is refused: the client never falls back to
// 0.0.0.0, which would connect to this machine itself.
TEST_F(ClientTest, InitRefusesAnAddressItCannotParse) {
    // An out-of-range octet, a host name, empty text and trailing space are each refused by Init,
    // and ConnectServer then fails too.
    for (const char* address : {"192.168.1.300", "localhost", "", "127.0.0.1 "}) {
        SCOPED_TRACE(address);
        ClearCapturedLog();
        BaseClientTransportModule c;
        c.RegisterLogFunc(CaptureLog);
        EXPECT_FALSE(c.Init(address, listener.Port(), nullptr));
        EXPECT_FALSE(c.ConnectServer());
        EXPECT_EQ(CountLog("Init, invalid server address:"), 1);
        c.Deinit();
    }
    BaseClientTransportModule good;
    EXPECT_TRUE(good.Init("127.0.0.1", listener.Port(), nullptr));
    good.Deinit();
}

TEST(ClientPrint, WithoutSinkWritesToStandardOutput) {
    BaseClientTransportModule c;
    ASSERT_TRUE(c.Init("127.0.0.1", UnusedPort(), nullptr));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(c.ConnectServer());
    std::string out = testing::internal::GetCapturedStdout();
    c.Deinit();
    EXPECT_NE(out.find("BTM, SOCKET, ConnectServer, connect failed, ret:"), std::string::npos);
    // A message that ends in its own newline gets a second newline from Print on standard output.
    EXPECT_NE(out.find("exit\n\n"), std::string::npos);
}

}  // namespace
