// The library's public connect and disconnect calls against the peer's roles in this
// process: the counting module (LMRT) serves objects and control, the sensor module
// (KDU) serves images; the receiving side of each protocol is initialised beside the
// role, as the querying and counting roles initialise it. One row per call: what it
// returns, and what must follow (the server sees the connection, objects or records
// arrive, an undo or a disconnect leaves no connection and ends the delivery).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "peer.h"
#include "scdp_session.h"
#include "socket_proxy.h"
#include "stip_proxy.h"
#include "stip_session.h"
#include "stop_session.h"
#include "wenkm_api.h"
#include "wenkm_transaction_types.h"

namespace {

using namespace devnet_test;

// Role codes as used by wenkm_peer::Options.role.
constexpr int kKDU = 1;
constexpr int kLMRT = 2;

std::mutex g_mutex;
std::vector<std::string> g_objects;  // "address data-size number"
std::vector<std::string> g_records;  // records of stream channel 1, without their time

int OnObjects(const char* head, int, const char* data, int size, int number, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_objects.push_back(std::string(head) + " " + std::to_string(size) + " " + std::to_string(number));
    (void)data;
    return 0;
}

int OnRecord(const ImageInfo*, const char* data, int size, void*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Keeps `size` bytes from after the leading time, so an entry can be compared with the record
    // RecordArrives sent.
    g_records.emplace_back(data + STIP_RECORD_TIME_SIZE, static_cast<size_t>(size));
    return 0;
}

// Counts exact matches, so rows compare counts before and after a send instead of relying on a
// cleared list.
size_t Objects(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const auto& o : g_objects) n += o == entry ? 1 : 0;
    return n;
}

size_t Records() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_records.size();
}

// A listener on another loopback address (a second object server, played by the test).
int ListenOn(const char* address, int* port) {
    // Binds port 0 on the given address, so the system picks a free port, which BoundPort reads
    // back. Returns -1 when binding or listening fails.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    *port = BoundPort(fd);
    return fd;
}

// A port on 127.0.0.1 that refuses connections: bound, not listening.
int RefusingPort(int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    return BoundPort(*fd);
}

// One row's world: the role of the peer on its ports, and the receiving side.
struct Rig {
    // The peer's ports are base to base + 4, in the layout Start uses.
    int base = 0;
    int refusing = 0;  // a port that refuses connections
    std::vector<int> fds;
    // Connect parameters for both roles, filled by StartRole to point at the peer on 127.0.0.1.
    WENKMConnectLMRTPara lmrt{};
    WENKMConnectKDUPara kdu{};

    // Asks the object server for lists and waits until its acknowledgement arrived.
    void StartObjects(const char* address) {
        CtrlObjectInfo start{};
        start.CommandType = 1;
        start.Command = 1;
        // Waits for one acknowledgement beyond the count before sending, so one logged earlier
        // cannot satisfy the wait.
        const int acks = LogCapture::Get().Count("[STOP] Receive ack ctrl object packet.");
        ASSERT_EQ(WENKMSendCtrlObjectMsg(address, &start), 0);
        ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP] Receive ack ctrl object packet.", acks + 1));
    }
    // The peer writes one list of `number` objects; true once it arrived.
    bool ObjectsArrive(uint32_t number) {
        const std::string entry = "127.0.0.1 " + std::to_string(number * 10) + " " + std::to_string(number);
        const size_t before = Objects(entry);
        if (wenkm_peer::WriteObjects(number, number * 10, 1) != 0) return false;
        return Eventually([&] { return Objects(entry) > before; });
    }
    // The sensor sends one raw record; true once channel 1 delivered it.
    bool RecordArrives(unsigned seed) {
        std::string record = Record(1000, seed);
        // The record is sent again on each poll until one copy has been delivered on channel 1.
        return Eventually([&] {
            APIRealSendFrame(reinterpret_cast<unsigned char*>(&record[0]), static_cast<int>(record.size()));
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const auto& r : g_records) {
                if (r == record) return true;
            }
            return false;
        });
    }
};

// One table entry. `before` sets up connections, `call` returns the code compared with `code`, and
// `follows` checks what the call left behind.
struct Row {
    const char* name;
    int role;
    std::function<void(Rig&)> before;  // connections made first
    std::function<int(Rig&)> call;
    int code;
    std::function<void(Rig&)> follows;
};

class PublicConnectTest : public ::testing::Test {
protected:
    // Repeats the row loop's clean-up for a test that returns early after a fatal failure.
    void TearDown() override {
        wenkm_peer::Stop();
        LogCapture::Get().Uninstall();
    }
    // Starts the row's role and the receiving side beside it.
    void StartRole(const Row& row, Rig* rig) {
        rig->base = FreeBase();
        ASSERT_GT(rig->base, 0);
        wenkm_peer::Options options;
        options.role = row.role;
        options.base = rig->base;
        // Result 0 with value 1 is what WenkGetKduType reports as type 1 in the LMRT connect row.
        options.replies[SCPC_COMMAND_TYPE_KDU_GET_TYPE] = {0, 1};
        ASSERT_EQ(wenkm_peer::Start(options, [](const std::string&) {}), 0);
        LogCapture::Get().Install();  // after the peer's start, which sets its quiet sink
        // The counting role gets the object receiving side with its callback; the sensor role gets
        // the image receiving side, with the record callback for channel 1.
        if (row.role == kLMRT) {
            ASSERT_EQ(STOPInit(2), 0);
            ASSERT_EQ(WENKMRegisterRecvObjectFunc(OnObjects, nullptr), 0);
        } else {
            ASSERT_EQ(STIPInit(2, 0.0), 0);
            ASSERT_EQ(WENKMRegisterRecvImageFunc(OnRecord, 1, nullptr), 0);
        }
        int fd = -1;
        rig->refusing = RefusingPort(&fd);
        rig->fds.push_back(fd);
        std::strcpy(rig->lmrt.LMRTIP, "127.0.0.1");
        // Control and object ports follow the peer's layout, base + 2 and base + 4; the image
        // server is at the base itself.
        rig->lmrt.CtrlPort = rig->base + 2;
        rig->lmrt.STOPPort = rig->base + 4;
        std::strcpy(rig->kdu.KDUIP, "127.0.0.1");
        rig->kdu.ImagePort = rig->base;  // the image server for counting modules
        rig->kdu.CtrlPort = rig->base + 2;
        rig->kdu.StreamChannel = 1;
    }
};

int ConnectSTOP(Rig& rig) { return WENKMConnectSTOP(&rig.lmrt); }
int ConnectLMRT(Rig& rig) { return WENKMConnectLMRT(&rig.lmrt); }
int ConnectSTIP(Rig& rig) { return WENKMConnectSTIP(&rig.kdu); }
void Nothing(Rig&) {}
// Makes one object connection that already delivers lists, for rows that need the client thread
// running before their call.
void ObjectsFlow(Rig& rig) {
    ASSERT_EQ(WENKMConnectSTOP(&rig.lmrt), 0);
    ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server, receive a new client"));
    rig.StartObjects("127.0.0.1");
    ASSERT_TRUE(rig.ObjectsArrive(1));
}

TEST_F(PublicConnectTest, EachConnectAndDisconnectCallAndWhatFollows) {
    const std::vector<Row> rows = {
        {"WENKMConnectSTOP: the object server sees the connection, started lists arrive", kLMRT, Nothing,
         ConnectSTOP, 0,
         [](Rig& rig) {
             ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server, receive a new client"));
             EXPECT_TRUE(Eventually([] { return s_STOPClientThreadStatus.load() == 1; }));
             rig.StartObjects("127.0.0.1");
             EXPECT_TRUE(rig.ObjectsArrive(3));
         }},
        {"WENKMConnectSTOP while the client thread runs: the connection is added, the second thread start is "
         "refused, one thread serves both servers",
         kLMRT, ObjectsFlow,
         [](Rig& rig) {
             int port = 0;
             const int second = ListenOn("127.0.0.2", &port);
             rig.fds.push_back(second);
             WENKMConnectLMRTPara other = rig.lmrt;
             std::strcpy(other.LMRTIP, "127.0.0.2");
             other.STOPPort = port;
             const int rc = WENKMConnectSTOP(&other);
             if (rc != 0) return rc;
             const int accepted = accept(second, nullptr, nullptr);
             rig.fds.push_back(accepted);
             const std::string list = ObjectPacket("127.0.0.2", 1, Pattern(40, 1), 4, 40);
             EXPECT_EQ(send(accepted, list.data(), list.size(), MSG_NOSIGNAL), static_cast<ssize_t>(list.size()));
             return rc;
         },
         0,
         [](Rig& rig) {
             // The thread-created log, an unchanged status and no exit log together show one
             // thread serving both servers.
             EXPECT_TRUE(LogCapture::Get().WaitFor("[Proxy]STOP client proxy thread has been created\n"));
             EXPECT_TRUE(Eventually([] { return Objects("127.0.0.2 40 4") == 1; }));
             EXPECT_TRUE(rig.ObjectsArrive(2));
             EXPECT_EQ(s_STOPClientThreadStatus.load(), 1);
             EXPECT_EQ(LogCapture::Get().Count("[Proxy]STOP client proxy thread exit\n"), 0);
         }},
        {"WENKMConnectSTOP to a port that refuses: no connection, no thread", kLMRT, Nothing,
         [](Rig& rig) {
             WENKMConnectLMRTPara refused = rig.lmrt;
             // The refusing port stands in for the object server, so the connection attempt is
             // refused.
             refused.STOPPort = rig.refusing;
             return WENKMConnectSTOP(&refused);
         },
         WENKM_ECONNREFUSED,
         [](Rig&) {
             int fd = -1;
             EXPECT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), WENKM_NOT_CREATE_SOCKET);
             EXPECT_NE(s_STOPClientThreadStatus.load(), 1);
         }},
        {"WENKMDisconnectSTOP: the server sees the connection go, delivery ends", kLMRT, ObjectsFlow,
         [](Rig& rig) {
             // The disconnect returns nothing, so the row's code is always 0.
             WENKMDisconnectSTOP(&rig.lmrt);
             return 0;
         },
         0,
         [](Rig& rig) {
             EXPECT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server remove client"));
             EXPECT_EQ(s_STOPClientThreadStatus.load(), 2);
             int fd = -1;
             EXPECT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), WENKM_NOT_CREATE_SOCKET);
             // The server has no client left to send a list to.
             const size_t before = Objects("127.0.0.1 50 5");
             // The peer's write still returns 0 with no client left, yet no new list arrives.
             EXPECT_EQ(wenkm_peer::WriteObjects(5, 50, 1), 0);
             EXPECT_EQ(Objects("127.0.0.1 50 5"), before);
             (void)rig;
         }},
        {"WENKMConnectLMRT: objects and control", kLMRT, Nothing, ConnectLMRT, 0,
         [](Rig& rig) {
             ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server, receive a new client"));
             EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_ALREADY_CONNECT);
             unsigned type = 0;
             EXPECT_EQ(WenkGetKduType("127.0.0.1", &type), 0);
             EXPECT_EQ(type, 1u);
             rig.StartObjects("127.0.0.1");
             EXPECT_TRUE(rig.ObjectsArrive(1));
         }},
        {"WENKMConnectLMRT whose control port refuses: the object connection is undone", kLMRT, Nothing,
         [](Rig& rig) {
             WENKMConnectLMRTPara refused = rig.lmrt;
             refused.CtrlPort = rig.refusing;
             return WENKMConnectLMRT(&refused);
         },
         WENKM_ECONNREFUSED,
         [](Rig&) {
             // Exactly one failed control connection is logged, and the object connection made
             // before it is taken back.
             EXPECT_EQ(LogCapture::Get().Count("[WENKM]Connect SCDP failed. Ret 21\n"), 1);
             // The object server saw the connection come and go.
             EXPECT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server remove client"));
             // One "new client" line shows the object connection was made once before being
             // undone.
             EXPECT_EQ(LogCapture::Get().Count("[STOP]STOP server, receive a new client"), 1);
             int fd = -1;
             EXPECT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), WENKM_NOT_CREATE_SOCKET);
             EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_NOT_CONNECT);
             EXPECT_NE(s_STOPClientThreadStatus.load(), 1);
         }},
        {"WENKMDisconnectLMRT: both sessions go", kLMRT,
         [](Rig& rig) {
             ASSERT_EQ(WENKMConnectLMRT(&rig.lmrt), 0);
             ASSERT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server, receive a new client"));
         },
         [](Rig& rig) {
             WENKMDisconnectLMRT(&rig.lmrt);
             return 0;
         },
         0,
         [](Rig&) {
             EXPECT_TRUE(LogCapture::Get().WaitFor("[STOP]STOP server remove client"));
             EXPECT_EQ(SCDPClientExist("127.0.0.1"), WENKM_NOT_CONNECT);
             int fd = -1;
             EXPECT_EQ(STOPGetClientSocketFD("127.0.0.1", &fd), WENKM_NOT_CREATE_SOCKET);
             unsigned type = 0;
             // With the control session gone, the type query finds no socket.
             EXPECT_EQ(WenkGetKduType("127.0.0.1", &type), WENKM_NOT_CREATE_SOCKET);
         }},
        {"WENKMConnectSTIP: the image server sees the connection, records arrive on the channel", kKDU, Nothing,
         ConnectSTIP, 0,
         [](Rig& rig) {
             ASSERT_TRUE(LogCapture::Get().WaitFor("[STIP]STIP server, receive a new client"));
             EXPECT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_RUN);
             EXPECT_TRUE(rig.RecordArrives(1));
         }},
        {"WENKMConnectSTIP to a port that refuses: no connection, the channel stays stopped", kKDU, Nothing,
         [](Rig& rig) {
             WENKMConnectKDUPara refused = rig.kdu;
             refused.ImagePort = rig.refusing;
             return WENKMConnectSTIP(&refused);
         },
         WENKM_ECONNREFUSED,
         [](Rig& rig) {
             // The refused image connection leaves no client for channel 1.
             EXPECT_EQ(STIPClientExist(rig.kdu.KDUIP, 1), WENKM_NOT_CONNECT);
             EXPECT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_STOP);
         }},
        {"WENKMDisconnectSTIP: the server sees the connection go, records end", kKDU,
         [](Rig& rig) {
             ASSERT_EQ(WENKMConnectSTIP(&rig.kdu), 0);
             ASSERT_TRUE(LogCapture::Get().WaitFor("[STIP]STIP server, receive a new client"));
             ASSERT_TRUE(rig.RecordArrives(2));
         },
         [](Rig& rig) {
             WENKMDisconnectSTIP(&rig.kdu);
             return 0;
         },
         0,
         [](Rig& rig) {
             EXPECT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_STOP);
             EXPECT_EQ(STIPClientExist(rig.kdu.KDUIP, 1), WENKM_NOT_CONNECT);
             EXPECT_TRUE(LogCapture::Get().WaitFor("[STIP]STIP server remove client"));
             // No client is left to take a frame: nothing more arrives.
             const size_t before = Records();
             std::string record = Record(1000, 3);
             // A frame sent after the disconnect must not add a record.
             APIRealSendFrame(reinterpret_cast<unsigned char*>(&record[0]), 1000);
             EXPECT_EQ(Records(), before);
         }},
    };
    // Every row starts and stops its own peer in this process, since the library's state is
    // process-wide. Captured lists are cleared first so rows do not see each other's deliveries.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_objects.clear();
            g_records.clear();
        }
        Rig rig;
        StartRole(row, &rig);
        row.before(rig);
        // A failed ASSERT inside `before` returns only from that function, so the fatal flag
        // decides whether the call and its checks run.
        if (!HasFatalFailure()) {
            EXPECT_EQ(row.call(rig), row.code);
            row.follows(rig);
        }
        wenkm_peer::Stop();
        LogCapture::Get().Uninstall();
        for (int fd : rig.fds) close(fd);
        // Clean-up runs first, so a row that failed fatally still leaves no peer, log hook or
        // socket behind; the remaining rows are then skipped.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
