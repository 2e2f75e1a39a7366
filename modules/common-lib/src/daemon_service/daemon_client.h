#pragma once

#include <netinet/in.h>

#include <string>

#include "osal/linux_socket.h"

#pragma pack(push, 1)
// The common message header of the library's application packets (16 bytes).
typedef struct tagBaseMessageHeader {
    uint8_t s_MessageTag[4];
    uint8_t s_HeaderFlags;
    uint8_t s_HeaderExtensionSize;
    uint8_t s_MajorVersion;
    uint8_t s_MinorVersion;
    uint16_t s_SequenceNumber;
    uint8_t s_PaddingByteNumber;
    uint8_t s_MessageType;
    uint16_t s_MessageId;
    uint16_t s_MessageLength;
} BaseMessageHeader;

// The heartbeat datagram (1044 bytes; header zero, fields in the sender's byte order).
typedef struct tagDaemonHeartbeatInfo {
    BaseMessageHeader Header;
    uint32_t ProcessId;
    char_t ProcessName[1024];
} DaemonHeartbeatInfo;
#pragma pack(pop)

static_assert(sizeof(BaseMessageHeader) == 16, "header layout");
static_assert(sizeof(DaemonHeartbeatInfo) == 1044, "heartbeat layout");

// Tells a supervising daemon over UDP that this process is alive. Only sends.
class DaemonClient {
public:
    DaemonClient();
    // Does not close the socket: the owner calls Deinitialize.
    ~DaemonClient();
    DaemonClient(const DaemonClient&) = delete;
    DaemonClient& operator=(const DaemonClient&) = delete;

    // Creates an IPv4 UDP socket with address reuse, binds it to LocalIpAddress:LocalPort
    // and stores the daemon's address and the process name. Addresses must be dotted
    // IPv4 text (anything else: XXX_E_INVALID_ARGUMENT, nothing created); ports use
    // their low 16 bits. A name of 1024 bytes or more is cut to 1023. A client that
    // is already initialised closes its socket first. On a failure after the socket
    // was made, the socket is closed again and the code returned.
    XXX_RESULT Initialize(const char_t* LocalIpAddress, uint32_t LocalPort, const char_t* DaemonIpAddress,
                          uint32_t DaemonPort, const char_t* ProcessName);
    // Sends one 1044-byte heartbeat datagram to the daemon.
    XXX_RESULT Heartbeat();
    // Closes the socket.
    XXX_RESULT Deinitialize();

    // The datagram Heartbeat sends.
    void_t BuildHeartbeat(DaemonHeartbeatInfo* Info) const;

    static constexpr size_t kMaxProcessNameLength = sizeof(DaemonHeartbeatInfo::ProcessName) - 1;

private:
    XXX_Socket m_UDP_Socket;
    sockaddr_in m_Daemon_Address;
    long_t m_Daemon_AddressLength;
    std::string m_ProcessName;
};
