// Device discovery: the answering side against a raw UDP socket, the querying side's
// request timer and device time-outs on a fake clock, and a querying thread that finds
// a responder through a real broadcast on loopback (127.255.255.255).
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "scdp_session.h"
#include "sddp_manage_device.h"
#include "sddp_protocol.h"
#include "sddp_session.h"
#include "socket.h"
#include "socket_proxy.h"
#include "wenkm_var.h"

namespace {

using namespace devnet_test;

// The atomic allows the querying thread in AQueryingThreadFindsAResponderThroughABroadcast to read
// the clock while the test advances it.
std::atomic<uint64_t> g_now{0};
uint64_t FakeClock() { return g_now.load(); }

// Guards g_events, because OnDevice may run on the querying thread.
std::mutex g_mutex;
std::vector<std::pair<int, std::string>> g_events;

// Records each notification's operation and the device's address, in the order they arrive.
int OnDevice(int operation, const DeviceInfoType* device, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.emplace_back(operation, device->IPAddress);
    return 0;
}

size_t Events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events.size();
}

// A discovery packet as a peer packs it.
std::string Discovery(unsigned device_type, const std::string& ip, uint32_t sequence = 7) {
    // Builds the head, a device-type item (type 10, length 1, one byte), an IP item (type 13,
    // length 44, IP type 1, a 40-byte address and 3 zeros) and a sequence item (type 1, length 4).
    // That is 8 + 6 + 49 + 9 = 72 bytes.
    std::string out = PacketHead();
    PutU8(&out, 10);
    PutU32(&out, 1);
    PutU8(&out, device_type);
    PutU8(&out, 13);
    PutU32(&out, 44);
    PutU8(&out, 1);
    std::string address = ip;
    address.resize(40, '\0');
    out += address + std::string(3, '\0');
    PutU8(&out, 1);
    PutU32(&out, 4);
    PutU32(&out, sequence);
    return out;
}

// Binds to any address on a port the system picks and reports that port. Errors are not checked.
int UdpSocket(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    *port = BoundPort(fd);
    return fd;
}

// Drains the socket without blocking and counts the datagrams. Each datagram here is 72 bytes,
// well within the 200-byte buffer.
int Datagrams(int fd) {
    char buffer[200];
    int n = 0;
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) ++n;
    return n;
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::Get().Install();
        saved_ = WenkmParaCfg;
        std::memset(&WenkmParaCfg, 0, sizeof(WenkmParaCfg));
        std::strcpy(WenkmParaCfg.LocalIP, "127.0.0.1");
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.clear();
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        SDDPUnInit();
        // The clock, notifier, broadcast address and client wait are reset so later tests see the
        // defaults.
        SDDPSetClockFunc(nullptr);
        SDDPRegisterNotifyDeviceFunc(nullptr);
        SocketSetBroadcastAddress(nullptr);
        ProxySetBroadCastClientWaitMs(0);
        WenkmParaCfg = saved_;
        LogCapture::Get().Uninstall();
    }
    WENKMParameterSet saved_{};
    std::vector<int> fds_;
};

TEST_F(DiscoveryTest, ARequestGetsOneAnswerAtTheSendersAddressAndPort) {
    WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_LMRT;
    ASSERT_EQ(SDDPInit(SDDP_MODULE_SERVER), 0);
    ASSERT_EQ(SDDPCreateSession(0), 0);
    const int port = BoundPort(SDDPServerSocketFd());
    int asker_port = 0;
    int asker = UdpSocket(&asker_port);
    fds_.push_back(asker);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = Discovery(4, "127.0.0.9");
    ASSERT_EQ(request.size(), 72u);
    ASSERT_EQ(sendto(asker, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 72);
    pollfd pfd{asker, POLLIN, 0};
    // Runs server cycles until the asker has data, up to 1000 of them.
    for (int i = 0; i < 1000 && poll(&pfd, 1, 0) == 0; ++i) BroadCastServerProxyProcess(1);
    char answer[200] = {};
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ASSERT_EQ(recvfrom(asker, answer, sizeof(answer), 0, reinterpret_cast<sockaddr*>(&from), &length), 72);
    EXPECT_EQ(ntohs(from.sin_port), port);
    EXPECT_EQ(std::string(answer, 8), PacketHead());
    // The answer follows the same layout as Discovery: offset 13 is the device-type byte (2 here,
    // against 4 in the request), 14 starts the IP item, the address text starts at 20, and 63
    // starts the sequence item.
    EXPECT_EQ(answer[8], 10);
    EXPECT_EQ(answer[13], 2);
    EXPECT_EQ(answer[14], 13);
    EXPECT_STREQ(answer + 20, "127.0.0.1");
    EXPECT_EQ(answer[63], 1);
    EXPECT_EQ(SDDPCheckReplyAck(), 0);

    // An answer is not a request: nothing goes back.
    const std::string other = Discovery(2, "127.0.0.9");
    ASSERT_EQ(sendto(asker, other.data(), other.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 72);
    for (int i = 0; i < 20; ++i) BroadCastServerProxyProcess(1);
    EXPECT_EQ(Datagrams(asker), 0);
    // 7 bytes is shorter than the head, and 12 bytes is the head plus part of an item, so both are
    // rejected.
    EXPECT_EQ(SDDPAnalysisPacket(request.data(), 7), WENKM_SNE_PACKET_FAILED);
    EXPECT_EQ(SDDPAnalysisPacket(request.data(), 12), WENKM_SNE_PACKET_FAILED);
}

TEST_F(DiscoveryTest, RequestTimerAndTimeOutsOnTheClock) {
    WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_HQB;
    SDDPSetClockFunc(FakeClock);
    SDDPRegisterNotifyDeviceFunc(OnDevice);
    ASSERT_EQ(SDDPInit(SDDP_MODULE_CLIENT), 0);
    int port = 0;
    int receiver = UdpSocket(&port);
    fds_.push_back(receiver);
    ASSERT_EQ(SDDPConnectSession(port), 0);
    ASSERT_EQ(SocketSetBroadcastAddress("127.255.255.255"), 0);
    ASSERT_EQ(SDDPClientStartDiscoveryDevice(), 0);
    // A request goes out only once more than 3000 ms have passed since 1000 or since the previous
    // request. 4001, 7002 and 10003 each come 3001 ms later, while 4000, 7001 and 8000 do not.
    const std::vector<std::pair<uint64_t, int>> steps = {{1000, 0}, {3999, 0}, {4000, 0}, {4001, 1},
                                                          {7001, 0}, {7002, 1}, {8000, 0}, {10003, 1}};
    for (const auto& [now, sent] : steps) {
        g_now.store(now);
        SDDPClientDiscoveryDeviceProcess();
        EXPECT_EQ(Datagrams(receiver), sent) << "at " << now;
    }

    // Devices: listed on their first answer, re-stamped by later ones, removed by the
    // first pass more than 9 s after the last.
    g_now.store(10000);
    const std::string a = Discovery(2, "10.0.0.5");
    const std::string b = Discovery(1, "10.0.0.6");
    ASSERT_EQ(SDDPAnalysisPacket(a.data(), 72), 0);
    ASSERT_EQ(SDDPAnalysisPacket(b.data(), 72), 0);
    g_now.store(12000);
    // Device b answers again at 12000, which re-stamps it; the device count stays 2.
    ASSERT_EQ(SDDPAnalysisPacket(b.data(), 72), 0);
    EXPECT_EQ(SDDPGetDeviceNumber(), 2);
    // Room for one record returns only the first device listed, the first to answer.
    DeviceInfoType devices[1] = {};
    ASSERT_EQ(SDDPGetDeviceInfo(devices, 1), 0);
    EXPECT_STREQ(devices[0].IPAddress, "10.0.0.5");
    EXPECT_EQ(devices[0].DeviceType, 2);
    g_now.store(19000);
    // Device a was last stamped at 10000. At 19000 it is kept (9000 ms), and at 19001 it is
    // removed. Device b, stamped at 12000, goes at 21001 the same way.
    SDDPDeviceTimeOutProcess();
    EXPECT_EQ(SDDPGetDeviceNumber(), 2);
    g_now.store(19001);
    SDDPDeviceTimeOutProcess();
    EXPECT_EQ(SDDPGetDeviceNumber(), 1);
    g_now.store(21000);
    SDDPDeviceTimeOutProcess();
    EXPECT_EQ(SDDPGetDeviceNumber(), 1);
    g_now.store(21001);
    SDDPDeviceTimeOutProcess();
    EXPECT_EQ(SDDPGetDeviceNumber(), 0);
    std::lock_guard<std::mutex> lock(g_mutex);
    // Operation 1 is reported when a device is listed and 2 when it is removed, each in the order
    // it happened.
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "10.0.0.5"}, {1, "10.0.0.6"}, {2, "10.0.0.5"}, {2, "10.0.0.6"}};
    EXPECT_EQ(g_events, expected);
}

TEST_F(DiscoveryTest, AQueryingThreadFindsAResponderThroughABroadcast) {
    WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_HQB;
    SDDPSetClockFunc(FakeClock);
    g_now.store(1000);
    SDDPRegisterNotifyDeviceFunc(OnDevice);
    ProxySetBroadCastClientWaitMs(5);
    ASSERT_EQ(SDDPInit(SDDP_MODULE_CLIENT), 0);
    int port = 0;
    int responder = UdpSocket(&port);
    fds_.push_back(responder);
    ASSERT_EQ(SDDPConnectSession(port), 0);
    ASSERT_EQ(SocketSetBroadcastAddress("127.255.255.255"), 0);
    ASSERT_EQ(SDDPClientStartDiscoveryDevice(), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, BroadCastClientProxyProcess, nullptr), 0);
    ASSERT_TRUE(Eventually([] { return s_BroadCastClientThreadStatus.load() == 1; }));
    // The clock moves on by more than the request interval until a request arrives.
    pollfd pfd{responder, POLLIN, 0};
    // Each 20 ms poll without a request moves the clock 4000 ms on, past the interval, so the
    // thread sends on its next pass.
    for (int i = 0; i < 3000 && poll(&pfd, 1, 20) == 0; ++i) g_now.fetch_add(4000);
    ASSERT_EQ(pfd.revents & POLLIN, POLLIN);
    char request[200];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ASSERT_EQ(recvfrom(responder, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &length), 72);
    // The querying side's request carries device type 4.
    EXPECT_EQ(request[13], 4);
    const std::string answer = Discovery(2, "10.1.2.3");
    // The answer goes to the source address of the request, where the thread is reading.
    ASSERT_EQ(sendto(responder, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length), 72);
    ASSERT_TRUE(Eventually([] { return Events() == 1; }));
    // The thread is stopped before it is joined; without the stop, the join would wait on a thread
    // still running.
    StopBroadCastClientProxyProcess();
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_events[0], (std::pair<int, std::string>(1, "10.1.2.3")));
}

TEST_F(DiscoveryTest, TheControlAndDiscoveryThreadAnswersRequestsUntilItStops) {
    WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_LMRT;
    ASSERT_EQ(SCDPInit(SCDP_MODULE_SERVER), 0);
    ASSERT_EQ(SCDPServerCreateSession("127.0.0.1", 0), 0);
    ASSERT_EQ(SDDPInit(SDDP_MODULE_SERVER), 0);
    ASSERT_EQ(SDDPCreateSession(0), 0);
    const int port = BoundPort(SDDPServerSocketFd());
    pthread_t first, second;
    ASSERT_EQ(pthread_create(&first, nullptr, CtrlAndBroadCastProxyProcess, nullptr), 0);
    ASSERT_TRUE(Eventually([] { return s_CtrlAndBroadCastThreadStatus.load() == 1; }));
    // A second start while the first thread runs returns at once, so it can be joined straight
    // away and the entry line is logged only once.
    ASSERT_EQ(pthread_create(&second, nullptr, CtrlAndBroadCastProxyProcess, nullptr), 0);
    pthread_join(second, nullptr);
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]Enter ctrl and broadcast proxy thread has been created\n"), 1);

    int asker_port = 0;
    int asker = UdpSocket(&asker_port);
    fds_.push_back(asker);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = Discovery(4, "127.0.0.9");
    ASSERT_EQ(sendto(asker, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 72);
    pollfd pfd{asker, POLLIN, 0};
    // The server thread answers on its own, so the test only waits, for up to 60 s.
    ASSERT_EQ(poll(&pfd, 1, 60000), 1);
    char answer[200];
    EXPECT_EQ(recv(asker, answer, sizeof(answer), 0), 72);

    // After the stop, the status reads 2 and the exit line has been logged once. The first thread
    // is joined afterwards, and SCDPUnInit is called here because TearDown only uninitializes
    // discovery.
    StopAllProxyProcess();
    EXPECT_EQ(s_CtrlAndBroadCastThreadStatus.load(), 2);
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]Ctrl and broadcast proxy thread has been exited\n"), 1);
    pthread_join(first, nullptr);
    SCDPUnInit();
}

}  // namespace
