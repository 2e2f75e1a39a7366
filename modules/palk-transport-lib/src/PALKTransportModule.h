// The object-report link to the A7 controller: a flat function API over opaque handles.
//
// One report per fused frame, one TCP message:
//   0-31     frame head (PacketLength = 33 + n and CheckSum, host order; the rest zero)
//   32..     the JSON text (n bytes) as jsoncpp's toStyledString writes it, and a NUL
// A report is at most kPALKTMaxPacketLength bytes long: the receiver drops a longer one,
// so the sender refuses it.
#ifndef PALK_TRANSPORT_MODULE_H
#define PALK_TRANSPORT_MODULE_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kPALKTMaxPacketLength = 0x3FFFFF;

typedef struct tagPALKTObjInfo {
    int ID;
    int Type;
    int Height;
    int StableHeight;
    int X;
    int Y;
    int TopLeftX;
    int TopLeftY;
    int RightBottomX;
    int RightBottomY;
    double Confidence;
} PALKTObjInfo;

// ObjList is a trailing array: allocate the record with room for ObjCount entries.
typedef struct tagPALKTFrameInfo {
    int FrameID1;
    int FrameID2;
    int FrameQuality1;
    int FrameQuality2;
    int ObjCount;
    PALKTObjInfo ObjList[];
} PALKTFrameInfo;

enum PALKTObjType {
    PALKTObjType_Head = 1,
    PALKTObjType_Buggage = 2,
};

enum ErrorCode {
    ErrorCode_Normal = 0,
    ErrorCode_GeneralError = 1,
    ErrorCode_AllocateMemError = 2,
    ErrorCode_NullPointer = 3,
    ErrorCode_SocketSendError = 4,
    ErrorCode_ChecksumError = 5,
    ErrorCode_RcvError = 6,
};

typedef void (*PALKTLogFunc)(const char* format, ...);
typedef void (*PALKTClientSocketCloseCallback)(void* UserData);
// Status 0 or 5 (checksum): text is the JSON text, length counts the text and its NUL.
// Status 6 (unreadable packet; the link hangs up to restart in step): no text.
typedef void (*PALKTClientRcvCallback)(int status, const char* text, size_t length, void* UserData);

// Server side (single and master boards). BindIp: the local address, all interfaces by default.
int PALKTInitServer(int ServerPort, PALKTLogFunc LogFunc, void** ServerHandle, const char* BindIp = "0.0.0.0");
// 0 sent (also with no controller connected), 1 report longer than a receiver takes,
// 3 null handle or record, 4 send failed.
int PALKTSendObjInfo2Client(void** ServerHandle, const PALKTFrameInfo* FrameInfo);
void PALKTDeinitServer(void** ServerHandle);
// The listening port and the controllers connected now; 3 for a null handle.
int PALKTGetServerInfo(void** ServerHandle, int* Port, size_t* ClientCount);
// The most controllers accepted at once (32 unless set); one beyond is refused with a
// log line. 3 for a null handle.
int PALKTSetMaxClients(void** ServerHandle, size_t MaxClients);

// Client side (receives reports). The callbacks run on the link's threads and must not
// call PALKTConnectServer, PALKTDisconnectServer or PALKTDeinitClient of the same handle.
int PALKTInitClient(const char* ServerIP, int ServerPort, PALKTLogFunc LogFunc,
                    PALKTClientSocketCloseCallback SocketCloseCallback, PALKTClientRcvCallback RcvCallback,
                    void* UserData, void** ClientHandle);
int PALKTConnectServer(void** ClientHandle);
int PALKTDisconnectServer(void** ClientHandle);
void PALKTDeinitClient(void** ClientHandle);

std::string PackFrameInfo2Json(const PALKTFrameInfo* FrameInfo);
std::string RemoveLineBreak(const char* Text);

#endif
