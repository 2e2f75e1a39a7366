#ifndef WENKM_TYPES_H
#define WENKM_TYPES_H

/* Records, result codes and callback types of the device network library. */

#include <stdint.h>

#include "wenk_log.h"

/* Result of every int function of the library. Numbers 0 to 53 are shared with the
 * socket layer's SOCKET_RETURN_CODE. */
typedef enum tagWENKM_RETURN_CODE {
    WENKM_OK = 0,
    WENKM_IP_ADDRESS_VALID = 1,
    WENKM_CREATE_SOCKET_FAILED = 2,
    WENKM_SET_NOBLOCKING_FAILED = 3,
    WENKM_SOCKET_CONNECT_FAILED = 4,
    WENKM_SET_SOCKET_CLOEXEC_FAILED = 5,
    WENKM_SET_SOCKET_REUSEADDR = 6,
    WENKM_NO_TINITIALISED = 7,
    WENKM_ENETDOWN = 8,
    WENKM_EFAULT = 9,
    WENKM_EINPROGRESS = 10,
    WENKM_EINVAL = 11,
    WENKM_ENETRESET = 12,
    WENKM_ENOPROTOOPT = 13,
    WENKM_ENOTCONN = 14,
    WENKM_ENOTSOCK = 15,
    WENKM_SOCKET_VALID = 16,
    WENKM_EINVA = 17,
    WENKM_EAFNOSUPPOR = 18,
    WENKM_EISCONN = 19,
    WENKM_ETIMEDOUT = 20,
    WENKM_ECONNREFUSED = 21,
    WENKM_ENETUNREACH = 22,
    WENKM_EADDRINUSE = 23,
    WENKM_EALREADY = 24,
    WENKM_OTHER_CODE = 25,
    WENKM_SEND_FAIL = 26,
    WENKM_SELECT_TIMEOUT = 27,
    WENKM_GET_SOCKETOPT_ERR = 28,
    WENKM_WSASTARTUP_FAILED = 29,
    WENKM_WSAEALREADY = 30,
    WENKM_WSAEWOULDBLOCK = 31,
    WENKM_MALLOC_FAILED = 32,
    WENKM_EXCEEDING_MAX_SERVER_NUMER = 33,
    WENKM_EXCEEDING_MAX_CLIENT_NUMER = 34,
    WENKM_SERVER_SOCEKT_NO_EXIST = 35,
    WENKM_CLIENT_SOCEKT_NO_EXIST = 36,
    WENKM_SIGNAL_INIT_FAILED = 37,
    WENKM_POINT_NULL = 38,
    WENKM_DEVICE_TYPE_VALID = 39,
    WENKM_SOCKET_SERVER_TYPE_VALID = 40,
    WENKM_EPERM = 41,
    WENKM_EAGAIN = 42,
    WENKM_SET_BROADCAST_FAILED = 43,
    WENKM_BUFFER_NO_ENOUGH = 44,
    WENKM_SIOCGIFBRDADDR = 45,
    WENKM_SNE_PACKET_FAILED = 46,
    WENKM_PACKET_HEAD_ERROR = 47,
    WENKM_SAME_DEVICE = 48,
    WENKM_PACKET_TYPE_VALID = 49,
    WENKM_NOT_CREATE_SOCKET = 50,
    WENKM_SOCKET_CLOSED = 51,
    WENKM_SELECT_FAILED = 52,
    WENKM_SERVER_TYPE_VALID = 53,
    WENKM_STIP_SERVER_NO_EXIST = 54,
    WENKM_STIP_WAIT_OTHER_CLIENT = 55,
    WENKM_STIP_LMRT_WRITE_BUFFER_FAILED = 56,
    WENKM_STIP_HQB_WRITE_BUFFER_FAILED = 57,
    WENKM_STIP_ALL_WRITE_BUFFER_FAILED = 58,
    WENKM_CREATE_THREAD_MUTEX_FAILD = 59,
    WENKM_DESTORY_THREAD_MUTEX_FAILD = 60,
    WENKM_UNINT_THREAD_MUTEX = 61,
    WENKM_LOCK_THREAD_MUTEX_FAILD = 62,
    WENKM_TRY_AGAIN_FAILD = 63,
    WENKM_UNLOCK_THREAD_MUTEX_FAILD = 64,
    WENKM_LOCK_THREAD_MUTEX_TIMEOUT = 65,
    WENKM_PARA_VALID = 66,
    WENKM_COMMAND_EXE_FAILED = 67,
    WENKM_ALREADY_CONNECT = 68,
    WENKM_NOT_CONNECT = 69,
    WENKM_DEVICE_CONTROLLED = 70,
    WENKM_DEVICE_NOT_WORKING = 71,
    WENKM_END = 72
} WENKM_RETURN_CODE;

/* Device roles; also the byte of the discovery protocol's device-type item. */
typedef enum tagWENKM_DEVICE_TYPE {
    WENKM_DEVICE_TYPE_BEGIN = 0,
    WENKM_DEVICE_TYPE_KDU = 1,
    WENKM_DEVICE_TYPE_LMRT = 2,
    WENKM_DEVICE_TYPE_HQB = 4,
    WENKM_DEVICE_TYPE_DRL = 8,
    WENKM_DEVICE_TYPE_END = 9
} WENKM_DEVICE_TYPE;

/* Stream channel of an image connection. */
typedef enum tagWENKM_KDU_TYPE {
    STREAM_CHANNEL_BEGIN = 0,
    CHANNEL_0 = 1,
    CHANNEL_1 = 2,
    STREAM_CHANNEL_END = 3
} WENKM_KDU_TYPE;

typedef enum tagWENKM_NOTIFY_DEVICE_OPERATION_CODE {
    WENKM_OPER_CODE_UN = 0,
    WENKM_ADD_DEVICE = 1,
    WENKM_DELETE_DEVICE = 2,
    WENKM_OPER_CODE_END = 3
} WENKM_NOTIFY_DEVICE_OPERATION_CODE;

typedef enum tagWENKM_ACK_MSG_MODULE_CODE {
    WENKM_ACK_UN = 0,
    WENKM_REQUERY_ACK = 1,
    WENKM_NO_ACK = 2,
    WENKM_ACK_END = 3
} WENKM_ACK_MSG_MODULE_CODE;

#define WENKM_IP_ADDRESS_SIZE 40

/* Head of one image (item 6); the same field order as on the wire (28 bytes). */
typedef struct tagImageInfo {
    uint32_t ImageType;
    uint32_t ImageSequence;
    uint16_t ImageWidth;
    uint16_t ImageHeight;
    uint32_t ImageSize;
    uint32_t TimeStampLow;
    uint32_t TimeStampHigh;
    uint8_t ImageQuality;
    uint8_t Reserved[2];
    uint8_t ImageExposure;
} ImageInfo;

/* Start or stop request of an image stream (item 37). */
typedef struct tagCtrlImageInfo {
    uint16_t CommandType;
    uint16_t Command;
    uint32_t ErrCode;
    uint32_t ImageType;
    uint16_t ImageWidth;
    uint16_t ImageHeight;
    uint8_t ImageFrameRate;
    uint8_t Reserved[3];
} CtrlImageInfo;

/* Start or stop request of an object stream (item 49). */
typedef struct tagCtrlObjectInfo {
    uint16_t CommandType;
    uint16_t Command;
    uint32_t ErrCode;
    uint8_t Reserved[4];
} CtrlObjectInfo;

/* Head of one object record (item 50). */
typedef struct tagObjectHeadPara {
    char IPAddress[WENKM_IP_ADDRESS_SIZE];
    int32_t StreamChannel;
    uint32_t ObjectSize;
    uint32_t ObjectNumber;
} ObjectHeadPara;

/* A device found by discovery (item 13 fills IPType and IPAddress). */
typedef struct tagDeviceInfoType {
    uint8_t DeviceType;
    uint8_t IPType;
    uint8_t Reserved[2];
    char IPAddress[WENKM_IP_ADDRESS_SIZE];
} DeviceInfoType;

typedef struct tagProductParaInfo {
    char VenderName[32];
    char SeralNumber[32];
} ProductParaInfo;

typedef struct tagMppEncoderConfigInfo {
    double RgbImageBitRateInMbs;
} MppEncoderConfigInfo;

/* Initialisation parameters of the library. */
typedef struct tagWENKMParameterSet {
    char DeviceType;
    char ServerIP[WENKM_IP_ADDRESS_SIZE];
    char LocalIP[WENKM_IP_ADDRESS_SIZE];
    int LMRTImagePort;
    int HQBImagePort;
    int CtrlPort;
    int BroadCastPort;
    int STOPPort;
    int TestFlag;
    ProductParaInfo ProductInfo;
    MppEncoderConfigInfo MppEncoderConfig;
} WENKMParameterSet;

typedef struct tagWENKMConnectKDUPara {
    char KDUIP[WENKM_IP_ADDRESS_SIZE];
    int ImagePort;
    int CtrlPort;
    int StreamChannel;
} WENKMConnectKDUPara;

typedef struct tagWENKMConnectLMRTPara {
    char LMRTIP[WENKM_IP_ADDRESS_SIZE];
    int CtrlPort;
    int STOPPort;
} WENKMConnectLMRTPara;

typedef struct tagCtrlMsgPara {
    char IpAddress[WENKM_IP_ADDRESS_SIZE];
    const char* Buffer;
    int BufferSize;
} CtrlMsgPara;

typedef struct tagCtrlACKMsgPara {
    char* ACKBuffer;
    int RcvSize;
} CtrlACKMsgPara;

typedef struct tagACKMsgPara {
    int Module;
    char* ACKBuffer;
    int ACKBufferSize;
    int UseSize;
} ACKMsgPara;

/* The one log sink of the library (the log library's _PrintLog fits it). */
typedef void (*NotifyLogFunc)(wenkm_log_level_t Level, const char* Format, ...);
typedef int (*NotifyDeviceFunc)(int Operation, const DeviceInfoType* Device, void* UserData);
typedef int (*RecvCtrlMsg)(const char* Value, int Size, void* UserData, ACKMsgPara* Reply);
/* One image, or one cut record of an image client's ring (Info null): SkipFlag is
 * set while the parser is resynchronising after a chunk without a packet head. Image
 * is valid only during the call (a cut record may lie in the ring itself). */
typedef int (*NotifyImageFunc)(const ImageInfo* Info, const char* Image, int Size, void* UserData, int SkipFlag);
/* One object list: its head (the ObjectHeadPara, passed by its first field), the
 * head's stream channel, the data, its size and the head's object count. */
typedef int (*NotifyObjectFunc)(const char* Head, int StreamChannel, const char* Data, int Size, int ObjectNumber,
                                void* UserData);

#endif /* WENKM_TYPES_H */
