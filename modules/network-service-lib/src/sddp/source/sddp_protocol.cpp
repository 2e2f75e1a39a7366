/*
 * Builds SDDP discovery packets by running four field writers in turn into one buffer, and parses
 * received packets by checking the default head, then reading the device-type item after it. A
 * packet from an HQB device only raises the reply flag. A packet from a KDU or LMRT device is read
 * further for its IP and sequence items, and is recorded in the managed device list, but only when
 * this device is itself configured as HQB. The reply flag is shared state that the answering side
 * polls with SDDPCheckReplyAck and resets with SDDPClearReplyAck.
 */
#include "sddp_protocol.h"

#include <atomic>
#include <cstring>

#include "analysis_packet.h"
#include "common_log.h"
#include "package_packet.h"
#include "sddp_manage_device.h"
#include "wenkm_var.h"

namespace {

// Set to 1 by a received request and back to 0 by SDDPClearReplyAck; atomic so that setting and
// reading may happen on different threads.
std::atomic<int> s_ReplyAckPacket{0};

constexpr int kTypeItemSize = 6;

}  // namespace

// Each writer gets the room left after the previous ones and returns the bytes it wrote. If the
// head wrote n bytes, the type item goes at Buffer+n with BufferSize-n room. A 0 from any writer
// means no room, and *PacketSize is then left unchanged.
int SDDPPackageDiscoveryPacket(char* Buffer, int BufferSize, int* PacketSize) {
    if (Buffer == nullptr || PacketSize == nullptr) {
        return WENKM_POINT_NULL;
    }
    int used = 0;
    const SetPacketInfo steps[] = {SetPacketDefaultHead, SetPacketDeviceType, SetPacketIPInfo, SetPacketSequence};
    for (SetPacketInfo step : steps) {
        const int n = step(Buffer + used, BufferSize - used, nullptr, 0);
        if (n == 0) {
            return WENKM_BUFFER_NO_ENOUGH;
        }
        used += n;
    }
    *PacketSize = used;
    return WENKM_OK;
}

// The answer carries the same four fields as the request, so it is built identically.
int SDDPPackageDiscoveryAckPacket(char* Buffer, int BufferSize, int* PacketSize) {
    return SDDPPackageDiscoveryPacket(Buffer, BufferSize, PacketSize);
}

int SDDPAnalysisPacket(const char* Buffer, int BufferSize) {
    if (Buffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    char* data = const_cast<char*>(Buffer);
    int rc = CheckPacketDefaultHead(data, BufferSize, nullptr, 0, nullptr);
    if (rc != WENKM_OK) {
        // Bytes past BufferSize stay 0, so a short packet is logged without reading beyond it.
        unsigned b[PACKET_HEAD_SIZE] = {};
        for (int i = 0; i < PACKET_HEAD_SIZE && i < BufferSize; ++i) b[i] = static_cast<unsigned char>(Buffer[i]);
        WENKM_LOG("[SDDP]Head: 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                  b[7]);
        return rc;
    }
    unsigned char type = 0;
    int tlv = 0;
    // tlv receives the length of the type item, which locates the items that follow it.
    rc = GetPacketDeviceType(data + PACKET_HEAD_SIZE, BufferSize - PACKET_HEAD_SIZE, reinterpret_cast<char*>(&type), 1,
                             &tlv);
    if (rc != WENKM_OK) {
        WENKM_LOG("[SDDP]Can not get device type\n");
        return rc;
    }
    // A request only flags that an answer is due; nothing else in it is read.
    if (type == WENKM_DEVICE_TYPE_HQB) {
        return SDDPReceiveDiscoveryPacketProcess();
    }
    if (type == WENKM_DEVICE_TYPE_KDU || type == WENKM_DEVICE_TYPE_LMRT) {
        // The IP and sequence items start right after the head and the type item; other device
        // types are ignored with WENKM_OK.
        const int at = PACKET_HEAD_SIZE + tlv;
        return SDDPReceiveDiscoveryAckPacketProcess(type, Buffer + at, BufferSize - at);
    }
    return WENKM_OK;
}

int SDDPReceiveDiscoveryPacketProcess(void) {
    s_ReplyAckPacket.store(1);
    return WENKM_OK;
}

int SDDPReceiveDiscoveryAckPacketProcess(int DeviceType, const char* Buffer, int BufferSize) {
    // Only an HQB device keeps a list of answering devices; any other returns WENKM_OK without
    // parsing.
    if (WenkmParaCfg.DeviceType != WENKM_DEVICE_TYPE_HQB) {
        return WENKM_OK;
    }
    DeviceInfoType device;
    std::memset(&device, 0, sizeof(device));
    char* data = const_cast<char*>(Buffer);
    int tlv = 0;
    int rc = GetPacketIPInfo(data, BufferSize, reinterpret_cast<char*>(&device), sizeof(device), &tlv);
    uint32_t sequence = 0;
    int tlv2 = 0;
    if (rc == WENKM_OK) {
        // The sequence item follows the IP item, tlv bytes further on.
        rc = GetPacketSequence(data + tlv, BufferSize - tlv, reinterpret_cast<char*>(&sequence), sizeof(sequence),
                               &tlv2);
    }
    if (rc != WENKM_OK) {
        WENKM_LOG("[SDDP]Can not get device type\n");
        return rc;
    }
    // Terminating the text keeps the %s log and the stored record within the array.
    device.IPAddress[WENKM_IP_ADDRESS_SIZE - 1] = '\0';
    device.DeviceType = static_cast<uint8_t>(DeviceType);
    // A device already known only has its time refreshed; a new one is added.
    rc = SDDPISSameDevice(&device) == WENKM_SAME_DEVICE ? SDDPUpdateDeviceTime(&device) : SDDPAddDevice(&device);
    WENKM_LOG("[SDDP]Receive discovery device ,ip address: %s, device type:%d\n", device.IPAddress, DeviceType);
    return rc;
}

int SDDPCheckReplyAck(void) { return s_ReplyAckPacket.load(); }

void SDDPClearReplyAck(void) { s_ReplyAckPacket.store(0); }

static_assert(kTypeItemSize == 6, "device type item");
