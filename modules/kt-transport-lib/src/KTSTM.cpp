/*
 * Builds and sends frame-result packets through a server transport. One mutex serialises Init,
 * Deinit, the getters and each send, so the single reusable send buffer and the sequence counter
 * serve one packet at a time. SendFrameDetectResult fills the command and body heads big-endian
 * and appends the NUL-terminated text. SendData then writes the length and checksum into the frame
 * head and hands the buffer to the server. A SetMaxClients before Init is kept and applied when
 * Init creates the server.
 */
#include "BaseServerTransportModule.h"
#include "KTByteOrder.h"
#include "KTTransportModule.h"
#include "framed/CheckSum32.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "KTglobaldef/KTlog.h"

KTSTM::KTSTM()
    : m_BSTM(nullptr),
      m_SendBuffer(nullptr),
      m_SendBufferLength(4u * 1024u * 1024u),
      m_Sequence(0),
      m_MaxClients(kBTMDefaultMaxClients) {}

KTSTM::~KTSTM() { Deinit(); }

int KTSTM::Init(int ServerPort, const char* BindIp) {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    if (m_BSTM != nullptr) {
        LogError << "KTSTM, already initialised" << streamEndl;
        return KTTMErrorCode_GeneralError;
    }
    m_BSTM = new BaseServerTransportModule();
    // The buffer outlives a failed Init and is reused; only Deinit frees it.
    if (m_SendBuffer == nullptr) {
        m_SendBuffer = static_cast<char*>(calloc(m_SendBufferLength, 1));
    }
    m_BSTM->RegisterLogFunc(BSTMPrintLog);
    m_BSTM->SetMaxClients(m_MaxClients);
    if (m_SendBuffer == nullptr || !m_BSTM->Init(BindIp, ServerPort, nullptr)) {
        LogError << "KTSTM, BSTM Init failed" << streamEndl;
        m_BSTM->Deinit();
        delete m_BSTM;
        m_BSTM = nullptr;
        return KTTMErrorCode_GeneralError;
    }
    return KTTMErrorCode_Normal;
}

void KTSTM::Deinit() {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    if (m_BSTM != nullptr) {
        m_BSTM->Deinit();
        delete m_BSTM;
        m_BSTM = nullptr;
    }
    free(m_SendBuffer);
    m_SendBuffer = nullptr;
}

int KTSTM::GetLocalPort() const {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    return m_BSTM != nullptr ? m_BSTM->GetLocalPort() : -1;
}

size_t KTSTM::GetClientCount() {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    return m_BSTM != nullptr ? m_BSTM->GetClientCount() : 0;
}

void KTSTM::SetMaxClients(size_t MaxClients) {
    std::lock_guard<std::mutex> lock(m_SendMutex);
    m_MaxClients = MaxClients;
    if (m_BSTM != nullptr) {
        m_BSTM->SetMaxClients(MaxClients);
    }
}

// Runs under the caller's lock. A replacement is at least the current size, and old contents are
// not kept, which is fine because the caller clears the packet afterwards.
bool KTSTM::CheckSendBufferLength(size_t Length) {
    if (m_SendBuffer != nullptr && m_SendBufferLength >= Length) {
        return true;
    }
    char* buffer = static_cast<char*>(malloc(Length > m_SendBufferLength ? Length : m_SendBufferLength));
    if (buffer == nullptr) {
        return false;
    }
    free(m_SendBuffer);
    m_SendBuffer = buffer;
    if (Length > m_SendBufferLength) {
        m_SendBufferLength = Length;
    }
    return true;
}

int KTSTM::SendFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                 const std::string& JsonResult) {
    // Called from several task threads: one buffer and one sequence counter.
    std::lock_guard<std::mutex> lock(m_SendMutex);
    if (m_BSTM == nullptr) {
        LogError << "KTSTM, SendData failed" << streamEndl;
        return KTTMErrorCode_SocketSendError;
    }
    size_t n = JsonResult.size();
    // Keeps packetLength at or below 0x3FFFFF, the largest packet a receiver accepts.
    if (n > kKTMaxPacketLength - kKTPacketFixedLength) {
        LogError << "KTSTM, result text too long, length:" << static_cast<uint64_t>(n)
                 << ", packet limit:" << kKTMaxPacketLength << ", not send" << streamEndl;
        return KTTMErrorCode_GeneralError;
    }
    size_t packetLength = kKTPacketFixedLength + n;
    if (!CheckSendBufferLength(packetLength)) {
        LogError << "KTSTM, allocate send buffer failed" << streamEndl;
        return KTTMErrorCode_GeneralError;
    }
    char* p = m_SendBuffer;
    // Zeroing leaves reserved fields, padding, the version tail and the checksum field at zero.
    memset(p, 0, packetLength);

    timeval now{};
    gettimeofday(&now, nullptr);
    // Milliseconds since the epoch.
    uint64_t sendTime = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    // Incremented before use, so the first packet carries sequence 1.
    ++m_Sequence;

    // These lengths match the receiver's checks: text of 5 bytes gives packet 126, total 94
    // (stored here) and body 30 (stored at 92).
    KTStoreU32(p + 32, htonl(static_cast<uint32_t>(packetLength - 32)));
    KTStoreU32(p + 36, htonl(KTTMMsgType_FrameDetectResult));
    KTStoreU32(p + 40, htonl(0));
    KTStoreU32(p + 44, htonl(m_Sequence));
    KTStoreU64(p + 48, htonll(sendTime));
    KTStoreU32(p + 56, htonl(0));
    memcpy(p + 60, kKTVersion, strlen(kKTVersion));
    KTStoreU32(p + 92, htonl(static_cast<uint32_t>(packetLength - 96)));
    KTStoreU64(p + 96, htonll(FrameID));
    KTStoreU32(p + 104, htonl(static_cast<uint32_t>(FrameQuality)));
    KTStoreU64(p + 112, htonll(Timestamp));
    memcpy(p + 120, JsonResult.data(), n);
    // The NUL lands at packetLength - 1, the byte the receiver requires to be zero.
    p[120 + n] = '\0';
    return SendData(packetLength);
}

int KTSTM::SendData(size_t PacketLength) {
    // The length and checksum are stored in host order; the checksum is computed while bytes
    // 12..15 are still zero. The caller holds the lock and has checked that m_BSTM exists.
    KTStoreU32(m_SendBuffer, static_cast<uint32_t>(PacketLength));
    uint32_t checksum = CheckSum32(reinterpret_cast<const uint8_t*>(m_SendBuffer), static_cast<int32_t>(PacketLength));
    KTStoreU32(m_SendBuffer + 12, checksum);
    if (!m_BSTM->SendData(m_SendBuffer, PacketLength)) {
        LogError << "KTSTM, SendData failed" << streamEndl;
        return KTTMErrorCode_SocketSendError;
    }
    return KTTMErrorCode_Normal;
}
