/*
 * Implements the TCP client side of the transport. Init checks and stores the server address,
 * makes a non-blocking socket and starts the read thread. ConnectServer replaces that socket with
 * a fresh one and connects it, polling while the connect is in progress. SendData and RecvData
 * both run under the recursive connection mutex, so a disconnect or reconnect cannot swap the
 * descriptor in the middle of a send or a receive callback. When the peer closes, RecvData calls
 * the close callback only after releasing that mutex. Deinit raises the exit flag, calls
 * WaitThreadsLeft and then closes the socket.
 */
#include "BaseClientTransportModule.h"

#include "MutexLock.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void SetIntOption(int fd, int level, int name, int value) {
    (void)setsockopt(fd, level, name, &value, sizeof(value));
}

}  // namespace

// The mutex is recursive because Init, ConnectServer and SendData hold it while calling
// CloseSocket, which locks it again.
BaseClientTransportModule::BaseClientTransportModule()
    : m_SocketCloseCallback(nullptr), m_RcvCallback(nullptr), m_ServerConnected(false), m_AddressValid(false) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_SocketMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

BaseClientTransportModule::~BaseClientTransportModule() {
    // The owner should have called Deinit; a running read thread must not outlive the object.
    if (!m_ThreadExitFlag.load()) {
        BaseClientTransportModule::Deinit();
    }
}

bool BaseClientTransportModule::CreateSocket() {
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, which is the case
    // ConnectServer's poll loop handles.
    m_LocalSockFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_LocalSockFd < 0) {
        m_LocalSockFd = -1;
        Print("CreateSocket, sock fd is invalid, exit\n");
        return false;
    }
    // Option failures are ignored. The keepalive settings start probing after 60 s idle, probe
    // every 5 s and give up after 3 unanswered probes, so a silent dead peer is noticed after
    // about 75 s.
    SetIntOption(m_LocalSockFd, SOL_SOCKET, SO_REUSEADDR, 1);
    SetIntOption(m_LocalSockFd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetIntOption(m_LocalSockFd, SOL_SOCKET, SO_RCVBUF, static_cast<int>(kBTMBufferSize));
    SetIntOption(m_LocalSockFd, SOL_SOCKET, SO_SNDBUF, static_cast<int>(kBTMBufferSize));
    SetIntOption(m_LocalSockFd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(m_LocalSockFd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    SetIntOption(m_LocalSockFd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    SetIntOption(m_LocalSockFd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    return true;
}

// Calling this twice is harmless: the second call finds -1 and only clears the connected flag.
void BaseClientTransportModule::CloseSocket() {
    MutexLock lock(&m_SocketMutex);
    if (m_LocalSockFd != -1) {
        close(m_LocalSockFd);
        m_LocalSockFd = -1;
    }
    m_ServerConnected = false;
}

bool BaseClientTransportModule::Init(const char* ServerIp, int ServerPort, void* UserData) {
    m_BTMType = BTMType_Client;
    MutexLock lock(&m_SocketMutex);
    // The result is kept, so that ConnectServer refuses to connect after an Init that got a bad
    // address.
    m_AddressValid = StoreAddress(ServerIp, ServerPort, UserData);
    if (!m_AddressValid) {
        // Never fall back to 0.0.0.0: that would connect to this board itself.
        Print("Init, invalid server address:%s, exit\n", m_ServerIp);
        return false;
    }
    // Closing first lets Init be called again without leaking the previous socket.
    CloseSocket();
    if (!CreateSocket()) {
        Print("Init, create socket failed, exit\n");
        return false;
    }
    m_ThreadExitFlag = false;
    if (!StartReadThread()) {
        // The flag is set back to true so that the destructor does not call Deinit for a read
        // thread that never started.
        m_ThreadExitFlag = true;
        CloseSocket();
        return false;
    }
    return true;
}

bool BaseClientTransportModule::ConnectServer() {
    MutexLock lock(&m_SocketMutex);
    // Whatever state the old socket was in, it is closed, so that each attempt starts on a new
    // descriptor.
    CloseSocket();
    if (!m_AddressValid) {
        Print("ConnectServer, no valid server address, ip:%s\n", m_ServerIp);
        return false;
    }
    if (!CreateSocket()) {
        Print("ConnectServer, create socket failed\n");
        return false;
    }
    int ret = connect(m_LocalSockFd, reinterpret_cast<const sockaddr*>(&m_ServerAddr), sizeof(m_ServerAddr));
    if (ret == 0) {
        m_ServerConnected = true;
        Print("ConnectServer, connect server, ip:%s, port: %d\n", m_ServerIp, m_ServerPort);
        return true;
    }
    // Up to five rounds, each waiting at most kBTMWaitTimeoutMs. After each ready poll, connect is
    // called again and its result decides: success or EISCONN means connected, EINPROGRESS or
    // EALREADY means still pending, anything else is logged, and the loop tries again.
    if (errno == EINPROGRESS) {
        for (int times = 1; times <= 5; ++times) {
            pollfd pfd{m_LocalSockFd, POLLIN | POLLOUT, 0};
            int pret = poll(&pfd, 1, kBTMWaitTimeoutMs);
            if (pret == 0) {
                Print("ConnectServer, select timeout, times:%d, retry connect\n", times);
                continue;
            }
            if (pret < 0) {
                Print("ConnectServer, select failed, ret:%d, errno:%d, times:%d, retry connect\n", pret, errno,
                      times);
                continue;
            }
            if ((pfd.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
                Print("ConnectServer, nor readable or writable, times:%d, retry connect\n", times);
                continue;
            }
            int again = connect(m_LocalSockFd, reinterpret_cast<const sockaddr*>(&m_ServerAddr), sizeof(m_ServerAddr));
            int err = (again == 0) ? EISCONN : errno;
            // EINVAL alone does not tell the outcome here, so getpeername decides: it succeeds
            // only when the socket has a peer.
            if (err == EINVAL) {
                // Only a socket that really has a peer counts as connected.
                sockaddr_in peer{};
                socklen_t len = sizeof(peer);
                if (getpeername(m_LocalSockFd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
                    err = EISCONN;
                }
            }
            if (err == EISCONN) {
                m_ServerConnected = true;
                Print("ConnectServer, connect server, ip:%s, port: %d\n", m_ServerIp, m_ServerPort);
                return true;
            }
            if (err == EINPROGRESS || err == EALREADY) {
                Print("ConnectServer, Connection is in process, times:%d, retry connect\n", times);
            } else {
                Print("ConnectServer, connect failed, errno: %d, times:%d, retry connect\n", err, times);
            }
        }
    }
    // Reached when the first connect fails with an error other than EINPROGRESS, or after all five
    // rounds. errno is read before CloseSocket, whose close can change it.
    int err = errno;
    CloseSocket();
    Print("ConnectServer, connect failed, ret:%d, errno:%d, exit\n", ret, err);
    return false;
}

void BaseClientTransportModule::DisconnectServer() {
    CloseSocket();
}

bool BaseClientTransportModule::SendData(const char* SendBuffer, size_t SendBufferSize) {
    // The connection lock keeps the descriptor from being closed or replaced meanwhile.
    MutexLock socketLock(&m_SocketMutex);
    // The connection mutex is taken before the send mutex.
    MutexLock sendLock(&m_SendMutex);
    if (!m_ServerConnected) {
        return false;
    }
    if (m_LocalSockFd == -1) {
        Print("ClientSendData, local socket is invalid\n");
        return false;
    }
    // Waits at most kBTMWaitTimeoutMs for room to send. POLLERR and POLLHUP also pass, so that
    // send itself reports the error.
    pollfd pfd{m_LocalSockFd, POLLOUT, 0};
    int pret = poll(&pfd, 1, kBTMWaitTimeoutMs);
    if (pret == 0) {
        Print("ClientSendData, write select timeout\n");
        return false;
    }
    if (pret < 0) {
        Print("ClientSendData, write select error, ret:%d, errno:%d\n", pret, errno);
        return false;
    }
    if ((pfd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
        Print("ClientSendData, socket is not writable\n");
        return false;
    }
    size_t sent = 0;
    int calls = 0;
    int sends = 0;
    // At most 100 send calls. EAGAIN, EINTR and zero-byte returns each sleep 1 ms and use up a
    // call, so a stalled peer ends the loop after about 100 ms of sleeps.
    while (sent < SendBufferSize && calls < 100) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        ssize_t n = send(m_LocalSockFd, SendBuffer + sent, SendBufferSize - sent, MSG_NOSIGNAL);
        ++calls;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                usleep(1000);
                continue;
            }
            Print("ClientSendData, send failed, ret:%zd\n", n);
            if (sent > 0) {
                // Part of a frame went out; the peer can no longer find where the next starts.
                Print("ClientSendData, partial buffer sent, disconnect from server\n");
                CloseSocket();
            }
            return false;
        }
        ++sends;
        if (n == 0) {
            usleep(1000);
            continue;
        }
        sent += static_cast<size_t>(n);
    }
    if (sent == SendBufferSize) {
        // sends counts every non-negative return, zero-byte ones included. For example, a 10 KB
        // buffer sent as 4 KB, 4 KB and 2 KB gives sends of 3, which is logged.
        if (sends != 1) {
            Print("ClientSendData, send buffer finished, times:%d, size:%zd\n", sends,
                  static_cast<ssize_t>(SendBufferSize));
        }
        return true;
    }
    Print("ClientSendData, send over times, not send\n");
    // A buffer of which nothing went out leaves the stream at a frame boundary, so the connection
    // is kept.
    if (sent > 0) {
        Print("ClientSendData, partial buffer sent, disconnect from server\n");
        CloseSocket();
    }
    return false;
}

// Returns true only when bytes were read and offered to the callback. Timeouts, poll errors, recv
// errors and a peer close all return false.
bool BaseClientTransportModule::RecvData(char* RecvBuffer, ssize_t* RecvSize) {
    {
        // Held through the receive callback: bytes of a connection never reach the owner
        // after it disconnected or reconnected.
        MutexLock lock(&m_SocketMutex);
        if (!m_ServerConnected || m_LocalSockFd == -1) {
            return false;
        }
        pollfd pfd{m_LocalSockFd, POLLIN, 0};
        // The poll waits while holding the connection lock. SendData, ConnectServer or
        // DisconnectServer on another thread can wait up to kBTMWaitTimeoutMs for it.
        int pret = poll(&pfd, 1, kBTMWaitTimeoutMs);
        if (pret == 0) {
            return false;
        }
        if (pret < 0) {
            if (errno != EINTR) {
                Print("RecvData, read select error, ret:%d, errno:%d, disconnect from server\n", pret, errno);
                CloseSocket();
            }
            return false;
        }
        if ((pfd.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            return false;
        }
        // RecvBuffer must hold kBTMBufferSize bytes. RecvSize gets the raw result, including 0 and
        // -1.
        ssize_t n = recv(m_LocalSockFd, RecvBuffer, kBTMBufferSize, 0);
        *RecvSize = n;
        if (n > 0) {
            if (m_RcvCallback != nullptr) {
                m_RcvCallback(RecvBuffer, n, m_UserData);
            }
            return true;
        }
        if (n < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                Print("RecvData, recv error, ret:%zd, errno:%d\n", n, errno);
            }
            return false;
        }
        // recv returned 0, which means the peer shut the connection down in order.
        Print("RecvData, client socket close\n");
        CloseSocket();
    }
    // The peer closed. The owner hears of it without the connection lock held, so its
    // callback may disconnect or reconnect the link (which takes the owner's locks first).
    if (m_SocketCloseCallback != nullptr) {
        m_SocketCloseCallback(m_UserData);
    }
    return false;
}

void BaseClientTransportModule::Deinit() {
    // The exit flag is raised first, and the socket is closed only after WaitThreadsLeft returns.
    m_ThreadExitFlag = true;
    WaitThreadsLeft();
    DisconnectServer();
}
