#include "KTFrameResultHandler.h"

#include "KTByteOrder.h"
#include "framed/CheckSum32.h"

#include "KTglobaldef/KTlog.h"

namespace {
constexpr uint32_t kCommandHeadOffset = 32;
constexpr uint32_t kBodyOffset = 96;
}  // namespace

// Returning false reports a packet whose framing cannot be right; checksum and body problems are
// reported to the callback and still return true.
bool KTFrameResultHandler::ProcessPacket(char* Packet, uint32_t Length) {
    // The receiver already checked 121 <= Length <= 0x3FFFFF; the head must agree with it.
    if (Length < kKTPacketFixedLength || Length > kKTMaxPacketLength) {
        LogError << "ProcessRcvData, packet length out of range, length:" << Length << ", reconnect" << streamEndl;
        return false;
    }
    // Total length counts from the command head and body length from byte 96. For example, 5 bytes
    // of text give Length 126, total 94 and body 30.
    uint32_t totalLength = ntohl(KTLoadU32(Packet + kCommandHeadOffset));
    uint32_t bodyLength = ntohl(KTLoadU32(Packet + 92));
    if (totalLength != Length - kCommandHeadOffset ||
        bodyLength != Length - kBodyOffset || Packet[Length - 1] != '\0') {
        LogError << "ProcessRcvData, packet lengths disagree, length:" << Length
                 << ", total length:" << totalLength << ", body length:" << bodyLength << ", reconnect"
                 << streamEndl;
        return false;
    }
    // With no receive callback, packets are still length-checked but then dropped.
    if (m_UserRcvCallback == nullptr) {
        return true;
    }
    // The checksum field is host order, unlike the big-endian command head.
    uint32_t checksum = KTLoadU32(Packet + 12);
    if (checksum != CheckSum32(reinterpret_cast<const uint8_t*>(Packet), static_cast<int32_t>(Length))) {
        m_UserRcvCallback(KTTMErrorCode_ChecksumError, 0, 0, 0, 0, 0, nullptr, 0, nullptr, m_UserData);
        return true;
    }
    uint32_t cmdType = ntohl(KTLoadU32(Packet + 36));
    if (!DecodeRcvDataBody(Packet + kBodyOffset, cmdType)) {
        m_UserRcvCallback(KTTMErrorCode_RcvError, 0, 0, 0, 0, 0, nullptr, 0, nullptr, m_UserData);
        return true;
    }
    // The command head fields follow: channel at 40, sequence at 44, 64-bit timestamp at 48, errno
    // at 56, and the 32-byte version text at 60.
    m_UserRcvCallback(KTTMErrorCode_Normal, cmdType, ntohl(KTLoadU32(Packet + 40)), ntohl(KTLoadU32(Packet + 44)),
                      static_cast<unsigned long>(ntohll(KTLoadU64(Packet + 48))), ntohl(KTLoadU32(Packet + 56)),
                      Packet + 60, bodyLength, Packet + kBodyOffset, m_UserData);
    return true;
}

bool KTFrameResultHandler::DecodeRcvDataBody(char* Body, uint32_t CmdType) {
    if (CmdType != KTTMMsgType_FrameDetectResult) {
        LogError << "DecodeRcvDataBody, unknown command type:" << CmdType << ", notify error" << streamEndl;
        return false;
    }
    // Converted in place to host order; Length >= 121 guarantees at least 25 body bytes, so
    // offsets 0..23 exist.
    KTStoreU64(Body, ntohll(KTLoadU64(Body)));
    KTStoreU32(Body + 8, ntohl(KTLoadU32(Body + 8)));
    KTStoreU64(Body + 16, ntohll(KTLoadU64(Body + 16)));
    return true;
}

void KTFrameResultHandler::NotifyRcvDataError() {
    if (m_UserRcvCallback != nullptr) {
        m_UserRcvCallback(KTTMErrorCode_RcvError, 0, 0, 0, 0, 0, nullptr, 0, nullptr, m_UserData);
    }
}

void KTFrameResultHandler::SocketClosed() {
    if (m_SocketCloseCallback != nullptr) {
        m_SocketCloseCallback(m_UserData);
    }
}

void KTFrameResultHandler::ReportError(const char* Text) {
    LogError << "KTCTM, " << Text << streamEndl;
}
