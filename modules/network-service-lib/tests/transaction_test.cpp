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

std::mutex g_mutex;
std::function<void(ACKMsgPara*)> g_responder;
std::vector<std::string> g_requests;

int OnControl(const char* value, int size, void*, ACKMsgPara* reply) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_requests.emplace_back(value, static_cast<size_t>(size));
    if (g_responder) g_responder(reply);
    return 0;
}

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
        Respond(nullptr);
        WENKMUnInit();
        LogCapture::Get().Uninstall();
    }
};

TEST_F(CommandTest, RequestersAgainstResponders) {
    const char* ip = "127.0.0.1";
    // Command 205: a value only on success.
    Respond([](ACKMsgPara* r) { WenkReplyKduType(r, 0, 1); });
    unsigned type = 99;
    EXPECT_EQ(WenkGetKduType(ip, &type), 0);
    EXPECT_EQ(type, 1u);
    Respond([](ACKMsgPara* r) { WenkReplyKduType(r, 67, 1); });
    type = 99;
    EXPECT_EQ(WenkGetKduType(ip, &type), 67);
    EXPECT_EQ(type, 99u);

    // Command 5 against the 16-byte common reply: too short.
    Respond([](ACKMsgPara* r) { WenkCommonReply1(r, 5, 0); });
    int zone = 7;
    unsigned second = 7, micro = 7;
    EXPECT_EQ(WenkGetSystemTime(ip, &zone, &second, &micro), WENKM_EINVAL);
    EXPECT_EQ(zone, 7);

    // Command 12: 1,025 bytes are refused unsent; 1,024 make a 1,040-byte request.
    Respond([](ACKMsgPara* r) { WenkReplySelfDefinedCommand(r, 0, reinterpret_cast<const unsigned char*>("ok"), 2); });
    std::vector<unsigned char> data(1025, 'd');
    unsigned char reply[1024] = {};
    unsigned reply_length = 0;
    EXPECT_EQ(WenkSelfDefinedCommand(ip, data.data(), 1025, reply, &reply_length), WENKM_EINVAL);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(WenkSelfDefinedCommand(ip, data.data(), 1024, reply, &reply_length), 0);
    ASSERT_EQ(Requests().size(), 1u);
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
    EXPECT_EQ(GetU32(Requests()[0], 8), 60u);
    EXPECT_EQ(updated, 5);

    // Command 1: a 10-byte version into a 4-byte buffer.
    Respond([](ACKMsgPara* r) { WenkReplyVersion(r, 0, reinterpret_cast<const unsigned char*>("2.1.213002"), 10); });
    unsigned char version[4] = {};
    EXPECT_EQ(WenkGetVersion(ip, version, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "2.1.");

    // A reply that states more bytes than arrived.
    Respond([](ACKMsgPara* r) {
        std::string record;
        for (uint32_t v : {2u, 1u, 0u, 104u, 100u}) PutU32(&record, v);
        record += "short";
        std::memcpy(r->ACKBuffer, record.data(), record.size());
        r->UseSize = static_cast<int>(record.size());
        r->Module = WENKM_REQUERY_ACK;
    });
    std::memset(version, 'x', 4);
    EXPECT_EQ(WenkGetVersion(ip, version, 4), WENKM_EINVAL);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "xxxx");

    // An address of 40 characters.
    const std::string long_ip(40, '1');
    EXPECT_EQ(WenkGetKduType(long_ip.c_str(), &type), WENKM_PARA_VALID);
}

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
    void SetUp() override {
        char dir_template[] = "/tmp/wenk-adb-XXXXXX";
        dir_ = mkdtemp(dir_template);
        log_ = dir_ + "/calls";
        std::ofstream script(dir_ + "/adb");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> " << log_ << "; done\necho >> " << log_
               << "\nexit ${ADB_EXIT:-0}\n";
        script.close();
        chmod((dir_ + "/adb").c_str(), 0755);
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
    EXPECT_EQ(Calls(), (std::vector<std::string>{"connect|10.0.0.2|", "pull|/sensor/calib.yml|/tmp/local.yml|",
                                                 "disconnect|10.0.0.2|", "connect|10.0.0.2|",
                                                 "push|/tmp/local.yml|/sensor/calib.yml|", "disconnect|10.0.0.2|"}));
    std::remove(log_.c_str());
    EXPECT_EQ(WenkGetKduCalibrateFile("1.2.3.4; touch /tmp/x", "/a", "/b"), 0);
    EXPECT_EQ(Calls()[0], "connect|1.2.3.4; touch /tmp/x|");
    EXPECT_EQ(Calls().size(), 3u);
    std::remove(log_.c_str());
    EXPECT_EQ(WenkGetKduCalibrateFile("10.0.0.2", "-x", "/b"), WENKM_PARA_VALID);
    EXPECT_EQ(WenkSetKduCalibrateFile("10.0.0.2", "/a", "-x"), WENKM_PARA_VALID);
    EXPECT_TRUE(Calls().empty());
    setenv("ADB_EXIT", "1", 1);
    EXPECT_EQ(WenkGetKduCalibrateFile("10.0.0.2", "/a", "/b"), WENKM_COMMAND_EXE_FAILED);
}

}  // namespace
