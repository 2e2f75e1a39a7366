/*
 * Tests the transport library end to end over loopback. The first group compares
 * PackFrameInfo2Json with golden text. A server fixture then reads packets on raw sockets to check
 * the framing, checksum, log lines, client cap, null-handle codes and the failed-send code. Client
 * tests run a real server and client pair, and a raw listener sends malformed packets to check the
 * status each one yields. Callbacks fire on the link's threads, so they record into a
 * mutex-guarded Reports object, and tests poll it with WaitFor.
 */
#include "PALKTransportModule.h"
#include "framed/CheckSum32.h"
#include "link_test_util.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace linktest;

namespace {

// Frames come from calloc because of their trailing array, so they must be released with free.
struct FrameDeleter {
    void operator()(PALKTFrameInfo* f) const { free(f); }
};
using FramePtr = std::unique_ptr<PALKTFrameInfo, FrameDeleter>;

// The memory is zeroed, so every field, ObjCount included, starts at 0; a negative count gets no
// room for objects.
FramePtr MakeFrame(int count) {
    size_t size = sizeof(PALKTFrameInfo) + static_cast<size_t>(count > 0 ? count : 0) * sizeof(PALKTObjInfo);
    return FramePtr(static_cast<PALKTFrameInfo*>(calloc(1, size)));
}

// Covers negative coordinates, an ID above 2^30 and a confidence with more than six decimals,
// which must round to 0.876543.
FramePtr TwoObjectFrame() {
    FramePtr f = MakeFrame(2);
    f->FrameID1 = 1234;
    f->FrameID2 = 0;
    f->FrameQuality1 = 9;
    f->FrameQuality2 = 0;
    f->ObjCount = 2;
    f->ObjList[0] = {1, PALKTObjType_Head, 1650, 1640, -12, 345, 10, 20, 110, 220, 0.5};
    f->ObjList[1] = {1073741825, PALKTObjType_Buggage, 400, 410, 800, -5, 300, 310, 350, 390, 0.87654321};
    return f;
}

// Keys appear in sorted order, which is jsoncpp's, not the order in which PackFrameInfo2Json sets
// them.
const char* const kTwoObjectText =
    "{\n"
    "\t\"FRAME1\" : \"1234\",\n"
    "\t\"FRAME2\" : \"0\",\n"
    "\t\"NUMBER\" : \"2\",\n"
    "\t\"OBJECTS\" : \n"
    "\t[\n"
    "\t\t{\n"
    "\t\t\t\"CONFIDENCE\" : \"0.500000\",\n"
    "\t\t\t\"HEIGHT\" : \"1650\",\n"
    "\t\t\t\"ID\" : \"1\",\n"
    "\t\t\t\"STABLE_HEIGHT\" : \"1640\",\n"
    "\t\t\t\"TYPE\" : \"1\",\n"
    "\t\t\t\"X\" : \"-12\",\n"
    "\t\t\t\"X_MAX\" : \"110\",\n"
    "\t\t\t\"X_MIN\" : \"10\",\n"
    "\t\t\t\"Y\" : \"345\",\n"
    "\t\t\t\"Y_MAX\" : \"220\",\n"
    "\t\t\t\"Y_MIN\" : \"20\"\n"
    "\t\t},\n"
    "\t\t{\n"
    "\t\t\t\"CONFIDENCE\" : \"0.876543\",\n"
    "\t\t\t\"HEIGHT\" : \"400\",\n"
    "\t\t\t\"ID\" : \"1073741825\",\n"
    "\t\t\t\"STABLE_HEIGHT\" : \"410\",\n"
    "\t\t\t\"TYPE\" : \"2\",\n"
    "\t\t\t\"X\" : \"800\",\n"
    "\t\t\t\"X_MAX\" : \"350\",\n"
    "\t\t\t\"X_MIN\" : \"300\",\n"
    "\t\t\t\"Y\" : \"-5\",\n"
    "\t\t\t\"Y_MAX\" : \"390\",\n"
    "\t\t\t\"Y_MIN\" : \"310\"\n"
    "\t\t}\n"
    "\t],\n"
    "\t\"QUALITY1\" : \"9\",\n"
    "\t\"QUALITY2\" : \"0\"\n"
    "}\n";

// With no objects, OBJECTS is null, not an empty array.
const char* const kEmptyFrameText =
    "{\n"
    "\t\"FRAME1\" : \"77\",\n"
    "\t\"FRAME2\" : \"78\",\n"
    "\t\"NUMBER\" : \"0\",\n"
    "\t\"OBJECTS\" : null,\n"
    "\t\"QUALITY1\" : \"-1\",\n"
    "\t\"QUALITY2\" : \"2\"\n"
    "}\n";

TEST(PALKTText, GoldenTextOfAFrameWithTwoObjects) {
    FramePtr f = TwoObjectFrame();
    EXPECT_EQ(PackFrameInfo2Json(f.get()), kTwoObjectText);
}

TEST(PALKTText, NoObjectsGiveNull) {
    for (int count : {0, -3}) {
        // No object slots are needed, because a count of 0 or below never reads the array.
        FramePtr f = MakeFrame(0);
        f->FrameID1 = 77;
        f->FrameID2 = 78;
        f->FrameQuality1 = -1;
        f->FrameQuality2 = 2;
        f->ObjCount = count;
        std::string expected = kEmptyFrameText;
        if (count < 0) {
            // The first "0" in the text is NUMBER's, since FRAME1 and FRAME2 are 77 and 78.
            expected.replace(expected.find("\"0\""), 3, "\"-3\"");
        }
        EXPECT_EQ(PackFrameInfo2Json(f.get()), expected);
    }
}

TEST(PALKTText, RemoveLineBreakKeepsEverythingElse) {
    EXPECT_EQ(RemoveLineBreak("a\r\nb\n\tc\r"), "ab\tc");
    EXPECT_EQ(RemoveLineBreak(""), "");
    EXPECT_EQ(RemoveLineBreak(nullptr), "");
}

// ---------------------------------------------------------------------------------

uint32_t LE32(const std::string& p, size_t at) {
    // Reads 4 bytes in host order, matching how the sender stored the length and checksum.
    uint32_t v;
    memcpy(&v, p.data() + at, 4);
    return v;
}

// The length field counts itself, so length - 4 more bytes complete the packet. A short read, for
// example from a closed peer, returns only what arrived.
std::string ReadReport(int fd) {
    std::string head = ReadExactly(fd, 4);
    if (head.size() != 4) return head;
    return head + ReadExactly(fd, LE32(head, 0) - 4);
}

// Each test gets a server on a loopback port chosen by the system, with a log captured for
// CountLog.
class PALKTServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearCapturedLog();
        // Port 0 lets the system pick a free port, which PALKTGetServerInfo then reads back.
        ASSERT_EQ(PALKTInitServer(0, CaptureLog, &handle, "127.0.0.1"), 0);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(PALKTGetServerInfo(&handle, &port, nullptr), 0);
    }
    void TearDown() override {
        // The server is torn down before the raw controller sockets are closed.
        PALKTDeinitServer(&handle);
        for (int fd : fds) close(fd);
    }
    // rcvBuf sets a smaller receive buffer on the socket; 0 keeps the default. Each socket is
    // closed in TearDown.
    int Controller(int rcvBuf = 0) {
        int fd = ConnectTo(port, rcvBuf);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
        return fd;
    }
    // The server accepts asynchronously, so tests wait until the count it reports matches before
    // relying on it.
    bool WaitControllers(size_t n) {
        return WaitFor([&] {
            size_t count = 0;
            PALKTGetServerInfo(&handle, nullptr, &count);
            return count == n;
        });
    }

    void* handle = nullptr;
    int port = 0;
    std::vector<int> fds;
};

// Sending with no controller connected still returns 0.
TEST_F(PALKTServerTest, NoControllerIsSuccess) {
    FramePtr f = TwoObjectFrame();
    EXPECT_EQ(PALKTSendObjInfo2Client(&handle, f.get()), 0);
}

TEST_F(PALKTServerTest, TwoControllersReceiveTheIdenticalPacket) {
    int a = Controller();
    int b = Controller();
    ASSERT_TRUE(WaitControllers(2));
    // Clears the connection log lines, so only the send's entries are counted.
    ClearCapturedLog();
    FramePtr f = TwoObjectFrame();
    ASSERT_EQ(PALKTSendObjInfo2Client(&handle, f.get()), 0);
    std::string pa = ReadReport(a);
    std::string pb = ReadReport(b);
    EXPECT_EQ(pa, pb);
    std::string text = kTwoObjectText;
    // 32 head bytes, the text and its NUL.
    ASSERT_EQ(pa.size(), 33 + text.size());
    EXPECT_EQ(LE32(pa, 0), 33 + text.size());
    // Bytes 4-11 and 16-31 of the head must be zero.
    EXPECT_EQ(pa.substr(4, 8), std::string(8, '\0'));
    EXPECT_EQ(pa.substr(16, 16), std::string(16, '\0'));
    EXPECT_EQ(pa.substr(32, text.size()), text);
    EXPECT_EQ(pa.back(), '\0');
    // Long report: only the first and last 64 bytes count.
    uint32_t sum = 0;
    // The test's checksum model for packets longer than 128 bytes: sum the first and last 64
    // bytes, skip the checksum field at 12-15, and store the bitwise NOT of the sum.
    for (size_t i = 0; i < pa.size(); ++i) {
        if ((i < 64 || i >= pa.size() - 64) && (i < 12 || i > 15)) sum += static_cast<uint8_t>(pa[i]);
    }
    EXPECT_EQ(LE32(pa, 12), ~sum);
    // One log entry carries the whole report without line breaks.
    std::string oneLine = RemoveLineBreak(kTwoObjectText);
    // Exactly one log entry has the whole report on a single line, logged once per send and not
    // once per controller.
    EXPECT_EQ(CountLog("algo_info, send to A7 info:\n" + oneLine + "\n"), 1);
    // This message comes from the transport, which the test expects once per connected controller,
    // so twice here.
    EXPECT_EQ(CountLog("algo_info, succeeded to send to A7\n"), 2);
}

TEST_F(PALKTServerTest, ControllersBeyondTheCapAreRefused) {
    // With a cap of one, the second connection is closed by the server and logged once, while the
    // first still receives reports.
    ASSERT_EQ(PALKTSetMaxClients(&handle, 1), 0);
    int a = Controller();
    ASSERT_TRUE(WaitControllers(1));
    int b = Controller();
    EXPECT_TRUE(PeerClosed(b));
    EXPECT_EQ(CountLog("refuse client"), 1);
    FramePtr f = MakeFrame(0);
    ASSERT_EQ(PALKTSendObjInfo2Client(&handle, f.get()), 0);
    // An empty frame's packet is 33 bytes plus its JSON text.
    EXPECT_EQ(ReadReport(a).size(), 33 + PackFrameInfo2Json(f.get()).size());
}

TEST_F(PALKTServerTest, NullHandlesGiveThree) {
    FramePtr f = TwoObjectFrame();
    void* empty = nullptr;
    // Null-handle messages go to stdout whatever the server's sink is, so they are read from
    // captured stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PALKTSendObjInfo2Client(&empty, f.get()), 3);
    EXPECT_EQ(PALKTSendObjInfo2Client(nullptr, f.get()), 3);
    EXPECT_EQ(PALKTSendObjInfo2Client(&handle, nullptr), 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PALKTSendObjInfo2Client, input server handle is null pointer\n"), std::string::npos);
    // Deinit clears the handle, and later calls on it report 3.
    PALKTDeinitServer(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(PALKTSendObjInfo2Client(&handle, f.get()), 3);
    PALKTDeinitServer(&handle);  // nothing left to release
    EXPECT_EQ(PALKTSetMaxClients(&handle, 4), 3);
    EXPECT_EQ(PALKTGetServerInfo(&handle, nullptr, nullptr), 3);
}

TEST_F(PALKTServerTest, FailedSendGivesFour) {
    // A controller that stops reading: once its connection is full a report fails with 4
    // (how a slow client is dropped without holding up the others: base server tests).
    Controller(4096);
    ASSERT_TRUE(WaitControllers(1));
    // Large reports fill the socket of a controller that never reads and has a 4096-byte receive
    // buffer, well within the bound of 5000 tries.
    constexpr int kObjects = 100;
    FramePtr f = MakeFrame(kObjects);
    f->ObjCount = kObjects;
    for (int i = 0; i < kObjects; ++i) {
        f->ObjList[i] = {i, 1, 1700, 1690, i, -i, 1, 2, 3, 4, 0.25};
    }
    int result = 0;
    // The loop ends at the first non-zero result, so exactly one failure is logged.
    for (int sent = 0; sent < 5000 && result == 0; ++sent) {
        result = PALKTSendObjInfo2Client(&handle, f.get());
    }
    EXPECT_EQ(result, 4);
    EXPECT_EQ(CountLog("BSTMInfo, SendData failed\n"), 1);
}

// A second server on the same port fails to start: the result is 1, the handle keeps its old value
// and both failure lines are logged once.
TEST(PALKTServer, InitFailureGivesOneAndLeavesTheHandle) {
    void* first = nullptr;
    ASSERT_EQ(PALKTInitServer(0, nullptr, &first, "127.0.0.1"), 0);
    int port = 0;
    ASSERT_EQ(PALKTGetServerInfo(&first, &port, nullptr), 0);
    ClearCapturedLog();
    // A non-null marker, never dereferenced, that shows a failed Init does not write the handle.
    void* second = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(PALKTInitServer(port, CaptureLog, &second, "127.0.0.1"), 1);
    EXPECT_EQ(second, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(CountLog("BSTMInfo, BSTM Init failed\n"), 1);
    EXPECT_EQ(CountLog("PALKTInitServer, ServerBSTMInfo init failed\n"), 1);
    PALKTDeinitServer(&first);
}

// ---------------------------------------------------------------------------------
// Client side.

struct Reports {
    // The mutex guards statuses and texts, which the callbacks fill on the client's threads;
    // closes is atomic and needs no lock.
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<std::string> texts;
    std::atomic<int> closes{0};
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses.size();
    }
};

// Copies length bytes, which include the trailing NUL; a null text, as with status 6, is stored as
// an empty string.
void OnReport(int status, const char* text, size_t length, void* user) {
    auto* r = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> lock(r->mutex);
    r->statuses.push_back(status);
    r->texts.push_back(text != nullptr ? std::string(text, length) : std::string());
}

void OnClose(void* user) { ++static_cast<Reports*>(user)->closes; }

// A server on loopback with one client connected to it.
::testing::AssertionResult ConnectClient(PALKTLogFunc ServerLog, Reports* Into, void** Server, void** Client) {
    if (PALKTInitServer(0, ServerLog, Server, "127.0.0.1") != 0) return ::testing::AssertionFailure() << "server";
    int port = 0;
    // The real port bound by the server, which the client connects to.
    PALKTGetServerInfo(Server, &port, nullptr);
    if (PALKTInitClient("127.0.0.1", port, CaptureLog, OnClose, OnReport, Into, Client) != 0 ||
        PALKTConnectServer(Client) != 0) {
        return ::testing::AssertionFailure() << "client";
    }
    // Waits until the server has accepted the client; a report sent earlier could miss it.
    if (!WaitFor([&] {
            size_t n = 0;
            PALKTGetServerInfo(Server, nullptr, &n);
            return n == 1;
        })) {
        return ::testing::AssertionFailure() << "the server never saw the client";
    }
    return ::testing::AssertionSuccess();
}

// A frame whose report text is exactly Length bytes long: as many objects as fit, and
// the rest made up by the digits of the first object's confidence ("%f" of 1.5e<d> has
// d more digits than of 0). Text lengths are measured on small frames only: each
// object adds the same, and the object count's own digits.
FramePtr FrameWithTextLength(size_t Length) {
    // Text length of a zeroed frame with count objects; every zero confidence prints as
    // "0.000000".
    auto textLength = [](int count) {
        FramePtr f = MakeFrame(count);
        f->ObjCount = count;
        return PackFrameInfo2Json(f.get()).size();
    };
    const size_t one = textLength(1);
    const size_t perObject = textLength(2) - one;
    // The "- 1" removes the single digit of NUMBER that `one` already includes: 10 objects add one
    // more character than the per-object step alone.
    auto lengthOf = [&](int count) { return one + (count - 1) * perObject + std::to_string(count).size() - 1; };
    // An estimate from division, which the loop below lowers until the predicted length no longer
    // exceeds Length.
    int count = static_cast<int>((Length - one) / perObject) + 1;
    while (count > 1 && lengthOf(count) > Length) --count;
    FramePtr f = MakeFrame(count);
    f->ObjCount = count;
    // The gap is d = Length - lengthOf(count). "%f" of 1.5e3 is "1500.000000", three characters
    // longer than "0.000000", and d = 0 gives "1.500000", the same length, so the text reaches
    // exactly Length.
    f->ObjList[0].Confidence = 1.5 * std::pow(10.0, static_cast<double>(Length - lengthOf(count)));
    return f;
}

// The sender refuses a report that the receiver would drop (a packet above 0x3FFFFF
// bytes) and sends the largest one it takes.
TEST(PALKTClient, ReportsUpToTheReceiversLimit) {
    void* server = nullptr;
    void* client = nullptr;
    Reports reports;
    ASSERT_TRUE(ConnectClient(CaptureLog, &reports, &server, &client));
    // The largest accepted text: 4194303 - 33 = 4194270 bytes, which makes the packet exactly the
    // limit.
    const size_t largest = kPALKTMaxPacketLength - 33;
    ClearCapturedLog();
    // One byte more gives a text of 4194271 and a refusal with code 1.
    EXPECT_EQ(PALKTSendObjInfo2Client(&server, FrameWithTextLength(largest + 1).get()), 1);
    EXPECT_EQ(CountLog("BSTMInfo, report too long, length:4194271, packet limit:4194303, not send\n"), 1);
    ASSERT_EQ(PALKTSendObjInfo2Client(&server, FrameWithTextLength(largest).get()), 0);
    // The first report to arrive is the one that fits: the other never went out.
    ASSERT_TRUE(WaitFor([&] { return reports.Count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.statuses[0], 0);
        // The delivered length counts the NUL as well: 4194270 + 1.
        EXPECT_EQ(reports.texts[0].size(), largest + 1);
    }
    // Neither report closed the link.
    EXPECT_EQ(reports.closes.load(), 0);
    PALKTDeinitClient(&client);
    PALKTDeinitServer(&server);
}

TEST(PALKTClient, ReceivesReportsFromTheServer) {
    void* server = nullptr;
    void* client = nullptr;
    Reports reports;
    // The server has no sink, so its log goes to stdout, which is captured and discarded around
    // the send.
    ASSERT_TRUE(ConnectClient(nullptr, &reports, &server, &client));
    FramePtr f = TwoObjectFrame();
    testing::internal::CaptureStdout();
    ASSERT_EQ(PALKTSendObjInfo2Client(&server, f.get()), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(WaitFor([&] { return reports.Count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(reports.mutex);
        EXPECT_EQ(reports.statuses[0], 0);
        EXPECT_EQ(reports.texts[0], std::string(kTwoObjectText) + std::string(1, '\0'));
    }
    // Stopping the server closes the connection, and the client's close callback runs once.
    PALKTDeinitServer(&server);
    ASSERT_TRUE(WaitFor([&] { return reports.closes.load() == 1; }));
    // Disconnecting from a server that has already gone still returns 0.
    EXPECT_EQ(PALKTDisconnectServer(&client), 0);
    PALKTDeinitClient(&client);
    EXPECT_EQ(client, nullptr);
    // Deinit does not run the close callback a second time.
    EXPECT_EQ(reports.closes.load(), 1);

    void* empty = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(PALKTConnectServer(&empty), 3);
    EXPECT_EQ(PALKTDisconnectServer(&empty), 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PALKTConnectServer, input client handle is null pointer\n"), std::string::npos);
    EXPECT_NE(out.find("PALKTDisconnectServer, input client handle is null pointer\n"), std::string::npos);
}

TEST(PALKTClient, HostileReportsGiveTheirStatus) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool hangsUp;
    };
    // Builds a well-formed packet the way the sender does: the length, the text, a trailing NUL
    // left by the zero fill, and the checksum at offset 12.
    auto report = [](const std::string& text) {
        std::string p(33 + text.size(), '\0');
        uint32_t len = static_cast<uint32_t>(p.size());
        memcpy(&p[0], &len, 4);
        memcpy(&p[32], text.data(), text.size());
        uint32_t sum = CheckSum32(reinterpret_cast<const uint8_t*>(p.data()), static_cast<int32_t>(p.size()));
        memcpy(&p[12], &sum, 4);
        return p;
    };
    std::vector<Case> cases;
    std::string zero(32, '\0');
    // Lengths 0 and 32 are below the 33-byte minimum, and 0x400000 is one above the 0x3FFFFF
    // maximum; each ends in status 6 and a hang-up.
    cases.push_back({"length0", zero, 6, true});
    std::string l32 = zero + std::string(40, 'x');
    l32[0] = 32;
    cases.push_back({"length32", l32, 6, true});
    std::string big = zero;
    uint32_t huge = 0x400000;
    memcpy(&big[0], &huge, 4);
    cases.push_back({"length0x400000", big, 6, true});
    std::string noNul = report("{}");
    // A correct length whose last byte is not NUL.
    noNul.back() = '}';
    cases.push_back({"noTrailingNul", noNul, 6, true});
    std::string badSum = report("{\"a\" : \"b\"}");
    // Flips a bit in the text after the checksum was computed, so only status 5 results and the
    // link stays up for the good report that follows.
    badSum[33] ^= 1;
    cases.push_back({"badChecksum", badSum, 5, false});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain listening socket, so the test controls every byte the client receives.
        RawListener listener;
        Reports reports;
        void* client = nullptr;
        ASSERT_EQ(PALKTInitClient("127.0.0.1", listener.Port(), CaptureLog, OnClose, OnReport, &reports, &client), 0);
        ASSERT_EQ(PALKTConnectServer(&client), 0);
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(SendAll(peer, c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(WaitFor([&] { return reports.Count() >= 1; }));
        if (c.hangsUp) {
            EXPECT_TRUE(PeerClosed(peer));
        } else {
            std::string good = report("{}");
            ASSERT_TRUE(SendAll(peer, good.data(), good.size()));
            ASSERT_TRUE(WaitFor([&] { return reports.Count() >= 2; }));
        }
        // The client is shut down before the results are read, so no callback can still be adding
        // to them.
        PALKTDeinitClient(&client);
        std::lock_guard<std::mutex> lock(reports.mutex);
        std::vector<int> expected{c.status};
        // A bad checksum is followed by the good report's status 0; a hang-up leaves only the
        // error status.
        if (!c.hangsUp) expected.push_back(0);
        EXPECT_EQ(reports.statuses, expected);
        // A status-5 text keeps the length of the text plus its NUL, which is the packet size
        // minus the 32 head bytes.
        if (c.status == 5) {
            // The text is delivered with status 5 too, with its NUL.
            EXPECT_EQ(reports.texts[0].size(), badSum.size() - 32);
        }
        // Closes the raw peer before the next case starts its own listener.
        close(peer);
    }
}

}  // namespace
