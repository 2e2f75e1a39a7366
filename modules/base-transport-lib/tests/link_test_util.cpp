/*
 * Socket and log helpers for the link tests. They provide a loopback listener on a kernel-chosen
 * port, blocking connect, send and receive loops bounded by 20-second polls, and a condition
 * poller. They also keep a process-wide captured log, guarded by a mutex so that transport threads
 * can append while the test thread reads.
 */
#include "link_test_util.h"

#include "osal/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace linktest {

namespace {
std::mutex g_logMutex;
// Shared by every test in the process; fixtures clear it in SetUp.
std::vector<std::string> g_log;

sockaddr_in Loopback(int Port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}
}  // namespace

bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // The condition is checked before the deadline, so this returns false only when the condition
    // is still false after the deadline has passed.
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CaptureLog(const char* Format, ...) {
    // Longer messages are cut to the buffer size; each call stores one entry as formatted, with no
    // newline added.
    char text[10000];
    va_list args;
    va_start(args, Format);
    vsnprintf(text, sizeof(text), Format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(text);
}

std::vector<std::string> CapturedLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Returns a copy, so the caller can scan it without holding the lock.
    return g_log;
}

void ClearCapturedLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
}

// Counts entries that contain Text anywhere, not exact matches.
int CountLog(const std::string& Text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    int count = 0;
    for (const auto& line : g_log) {
        if (line.find(Text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

int UnusedPort() { return palk::PickFreePorts(); }

RawListener::RawListener() : m_Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_Port(0) {
    int one = 1;
    setsockopt(m_Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // Port 0 lets the kernel pick a free port; getsockname then reads back which one.
    sockaddr_in addr = Loopback(0);
    bind(m_Fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(m_Fd, 16);
    socklen_t len = sizeof(addr);
    getsockname(m_Fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_Port = ntohs(addr.sin_port);
}

RawListener::~RawListener() { close(m_Fd); }

int RawListener::Accept() {
    pollfd pfd{m_Fd, POLLIN, 0};
    // Returns -1 when no connection is pending within 20 seconds.
    if (poll(&pfd, 1, 20000) != 1) {
        return -1;
    }
    return accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int ConnectTo(int Port, int RcvBuf) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The receive buffer is set before connect, so it is in force when the connection is set up.
    if (RcvBuf > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &RcvBuf, sizeof(RcvBuf));
    }
    sockaddr_in addr = Loopback(Port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int Fd, const void* Data, size_t Length) {
    const char* p = static_cast<const char*>(Data);
    while (Length > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = send(Fd, p, Length, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        Length -= static_cast<size_t>(n);
    }
    return true;
}

std::string ReadExactly(int Fd, size_t Length) {
    std::string out;
    out.resize(Length);
    size_t got = 0;
    while (got < Length) {
        pollfd pfd{Fd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) != 1) {
            break;
        }
        ssize_t n = recv(Fd, &out[got], Length - got, 0);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    // The result is shorter than Length when the peer closes, errs, or stays silent for 20
    // seconds.
    out.resize(got);
    return out;
}

std::string ReadToEnd(int Fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        pollfd pfd{Fd, POLLIN, 0};
        // Stops at end of stream, on an error, or after 20 seconds with no data.
        if (poll(&pfd, 1, 20000) != 1) {
            break;
        }
        ssize_t n = recv(Fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool PeerClosed(int Fd) {
    char buf[65536];
    for (;;) {
        pollfd pfd{Fd, POLLIN, 0};
        if (poll(&pfd, 1, 20000) != 1) {
            return false;
        }
        ssize_t n = recv(Fd, buf, sizeof(buf), 0);
        // Data still in flight is read and dropped until an orderly close (0) or a reset, which
        // both count as closed.
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            return errno == ECONNRESET;
        }
    }
}

}  // namespace linktest
