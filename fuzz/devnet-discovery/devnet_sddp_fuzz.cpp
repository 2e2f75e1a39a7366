// Device discovery's datagram reader as the answering side (an LMRT device) and as the
// querying side (an HQB device, whose device list grows and is read back).
#include <cstring>

#include "../devnet-stream/devnet_stream_fuzz.h"
#include "common_log.h"
#include "sddp_manage_device.h"
#include "sddp_protocol.h"
#include "sddp_session.h"
#include "wenkm_var.h"

namespace {

int OnDevice(int, const DeviceInfoType* device, void*) {
    if (device == nullptr || std::memchr(device->IPAddress, 0, sizeof(device->IPAddress)) == nullptr) {
        __builtin_trap();
    }
    return 0;
}

bool Setup() {
    SocketRegisterLogImageFunc(QuietLog);
    SDDPInit(SDDP_MODULE_CLIENT);
    SDDPRegisterNotifyDeviceFunc(OnDevice);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Setup();
    (void)ready;
    ForEachChunk(data, size, [](const char* chunk, int n) {
        WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_LMRT;
        SDDPAnalysisPacket(chunk, n);
        SDDPClearReplyAck();
        WenkmParaCfg.DeviceType = WENKM_DEVICE_TYPE_HQB;
        SDDPAnalysisPacket(chunk, n);
    });
    DeviceInfoType devices[4];
    SDDPGetDeviceInfo(devices, 4);
    if (SDDPGetDeviceNumber() > 64) {
        SDDPManageDeviceUnInit();
        SDDPManageDeviceInit();
    }
    return 0;
}
