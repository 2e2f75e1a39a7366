// Helpers of the link tests: loopback peers on ports chosen free, a log sink that keeps
// every message, and waiting for a condition without timing assertions.
#ifndef LINK_TEST_UTIL_H
#define LINK_TEST_UTIL_H

#include <functional>
#include <string>
#include <vector>

namespace linktest {

// Polls Condition every millisecond; false only when it stays false for a generous time
// (a hang guard, not a speed check).
bool WaitFor(const std::function<bool()>& Condition, int TimeoutMs = 20000);

// A printf-style sink that stores every formatted message.
void CaptureLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> CapturedLog();
void ClearCapturedLog();
// Number of stored messages that contain Text.
int CountLog(const std::string& Text);

// A port on 127.0.0.1 that had no listener a moment ago.
int UnusedPort();

// A listening socket on 127.0.0.1 with a port chosen free.
class RawListener {
public:
    RawListener();
    ~RawListener();
    int Port() const { return m_Port; }
    // Accepts one connection (waits for it); returns the descriptor or -1.
    int Accept();

private:
    int m_Fd;
    int m_Port;
};

// Connects a blocking socket to 127.0.0.1:Port; RcvBuf > 0 sets SO_RCVBUF first.
int ConnectTo(int Port, int RcvBuf = 0);
// Sends everything (blocking); false on failure.
bool SendAll(int Fd, const void* Data, size_t Length);
// Reads exactly Length bytes unless the peer closes first; returns what was read.
std::string ReadExactly(int Fd, size_t Length);
// Reads until the peer closes (or an error); returns everything.
std::string ReadToEnd(int Fd);
// True when the peer closed: a read returns 0 (after draining pending bytes).
bool PeerClosed(int Fd);

}  // namespace linktest

#endif
