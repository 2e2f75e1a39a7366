#ifndef WENKM_API_H
#define WENKM_API_H

/* The device network library's public interface. One role per process (sensor module
 * KDU, counting module LMRT, querying device HQB), set up by WENKMInit and taken down
 * by WENKMUnInit; every int result is a WENKM_RETURN_CODE. */

#include "wenkm_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int WENKMRegisterLogImageFunc(NotifyLogFunc Func);
int WENKMInit(const WENKMParameterSet* Para);
int WENKMUnInit(void);
const char* WENKMGetVersion(void);
/* SIGINT closes the image and control sessions (on a proxy thread, right after the
 * signal); the process goes on. */
int WENKMSignalInit(void);

int WENKMConnectKDU(const WENKMConnectKDUPara* Para);
int WENKMConnectKDUExist(const WENKMConnectKDUPara* Para);
/* The image session alone (and its channel's start or stop); like WENKMConnectKDU and
 * WENKMDisconnectKDU they run under the connect mutex, so that a connect and a
 * disconnect of one channel never interleave. */
int WENKMConnectSTIP(const WENKMConnectKDUPara* Para);
void WENKMDisconnectKDU(const WENKMConnectKDUPara* Para);
void WENKMDisconnectSTIP(const WENKMConnectKDUPara* Para);

int WENKMConnectSTOP(const WENKMConnectLMRTPara* Para);
int WENKMConnectLMRT(const WENKMConnectLMRTPara* Para);
void WENKMDisconnectSTOP(const WENKMConnectLMRTPara* Para);
void WENKMDisconnectLMRT(const WENKMConnectLMRTPara* Para);

int WENKMStartDiscoveryDevice(void);
int WENKMStopDiscoveryDevice(void);
int WENKMRegisterNotifyDeviceFunc(NotifyDeviceFunc Func, void* UserData);

int WENKMSendCtrlMsg(const CtrlMsgPara* Msg, CtrlACKMsgPara* ACK);
int WENKMSendCtrlMsgWithoutAck(const CtrlMsgPara* Msg);
int WENKMRegisterRecvCtrlMsg(RecvCtrlMsg Func, void* UserData);

int WENKMSendCtrlImageMsg(const char* ServerIPAddress, const CtrlImageInfo* CtrlMsg, int StreamChannel);
int WENKMSendImage(const ImageInfo* ImagePara, const char* ImageBuffer, int ImageBufferSize);
int WENKMRegisterRecvImageFunc(NotifyImageFunc Func, int StreamChannel, void* UserData);

int WENKMSendCtrlObjectMsg(const char* ServerIPAddress, const CtrlObjectInfo* CtrlObject);
int WENKMSendObject(const ObjectHeadPara* ObjectPara, const char* ObjectBuffer, int ObjectBufferSize);
int WENKMRegisterRecvObjectFunc(NotifyObjectFunc Func, void* UserData);

int APIRealSendFrame(unsigned char* Buffer, int BufferLength);

#ifdef __cplusplus
}
#endif

#endif /* WENKM_API_H */
