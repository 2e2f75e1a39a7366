// Helpers of the device network library's tests: a log sink that keeps every line and
// lets a test wait for one, loopback sockets with free ports, and a scripted send seam.
#ifndef WENK_NET_DEVNET_TEST_SUPPORT_H
#define WENK_NET_DEVNET_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common_log.h"
#include "send_packet.h"

namespace devnet_test {

// Every line of the library, kept for the test to look at or wait for.
class LogCapture {
public:
    static LogCapture& Get() {
        static LogCapture capture;
        return capture;
    }
    static void Sink(wenkm_log_level_t, const char* format, ...) {
        char buffer[9000];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        LogCapture& self = Get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.lines_.emplace_back(buffer);
        self.changed_.notify_all();
    }
    void Install() {
        Clear();
        SocketRegisterLogImageFunc(&LogCapture::Sink);
    }
    void Uninstall() { SocketRegisterLogImageFunc(nullptr); }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(part);
    }
    std::vector<std::string> Matching(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    // Waits until `count` lines hold `part`; false after a minute (a hung test, not a
    // measure of speed).
    bool WaitFor(const std::string& part, int count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return CountLocked(part) >= count; });
    }

private:
    int CountLocked(const std::string& part) const {
        int n = 0;
        for (const auto& line : lines_) {
            if (line.find(part) != std::string::npos) ++n;
        }
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Waits (at most a minute) until `done` holds, looking again every millisecond; for
// state that another thread changes without a line to wait on.
inline bool Eventually(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(1000);
    }
    return true;
}

inline int BoundPort(int fd) {
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// A blocking TCP connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A blocking listener on 127.0.0.1 with a free port.
inline int ListenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    *port = BoundPort(fd);
    return fd;
}

// A base port p with p to p + 4 free for TCP and UDP (the five ports of a role), or -1.
inline int FreeBase() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        const int base = BoundPort(probe);
        close(probe);
        bool all = base + 4 < 65536;
        for (int i = 0; i < 5 && all; ++i) {
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
                int one = 1;
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(base + i));
                all = all && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
                close(fd);
            }
        }
        if (all) return base;
    }
    return -1;
}

// Reads exactly n bytes (waiting at most a minute in all); what arrived.
inline std::string ReadExactly(int fd, size_t n) {
    std::string out;
    out.resize(n);
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got < n && std::chrono::steady_clock::now() < end) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        ssize_t r = recv(fd, &out[got], n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

// True when nothing (more) arrives on fd before the peer's next event; used after an
// event that proves the sender ran past the point where it would have sent.
inline size_t Pending(int fd) {
    char buffer[65536];
    size_t total = 0;
    for (;;) {
        ssize_t r = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (r <= 0) break;
        total += static_cast<size_t>(r);
    }
    return total;
}

// The send seam under a test's control: each call takes the next step of a script
// (a cap on the bytes, or an errno to fail with); an empty script passes the call on
// to the real send. Every call's asked length is recorded.
class ScriptedSend {
public:
    struct Step {
        long cap;   // >= 0: send at most this many bytes
        int error;  // with cap < 0: fail with this errno
    };
    static ScriptedSend& Get() {
        static ScriptedSend s;
        return s;
    }
    void Install(std::deque<Step> script, bool pretend = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
        calls_.clear();
        pretend_ = pretend;
        SendPacketSetSendFunc(&ScriptedSend::Send);
    }
    void Uninstall() { SendPacketSetSendFunc(nullptr); }
    std::vector<size_t> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    static ssize_t Send(int fd, const void* buffer, size_t length, int flags) {
        ScriptedSend& self = Get();
        size_t n = length;
        bool pretend;
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.calls_.push_back(length);
            self.flags_ = flags;
            pretend = self.pretend_;
            if (!self.script_.empty()) {
                Step step = self.script_.front();
                self.script_.pop_front();
                if (step.cap < 0) {
                    errno = step.error;
                    return -1;
                }
                if (static_cast<size_t>(step.cap) < n) n = static_cast<size_t>(step.cap);
            }
        }
        if (pretend) return static_cast<ssize_t>(n);
        return send(fd, buffer, n, flags);
    }
    int LastFlags() {
        std::lock_guard<std::mutex> lock(mutex_);
        return flags_;
    }

private:
    std::mutex mutex_;
    std::deque<Step> script_;
    std::vector<size_t> calls_;
    bool pretend_ = false;
    int flags_ = 0;
};

// ---- Wire bytes, packed and read by hand (not through the library's codec) ----------

inline void PutU8(std::string* out, unsigned v) { out->push_back(static_cast<char>(v & 0xff)); }
inline void PutU16(std::string* out, unsigned v) {
    PutU8(out, v >> 8);
    PutU8(out, v);
}
inline void PutU32(std::string* out, uint32_t v) {
    PutU16(out, v >> 16);
    PutU16(out, v & 0xffff);
}
inline uint32_t GetU32(const std::string& in, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(in[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(in[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(in[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(in[at + 3]));
}
inline unsigned GetU16(const std::string& in, size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(in[at])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(in[at + 1]));
}
inline std::string PacketHead() { return std::string("\x81\x42\x24\x18\x7E\xBD\xDB\xE7", 8); }
// The packet head and one item.
inline std::string Packet(unsigned type, const std::string& value) {
    std::string out = PacketHead();
    PutU8(&out, type);
    PutU32(&out, static_cast<uint32_t>(value.size()));
    out += value;
    return out;
}
// An object packet as a sending object server packs it: item 50 (the address text in 40
// bytes, channel, stated size, number of objects) and the data.
inline std::string ObjectPacket(const std::string& ip, int channel, const std::string& data, uint32_t number,
                                uint32_t stated_size) {
    std::string value = ip;
    value.resize(40, '\0');
    PutU32(&value, static_cast<uint32_t>(channel));
    PutU32(&value, stated_size);
    PutU32(&value, number);
    return Packet(50, value) + data;
}
// The bytes of a record of `size` bytes, different for every `seed`.
inline std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed * 31 + (i >> 8)) & 0xff);
    return out;
}

// A record of an image client's receive ring, as a sensor module sends it raw: its own
// total length (host order) and then filler.
inline std::string Record(uint32_t length, unsigned seed) {
    std::string out(sizeof(length), '\0');
    std::memcpy(&out[0], &length, sizeof(length));
    if (length > sizeof(length)) out += Pattern(length - sizeof(length), seed);
    return out;
}

}  // namespace devnet_test

#endif
