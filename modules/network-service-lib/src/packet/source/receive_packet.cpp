/*
 * Receives network data on two paths. One reads a single broadcast reply on a socket after a
 * bounded poll wait. The other is a server's receive pass: it appends new bytes to each ready
 * client's slot buffer, passes them to ServerProxyAnalyse, then clears the slot. Clients whose
 * read returns 0 or fails hard are removed from the server table.
 */
#include "receive_packet.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "common_log.h"
#include "socket.h"
#include "socket_fd.h"
#include "socket_proxy.h"

namespace {
// The longest wait for a broadcast reply, in milliseconds, as poll expects.
constexpr int kBroadcastWaitMs = 10005;
}

int BroadCastReceiveProcess(int SocketFd, int Port, char* Buffer, int BufferSize) {
    if (Buffer == nullptr || BufferSize <= 0) {
        return WENKM_POINT_NULL;
    }
    struct in_addr broadcast;
    // The broadcast address is only checked here. If it fails, the call ends before any wait.
    if (SocketGetBroadcastAddress(SocketFd, &broadcast) != WENKM_OK) {
        WENKM_LOG("[Receive_packet]Get Ifr failed, Socket fd is %d, port is %d\n", SocketFd, Port);
        return WENKM_SIOCGIFBRDADDR;
    }
    struct pollfd pfd;
    pfd.fd = SocketFd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    const int ready = poll(&pfd, 1, kBroadcastWaitMs);
    if (ready < 0) {
        WENKM_LOG("[Receive_packet] BroadCastReceiveProcess Select failed, socket fd: %d, errno=%d\n", SocketFd, errno);
        return WENKM_SELECT_FAILED;
    }
    // A timeout and a wake-up without POLLIN both return WENKM_SELECT_TIMEOUT.
    if (ready == 0 || (pfd.revents & POLLIN) == 0) {
        return WENKM_SELECT_TIMEOUT;
    }
    WENKM_LOG("[Receive_packet]Client Broadcast begind receive data, socket fd: %d\n", SocketFd);
    // The buffer is cleared first, so bytes past the received datagram read as zero.
    std::memset(Buffer, 0, static_cast<size_t>(BufferSize));
    struct sockaddr_in from;
    socklen_t length = sizeof(from);
    const ssize_t n =
        recvfrom(SocketFd, Buffer, static_cast<size_t>(BufferSize), 0, reinterpret_cast<struct sockaddr*>(&from), &length);
    WENKM_LOG("[Receive_packet]Receive ack, data length: %d\n", static_cast<int>(n));
    return WENKM_OK;
}

// The receive pass of a server cycle.
int RecvProcess(int SocketFd, int ServerType, const struct pollfd* Fds, int Count) {
    ServerSocketFDInfo* table = GetServerSocketInfo(ServerType);
    if (table == nullptr) {
        return WENKM_OK;
    }
    // Only slots whose descriptor reported input, hang-up or error are visited.
    ForEachPolledSlot(table, Fds, Count, POLLIN | POLLHUP | POLLERR, [&](ClientSocketFDInfo* slot) {
        const int fd = slot->SocketFd;
        const int held = slot->UseBufferLength;
        const int room = slot->SocketBufferSize - held;
        // New data goes after the held bytes. With no buffer or no room left, recv is not called.
        ssize_t n = (slot->SocketBuffer == nullptr || room <= 0) ? -1 : recv(fd, slot->SocketBuffer + held, room, 0);
        if (n > 0) {
            WENKM_LOG("[Receive_packet]Buffer length %d, UseBufferLength %d, SocketBufferSize %d\n",
                      static_cast<int>(n), held, slot->SocketBufferSize);
            // Only the bytes just received go to the protocol, not the held prefix.
            ServerProxyAnalyse(SocketFd, fd, ServerType, slot->SocketBuffer + held, static_cast<int>(n));
            // The protocol may have dropped the connection (a reply that went out in part).
            if (slot->UseFlag == SOCKET_FD_USE && slot->SocketFd == fd && slot->SocketBuffer != nullptr) {
                // The slot is checked again because the protocol can release it or give it to
                // another descriptor. Clearing held + n bytes means nothing carries over to the
                // next cycle.
                std::memset(slot->SocketBuffer, 0, static_cast<size_t>(held + n));
                slot->UseBufferLength = 0;
            }
            return 0;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return 0;  // nothing after all; the connection is alive
        }
        // recv returning 0 (peer closed) or a hard error reaches this point, and the client is
        // removed.
        ServerRemoveClient(SocketFd, fd, ServerType);
        WENKM_LOG("[Receive_packet]Close socket, server fd %d,client socket fd: %d, socket client num : %d\n", SocketFd,
                  fd, table->ClientNum);
        return 0;
    });
    return WENKM_OK;
}
