// Object streaming: the object server against a peer that packs and reads the bytes
// itself, the client's parser fed chunk by chunk, and both proxy threads end to end.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "socket_buffer.h"
#include "socket_proxy.h"
#include "stop_session.h"
#include "wenkm_api.h"

namespace {

using namespace devnet_test;

constexpr int kObject = SERVER_TYPE_OBJECT;

// Builds a control request with a 16-bit 1, the 16-bit command and two 32-bit zeros, framed by
// Packet as type 49. That is the same type byte the server's ack carries at offset 8; Request(1)
// is the start request every streaming test sends first.
std::string Request(unsigned command) {
    std::string value;
    PutU16(&value, 1);
    PutU16(&value, command);
    PutU32(&value, 0);
    PutU32(&value, 0);
    return Packet(49, value);
}

// Value-initialised, so any field not set here is zero; the fixed address reappears in the sent
// packet as a NUL-terminated string at offset 13.
ObjectHeadPara Head(int channel, uint32_t size, uint32_t number) {
    ObjectHeadPara head{};
    std::strcpy(head.IPAddress, "10.0.0.7");
    head.StreamChannel = channel;
    head.ObjectSize = size;
    head.ObjectNumber = number;
    return head;
}

// One callback invocation, with each argument copied so the record stays valid after the library
// reuses its buffers.
struct Delivered {
    std::string ip;
    int channel;
    std::string data;
    int number;
};
// Guards g_delivered, because OnObjects runs on the client proxy thread in the threaded test while
// the test thread reads the list.
std::mutex g_mutex;
std::vector<Delivered> g_delivered;

// Copies data by its size rather than as a C string, since Pattern bytes may contain zeros; head
// is taken up to its first NUL.
int OnObjects(const char* head, int channel, const char* data, int size, int number, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delivered.push_back({std::string(head), channel, std::string(data, static_cast<size_t>(size)), number});
    return 0;
}

size_t DeliveredCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_delivered.size();
}

class ObjectTest : public ::testing::Test {
protected:
    // Deliveries are cleared before init so no record from an earlier test can satisfy a count.
    // The server is bound to port 0 and the kernel's choice is read back into port_.
    void SetUp() override {
        LogCapture::Get().Install();
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_delivered.clear();
        }
        ASSERT_EQ(STOPInit(1), 0);
        ASSERT_EQ(STOPInit(2), 0);
        ASSERT_EQ(STOPRegisterRecvImageFunc(OnObjects, nullptr), 0);
        ASSERT_EQ(STOPServerCreateSession("127.0.0.1", 0, kObject), 0);
        port_ = BoundPort(STOPServerGetSocketFDInfo()->ServerSocketFd);
    }
    // Undoes every hook a test may have installed (scripted send, allocation function) before the
    // library is torn down, so the next test starts from the defaults.
    void TearDown() override {
        for (int fd : fds_) close(fd);
        ScriptedSend::Get().Uninstall();
        SocketBufferSetAllocFunc(nullptr);
        STOPUnInit();
        LogCapture::Get().Uninstall();
    }
    // Drives the object server's proxy loop by hand, checking done before each step, for at most
    // 20000 steps; the final check lets a condition met on the last step still count.
    bool CycleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            ServerProxyProcess(kObject);
        }
        return done();
    }
    int port_ = 0;
    std::vector<int> fds_;
};

// Object header layout checked below: 8 head bytes, type 50 at byte 8, a 32-bit length of 52 at
// byte 9, the 40-byte address at 13, then channel at 53, size at 57 and number at 61. Data starts
// at 65, and 40+4+4+4 = 52 is the header after the length field.
TEST_F(ObjectTest, AStartedClientsFirstPacketIsObjectSizePlus65) {
    int peer = ConnectLoopback(port_);
    fds_.push_back(peer);
    std::string start = Request(1);
    ASSERT_EQ(send(peer, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(CycleUntil([] { return LogCapture::Get().Count("[STOP]Send Ack ctrl object packet") == 1; }));
    EXPECT_EQ(LogCapture::Get().Count("[STOP] Send ack number 1\n"), 1);
    // The 25-byte ack is 8 head bytes, type 49, then 16-bit values 2 and 1 at offsets 13 and 15
    // and eight zero bytes from offset 17.
    std::string ack = ReadExactly(peer, 25);
    ASSERT_EQ(ack.size(), 25u);
    EXPECT_EQ(ack[8], 49);
    EXPECT_EQ(GetU16(ack, 13), 2u);
    EXPECT_EQ(GetU16(ack, 15), 1u);
    EXPECT_EQ(ack.substr(17), std::string(8, '\0'));

    const std::string data = Pattern(3000, 4);
    ObjectHeadPara head = Head(2, 3000, 9);
    ASSERT_EQ(STOPServerWriteObejct(&head, data.data(), 3000), 0);
    ASSERT_TRUE(CycleUntil([] { return LogCapture::Get().Count("[STOP]Send sum packet number 1\n") == 1; }));
    std::string packet = ReadExactly(peer, 3000 + 65);
    ASSERT_EQ(packet.size(), 3065u);
    EXPECT_EQ(packet.compare(0, 8, PacketHead()), 0);
    EXPECT_EQ(packet[8], 50);
    EXPECT_EQ(GetU32(packet, 9), 52u);
    EXPECT_STREQ(packet.c_str() + 13, "10.0.0.7");
    EXPECT_EQ(GetU32(packet, 53), 2u);
    EXPECT_EQ(GetU32(packet, 57), 3000u);
    EXPECT_EQ(GetU32(packet, 61), 9u);
    EXPECT_TRUE(packet.compare(65, std::string::npos, data) == 0);
    // Extra proxy steps with nothing queued must send nothing more, so the peer's socket stays
    // empty.
    for (int i = 0; i < 10; ++i) ServerProxyProcess(kObject);
    EXPECT_EQ(Pending(peer), 0u);
}

// The 1065-byte packet (1000 data plus 65 header) is split 300, 400 and 365 bytes; the callback
// must fire only once the last chunk completes it.
TEST_F(ObjectTest, AListInThreeChunksIsDeliveredOnce) {
    ASSERT_EQ(STOPClientConnectSession("127.0.0.1", port_), 0);
    int fd = -1;
    ASSERT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), 0);
    const std::string data = Pattern(1000, 5);
    const std::string packet = ObjectPacket("10.0.0.9", 2, data, 17, 1000);
    const std::vector<std::string> chunks = {packet.substr(0, 300), packet.substr(300, 400), packet.substr(700)};
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(STOPAnalysisPacket(0, fd, kObject, chunks[i].data(), static_cast<int>(chunks[i].size())), 0);
        EXPECT_EQ(DeliveredCount(), i + 1 == chunks.size() ? 1u : 0u) << "after chunk " << i;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].ip, "10.0.0.9");
    EXPECT_EQ(g_delivered[0].channel, 2);
    EXPECT_EQ(g_delivered[0].number, 17);
    EXPECT_TRUE(g_delivered[0].data == data);
    // Chunks 2 and 3 hold only the rest of the list.
    EXPECT_EQ(LogCapture::Get().Count("[STOP]Just remainder BufferSize is 400, total size is 400\n"), 1);
    EXPECT_EQ(LogCapture::Get().Count("[STOP]Just remainder BufferSize is " + std::to_string(chunks[2].size())), 1);
}

// The test plays the sensor: the library's client connects to a listener the test owns, so bytes
// sent on the accepted socket go through the client receive path.
TEST_F(ObjectTest, AStatedSizeAboveWhatARingHoldsIsRefusedAndCostsTheConnection) {
    int listener_port = 0;
    int listener = ListenLoopback(&listener_port);
    fds_.push_back(listener);
    ASSERT_EQ(STOPClientConnectSession("127.0.0.1", listener_port), 0);
    int sensor = accept(listener, nullptr, nullptr);
    fds_.push_back(sensor);
    int fd = -1;
    ASSERT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), 0);
    // Any allocation above 4194304 bytes fails from here on, so the logged refusal of 4194305
    // shows the size check runs before an allocation is tried.
    SocketBufferSetAllocFunc([](size_t count, size_t size) -> void* {
        return count * size > 4194304 ? nullptr : std::calloc(count, size);
    });
    // At the limit: taken.
    std::string fits = ObjectPacket("10.0.0.9", 1, "", 1, 4194304);
    EXPECT_EQ(STOPAnalysisPacket(0, fd, kObject, fits.data(), static_cast<int>(fits.size())), 0);
    // One above: refused before any allocation, and the connection goes.
    std::string above = ObjectPacket("10.0.0.9", 1, Pattern(100, 1), 1, 4194305);
    ASSERT_EQ(send(sensor, above.data(), above.size(), 0), static_cast<ssize_t>(above.size()));
    // Each call processes whatever the sensor sent; the loop repeats until the connection's
    // removal is logged.
    std::vector<char> buffer(PROXY_CLIENT_BUFFER_SIZE);
    ASSERT_TRUE(Eventually([&] {
        STOPClientReceivePacketProcess(buffer.data(), static_cast<int>(buffer.size()));
        return LogCapture::Get().Count("[STOP] Remove socket return code: 0\n") == 1;
    }));
    EXPECT_EQ(LogCapture::Get().Count("[STOP]Refuse object of 4194305 bytes, above 4194304"), 1);
    // After removal the address no longer maps to a socket.
    EXPECT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), WENKM_NOT_CREATE_SOCKET);
    EXPECT_EQ(DeliveredCount(), 0u);
}

// As for images: an object list whose stated size is not the bytes given is refused
// before anything is stored, and the started client's stream goes on with the next
// correct list, exactly.
TEST_F(ObjectTest, AWriteWhoseStatedSizeIsNotTheBytesGivenIsRefusedAndTheStreamGoesOn) {
    int peer = ConnectLoopback(port_);
    fds_.push_back(peer);
    const std::string start = Request(1);
    ASSERT_EQ(send(peer, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(CycleUntil([] { return LogCapture::Get().Count("[STOP]Send Ack ctrl object packet") == 1; }));
    ASSERT_EQ(ReadExactly(peer, 25).size(), 25u);
    struct Case {
        const char* name;
        uint32_t stated;
        int given;
    };
    const std::vector<Case> cases = {
        {"4 MiB stated, 64 KiB given", 4194304, 65536},
        {"one byte more stated", 1001, 1000},
        {"one byte fewer stated", 999, 1000},
    };
    uint32_t number = 0;
    // number advances twice per case: once for the refused object and once for the following good
    // one, so the cases use 1 and 2, then 3 and 4, then 5 and 6.
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        const std::string given = Pattern(static_cast<size_t>(c.given), ++number);
        ObjectHeadPara stated = Head(1, c.stated, number);
        // Sends are scripted to take 165 bytes and then fail with EAGAIN, so any part of a refused
        // object that reached the socket would leave a short packet ahead of the good one read
        // below.
        ScriptedSend::Get().Install({{65 + 100, 0}, {-1, EAGAIN}});
        // Both entry points refuse the same mismatch and each logs it once, which is why the count
        // below is 2.
        EXPECT_EQ(STOPServerWriteObejct(&stated, given.data(), c.given), WENKM_PARA_VALID) << c.name;
        EXPECT_EQ(WENKMSendObject(&stated, given.data(), c.given), WENKM_PARA_VALID) << c.name;
        EXPECT_EQ(LogCapture::Get().Count("[STOP]Refuse object of " + std::to_string(c.stated) + " bytes stated, " +
                                          std::to_string(c.given) + " bytes given\n"),
                  2)
            << c.name;
        for (int i = 0; i < 8; ++i) ServerProxyProcess(kObject);
        ScriptedSend::Get().Uninstall();
        const std::string data = Pattern(3000, ++number);
        ObjectHeadPara head = Head(2, 3000, number);
        ASSERT_EQ(STOPServerWriteObejct(&head, data.data(), 3000), 0) << c.name;
        // Waits until the peer has readable bytes, then reads exactly one header and 3000 data
        // bytes and checks they are the good object.
        ASSERT_TRUE(CycleUntil([&] {
            pollfd pfd{peer, POLLIN, 0};
            return poll(&pfd, 1, 0) == 1;
        })) << c.name;
        const std::string packet = ReadExactly(peer, 3000 + 65);
        ASSERT_EQ(packet.size(), 3065u) << c.name;
        EXPECT_EQ(GetU32(packet, 57), 3000u) << c.name;
        EXPECT_EQ(GetU32(packet, 61), number) << c.name;
        EXPECT_TRUE(packet.compare(65, std::string::npos, data) == 0) << c.name;
        for (int i = 0; i < 8; ++i) ServerProxyProcess(kObject);
        EXPECT_EQ(Pending(peer), 0u) << c.name;
    }
}

// With every allocation failing, the write returns WENKM_MALLOC_FAILED and the code appears in the
// log.
TEST_F(ObjectTest, AFailedStoreReturnsItsCode) {
    ObjectHeadPara head = Head(1, 100, 1);
    const std::string data = Pattern(100, 1);
    SocketBufferSetAllocFunc([](size_t, size_t) -> void* { return nullptr; });
    EXPECT_EQ(STOPServerWriteObejct(&head, data.data(), 100), WENKM_MALLOC_FAILED);
    SocketBufferSetAllocFunc(nullptr);
    EXPECT_EQ(LogCapture::Get().Count("[STOP]LMRT write object buffer failed, return code: 32\n"), 1);
    // Once the server data is freed, the same write finds no server.
    STOPFreeServerData(STOPServerGetSocketFDInfo());
    EXPECT_EQ(STOPServerWriteObejct(&head, data.data(), 100), WENKM_STIP_SERVER_NO_EXIST);
}

// The server proxy thread runs before the client connects, so the connection is accepted on that
// thread. Objects of 20000, 40000 and 60000 bytes are written one at a time, each waited for, so
// the list must keep their order.
TEST_F(ObjectTest, ObjectsFlowFromTheServerThreadToTheClientThread) {
    pthread_t server, client;
    ASSERT_EQ(pthread_create(&server, nullptr, STOPServerProxyProcess, nullptr), 0);
    ASSERT_EQ(STOPClientConnectSession("127.0.0.1", port_), 0);
    ASSERT_EQ(pthread_create(&client, nullptr, STOPClientProxyProcess, nullptr), 0);
    ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server, receive a new client"));
    CtrlObjectInfo start{};
    start.CommandType = 1;
    start.Command = 1;
    ASSERT_EQ(STOPClientSendCtrlImageMsg("127.0.0.1", &start), 0);
    ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP] Receive ack ctrl object packet."));
    for (uint32_t i = 1; i <= 3; ++i) {
        const std::string data = Pattern(20000 * i, i);
        ObjectHeadPara head = Head(1, static_cast<uint32_t>(data.size()), i);
        ASSERT_EQ(STOPServerWriteObejct(&head, data.data(), static_cast<int>(data.size())), 0);
        ASSERT_TRUE(Eventually([&] { return DeliveredCount() == i; }));
    }
    // Both loops are asked to exit before joining; g_delivered is then read with no thread left
    // writing it.
    ExitSTOPClientProxyProcess();
    ExitSTOPServerProxyProcess();
    pthread_join(client, nullptr);
    pthread_join(server, nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (uint32_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(g_delivered[i - 1].number, static_cast<int>(i));
        EXPECT_TRUE(g_delivered[i - 1].data == Pattern(20000 * i, i));
    }
}

}  // namespace
