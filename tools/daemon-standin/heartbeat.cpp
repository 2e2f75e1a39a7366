/*
 * Decodes one UDP datagram as a DaemonHeartbeatInfo and runs a receiver that binds a UDP socket,
 * waits on it with poll and prints one line per datagram. DecodeHeartbeat only reads the bytes it
 * is given. RunHeartbeatReceiver keeps the running malformed count and the arrival time of the
 * previous datagram, which it needs to print the gap between arrivals.
 */
#include "heartbeat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include <ctime>

namespace standin {

namespace {
// Uses CLOCK_MONOTONIC so that a change of the wall clock does not distort the gaps. For example,
// 2 s and 5,000,000 ns give 2005 ms.
uint64_t MonotonicMSec() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}
}  // namespace

HeartbeatDatagram DecodeHeartbeat(const uint8_t* data, size_t size) {
    HeartbeatDatagram d;
    d.Size = size;
    if (size != sizeof(DaemonHeartbeatInfo) || data == nullptr) {
        d.Fault = HeartbeatFault::WrongSize;
        return d;
    }
    DaemonHeartbeatInfo info;
    // The datagram is copied into an aligned local instead of being read in place, because the
    // buffer carries no alignment guarantee for the struct.
    memcpy(&info, data, sizeof(info));
    static const uint8_t kZero[sizeof(BaseMessageHeader)] = {};
    d.ZeroHeader = memcmp(&info.Header, kZero, sizeof(kZero)) == 0;
    d.ProcessId = info.ProcessId;
    // strnlen stops at the field size, so a name with no zero byte is read whole and then flagged
    // below.
    const size_t nameLength = strnlen(info.ProcessName, sizeof(info.ProcessName));
    d.ProcessName.assign(info.ProcessName, nameLength);
    // The header fault is tested first, so a datagram with both faults reports only the header
    // one.
    if (!d.ZeroHeader) {
        d.Fault = HeartbeatFault::NonZeroHeader;
    } else if (nameLength == sizeof(info.ProcessName)) {
        d.Fault = HeartbeatFault::UnterminatedName;
    }
    return d;
}

const char* FaultName(HeartbeatFault fault) {
    switch (fault) {
        case HeartbeatFault::None: return "none";
        case HeartbeatFault::WrongSize: return "size";
        case HeartbeatFault::NonZeroHeader: return "header";
        case HeartbeatFault::UnterminatedName: return "name";
    }
    return "?";
}

long RunHeartbeatReceiver(const std::string& addressPort, long count, volatile int* stop) {
    const size_t colon = addressPort.rfind(':');
    if (colon == std::string::npos) return -1;
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    char* end = nullptr;
    // Any characters after the digits make the address refused, as does a port outside 0 to 65535.
    // The address part must parse as dotted IPv4.
    const long port = strtol(addressPort.c_str() + colon + 1, &end, 10);
    if (end == nullptr || *end != '\0' || port < 0 || port > 65535 ||
        inet_pton(AF_INET, addressPort.substr(0, colon).c_str(), &addr.sin_addr) != 1) {
        return -1;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    long received = 0;
    long malformed = 0;
    uint64_t previous = 0;
    // One byte more than a heartbeat, so that a longer datagram shows its excess.
    uint8_t buffer[sizeof(DaemonHeartbeatInfo) + 1];
    // The loop ends when the stop flag is set or after count datagrams. A count of 0 never ends
    // the loop by count.
    while ((stop == nullptr || *stop == 0) && (count == 0 || received < count)) {
        pollfd p = {fd, POLLIN, 0};
        // The 100 ms timeout lets a newly set stop flag be seen within about a tenth of a second,
        // even when no datagrams arrive. A timeout or a poll error simply loops.
        const int ready = poll(&p, 1, 100);
        if (ready <= 0) continue;
        // With MSG_TRUNC, recv on a UDP socket returns the datagram's full length even when it was
        // cut to the buffer. An oversize datagram therefore shows its real size and fails the
        // exact-size check.
        const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_TRUNC);
        if (n < 0) continue;
        ++received;
        const uint64_t now = MonotonicMSec();
        const HeartbeatDatagram d = DecodeHeartbeat(buffer, static_cast<size_t>(n));
        std::cout << "heartbeat size=" << d.Size;
        if (d.Fault == HeartbeatFault::WrongSize) {
            std::cout << " malformed=" << FaultName(d.Fault);
        } else {
            std::cout << " header=" << (d.ZeroHeader ? "zero" : "nonzero") << " pid=" << d.ProcessId
                      << " name=" << d.ProcessName;
            if (d.Fault != HeartbeatFault::None) std::cout << " malformed=" << FaultName(d.Fault);
        }
        if (d.Fault != HeartbeatFault::None) ++malformed;
        std::cout << " gap=";
        // A previous time of 0 means no datagram has arrived yet, so the first line prints
        // "gap=-".
        if (previous == 0) {
            std::cout << "-";
        } else {
            std::cout << (now - previous) << "ms";
        }
        std::cout << " malformed_count=" << malformed << "\n" << std::flush;
        // The time is stored after printing, so each gap is measured from one arrival to the next,
        // including arrivals of malformed datagrams.
        previous = now;
    }
    close(fd);
    return malformed;
}

}  // namespace standin
