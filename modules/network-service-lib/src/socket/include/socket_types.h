#ifndef WENKM_SOCKET_TYPES_H
#define WENKM_SOCKET_TYPES_H

/* Result codes and records of the socket layer. */

#include "wenk_log.h"

/* 0 to 53 mean the same as WENKM_RETURN_CODE and are handed up unchanged. */
typedef enum tagSOCKET_RETURN_CODE {
    SOCKET_OK = 0,
    SOCKET_IP_ADDRESS_VALID = 1,
    SOCKET_CREATE_SOCKET_FAILED = 2,
    SOCKET_SET_NOBLOCKING_FAILED = 3,
    SOCKET_SOCKET_CONNECT_FAILED = 4,
    SOCKET_SET_SOCKET_CLOEXEC_FAILED = 5,
    SOCKET_SET_SOCKET_REUSEADDR = 6,
    SOCKET_NO_TINITIALISED = 7,
    SOCKET_ENETDOWN = 8,
    SOCKET_EFAULT = 9,
    SOCKET_EINPROGRESS = 10,
    SOCKET_EINVAL = 11,
    SOCKET_ENETRESET = 12,
    SOCKET_ENOPROTOOPT = 13,
    SOCKET_ENOTCONN = 14,
    SOCKET_ENOTSOCK = 15,
    SOCKET_SOCKET_VALID = 16,
    SOCKET_EINVA = 17,
    SOCKET_EAFNOSUPPOR = 18,
    SOCKET_EISCONN = 19,
    SOCKET_ETIMEDOUT = 20,
    SOCKET_ECONNREFUSED = 21,
    SOCKET_ENETUNREACH = 22,
    SOCKET_EADDRINUSE = 23,
    SOCKET_EALREADY = 24,
    SOCKET_OTHER_CODE = 25,
    SOCKET_SEND_FAIL = 26,
    SOCKET_SELECT_TIMEOUT = 27,
    SOCKET_GET_SOCKETOPT_ERR = 28,
    SOCKET_WSASTARTUP_FAILED = 29,
    SOCKET_WSAEALREADY = 30,
    SOCKET_WSAEWOULDBLOCK = 31,
    SOCKET_MALLOC_FAILED = 32,
    SOCKET_EXCEEDING_MAX_SERVER_NUMER = 33,
    SOCKET_EXCEEDING_MAX_CLIENT_NUMER = 34,
    SOCKET_SERVER_SOCEKT_NO_EXIST = 35,
    SOCKET_CLIENT_SOCEKT_NO_EXIST = 36,
    SOCKET_SIGNAL_INIT_FAILED = 37,
    SOCKET_POINT_NULL = 38,
    SOCKET_DEVICE_TYPE_VALID = 39,
    SOCKET_SOCKET_SERVER_TYPE_VALID = 40,
    SOCKET_EPERM = 41,
    SOCKET_EAGAIN = 42,
    SOCKET_SET_BROADCAST_FAILED = 43,
    SOCKET_BUFFER_NO_ENOUGH = 44,
    SOCKET_SIOCGIFBRDADDR = 45,
    SOCKET_SNE_PACKET_FAILED = 46,
    SOCKET_PACKET_HEAD_ERROR = 47,
    SOCKET_SAME_DEVICE = 48,
    SOCKET_PACKET_TYPE_VALID = 49,
    SOCKET_NOT_CREATE_SOCKET = 50,
    SOCKET_SOCKET_CLOSED = 51,
    SOCKET_SELECT_FAILED = 52,
    SOCKET_SERVER_TYPE_VALID = 53,
    SOCKET_CREATE_THREAD_MUTEX_FAILD = 54,
    SOCKET_DESTORY_THREAD_MUTEX_FAILD = 55,
    SOCKET_LOCK_THREAD_MUTEX_TIMEOUT = 56,
    SOCKET_LOCK_THREAD_MUTEX_FAILD = 57,
    SOCKET_UNLOCK_THREAD_MUTEX_FAILD = 58,
    SOCKET_UNINT_THREAD_MUTEX = 59,
    SOCKET_TRY_AGAIN_FAILD = 60,
    SOCKET_PARA_ERR = 61,
    SOCKET_END = 62
} SOCKET_RETURN_CODE;

typedef enum tagSOCKET_FD_FLAG {
    SOCKET_FD_NO_USE = 0,
    SOCKET_FD_USE = 1
} SOCKET_FD_FLAG;

#define SOCKET_MAX_CLIENT_NUMBER 1024
#define SOCKET_INDEX_NONE 0xffff
#define SOCKET_CLIENT_BUFFER_SIZE 76800
#define SOCKET_IP_ADDRESS_SIZE 40
#define SOCKET_KERNEL_BUFFER_SIZE 4096000

/* One client slot of a server table. */
typedef struct tagClientSocketFDInfo {
    int SocketFd;
    int SocketBufferSize;
    char* SocketBuffer;
    void* ProtocolData; /* the protocol's per-client record (malloc'ed), owned by the slot */
    int UseBufferLength;
    int UseFlag;
    int NextIndex;
    int PreIndex;
} ClientSocketFDInfo;

/* Releases what a slot's ProtocolData holds inside; the table frees the record itself. */
typedef void (*FreeProtocolDataFunc)(ClientSocketFDInfo* Slot);

/* One listening server and its clients: free and used lists threaded by index. */
typedef struct tagServerSocketFDInfo {
    int ServerSocketFd;
    int MaxSocketFd;
    void* ServerData;
    int UseFlag;
    int Port;
    int ClientNum;
    int FirstFree;
    int LastFree;
    int FirstUse;
    int LastUse;
    ClientSocketFDInfo SocketInfo[SOCKET_MAX_CLIENT_NUMBER];
    FreeProtocolDataFunc FreeProtocolData;
} ServerSocketFDInfo;

/* One outgoing connection, keyed by the peer's IPv4 text. */
typedef struct tagClientInfoList {
    char ServerIP[SOCKET_IP_ADDRESS_SIZE];
    int ClientSocketFd;
    void* InfoHead;
    int RcvBufferSize;
    int AlreadyRcvSize;
    char* RcvBuffer;
    struct tagClientInfoList* Prev;
    struct tagClientInfoList* Next;
} ClientInfoList;

typedef struct tagClientInfoListHead {
    int ClientNumber;
    ClientInfoList* ListTail;
    ClientInfoList* ListFirst;
} ClientInfoListHead;

/* Called once on a new list entry before it is linked (allocates InfoHead). */
typedef int (*MallocInfoHeadFunc)(ClientInfoList* Entry);

typedef void (*SocketNotifyLogFunc)(wenkm_log_level_t Level, const char* Format, ...);

#endif /* WENKM_SOCKET_TYPES_H */
