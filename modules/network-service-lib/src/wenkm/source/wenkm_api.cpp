/*
 * Public entry points of the network library, mostly forwarding to the session layers after null
 * checks. Connecting a KDU opens an image session and a control session, then starts the stream
 * channel. All of this runs under the process-wide connect mutex, taken with a 2000 ms limit, and
 * disconnect undoes the steps in reverse under the same mutex. An LMRT connects its object session
 * and proxy thread, then the control session, without that mutex. A failed session step closes the
 * sessions already opened.
 */
#include "wenkm_api.h"

#include <cstring>

#include "common_log.h"
#include "package_packet.h"
#include "scdp_session.h"
#include "sddp_manage_device.h"
#include "sddp_session.h"
#include "socket_proxy.h"
#include "stip_proxy.h"
#include "stip_session.h"
#include "stop_session.h"
#include "thread_mutex.h"
#include "wenkm_init.h"

namespace {

constexpr int kConnectLockMs = 2000;

// Takes the recursive connect mutex with a time limit. On failure the code is logged and returned,
// and the caller must return without unlocking.
int LockConnect() {
    const int rc = ThreadMutexLock(WENKMConnectMutex(), kConnectLockMs);
    if (rc != WENKM_OK) {
        WENKM_LOG("[STIP]Lock WENKM data failed, return code:%d\n", rc);
    }
    return rc;
}

void UnlockConnect() { ThreadMutexUnLock(WENKMConnectMutex()); }

}  // namespace

int WENKMRegisterLogImageFunc(NotifyLogFunc Func) { return SocketRegisterLogImageFunc(Func); }

const char* WENKMGetVersion(void) { return WENKMVersion; }

int WENKMConnectKDU(const WENKMConnectKDUPara* Para) {
    if (Para == nullptr) {
        return WENKM_POINT_NULL;
    }
    int rc = LockConnect();
    if (rc != WENKM_OK) {
        return rc;
    }
    // The close is called even when the image connect itself failed.
    rc = STIPClientConnectSession(Para->KDUIP, Para->ImagePort, Para->StreamChannel);
    if (rc != WENKM_OK) {
        STIPClientCloseSession(Para->KDUIP, Para->StreamChannel);
        UnlockConnect();
        return rc;
    }
    // A failed control connect closes both sessions.
    rc = SCDPClientConnectSession(Para->KDUIP, Para->CtrlPort);
    if (rc != WENKM_OK) {
        STIPClientCloseSession(Para->KDUIP, Para->StreamChannel);
        SCDPClientCloseSession(Para->KDUIP);
        UnlockConnect();
        return rc;
    }
    rc = STIPProxyStreamChannelStart(Para->StreamChannel);
    // The mutex is held until the channel has started, so no disconnect can fall between the
    // sessions and the start.
    UnlockConnect();
    return rc;
}

int WENKMConnectKDUExist(const WENKMConnectKDUPara* Para) {
    if (Para == nullptr) {
        return WENKM_POINT_NULL;
    }
    // No mutex is taken. Connected means either the image session or the control session exists.
    if (STIPClientExist(Para->KDUIP, Para->StreamChannel) == WENKM_ALREADY_CONNECT) {
        return WENKM_ALREADY_CONNECT;
    }
    return SCDPClientExist(Para->KDUIP) == WENKM_ALREADY_CONNECT ? WENKM_ALREADY_CONNECT : WENKM_NOT_CONNECT;
}

// The image session alone. Like the sensor connect it runs under the connect mutex: a
// disconnect of the channel that ran between the session and the channel's start would
// leave the channel running without its connection (or, stopping a channel the start
// then set running again, wait for an acknowledgement that never comes).
int WENKMConnectSTIP(const WENKMConnectKDUPara* Para) {
    if (Para == nullptr) {
        return WENKM_POINT_NULL;
    }
    int rc = LockConnect();
    if (rc != WENKM_OK) {
        return rc;
    }
    rc = STIPClientConnectSession(Para->KDUIP, Para->ImagePort, Para->StreamChannel);
    if (rc == WENKM_OK) {
        rc = STIPProxyStreamChannelStart(Para->StreamChannel);
    }
    if (rc != WENKM_OK) {
        STIPClientCloseSession(Para->KDUIP, Para->StreamChannel);
    }
    UnlockConnect();
    return rc;
}

void WENKMDisconnectKDU(const WENKMConnectKDUPara* Para) {
    if (Para == nullptr || LockConnect() != WENKM_OK) {
        return;
    }
    // The channel is stopped before its session closes. If the lock times out, nothing is
    // disconnected and no error is reported.
    STIPProxyStreamChannelStop(Para->StreamChannel);
    STIPClientCloseSession(Para->KDUIP, Para->StreamChannel);
    SCDPClientCloseSession(Para->KDUIP);
    UnlockConnect();
}

void WENKMDisconnectSTIP(const WENKMConnectKDUPara* Para) {
    if (Para == nullptr || LockConnect() != WENKM_OK) {
        return;
    }
    STIPProxyStreamChannelStop(Para->StreamChannel);
    STIPClientCloseSession(Para->KDUIP, Para->StreamChannel);
    UnlockConnect();
}

int WENKMConnectSTOP(const WENKMConnectLMRTPara* Para) {
    if (Para == nullptr) {
        return WENKM_POINT_NULL;
    }
    // Opens the object session, then starts its proxy thread; a failure at either step closes the
    // session.
    int rc = STOPClientConnectSession(Para->LMRTIP, Para->STOPPort);
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(STOPClientProxyProcess, &s_STOPClientThreadStatus);
        if (rc != WENKM_OK) {
            WENKM_LOG("[WENKM]Create STOP client proxy failed.Ret %d\n", rc);
        }
    }
    if (rc != WENKM_OK) {
        STOPClientCloseSession(Para->LMRTIP);
    }
    return rc;
}

int WENKMConnectLMRT(const WENKMConnectLMRTPara* Para) {
    if (Para == nullptr) {
        return WENKM_POINT_NULL;
    }
    // The object side must come up first; if the control connect then fails, the object side is
    // torn down again.
    int rc = WENKMConnectSTOP(Para);
    if (rc != WENKM_OK) {
        WENKM_LOG("[WENKM]Connect STOP failed. Ret %d\n", rc);
        return rc;
    }
    rc = SCDPClientConnectSession(Para->LMRTIP, Para->CtrlPort);
    if (rc != WENKM_OK) {
        WENKMDisconnectSTOP(Para);
        WENKM_LOG("[WENKM]Connect SCDP failed. Ret %d\n", rc);
    }
    return rc;
}

void WENKMDisconnectSTOP(const WENKMConnectLMRTPara* Para) {
    if (Para == nullptr) {
        return;
    }
    // The proxy thread is stopped before its session closes.
    ExitSTOPClientProxyProcess();
    STOPClientCloseSession(Para->LMRTIP);
}

void WENKMDisconnectLMRT(const WENKMConnectLMRTPara* Para) {
    if (Para == nullptr) {
        return;
    }
    WENKMDisconnectSTOP(Para);
    SCDPClientCloseSession(Para->LMRTIP);
}

int WENKMStartDiscoveryDevice(void) { return SDDPClientStartDiscoveryDevice(); }
int WENKMStopDiscoveryDevice(void) { return SDDPClientStopDiscoveryDevice(); }

// The user data argument is not passed on.
int WENKMRegisterNotifyDeviceFunc(NotifyDeviceFunc Func, void*) {
    if (Func == nullptr) {
        return WENKM_POINT_NULL;
    }
    return SDDPRegisterNotifyDeviceFunc(Func);
}

// Only Msg and its buffer are tested; ACK is passed on as given.
int WENKMSendCtrlMsg(const CtrlMsgPara* Msg, CtrlACKMsgPara* ACK) {
    if (Msg == nullptr || Msg->Buffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    return SCDPClientSendCtrl(Msg, ACK);
}

int WENKMSendCtrlMsgWithoutAck(const CtrlMsgPara* Msg) {
    if (Msg == nullptr || Msg->Buffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    return SCDPClientSendCtrlWithoutACK(Msg);
}

int WENKMRegisterRecvCtrlMsg(RecvCtrlMsg Func, void* UserData) {
    if (Func == nullptr) {
        return WENKM_POINT_NULL;
    }
    return SCDPRegisterRecvCtrlMsg(Func, UserData);
}

int WENKMSendCtrlImageMsg(const char* ServerIPAddress, const CtrlImageInfo* CtrlMsg, int StreamChannel) {
    return STIPClientSendCtrlImageMsg(ServerIPAddress, CtrlMsg, StreamChannel);
}

int WENKMSendImage(const ImageInfo* ImagePara, const char* ImageBuffer, int ImageBufferSize) {
    return STIPServerWriteImage(ImagePara, ImageBuffer, ImageBufferSize);
}

int WENKMRegisterRecvImageFunc(NotifyImageFunc Func, int StreamChannel, void* UserData) {
    if (Func == nullptr) {
        return WENKM_POINT_NULL;
    }
    return STIPRegisterRecvImageFunc(Func, StreamChannel, UserData);
}

int WENKMSendCtrlObjectMsg(const char* ServerIPAddress, const CtrlObjectInfo* CtrlObject) {
    return STOPClientSendCtrlImageMsg(ServerIPAddress, CtrlObject);
}

int WENKMSendObject(const ObjectHeadPara* ObjectPara, const char* ObjectBuffer, int ObjectBufferSize) {
    return STOPServerWriteObejct(ObjectPara, ObjectBuffer, ObjectBufferSize);
}

int WENKMRegisterRecvObjectFunc(NotifyObjectFunc Func, void* UserData) {
    if (Func == nullptr) {
        return WENKM_POINT_NULL;
    }
    return STOPRegisterRecvImageFunc(Func, UserData);
}

// Forwards a raw frame to the socket layer's sender.
int APIRealSendFrame(unsigned char* Buffer, int BufferLength) { return RealSendFrame(Buffer, BufferLength); }
