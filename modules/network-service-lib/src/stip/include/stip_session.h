#ifndef WENKM_STIP_SESSION_H
#define WENKM_STIP_SESSION_H

/* Image streaming sessions.
 *
 * Server side (sensor-module role): two image servers, one for counting modules
 * (SERVER_TYPE_IMAGE_LMRT, a ring of 4 slots) and one for querying devices
 * (SERVER_TYPE_IMAGE_HQB, 12 slots). The sensor application writes every image into
 * both rings; each server's proxy thread serves its clients (socket_proxy).
 *
 * Client side: three connection lists indexed by stream channel 0 to 2 (a connection
 * uses 1 or 2), each with a lock held while connect or close changes it, while the
 * receive pass walks it and while a request is sent on one of its connections; and
 * three image callbacks. Channels outside 0 to 2 are refused with 66 before anything
 * is touched. */

#include <mutex>

#include "stip_buffer.h"
#include "stip_protocol.h"

typedef struct tagImageFuncPara {
    void* UserData;
    NotifyImageFunc Func;
} ImageFuncPara;

#define STIP_STREAM_CHANNEL_NUMBER 3

/* Server side. */
StreamServer* STIPServerOfType(int ServerType); /* type 1 HQB, 2 LMRT, else null */
ServerSocketFDInfo* STIPServerGetSocketFDInfo(int ServerType);
int STIPServerGetSocketFD(int ServerType, int* ServerSocketFd);
int STIPServerGetMaxSocketFD(int ServerType, int* MaxSocketFd);
/* Poll entries (Events) of every client of the type's server, appended at Fds[*Count]. */
int STIPServeretFdSet(int ServerType, struct pollfd* Fds, int Capacity, int* Count, short Events);
int STIPServerCreateSession(const char* ServerIP, int Port, int ServerType);
int STIPServerAddClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
STIPClientData* STIPServerGetClientData(int ServerSocketFd, int ClientSocketFd, int ServerType);
int STIPServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
void STIPServerCloseSession(int ServerType);
STIPServerDataInfo* STIPServerGetServerData(int ServerType);
int STIPServerShowClient(int ServerType);
int STIPServerSendACKCtrlImageMsg(ClientSocketFDInfo* Slot);
int STIPSendImage(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);
int STIPServerSendProcess(ClientSocketFDInfo* Slot, int ServerType);
/* A raw frame to one client of the LMRT image server (after a pending
 * acknowledgement); a frame that goes out only in part drops the client (26). */
int RealSTIPServerSendProcess(ClientSocketFDInfo* Slot, int ServerType, unsigned char* Buffer, int BufferLength);
int STIPServerWriteImage(const ImageInfo* ImagePara, const char* ImageBuffer, int ImageBufferSize);
int STIPServerLockLMRTData(void);
int STIPServerUnlockLMRTData(void);
int STIPServerLockHQBData(void);
int STIPServerUnlockHQBData(void);

/* Module 1 sets up the server side, 2 the client side (stip_proxy); 0, or 32. */
int STIPInit(int Module, double RgbImageBitRateInMbs);
void STIPCloseAllSession(void);
void STIPUnInit(void);

/* Client side. */
ClientInfoListHead* STIPClientListOf(int StreamChannel);
std::recursive_mutex* STIPClientListMutexOf(int StreamChannel);
int STIPMallocInfoHeadFunc(ClientInfoList* Entry);
int STIPClientConnectSession(const char* ServerIPAddress, int Port, int StreamChannel);
int STIPClientExist(const char* ServerIPAddress, int StreamChannel);
/* Removes the connection and empties its channel's receive ring (channel 0 has none). */
int STIPClientCloseSession(const char* ServerIPAddress, int StreamChannel);
ClientInfoList* STIPClientGetInfoList(int SocketFd, int StreamChannel);
int STIPGetClientSocketFD(const char* ServerIP, int* ClientSocketFD, int StreamChannel);
int STIPClientSendCtrlImageMsg(const char* ServerIPAddress, const CtrlImageInfo* CtrlMsg, int StreamChannel);
int STIPRegisterRecvImageFunc(NotifyImageFunc Func, int StreamChannel, void* UserData);
void STIPRecvImageFuncInit(void);
ImageFuncPara STIPGetRecvImageFunc(int StreamChannel);

#endif /* WENKM_STIP_SESSION_H */
