/*
 * Declares the numbering and record layouts of the control protocol and the C entry points that
 * use them. Packet and command types are the values of a record's first two 32-bit fields. Each
 * requester names its peer by IP address and returns what it reads from the reply through its
 * pointer arguments. Each WenkReply function is called inside a RecvCtrlMsg callback with the
 * ACKMsgPara that callback received. The object records are fixed arrays of numbers, so their byte
 * counts, stated beside them, must change with any field change.
 */
#ifndef WENKM_TRANSACTION_TYPES_H
#define WENKM_TRANSACTION_TYPES_H

/* Command records carried in the control protocol: a request (PacketType 1,
 * CommandType, DataLength, data) and its reply (PacketType 2, CommandType, ReturnCode,
 * DataLength, data), every field a big-endian 32-bit number unless said otherwise.
 * Requesters (Wenk...) ask a peer and read its reply; responders (WenkReply...) fill
 * the reply in the application's control callback. */

#include <stdint.h>

#include "wenkm_types.h"

/* BEGIN and END are bounds, not types: the values in use are 1 to 3, and NOTIFY is a third kind
   beside the request and reply described above. */
typedef enum tagSCPC_PACKET_TYPE {
    SCPC_PACKET_TYPE_BEGIN = 0,
    SCPC_PACKET_TYPE_REQUEST = 1,
    SCPC_PACKET_TYPE_REPLY = 2,
    SCPC_PACKET_TYPE_NOTIFY = 3,
    SCPC_PACKET_TYPE_END = 4
} SCPC_PACKET_TYPE;

/* Command numbers come in three blocks: general 1 to 15, KDU 200 to 212 and LMRT 400 to 416. END
   is one above the last number, not a count: there are 45 named commands, so a table or range
   check over command numbers has to allow for the holes. */
typedef enum tagSCPC_COMMAND_TYPE {
    SCPC_COMMAND_TYPE_BEGIN = 0,
    SCPC_COMMAND_TYPE_GET_VERSION = 1,
    SCPC_COMMAND_TYPE_GET_DEVICE_INFO = 2,
    SCPC_COMMAND_TYPE_GET_EXTRA_INFO = 3,
    SCPC_COMMAND_TYPE_SET_EXTRA_INFO = 4,
    SCPC_COMMAND_TYPE_GET_SYSTEM_TIME = 5,
    SCPC_COMMAND_TYPE_SET_SYSTEM_TIME = 6,
    SCPC_COMMAND_TYPE_GET_LOCATION = 7,
    SCPC_COMMAND_TYPE_SET_LOCATION = 8,
    SCPC_COMMAND_TYPE_DEVICE_CONTROL = 9,
    SCPC_COMMAND_TYPE_REMOTE_SHELL = 10,
    SCPC_COMMAND_TYPE_QUERY_LOG = 11,
    SCPC_COMMAND_TYPE_SELF_DEFINED = 12,
    SCPC_COMMAND_TYPE_UPGRADE_CONTROL = 13,
    SCPC_COMMAND_TYPE_GET_MACADDRESS = 14,
    SCPC_COMMAND_TYPE_CONTROL_DEVICE = 15,
    SCPC_COMMAND_TYPE_KDU_GET_CAMERA_CORRECTION = 200,
    SCPC_COMMAND_TYPE_KDU_SET_CAMERA_CORRECTION = 201,
    SCPC_COMMAND_TYPE_KDU_GET_AISLE_DIRECTION = 202,
    SCPC_COMMAND_TYPE_KDU_LED_CONTROL = 203,
    SCPC_COMMAND_TYPE_KDU_ADJUST_DISPARITY_SHIFT = 204,
    SCPC_COMMAND_TYPE_KDU_GET_TYPE = 205,
    SCPC_COMMAND_TYPE_KDU_GET_BASELINE = 206,
    SCPC_COMMAND_TYPE_KDU_GET_FOCAL_LENGTH = 207,
    SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_SHIFT = 208,
    SCPC_COMMAND_TYPE_KDU_GET_DISPARITY_RANGE = 209,
    SCPC_COMMAND_TYPE_KDU_GET_IMAGE_INFO = 210,
    SCPC_COMMAND_TYPE_KDU_GET_CALIBRATE_COLOR_IMAGE_FLAG = 211,
    SCPC_COMMAND_TYPE_KDU_SET_CALIBRATE_COLOR_IMAGE_FLAG = 212,
    SCPC_COMMAND_TYPE_LMRT_INIT_DEVICE = 400,
    SCPC_COMMAND_TYPE_LMRT_PREPARE_BACKGROUND = 401,
    SCPC_COMMAND_TYPE_LMRT_PROCESS_MODEL_IMAGE = 402,
    SCPC_COMMAND_TYPE_LMRT_GET_ORIGIN = 403,
    SCPC_COMMAND_TYPE_LMRT_FLAP_CONTROL = 404,
    SCPC_COMMAND_TYPE_LMRT_GET_SENSOR_STATUS = 405,
    SCPC_COMMAND_TYPE_LMRT_GET_WORK_STATUS = 406,
    SCPC_COMMAND_TYPE_LMRT_GET_AISLE_MODE = 407,
    SCPC_COMMAND_TYPE_LMRT_SET_AISLE_MODE = 408,
    SCPC_COMMAND_TYPE_LMRT_GET_RELATED_DEVICE = 409,
    SCPC_COMMAND_TYPE_LMRT_SET_RELATED_DEVICE = 410,
    SCPC_COMMAND_TYPE_LMRT_GET_WORK_REGION = 411,
    SCPC_COMMAND_TYPE_LMRT_SET_WORK_REGION = 412,
    SCPC_COMMAND_TYPE_LMRT_SAVE_DATA_CONTROL = 413,
    SCPC_COMMAND_TYPE_LMRT_GET_CHILD_HEIGH_THRESHOLD = 414,
    SCPC_COMMAND_TYPE_LMRT_SET_CHILD_HEIGH_THRESHOLD = 415,
    SCPC_COMMAND_TYPE_LMRT_SEND_DNN_OBJECT_INFO = 416,
    SCPC_COMMAND_TYPE_END = 417
} SCPC_COMMAND_TYPE;

/* Classes come in two blocks, 1 to 5 and 100 to 105, so the values 6 to 99 name no class although
   they lie below End. */
typedef enum tagDnnObjectType {
    eDnnObjectType_None = 0,
    eDnnObjectType_Adult = 1,
    eDnnObjectType_Child = 2,
    eDnnObjectType_Wheelchair = 3,
    eDnnObjectType_Umbrella = 4,
    eDnnObjectType_CarrayLuggage = 5,
    eDnnObjectType_Bottle = 100,
    eDnnObjectType_Backpack = 101,
    eDnnObjectType_Drawbarbox = 102,
    eDnnObjectType_Infant = 103,
    eDnnObjectType_SquatingPerson = 104,
    eDnnObjectType_CreepingPerson = 105,
    eDnnObjectType_End = 106
} DnnObjectType;

/* One detection (24 bytes on the wire). */
typedef struct tagDnnObjectInfo {
    /* Six 32-bit fields without padding give 24 bytes, so n detections take 24 × n bytes; for
       example 32 take 768. */
    int32_t Type;
    int32_t Confidence;
    int32_t X;
    int32_t Y;
    int32_t W;
    int32_t H;
} DnnObjectInfo;

/* One tracked object (232 bytes; every field big-endian in its own width). */
typedef struct tagWenkLmrtObjectInfo {
    /* Offsets add up without padding: the first three fields end at 24, the next six at 48, the
       floats at 64, the doubles at 80, the six fields from XReverse at 104, and 16 eight-byte IDs
       reach 232. On a little-endian host each field is swapped in its own width: 8 bytes for the
       doubles, 4 for the floats. */
    int64_t ObjectID;
    int32_t PayStatus;
    int32_t ObjectDirection;
    uint64_t LatestTime;
    int32_t ObjectHeight;
    int32_t ObjectType;
    int32_t PrevArea;
    int32_t CurrentArea;
    int32_t AreaReverse;
    int32_t Reserved;
    float X;
    float Y;
    float W;
    float H;
    double Vx;
    double Vy;
    int32_t XReverse;
    uint32_t EMMMask;
    uint32_t EMMEvent;
    int32_t ChildProtect;
    int32_t DependentObjectFlag;
    /* The array always has 16 slots, whatever this count holds, so a count read from the wire has
       to be bounded by 16 before it indexes NeighboringObjectIds. */
    uint32_t NeighboringObjectNumber;
    int64_t NeighboringObjectIds[16];
} WenkLmrtObjectInfo;

/* With the request's three 32-bit fields ahead of the data, a request at this limit is 12 + 1024 =
   1036 bytes. */
#define WENK_COMMAND_DATA_MAX 1024 /* data bytes of commands 12 and 13 */
#define WENK_DNN_OBJECT_MAX 32

#ifdef __cplusplus
extern "C" {
#endif

/* These build replies that carry only a result. A reply without data is four 32-bit fields, 16
   bytes; the second function also takes one unsigned value. */
int WenkCommonReply1(ACKMsgPara* Reply, int CommandType, int Result);
int WenkCommonReply2(ACKMsgPara* Reply, int CommandType, int Result, unsigned Param);

int WenkGetVersion(const char* IPAddress, unsigned char* Version, unsigned BufferLength);
int WenkReplyVersion(ACKMsgPara* Reply, int Result, const unsigned char* Version, unsigned BufferLength);
/* Time travels as whole seconds plus a microsecond part, with the time zone kept apart. The setter
   also returns the peer's resulting time through its last two pointers. */
int WenkGetSystemTime(const char* IPAddress, int* TimeZone, unsigned* SystemTimeSecond,
                      unsigned* SystemTimeMicrosecond);
int WenkReplyGetSystemTime(ACKMsgPara* Reply, int Result, int TimeZone, unsigned Second, unsigned Microsecond);
int WenkSetSystemTime(const char* IPAddress, int TimeZone, unsigned Second, unsigned Microsecond,
                      unsigned* ReturnSecond, unsigned* ReturnMicrosecond);
int WenkReplySetSystemTime(ACKMsgPara* Reply, int Result, int TimeZone, unsigned Second, unsigned Microsecond);
/* The data is bounded by WENK_COMMAND_DATA_MAX, and the reply's length comes back through
   ReplyLength. The upgrade call takes the same arguments with a Command number added. */
int WenkSelfDefinedCommand(const char* IPAddress, const unsigned char* SelfDefined, unsigned SelfDefinedLength,
                           unsigned char* Reply, unsigned* ReplyLength);
int WenkReplySelfDefinedCommand(ACKMsgPara* Reply, int Result, const unsigned char* Data, unsigned DataLength);
int WenkUpgradeControlCommand(const char* IPAddress, int Command, const unsigned char* SelfDefined,
                              unsigned SelfDefinedLength, unsigned char* Reply, unsigned* ReplyLength);
int WenkReplyUpgradeControlCommand(ACKMsgPara* Reply, int Result, const unsigned char* Data, unsigned DataLength);
int WenkGetMacAddress(const char* IPAddress, unsigned char* MacAddress, unsigned BufferLength);
int WenkReplyMacAddress(ACKMsgPara* Reply, int Result, const unsigned char* MacAddress, unsigned BufferLength);
int WenkControlDevice(const char* IPAddress, int Operation);
int WenkReplyControlDevice(ACKMsgPara* Reply, int Result);

/* Each KDU query returns one value through its pointer, and its responder takes that value by
   value. Baseline is the only float. AdjustKduDisparityShift sends a shift and returns the
   resulting one. */
int WenkGetKduDirection(const char* IPAddress, unsigned* Direction);
int WenkReplyGetKduDirection(ACKMsgPara* Reply, int Result, unsigned Direction);
int WenkAdjustKduDisparityShift(const char* IPAddress, int DisparityShift, int* DisparityShiftResult);
int WenkReplyAdjustKduDisparityShift(ACKMsgPara* Reply, int Result, int DisparityShift);
int WenkGetKduType(const char* IPAddress, unsigned* KDUType);
int WenkReplyKduType(ACKMsgPara* Reply, int Result, int KDUType);
int WenkGetBaseline(const char* IPAddress, float* Baseline);
int WenkReplyGetBaseline(ACKMsgPara* Reply, int Result, float Baseline);
int WenkGetFocalLength(const char* IPAddress, unsigned* FocalLength);
int WenkReplyGetFocalLength(ACKMsgPara* Reply, int Result, unsigned FocalLength);
int WenkGetDisparityShift(const char* IPAddress, unsigned* DisparityShift);
int WenkReplyGetDisparityShift(ACKMsgPara* Reply, int Result, unsigned DisparityShift);
int WenkGetDisparityRange(const char* IPAddress, unsigned* DisparityRange);
int WenkReplyGetDisparityRange(ACKMsgPara* Reply, int Result, unsigned DisparityRange);
int WenkGetImageInfo(const char* IPAddress, int ImageType, unsigned* Width, unsigned* Height, unsigned* FrameRate);
int WenkReplyGetImageInfo(ACKMsgPara* Reply, int Result, unsigned Width, unsigned Height, unsigned FrameRate);
int WenkGetKduCalibrateColorImageFlag(const char* IPAddress, int* CalibrateFlag);
int WenkReplyGetKduCalibrateColorImageFlag(ACKMsgPara* Reply, int Result, int CalibrateFlag);
int WenkSetKduCalibrateColorImageFlag(const char* IPAddress, int CalibrateFlag);
int WenkReplySetKduCalibrateColorImageFlag(ACKMsgPara* Reply, int Result);
/* These two have no responder here. The source path comes before the destination in both, so Get
   copies the KDU file to the local path and Set does the reverse. */
int WenkGetKduCalibrateFile(const char* IPAddress, const char* KduCalibrateFilePath,
                            const char* LocalCalibrateFilePath);
int WenkSetKduCalibrateFile(const char* IPAddress, const char* LocalCalibrateFilePath,
                            const char* KduCalibrateFilePath);

/* Init, ProcessModelImage and GetOrigin share one shape: the enter station and then the exit
   station, each as X, its shift, Y and its shift. That makes eight shorts, in the same order in
   requester and responder. */
int WenkInitLmrtDevice(const char* IPAddress, short* EnterStationX, short* EnterStationXShift, short* EnterStationY,
                       short* EnterStationYShift, short* ExitStationX, short* ExitStationXShift, short* ExitStationY,
                       short* ExitStationYShift);
int WenkReplyInitLmrtDevice(ACKMsgPara* Reply, int Result, short EnterStationX, short EnterStationXShift,
                            short EnterStationY, short EnterStationYShift, short ExitStationX, short ExitStationXShift,
                            short ExitStationY, short ExitStationYShift);
int WenkProcessModelImage(const char* IPAddress, short* EnterStationX, short* EnterStationXShift,
                          short* EnterStationY, short* EnterStationYShift, short* ExitStationX, short* ExitStationXShift,
                          short* ExitStationY, short* ExitStationYShift);
int WenkReplyProcessModelImage(ACKMsgPara* Reply, int Result, short EnterStationX, short EnterStationXShift,
                               short EnterStationY, short EnterStationYShift, short ExitStationX,
                               short ExitStationXShift, short ExitStationY, short ExitStationYShift);
int WenkGetLmrtOrigin(const char* IPAddress, short* EnterStationX, short* EnterStationXShift, short* EnterStationY,
                      short* EnterStationYShift, short* ExitStationX, short* ExitStationXShift, short* ExitStationY,
                      short* ExitStationYShift);
int WenkReplyGetLmrtOrigin(ACKMsgPara* Reply, int Result, short EnterStationX, short EnterStationXShift,
                           short EnterStationY, short EnterStationYShift, short ExitStationX, short ExitStationXShift,
                           short ExitStationY, short ExitStationYShift);
/* This responder, like those of the flap, aisle-mode, save-data and child-threshold commands,
   carries only a result. */
int WenkPrepareBackground(const char* IPAddress, int FlapStatus);
int WenkReplyPrepareBackground(ACKMsgPara* Reply, int Result);
int WenkControlLmrtFlap(const char* IPAddress, int Operation);
int WenkReplyControlLmrtFlap(ACKMsgPara* Reply, int Result);
int WenkGetLmrtSensorStatus(const char* IPAddress, unsigned* Status);
int WenkReplyGetLmrtSensorStatus(ACKMsgPara* Reply, int Result, unsigned Status);
int WenkGetLmrtWorkStatus(const char* IPAddress, unsigned* Status);
int WenkReplyGetLmrtWorkStatus(ACKMsgPara* Reply, int Result, unsigned Status);
int WenkGetLmrtAisleMode(const char* IPAddress, unsigned* Mode);
int WenkReplyGetLmrtAisleMode(ACKMsgPara* Reply, int Result, unsigned Mode);
int WenkSetLmrtAisleMode(const char* IPAddress, unsigned Mode);
int WenkReplySetLmrtAisleMode(ACKMsgPara* Reply, int Result);
int WenkControlLmrtSaveData(const char* IPAddress, int Operation);
int WenkReplyControlLmrtSaveData(ACKMsgPara* Reply, int Result);
int WenkGetLmrtChildHeightThreshold(const char* IPAddress, unsigned* ChildHeightThreshold);
int WenkReplyGetLmrtChildHeightThreshold(ACKMsgPara* Reply, int Result, unsigned ChildHeightThreshold);
int WenkSetLmrtChildHeightThreshold(const char* IPAddress, unsigned ChildHeightThreshold);
int WenkReplySetLmrtChildHeightThreshold(ACKMsgPara* Reply, int Result);
/* Info holds ObjectNumber entries of 24 bytes each. The frame number travels as two unsigned
   halves, and the peer's answer comes back in UpdateDnnObjectInfoResult. */
int WenkSendDnnObjectInfo(const char* IPAddress, unsigned FrameNumberLow, unsigned FrameNumberHigh,
                          const DnnObjectInfo* Info, int ObjectNumber, int* UpdateDnnObjectInfoResult);
int WenkSendDnnObjectInfoReply(ACKMsgPara* Reply, int Result);
/* Each record is 232 bytes, so 10 objects make 2,320 bytes of data. This call has no responder
   here. */
int WenkLmrtSendObjectInfo(const char* IPAddress, int StreamChannel, unsigned ObjectNumber, WenkLmrtObjectInfo* Infoes);

#ifdef __cplusplus
}
#endif

#endif /* WENKM_TRANSACTION_TYPES_H */
