/*
 * Sends a fixed-size heartbeat datagram from a bound local UDP socket to a daemon's IPv4 address.
 * Initialize checks both addresses before touching the socket, replaces any earlier socket, and
 * stores the daemon address and name that BuildHeartbeat copies into each datagram.
 */
#include "daemon_service/daemon_client.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The address is zeroed first so every field that inet_pton and the port do not set is clear.
// inet_pton returns 1 only for dotted IPv4 text. A port of 70000 becomes 70000 & 0xFFFF = 4464,
// stored in network byte order.
bool ParseAddress(const char_t* Text, uint32_t Port, sockaddr_in* Address) {
    std::memset(Address, 0, sizeof(*Address));
    if (Text == nullptr || inet_pton(AF_INET, Text, &Address->sin_addr) != 1) {
        return false;
    }
    Address->sin_family = AF_INET;
    Address->sin_port = htons(static_cast<uint16_t>(Port & 0xFFFFu));
    return true;
}

}  // namespace

DaemonClient::DaemonClient() : m_Daemon_AddressLength(0) { std::memset(&m_Daemon_Address, 0, sizeof(m_Daemon_Address)); }

DaemonClient::~DaemonClient() = default;

XXX_RESULT DaemonClient::Initialize(const char_t* LocalIpAddress, uint32_t LocalPort, const char_t* DaemonIpAddress,
                                    uint32_t DaemonPort, const char_t* ProcessName) {
    sockaddr_in local {};
    sockaddr_in daemon {};
    if (!ParseAddress(LocalIpAddress, LocalPort, &local) || !ParseAddress(DaemonIpAddress, DaemonPort, &daemon) ||
        ProcessName == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    if (m_UDP_Socket.GetDescriptor() >= 0) {
        m_UDP_Socket.Close();
    }
    XXX_RESULT rc = m_UDP_Socket.Create(SPF_INET, ST_DATAGRAM, SP_DEFAULT);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    // Address reuse is switched on with a one-byte value of 1.
    const char_t reuse = 1;
    rc = m_UDP_Socket.SetOption(XXX_SOCKET_LEVEL_SOCKET, XXX_SOCKET_OPTION_REUSE_ADDRESS, &reuse, sizeof(reuse));
    if (XXX_FAILED(rc)) {
        m_UDP_Socket.Close();
        return rc;
    }
    rc = m_UDP_Socket.Bind(reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    if (XXX_FAILED(rc)) {
        m_UDP_Socket.Close();
        return rc;
    }
    m_Daemon_Address = daemon;
    m_Daemon_AddressLength = sizeof(m_Daemon_Address);
    // strnlen caps the name at 1023 bytes, leaving the datagram's last name byte for a terminator.
    m_ProcessName.assign(ProcessName, strnlen(ProcessName, kMaxProcessNameLength));
    return XXX_OK;
}

void_t DaemonClient::BuildHeartbeat(DaemonHeartbeatInfo* Info) const {
    // Zeroing fills the header and the unused tail of the name, so the name is always
    // zero-terminated.
    std::memset(Info, 0, sizeof(*Info));
    Info->ProcessId = static_cast<uint32_t>(::getpid());
    std::memcpy(Info->ProcessName, m_ProcessName.data(), std::min(m_ProcessName.size(), kMaxProcessNameLength));
}

XXX_RESULT DaemonClient::Heartbeat() {
    DaemonHeartbeatInfo info;
    BuildHeartbeat(&info);
    size_t sent = 0;
    // Only SendTo's result is returned; the count in sent is not examined.
    return m_UDP_Socket.SendTo(reinterpret_cast<const uint8_t*>(&info), sizeof(info), 0,
                               reinterpret_cast<const sockaddr*>(&m_Daemon_Address), m_Daemon_AddressLength, &sent);
}

XXX_RESULT DaemonClient::Deinitialize() { return m_UDP_Socket.Close(); }
