/*
 * Implements the TCP server side of the transport. Init binds and listens on a non-blocking
 * socket, then starts the read thread and an accept thread. The accept thread adds each new client
 * to m_ClientSockInfoList up to m_MaxClients. SendData writes one buffer to every listed client,
 * and RecvData polls them all and passes incoming bytes to the receive callback. Both work on a
 * copy of the list taken under m_SocketMutex, and list changes take m_SendMutex and then
 * m_SocketMutex, so they fall between send passes. Clients that SendData drops are shut down at
 * once but closed by the read thread on its next RecvData.
 */
#include "BaseServerTransportModule.h"

#include "MutexLock.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

void SetIntOption(int fd, int level, int name, int value) {
    (void)setsockopt(fd, level, name, &value, sizeof(value));
}

}  // namespace

BaseServerTransportModule::BaseServerTransportModule()
    : m_AcceptThreadWorkingFlag(false),
      m_MaxClientSockFd(-1),
      m_RcvCallback(nullptr),
      m_AcceptCallback(nullptr),
      m_MaxClients(kBTMDefaultMaxClients) {
    // The mutex is the default, non-recursive kind: no method here takes it while already holding
    // it.
    pthread_mutex_init(&m_SocketMutex, nullptr);
}

BaseServerTransportModule::~BaseServerTransportModule() {
    // The owner should have called Deinit; running threads must not outlive the object.
    if (!m_ThreadExitFlag.load()) {
        BaseServerTransportModule::Deinit();
    }
}

void BaseServerTransportModule::RegisterRcvCallback(BTMServerRcvCallback RcvCallback,
                                                    BTMServerAcceptCallback AcceptCallback) {
    m_RcvCallback = RcvCallback;
    m_AcceptCallback = AcceptCallback;
}

bool BaseServerTransportModule::Init(const char* ServerIp, int ServerPort, void* UserData) {
    m_BTMType = BTMType_Server;
    StoreAddress(ServerIp, ServerPort, UserData);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Print("Init, sock fd is invalid, exit\n");
        return false;
    }
    SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    int ret = bind(fd, reinterpret_cast<const sockaddr*>(&m_ServerAddr), sizeof(m_ServerAddr));
    if (ret != 0) {
        Print("Init, bind socket failed, ret:%d, errno:%d\n", ret, errno);
        close(fd);
        return false;
    }
    // A backlog of 1024 pending connections, which the kernel may cap lower.
    if (listen(fd, 1024) != 0) {
        Print("Init, listen socket failed, exit\n");
        close(fd);
        return false;
    }
    // These options are set on the listening socket. Accepted sockets are given only the send and
    // receive timeouts, in Accpet.
    SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, static_cast<int>(kBTMBufferSize));
    SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, static_cast<int>(kBTMBufferSize));
    SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 60);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 5);
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, 3);
    m_LocalSockFd = fd;

    // Cleared before either thread starts. If the accept thread then fails, the flag is raised
    // again and WaitThreadsLeft waits for the read thread that already started.
    m_ThreadExitFlag = false;
    if (!StartReadThread()) {
        m_ThreadExitFlag = true;
        close(m_LocalSockFd);
        m_LocalSockFd = -1;
        return false;
    }
    pthread_t id;
    // Set before the thread is created, so that Deinit's wait cannot miss a thread that has not
    // yet run.
    m_AcceptThreadWorkingFlag = true;
    if (StartThread(&id, AcceptThreadAgent, this) != 0) {
        m_AcceptThreadWorkingFlag = false;
        Print("Init, create accept thread failed\n");
        m_ThreadExitFlag = true;
        WaitThreadsLeft();
        close(m_LocalSockFd);
        m_LocalSockFd = -1;
        return false;
    }
    return true;
}

// Reads the bound port back from the socket. For example, after Init with port 0 this returns the
// port the kernel chose, in host byte order. It returns -1 when there is no socket or the query
// fails.
int BaseServerTransportModule::GetLocalPort() const {
    if (m_LocalSockFd == -1) {
        return -1;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(m_LocalSockFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    return ntohs(addr.sin_port);
}

size_t BaseServerTransportModule::GetClientCount() {
    MutexLock lock(&m_SocketMutex);
    return m_ClientSockInfoList.size();
}

// Returns the highest descriptor plus one, or -1 for an empty list. For example, descriptors 5, 9
// and 7 give 10. SendData and RecvData only compare the result with -1.
int BaseServerTransportModule::GetMaxSockFd(const std::list<tagSockInfo>& List) {
    if (List.empty()) {
        return -1;
    }
    int maxFd = -1;
    for (const auto& info : List) {
        maxFd = std::max(maxFd, info.SockFd);
    }
    return maxFd + 1;
}

// Takes the send lock before the socket lock, like RemoveClient and the drop step of SendData, so
// a list change never lands in the middle of a send pass.
size_t BaseServerTransportModule::AddClient(int* ClientSockFd, sockaddr_in* ClientSockAddr) {
    MutexLock sendLock(&m_SendMutex);
    MutexLock socketLock(&m_SocketMutex);
    tagSockInfo info{};
    info.SockFd = *ClientSockFd;
    info.SockAddr = *ClientSockAddr;
    m_ClientSockInfoList.push_back(info);
    m_MaxClientSockFd = GetMaxSockFd(m_ClientSockInfoList);
    return m_ClientSockInfoList.size();
}

// The caller must hold both locks. Only the first entry with this descriptor is removed, and the
// socket is not closed.
bool BaseServerTransportModule::RemoveClientLocked(int SockFd) {
    auto it = std::find_if(m_ClientSockInfoList.begin(), m_ClientSockInfoList.end(),
                           [SockFd](const tagSockInfo& info) { return info.SockFd == SockFd; });
    if (it == m_ClientSockInfoList.end()) {
        return false;
    }
    m_ClientSockInfoList.erase(it);
    m_MaxClientSockFd = GetMaxSockFd(m_ClientSockInfoList);
    return true;
}

// Does not close the socket: the caller closes it, and only when Found comes back true.
size_t BaseServerTransportModule::RemoveClient(int SockFd, bool* Found) {
    MutexLock sendLock(&m_SendMutex);
    MutexLock socketLock(&m_SocketMutex);
    Print("RemoveClient, remove socket: %d\n", SockFd);
    bool found = RemoveClientLocked(SockFd);
    if (found) {
        Print("RemoveClient, removed socket: %d\n", SockFd);
    }
    if (Found != nullptr) {
        *Found = found;
    }
    return m_ClientSockInfoList.size();
}

// Erases at Position and advances it to the next element, so Position must point into
// m_ClientSockInfoList itself, not into a copy.
size_t BaseServerTransportModule::RemoveClient(std::list<tagSockInfo>::iterator& Position) {
    MutexLock sendLock(&m_SendMutex);
    MutexLock socketLock(&m_SocketMutex);
    Position = m_ClientSockInfoList.erase(Position);
    m_MaxClientSockFd = GetMaxSockFd(m_ClientSockInfoList);
    return m_ClientSockInfoList.size();
}

void* BaseServerTransportModule::AcceptThreadAgent(void* Args) {
    static_cast<BaseServerTransportModule*>(Args)->AcceptThread();
    return nullptr;
}

// Each Accpet call waits up to kBTMWaitTimeoutMs, so the exit flag is noticed within about that
// time plus 1 ms. The working flag is cleared last, which tells Deinit that this thread no longer
// touches the object.
void BaseServerTransportModule::AcceptThread() {
    while (!m_ThreadExitFlag.load()) {
        Accpet();
        usleep(1000);
    }
    m_AcceptThreadWorkingFlag = false;
}

bool BaseServerTransportModule::Accpet() {
    pollfd pfd{m_LocalSockFd, POLLIN, 0};
    int pret = poll(&pfd, 1, kBTMWaitTimeoutMs);
    if (pret == 0) {
        return false;
    }
    if (pret < 0) {
        if (errno != EINTR) {
            Print("AcceptThread, accept select error, ret:%d, errno:%d\n", pret, errno);
        }
        return false;
    }
    // Returns true without accepting when poll reported an event other than POLLIN, such as
    // POLLERR.
    if ((pfd.revents & POLLIN) == 0) {
        return true;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    // accept4 makes the client socket non-blocking and close-on-exec in one call.
    int fd = accept4(m_LocalSockFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Print("AcceptThread, accept failed\n");
        }
        return false;
    }
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text));
    Print("AcceptThread, receive new client, client address: %s, port: %d, socket fd:%d\n", text,
          ntohs(addr.sin_port), fd);
    size_t maxClients = m_MaxClients.load();
    // The count is read under the lock, but the lock is released before AddClient.
    if (GetClientCount() >= maxClients) {
        Print("AcceptThread, client count reached max:%zu, refuse client, socket fd:%d\n", maxClients, fd);
        close(fd);
        return true;
    }
    // The callback runs before the client is listed, so RecvData cannot yet poll it and none of
    // its bytes reach the receive callback first.
    if (m_AcceptCallback != nullptr) {
        m_AcceptCallback(m_UserData);
    }
    timeval tv{0, 200000};
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    size_t count = AddClient(&fd, &addr);
    int maxFd;
    {
        MutexLock lock(&m_SocketMutex);
        maxFd = m_MaxClientSockFd;
    }
    Print("AcceptThread, client count:%zd, max fd:%d\n", static_cast<ssize_t>(count), maxFd);
    return true;
}

// The send lock is held for the whole pass, so passes never overlap. The list is copied under the
// socket lock, which frees that lock for RecvData during the slow sends.
bool BaseServerTransportModule::SendData(const char* SendBuffer, size_t SendBufferSize) {
    MutexLock sendLock(&m_SendMutex);
    std::list<tagSockInfo> clients;
    int maxFd;
    {
        MutexLock socketLock(&m_SocketMutex);
        clients = m_ClientSockInfoList;
        maxFd = m_MaxClientSockFd;
    }
    if (clients.empty() || maxFd == -1) {
        return true;
    }
    std::vector<pollfd> fds;
    fds.reserve(clients.size());
    for (const auto& info : clients) {
        fds.push_back(pollfd{info.SockFd, POLLOUT, 0});
    }
    // One poll covers all clients. If none becomes writable in time, no client gets the buffer and
    // false is returned. A client that is not ready is skipped and does not clear allSent.
    int pret = poll(fds.data(), fds.size(), kBTMWaitTimeoutMs);
    if (pret == 0) {
        Print("ServerSendData, write select timeout\n");
        return false;
    }
    if (pret < 0) {
        Print("ClientSendData, write select error, ret:%d, errno:%d\n", pret, errno);
        return false;
    }

    bool allSent = true;
    std::vector<int> dropped;
    for (const auto& pfd : fds) {
        if ((pfd.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) {
            continue;
        }
        size_t sent = 0;
        int calls = 0;
        int goodCalls = 0;
        bool failed = false;
        while (sent < SendBufferSize) {
            // Up to 100 calls per client, with a 1 ms sleep on each retry. For example, if the
            // peer's buffer fills after 3000 of 5000 bytes, EAGAIN repeats until calls reaches
            // 100, and the client is dropped because sent is 3000.
            if (calls >= 100) {
                Print("send over times, not send\n");
                failed = true;
                // A client that took nothing is still at a frame boundary and stays.
                if (sent > 0) {
                    dropped.push_back(pfd.fd);
                }
                break;
            }
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT keeps each call
            // from blocking.
            ssize_t n = send(pfd.fd, SendBuffer + sent, SendBufferSize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            ++calls;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    usleep(1000);
                    continue;
                }
                Print("send failed, ret:%d\n", static_cast<int>(n));
                // A hard error drops the client even when sent is still 0.
                failed = true;
                // The connection is broken.
                dropped.push_back(pfd.fd);
                break;
            }
            ++goodCalls;
            if (n == 0) {
                usleep(1000);
                continue;
            }
            sent += static_cast<size_t>(n);
        }
        if (failed) {
            allSent = false;
            continue;
        }
        // calls includes the EAGAIN retries, while goodCalls counts only non-negative returns, and
        // goodCalls is the number logged.
        if (calls != 1) {
            Print("send buffer finished, client socket fd:%d, times:%d, size:%zd\n", pfd.fd, goodCalls,
                  static_cast<ssize_t>(SendBufferSize));
        }
        Print("algo_info, succeeded to send to A7\n");
    }

    // shutdown ends the connection for the peer at once. The descriptor is only closed later, in
    // CloseDroppedSockets, so its number cannot be handed to a new client while RecvData may still
    // be polling it.
    if (!dropped.empty()) {
        // Taken out after the pass (the send lock is still held, so list changes stay
        // ordered); the read thread closes the sockets, it may be polling them right now.
        MutexLock socketLock(&m_SocketMutex);
        for (int fd : dropped) {
            // Only sockets still listed are shut down and queued. One that RecvData removed
            // meanwhile has already been closed there.
            if (RemoveClientLocked(fd)) {
                shutdown(fd, SHUT_RDWR);
                m_DroppedSockFds.push_back(fd);
                Print("ServerSendData, drop client, socket fd:%d, client count:%zd\n", fd,
                      static_cast<ssize_t>(m_ClientSockInfoList.size()));
            }
        }
    }
    return allSent;
}

// The pending descriptors are swapped out under the lock and closed after it is released.
void BaseServerTransportModule::CloseDroppedSockets() {
    std::vector<int> toClose;
    {
        MutexLock lock(&m_SocketMutex);
        toClose.swap(m_DroppedSockFds);
    }
    for (int fd : toClose) {
        close(fd);
    }
}

bool BaseServerTransportModule::RecvData(char* RecvBuffer, ssize_t* RecvSize) {
    // Runs on the read thread before it copies the list, so it never closes a descriptor that its
    // own poll is using.
    CloseDroppedSockets();
    std::list<tagSockInfo> clients;
    int maxFd;
    {
        MutexLock lock(&m_SocketMutex);
        clients = m_ClientSockInfoList;
        maxFd = m_MaxClientSockFd;
    }
    if (maxFd == -1 || clients.empty()) {
        return false;
    }
    std::vector<pollfd> fds;
    fds.reserve(clients.size());
    for (const auto& info : clients) {
        fds.push_back(pollfd{info.SockFd, POLLIN, 0});
    }
    int pret = poll(fds.data(), fds.size(), kBTMWaitTimeoutMs);
    if (pret == 0) {
        return false;
    }
    if (pret < 0) {
        if (errno != EINTR) {
            Print("ServerRecvData, read select error, ret:%d, errno:%d, max socket fd:%d\n", pret, errno, maxFd);
        }
        return false;
    }
    // fds was built in the same order as clients, so index pairs each entry with its poll result.
    size_t index = 0;
    for (const auto& info : clients) {
        const pollfd& pfd = fds[index++];
        if ((pfd.revents & (POLLIN | POLLERR | POLLHUP)) == 0) {
            continue;
        }
        // Every ready client is read into the same RecvBuffer, so the callback must finish with
        // the data before returning.
        ssize_t n = recv(info.SockFd, RecvBuffer, kBTMBufferSize, 0);
        *RecvSize = n;
        if (n > 0) {
            if (m_RcvCallback != nullptr) {
                m_RcvCallback(&info, RecvBuffer, n, m_UserData);
            }
            continue;
        }
        // Temporary errors leave the client listed, to be read on a later pass.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        int err = errno;
        bool found = false;
        // If SendData already dropped this socket, it sits in m_DroppedSockFds. Closing it here as
        // well would close it twice.
        size_t count = RemoveClient(info.SockFd, &found);
        if (!found) {
            continue;  // dropped by SendData meanwhile; closed on the next pass
        }
        close(info.SockFd);
        if (n == 0) {
            Print("ServerRecvData, client socket close, remove client, client count:%zd\n",
                  static_cast<ssize_t>(count));
        } else {
            Print("ServerRecvData, recv error, ret:%zd, errno:%d, remove client, client count:%zd\n", n, err,
                  static_cast<ssize_t>(count));
        }
    }
    // Returns true after any poll that reported ready descriptors, even when nothing was read.
    return true;
}

void BaseServerTransportModule::Deinit() {
    m_ThreadExitFlag = true;
    // Waits on all three working flags, the accept thread's included, before touching the lists.
    while (m_ReadThreadWorkingFlag.load() || m_WriteThreadWorkingFlag.load() || m_AcceptThreadWorkingFlag.load()) {
        usleep(1000);
    }
    {
        MutexLock sendLock(&m_SendMutex);
        MutexLock socketLock(&m_SocketMutex);
        for (const auto& info : m_ClientSockInfoList) {
            close(info.SockFd);
        }
        m_ClientSockInfoList.clear();
        m_MaxClientSockFd = -1;
        for (int fd : m_DroppedSockFds) {
            close(fd);
        }
        m_DroppedSockFds.clear();
    }
    // The listening socket is closed last, after the accept thread has stopped using it.
    if (m_LocalSockFd != -1) {
        close(m_LocalSockFd);
        m_LocalSockFd = -1;
    }
}
