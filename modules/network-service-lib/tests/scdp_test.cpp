// The control protocol against a loopback peer that packs and reads the bytes itself:
// the server path run by server cycles on this thread, the client's send with
// acknowledgement, and the acknowledgement buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "scdp_session.h"
#include "socket_proxy.h"

namespace {

using namespace devnet_test;

// The server type given to ServerProxyProcess on each cycle.
constexpr int kControl = SERVER_TYPE_CONTROL;

// What OnControl puts into the acknowledgement record: the module, and how many bytes of ACKBuffer
// it fills.
struct Reply {
    int module;
    int use_size;
};
Reply g_reply{0, 0};
std::atomic<int> g_calls{0};
// The value most recently passed to OnControl, checked after each case that makes a call.
std::string g_value;

// Counts the call, keeps the value and fills the reply. It writes use_size bytes 'a', 'b', …
// capped at ACKBufferSize, so a use_size of 20 writes "a" through "t", matching `twenty` in
// ServerPath.
int OnControl(const char* value, int size, void*, ACKMsgPara* reply) {
    g_calls.fetch_add(1);
    g_value.assign(value, static_cast<size_t>(size));
    reply->Module = g_reply.module;
    reply->UseSize = g_reply.use_size;
    for (int i = 0; i < g_reply.use_size && i < reply->ACKBufferSize; ++i) reply->ACKBuffer[i] = static_cast<char>('a' + i);
    return 0;
}

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::Get().Install();
        ASSERT_EQ(SCDPInit(SCDP_MODULE_CLIENT), 0);
        ASSERT_EQ(SCDPInit(SCDP_MODULE_SERVER), 0);
        // Port 0 lets the system pick a free port, which is then read back from the listening
        // descriptor.
        ASSERT_EQ(SCDPServerCreateSession("127.0.0.1", 0), 0);
        port_ = BoundPort(SCDPServerGetSocketFDInfo()->ServerSocketFd);
        g_calls.store(0);
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        // The reply wait and the scripted send are reset before SCDPUnInit so no test leaves them
        // set for the next.
        SCDPSetReplyWaitMs(0);
        ScriptedSend::Get().Uninstall();
        SCDPUnInit();
        LogCapture::Get().Uninstall();
    }
    // Runs server cycles on this thread, checking done before each one, and gives up after 20000
    // cycles. It returns done's last result.
    bool CycleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            ServerProxyProcess(kControl);
        }
        return done();
    }
    // Connects a new peer and cycles until the server counts one more client. The descriptor is
    // closed in TearDown.
    int Peer() {
        const int before = SCDPServerGetSocketFDInfo()->ClientNum;
        int fd = ConnectLoopback(port_);
        fds_.push_back(fd);
        EXPECT_TRUE(CycleUntil([&] { return SCDPServerGetSocketFDInfo()->ClientNum == before + 1; }));
        return fd;
    }
    int port_ = 0;
    std::vector<int> fds_;
};

TEST_F(ControlTest, ServerPath) {
    struct Case {
        const char* name;
        bool callback;
        Reply reply;
        std::string packet;
        int calls;
        // For the first case this is 8 head bytes, the type, 4 length bytes and the 20 reply
        // bytes, 33 in all.
        std::string answer;  // what the peer receives
        const char* line;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<char>('a' + i));
    const std::vector<Case> cases = {
        {"module 1 with 20 bytes: one 33-byte acknowledgement", true, {1, 20}, Packet(47, "set"), 1,
         Packet(48, twenty), "[SCDP]Send requery ack, UseSize is 20\n"},
        {"module 2: nothing is sent", true, {2, 20}, Packet(47, "set"), 1, "", "[SCDP]Recv ack module 2 from app\n"},
        {"module 0: nothing is sent", true, {0, 20}, Packet(47, "set"), 1, "", "[SCDP]Recv ack module 0 from app\n"},
        {"no callback: nothing is sent", false, {1, 20}, Packet(47, "set"), 0, "", "[SCDP]Rcv ctrl msg type 0x2f\n"},
        {"item type 72", true, {1, 20}, Packet(72, "set"), 0, "", "[SCDP]Packet Type is valid, type 72\n"},
        {"item type 51 is ignored", true, {1, 20}, Packet(51, "set"), 0, "", "[SCDP]Rcv ctrl msg type 0x33\n"},
        {"a cut value", true, {1, 20}, Packet(47, std::string(100, 'v')).substr(0, 60), 0, "",
         "[SCDP]Packet cut short"},
        {"a wrong head", true, {1, 20}, "\x01\x02\x03\x04\x05\x06\x07\x08\x2f", 0, "",
         "[SCDP]Head: 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8\n"},
    };
    // All cases share one connection, so a case that left bytes unread would show up in a later
    // case's Pending check.
    int peer = Peer();
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        g_calls.store(0);
        g_reply = c.reply;
        // The callback is registered or cleared for each case, so the no-callback case sees no
        // call.
        SCDPRegisterRecvCtrlMsg(c.callback ? OnControl : nullptr, nullptr);
        ASSERT_EQ(send(peer, c.packet.data(), c.packet.size(), 0), static_cast<ssize_t>(c.packet.size())) << c.name;
        // Waiting for the case's log line, rather than for a call, also works for cases where the
        // callback is never reached.
        ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count(c.line) >= 1; })) << c.name;
        EXPECT_EQ(g_calls.load(), c.calls) << c.name;
        if (c.calls == 1) {
            EXPECT_EQ(g_value, "set") << c.name;
        }
        // An empty answer reads nothing, and Pending then confirms no bytes arrived at all.
        EXPECT_EQ(ReadExactly(peer, c.answer.size()), c.answer) << c.name;
        EXPECT_EQ(Pending(peer), 0u) << c.name;
    }
}

TEST_F(ControlTest, ClientSendWithAcknowledgement) {
    int listener_port = 0;
    int listener = ListenLoopback(&listener_port);
    fds_.push_back(listener);
    struct Case {
        const char* name;
        // Sending the reply before the request means it is already waiting in the socket when the
        // client starts to read.
        std::string reply;  // sent by the peer before the request arrives
        bool close_peer;
        int wait_ms;
        int result;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"a reply value", Packet(48, "hello"), false, 0, 0, "hello"},
        {"a 13-byte reply of length 0", Packet(48, ""), false, 0, 0, ""},
        {"item type 72", Packet(72, "x"), false, 0, 49, ""},
        {"item type 51", Packet(51, "x"), false, 0, 0, ""},
        {"a reply stating more than arrived", Packet(48, std::string(30, 'r')).substr(0, 20), false, 0, 46, ""},
        {"no reply within the wait", "", false, 50, 27, ""},
        {"the peer closes during the wait", "", true, 0, 36, ""},
    };
    CtrlMsgPara msg{};
    std::strcpy(msg.IpAddress, "127.0.0.1");
    msg.Buffer = "get";
    msg.BufferSize = 3;
    for (const Case& c : cases) {
        // A new session and a new accepted peer are made for each case.
        ASSERT_EQ(SCDPClientConnectSession("127.0.0.1", listener_port), 0) << c.name;
        int peer = accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        if (!c.reply.empty()) {
            ASSERT_EQ(send(peer, c.reply.data(), c.reply.size(), 0), static_cast<ssize_t>(c.reply.size()));
        }
        if (c.close_peer) close(peer);
        SCDPSetReplyWaitMs(c.wait_ms);
        // RcvSize starts at -1 so the test can tell that a failed or non-acknowledgement reply
        // leaves the record unchanged.
        CtrlACKMsgPara ack{nullptr, -1};
        EXPECT_EQ(SCDPClientSendCtrl(&msg, &ack), c.result) << c.name;
        // The record is filled only when the reply's item type at offset 8 is 48 and the send
        // returns 0.
        if (c.reply.size() > 8 && c.reply[8] == 48 && c.result == 0) {
            EXPECT_EQ(ack.RcvSize, static_cast<int>(c.value.size())) << c.name;
            EXPECT_EQ(std::string(ack.ACKBuffer, static_cast<size_t>(ack.RcvSize)), c.value) << c.name;
        } else {
            EXPECT_EQ(ack.RcvSize, -1) << c.name;  // untouched
        }
        if (c.close_peer) {
            // A peer that closes during the wait takes the session with it.
            EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_NOT_CONNECT) << c.name;
        } else {
            // The request is 8 head bytes, the type, 4 length bytes and "get", 16 in all.
            EXPECT_EQ(ReadExactly(peer, 16), Packet(47, "get")) << c.name;
            close(peer);
        }
    }
    CtrlMsgPara none{};
    std::strcpy(none.IpAddress, "127.0.0.2");
    none.Buffer = "x";
    none.BufferSize = 1;
    CtrlACKMsgPara ack{};
    EXPECT_EQ(SCDPClientSendCtrl(&none, &ack), WENKM_NOT_CREATE_SOCKET);
    EXPECT_EQ(SCDPClientSendCtrlWithoutACK(&none), WENKM_NOT_CREATE_SOCKET);
}

TEST_F(ControlTest, TheAcknowledgementBufferGrowsToALargerValueAndIsReused) {
    // The buffer starts at 4096 bytes. A 5000-byte value makes it grow to exactly 5000, and a
    // later 100-byte value reuses the same block without shrinking it.
    EXPECT_EQ(SCDPACKBufferSize(), 4096);
    const std::string large = Packet(48, Pattern(5000, 1));
    CtrlACKMsgPara ack{};
    ASSERT_EQ(SCDPAnalysisPacket(0, large.data(), static_cast<int>(large.size()), &ack), 0);
    EXPECT_EQ(ack.RcvSize, 5000);
    EXPECT_EQ(SCDPACKBufferSize(), 5000);
    EXPECT_EQ(std::string(ack.ACKBuffer, 5000), Pattern(5000, 1));
    char* first = ack.ACKBuffer;
    const std::string small = Packet(48, Pattern(100, 2));
    ASSERT_EQ(SCDPAnalysisPacket(0, small.data(), static_cast<int>(small.size()), &ack), 0);
    EXPECT_EQ(ack.ACKBuffer, first);
    EXPECT_EQ(SCDPACKBufferSize(), 5000);
    EXPECT_EQ(std::string(ack.ACKBuffer, 100), Pattern(100, 2));
}

TEST_F(ControlTest, ARequestSentInPartCostsTheSession) {
    int listener_port = 0;
    int listener = ListenLoopback(&listener_port);
    fds_.push_back(listener);
    ASSERT_EQ(SCDPClientConnectSession("127.0.0.1", listener_port), 0);
    int peer = accept(listener, nullptr, nullptr);
    fds_.push_back(peer);
    CtrlMsgPara msg{};
    std::strcpy(msg.IpAddress, "127.0.0.1");
    msg.Buffer = "value";
    msg.BufferSize = 5;
    // The first send accepts only 4 bytes and the next fails with EAGAIN. The partial request
    // returns WENKM_SEND_FAIL, drops the session, and leaves just those 4 bytes at the peer.
    ScriptedSend::Get().Install({{4, 0}, {-1, EAGAIN}});
    EXPECT_EQ(SCDPClientSendCtrlWithoutACK(&msg), WENKM_SEND_FAIL);
    ScriptedSend::Get().Uninstall();
    EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_NOT_CONNECT);
    EXPECT_EQ(ReadExactly(peer, 100).size(), 4u);
    std::memset(msg.IpAddress, '1', sizeof(msg.IpAddress));  // 40 characters, no terminator
    EXPECT_EQ(SCDPClientSendCtrlWithoutACK(&msg), WENKM_PARA_VALID);
}

// Module 3 creates neither side: there is no server info, no client session and no acknowledgement
// buffer.
TEST(ControlInit, ModuleThreeCreatesNothing) {
    EXPECT_EQ(SCDPInit(3), 0);
    EXPECT_EQ(SCDPServerGetSocketFDInfo(), nullptr);
    EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_NOT_CONNECT);
    EXPECT_EQ(SCDPACKBufferSize(), 0);
}

}  // namespace
