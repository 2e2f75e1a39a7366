#pragma once

// Frame-by-frame confirmations from the controller's stand-in to a sensor simulator: one
// UDP datagram on loopback per report, holding the report's frame id (FRAME1, the
// ImageSequence of the sensor's frame) as ASCII decimal digits, nothing else. Both sides
// include this header.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace sensorsim {

// Digits only, 1 to 10 of them, within 32 bits.
inline bool ParseConfirmation(const char* Data, size_t Size, uint32_t* Sequence) {
    if (Size == 0 || Size > 10) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < Size; ++i) {
        if (Data[i] < '0' || Data[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(Data[i] - '0');
    }
    if (value > 0xFFFFFFFFull) return false;
    *Sequence = static_cast<uint32_t>(value);
    return true;
}

// Sends confirmations to 127.0.0.1:Port.
class ConfirmationSender {
public:
    explicit ConfirmationSender(int Port) : m_Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        std::memset(&m_To, 0, sizeof(m_To));
        m_To.sin_family = AF_INET;
        m_To.sin_port = htons(static_cast<uint16_t>(Port));
        m_To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~ConfirmationSender() {
        if (m_Fd >= 0) close(m_Fd);
    }
    ConfirmationSender(const ConfirmationSender&) = delete;
    ConfirmationSender& operator=(const ConfirmationSender&) = delete;

    bool Send(uint32_t Sequence) const {
        if (m_Fd < 0) return false;
        const std::string text = std::to_string(Sequence);
        return sendto(m_Fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_To),
                      sizeof(m_To)) == static_cast<ssize_t>(text.size());
    }

private:
    int m_Fd;
    sockaddr_in m_To;
};

}  // namespace sensorsim
