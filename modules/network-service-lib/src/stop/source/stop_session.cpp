/*
 * Holds the two roles' state: one StreamServer for the object server and one client list with its
 * mutex. STOPInit chooses which one to set up. Nearly every server call forwards to the stream
 * core with s_STOPServer and ignores its ServerType argument. Client calls take s_STOPClientList's
 * mutex and return early while the list is null, that is, before a client init or after
 * STOPUnInit. STOPClientReceivePacketProcess holds that mutex across a whole pass: each connection
 * gets one receive and an immediate parse, and a connection that closes or sends a refused size is
 * removed.
 */
#include "stop_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common_log.h"
#include "socket.h"
#include "socket_client.h"
#include "socket_proxy.h"

namespace {

// Table stays null until StreamServerInit succeeds; the server getters below check for that.
StreamServer s_STOPServer = {&g_STOPProtocol, "STOP server", nullptr, PTHREAD_MUTEX_INITIALIZER, 0};

// The one client list: allocated by the client side's init.
ClientInfoListHead* s_STOPClientList = nullptr;
// Recursive, so a thread already holding it, as the receive walk does while parsing, can lock it
// again through STOPClientListMutexOf without deadlocking.
std::recursive_mutex s_STOPClientListMutex;

}  // namespace

// Every mode clears the object callback first. Module 1 starts the server with a ring of
// STOP_OBJECT_NUMBER slots and reports any failure as WENKM_MALLOC_FAILED. Module 2 allocates the
// client list once (zeroed by calloc) and reinitializes its head on every call. Any other value
// does nothing more and returns WENKM_OK.
int STOPInit(int Module) {
    STOPRecvImageFuncInit();
    if (Module == 1) {
        return StreamServerInit(&s_STOPServer, STOP_OBJECT_NUMBER) == WENKM_OK ? WENKM_OK : WENKM_MALLOC_FAILED;
    }
    if (Module == 2) {
        std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
        if (s_STOPClientList == nullptr) {
            s_STOPClientList = static_cast<ClientInfoListHead*>(std::calloc(1, sizeof(ClientInfoListHead)));
            if (s_STOPClientList == nullptr) {
                return WENKM_MALLOC_FAILED;
            }
        }
        SocketInitClientHead(s_STOPClientList);
    }
    return WENKM_OK;
}

// The client lock is released before the server is closed, so closing the server never runs while
// the client list is locked.
void STOPCloseAllSession(void) {
    {
        std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
        if (s_STOPClientList != nullptr) {
            SockeRemoveAllClientFromList(s_STOPClientList);
        }
    }
    STOPServerCloseSession();
}

// Sessions are closed before the list is freed. Setting the pointer to null under the lock makes
// every later client call take its early return.
void STOPUnInit(void) {
    STOPCloseAllSession();
    {
        std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
        std::free(s_STOPClientList);
        s_STOPClientList = nullptr;
    }
    StreamServerUnInit(&s_STOPServer);
    STOPRecvImageFuncInit();
}

// ---- Object server ------------------------------------------------------------------------

StreamServer* STOPServerOfType(int) { return &s_STOPServer; }

ServerSocketFDInfo* STOPServerGetSocketFDInfo(void) { return s_STOPServer.Table; }

int STOPServerGetSocketFD(int* ServerSocketFd) {
    return StreamServerGetSocketFD(&g_STOPProtocol, &s_STOPServer, ServerSocketFd);
}

int STOPServerGetMaxSocketFD(int* MaxSocketFd) {
    return StreamServerGetMaxSocketFD(&g_STOPProtocol, &s_STOPServer, MaxSocketFd);
}

int STOPServeretFdSet(struct pollfd* Fds, int Capacity, int* Count, short Events) {
    return StreamServerGetPollFds(&g_STOPProtocol, &s_STOPServer, Fds, Capacity, Count, Events);
}

int STOPServerCreateSession(const char* ServerIP, int Port, int) {
    return StreamServerCreateSession(&s_STOPServer, ServerIP, Port);
}

int STOPServerAddClient(int ServerSocketFd, int ClientSocketFd, int) {
    return StreamServerAddClient(&s_STOPServer, ServerSocketFd, ClientSocketFd);
}

STOPClientData* STOPServerGetClientData(int ServerSocketFd, int ClientSocketFd, int) {
    return StreamServerGetClientData(&s_STOPServer, ServerSocketFd, ClientSocketFd);
}

int STOPServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int) {
    return StreamServerRemoveClient(&s_STOPServer, ServerSocketFd, ClientSocketFd);
}

void STOPServerCloseSession(void) { StreamServerCloseSession(&s_STOPServer); }

STOPServerDataInfo* STOPServerGetServerData(void) {
    // Null when the server has no table, either before Module 1 init or after uninit.
    return s_STOPServer.Table == nullptr ? nullptr : static_cast<STOPServerDataInfo*>(s_STOPServer.Table->ServerData);
}

int STOPServerShowClient(void) { return StreamServerShowClient(&s_STOPServer); }

// A slot without protocol data, or a server without a table, sends nothing and returns
// WENKM_POINT_NULL.
int STOPServerSendACKCtrlImageMsg(ClientSocketFDInfo* Slot) {
    if (Slot == nullptr || Slot->ProtocolData == nullptr || s_STOPServer.Table == nullptr) {
        return WENKM_POINT_NULL;
    }
    return StreamServerSendAck(&s_STOPServer, Slot);
}

int STOPServerSendProcess(ClientSocketFDInfo* Slot, int) { return StreamServerSendProcess(&s_STOPServer, Slot); }

int STOPSendObject(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot) {
    return StreamSendData(&g_STOPProtocol, ServerSocket, Slot);
}

// The size is checked before anything else, so an oversized object changes no slot.
// StreamServerWrite reports the store result separately from its own code, and a store failure
// wins. For example, rc 0 with stored 32 returns 32 and is logged, while stored 0 returns rc,
// which may be the lock's code.
int STOPServerWriteObejct(const ObjectHeadPara* MsgPara, const char* ObejctBuffer, int ObejctBufferSize) {
    if (MsgPara == nullptr) {
        return WENKM_POINT_NULL;
    }
    const int checked = StreamCheckDataSize(&g_STOPProtocol, MsgPara, ObejctBufferSize);
    if (checked != WENKM_OK) {
        return checked;  // nothing is stored: the clients' streams go on with the next list
    }
    int stored = WENKM_OK;
    const int rc = StreamServerWrite(&s_STOPServer, MsgPara, ObejctBuffer, ObejctBufferSize, &stored);
    if (stored != WENKM_OK) {
        WENKM_LOG("[STOP]LMRT write object buffer failed, return code: %d\n", stored);
        return stored;
    }
    return rc;
}

int STOPServerLockLMRTData(void) { return StreamServerLock(&s_STOPServer); }
int STOPServerUnlockLMRTData(void) { return StreamServerUnlock(&s_STOPServer); }

// ---- Object client side -------------------------------------------------------------------

ClientInfoListHead* STOPClientListOf(int) { return s_STOPClientList; }
std::recursive_mutex* STOPClientListMutexOf(int) { return &s_STOPClientListMutex; }

// Each client entry's head buffer is sized to exactly one ObjectHeadPara.
int STOPMallocInfoHeadFunc(ClientInfoList* Entry) { return StreamMallocInfoHead(Entry, sizeof(ObjectHeadPara)); }

int STOPClientConnectSession(const char* ServerIPAddress, int Port) {
    return StreamClientConnect(&g_STOPProtocol, ServerIPAddress, Port, 0);
}

// Removing an unknown address, or calling before client init, still returns WENKM_OK.
int STOPClientCloseSession(const char* ServerIPAddress) {
    std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
    if (s_STOPClientList != nullptr) {
        SockeRemoveClientFromList(s_STOPClientList, ServerIPAddress);
    }
    return WENKM_OK;
}

ClientInfoList* STOPClientGetInfoList(int SocketFd) { return StreamClientGetInfoList(&g_STOPProtocol, SocketFd, 0); }

// WENKM_NOT_CREATE_SOCKET means the client side was never initialized or has been uninitialized.
int STOPGetClientSocketFD(const char* ServerIP, int* ClientSocketFD) {
    std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
    if (s_STOPClientList == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    return StreamGetClientSocketFD(&g_STOPProtocol, ServerIP, ClientSocketFD, 0);
}

int STOPClientSendCtrlImageMsg(const char* ServerIPAddress, const CtrlObjectInfo* CtrlObject) {
    if (CtrlObject == nullptr) {
        return WENKM_POINT_NULL;
    }
    // The request is built before locking because it reads only the caller's struct.
    StreamRequest request = STOPRequestOf(CtrlObject);
    std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
    if (s_STOPClientList == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    return StreamClientSendRequest(&g_STOPProtocol, ServerIPAddress, &request, 0);
}

// The lock is held for the whole pass, so connect and close wait and the object callback runs
// under it. A list that does not exist yet counts as nothing to read.
int STOPClientReceivePacketProcess(char* Buffer, int BufferSize) {
    std::lock_guard<std::recursive_mutex> lock(s_STOPClientListMutex);
    if (s_STOPClientList == nullptr) {
        return WENKM_OK;
    }
    ClientInfoList* entry = s_STOPClientList->ListFirst;
    while (entry != nullptr) {
        // Next is saved first because removing the current entry takes it out of the list.
        ClientInfoList* next = entry->Next;
        // Only a closed socket, or a refused size mapped to it, costs the entry; a poll failure
        // keeps it for the next pass.
        if (STOPClientReceiveProxyProcess(entry->ClientSocketFd, Buffer, BufferSize) == WENKM_SOCKET_CLOSED) {
            const int rc = SockeRemoveClientByClientInfo(s_STOPClientList, entry);
            WENKM_LOG("[STOP] Remove socket return code: %d\n", rc);
        }
        entry = next;
    }
    return WENKM_OK;
}

// Server descriptor 0 marks the client side to the parser. WENKM_BUFFER_NO_ENOUGH from the parse
// becomes WENKM_SOCKET_CLOSED so that the walk drops the connection. WENKM_EAGAIN is folded into
// WENKM_SELECT_FAILED. A -1 from the receive is logged and treated as success.
int STOPClientReceiveProxyProcess(int SocketFd, char* Buffer, int BufferSize) {
    int received = 0;
    const int rc = ProxyClientReceiveOnce(SocketFd, Buffer, BufferSize, &received);
    switch (rc) {
        case WENKM_OK:
            // A record that states a size the client would not hold costs the connection.
            return STOPAnalysisPacket(0, SocketFd, SERVER_TYPE_OBJECT, Buffer, received) == WENKM_BUFFER_NO_ENOUGH
                       ? WENKM_SOCKET_CLOSED
                       : WENKM_OK;
        case WENKM_EAGAIN:
        case WENKM_SELECT_FAILED:
            WENKM_LOG("[STOP] STOPClientReceiveProxyProcess Select failed, socket fd: %d, errno=%d\n", SocketFd, errno);
            return WENKM_SELECT_FAILED;
        case WENKM_SOCKET_CLOSED:
            // Received is logged as the code here.
            WENKM_LOG("[STOP]Receive close client socket, socket fd:%d,return code: %d\n", SocketFd, received);
            return rc;
        case -1:
            WENKM_LOG("[STOP]Client Receive packet is not self, socket fd: %d\n", SocketFd);
            return WENKM_OK;
        default:
            return rc;
    }
}
