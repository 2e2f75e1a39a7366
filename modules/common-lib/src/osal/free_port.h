#pragma once

// Ports for servers that start a moment later (tests, install trees, tools). A port picked
// with bind(0) lies in the kernel's ephemeral range, which outgoing connections draw their
// source ports from, so another program's connection can take it before the server binds it.
// These are picked at random below that range instead, and checked free when picked.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <random>

namespace palk {

// A random first port p of `count` consecutive ones below the ephemeral range (from 10000
// on), not checked. 0 when the range leaves no room.
inline int RandomPortBelowEphemeral(int count = 1);

// A first port p of `count` consecutive ones, each bindable for TCP and UDP on every address
// when picked. 0 when none was found.
inline int PickFreePorts(int count = 1);

namespace free_port_detail {

constexpr int kLowest = 10000;

// The first port of the kernel's ephemeral range; 32768 when it cannot be read.
inline int EphemeralLow() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 0) return low;
    return 32768;
}

inline bool Bindable(int port, int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

}  // namespace free_port_detail

inline int RandomPortBelowEphemeral(int count) {
    using namespace free_port_detail;
    static std::mutex s_Mutex;
    static std::mt19937 s_Random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    const int last = EphemeralLow() - count;
    if (count < 1 || last < kLowest) return 0;
    std::lock_guard<std::mutex> lock(s_Mutex);
    return std::uniform_int_distribution<int>(kLowest, last)(s_Random);
}

inline int PickFreePorts(int count) {
    using namespace free_port_detail;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int first = RandomPortBelowEphemeral(count);
        if (first == 0) return 0;
        bool free = true;
        for (int i = 0; free && i < count; ++i) {
            free = Bindable(first + i, SOCK_STREAM) && Bindable(first + i, SOCK_DGRAM);
        }
        if (free) return first;
    }
    return 0;
}

}  // namespace palk
