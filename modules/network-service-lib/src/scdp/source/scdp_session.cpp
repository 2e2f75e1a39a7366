/*
 * Keeps the control server's socket list and the control client's connection list, and carries
 * requests over the client connections. A send with acknowledgement checks the message, takes
 * s_SendCtrlMutex and then s_ClientListMutex, and finds the session by address. It sends the
 * packed value whole, polls for up to the reply wait, reads once and hands the bytes to
 * SCDPAnalysisPacket. Both locks are held for the whole exchange, so any other client-list call
 * waits for it. The server-side functions take no lock of their own, and SCDPInit must create a
 * list before sessions can be added to it.
 */
#include "scdp_session.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common_log.h"
#include "send_packet.h"
#include "socket.h"
#include "socket_client.h"
#include "socket_fd.h"

namespace {

// Allocated once by SCDPInit for the server module and freed by SCDPUnInit. Each server function
// except the show call checks it for null first.
ServerSocketFDInfo* s_SCDPServerList = nullptr;
ClientInfoListHead* s_SCDPClientList = nullptr;
// Held while the client list changes, while it is searched and while a request with
// acknowledgement is under way.
std::recursive_mutex s_ClientListMutex;
// Sends with acknowledgement, one at a time: the acknowledgement buffer is the
// requester's until its next send.
std::mutex s_SendCtrlMutex;
// Atomic because tests may change it while another thread is waiting in a send.
std::atomic<int> s_ReplyWaitMs{SCDP_REPLY_WAIT_MS};

// The caller holds s_ClientListMutex. A list that was never created, or an unknown address, gives
// null.
ClientInfoList* FindLocked(const char* ip) {
    ClientInfoList* entry = nullptr;
    if (s_SCDPClientList != nullptr) {
        SocketFindClientList(s_SCDPClientList, ip, &entry);
    }
    return entry;
}

// Builds the control packet of a message and sends it whole; a request that went out
// in part costs the session.
int SendRequestLocked(const CtrlMsgPara* Msg, ClientInfoList* entry) {
    // Twenty bytes over the value leaves room for the 13-byte head. A 100-byte value gets a
    // 120-byte buffer and a 113-byte packet.
    const int room = Msg->BufferSize + 20;
    char* packet = static_cast<char*>(std::calloc(1, static_cast<size_t>(room)));
    if (packet == nullptr) {
        return WENKM_MALLOC_FAILED;
    }
    int size = 0;
    int rc = SCDPPackageKeyValuePacket(Msg->Buffer, Msg->BufferSize, packet, room, &size);
    if (rc == WENKM_OK) {
        rc = SendPacketWhole(entry->ClientSocketFd, packet, size);
    }
    std::free(packet);
    // A partly written request leaves the peer's stream misaligned, so the session is dropped.
    // Other failures, including packing errors, keep it.
    if (rc == WENKM_SEND_FAIL) {
        SockeRemoveClientByClientInfo(s_SCDPClientList, entry);
    }
    return rc;
}

// The message's session: 0 with the entry, else the logged code.
int SessionOf(const CtrlMsgPara* Msg, ClientInfoList** entry) {
    *entry = FindLocked(Msg->IpAddress);
    if (*entry == nullptr) {
        WENKM_LOG("[SCDP] Can not get client socket, ip address %s error code: %d\n", Msg->IpAddress,
                  WENKM_NOT_CREATE_SOCKET);
        return WENKM_NOT_CREATE_SOCKET;
    }
    return WENKM_OK;
}

// A zero-byte value passes; only a negative size or a missing pointer gives WENKM_POINT_NULL.
int CheckMessage(const CtrlMsgPara* Msg) {
    if (Msg == nullptr || Msg->Buffer == nullptr || Msg->BufferSize < 0) {
        return WENKM_POINT_NULL;
    }
    // The address must end within WENKM_IP_ADDRESS_SIZE bytes. One that fills the field without a
    // terminator gives WENKM_PARA_VALID before the list is searched with it.
    if (strnlen(Msg->IpAddress, WENKM_IP_ADDRESS_SIZE) >= WENKM_IP_ADDRESS_SIZE) {
        return WENKM_PARA_VALID;
    }
    return WENKM_OK;
}

}  // namespace

// Zero or a negative value restores the 10,000 ms default.
void SCDPSetReplyWaitMs(int Milliseconds) { s_ReplyWaitMs.store(Milliseconds > 0 ? Milliseconds : SCDP_REPLY_WAIT_MS); }

int SCDPInit(int Module) {
    // Unknown modules succeed without doing anything, protocol buffers included.
    if (Module != SCDP_MODULE_SERVER && Module != SCDP_MODULE_CLIENT) {
        return WENKM_OK;
    }
    // Also clears any registered receive callback, so callbacks must be registered after SCDPInit.
    int rc = SCDPProtocolInit();
    if (rc != WENKM_OK) {
        return rc;
    }
    if (Module == SCDP_MODULE_SERVER) {
        // A second server initialisation keeps the existing list and its sockets.
        if (s_SCDPServerList == nullptr) {
            s_SCDPServerList = static_cast<ServerSocketFDInfo*>(std::calloc(1, sizeof(ServerSocketFDInfo)));
            if (s_SCDPServerList == nullptr) {
                return WENKM_MALLOC_FAILED;
            }
            SocketFDInit(s_SCDPServerList);
        }
        return WENKM_OK;
    }
    // The client list is created under the lock, so a concurrent search never sees it half set up.
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    if (s_SCDPClientList == nullptr) {
        s_SCDPClientList = static_cast<ClientInfoListHead*>(std::calloc(1, sizeof(ClientInfoListHead)));
        if (s_SCDPClientList == nullptr) {
            return WENKM_MALLOC_FAILED;
        }
        SocketInitClientHead(s_SCDPClientList);
    }
    return WENKM_OK;
}

int SCDPUnInit(void) {
    // Sessions are closed before their lists are freed.
    SCDPCloseAllSession();
    {
        std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
        std::free(s_SCDPClientList);
        s_SCDPClientList = nullptr;
    }
    std::free(s_SCDPServerList);
    s_SCDPServerList = nullptr;
    // Taken after the client list is gone. A send already under way held the list lock and has
    // finished, and a later send finds no session, so the protocol buffers are not freed under a
    // requester.
    std::lock_guard<std::mutex> sending(s_SendCtrlMutex);
    SCDPProtocolUnInit();
    return WENKM_OK;
}

// ---- Server -------------------------------------------------------------------------------

int SCDPServerCreateSession(const char* ServerIP, int Port) {
    int fd = -1;
    int rc = TCPServerInit(ServerIP, Port, &fd, SOCKET_OPTION_KEEPALIVE);
    if (rc != WENKM_OK) {
        return rc;
    }
    rc = s_SCDPServerList == nullptr ? WENKM_SERVER_SOCEKT_NO_EXIST : AddServerSocket(s_SCDPServerList, fd, Port);
    if (rc != WENKM_OK) {
        WENKM_LOG("[SCDP]SCDP server create seesion failed, ip address:%s, port:%d\n",
                  ServerIP != nullptr ? ServerIP : "", Port);
        // A listening socket that cannot be registered is closed, so a failed call leaves no
        // socket open.
        close(fd);
    }
    return rc;
}

int SCDPServerCloseSession(void) {
    if (s_SCDPServerList == nullptr) {
        return WENKM_POINT_NULL;
    }
    RemoveServerSocket(s_SCDPServerList);
    return WENKM_OK;
}

int SCDPServerAddClient(int ServerSocketFd, int ClientSocketFd) {
    if (s_SCDPServerList == nullptr) {
        WENKM_LOG("[SCDP]SCDP get server fd failed\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    // Only clients accepted on the registered listening socket join. A different server fd is
    // refused with WENKM_SERVER_SOCEKT_NO_EXIST.
    if (s_SCDPServerList->ServerSocketFd != ServerSocketFd) {
        WENKM_LOG("[SCDP]SCDP server Create session failed, server socket is not the same,old server fd:%d, new "
                  "server fd %d\n",
                  s_SCDPServerList->ServerSocketFd, ServerSocketFd);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    if (AddClientSocket(s_SCDPServerList, ClientSocketFd) == nullptr) {
        WENKM_LOG("[SCDP]SCDP server add client failed\n");
        return WENKM_CLIENT_SOCEKT_NO_EXIST;
    }
    return WENKM_OK;
}

int SCDPServerRemoveClient(int ClientSocketFd) {
    const int rc = s_SCDPServerList == nullptr ? WENKM_SERVER_SOCEKT_NO_EXIST
                                               : RemoveClientSocket(s_SCDPServerList, ClientSocketFd);
    WENKM_LOG("[SCDP]SCDP server remove client, client socket fd: %d, return code: %d\n", ClientSocketFd, rc);
    // The descriptor is closed even when the list did not hold it or does not exist.
    close(ClientSocketFd);
    return rc;
}

int SCDPServerGetSocketFD(int* ServerSocketFd) {
    if (s_SCDPServerList == nullptr) {
        WENKM_LOG("[SCDP]SCDP get server fd failed\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    // A null out-pointer is allowed and still gives 0.
    if (ServerSocketFd != nullptr) *ServerSocketFd = SocketGetServerSocketFD(s_SCDPServerList);
    return WENKM_OK;
}

int SCDPServerGetMaxSocketFD(int* MaxSocketFd) {
    if (s_SCDPServerList == nullptr) {
        WENKM_LOG("[SCDP]SCDP get server fd failed\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return GetMaxFdByServerSocket(s_SCDPServerList, MaxSocketFd);
}

int SCDPServeretFdSet(struct pollfd* Fds, int Capacity, int* Count, short Events) {
    if (s_SCDPServerList == nullptr) {
        WENKM_LOG("[SCDP]SCDP get socket fd set failed\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    // Fills entries of Fds, within Capacity, with Events, and reports how many in Count.
    return GetPollFdsByServerSocket(s_SCDPServerList, Fds, Capacity, Count, Events);
}

ServerSocketFDInfo* SCDPServerGetSocketFDInfo(void) { return s_SCDPServerList; }

int SCDPServerShowClient(void) {
    ShowClientUseSocket(s_SCDPServerList);
    return WENKM_OK;
}

// ---- Client -------------------------------------------------------------------------------

int SCDPClientConnectSession(const char* ServerIPAddress, int Port) {
    if (ServerIPAddress == nullptr) {
        return WENKM_POINT_NULL;
    }
    int fd = -1;
    // The connection is made before the list lock is taken, so a slow connect does not hold up
    // other client calls.
    int rc = TCPConnectServer(ServerIPAddress, Port, &fd);
    if (rc != WENKM_OK) {
        return rc;
    }
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    rc = s_SCDPClientList == nullptr ? WENKM_POINT_NULL
                                     : SocketAddClientToList(s_SCDPClientList, ServerIPAddress, fd, nullptr);
    if (rc != WENKM_OK) {
        // A connected socket that cannot be listed is closed rather than left without an owner.
        close(fd);
    }
    return rc;
}

int SCDPClientExist(const char* ServerIPAddress) {
    if (ServerIPAddress == nullptr) {
        return WENKM_POINT_NULL;
    }
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    // Answers with WENKM_ALREADY_CONNECT or WENKM_NOT_CONNECT, never 0.
    return FindLocked(ServerIPAddress) != nullptr ? WENKM_ALREADY_CONNECT : WENKM_NOT_CONNECT;
}

void SCDPClientCloseSession(const char* ServerIPAddress) {
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    if (s_SCDPClientList != nullptr) {
        SockeRemoveClientFromList(s_SCDPClientList, ServerIPAddress);
    }
}

int SCDPClientGetSocketFD(const char* ServerIP, int* ClientSocketFD) {
    if (ServerIP == nullptr || ClientSocketFD == nullptr) {
        return WENKM_POINT_NULL;
    }
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    ClientInfoList* entry = FindLocked(ServerIP);
    if (entry == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    *ClientSocketFD = entry->ClientSocketFd;
    return WENKM_OK;
}

int SCDPClientSendCtrl(const CtrlMsgPara* Msg, CtrlACKMsgPara* ACK) {
    int rc = CheckMessage(Msg);
    if (rc != WENKM_OK) {
        return rc;
    }
    // The send lock is taken before the list lock here, and no path takes them in the other order.
    std::lock_guard<std::mutex> sending(s_SendCtrlMutex);
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    ClientInfoList* entry = nullptr;
    rc = SessionOf(Msg, &entry);
    if (rc != WENKM_OK) {
        return rc;
    }
    rc = SendRequestLocked(Msg, entry);
    if (rc != WENKM_OK) {
        return rc;
    }
    // The entry stays valid while it is used, because the list lock is held throughout.
    const int fd = entry->ClientSocketFd;
    struct pollfd pfd = {fd, POLLIN, 0};
    // The poll waits up to the whole reply time with both locks held.
    const int ready = poll(&pfd, 1, s_ReplyWaitMs.load());
    // A poll error or a timeout keeps the session.
    if (ready < 0) {
        WENKM_LOG("[SCDP] SCDPClientSendCtrl Select failed, ip address: %s, errno=%d\n", Msg->IpAddress, errno);
        return WENKM_SELECT_FAILED;
    }
    if (ready == 0) {
        WENKM_LOG("[SCDP]Select time out, ip address: %s\n", Msg->IpAddress);
        return WENKM_SELECT_TIMEOUT;
    }
    char* received = static_cast<char*>(std::calloc(1, SCDP_REPLY_RECEIVE_SIZE));
    if (received == nullptr) {
        WENKM_LOG("[SCDP]alloc memory failed, ip address: %s\n", Msg->IpAddress);
        return WENKM_MALLOC_FAILED;
    }
    // One read of at most 1,000 bytes. An acknowledgement that does not fit, or that arrives in
    // pieces, reaches the analysis incomplete and fails its item check.
    const ssize_t n = recv(fd, received, SCDP_REPLY_RECEIVE_SIZE, 0);
    // Zero means the peer closed and a negative value means a read error; either way the session
    // is removed.
    if (n <= 0) {
        std::free(received);
        SockeRemoveClientByClientInfo(s_SCDPClientList, entry);
        WENKM_LOG("[SCDP]close the client session, ip address: %s\n", Msg->IpAddress);
        return WENKM_CLIENT_SOCEKT_NO_EXIST;
    }
    // On success, ACK points into the protocol's client buffer, which holds the reply until the
    // next send with acknowledgement.
    rc = SCDPAnalysisPacket(fd, received, static_cast<int>(n), ACK);
    std::free(received);
    return rc;
}

int SCDPClientSendCtrlWithoutACK(const CtrlMsgPara* Msg) {
    int rc = CheckMessage(Msg);
    if (rc != WENKM_OK) {
        return rc;
    }
    // No send lock, since this path never reads an acknowledgement. It still waits on the list
    // lock while a send with acknowledgement waits for its reply.
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    ClientInfoList* entry = nullptr;
    rc = SessionOf(Msg, &entry);
    return rc != WENKM_OK ? rc : SendRequestLocked(Msg, entry);
}

void SCDPCloseAllClients(void) {
    std::lock_guard<std::recursive_mutex> lock(s_ClientListMutex);
    if (s_SCDPClientList != nullptr) {
        SockeRemoveAllClientFromList(s_SCDPClientList);
    }
}

void SCDPCloseAllSession(void) {
    SCDPCloseAllClients();
    // Clients are closed first, then the listening socket.
    SCDPServerCloseSession();
}
