/*
 * Sends packets. SocketSendBuffer writes one buffer and retries short writes a bounded number of
 * times. SendPacketFragment splits large buffers into fixed-size pieces and sends each through it.
 * SendPacketWhole reduces the outcome to all-or-fail. Stream sends go through a replaceable
 * function held in an atomic, while SendBroadCastPacket sends UDP broadcasts directly with sendto
 * and resends a few times.
 */
#include "send_packet.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common_log.h"
#include "socket.h"
#include "socket_error.h"

namespace {

ssize_t SystemSend(int SocketFd, const void* Buffer, size_t Length, int Flags) {
    return send(SocketFd, Buffer, Length, Flags);
}

// The send function used by SendPacketRawSend. It never holds null, because SendPacketSetSendFunc
// substitutes SystemSend for null.
std::atomic<SendPacketSendFunc> s_SendFunc{&SystemSend};

constexpr int kBroadcastResends = 3;

}  // namespace

SendPacketSendFunc SendPacketSetSendFunc(SendPacketSendFunc Func) {
    // Returns the previous function so the caller can restore it.
    return s_SendFunc.exchange(Func != nullptr ? Func : &SystemSend);
}

ssize_t SendPacketRawSend(int SocketFd, const void* Buffer, size_t Length, int Flags) {
    // With MSG_NOSIGNAL, a send to a closed peer fails with an error instead of raising SIGPIPE.
    return s_SendFunc.load()(SocketFd, Buffer, Length, Flags | MSG_NOSIGNAL);
}

int SocketSendBuffer(int SocketFd, const char* Buffer, int BufferSize, int* TotalSendSize) {
    int ignored = 0;
    // A null TotalSendSize is replaced by a local, so every path can write the count.
    int* total = TotalSendSize != nullptr ? TotalSendSize : &ignored;
    if (Buffer == nullptr || BufferSize < 0) {
        *total = 0;
        return WENKM_POINT_NULL;
    }
    ssize_t n = SendPacketRawSend(SocketFd, Buffer, static_cast<size_t>(BufferSize), 0);
    if (n == -1) {
        const int error = errno;
        WENKM_LOG("[Send_Packet]Send buffer failed socket fd: %d, error: %d\n", SocketFd, error);
        *total = 0;
        return SocketMapErrorNumber(error);
    }
    if (n < 0) {
        WENKM_LOG("[Send_Packet]Send buffer failed socket fd: %d, send return code: %d\n", SocketFd,
                  static_cast<int>(n));
        *total = 0;
        return WENKM_SEND_FAIL;
    }
    int sent = static_cast<int>(n);
    // A complete first send, or one that sent 0 bytes, returns at once.
    if (sent == 0 || sent >= BufferSize) {
        *total = sent;
        return WENKM_OK;
    }
    // Short writes resume from the offset reached, for up to SEND_PACKET_PARTIAL_RETRIES more
    // calls. For example, 1000 bytes sent as 600 then 400 finish on the first retry with a total
    // of 1000.
    for (int retry = 1; retry <= SEND_PACKET_PARTIAL_RETRIES; ++retry) {
        n = SendPacketRawSend(SocketFd, Buffer + sent, static_cast<size_t>(BufferSize - sent), 0);
        if (n < 0) {
            const int error = errno;
            WENKM_LOG("[Send_Packet]Send buffer failed: Retry send time: %d,socket fd: %d, error: %d, SendSize:%d\n",
                      retry, SocketFd, error, sent);
            *total = sent;
            // EAGAIN partway through returns OK with the partial count, so callers must compare
            // the total with BufferSize.
            return error == EAGAIN ? WENKM_OK : SocketMapErrorNumber(error);
        }
        sent += static_cast<int>(n);
        if (sent >= BufferSize) {
            *total = BufferSize;
            return WENKM_OK;
        }
        WENKM_LOG("[Send_Packet]Retry send buffer, already send size: %d,total buffer size:%d,remain buffer "
                  "size:%d,time:  %d,socket fd: %d,\n",
                  sent, BufferSize, BufferSize - sent, retry, SocketFd);
    }
    *total = sent;
    return WENKM_OK;
}

int SendPacketFragment(int SocketFd, const char* Buffer, int BufferSize, int* TotalSendSize) {
    int ignored = 0;
    int* total = TotalSendSize != nullptr ? TotalSendSize : &ignored;
    // Buffers smaller than the fragment size go out in a single SocketSendBuffer call.
    if (BufferSize < SEND_PACKET_FRAGMENT_SIZE) {
        return SocketSendBuffer(SocketFd, Buffer, BufferSize, total);
    }
    int sent = 0;
    while (sent < BufferSize) {
        // Each piece is a full fragment, except possibly the last remainder.
        const int piece = BufferSize - sent < SEND_PACKET_FRAGMENT_SIZE ? BufferSize - sent : SEND_PACKET_FRAGMENT_SIZE;
        int out = 0;
        const int rc = SocketSendBuffer(SocketFd, Buffer + sent, piece, &out);
        sent += out;
        // Stops at the first error or short piece and reports the bytes sent so far.
        if (rc != WENKM_OK || out < piece) {
            *total = sent;
            return rc;
        }
    }
    *total = sent;
    return WENKM_OK;
}

int SendPacketWhole(int SocketFd, const char* Buffer, int BufferSize) {
    int sent = 0;
    const int rc = SendPacketFragment(SocketFd, Buffer, BufferSize, &sent);
    // Returns OK only if every byte went out. An error code passes through only when nothing was
    // sent; any partial send, including one ended by EAGAIN, becomes WENKM_SEND_FAIL.
    if (sent >= BufferSize) {
        return WENKM_OK;
    }
    if (sent == 0 && rc != WENKM_OK) {
        return rc;
    }
    return WENKM_SEND_FAIL;
}

int SendBroadCastPacket(int SocketFd, int Port, const char* Buffer, int BufferSize) {
    if (Buffer == nullptr || BufferSize < 0) {
        return WENKM_POINT_NULL;
    }
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof(to));
    if (SocketGetBroadcastAddress(SocketFd, &to.sin_addr) != WENKM_OK) {
        // The socket stays open: discovery owns it and still uses its number.
        WENKM_LOG("[Send_Packet]Get ifr failed, Socket fd is %d, port is %d\n", SocketFd, Port);
        return WENKM_MALLOC_FAILED;
    }
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(Port));
    // Makes up to kBroadcastResends + 1 = 4 sendto calls and stops at the first that sends the
    // whole buffer.
    for (int attempt = 0; attempt <= kBroadcastResends; ++attempt) {
        ssize_t n = sendto(SocketFd, Buffer, static_cast<size_t>(BufferSize), MSG_NOSIGNAL,
                           reinterpret_cast<const struct sockaddr*>(&to), sizeof(to));
        WENKM_LOG("[Send_Packet]Send broadcast, packet size : %d\n, alreay send %d\n", BufferSize,
                  static_cast<int>(n));
        if (n == BufferSize) {
            return WENKM_OK;
        }
    }
    WENKM_LOG("[Send_Packet]Send broadcast failed\n");
    return WENKM_SNE_PACKET_FAILED;
}
