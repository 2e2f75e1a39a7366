#ifndef WENKM_STOP_SESSION_H
#define WENKM_STOP_SESSION_H

/* Object streaming sessions. Server side (counting-module role): one object server
 * with a ring of 4 slots, served by STOPServerProxyProcess. Client side (querying
 * role): one list of connections to object servers, with a lock held while connect or
 * close changes it, while STOPClientProxyProcess walks it (parsing each chunk at once
 * and calling the one object callback on that thread) and while a request is sent. */

#include <poll.h>

#include "stop_buffer.h"
#include "stop_protocol.h"

typedef struct tagObjectFuncPara {
    void* UserData;
    NotifyObjectFunc Func;
} ObjectFuncPara;

int STOPInit(int Module);
void STOPUnInit(void);
void STOPCloseAllSession(void);

StreamServer* STOPServerOfType(int ServerType);
ServerSocketFDInfo* STOPServerGetSocketFDInfo(void);
int STOPServerGetSocketFD(int* ServerSocketFd);
int STOPServerGetMaxSocketFD(int* MaxSocketFd);
int STOPServeretFdSet(struct pollfd* Fds, int Capacity, int* Count, short Events);
int STOPServerCreateSession(const char* ServerIP, int Port, int ServerType);
int STOPServerAddClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
STOPClientData* STOPServerGetClientData(int ServerSocketFd, int ClientSocketFd, int ServerType);
int STOPServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
void STOPServerCloseSession(void);
STOPServerDataInfo* STOPServerGetServerData(void);
int STOPServerShowClient(void);
int STOPServerSendACKCtrlImageMsg(ClientSocketFDInfo* Slot);
int STOPServerSendProcess(ClientSocketFDInfo* Slot, int ServerType);
int STOPSendObject(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);
/* The writer's store: the lock's code, the store's failure (54, 32), else 0. */
int STOPServerWriteObejct(const ObjectHeadPara* MsgPara, const char* ObejctBuffer, int ObejctBufferSize);
int STOPServerLockLMRTData(void);
int STOPServerUnlockLMRTData(void);

ClientInfoListHead* STOPClientListOf(int StreamChannel);
std::recursive_mutex* STOPClientListMutexOf(int StreamChannel);
int STOPMallocInfoHeadFunc(ClientInfoList* Entry);
int STOPClientConnectSession(const char* ServerIPAddress, int Port);
int STOPClientCloseSession(const char* ServerIPAddress);
ClientInfoList* STOPClientGetInfoList(int SocketFd);
int STOPGetClientSocketFD(const char* ServerIP, int* ClientSocketFD);
int STOPClientSendCtrlImageMsg(const char* ServerIPAddress, const CtrlObjectInfo* CtrlObject);
int STOPClientReceivePacketProcess(char* Buffer, int BufferSize);
/* One receive (100 us poll) parsed at once: 0, 27, 51 closed (or a refused size),
 * 52 poll failed. */
int STOPClientReceiveProxyProcess(int SocketFd, char* Buffer, int BufferSize);
int STOPRegisterRecvImageFunc(NotifyObjectFunc Func, void* UserData);
void STOPRecvImageFuncInit(void);

#endif /* WENKM_STOP_SESSION_H */
