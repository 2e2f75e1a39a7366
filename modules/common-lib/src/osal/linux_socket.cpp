/*
 * Maps the generic socket interface onto POSIX sockets. Each LinuxSocket keeps one descriptor in
 * m_Socket, -1 when none; Create makes it, Open adopts it from a handle and Close releases it. The
 * GetSystem* helpers translate the portable family, type, protocol and shutdown codes. After a
 * failed call, errno is folded into XXX_RESULT codes, with a few cases such as address in use or a
 * broken pipe kept apart. Accept hands each new connection to another socket object through Open.
 * SetOption turns the portable option table into setsockopt(2) or fcntl(2) calls. The Base* stubs
 * answer XXX_E_NOT_IMPLEMENTED or a null handle.
 */
#include "osal/linux_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

XXX_RESULT BaseCommunication::Close() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseCommunication::Send(const uint8_t*, size_t, long_t, size_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseCommunication::Receive(uint8_t*, size_t, long_t, size_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseCommunication::SendTo(const uint8_t*, size_t, long_t, const sockaddr*, long_t, size_t*) {
    return XXX_E_NOT_IMPLEMENTED;
}
XXX_RESULT BaseCommunication::ReceiveFrom(uint8_t*, size_t, long_t, sockaddr*, long_t*, size_t*) {
    return XXX_E_NOT_IMPLEMENTED;
}
FD_HANDLE BaseCommunication::GetFDHandle() { return nullptr; }

XXX_RESULT BaseSocket::Shutdown(SocketShutdownStyle) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Create(SocketProtocolFamily, SocketType, SocketProtocol) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Bind(const sockaddr*, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Open(FD_HANDLE) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Listen(uint32_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Accept(BaseSocket*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::Connect(const sockaddr*, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::SetOption(long_t, long_t, const char_t*, long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseSocket::GetOption(long_t, long_t, char_t*, long_t*) { return XXX_E_NOT_IMPLEMENTED; }

int BaseSocket::GetSystemSocketProtocolFamily(SocketProtocolFamily Family) {
    // Any family other than SPF_INET6 or SPF_UNIX, unknown values included, becomes AF_INET.
    switch (Family) {
        case SPF_INET6:
            return AF_INET6;
        case SPF_UNIX:
            return AF_UNIX;
        default:
            return AF_INET;
    }
}

// Every type but ST_DATAGRAM gives a stream socket.
int BaseSocket::GetSystemSocketType(SocketType Type) { return Type == ST_DATAGRAM ? SOCK_DGRAM : SOCK_STREAM; }

int BaseSocket::GetSystemSocketProtocol(SocketProtocol Protocol) {
    switch (Protocol) {
        case SP_TCP:
            return IPPROTO_TCP;
        case SP_UDP:
            return IPPROTO_UDP;
        default:
            // 0 lets the kernel pick the default protocol for the family and type.
            return 0;
    }
}

int LinuxSocket::GetSystemShutdownStyle(SocketShutdownStyle Style) {
    switch (Style) {
        case SSS_RECEIVE:
            return SHUT_RD;
        case SSS_SEND:
            return SHUT_WR;
        default:
            // Any style but receive-only or send-only closes both directions.
            return SHUT_RDWR;
    }
}

LinuxSocket::LinuxSocket() : m_Socket(-1) { std::memset(&m_Address, 0, sizeof(m_Address)); }

LinuxSocket::~LinuxSocket() = default;

XXX_RESULT LinuxSocket::Create(SocketProtocolFamily Family, SocketType Type, SocketProtocol Protocol) {
    // SOCK_CLOEXEC keeps the socket out of programs started with exec. m_Socket takes the result
    // even on failure, when it is -1.
    int fd = ::socket(GetSystemSocketProtocolFamily(Family), GetSystemSocketType(Type) | SOCK_CLOEXEC,
                      GetSystemSocketProtocol(Protocol));
    m_Socket = fd;
    return fd < 0 ? XXX_E_SOCKET_CREATE : XXX_OK;
}

XXX_RESULT LinuxSocket::Open(FD_HANDLE Handle) {
    // Adopts the descriptor number without checking it and replaces whatever m_Socket held; Accept
    // relies on this to hand over new connections.
    m_Socket = FromHandle(Handle);
    return XXX_OK;
}

FD_HANDLE LinuxSocket::GetFDHandle() { return ToHandle(m_Socket); }

XXX_RESULT LinuxSocket::Close() {
    // m_Socket is reset only when close(2) succeeds, so after a failure GetDescriptor still shows
    // the old number.
    if (::close(static_cast<int>(m_Socket)) != 0) {
        return XXX_E_SOCKET_CLOSE;
    }
    m_Socket = -1;
    return XXX_OK;
}

XXX_RESULT LinuxSocket::Shutdown(SocketShutdownStyle Style) {
    // A shutdown failure reuses XXX_E_SOCKET_CLOSE. The descriptor stays open either way, so Close
    // is still needed.
    return ::shutdown(static_cast<int>(m_Socket), GetSystemShutdownStyle(Style)) == 0 ? XXX_OK : XXX_E_SOCKET_CLOSE;
}

XXX_RESULT LinuxSocket::Bind(const sockaddr* Name, long_t NameLength) {
    if (::bind(static_cast<int>(m_Socket), Name, static_cast<socklen_t>(NameLength)) == 0) {
        return XXX_OK;
    }
    // errno is read right after bind(2), before any other call can change it.
    if (errno == EADDRINUSE) {
        return XXX_E_SOCKET_ADDRESS_IN_USE;
    }
    if (errno == EADDRNOTAVAIL) {
        return XXX_E_SOCKET_ADDRESS_NOT_AVAILABLE;
    }
    return XXX_E_SOCKET_BIND;
}

XXX_RESULT LinuxSocket::Listen(uint32_t MaxPendingConnectionNumber) {
    // The kernel may cap the backlog below MaxPendingConnectionNumber.
    return ::listen(static_cast<int>(m_Socket), static_cast<int>(MaxPendingConnectionNumber)) == 0
               ? XXX_OK
               : XXX_E_SOCKET_LISTEN;
}

XXX_RESULT LinuxSocket::Accept(BaseSocket* Socket) {
    // len starts at the size of m_Address and accept4 writes the peer address there, so each
    // Accept replaces the previous address.
    socklen_t len = sizeof(m_Address);
    int fd = ::accept4(static_cast<int>(m_Socket), &m_Address, &len, SOCK_CLOEXEC);
    if (fd < 0) {
        return XXX_E_SOCKET_ACCEPT;
    }
    // With no object to take it, the accepted connection is closed so its descriptor does not stay
    // open, and the call reports failure.
    if (Socket == nullptr) {
        ::close(fd);
        return XXX_E_SOCKET_ACCEPT;
    }
    // The target adopts the new descriptor through its own Open; its return value is not checked.
    Socket->Open(ToHandle(fd));
    return XXX_OK;
}

XXX_RESULT LinuxSocket::Connect(const sockaddr* Name, long_t NameLength) {
    return ::connect(static_cast<int>(m_Socket), Name, static_cast<socklen_t>(NameLength)) == 0
               ? XXX_OK
               : XXX_E_SOCKET_CONNECT;
}

XXX_RESULT LinuxSocket::Send(const uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred) {
    // Flags go straight to send(2), so a caller that wants EPIPE rather than a SIGPIPE signal
    // passes MSG_NOSIGNAL.
    ssize_t n = ::send(static_cast<int>(m_Socket), Buffer, BufferSize, static_cast<int>(Flags));
    if (n < 0) {
        if (errno == EPIPE) {
            return XXX_E_SOCKET_PIPE;
        }
        // Both codes become XXX_E_SOCKET_AGAIN. This happens on a non-blocking socket with a full
        // buffer, or after SO_SNDTIMEO expires.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return XXX_E_SOCKET_AGAIN;
        }
        return XXX_E_SOCKET_SEND;
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

XXX_RESULT LinuxSocket::Receive(uint8_t* Buffer, size_t BufferSize, long_t Flags, size_t* Transferred) {
    // On a stream socket a result of 0 means the peer closed its side. Unlike in Send, a timeout
    // or would-block ends as XXX_E_SOCKET_RECEIVE.
    ssize_t n = ::recv(static_cast<int>(m_Socket), Buffer, BufferSize, static_cast<int>(Flags));
    if (n < 0) {
        return XXX_E_SOCKET_RECEIVE;
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

XXX_RESULT LinuxSocket::SendTo(const uint8_t* Buffer, size_t BufferSize, long_t Flags, const sockaddr* To,
                               long_t ToLength, size_t* Transferred) {
    ssize_t n = ::sendto(static_cast<int>(m_Socket), Buffer, BufferSize, static_cast<int>(Flags), To,
                         static_cast<socklen_t>(ToLength));
    if (n < 0) {
        return XXX_E_SOCKET_SEND;
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

XXX_RESULT LinuxSocket::ReceiveFrom(uint8_t* Buffer, size_t BufferSize, long_t Flags, sockaddr* From,
                                    long_t* FromLength, size_t* Transferred) {
    // len is both the capacity given to recvfrom and the address length it returns. A null or
    // non-positive FromLength gives capacity 0, so nothing is written into From. Example:
    // FromLength 16 for a sockaddr_in comes back as 16 after an IPv4 datagram.
    socklen_t len = (FromLength != nullptr && *FromLength > 0) ? static_cast<socklen_t>(*FromLength) : 0;
    ssize_t n = ::recvfrom(static_cast<int>(m_Socket), Buffer, BufferSize, static_cast<int>(Flags), From,
                           From != nullptr ? &len : nullptr);
    if (n < 0) {
        return XXX_E_SOCKET_RECEIVE;
    }
    // FromLength is written back only when an address buffer was passed.
    if (FromLength != nullptr && From != nullptr) {
        *FromLength = static_cast<long_t>(len);
    }
    if (Transferred != nullptr) {
        *Transferred = static_cast<size_t>(n);
    }
    return XXX_OK;
}

namespace {

int SetInt(int fd, int level, int name, int value) {
    // setsockopt needs the address of an int, so the value is passed in as a parameter and its
    // address used.
    return ::setsockopt(fd, level, name, &value, sizeof(value));
}

int SetTimeout(int fd, int name, int32_t ms) {
    timeval tv {};
    // Example: 1500 ms becomes 1 s and 500000 µs; 0 turns the timeout off.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof(tv));
}

}  // namespace

XXX_RESULT LinuxSocket::SetOption(long_t Level, long_t OptionName, const char_t* OptionValue, long_t) {
    if (OptionValue == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const int fd = static_cast<int>(m_Socket);
    // Numeric options are copied with memcpy from OptionValue in host byte order. The buffer needs
    // no int alignment but must hold at least four bytes.
    int32_t number = 0;
    int rc = 0;
    if (Level == XXX_SOCKET_LEVEL_SOCKET) {
        switch (OptionName) {
            case XXX_SOCKET_OPTION_NONBLOCK:
                if (OptionValue[0] == 0) {
                    return XXX_OK;
                }
                // F_SETFL replaces the file status flags with exactly O_NONBLOCK, so any other
                // settable status flags are cleared.
                rc = ::fcntl(fd, F_SETFL, O_NONBLOCK);
                break;
            case XXX_SOCKET_OPTION_SEND_TIMEOUT:
                std::memcpy(&number, OptionValue, sizeof(number));
                rc = SetTimeout(fd, SO_SNDTIMEO, number);
                break;
            case XXX_SOCKET_OPTION_RECEIVE_TIMEOUT:
                std::memcpy(&number, OptionValue, sizeof(number));
                rc = SetTimeout(fd, SO_RCVTIMEO, number);
                break;
            case XXX_SOCKET_OPTION_SEND_BUFFER:
                std::memcpy(&number, OptionValue, sizeof(number));
                rc = SetInt(fd, SOL_SOCKET, SO_SNDBUF, number);
                break;
            case XXX_SOCKET_OPTION_RECEIVE_BUFFER:
                std::memcpy(&number, OptionValue, sizeof(number));
                rc = SetInt(fd, SOL_SOCKET, SO_RCVBUF, number);
                break;
            case XXX_SOCKET_OPTION_REUSE_ADDRESS:
                rc = SetInt(fd, SOL_SOCKET, SO_REUSEADDR, OptionValue[0] != 0 ? 1 : 0);
                break;
            case XXX_SOCKET_OPTION_LINGER: {
                linger l {};
                // The caller's bytes are taken as a struct linger: l_onoff, then l_linger.
                std::memcpy(&l, OptionValue, sizeof(l));
                rc = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
                break;
            }
            case XXX_SOCKET_OPTION_BROADCAST:
                rc = SetInt(fd, SOL_SOCKET, SO_BROADCAST, OptionValue[0] != 0 ? 1 : 0);
                break;
            default:
                // An unknown option name at the socket level returns before any system call is
                // made.
                return XXX_E_INVALID_ARGUMENT;
        }
    } else if (Level == XXX_SOCKET_LEVEL_TCP && OptionName == XXX_SOCKET_OPTION_TCP_NODELAY) {
        rc = SetInt(fd, IPPROTO_TCP, TCP_NODELAY, OptionValue[0] != 0 ? 1 : 0);
    } else {
        return XXX_E_INVALID_ARGUMENT;
    }
    // Every failing setsockopt or fcntl call maps to XXX_E_SOCKET_OPTION.
    return rc == 0 ? XXX_OK : XXX_E_SOCKET_OPTION;
}

// Reads nothing, whatever the level and option.
XXX_RESULT LinuxSocket::GetOption(long_t, long_t, char_t*, long_t*) { return XXX_E_NOT_IMPLEMENTED; }
