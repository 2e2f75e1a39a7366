/*
 * Runs one role of the device network library as a peer, with all state held process-wide. Start
 * stores the options and the line sink under s_mutex, derives five ports from one base,
 * initialises the library and registers the callbacks. The callbacks run on library threads and
 * report each event through Print, and the control callback answers from the configured replies.
 * Discover starts the library's discovery client thread at most once, and Stop shuts the library
 * down and joins that thread. Start must come first; the write calls build a header and a filler
 * payload and hand them to the library's send functions.
 */
#include "peer.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "socket.h"
#include "socket_proxy.h"
#include "wenkm_api.h"
#include "wenkm_transaction_types.h"

namespace wenkm_peer {
namespace {

std::mutex s_mutex;
Options s_options;
PrintLine s_print;
bool s_discovering = false;
pthread_t s_discovery_thread;

// Copies the sink under the lock but calls it outside. A sink that takes its own lock then never
// runs while s_mutex is held, and Start can replace the sink meanwhile.
void Print(const std::string& line) {
    PrintLine print;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        print = s_print;
    }
    if (print) print(line);
}

// Registered in Start so library log lines are discarded and the output carries only the peer's
// own lines.
void QuietLog(wenkm_log_level_t, const char*, ...) {}

int OnControl(const char* value, int size, void*, ACKMsgPara* reply) {
    uint32_t command = 0;
    // Reads the command as a big-endian 32-bit number from bytes 4 to 7 of the record; bytes 00 00
    // 00 01 there give command 1. A record shorter than 8 bytes is reported as command 0.
    if (size >= 8) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(value + 4);
        command = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    Print("control command=" + std::to_string(command) + " size=" + std::to_string(size));
    std::vector<long> answer;
    std::string version;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        auto it = s_options.replies.find(static_cast<int>(command));
        // A command without a configured reply is only reported; the reply record is left
        // unfilled.
        if (it == s_options.replies.end()) return 0;
        answer = it->second;
        version = s_options.version_text;
    }
    // The first configured field is the result; an empty list would answer 0.
    const int result = answer.empty() ? 0 : static_cast<int>(answer[0]);
    // The version command answers with the version text, and any second field is ignored. Other
    // commands answer with the value when one was given, or with the result alone.
    if (command == SCPC_COMMAND_TYPE_GET_VERSION) {
        WenkReplyVersion(reply, result, reinterpret_cast<const unsigned char*>(version.data()),
                         static_cast<unsigned>(version.size()));
    } else if (answer.size() >= 2) {
        WenkCommonReply2(reply, static_cast<int>(command), result, static_cast<unsigned>(answer[1]));
    } else {
        WenkCommonReply1(reply, static_cast<int>(command), result);
    }
    return 0;
}

int OnImage(const ImageInfo* info, const char*, int size, void*, int skip) {
    Print("image parameters=" + std::string(info != nullptr ? "yes" : "no") + " size=" + std::to_string(size) +
          " skip=" + std::to_string(skip));
    return 0;
}

int OnObjects(const char*, int channel, const char*, int size, int number, void*) {
    Print("objects channel=" + std::to_string(channel) + " number=" + std::to_string(number) +
          " size=" + std::to_string(size));
    return 0;
}

int OnDevice(int operation, const DeviceInfoType* device, void*) {
    Print("device operation=" + std::to_string(operation) + " type=" + std::to_string(device->DeviceType) +
          " address=" + device->IPAddress);
    return 0;
}

}  // namespace

// Reads fields with base 0, so "0x10" is 16 and "010" is 8. An empty field or trailing characters
// reject the whole text. "3:0:7" stores {0, 7} under command 3 and "3:0" stores {0}; "3" and
// "3:0:7:9" are refused.
bool ParseReply(const std::string& text, Options* options) {
    std::vector<long> fields;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ':')) {
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 0);
        if (part.empty() || *end != '\0') return false;
        fields.push_back(v);
    }
    if (fields.size() < 2 || fields.size() > 3) return false;
    options->replies[static_cast<int>(fields[0])] = std::vector<long>(fields.begin() + 1, fields.end());
    return true;
}

int Start(const Options& options, PrintLine print) {
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_options = options;
        s_print = std::move(print);
    }
    // Interface and broadcast settings are applied before WENKMInit, so the library already uses
    // them during initialisation.
    WENKMRegisterLogImageFunc(QuietLog);
    if (!options.interface_name.empty()) SocketSetInterfaceName(options.interface_name.c_str());
    if (!options.broadcast_address.empty()) SocketSetBroadcastAddress(options.broadcast_address.c_str());
    WENKMParameterSet para;
    // Zeroing the struct and copying at most size - 1 bytes keeps both addresses terminated;
    // longer addresses are cut.
    std::memset(&para, 0, sizeof(para));
    para.DeviceType = static_cast<char>(options.role);
    std::strncpy(para.ServerIP, options.server_ip.c_str(), sizeof(para.ServerIP) - 1);
    std::strncpy(para.LocalIP, options.local_ip.c_str(), sizeof(para.LocalIP) - 1);
    // Port layout from the base, e.g. base 20000: images 20000 and 20001, control 20002, discovery
    // 20003, objects 20004.
    para.LMRTImagePort = options.base;
    para.HQBImagePort = options.base + 1;
    para.CtrlPort = options.base + 2;
    para.BroadCastPort = options.base + 3;
    para.STOPPort = options.base + 4;
    para.TestFlag = options.test_flag;
    const int rc = WENKMInit(&para);
    // On failure nothing is registered and the library's code is returned as it stands.
    if (rc != 0) return rc;
    WENKMRegisterRecvCtrlMsg(OnControl, nullptr);
    // The image callback is registered twice, once with 1 and once with 2.
    WENKMRegisterRecvImageFunc(OnImage, 1, nullptr);
    WENKMRegisterRecvImageFunc(OnImage, 2, nullptr);
    WENKMRegisterRecvObjectFunc(OnObjects, nullptr);
    WENKMRegisterNotifyDeviceFunc(OnDevice, nullptr);
    return 0;
}

int Discover() {
    // Discovery is switched on each call, but the client thread is created only while none is
    // recorded.
    WENKMStartDiscoveryDevice();
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_discovering) return 0;
    // A failed thread start leaves the flag false, so a later call tries again.
    s_discovering = pthread_create(&s_discovery_thread, nullptr, BroadCastClientProxyProcess, nullptr) == 0;
    return s_discovering ? 0 : WENKM_CREATE_SOCKET_FAILED;
}

// Shuts the library down first. It then reads and clears the thread flag under the lock and stops
// and joins the thread outside it. A second Stop finds the flag clear and joins nothing, and a
// later Start and Discover can create a fresh thread.
void Stop() {
    WENKMStopDiscoveryDevice();
    WENKMUnInit();
    bool joined = false;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        joined = s_discovering;
        s_discovering = false;
    }
    if (joined) {
        StopBroadCastClientProxyProcess();
        pthread_join(s_discovery_thread, nullptr);
    }
}

int WriteImage(uint32_t type, uint32_t sequence, uint32_t size) {
    ImageInfo info;
    std::memset(&info, 0, sizeof(info));
    info.ImageType = type;
    info.ImageSequence = sequence;
    info.ImageSize = size;
    // The payload repeats the low byte of the sequence: sequence 258 fills every byte with 2.
    std::string data(size, static_cast<char>(sequence));
    return WENKMSendImage(&info, data.data(), static_cast<int>(size));
}

int WriteObjects(uint32_t number, uint32_t size, int channel) {
    ObjectHeadPara head;
    std::memset(&head, 0, sizeof(head));
    // The object list carries the configured local address; the test's receivers see it as the
    // list's head address.
    std::strncpy(head.IPAddress, s_options.local_ip.c_str(), sizeof(head.IPAddress) - 1);
    head.StreamChannel = channel;
    head.ObjectSize = size;
    head.ObjectNumber = number;
    std::string data(size, 'o');
    return WENKMSendObject(&head, data.data(), static_cast<int>(size));
}

int SendRawFrame(uint32_t size) {
    std::string frame(size, 'f');
    // Hands the frame straight to the library's raw send path, with no image header.
    return APIRealSendFrame(reinterpret_cast<unsigned char*>(&frame[0]), static_cast<int>(size));
}

}  // namespace wenkm_peer
