/*
 * Wraps POSIX sockets for a TCP client, a TCP listening server and UDP broadcast use, and returns
 * library SOCKET_* codes instead of raw errno values. A process-wide interface name and an
 * optional broadcast override, both behind s_InterfaceMutex, feed the interface ioctl queries in
 * SocketGetBroadcastAddress and GetLocalIPAddress. On the client path, TCPConnectServer parses the
 * address with GetIpV4SockAddrInfo and makes the socket non-blocking. When connect does not finish
 * at once, it hands the pending connect to ProcConnectFailed, which repeats ConnectInProcess
 * rounds until the connection completes, fails or runs out of attempts. On the server path,
 * TCPServerInit creates the socket through CreateServerSocket, then sets address reuse, binds,
 * listens and tunes buffers, in that order.
 */
#include "socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socket_error.h"
#include "socket_log.h"

namespace {

// Five rounds of at most 300 ms each bound the connect wait to about 1.5 s of polling; an
// interrupted poll returns early but still uses up a round.
constexpr int kConnectAttempts = 5;
constexpr int kConnectWaitMs = 300;
// Backlog passed to listen; the kernel may cap it at a lower system limit.
constexpr int kListenBacklog = 1024;
constexpr const char* kDefaultInterface = "eth0";

std::mutex s_InterfaceMutex;
// Always NUL-terminated, because SocketSetInterfaceName zeroes the buffer and then writes at most
// IFNAMSIZ-1 bytes.
char s_InterfaceName[IFNAMSIZ] = "eth0";
// When false, SocketGetBroadcastAddress asks the interface instead of returning
// s_BroadcastAddress.
bool s_BroadcastSet = false;      // guarded by s_InterfaceMutex
struct in_addr s_BroadcastAddress;  // guarded by s_InterfaceMutex

// Copies the whole IFNAMSIZ buffer under the lock, so a reader never sees a name half-replaced by
// a concurrent SocketSetInterfaceName; out must hold IFNAMSIZ bytes.
void CopyInterfaceName(char* out) {
    std::lock_guard<std::mutex> lock(s_InterfaceMutex);
    std::memcpy(out, s_InterfaceName, IFNAMSIZ);
}

}  // namespace

// A null or empty Name falls back to the default interface. A name of IFNAMSIZ bytes or more is
// refused with SOCKET_IP_ADDRESS_VALID and leaves the current name unchanged.
int SocketSetInterfaceName(const char* Name) {
    if (Name == nullptr || Name[0] == '\0') {
        Name = kDefaultInterface;
    }
    if (strnlen(Name, IFNAMSIZ) >= IFNAMSIZ) {
        return SOCKET_IP_ADDRESS_VALID;
    }
    std::lock_guard<std::mutex> lock(s_InterfaceMutex);
    // Zeroing first stops the tail of a longer previous name from surviving a shorter one; for
    // example, "wlan0" followed by "lo" must not leave "lon0".
    std::memset(s_InterfaceName, 0, sizeof(s_InterfaceName));
    std::strncpy(s_InterfaceName, Name, IFNAMSIZ - 1);
    return SOCKET_OK;
}

// Copies from a local snapshot and truncates to Size-1 characters, always terminating the result:
// Size 3 with "eth0" yields "et".
int SocketGetInterfaceName(char* Name, int Size) {
    if (Name == nullptr || Size <= 0) {
        return SOCKET_POINT_NULL;
    }
    char name[IFNAMSIZ];
    CopyInterfaceName(name);
    std::strncpy(Name, name, static_cast<size_t>(Size) - 1);
    Name[Size - 1] = '\0';
    return SOCKET_OK;
}

// A null or empty Address clears the override, so later lookups ask the interface again. Text that
// inet_pton rejects returns SOCKET_IP_ADDRESS_VALID before the lock is taken, leaving the previous
// setting intact.
int SocketSetBroadcastAddress(const char* Address) {
    struct in_addr parsed;
    std::memset(&parsed, 0, sizeof(parsed));
    const bool set = Address != nullptr && Address[0] != '\0';
    if (set && inet_pton(AF_INET, Address, &parsed) != 1) {
        return SOCKET_IP_ADDRESS_VALID;
    }
    std::lock_guard<std::mutex> lock(s_InterfaceMutex);
    s_BroadcastSet = set;
    s_BroadcastAddress = parsed;
    return SOCKET_OK;
}

// Returns the configured override if one is set. Otherwise it queries the broadcast address of the
// configured interface through SocketFd, which only needs to be a socket the ioctl accepts.
int SocketGetBroadcastAddress(int SocketFd, struct in_addr* Address) {
    if (Address == nullptr) {
        return SOCKET_POINT_NULL;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    {
        std::lock_guard<std::mutex> lock(s_InterfaceMutex);
        if (s_BroadcastSet) {
            *Address = s_BroadcastAddress;
            return SOCKET_OK;
        }
        // The name is copied while still locked, and the ioctl runs after the lock is released, so
        // the kernel call never holds up setters.
        std::memcpy(ifr.ifr_name, s_InterfaceName, IFNAMSIZ);
    }
    if (ioctl(SocketFd, SIOCGIFBRDADDR, &ifr) != 0) {
        return SOCKET_SIOCGIFBRDADDR;
    }
    *Address = reinterpret_cast<const struct sockaddr_in*>(&ifr.ifr_broadaddr)->sin_addr;
    return SOCKET_OK;
}

// Reads the current flags first so the other status flags survive; the F_SETFL call is skipped
// when O_NONBLOCK is already set.
int SetSocketNonblocking(int SockFd) {
    int flags = fcntl(SockFd, F_GETFL, 0);
    if (flags < 0) {
        return SOCKET_SET_NOBLOCKING_FAILED;
    }
    if ((flags & O_NONBLOCK) == 0 && fcntl(SockFd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return SOCKET_SET_NOBLOCKING_FAILED;
    }
    return SOCKET_OK;
}

// Maps close's errno through SocketGetErrorCode, so the code reflects the close failure only.
int CloseSocket(int SockFd) {
    if (close(SockFd) != 0) {
        return SocketGetErrorCode();
    }
    return SOCKET_OK;
}

int CreateSocket(int Domain, int Type, int Protocol, int* ResultSockFd) {
    if (ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    int fd = socket(Domain, Type, Protocol);
    if (fd < 0) {
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    *ResultSockFd = fd;
    return SOCKET_OK;
}

// Fills ServerAddr with family, port and address. Port is truncated to 16 bits, so 70000 becomes
// 4464, and inet_aton also accepts shortened dotted forms such as "10.1".
int GetIpV4SockAddrInfo(const char* ServerIP, int Port, struct sockaddr_in* ServerAddr) {
    if (ServerIP == nullptr || ServerAddr == nullptr) {
        return SOCKET_POINT_NULL;
    }
    std::memset(ServerAddr, 0, sizeof(*ServerAddr));
    ServerAddr->sin_family = AF_INET;
    ServerAddr->sin_port = htons(static_cast<uint16_t>(Port));
    if (inet_aton(ServerIP, &ServerAddr->sin_addr) == 0) {
        SOCKET_LOG("Ip address %s is valid\n", ServerIP);
        return SOCKET_IP_ADDRESS_VALID;
    }
    return SOCKET_OK;
}

// One round of the completion wait: 0 when connected; 27 (time-out) and 10 (still in
// progress) ask for another round; any other value ends the wait with that code.
int ConnectInProcess(int SockFd, const struct sockaddr_in* ServerAddr, int Times) {
    SOCKET_LOG("Re Connect times %d\n", Times);
    struct pollfd pfd;
    pfd.fd = SockFd;
    // Writable means the handshake finished, while readable, error or hang-up may mean it failed;
    // the repeated connect below tells which.
    pfd.events = POLLIN | POLLOUT;
    pfd.revents = 0;
    int rc = poll(&pfd, 1, kConnectWaitMs);
    if (rc < 0) {
        // An interrupted poll counts as a time-out, so the caller simply starts another round.
        if (errno == EINTR) {
            return SOCKET_SELECT_TIMEOUT;
        }
        SOCKET_LOG("Select error, times :%d\n", Times);
        return SOCKET_SOCKET_CONNECT_FAILED;
    }
    if (rc == 0) {
        SOCKET_LOG("Select time out, times :%d\n", Times);
        return SOCKET_SELECT_TIMEOUT;
    }
    // Events outside the watched set, such as POLLNVAL for a closed descriptor, are also treated
    // as a time-out round.
    if ((pfd.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0) {
        SOCKET_LOG("Socket fd: %d, nor read or write, times:%d \n", SockFd, Times);
        return SOCKET_SELECT_TIMEOUT;
    }
    // The outcome of the connection: a second connect reports it.
    if (connect(SockFd, reinterpret_cast<const struct sockaddr*>(ServerAddr), sizeof(*ServerAddr)) == 0 ||
        errno == EISCONN) {
        SOCKET_LOG("Connect server success, times:%d.\n", Times);
        return SOCKET_OK;
    }
    // errno is saved before logging, which could overwrite it.
    const int error = errno;
    // The handshake is still running, so the caller polls again.
    if (error == EINPROGRESS || error == EALREADY) {
        SOCKET_LOG("Connect is in process,times:%d.\n", Times);
        return SOCKET_EINPROGRESS;
    }
    if (error == EINVAL) {
        // Some stacks answer a completed connect this way: trust it only with a peer.
        struct sockaddr_in peer;
        socklen_t length = sizeof(peer);
        if (getpeername(SockFd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0) {
            SOCKET_LOG("Connect server success, times:%d.\n", Times);
            return SOCKET_OK;
        }
    }
    SOCKET_LOG("connect failed again. errno: %d, times:%d\n", error, Times);
    return SocketMapErrorNumber(error);
}

// errno is read before anything else can change it, so this must be called directly after the
// failed connect; any error other than EINPROGRESS is mapped and returned without polling.
int ProcConnectFailed(int SockFd, const struct sockaddr_in* ServerAddr) {
    const int error = errno;
    if (ServerAddr == nullptr) {
        return SOCKET_POINT_NULL;
    }
    if (error != EINPROGRESS) {
        SOCKET_LOG("connect failed, error : %d", error);
        return SocketMapErrorNumber(error);
    }
    // Runs up to kConnectAttempts rounds: time-outs and still-in-progress results loop, while
    // SOCKET_OK or any other code ends the loop at once.
    for (int times = 1; times <= kConnectAttempts; ++times) {
        int rc = ConnectInProcess(SockFd, ServerAddr, times);
        if (rc == SOCKET_OK) {
            return SOCKET_OK;
        }
        if (rc != SOCKET_SELECT_TIMEOUT && rc != SOCKET_EINPROGRESS) {
            return rc;
        }
    }
    SOCKET_LOG("Socket fd: %d, connect failed, and finish re connect times:%d\n", SockFd, kConnectAttempts);
    return SOCKET_SOCKET_CONNECT_FAILED;
}

int TCPConnectServer(const char* ServerIP, int Port, int* ResultSockFd) {
    if (ServerIP == nullptr || ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    SOCKET_LOG("Connect Server, ServerIP:%s, Port:%d\n", ServerIP, Port);
    struct sockaddr_in addr;
    int rc = GetIpV4SockAddrInfo(ServerIP, Port, &addr);
    if (rc != SOCKET_OK) {
        return rc;
    }
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SOCKET_LOG("Create Socket failed, Socke fd is %d, IP is %s is port is %d, error code:%d\n", fd, ServerIP,
                   Port, errno);
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    // A failure to switch to non-blocking is only logged; connect then blocks, and any error it
    // ends with goes to ProcConnectFailed as usual.
    if (SetSocketNonblocking(fd) != SOCKET_OK) {
        SOCKET_LOG("Set Socket nonblocking failed, Socke fd is %d, IP is %s is port is %d\n", fd, ServerIP, Port);
    }
    // A zero return means the connection completed at once. Otherwise errno still holds connect's
    // error when ProcConnectFailed reads it, because no call comes in between.
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        rc = ProcConnectFailed(fd, &addr);
        if (rc != SOCKET_OK) {
            SOCKET_LOG("Connect server failed, socket fd is %d, IP is %s is port is %d, Ret %d\n", fd, ServerIP, Port,
                       rc);
            // The descriptor is closed on failure, so ResultSockFd is written only on success.
            close(fd);
            return rc;
        }
    }
    // The option results are not checked: disabling Nagle and enlarging the receive buffer are
    // best-effort.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    int size = SOCKET_KERNEL_BUFFER_SIZE;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    int actual = 0;
    socklen_t length = sizeof(actual);
    // Reads back the receive buffer size actually applied, which may differ from the requested
    // SOCKET_KERNEL_BUFFER_SIZE; the value is only logged.
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &actual, &length);
    SOCKET_LOG("Connect server success, socket fd is %d, IP is %s is port is %d, Send Size %d\n", fd, ServerIP, Port,
               actual);
    *ResultSockFd = fd;
    return SOCKET_OK;
}

// Tries the requested Type first. If that fails and Type carried SOCK_NONBLOCK or SOCK_CLOEXEC, it
// retries with plain SOCK_STREAM and re-applies non-blocking mode with fcntl.
int CreateServerSocket(int Domain, int Type, int Protocol, int* ResultSockFd) {
    if (ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    int fd = socket(Domain, Type, Protocol);
    if (fd >= 0) {
        SOCKET_LOG("create socket success, socket is %d\n", fd);
        *ResultSockFd = fd;
        return SOCKET_OK;
    }
    // Without either flag, a retry would repeat the same call, so the failure is final.
    if ((Type & (SOCK_NONBLOCK | SOCK_CLOEXEC)) == 0) {
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    fd = socket(Domain, SOCK_STREAM, Protocol);
    if (fd < 0) {
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    if (Type & SOCK_NONBLOCK) {
        int rc = SetSocketNonblocking(fd);
        if (rc != SOCKET_OK) {
            close(fd);
            SOCKET_LOG("Set no blocking failed, socket is %d, Ret %d\n", fd, rc);
            return SOCKET_SET_NOBLOCKING_FAILED;
        }
    }
    *ResultSockFd = fd;
    return SOCKET_OK;
}

// SO_REUSEADDR lets a restarted server bind the port while old connections linger in TIME_WAIT,
// and it only has effect when set before bind.
int SetListenSocketReuseable(int Sock) {
    int one = 1;
    if (setsockopt(Sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        return SocketGetErrorCode();
    }
    return SOCKET_OK;
}

// Probes start after 60 s idle and repeat every 5 s, and 3 unanswered probes drop the connection,
// about 60 + 3 × 5 = 75 s after the peer goes silent. setsockopt results are ignored, and
// SOCKET_OK is always returned.
int SocketSetKeepAlive(int ServerSockFd) {
    int on = 1, idle = 60, interval = 5, count = 3;
    setsockopt(ServerSockFd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(ServerSockFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
    setsockopt(ServerSockFd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
    setsockopt(ServerSockFd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
    return SOCKET_OK;
}

// A null ServerIP binds every local address. Option SOCKET_OPTION_BLOCKING gives a blocking
// listener and any other value a non-blocking one, and SOCKET_OPTION_KEEPALIVE also turns on
// keepalive. Every failure after the socket exists closes it before returning.
int TCPServerInit(const char* ServerIP, int Port, int* ResultSockFd, int Option) {
    if (ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    // Used only in log messages, so a null ServerIP never reaches a %s format.
    const char* shown = ServerIP != nullptr ? ServerIP : "";
    struct sockaddr_in addr;
    int rc = SOCKET_OK;
    if (ServerIP != nullptr) {
        rc = GetIpV4SockAddrInfo(ServerIP, Port, &addr);
        if (rc != SOCKET_OK) {
            SOCKET_LOG("Server ip is not right,address: %s port: %d Ret: %d\n", shown, Port, rc);
            return rc;
        }
    } else {
        std::memset(&addr, 0, sizeof(addr));
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(Port));
    }
    const int type = (Option == SOCKET_OPTION_BLOCKING) ? (SOCK_STREAM | SOCK_CLOEXEC)
                                                        : (SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC);
    int fd = -1;
    // Any creation failure is reported as SOCKET_CREATE_SOCKET_FAILED rather than
    // CreateServerSocket's own code.
    rc = CreateServerSocket(AF_INET, type, 0, &fd);
    if (rc != SOCKET_OK) {
        SOCKET_LOG("Create socket failed,address: %s port: %d Ret: %d\n", shown, Port, rc);
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    rc = SetListenSocketReuseable(fd);
    if (rc != SOCKET_OK) {
        SOCKET_LOG("Set socket reuseable failed, address: %s port: %d Ret: %d\n", shown, Port, rc);
        close(fd);
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        rc = SocketGetErrorCode();
        SOCKET_LOG("Bind socket failed, address: %s port: %d Ret: %d\n", shown, Port, rc);
        close(fd);
        return rc;
    }
    if (listen(fd, kListenBacklog) != 0) {
        rc = SocketGetErrorCode();
        SOCKET_LOG("Listen socket failed, address: %s port: %d Ret: %d\n", shown, Port, rc);
        close(fd);
        return rc;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // The receive buffer is only read for logging, while the send buffer is enlarged to
    // SOCKET_KERNEL_BUFFER_SIZE and read back; option errors are ignored.
    int receive_size = 0;
    socklen_t length = sizeof(receive_size);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_size, &length);
    int send_size = SOCKET_KERNEL_BUFFER_SIZE;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_size, sizeof(send_size));
    length = sizeof(send_size);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_size, &length);
    if (Option == SOCKET_OPTION_KEEPALIVE) {
        SocketSetKeepAlive(fd);
    }
    *ResultSockFd = fd;
    SOCKET_LOG("Create Server success, address: %s port: %d, receive buffer %d, send size %d\n", shown, Port,
               receive_size, send_size);
    return SOCKET_OK;
}

// UDP socket bound to every local address on Port for receiving broadcasts; receiving needs no
// SO_BROADCAST.
int BroadcastServerInit(int Port, int* ResultSockFd) {
    if (ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SOCKET_LOG("Create broadcast server Socket failed, Socke fd is %d, port is %d, error code:%d\n", fd, Port,
                   errno);
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(Port));
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        int rc = SocketGetErrorCode();
        SOCKET_LOG("Bind socket failed, port: %d\n", Port);
        close(fd);
        return rc;
    }
    *ResultSockFd = fd;
    return SOCKET_OK;
}

// UDP socket for sending broadcasts, which needs SO_BROADCAST. It is not bound, so the kernel
// picks the local port on the first send, and Port appears only in logs.
int BroadcastConnectServerInit(int Port, int* ResultSockFd) {
    if (ResultSockFd == nullptr) {
        return SOCKET_POINT_NULL;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SOCKET_LOG("Create broadcast Socket failed, Socket fd is %d, port is %d, error code:%d\n", fd, Port, errno);
        return SOCKET_CREATE_SOCKET_FAILED;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one)) != 0) {
        SOCKET_LOG("Set broadcast Socket failed, Socket fd is %d, port is %d\n", fd, Port);
        close(fd);
        return SOCKET_SET_BROADCAST_FAILED;
    }
    *ResultSockFd = fd;
    return SOCKET_OK;
}

int GetLocalIPAddress(void) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    CopyInterfaceName(ifr.ifr_name);
    int rc = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (rc != 0) {
        return -1;
    }
    const struct sockaddr_in* addr = reinterpret_cast<const struct sockaddr_in*>(&ifr.ifr_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof(text)) == nullptr) {
        return -1;
    }
    return static_cast<int>(inet_network(text));
}
