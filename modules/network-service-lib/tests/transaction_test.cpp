// Command records: requesters in the test, responders in the control callback of a
// counting-module role in the same process (its control client asks its own server),
// and the calibration-file copies with a stand-in adb alone on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "scdp_session.h"
#include "wenkm_api.h"
#include "wenkm_transaction_types.h"

namespace {

using namespace devnet_test;

// Guards the responder and the recorded requests, which are shared between the test thread and the
// thread running the control callback.
std::mutex g_mutex;
std::function<void(ACKMsgPara*)> g_responder;
std::vector<std::string> g_requests;

// Records each request's raw bytes, then lets the current responder fill the reply; with no
// responder the reply is left as the library passed it.
int OnControl(const char* value, int size, void*, ACKMsgPara* reply) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests.emplace_back(value, static_cast<size_t>(size));
    if (g_responder) g_responder(reply);
    return 0;
}

// Swapping the responder also clears the recorded requests, so each row or step counts only its
// own requests.
void Respond(std::function<void(ACKMsgPara*)> responder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_responder = std::move(responder);
    g_requests.clear();
}

std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_requests;
}

class CommandTest : public ::testing::Test {
protected:
    // A listener is opened and closed at once only to learn a free port, which becomes CtrlPort.
    // The library's own control client then connects to its own server on that port, so requests
    // from the test reach OnControl in this process.
    void SetUp() override {
        LogCapture::Get().Install();
        int probe_port = 0;
        int probe = ListenLoopback(&probe_port);
        close(probe);
        WENKMParameterSet p{};
        p.DeviceType = WENKM_DEVICE_TYPE_LMRT;
        std::strcpy(p.ServerIP, "127.0.0.1");
        p.CtrlPort = probe_port;
        p.BroadCastPort = 0;
        p.STOPPort = 0;
        ASSERT_EQ(WENKMInit(&p), 0);
        ASSERT_EQ(WENKMRegisterRecvCtrlMsg(OnControl, nullptr), 0);
        ASSERT_EQ(SCDPClientConnectSession("127.0.0.1", probe_port), 0);
    }
    void TearDown() override {
        // The responder is cleared first so no lambda from this test answers during or after
        // teardown.
        Respond(nullptr);
        WENKMUnInit();
        LogCapture::Get().Uninstall();
    }
};

// A reply record built by hand: head, then the data; DataLength as given.
std::string ReplyRecord(uint32_t command, uint32_t code, uint32_t data_length, const std::string& data) {
    std::string record;
    for (uint32_t v : {2u, command, code, data_length}) PutU32(&record, v);
    return record + data;
}

// Builds a responder that returns the record verbatim as an acknowledgement of UseSize bytes.
std::function<void(ACKMsgPara*)> Answer(const std::string& record) {
    return [record](ACKMsgPara* r) {
        std::memcpy(r->ACKBuffer, record.data(), record.size());
        r->UseSize = static_cast<int>(record.size());
        r->Module = WENKM_REQUERY_ACK;
    };
}

// The eight 16-bit values of commands 400, 402 and 403, big-endian.
std::string Stations(int first) {
    std::string data;
    for (int i = 0; i < 8; ++i) {
        const unsigned v = static_cast<uint16_t>(first + i);
        PutU8(&data, v >> 8);
        PutU8(&data, v);
    }
    return data;
}

// A requester called with every output set to kUntouched first; the outputs after it.
constexpr long kUntouched = 77;
using Requester = std::function<int(const char* ip, std::vector<long>* outputs)>;

// Each requester below preloads its outputs with 77, so a row can tell an output left unwritten
// from one the call wrote.
int Adjust204(const char* ip, std::vector<long>* out) {
    int shift = kUntouched;
    const int rc = WenkAdjustKduDisparityShift(ip, 5, &shift);
    *out = {shift};
    return rc;
}
int Flag211(const char* ip, std::vector<long>* out) {
    int flag = kUntouched;
    const int rc = WenkGetKduCalibrateColorImageFlag(ip, &flag);
    *out = {flag};
    return rc;
}
int Type205(const char* ip, std::vector<long>* out) {
    unsigned type = kUntouched;
    const int rc = WenkGetKduType(ip, &type);
    *out = {static_cast<long>(type)};
    return rc;
}
int Time5(const char* ip, std::vector<long>* out) {
    int zone = kUntouched;
    unsigned second = kUntouched, micro = kUntouched;
    const int rc = WenkGetSystemTime(ip, &zone, &second, &micro);
    *out = {zone, static_cast<long>(second), static_cast<long>(micro)};
    return rc;
}
int Image210(const char* ip, std::vector<long>* out) {
    unsigned width = kUntouched, height = kUntouched, rate = kUntouched;
    const int rc = WenkGetImageInfo(ip, 5, &width, &height, &rate);
    *out = {static_cast<long>(width), static_cast<long>(height), static_cast<long>(rate)};
    return rc;
}
// Adapts any requester with eight short outputs to the Requester shape; v is filled with 77 before
// the call for the same reason.
template <int (*Ask)(const char*, short*, short*, short*, short*, short*, short*, short*, short*)>
int StationsOf(const char* ip, std::vector<long>* out) {
    short v[8];
    for (short& x : v) x = kUntouched;
    const int rc = Ask(ip, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    out->assign(v, v + 8);
    return rc;
}

// Counting(-2, 8) gives -2, -1, 0, 1, 2, 3, 4, 5, matching the values Stations(-2) encodes.
std::vector<long> Untouched(size_t n) { return std::vector<long>(n, kUntouched); }
std::vector<long> Counting(long first, size_t n) {
    std::vector<long> out;
    for (size_t i = 0; i < n; ++i) out.push_back(first + static_cast<long>(i));
    return out;
}

// Each row pairs a responder, an address and a requester with the code and outputs it must
// produce. Rows with a null responder use an address with no usable session or an invalid one, so
// no request may arrive.
TEST_F(CommandTest, EachRequesterWritesItsOutputsAsItsCommandSays) {
    const std::string connected = "127.0.0.1";
    const std::string no_session = "127.0.0.2";
    const std::string too_long(40, '1');
    // A session whose peer took the connection and closed it.
    const std::string closed = "127.0.0.3";
    int closed_port = 0;
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, closed.c_str(), &addr.sin_addr);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        closed_port = BoundPort(listener);
        ASSERT_EQ(SCDPClientConnectSession(closed.c_str(), closed_port), 0);
        // The accepted connection is closed at once, leaving the library with a session whose peer
        // has gone.
        close(accept(listener, nullptr, nullptr));
        close(listener);
    }
    const auto silent = [](ACKMsgPara*) {};  // takes the request, acknowledges nothing
    struct Row {
        const char* name;
        std::string ip;
        std::function<void(ACKMsgPara*)> responder;  // null: nobody is asked
        Requester call;
        int code;
        std::vector<long> outputs;
        bool short_wait = false;  // the wait for an acknowledgement that never comes
    };
    // Replies through WenkCommonReply1, which the row names give as 16 bytes, too short for
    // commands whose full reply carries values.
    const auto common1 = [](int command, int code) {
        return [=](ACKMsgPara* r) { WenkCommonReply1(r, command, code); };
    };
    const std::vector<Row> rows = {
        // 205: the value only when ReturnCode is 0.
        {"205 ReturnCode 0", connected, [](ACKMsgPara* r) { WenkReplyKduType(r, 0, 1); }, Type205, 0, {1}},
        {"205 ReturnCode 67", connected, [](ACKMsgPara* r) { WenkReplyKduType(r, 67, 1); }, Type205, 67, Untouched(1)},
        {"205 address of 40 characters", too_long, nullptr, Type205, WENKM_PARA_VALID, Untouched(1)},
        // 5: the values whatever ReturnCode says; a reply under 28 bytes is too short.
        {"5 common reply of 16 bytes", connected, common1(5, 0), Time5, WENKM_EINVAL, Untouched(3)},
        {"5 ReturnCode 0", connected, [](ACKMsgPara* r) { WenkReplyGetSystemTime(r, 0, 8, 1000, 20); }, Time5, 0,
         {8, 1000, 20}},
        {"5 ReturnCode 11", connected, [](ACKMsgPara* r) { WenkReplyGetSystemTime(r, 11, 8, 1000, 20); }, Time5,
         WENKM_EINVAL, {8, 1000, 20}},
        {"5 no session", no_session, nullptr, Time5, WENKM_NOT_CREATE_SOCKET, Untouched(3)},
        // 204 and 211: the value whatever ReturnCode says; nothing without a full reply.
        {"204 ReturnCode 0", connected, [](ACKMsgPara* r) { WenkReplyAdjustKduDisparityShift(r, 0, -3); }, Adjust204,
         0, {-3}},
        {"204 ReturnCode 11", connected, [](ACKMsgPara* r) { WenkReplyAdjustKduDisparityShift(r, 11, 4); }, Adjust204,
         WENKM_EINVAL, {4}},
        {"204 ReturnCode 67", connected, [](ACKMsgPara* r) { WenkReplyAdjustKduDisparityShift(r, 67, 6); }, Adjust204,
         67, {6}},
        {"204 no session", no_session, nullptr, Adjust204, WENKM_NOT_CREATE_SOCKET, Untouched(1)},
        {"204 no acknowledgement", connected, silent, Adjust204, WENKM_SELECT_TIMEOUT, Untouched(1), true},
        {"204 reply of 16 bytes", connected, common1(204, 0), Adjust204, WENKM_EINVAL, Untouched(1)},
        {"204 address of 40 characters", too_long, nullptr, Adjust204, WENKM_PARA_VALID, Untouched(1)},
        {"211 ReturnCode 0", connected, [](ACKMsgPara* r) { WenkReplyGetKduCalibrateColorImageFlag(r, 0, 1); },
         Flag211, 0, {1}},
        {"211 ReturnCode 11", connected, [](ACKMsgPara* r) { WenkReplyGetKduCalibrateColorImageFlag(r, 11, 2); },
         Flag211, WENKM_EINVAL, {2}},
        {"211 no session", no_session, nullptr, Flag211, WENKM_NOT_CREATE_SOCKET, Untouched(1)},
        {"211 peer closed", closed, nullptr, Flag211, WENKM_CLIENT_SOCEKT_NO_EXIST, Untouched(1)},
        {"211 no acknowledgement", connected, silent, Flag211, WENKM_SELECT_TIMEOUT, Untouched(1), true},
        {"211 reply of 16 bytes", connected, common1(211, 0), Flag211, WENKM_EINVAL, Untouched(1)},
        {"211 address of 40 characters", too_long, nullptr, Flag211, WENKM_PARA_VALID, Untouched(1)},
        // 210: three values, only when ReturnCode is 0.
        {"210 ReturnCode 0", connected, [](ACKMsgPara* r) { WenkReplyGetImageInfo(r, 0, 640, 480, 15); }, Image210, 0,
         {640, 480, 15}},
        {"210 ReturnCode 67", connected, [](ACKMsgPara* r) { WenkReplyGetImageInfo(r, 67, 640, 480, 15); }, Image210,
         67, Untouched(3)},
        {"210 reply of 20 bytes", connected, [](ACKMsgPara* r) { WenkCommonReply2(r, 210, 0, 640); }, Image210,
         WENKM_EINVAL, Untouched(3)},
        {"210 no session", no_session, nullptr, Image210, WENKM_NOT_CREATE_SOCKET, Untouched(3)},
        // 400, 402, 403: eight values when ReturnCode is 0 and DataLength is not 0.
        {"400 eight values", connected, Answer(ReplyRecord(400, 0, 16, Stations(-2))),
         StationsOf<WenkInitLmrtDevice>, 0, Counting(-2, 8)},
        {"400 DataLength 0", connected, Answer(ReplyRecord(400, 0, 0, Stations(1))), StationsOf<WenkInitLmrtDevice>,
         0, Untouched(8)},
        {"400 ReturnCode 67", connected, Answer(ReplyRecord(400, 67, 16, Stations(1))),
         StationsOf<WenkInitLmrtDevice>, 67, Untouched(8)},
        {"400 reply of 16 bytes", connected, common1(400, 0), StationsOf<WenkInitLmrtDevice>, WENKM_EINVAL,
         Untouched(8)},
        {"402 eight values", connected,
         [](ACKMsgPara* r) { WenkReplyProcessModelImage(r, 0, 10, 11, 12, 13, 14, 15, 16, 17); },
         StationsOf<WenkProcessModelImage>, 0, Counting(10, 8)},
        {"402 DataLength 0", connected, Answer(ReplyRecord(402, 0, 0, Stations(1))),
         StationsOf<WenkProcessModelImage>, 0, Untouched(8)},
        {"402 ReturnCode 67", connected,
         [](ACKMsgPara* r) { WenkReplyProcessModelImage(r, 67, 10, 11, 12, 13, 14, 15, 16, 17); },
         StationsOf<WenkProcessModelImage>, 67, Untouched(8)},
        {"403 eight values", connected,
         [](ACKMsgPara* r) { WenkReplyGetLmrtOrigin(r, 0, 20, 21, 22, 23, 24, 25, 26, 27); },
         StationsOf<WenkGetLmrtOrigin>, 0, Counting(20, 8)},
        {"403 DataLength 0", connected, Answer(ReplyRecord(403, 0, 0, Stations(1))), StationsOf<WenkGetLmrtOrigin>,
         0, Untouched(8)},
        {"403 no session", no_session, nullptr, StationsOf<WenkGetLmrtOrigin>, WENKM_NOT_CREATE_SOCKET,
         Untouched(8)},
    };
    for (const Row& row : rows) {
        Respond(row.responder);
        // The 100 ms wait is set only for rows whose acknowledgement never comes; it is reset to 0
        // after the call so it cannot carry into the next row.
        SCDPSetReplyWaitMs(row.short_wait ? 100 : 0);
        std::vector<long> outputs;
        EXPECT_EQ(row.call(row.ip.c_str(), &outputs), row.code) << row.name;
        SCDPSetReplyWaitMs(0);
        EXPECT_EQ(outputs, row.outputs) << row.name;
        // Only the connected peer is asked, and it is asked once (a request left without
        // an acknowledgement may reach its callback after the wait: it is waited for, so
        // that the next row's responder never answers it).
        if (row.ip == connected) {
            EXPECT_TRUE(Eventually([] { return !Requests().empty(); })) << row.name;
        }
        EXPECT_EQ(Requests().size(), row.ip == connected ? 1u : 0u) << row.name;
    }
}

// Each step checks both that an oversized input is refused with no request sent and how large the
// accepted request is.
TEST_F(CommandTest, RequestersAgainstResponders) {
    const char* ip = "127.0.0.1";
    // Command 12: 1,025 bytes are refused unsent; 1,024 make a 1,040-byte request.
    Respond([](ACKMsgPara* r) { WenkReplySelfDefinedCommand(r, 0, reinterpret_cast<const unsigned char*>("ok"), 2); });
    std::vector<unsigned char> data(1025, 'd');
    unsigned char reply[1024] = {};
    unsigned reply_length = 0;
    EXPECT_EQ(WenkSelfDefinedCommand(ip, data.data(), 1025, reply, &reply_length), WENKM_EINVAL);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(WenkSelfDefinedCommand(ip, data.data(), 1024, reply, &reply_length), 0);
    ASSERT_EQ(Requests().size(), 1u);
    // 1024 data bytes make a 1040-byte request, so the request head is 16 bytes.
    EXPECT_EQ(Requests()[0].size(), 1040u);
    EXPECT_EQ(reply_length, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 2), "ok");

    // Command 416: 33 detections are refused; 2 make a 72-byte request, DataLength 60.
    Respond([](ACKMsgPara* r) { WenkSendDnnObjectInfoReply(r, 5); });
    DnnObjectInfo detections[33] = {};
    int updated = -1;
    EXPECT_EQ(WenkSendDnnObjectInfo(ip, 1, 0, detections, 33, &updated), WENKM_PARA_VALID);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(WenkSendDnnObjectInfo(ip, 1, 0, detections, 2, &updated), 0);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].size(), 72u);
    // 72 bytes in all with 60 at DataLength (read at offset 8), leaving 12 bytes ahead of the
    // detection data.
    EXPECT_EQ(GetU32(Requests()[0], 8), 60u);
    EXPECT_EQ(updated, 5);

    // Command 1: a 10-byte version into a 4-byte buffer.
    Respond([](ACKMsgPara* r) { WenkReplyVersion(r, 0, reinterpret_cast<const unsigned char*>("2.1.213002"), 10); });
    unsigned char version[4] = {};
    EXPECT_EQ(WenkGetVersion(ip, version, 4), 0);
    // Only as many version bytes as the 4-byte buffer holds are copied.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "2.1.");

    // A reply that states more bytes than arrived.
    Respond([](ACKMsgPara* r) {
        std::string record;
        // DataLength 104 is stated, but only the fifth 32-bit value and "short" follow, 9 bytes in
        // all; the call must reject it and leave the buffer's 'x' bytes untouched.
        for (uint32_t v : {2u, 1u, 0u, 104u, 100u}) PutU32(&record, v);
        record += "short";
        std::memcpy(r->ACKBuffer, record.data(), record.size());
        r->UseSize = static_cast<int>(record.size());
        r->Module = WENKM_REQUERY_ACK;
    });
    std::memset(version, 'x', 4);
    EXPECT_EQ(WenkGetVersion(ip, version, 4), WENKM_EINVAL);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "xxxx");
}

// Sending converts each ObjectID in the caller's array to big-endian in place: 1 becomes seven
// zero bytes then 1, and 0x0102030405060708 starts with 1 and ends with 8.
TEST_F(CommandTest, TrackedObjectsAreConvertedInPlace) {
    WenkLmrtObjectInfo objects[2] = {};
    objects[0].ObjectID = 1;
    objects[1].ObjectID = 0x0102030405060708LL;
    EXPECT_EQ(WenkLmrtSendObjectInfo("127.0.0.1", 1, 2, objects), 0);
    const unsigned char* first = reinterpret_cast<const unsigned char*>(&objects[0]);
    EXPECT_EQ(std::vector<unsigned char>(first, first + 8), std::vector<unsigned char>({0, 0, 0, 0, 0, 0, 0, 1}));
    const unsigned char* second = reinterpret_cast<const unsigned char*>(&objects[1]);
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second[7], 8);
}

class AdbTest : public ::testing::Test {
protected:
    // Writes a script named adb into a fresh temp directory and makes that directory the whole
    // PATH. Each run appends its arguments, each followed by '|', as one line of the calls log,
    // then exits with ADB_EXIT or 0.
    void SetUp() override {
        char dir_template[] = "/tmp/wenk-adb-XXXXXX";
        dir_ = mkdtemp(dir_template);
        log_ = dir_ + "/calls";
        std::ofstream script(dir_ + "/adb");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> " << log_ << "; done\necho >> " << log_
               << "\nexit ${ADB_EXIT:-0}\n";
        script.close();
        chmod((dir_ + "/adb").c_str(), 0755);
        // PATH is saved so TearDown can restore it; an unset PATH is restored as empty.
        const char* path = std::getenv("PATH");
        saved_path_ = path != nullptr ? path : "";
        setenv("PATH", dir_.c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("ADB_EXIT");
        std::remove(log_.c_str());
        std::remove((dir_ + "/adb").c_str());
        rmdir(dir_.c_str());
    }
    // One string per adb run, in the order the runs happened.
    std::vector<std::string> Calls() {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string dir_, log_, saved_path_;
};

TEST_F(AdbTest, CalibrationFileCopiesRunAdbWithArgumentVectors) {
    EXPECT_EQ(WenkGetKduCalibrateFile("10.0.0.2", "/sensor/calib.yml", "/tmp/local.yml"), 0);
    EXPECT_EQ(WenkSetKduCalibrateFile("10.0.0.2", "/tmp/local.yml", "/sensor/calib.yml"), 0);
    // Each copy is three runs: connect, then pull or push with the two paths, then disconnect.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"connect|10.0.0.2|", "pull|/sensor/calib.yml|/tmp/local.yml|",
                                                 "disconnect|10.0.0.2|", "connect|10.0.0.2|",
                                                 "push|/tmp/local.yml|/sensor/calib.yml|", "disconnect|10.0.0.2|"}));
    std::remove(log_.c_str());
    // The address reaches adb as a single argument, shell characters included, and still yields
    // exactly three runs.
    EXPECT_EQ(WenkGetKduCalibrateFile("1.2.3.4; touch /tmp/x", "/a", "/b"), 0);
    EXPECT_EQ(Calls()[0], "connect|1.2.3.4; touch /tmp/x|");
    EXPECT_EQ(Calls().size(), 3u);
    std::remove(log_.c_str());
    // A path starting with '-' is refused before adb runs at all.
    EXPECT_EQ(WenkGetKduCalibrateFile("10.0.0.2", "-x", "/b"), WENKM_PARA_VALID);
    EXPECT_EQ(WenkSetKduCalibrateFile("10.0.0.2", "/a", "-x"), WENKM_PARA_VALID);
    EXPECT_TRUE(Calls().empty());
    // A nonzero adb exit status turns into WENKM_COMMAND_EXE_FAILED.
    setenv("ADB_EXIT", "1", 1);
    EXPECT_EQ(WenkGetKduCalibrateFile("10.0.0.2", "/a", "/b"), WENKM_COMMAND_EXE_FAILED);
}

}  // namespace
