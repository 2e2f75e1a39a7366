// The frame-result link between a slave board (KTSTM, the result server) and a master
// board (KTCTM, the result client).
//
// One KT packet per frame, offsets from its first byte, n = length of the JSON text:
//   0-31    frame head (tagFrameData): PacketLength = 121 + n and CheckSum, host order
//   32-95   command head (KTTMMsg), big-endian
//   96-119  body head (KTTMFrameDetectBodyFormat), big-endian
//   120..   the JSON text and its NUL
// There is no start marker: the receiver finds packets by their lengths only.
#ifndef KT_TRANSPORT_MODULE_H
#define KT_TRANSPORT_MODULE_H

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class BaseServerTransportModule;
class FramedClient;
class KTFrameResultHandler;

typedef struct tagFrameData {
    uint32_t PacketLength;
    uint32_t Reserved[2];
    uint32_t CheckSum;
    uint32_t Reserved2[4];
} FrameData;
static_assert(sizeof(FrameData) == 32, "frame head is 32 bytes");

struct KTTMMsg {
    uint32_t TotalLength;
    uint32_t CmdType;
    uint32_t ChannelType;
    uint32_t Seqence;
    uint64_t Timestamp;
    uint32_t Errno;
    char Version[32];
    uint32_t BodyLength;
};
static_assert(sizeof(KTTMMsg) == 64, "command head is 64 bytes");

struct KTTMFrameDetectBodyFormat {
    uint64_t FrameID;
    int32_t FrameQuality;
    uint32_t Padding;
    uint64_t Timestamp;
    // followed by the NUL-terminated JSON text
};
static_assert(sizeof(KTTMFrameDetectBodyFormat) == 24, "body head is 24 bytes");

enum KTTMMsgType {
    KTTMMsgType_None = 0,
    KTTMMsgType_FrameDetectResult = 1,
};

enum KTTMErrorCode {
    KTTMErrorCode_Normal = 0,
    KTTMErrorCode_GeneralError = 1,
    KTTMErrorCode_AllocateMemError = 2,
    KTTMErrorCode_NullPointer = 3,
    KTTMErrorCode_SocketSendError = 4,
    KTTMErrorCode_ChecksumError = 5,
    KTTMErrorCode_RcvError = 6,
};

// Packet sizes: the head and body without text, and the largest packet a receiver takes.
constexpr uint32_t kKTPacketFixedLength = 121;
constexpr uint32_t kKTMaxPacketLength = 0x3FFFFF;
constexpr const char* kKTVersion = "2022121401";

// Status 0: a decoded packet. Body points at the body: FrameID, FrameQuality and Timestamp
// in host order, then the JSON text at byte 24, NUL-terminated; its length is
// BodyLength - 25. Statuses 5 (checksum) and 6 (unreadable packet or stream out of step)
// carry only UserData.
typedef void (*KTTMClientRcvCallback)(int status, unsigned CmdType, unsigned ChannelType, unsigned Seqence,
                                      unsigned long Timestamp, unsigned Errno, const char* Version,
                                      unsigned BodyLength, const char* Body, void* UserData);
typedef void (*KTTMClientSocketCloseCallback)(void* UserData);

uint64_t htonll(uint64_t Value);
uint64_t ntohll(uint64_t Value);

// Log hooks registered as the sinks of the base transports: each message becomes one
// debug line "BCTMPrintLog, ..." / "BSTMPrintLog, ...", cut to 2047 characters.
void BCTMPrintLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void BSTMPrintLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Result client of a master board. Callbacks run on the link's threads: the receive
// callback on the processing thread, the close callback on the read thread. They must
// not call ConnectServer, DisconnectServer or Deinit of the same link.
// A packet that cannot be right (length out of 121..0x3FFFFF, head lengths that disagree
// with it, no NUL at its end) or a chunk lost to a full ring gives status 6 once; the link
// then drops the connection and empties its ring, and the owner's next ConnectServer
// starts in step again.
class KTCTM {
public:
    KTCTM();
    ~KTCTM();
    KTCTM(const KTCTM&) = delete;
    KTCTM& operator=(const KTCTM&) = delete;

    int Init(const char* ServerIP, int ServerPort, KTTMClientSocketCloseCallback SocketCloseCallback,
             KTTMClientRcvCallback RcvCallback, void* UserData);
    void Deinit();
    int ConnectServer();
    int DisconnectServer();

private:
    KTFrameResultHandler* m_Handler;
    FramedClient* m_BCTM;
};

// Result server of a slave board. SendFrameDetectResult may be called from several
// threads; packing and sending take turns.
class KTSTM {
public:
    KTSTM();
    ~KTSTM();
    KTSTM(const KTSTM&) = delete;
    KTSTM& operator=(const KTSTM&) = delete;

    // Listens on BindIp (all interfaces by default) and ServerPort (0: any free port).
    int Init(int ServerPort, const char* BindIp = "0.0.0.0");
    void Deinit();
    // 0 sent (or no master connected), 1 packet too long for a receiver, 4 send failed.
    int SendFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                              const std::string& JsonResult);
    // The listening port, or -1.
    int GetLocalPort() const;
    // Masters connected at the moment, and the most that are accepted (32 by default;
    // a master beyond it is refused with a log line).
    size_t GetClientCount();
    void SetMaxClients(size_t MaxClients);

private:
    bool CheckSendBufferLength(size_t Length);
    int SendData(size_t PacketLength);

    BaseServerTransportModule* m_BSTM;
    char* m_SendBuffer;
    size_t m_SendBufferLength;
    uint32_t m_Sequence;
    size_t m_MaxClients;
    // Guards the server object and the send buffer: Init, Deinit, sends and the getters.
    mutable std::mutex m_SendMutex;
};

#endif
