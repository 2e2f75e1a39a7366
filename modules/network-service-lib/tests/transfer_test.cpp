// Packet transfer: the blocking send with its retries and fragments, the whole-packet
// send, the broadcast helpers, and sends against a closed peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "devnet_test_support.h"
#include "receive_packet.h"
#include "send_packet.h"
#include "socket.h"

namespace {

using devnet_test::LogCapture;
using devnet_test::ScriptedSend;

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Install(); }
    // Resets the process-wide seams and settings a test may change (the scripted send, the
    // broadcast address and the interface name) so that none carries into the next test.
    void TearDown() override {
        ScriptedSend::Get().Uninstall();
        SocketSetBroadcastAddress(nullptr);
        SocketSetInterfaceName(nullptr);
        LogCapture::Get().Uninstall();
    }
};

TEST_F(TransferTest, FragmentsAndRetriesThroughTheSendSeam) {
    constexpr long kCut = 10;
    // Each case gives a script of send results as return value and errno, then the expected return
    // code, the byte count left in total, and the length asked of each send in order; an empty
    // script lets every send go out whole, as the size cases show.
    struct Case {
        const char* name;
        int size;
        std::deque<ScriptedSend::Step> script;
        int result;
        int total;
        std::vector<size_t> calls;
    };
    // The cases expect 1600000-byte fragments, with a cut-short piece retried with its rest: in
    // the three-cuts case 1000 bytes go out 10 at a time through sends of 1000, 990, 980 and 970,
    // and after the fourth short send the result is still 0 with total at 40, so a caller must
    // compare total with the size; the last case shows the retries are counted per fragment.
    const std::vector<Case> cases = {
        {"below a fragment", 1599999, {}, 0, 1599999, {1599999}},
        {"one fragment", 1600000, {}, 0, 1600000, {1600000}},
        {"three fragments", 3200001, {}, 0, 3200001, {1600000, 1600000, 1}},
        {"cut short three times", 1000, {{kCut, 0}, {kCut, 0}, {kCut, 0}, {kCut, 0}}, 0, 40, {1000, 990, 980, 970}},
        {"cut short, then whole", 1000, {{kCut, 0}, {kCut, 0}}, 0, 1000, {1000, 990, 980}},
        {"EAGAIN first", 1000, {{-1, EAGAIN}}, 42, 0, {1000}},
        {"EAGAIN on a retry", 1000, {{kCut, 0}, {-1, EAGAIN}}, 0, 10, {1000, 990}},
        {"other error on a retry", 1000, {{kCut, 0}, {-1, ECONNREFUSED}}, 21, 10, {1000, 990}},
        {"second fragment cut", 3200001, {{1600000, 0}, {5, 0}, {5, 0}, {5, 0}, {5, 0}}, 0, 1600020,
         {1600000, 1600000, 1599995, 1599990, 1599985}},
    };
    std::string buffer(3200001, 'x');
    for (const Case& c : cases) {
        ScriptedSend::Get().Install(c.script, /*pretend=*/true);
        // Starting at -1 makes a path that never writes total fail the check.
        int total = -1;
        EXPECT_EQ(SendPacketFragment(77, buffer.data(), c.size, &total), c.result) << c.name;
        EXPECT_EQ(total, c.total) << c.name;
        EXPECT_EQ(ScriptedSend::Get().Calls(), c.calls) << c.name;
        // MSG_NOSIGNAL lets a closed peer give an error return instead of SIGPIPE.
        EXPECT_NE(ScriptedSend::Get().LastFlags() & MSG_NOSIGNAL, 0) << c.name;
    }
}

TEST_F(TransferTest, WholePacketSendTellsPartialFromNothing) {
    struct Case {
        const char* name;
        std::deque<ScriptedSend::Step> script;
        int result;
    };
    // The whole-packet send folds fragment results into three outcomes: 0 when whole, 42 when
    // nothing went out, and 26 whenever some bytes went out short of all 100, even when the retry
    // ended on ECONNREFUSED, which the fragment send alone reports as 21.
    const std::vector<Case> cases = {
        {"whole", {}, 0},
        {"nothing went out (EAGAIN)", {{-1, EAGAIN}}, 42},
        {"part went out (EAGAIN on a retry)", {{10, 0}, {-1, EAGAIN}}, 26},
        {"part went out (three cuts)", {{1, 0}, {1, 0}, {1, 0}, {1, 0}}, 26},
        {"part went out, then an error", {{10, 0}, {-1, ECONNREFUSED}}, 26},
    };
    std::string buffer(100, 'y');
    for (const Case& c : cases) {
        ScriptedSend::Get().Install(c.script, true);
        EXPECT_EQ(SendPacketWhole(77, buffer.data(), 100), c.result) << c.name;
    }
}

TEST_F(TransferTest, ALoopbackPeerReceivesThreeFragmentsWhole) {
    int port = 0;
    int listener = devnet_test::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    int sender = devnet_test::ConnectLoopback(port);
    ASSERT_GE(sender, 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string buffer(3200001, '\0');
    // Each byte depends on its position, with a term that changes every 2048 bytes, so a fragment
    // sent twice, lost or out of order would not compare equal.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 131 + (i >> 11));
    std::string received;
    // The reader runs alongside because the send blocks once the socket buffers fill; asking for
    // one byte more than was sent means it returns only at end of stream, and the size check then
    // shows nothing beyond the packet arrived.
    std::thread reader([&] { received = devnet_test::ReadExactly(peer, buffer.size() + 1); });
    int total = 0;
    EXPECT_EQ(SendPacketFragment(sender, buffer.data(), static_cast<int>(buffer.size()), &total), 0);
    EXPECT_EQ(total, 3200001);
    shutdown(sender, SHUT_WR);  // ends the reader after the last byte
    reader.join();
    EXPECT_EQ(received.size(), buffer.size());
    EXPECT_TRUE(received == buffer);
    close(sender);
    close(peer);
    close(listener);
}

TEST_F(TransferTest, ASendToAClosedPeerFailsWithoutEndingTheProcess) {
    // In a child, so that a SIGPIPE (whose default ends the process) shows as its
    // status instead of ending the test program.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Puts back the default action in case the test program ignores SIGPIPE, so that a SIGPIPE
        // raised by the send would end the child.
        signal(SIGPIPE, SIG_DFL);
        int port = 0;
        int listener = devnet_test::ListenLoopback(&port);
        int sender = devnet_test::ConnectLoopback(port);
        int peer = accept(listener, nullptr, nullptr);
        close(peer);
        char data[4096] = {};
        int rc = 0;
        // The first writes after the peer closed can still succeed while the reset is on its way,
        // so up to 1000 sends of 4096 bytes are tried until one returns nonzero.
        for (int i = 0; i < 1000 && rc == 0; ++i) {
            int total = 0;
            rc = SocketSendBuffer(sender, data, sizeof(data), &total);
        }
        // _exit skips the exit handlers inherited from the parent; status 0 means an error came
        // back, and 3 means every send reported success.
        _exit(rc != 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TransferTest, BroadcastWithoutAnAddressKeepsTheSocketOpen) {
    int sock = -1;
    ASSERT_EQ(BroadcastConnectServerInit(0, &sock), 0);
    ASSERT_EQ(SocketSetInterfaceName("no-such-if0"), 0);
    EXPECT_EQ(SendBroadCastPacket(sock, 9, "ping", 4), WENKM_MALLOC_FAILED);
    // F_GETFD fails only on a descriptor that is not open, so this shows the failed send left the
    // socket open.
    EXPECT_NE(fcntl(sock, F_GETFD), -1);
    char buffer[16];
    EXPECT_EQ(BroadCastReceiveProcess(sock, 9, buffer, sizeof(buffer)), WENKM_SIOCGIFBRDADDR);
    EXPECT_NE(fcntl(sock, F_GETFD), -1);
    EXPECT_EQ(LogCapture::Get().Count("[Receive_packet]Get Ifr failed, Socket fd is " + std::to_string(sock) +
                                      ", port is 9\n"),
              1);
    EXPECT_EQ(LogCapture::Get().Count("[Send_Packet]Get ifr failed, Socket fd is " + std::to_string(sock) +
                                      ", port is 9\n"),
              1);
    close(sock);
}

TEST_F(TransferTest, BroadcastSettingReachesALocalSocket) {
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const int port = devnet_test::BoundPort(receiver);

    EXPECT_EQ(SocketSetBroadcastAddress("not an address"), WENKM_IP_ADDRESS_VALID);
    // This is a loopback broadcast address, so the receiver bound to INADDR_ANY on this host gets
    // the datagram.
    ASSERT_EQ(SocketSetBroadcastAddress("127.255.255.255"), 0);
    int sender = -1;
    ASSERT_EQ(BroadcastConnectServerInit(0, &sender), 0);
    ASSERT_EQ(SendBroadCastPacket(sender, port, "discover", 8), 0);
    char buffer[16] = {};
    ASSERT_EQ(BroadCastReceiveProcess(receiver, port, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "discover");
    EXPECT_EQ(LogCapture::Get().Count("[Receive_packet]Receive ack, data length: 8\n"), 1);

    // "" hands the address back to the interface query.
    ASSERT_EQ(SocketSetInterfaceName("no-such-if0"), 0);
    in_addr any{};
    // While an address is set it is returned as is, even though the named interface does not
    // exist; only after it is cleared does the lookup go to the interface and fail.
    EXPECT_EQ(SocketGetBroadcastAddress(sender, &any), 0);
    ASSERT_EQ(SocketSetBroadcastAddress(""), 0);
    EXPECT_EQ(SocketGetBroadcastAddress(sender, &any), WENKM_SIOCGIFBRDADDR);
    close(sender);
    close(receiver);
}

}  // namespace
