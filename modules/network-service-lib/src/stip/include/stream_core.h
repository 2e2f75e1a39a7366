#ifndef WENKM_STREAM_CORE_H
#define WENKM_STREAM_CORE_H

/* The streaming core shared by image streaming (STIP) and object streaming (STOP).
 *
 * Server side: a server's client table carries a ring of slots (its ServerData); the
 * writer (the device application) stores records into the ring under the ring's lock,
 * and the server's proxy thread hands each started client the records it has not
 * taken, one packet (head, head item, data) at a time, after any pending
 * acknowledgement. Client side: the packet parser reassembles a record that spans
 * chunks in the connection's list entry and hands it to the protocol's callback.
 *
 * The two protocols differ only in what a StreamProtocol names: tags and messages,
 * item types and sizes, their control items, client lists and callbacks. */

#include <poll.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <mutex>

#include "socket_types.h"
#include "wenkm_types.h"

#define STREAM_INDEX_NONE 0xFFFFFFFFu
#define STREAM_MAX_DATA_SIZE 4194304u /* the most a receive ring holds; larger stated sizes are refused */
#define STREAM_CTRL_PACKET_BUFFER_SIZE 100
#define STREAM_SKIP_CHECK_LIMIT 20
#define STREAM_MAX_PACKET_TYPE 71
#define STREAM_LOCK_TIMEOUT_MS 2

typedef enum tagSTREAM_COMMAND_TYPE {
    STREAM_COMMAND_TYPE_UNDEFINE = 0,
    STREAM_COMMAND_TYPE_REQUERY = 1,
    STREAM_COMMAND_TYPE_ACK = 2
} STREAM_COMMAND_TYPE;

typedef enum tagSTREAM_COMMAND {
    STREAM_COMMAND_UNDEFINE = 0,
    STREAM_COMMAND_START = 1,
    STREAM_COMMAND_STOP = 2
} STREAM_COMMAND;

typedef enum tagSTREAM_BUFFER_FLAG {
    STREAM_BUFFER_FLAG_UNDEFINE = 0,
    STREAM_BUFFER_READ = 1,  /* the ring's read index has moved past the slot */
    STREAM_BUFFER_WRITE = 2, /* written and not yet passed */
    STREAM_BUFFER_FLAG_END = 3
} STREAM_BUFFER_FLAG;

/* One ring slot. */
typedef struct tagStreamBufferInfo {
    union {
        ImageInfo ImagePara;
        ObjectHeadPara ObjectPara;
    };
    int RcvImageNumber; /* kept at 0 */
    int ImageBufferFlag;
    char* ImageBuffer;            /* owned by the slot */
    uint32_t ImageBufferSize;     /* bytes of the record held */
    uint32_t ImageBufferCapacity; /* bytes ImageBuffer can hold */
    uint32_t ClientRead;          /* clients that took the record since it was written; NONE: none */
    uint32_t WriteSerial;         /* counts the writes into the slot */
} StreamBufferInfo;

/* One server's ring, the ServerData of its client table. */
typedef struct tagStreamServerDataInfo {
    uint32_t ClientStartNumber; /* started clients */
    uint32_t WriteIndex;        /* slot written last; NONE: none yet */
    uint32_t ReadIndex;         /* slot the readers passed last; NONE: none yet */
    uint32_t ImageNumber;       /* slot count */
    StreamBufferInfo* ImageBuffer;
} StreamServerDataInfo;

/* The ProtocolData of one client slot of a streaming server. Only the server's proxy
 * thread uses it (the raw frame send touches only AckNumber, under the cycle lock). */
typedef struct tagStreamClientData {
    uint16_t ImageCommand; /* 0 never commanded, 1 started, 2 stopped */
    uint16_t AckNumber;    /* acknowledgements still to send */
    uint16_t ImageWidth;
    uint16_t ImageHeight;
    uint8_t ImageFrameRate;
    uint8_t Reserved[3];
    uint32_t ImageType;
    union {
        ImageInfo ImagePara;     /* the record taken last (images) */
        ObjectHeadPara ObjecPara; /* the record taken last (objects) */
    };
    uint32_t ClientReadIndex; /* the slot taken last */
    uint32_t ReadSerial;      /* that slot's WriteSerial when it was taken */
    uint32_t SendBufferSize;  /* capacity of SendBuffer; NONE on a new client */
    uint32_t AlreadySendSize; /* data bytes of the current record sent; NONE on a new client */
    uint32_t HeadSendSize;    /* bytes of the current packet's head and head item sent */
    uint32_t SentPackets;     /* packets sent whole since the start */
    char* SendBuffer;         /* this client's copy of the record it is sending */
} StreamClientData;

/* A start or stop request or an acknowledgement, as either protocol carries it. */
typedef struct tagStreamRequest {
    uint16_t CommandType;
    uint16_t Command;
    uint32_t ErrCode;
    uint32_t ImageType;
    uint16_t ImageWidth;
    uint16_t ImageHeight;
    uint8_t ImageFrameRate;
    uint8_t Reserved[4];
} StreamRequest;

struct StreamProtocol;

/* One streaming server: its client table (with the ring) and the ring's lock. */
typedef struct tagStreamServer {
    const struct StreamProtocol* Protocol;
    const char* RingName; /* "LMRT", "HQB", "STOP server" */
    ServerSocketFDInfo* Table;
    pthread_mutex_t Mutex;
    int MutexMade;
} StreamServer;

/* What makes a protocol of the core. */
struct StreamProtocol {
    const char* Tag;  /* "[STIP]" */
    const char* Name; /* "STIP" */
    const char* Noun; /* "image" */
    int DataItemType; /* item that heads a record */
    int DataValueSize;
    int CtrlItemType; /* start, stop and acknowledgement item */
    size_t SizeOffset; /* of the record size inside the head record */
    bool SkipMarking;
    bool StoresRequest;
    bool LogsAckNumber;
    bool CountsPackets;
    bool JustRemainderLine;
    const char* TooSlowFormat;           /* read index, write index */
    const char* NotConnectedFormat;      /* server fd, client fd */
    const char* AckPackFailFormat;       /* code */
    const char* AckSentFormat;           /* packet size, code */
    const char* RequestPackFailFormat;   /* code */
    const char* RequestSentFormat;       /* packet size, fd, code */
    /* Reads one control item (its type byte at Buffer) into a request and logs it. */
    int (*DecodeCtrl)(char* Buffer, int BufferSize, StreamRequest* Request, int* TLVSize);
    /* Packs head and control item; PacketSize the bytes written. */
    int (*PackCtrl)(const StreamRequest* Request, char* Dst, int DstSize, int* PacketSize);
    /* The server of a server type, or null. */
    StreamServer* (*ServerOf)(int ServerType);
    /* Client side: a stream channel's connection list and its lock, or null. */
    ClientInfoListHead* (*ClientList)(int StreamChannel);
    std::recursive_mutex* (*ClientListMutex)(int StreamChannel);
    /* Makes a list entry's head record. */
    MallocInfoHeadFunc MallocInfoHead;
    /* Hands one complete record to the channel's callback. */
    void (*Deliver)(const char* Head, const char* Data, int Size, int StreamChannel, int SkipFlag);
};

/* The record size inside a head record. */
uint32_t StreamDataSize(const StreamProtocol* Protocol, const void* Head);
/* The writers' check: a record whose head states another size than the DataSize bytes
 * given is refused with 66 and a line (its packet, sized by the head, would carry bytes
 * that were never given, or leave some of them out); else 0. */
int StreamCheckDataSize(const StreamProtocol* Protocol, const void* Head, int DataSize);

/* A line with the library prefix whose message format is a protocol's text. */
void StreamLogAt(const char* File, const char* Function, int Line, const char* Format, ...)
    __attribute__((format(printf, 4, 5)));
#define STREAM_LOG(fmt, ...) StreamLogAt(__FILE__, __func__, __LINE__, fmt, ##__VA_ARGS__)

/* ---- Ring (stip_buffer) ---------------------------------------------------------- */
int StreamMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ImageNumber);
int StreamFreeServerData(ServerSocketFDInfo* ServerSocket);
void StreamFreeProtocolData(ClientSocketFDInfo* Slot);
/* Stores one record. 54 without ring, 66 when the head states another size than
 * DataSize, 32 when a larger slot buffer cannot be had (the slot keeps its old record),
 * else 0. */
int StreamWriteServerData(const StreamProtocol* Protocol, ServerSocketFDInfo* ServerSocket, const void* Head,
                          const char* Data, int DataSize);
/* The client is inside a packet: its head or its data is not all sent. */
bool StreamClientInPacket(const StreamProtocol* Protocol, const StreamClientData* Client);
/* Hands one client the next record (under the ring's lock). 0, 54, 55 or 32. */
int StreamReadServerData(const StreamProtocol* Protocol, ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);

/* ---- Server sessions and sending (stip_session) ---------------------------------- */
int StreamServerInit(StreamServer* Server, unsigned Slots);
void StreamServerUnInit(StreamServer* Server);
int StreamServerLock(StreamServer* Server);
int StreamServerUnlock(StreamServer* Server);
/* Server may be null (no such server): 35 with the protocol's line. */
int StreamServerGetSocketFD(const StreamProtocol* Protocol, StreamServer* Server, int* ServerSocketFd);
int StreamServerGetMaxSocketFD(const StreamProtocol* Protocol, StreamServer* Server, int* MaxSocketFd);
int StreamServerGetPollFds(const StreamProtocol* Protocol, StreamServer* Server, struct pollfd* Fds, int Capacity,
                           int* Count, short Events);
int StreamServerCreateSession(StreamServer* Server, const char* ServerIP, int Port);
int StreamServerAddClient(StreamServer* Server, int ServerSocketFd, int ClientSocketFd);
StreamClientData* StreamServerGetClientData(StreamServer* Server, int ServerSocketFd, int ClientSocketFd);
int StreamServerRemoveClient(StreamServer* Server, int ServerSocketFd, int ClientSocketFd);
void StreamServerCloseSession(StreamServer* Server);
int StreamServerShowClient(StreamServer* Server);
int StreamApplyRequest(StreamServer* Server, const StreamRequest* Request, StreamClientData* Client);
int StreamCtrlPacketProcess(const StreamProtocol* Protocol, int ServerSocketFd, int ClientSocketFd, int ServerType,
                            const char* Buffer, int BufferSize);
/* The pending acknowledgement; a partial send drops the client (26). */
int StreamServerSendAck(StreamServer* Server, ClientSocketFDInfo* Slot);
int StreamServerSendProcess(StreamServer* Server, ClientSocketFDInfo* Slot);
/* The rest of the client's current packet (a packet once begun is finished also after a
 * stop): 0, 54, 32 or the send's code. */
int StreamSendData(const StreamProtocol* Protocol, ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);
/* The writer's store, under the ring's lock: the lock's code or the store's. */
int StreamServerWrite(StreamServer* Server, const void* Head, const char* Data, int DataSize, int* StoreResult);

/* ---- Parser (stip_protocol) ------------------------------------------------------- */
/* One received chunk. A server descriptor of 0 marks a client-side caller. 0, the head
 * check's code, 49, or 44 when a record states a size above STREAM_MAX_DATA_SIZE (the
 * caller drops a client-side connection). */
int StreamAnalysisPacket(const StreamProtocol* Protocol, int ServerSocketFd, int ClientSocketFd, int ServerType,
                         const char* Buffer, int BufferSize, int StreamChannel);
int StreamDataPacketProcess(const StreamProtocol* Protocol, int ClientSocketFd, const char* Buffer, int BufferSize,
                            int StreamChannel, int SkipFlag);
int StreamRecvRemainder(const StreamProtocol* Protocol, int ClientSocketFd, const char* Buffer, int BufferSize,
                        int StreamChannel);
/* Packs the packet head and one control item (ItemType) from Record; PacketSize the
 * bytes written. 38 for null arguments, 44 when either does not fit. */
int StreamPackageCtrlPacket(int ItemType, const void* Record, char* DstBuffer, int DstBufferSize, int* PacketSize);
/* Packs head, data item from the client's record head, and the client's data. */
int StreamPackageDataPacket(const StreamProtocol* Protocol, const StreamClientData* Client, char* DstBuffer,
                            int DstBufferSize);

/* ---- Client side (stip_session) --------------------------------------------------- */
/* Connects to a server and adds the connection to the channel's list (its head record
 * from the protocol's hook); a connection the list does not take is closed. 66 for a
 * channel without a list, 38 for a null address, else the connect's or the add's. */
int StreamClientConnect(const StreamProtocol* Protocol, const char* ServerIPAddress, int Port, int StreamChannel);
/* The allocation hook of the lists: a zeroed head record of Size bytes. */
int StreamMallocInfoHead(ClientInfoList* Entry, size_t Size);
ClientInfoList* StreamClientGetInfoList(const StreamProtocol* Protocol, int SocketFd, int StreamChannel);
int StreamGetClientSocketFD(const StreamProtocol* Protocol, const char* ServerIP, int* ClientSocketFD,
                            int StreamChannel);
/* A request to a server; a partial send drops the connection (26). */
int StreamClientSendRequest(const StreamProtocol* Protocol, const char* ServerIPAddress, const StreamRequest* Request,
                            int StreamChannel);

#endif /* WENKM_STREAM_CORE_H */
