/*
 * Streams images over TCP in two directions. On the server side, two static ring-backed image
 * servers (HQB and LMRT) accept clients, decode their start and stop requests, and push
 * acknowledgements and stored image packets to each client. On the client side, per-channel lists
 * of connections to remote servers are kept, and control requests are packed and sent over them.
 * The generic Stream* functions work on any StreamServer or StreamProtocol, while the STIP*
 * functions pick one of the static servers by type or one of the static lists by channel and
 * forward the call. Shared state is each server's table, its ring mutex and started-client count,
 * the channel lists with their recursive mutexes, and the per-channel notify callbacks. STIPInit
 * has to run before any session is made, and STIPUnInit closes every session and frees both
 * servers.
 */
#include "stip_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common_log.h"
#include "send_packet.h"
#include "socket.h"
#include "socket_client.h"
#include "socket_error.h"
#include "socket_fd.h"
#include "stip_proxy.h"
#include "thread_mutex.h"

namespace {

// Marks the send-size, sent-size and read-index fields of a client as unset, so StreamSendData
// treats the client as having no packet ready.
constexpr uint32_t kNone = STREAM_INDEX_NONE;
// ServerType values accepted by STIPServerOfType; any other value maps to no server, and most STIP
// server calls then fail or return early.
constexpr int kImageServerTypeHQB = 1;
constexpr int kImageServerTypeLMRT = 2;

// Each static server starts with a null table and MutexMade 0 until StreamServerInit; the Protocol
// pointer supplies the log tag and the packing and decoding hooks.
StreamServer s_STIPLMRTServer = {&g_STIPProtocol, "LMRT", nullptr, PTHREAD_MUTEX_INITIALIZER, 0};
StreamServer s_STIPHQBServer = {&g_STIPProtocol, "HQB", nullptr, PTHREAD_MUTEX_INITIALIZER, 0};

// Indexed by stream channel, valid from 0 up to STIP_STREAM_CHANNEL_NUMBER - 1; each list is
// touched only while the recursive mutex with the same index is held.
ClientInfoListHead s_STIPClientList[STIP_STREAM_CHANNEL_NUMBER];
std::recursive_mutex s_STIPClientListMutex[STIP_STREAM_CHANNEL_NUMBER];

// Guards every read and write of NotifyKDUImageFunc, so registering a callback and fetching one
// never interleave.
std::mutex s_NotifyMutex;
ImageFuncPara NotifyKDUImageFunc[STIP_STREAM_CHANNEL_NUMBER];

bool ValidChannel(int channel) { return channel >= 0 && channel < STIP_STREAM_CHANNEL_NUMBER; }

// Gives a null ring when the server has no table, so callers must check the result before touching
// ClientStartNumber.
StreamServerDataInfo* RingOf(StreamServer* server) {
    return server->Table == nullptr ? nullptr : static_cast<StreamServerDataInfo*>(server->Table->ServerData);
}

// Changes of the started-client count are made under the ring's lock, which the
// writer holds while it reads the count.
void LockRing(StreamServer* server) {
    // A no-op when the mutex was never created; it waits without a limit, unlike StreamServerLock,
    // which gives up after STREAM_LOCK_TIMEOUT_MS.
    if (server->MutexMade) ThreadMutexLock(&server->Mutex, WENKM_WAIT_FOREVER);
}
void UnlockRing(StreamServer* server) {
    if (server->MutexMade) ThreadMutexUnLock(&server->Mutex);
}

}  // namespace

// ---- Streaming core: servers ----------------------------------------------------------

int StreamServerInit(StreamServer* Server, unsigned Slots) {
    // A second init first tears down the previous table, so every socket and ring slot of the old
    // one goes before the new one is built.
    if (Server->Table != nullptr) {
        StreamServerUnInit(Server);
    }
    // calloc leaves every field of the new table zeroed before SocketFDInit fills in its defaults.
    ServerSocketFDInfo* table = static_cast<ServerSocketFDInfo*>(std::calloc(1, sizeof(ServerSocketFDInfo)));
    if (table == nullptr) {
        return WENKM_MALLOC_FAILED;
    }
    SocketFDInit(table);
    table->FreeProtocolData = StreamFreeProtocolData;
    // If the ring cannot be allocated, only the table is freed; Server->Table is still null at
    // this point, so the server is left with no table.
    if (StreamMallocServerData(table, Slots) != WENKM_OK) {
        std::free(table);
        return WENKM_MALLOC_FAILED;
    }
    // The mutex is created only when none exists. A re-init after StreamServerUnInit makes a new
    // one, because UnInit destroys the mutex and clears the flag.
    if (!Server->MutexMade) {
        if (ThreadMutexCreate(&Server->Mutex, Server->RingName) != WENKM_OK) {
            StreamFreeServerData(table);
            std::free(table);
            return WENKM_CREATE_THREAD_MUTEX_FAILD;
        }
        Server->MutexMade = 1;
    }
    // The table is published only after the ring and the mutex both succeeded, so any failure
    // above leaves Server->Table null.
    Server->Table = table;
    return WENKM_OK;
}

void StreamServerUnInit(StreamServer* Server) {
    if (Server->Table != nullptr) {
        // The ring lock is held while the table and ring are freed, so a writer holding it through
        // StreamServerLock cannot be mid-write on freed memory.
        LockRing(Server);
        RemoveServerSocket(Server->Table);
        StreamFreeServerData(Server->Table);
        std::free(Server->Table);
        Server->Table = nullptr;
        UnlockRing(Server);
    }
    // The mutex goes last, after the table is unlinked and the lock released; a server with no
    // table still has its mutex destroyed.
    if (Server->MutexMade) {
        ThreadMutexDestory(&Server->Mutex);
        Server->MutexMade = 0;
    }
}

int StreamServerLock(StreamServer* Server) {
    // Waits at most STREAM_LOCK_TIMEOUT_MS and returns WENKM_UNINT_THREAD_MUTEX when the server
    // was never initialised; every failure is logged with the ring name.
    int rc = Server->MutexMade ? ThreadMutexLock(&Server->Mutex, STREAM_LOCK_TIMEOUT_MS) : WENKM_UNINT_THREAD_MUTEX;
    if (rc != WENKM_OK) {
        STREAM_LOG("%sLock %s data failed, return code:%d\n", Server->Protocol->Tag, Server->RingName, rc);
    }
    return rc;
}

int StreamServerUnlock(StreamServer* Server) {
    int rc = Server->MutexMade ? ThreadMutexUnLock(&Server->Mutex) : WENKM_UNINT_THREAD_MUTEX;
    if (rc != WENKM_OK) {
        STREAM_LOG("%sUnLock %s data failed, return code:%d\n", Server->Protocol->Tag, Server->RingName, rc);
    }
    return rc;
}

int StreamServerGetSocketFD(const StreamProtocol* Protocol, StreamServer* Server, int* ServerSocketFd) {
    if (Server == nullptr || Server->Table == nullptr) {
        STREAM_LOG("%s%s get server fd failed\n", Protocol->Tag, Protocol->Name);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    // A null output pointer is allowed; the call then only reports whether the server has a table.
    if (ServerSocketFd != nullptr) *ServerSocketFd = SocketGetServerSocketFD(Server->Table);
    return WENKM_OK;
}

int StreamServerGetMaxSocketFD(const StreamProtocol* Protocol, StreamServer* Server, int* MaxSocketFd) {
    if (Server == nullptr || Server->Table == nullptr) {
        STREAM_LOG("%s%s get max socket fd failed\n", Protocol->Tag, Protocol->Name);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return GetMaxFdByServerSocket(Server->Table, MaxSocketFd);
}

int StreamServerGetPollFds(const StreamProtocol* Protocol, StreamServer* Server, struct pollfd* Fds, int Capacity, int* Count, short Events) {
    if (Server == nullptr || Server->Table == nullptr) {
        STREAM_LOG("%s%s get fd set socket fd failed\n", Protocol->Tag, Protocol->Name);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return GetPollFdsByServerSocket(Server->Table, Fds, Capacity, Count, Events);
}

int StreamServerCreateSession(StreamServer* Server, const char* ServerIP, int Port) {
    const StreamProtocol* p = Server->Protocol;
    // Only used to log a null IP as an empty string; TCPServerInit still receives the original
    // pointer.
    const char* shown = ServerIP != nullptr ? ServerIP : "";
    int fd = -1;
    // The listening socket is opened before the table is checked, so every failure after it must
    // close fd to avoid leaking it.
    int rc = TCPServerInit(ServerIP, Port, &fd, SOCKET_OPTION_KEEPALIVE);
    if (rc != WENKM_OK) {
        STREAM_LOG("%sCreate session failed, server init failed,ServerIP %s, port %d, return code %d\n", p->Tag, shown,
                   Port, rc);
        return rc;
    }
    if (Server->Table == nullptr) {
        STREAM_LOG("%sCreate session failed, get socket fd info,ServerIP %s, port %d\n", p->Tag, shown, Port);
        close(fd);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    rc = AddServerSocket(Server->Table, fd, Port);
    if (rc != WENKM_OK) {
        STREAM_LOG("%sCreate session failed,add server port failed,ServerIP %s, port %d, return code %d\n", p->Tag,
                   shown, Port, rc);
        close(fd);
        return rc;
    }
    return WENKM_OK;
}

int StreamServerAddClient(StreamServer* Server, int ServerSocketFd, int ClientSocketFd) {
    const StreamProtocol* p = Server->Protocol;
    if (Server->Table == nullptr) {
        STREAM_LOG("%s%s server Create session failed, get socket fd info\n", p->Tag, p->Name);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    // Only clients accepted on the table's current listening socket are taken; a stale server fd
    // from a closed session is refused.
    if (Server->Table->ServerSocketFd != ServerSocketFd) {
        STREAM_LOG("%s%s server Create session failed, server socket is not the same,old server fd:%d, new server fd "
                   "%d\n",
                   p->Tag, p->Name, Server->Table->ServerSocketFd, ServerSocketFd);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    ClientSocketFDInfo* slot = AddClientSocket(Server->Table, ClientSocketFd);
    if (slot == nullptr) {
        STREAM_LOG("%s%s server add client failed\n", p->Tag, p->Name);
        return WENKM_CLIENT_SOCEKT_NO_EXIST;
    }
    // A slot that already carries client data is treated as a duplicate add: it keeps its state,
    // and WENKM_OK is returned without allocating again.
    if (slot->ProtocolData != nullptr) {
        STREAM_LOG("%sClient exist\n", p->Tag);
        return WENKM_OK;
    }
    StreamClientData* client = static_cast<StreamClientData*>(std::calloc(1, sizeof(StreamClientData)));
    if (client == nullptr) {
        // The slot is released again so that a failed allocation leaves no half-registered client
        // socket.
        RemoveClientSocket(Server->Table, ClientSocketFd);
        return WENKM_MALLOC_FAILED;
    }
    // Zeroed by calloc except these three, which are set to kNone so that no send starts until the
    // ring read fills them in.
    client->SendBufferSize = kNone;
    client->AlreadySendSize = kNone;
    client->ClientReadIndex = kNone;
    slot->ProtocolData = client;
    STREAM_LOG("%s%s server, receive a new client, client socket fd %d\n", p->Tag, p->Name, ClientSocketFd);
    return WENKM_OK;
}

// The server socket fd is ignored; the lookup goes by the client fd alone.
StreamClientData* StreamServerGetClientData(StreamServer* Server, int, int ClientSocketFd) {
    const StreamProtocol* p = Server->Protocol;
    if (Server->Table == nullptr) {
        STREAM_LOG("%s%s server get client data failed\n", p->Tag, p->Name);
        return nullptr;
    }
    ClientSocketFDInfo* slot = SocketGetClientFDInfo(Server->Table, ClientSocketFd);
    if (slot == nullptr) {
        STREAM_LOG("%sClient no exist\n", p->Tag);
        return nullptr;
    }
    return static_cast<StreamClientData*>(slot->ProtocolData);
}

int StreamServerRemoveClient(StreamServer* Server, int ServerSocketFd, int ClientSocketFd) {
    const StreamProtocol* p = Server->Protocol;
    if (Server->Table == nullptr) {
        STREAM_LOG("%s%s server remove client failed\n", p->Tag, p->Name);
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    ClientSocketFDInfo* slot = SocketGetClientFDInfo(Server->Table, ClientSocketFd);
    if (slot == nullptr) {
        return WENKM_CLIENT_SOCEKT_NO_EXIST;
    }
    // Client data is freed before the socket slot goes. If the client had started, the started
    // count drops by one under the ring lock, never below zero.
    if (slot->ProtocolData != nullptr) {
        STREAM_LOG("%s%s server free protocol data\n", p->Tag, p->Name);
        StreamClientData* client = static_cast<StreamClientData*>(slot->ProtocolData);
        LockRing(Server);
        StreamServerDataInfo* ring = RingOf(Server);
        if (ring != nullptr && client->ImageCommand == STREAM_COMMAND_START && ring->ClientStartNumber > 0) {
            ring->ClientStartNumber -= 1;
        }
        UnlockRing(Server);
        std::free(client->SendBuffer);
        std::free(client);
        slot->ProtocolData = nullptr;
    }
    const int rc = RemoveClientSocket(Server->Table, ClientSocketFd);
    STREAM_LOG("%s%s server remove client, server socket fd: %d, client socket fd: %d, return code: %d\n", p->Tag,
               p->Name, ServerSocketFd, ClientSocketFd, rc);
    // The client fd is closed even when RemoveClientSocket failed, so the returned code reports
    // only the table update.
    close(ClientSocketFd);
    return rc;
}

void StreamServerCloseSession(StreamServer* Server) {
    if (Server->Table == nullptr) {
        STREAM_LOG("%s%s server close session failed\n", Server->Protocol->Tag, Server->Protocol->Name);
        return;
    }
    // The listening socket is removed but the table and ring stay, so a later
    // StreamServerCreateSession can reuse them without a fresh init.
    RemoveServerSocket(Server->Table);
    LockRing(Server);
    StreamServerDataInfo* ring = RingOf(Server);
    if (ring != nullptr) {
        ring->ClientStartNumber = 0;  // every client went with the session
    }
    UnlockRing(Server);
}

int StreamServerShowClient(StreamServer* Server) {
    if (Server->Table == nullptr) {
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    ShowClientUseSocket(Server->Table);
    return WENKM_OK;
}

// Moves a client between started and stopped and keeps the ring's started count in step. A client
// is counted once however many STARTs it sends. For example, a stopped client sending START raises
// the count to 1 and AckNumber to 1; a second START leaves the count at 1 and makes AckNumber 2. A
// STOP then drops the count to 0 and zeroes AckNumber and the image fields.
int StreamApplyRequest(StreamServer* Server, const StreamRequest* Request, StreamClientData* Client) {
    if (Request == nullptr || Client == nullptr) {
        return WENKM_OK;
    }
    // With no server, g_STIPProtocol still decides logging and StoresRequest, and no started count
    // is touched.
    const StreamProtocol* p = Server != nullptr ? Server->Protocol : &g_STIPProtocol;
    // Commands other than START and STOP are logged and answered with WENKM_OK, so the caller
    // never sees them as errors.
    if (Request->Command != STREAM_COMMAND_START && Request->Command != STREAM_COMMAND_STOP) {
        STREAM_LOG("%s server does not support 0x%x command\n", p->Tag, Request->Command);
        return WENKM_OK;
    }
    if (Server != nullptr) LockRing(Server);
    StreamServerDataInfo* ring = Server != nullptr ? RingOf(Server) : nullptr;
    if (Request->Command == STREAM_COMMAND_START) {
        if (Client->ImageCommand != STREAM_COMMAND_START && ring != nullptr) {
            ring->ClientStartNumber += 1;
        }
        Client->ImageCommand = STREAM_COMMAND_START;
        Client->AckNumber += 1;
        // Only protocols with StoresRequest keep the requested geometry, rate and type; the others
        // keep what the client already had.
        if (p->StoresRequest) {
            Client->ImageWidth = Request->ImageWidth;
            Client->ImageHeight = Request->ImageHeight;
            Client->ImageFrameRate = Request->ImageFrameRate;
            Client->ImageType = Request->ImageType;
        }
    } else {
        if (Client->ImageCommand == STREAM_COMMAND_START && ring != nullptr && ring->ClientStartNumber > 0) {
            ring->ClientStartNumber -= 1;
        }
        Client->ImageCommand = STREAM_COMMAND_STOP;
        Client->AckNumber = 0;
        Client->ImageWidth = 0;
        Client->ImageHeight = 0;
        Client->ImageFrameRate = 0;
        Client->ImageType = 0;
    }
    if (Server != nullptr) UnlockRing(Server);
    return WENKM_OK;
}

// Returns how many bytes of Buffer were consumed so the caller can step to the next item: tlv on
// success, or the whole BufferSize when decoding fails or gives no length.
int StreamCtrlPacketProcess(const StreamProtocol* Protocol, int ServerSocketFd, int ClientSocketFd, int ServerType,
                            const char* Buffer, int BufferSize) {
    StreamRequest request;
    int tlv = 0;
    if (Protocol->DecodeCtrl(const_cast<char*>(Buffer), BufferSize, &request, &tlv) != WENKM_OK || tlv <= 0) {
        return BufferSize;  // a cut or malformed item: the rest of the chunk is dropped
    }
    // Only REQUERY-type items change client state; other decoded types are consumed and ignored.
    if (request.CommandType == STREAM_COMMAND_TYPE_REQUERY) {
        StreamServer* server = Protocol->ServerOf(ServerType);
        StreamClientData* client =
            server != nullptr ? StreamServerGetClientData(server, ServerSocketFd, ClientSocketFd) : nullptr;
        if (client == nullptr) {
            STREAM_LOG(Protocol->NotConnectedFormat, ServerSocketFd, ClientSocketFd);
        } else {
            StreamApplyRequest(server, &request, client);
        }
    }
    return tlv;
}

// Builds the acknowledgement from the client's current state rather than from the request, so
// after several STARTs each ack carries the latest settings.
int StreamServerSendAck(StreamServer* Server, ClientSocketFDInfo* Slot) {
    const StreamProtocol* p = Server->Protocol;
    StreamClientData* client = static_cast<StreamClientData*>(Slot->ProtocolData);
    StreamRequest ack;
    std::memset(&ack, 0, sizeof(ack));
    ack.CommandType = STREAM_COMMAND_TYPE_ACK;
    ack.Command = client->ImageCommand;
    ack.ImageType = client->ImageType;
    ack.ImageWidth = client->ImageWidth;
    ack.ImageHeight = client->ImageHeight;
    ack.ImageFrameRate = client->ImageFrameRate;
    // The control packet lives on the stack and PackCtrl is given its full size; the packed length
    // comes back in size.
    char packet[STREAM_CTRL_PACKET_BUFFER_SIZE] = {};
    int size = 0;
    int rc = p->PackCtrl(&ack, packet, sizeof(packet), &size);
    if (rc != WENKM_OK) {
        STREAM_LOG(p->AckPackFailFormat, rc);
        return rc;
    }
    const int fd = Slot->SocketFd;
    rc = SendPacketWhole(fd, packet, size);
    STREAM_LOG(p->AckSentFormat, size, rc);
    if (rc == WENKM_SEND_FAIL) {
        // Part of it went out: the client's stream is misaligned for good, so the
        // connection goes and the client reconnects aligned.
        StreamServerRemoveClient(Server, Server->Table->ServerSocketFd, fd);
    }
    return rc;
}

// Each call does at most one step, in a fixed order: it finishes a packet already in flight, does
// nothing for a client that is not started, sends one pending ack, or else reads the next ring
// entry and sends it.
int StreamServerSendProcess(StreamServer* Server, ClientSocketFDInfo* Slot) {
    const StreamProtocol* p = Server->Protocol;
    if (Slot == nullptr) {
        return WENKM_POINT_NULL;
    }
    StreamClientData* client = static_cast<StreamClientData*>(Slot->ProtocolData);
    if (client == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    // A packet once begun goes out whole before anything else reaches the client (an
    // acknowledgement, or the end of its stream after a stop): bytes of another packet
    // inside it would misalign the client's stream for good.
    if (StreamClientInPacket(p, client)) {
        StreamSendData(p, Server->Table, Slot);
        return WENKM_OK;
    }
    if (client->ImageCommand != STREAM_COMMAND_START) {
        return WENKM_OK;
    }
    // One ack per call: AckNumber drops only after a send succeeds, so a failed ack is retried on
    // the next pass before any image goes out.
    if (client->AckNumber > 0) {
        if (p->LogsAckNumber) {
            STREAM_LOG("%s Send ack number %d\n", p->Tag, client->AckNumber);
        }
        const int rc = StreamServerSendAck(Server, Slot);
        if (rc != WENKM_OK) {
            STREAM_LOG("%s Send ack failed, return code: %d\n", p->Tag, rc);
            return rc;
        }
        client->AckNumber -= 1;
        return WENKM_OK;
    }
    // Only the ring read runs under the server lock, bounded by STREAM_LOCK_TIMEOUT_MS; the socket
    // send happens after unlocking, so a slow client does not block the writer.
    int rc = StreamServerLock(Server);
    if (rc != WENKM_OK) {
        STREAM_LOG("%s %s can not get lock\n", p->Tag, Server->RingName);
        return rc;
    }
    StreamReadServerData(p, Server->Table, Slot);
    StreamServerUnlock(Server);
    StreamSendData(p, Server->Table, Slot);
    return WENKM_OK;
}

// Sends as much of the client's current packet as the socket takes and records where it stopped.
// The packet is a head, built by StreamPackageDataPacket, followed by the image bytes held in
// SendBuffer.
int StreamSendData(const StreamProtocol* Protocol, ServerSocketFDInfo*, ClientSocketFDInfo* Slot) {
    StreamClientData* client = Slot == nullptr ? nullptr : static_cast<StreamClientData*>(Slot->ProtocolData);
    if (client == nullptr) {
        return WENKM_STIP_SERVER_NO_EXIST;
    }
    // kNone in either size means no packet has been loaded yet. A stopped client still gets the
    // rest of a packet it is inside.
    if (client->SendBufferSize == kNone || client->AlreadySendSize == kNone ||
        (client->ImageCommand != STREAM_COMMAND_START && !StreamClientInPacket(Protocol, client))) {
        return WENKM_OK;
    }
    // Progress counts over the whole packet, head included, so that a send that ends
    // inside the head resumes there.
    const uint32_t head = PACKET_HEAD_SIZE + PACKET_ITEM_HEAD_SIZE + static_cast<uint32_t>(Protocol->DataValueSize);
    const uint32_t size = StreamDataSize(Protocol, &client->ImagePara);
    const uint32_t total = head + size;
    const uint32_t progress = client->HeadSendSize + client->AlreadySendSize;
    // Once a packet has gone out whole, further calls send nothing until the ring read loads the
    // next one.
    if (progress >= total) {
        return WENKM_OK;
    }
    int sent = 0;
    int rc;
    // While the head is not fully out, the whole packet is rebuilt into a temporary buffer on each
    // call and the send resumes at offset progress. After that, the send goes straight from
    // SendBuffer at AlreadySendSize.
    if (client->HeadSendSize < head) {
        char* packet = static_cast<char*>(std::calloc(1, total));
        if (packet == nullptr) {
            return WENKM_MALLOC_FAILED;
        }
        rc = StreamPackageDataPacket(Protocol, client, packet, static_cast<int>(total));
        if (rc == WENKM_OK) {
            rc = SendPacketFragment(Slot->SocketFd, packet + progress, static_cast<int>(total - progress), &sent);
        }
        std::free(packet);
    } else {
        rc = SendPacketFragment(Slot->SocketFd, client->SendBuffer + client->AlreadySendSize,
                                static_cast<int>(size - client->AlreadySendSize), &sent);
    }
    // What went out counts even when the send then failed: the peer has those bytes.
    const uint32_t now = progress + static_cast<uint32_t>(sent > 0 ? sent : 0);
    // Splits the new position back into head and data parts. For example, with a head of 40 and
    // 1000 data bytes: a first send of 25 gives HeadSendSize 25 and AlreadySendSize 0; a second
    // send of 500 gives now 525, so HeadSendSize 40 and AlreadySendSize 485; the next call then
    // sends the last 515 bytes from SendBuffer.
    client->HeadSendSize = now < head ? now : head;
    client->AlreadySendSize = now - client->HeadSendSize;
    if (rc != WENKM_OK) {
        STREAM_LOG("%sSend image packet, packet size %d, return code: %d\n", Protocol->Tag,
                   static_cast<int>(total - progress), rc);
        return rc;
    }
    // A packet is counted only when its last byte has gone out, not for each fragment.
    if (now >= total) {
        client->SentPackets += 1;
    }
    if (Protocol->CountsPackets) {
        STREAM_LOG("%sSend sum packet number %d\n", Protocol->Tag, static_cast<int>(client->SentPackets));
    }
    return WENKM_OK;
}

// The return value reports only the lock and unlock. The ring write's own code goes to
// StoreResult, which stays WENKM_OK when the server has no table.
int StreamServerWrite(StreamServer* Server, const void* Head, const char* Data, int DataSize, int* StoreResult) {
    *StoreResult = WENKM_OK;
    int rc = StreamServerLock(Server);
    if (rc != WENKM_OK) {
        return rc;
    }
    if (Server->Table != nullptr) {
        *StoreResult = StreamWriteServerData(Server->Protocol, Server->Table, Head, Data, DataSize);
    }
    return StreamServerUnlock(Server);
}

// ---- Streaming core: client side --------------------------------------------------------

ClientInfoList* StreamClientGetInfoList(const StreamProtocol* Protocol, int SocketFd, int StreamChannel) {
    // An invalid channel yields no mutex and therefore a null result. The entry found is returned
    // after the list lock is released.
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoListHead* head = Protocol->ClientList(StreamChannel);
    for (ClientInfoList* entry = head != nullptr ? head->ListFirst : nullptr; entry != nullptr; entry = entry->Next) {
        if (entry->ClientSocketFd == SocketFd) {
            return entry;
        }
    }
    return nullptr;
}

// A null entry is not an error: nothing is allocated and WENKM_OK is returned.
int StreamMallocInfoHead(ClientInfoList* Entry, size_t Size) {
    if (Entry == nullptr) {
        return WENKM_OK;
    }
    Entry->InfoHead = std::calloc(1, Size);
    return Entry->InfoHead == nullptr ? WENKM_MALLOC_FAILED : WENKM_OK;
}

int StreamClientConnect(const StreamProtocol* Protocol, const char* ServerIPAddress, int Port, int StreamChannel) {
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr) {
        return WENKM_PARA_VALID;
    }
    if (ServerIPAddress == nullptr) {
        return WENKM_POINT_NULL;
    }
    int fd = -1;
    // The TCP connect runs before the list lock is taken, so a slow connect does not block other
    // users of the channel's list.
    int rc = TCPConnectServer(ServerIPAddress, Port, &fd);
    if (rc != WENKM_OK) {
        return rc;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoListHead* head = Protocol->ClientList(StreamChannel);
    rc = head == nullptr ? WENKM_POINT_NULL
                         : SocketAddClientToList(head, ServerIPAddress, fd, Protocol->MallocInfoHead);
    // If the connection cannot be recorded in the list, its socket is closed here so that no
    // unlisted fd remains open.
    if (rc != WENKM_OK) {
        close(fd);
    }
    return rc;
}

int StreamGetClientSocketFD(const StreamProtocol* Protocol, const char* ServerIP, int* ClientSocketFD,
                            int StreamChannel) {
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr) {
        return WENKM_PARA_VALID;
    }
    if (ServerIP == nullptr || ClientSocketFD == nullptr) {
        return WENKM_POINT_NULL;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoList* entry = nullptr;
    // Both a lookup error and a missing entry leave ClientSocketFD untouched; it is written only
    // on success.
    int rc = SocketFindClientList(Protocol->ClientList(StreamChannel), ServerIP, &entry);
    if (rc != WENKM_OK) {
        return rc;
    }
    if (entry == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    *ClientSocketFD = entry->ClientSocketFd;
    return WENKM_OK;
}

int StreamClientSendRequest(const StreamProtocol* Protocol, const char* ServerIPAddress, const StreamRequest* Request,
                            int StreamChannel) {
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr) {
        return WENKM_PARA_VALID;
    }
    if (ServerIPAddress == nullptr || Request == nullptr) {
        return WENKM_POINT_NULL;
    }
    // The list stays locked until the request is out, so that the receive pass cannot
    // close the connection under the send.
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoListHead* head = Protocol->ClientList(StreamChannel);
    ClientInfoList* entry = nullptr;
    int rc = SocketFindClientList(head, ServerIPAddress, &entry);
    // A lookup that succeeds but finds no entry is reported as WENKM_NOT_CREATE_SOCKET.
    if (rc == WENKM_OK && entry == nullptr) {
        rc = WENKM_NOT_CREATE_SOCKET;
    }
    if (rc != WENKM_OK) {
        STREAM_LOG("%s Can not get client socket, ip address %s error code: %d\n", Protocol->Tag, ServerIPAddress, rc);
        return rc;
    }
    char packet[STREAM_CTRL_PACKET_BUFFER_SIZE] = {};
    int size = 0;
    rc = Protocol->PackCtrl(Request, packet, sizeof(packet), &size);
    if (rc != WENKM_OK) {
        STREAM_LOG(Protocol->RequestPackFailFormat, rc);
        return rc;
    }
    const int fd = entry->ClientSocketFd;
    rc = SendPacketWhole(fd, packet, size);
    STREAM_LOG(Protocol->RequestSentFormat, size, fd, rc);
    if (rc == WENKM_SEND_FAIL) {
        // Part of the request went out: the connection is dropped so that the next one
        // starts aligned.
        SockeRemoveClientByClientInfo(head, entry);
    }
    return rc;
}

// ---- Image servers ----------------------------------------------------------------------

StreamServer* STIPServerOfType(int ServerType) {
    if (ServerType == kImageServerTypeHQB) return &s_STIPHQBServer;
    if (ServerType == kImageServerTypeLMRT) return &s_STIPLMRTServer;
    return nullptr;
}

ServerSocketFDInfo* STIPServerGetSocketFDInfo(int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        WENKM_LOG("[STIP]ServerType %d is not support\n", ServerType);
        return nullptr;
    }
    // Gives the live table pointer, which StreamServerUnInit can free; it is null before init and
    // after uninit.
    return server->Table;
}

int STIPServerGetSocketFD(int ServerType, int* ServerSocketFd) {
    return StreamServerGetSocketFD(&g_STIPProtocol, STIPServerOfType(ServerType), ServerSocketFd);
}

int STIPServerGetMaxSocketFD(int ServerType, int* MaxSocketFd) {
    return StreamServerGetMaxSocketFD(&g_STIPProtocol, STIPServerOfType(ServerType), MaxSocketFd);
}

int STIPServeretFdSet(int ServerType, struct pollfd* Fds, int Capacity, int* Count, short Events) {
    return StreamServerGetPollFds(&g_STIPProtocol, STIPServerOfType(ServerType), Fds, Capacity, Count, Events);
}

int STIPServerCreateSession(const char* ServerIP, int Port, int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return StreamServerCreateSession(server, ServerIP, Port);
}

int STIPServerAddClient(int ServerSocketFd, int ClientSocketFd, int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        WENKM_LOG("[STIP]STIP server Create session failed, get socket fd info\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return StreamServerAddClient(server, ServerSocketFd, ClientSocketFd);
}

STIPClientData* STIPServerGetClientData(int ServerSocketFd, int ClientSocketFd, int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        WENKM_LOG("[STIP]STIP server get client data failed\n");
        return nullptr;
    }
    return StreamServerGetClientData(server, ServerSocketFd, ClientSocketFd);
}

int STIPServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        WENKM_LOG("[STIP]STIP server remove client failed\n");
        return WENKM_SERVER_SOCEKT_NO_EXIST;
    }
    return StreamServerRemoveClient(server, ServerSocketFd, ClientSocketFd);
}

void STIPServerCloseSession(int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        WENKM_LOG("[STIP]STIP server close session failed\n");
        return;
    }
    StreamServerCloseSession(server);
}

// Gives the ring of the chosen server, or null when the type is unknown or the server has no
// table.
STIPServerDataInfo* STIPServerGetServerData(int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    return server == nullptr ? nullptr : RingOf(server);
}

int STIPServerShowClient(int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    return server == nullptr ? WENKM_SERVER_SOCEKT_NO_EXIST : StreamServerShowClient(server);
}

int STIPServerSendACKCtrlImageMsg(ClientSocketFDInfo* Slot) {
    // The acknowledgement is the same whichever server holds the slot; the LMRT server
    // is the one that drops the client after a partial send, when the slot is its own.
    StreamServer* server = &s_STIPLMRTServer;
    // The slot's address decides the server: if it lies inside the HQB table's SocketInfo array,
    // the HQB server is used; any other slot is handled as LMRT.
    if (s_STIPHQBServer.Table != nullptr && Slot >= s_STIPHQBServer.Table->SocketInfo &&
        Slot < s_STIPHQBServer.Table->SocketInfo + SOCKET_MAX_CLIENT_NUMBER) {
        server = &s_STIPHQBServer;
    }
    // Checked after choosing the server, so a null slot simply fails the range test above before
    // being rejected here.
    if (Slot == nullptr || Slot->ProtocolData == nullptr || server->Table == nullptr) {
        return WENKM_POINT_NULL;
    }
    return StreamServerSendAck(server, Slot);
}

int STIPSendImage(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot) {
    return StreamSendData(&g_STIPProtocol, ServerSocket, Slot);
}

// An unknown server type is not an error here; the call returns WENKM_OK and sends nothing.
int STIPServerSendProcess(ClientSocketFDInfo* Slot, int ServerType) {
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        return WENKM_OK;
    }
    return StreamServerSendProcess(server, Slot);
}

// Sends a caller-supplied buffer straight to one client, bypassing the ring. Pending acks still go
// first, one per call. The buffer itself is sent only on the LMRT server, and only when it is
// non-empty.
int RealSTIPServerSendProcess(ClientSocketFDInfo* Slot, int ServerType, unsigned char* Buffer, int BufferLength) {
    if (Slot == nullptr) {
        return WENKM_POINT_NULL;
    }
    StreamClientData* client = static_cast<StreamClientData*>(Slot->ProtocolData);
    if (client == nullptr) {
        return WENKM_NOT_CREATE_SOCKET;
    }
    StreamServer* server = STIPServerOfType(ServerType);
    if (server == nullptr) {
        return WENKM_OK;
    }
    if (client->AckNumber > 0 && client->ImageCommand == STREAM_COMMAND_START) {
        const int rc = StreamServerSendAck(server, Slot);
        if (rc != WENKM_OK) {
            WENKM_LOG("[STIP] Send ack failed, return code: %d\n", rc);
            return rc;
        }
        client->AckNumber -= 1;
        return WENKM_OK;
    }
    if (ServerType != kImageServerTypeLMRT || Buffer == nullptr || BufferLength <= 0) {
        return WENKM_OK;
    }
    // If the LMRT lock cannot be taken within STREAM_LOCK_TIMEOUT_MS, that code is returned and
    // nothing is sent; the send loop below runs with the lock released.
    int rc = server->MutexMade ? ThreadMutexLock(&server->Mutex, STREAM_LOCK_TIMEOUT_MS) : WENKM_UNINT_THREAD_MUTEX;
    if (rc != WENKM_OK) {
        WENKM_LOG("RealSTIPServerSendProcess, [STIP] LMRT can not get lock\n");
        return rc;
    }
    ThreadMutexUnLock(&server->Mutex);
    const int fd = Slot->SocketFd;
    int sent = 0;
    int times = 0;
    int again = 0;
    rc = WENKM_OK;
    // Loops until the whole buffer is out. A mapped error other than WENKM_EAGAIN stops the loop
    // with that code. On the fourth EAGAIN the loop stops with -1, so three EAGAINs are retried.
    while (sent < BufferLength) {
        ++times;
        ssize_t n = SendPacketRawSend(fd, Buffer + sent, static_cast<size_t>(BufferLength - sent), 0);
        if (n < 0) {
            const int error = errno;
            WENKM_LOG("[Send_Packet]Send buffer failed: error: %d, SendSize:%d\n", error, sent);
            rc = SocketMapErrorNumber(error);
            if (rc != WENKM_EAGAIN) break;
            if (++again > 3) {
                rc = -1;
                break;
            }
            rc = WENKM_OK;
            continue;
        }
        sent += static_cast<int>(n);
    }
    // Logs only when the buffer needed more than one send call or none succeeded first time.
    if (times != 1) {
        WENKM_LOG("[Send_Packet]Send buffer finished, times:%d, size:%d\n", times, sent);
    }
    // Zero bytes sent leaves the client connected and returns the send's code; only a partial
    // frame removes the client.
    if (sent > 0 && sent < BufferLength) {
        // A frame cut short misaligns the client's stream for good: drop the client.
        StreamServerRemoveClient(server, server->Table->ServerSocketFd, fd);
        return WENKM_SEND_FAIL;
    }
    return rc;
}

// Stores one image in both rings. Only left-colour and depth images are stored; every other type
// is accepted with WENKM_OK and dropped.
int STIPServerWriteImage(const ImageInfo* ImagePara, const char* ImageBuffer, int ImageBufferSize) {
    if (ImagePara == nullptr) {
        return WENKM_POINT_NULL;
    }
    if (ImagePara->ImageType != IMAGE_TYPE_LEFT_COLOR && ImagePara->ImageType != IMAGE_TYPE_DEPTH) {
        return WENKM_OK;
    }
    // The size check runs before any lock, so an image whose size does not match is rejected
    // without touching either ring.
    int rc = StreamCheckDataSize(&g_STIPProtocol, ImagePara, ImageBufferSize);
    if (rc != WENKM_OK) {
        return rc;  // nothing is stored: the clients' streams go on with the next image
    }
    int stored = WENKM_OK;
    rc = StreamServerLock(&s_STIPLMRTServer);
    if (rc != WENKM_OK) {
        return rc;
    }
    int result = WENKM_OK;
    // LMRT is written under its own lock, released before the HQB write begins, so at no point are
    // both ring locks held together.
    if (s_STIPLMRTServer.Table != nullptr) {
        stored = StreamWriteServerData(&g_STIPProtocol, s_STIPLMRTServer.Table, ImagePara, ImageBuffer,
                                       ImageBufferSize);
        if (stored != WENKM_OK) {
            WENKM_LOG("[STIP]LMRT write image buffer failed, return code: %d\n", stored);
            result = WENKM_STIP_LMRT_WRITE_BUFFER_FAILED;
        }
    }
    StreamServerUnlock(&s_STIPLMRTServer);
    // The HQB store result lands in stored, but only the HQB lock and unlock code can change the
    // return; the result variable reports an LMRT write failure.
    rc = StreamServerWrite(&s_STIPHQBServer, ImagePara, ImageBuffer, ImageBufferSize, &stored);
    if (rc != WENKM_OK) {
        return rc;
    }
    return result;
}

// For external readers that must hold a ring's timed lock while they read its data.
int STIPServerLockLMRTData(void) { return StreamServerLock(&s_STIPLMRTServer); }
int STIPServerUnlockLMRTData(void) { return StreamServerUnlock(&s_STIPLMRTServer); }
int STIPServerLockHQBData(void) { return StreamServerLock(&s_STIPHQBServer); }
int STIPServerUnlockHQBData(void) { return StreamServerUnlock(&s_STIPHQBServer); }

// Module 1 sets up both servers and Module 2 sets up the client side; any other Module only clears
// the notify callbacks. The second parameter is ignored.
int STIPInit(int Module, double) {
    STIPRecvImageFuncInit();
    if (Module == 1) {
        // The LMRT server is set up first; if it fails, the HQB server is not initialised. Either
        // failure is reported as WENKM_MALLOC_FAILED.
        if (StreamServerInit(&s_STIPLMRTServer, STIP_LMRT_IMAGE_NUMBER) != WENKM_OK ||
            StreamServerInit(&s_STIPHQBServer, STIP_HQB_IMAGE_NUMBER) != WENKM_OK) {
            return WENKM_MALLOC_FAILED;
        }
        return WENKM_OK;
    }
    if (Module == 2) {
        for (int c = 0; c < STIP_STREAM_CHANNEL_NUMBER; ++c) {
            // Each channel's list is reset under its own mutex before the client side starts.
            std::lock_guard<std::recursive_mutex> lock(s_STIPClientListMutex[c]);
            SocketInitClientHead(&s_STIPClientList[c]);
        }
        return STIPClientSideInit();
    }
    return WENKM_OK;
}

// Stops the proxy, empties every client list under its mutex, then closes the HQB and then the
// LMRT listening sockets. Both tables remain, so the servers can open sessions again.
void STIPCloseAllSession(void) {
    STIPProxyUnInit();
    for (int c = 0; c < STIP_STREAM_CHANNEL_NUMBER; ++c) {
        std::lock_guard<std::recursive_mutex> lock(s_STIPClientListMutex[c]);
        SockeRemoveAllClientFromList(&s_STIPClientList[c]);
    }
    STIPServerCloseSession(kImageServerTypeHQB);
    STIPServerCloseSession(kImageServerTypeLMRT);
}

// Unlike STIPCloseAllSession, this also frees both server tables and their mutexes and clears the
// notify callbacks; STIPInit has to run again before any further use.
void STIPUnInit(void) {
    STIPCloseAllSession();
    for (int c = 0; c < STIP_STREAM_CHANNEL_NUMBER; ++c) {
        std::lock_guard<std::recursive_mutex> lock(s_STIPClientListMutex[c]);
        SocketInitClientHead(&s_STIPClientList[c]);
    }
    StreamServerUnInit(&s_STIPHQBServer);
    StreamServerUnInit(&s_STIPLMRTServer);
    STIPRecvImageFuncInit();
    STIPClientSideUnInit();
}

// ---- Image client side --------------------------------------------------------------------

ClientInfoListHead* STIPClientListOf(int StreamChannel) {
    // An out-of-range channel gives null, which the Stream* client functions turn into
    // WENKM_PARA_VALID or a null result.
    return ValidChannel(StreamChannel) ? &s_STIPClientList[StreamChannel] : nullptr;
}

std::recursive_mutex* STIPClientListMutexOf(int StreamChannel) {
    return ValidChannel(StreamChannel) ? &s_STIPClientListMutex[StreamChannel] : nullptr;
}

// Each list entry gets a zeroed ImageInfo as its info head when a connection is added.
int STIPMallocInfoHeadFunc(ClientInfoList* Entry) { return StreamMallocInfoHead(Entry, sizeof(ImageInfo)); }

int STIPClientConnectSession(const char* ServerIPAddress, int Port, int StreamChannel) {
    return StreamClientConnect(&g_STIPProtocol, ServerIPAddress, Port, StreamChannel);
}

int STIPClientExist(const char* ServerIPAddress, int StreamChannel) {
    if (ServerIPAddress == nullptr) {
        return WENKM_POINT_NULL;
    }
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    std::lock_guard<std::recursive_mutex> lock(s_STIPClientListMutex[StreamChannel]);
    // Maps the lookup to WENKM_ALREADY_CONNECT or WENKM_NOT_CONNECT, never WENKM_OK, so callers
    // must compare against those two codes.
    return SocketClientExist(&s_STIPClientList[StreamChannel], ServerIPAddress) ? WENKM_ALREADY_CONNECT
                                                                                : WENKM_NOT_CONNECT;
}

int STIPClientCloseSession(const char* ServerIPAddress, int StreamChannel) {
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(s_STIPClientListMutex[StreamChannel]);
        // The list lock is scoped to the removal alone and is released before the receive ring is
        // emptied.
        SockeRemoveClientFromList(&s_STIPClientList[StreamChannel], ServerIPAddress);
    }
    // The receive ring index is one below the stream channel, so channels below CHANNEL_0 have no
    // ring to empty.
    if (StreamChannel >= CHANNEL_0) {
        STIPEmptyRecvRing(StreamChannel - 1);
    }
    return WENKM_OK;
}

ClientInfoList* STIPClientGetInfoList(int SocketFd, int StreamChannel) {
    return StreamClientGetInfoList(&g_STIPProtocol, SocketFd, StreamChannel);
}

int STIPGetClientSocketFD(const char* ServerIP, int* ClientSocketFD, int StreamChannel) {
    return StreamGetClientSocketFD(&g_STIPProtocol, ServerIP, ClientSocketFD, StreamChannel);
}

int STIPClientSendCtrlImageMsg(const char* ServerIPAddress, const CtrlImageInfo* CtrlMsg, int StreamChannel) {
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    if (CtrlMsg == nullptr) {
        return WENKM_POINT_NULL;
    }
    // The control message is converted into the generic request form before the protocol packs it.
    StreamRequest request = STIPRequestOf(CtrlMsg);
    return StreamClientSendRequest(&g_STIPProtocol, ServerIPAddress, &request, StreamChannel);
}

int STIPRegisterRecvImageFunc(NotifyImageFunc Func, int StreamChannel, void* UserData) {
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    std::lock_guard<std::mutex> lock(s_NotifyMutex);
    NotifyKDUImageFunc[StreamChannel].Func = Func;
    // Clearing the callback with a null Func also clears its user data, so no stale pointer is
    // kept with an empty entry.
    NotifyKDUImageFunc[StreamChannel].UserData = Func != nullptr ? UserData : nullptr;
    return WENKM_OK;
}

void STIPRecvImageFuncInit(void) {
    std::lock_guard<std::mutex> lock(s_NotifyMutex);
    // Zeroes every channel's callback and user data at once under the notify mutex.
    std::memset(NotifyKDUImageFunc, 0, sizeof(NotifyKDUImageFunc));
}

// Returns a copy taken under the lock, so the caller can invoke the callback without holding
// s_NotifyMutex; an invalid channel gives both fields null.
ImageFuncPara STIPGetRecvImageFunc(int StreamChannel) {
    ImageFuncPara entry = {nullptr, nullptr};
    if (ValidChannel(StreamChannel)) {
        std::lock_guard<std::mutex> lock(s_NotifyMutex);
        entry = NotifyKDUImageFunc[StreamChannel];
    }
    return entry;
}
