/*
 * Starts and stops one device role of the network library. WENKMInit copies the caller's
 * parameters into the shared WenkmParaCfg, then picks LMRTInit, HQBInit or KDUInit by device type.
 * Each role function brings up protocol modules, sessions and detached proxy threads in a fixed
 * order, stops at the first failing step, and calls WENKMUnInit to undo what had started.
 * s_RoleRunning makes a second WENKMInit tear the running role down first, and
 * WENKMStartProxyThread marks a thread's status word as starting before it launches the thread.
 */
#include "wenkm_init.h"

#include <cstring>
#include <mutex>

#include "common_log.h"
#include "scdp_session.h"
#include "sddp_session.h"
#include "socket_error.h"
#include "socket_proxy.h"
#include "stip_session.h"
#include "stop_session.h"
#include "thread_mutex.h"
#include "wenkm_api.h"
#include "wenkm_var.h"

namespace {

pthread_mutex_t s_WENKMThreadMutex;
std::once_flag s_MutexOnce;
bool s_RoleRunning = false;  // changed only by WENKMInit and WENKMUnInit

// An empty ServerIP becomes nullptr for the session creators; any other text is passed on as it
// is.
const char* BindAddress(const WENKMParameterSet* para) { return para->ServerIP[0] != '\0' ? para->ServerIP : nullptr; }

// The streaming sides of a role. A side that cannot start (a table, a receive ring or a
// thread it cannot have) fails the role: images that could never arrive, or a server
// without its ring, must not pass for a running role. The failing step is named.
int StartStreaming(int Module, const WENKMParameterSet* Para) {
    // LMRT and HQB pass module 2 here, while KDU passes 1.
    const int rc = STIPInit(Module, Para->MppEncoderConfig.RgbImageBitRateInMbs);
    if (rc != WENKM_OK) {
        WENKM_LOG("STIP init failed.Ret %d\n", rc);
    }
    return rc;
}

// LMRT passes module 1 and HQB passes 2; KDU never starts objects.
int StartObjects(int Module) {
    const int rc = STOPInit(Module);
    if (rc != WENKM_OK) {
        WENKM_LOG("STOP init failed.Ret %d\n", rc);
    }
    return rc;
}

}  // namespace

pthread_mutex_t* WENKMConnectMutex(void) {
    // std::call_once creates the mutex exactly once, even when several threads make the first call
    // together, and every call returns the same address.
    std::call_once(s_MutexOnce, [] { ThreadMutexCreate(&s_WENKMThreadMutex, "WENKM"); });
    return &s_WENKMThreadMutex;
}

int WENKMStartProxyThread(void* (*Entry)(void*), std::atomic<int>* Status) {
    // Moves Status to PROXY_THREAD_STARTING unless it already reads 1 or STARTING;
    // compare_exchange_weak reloads `before` on failure, so a spurious failure or a concurrent
    // change just loops with the fresh value.
    int before = Status->load();
    while (before != 1 && before != PROXY_THREAD_STARTING &&
           !Status->compare_exchange_weak(before, PROXY_THREAD_STARTING)) {
    }
    pthread_t thread;
    const int rc = pthread_create(&thread, nullptr, Entry, nullptr);
    if (rc != 0) {
        int starting = PROXY_THREAD_STARTING;
        // On a failed create, the status goes back to its old value, but only if it still reads
        // STARTING. For example, 0 becomes STARTING, the create fails, and the status returns to
        // 0, while a value written meanwhile by someone else is kept.
        Status->compare_exchange_strong(starting, before);
        return SocketMapErrorNumber(rc);
    }
    pthread_detach(thread);  // its stopper waits for it through its status word
    return WENKM_OK;
}

// A nonzero TestFlag returns WENKM_OK with nothing started, although WENKMInit has already marked
// the role running.
int LMRTInit(const WENKMParameterSet* Para) {
    if (Para->TestFlag != 0) {
        return WENKM_OK;
    }
    int rc = StartStreaming(2, Para);
    // These module inits run whatever STIP returned, and their results are not checked.
    SCDPInit(SCDP_MODULE_CLIENT);
    SCDPInit(SCDP_MODULE_SERVER);
    SDDPInit(SDDP_MODULE_SERVER);
    if (rc == WENKM_OK) rc = StartObjects(1);
    if (rc == WENKM_OK) rc = SCDPServerCreateSession(BindAddress(Para), Para->CtrlPort);
    if (rc == WENKM_OK) rc = SDDPCreateSession(Para->BroadCastPort);
    if (rc == WENKM_OK) rc = STOPServerCreateSession(BindAddress(Para), Para->STOPPort, SERVER_TYPE_OBJECT);
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(CtrlAndBroadCastProxyProcess, &s_CtrlAndBroadCastThreadStatus);
        if (rc != WENKM_OK) WENKM_LOG("Create broadcast server proxy failed.Ret %d\n", rc);
    }
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(STOPServerProxyProcess, &s_STOPServerImageThreadStatus);
        if (rc != WENKM_OK) WENKM_LOG("Create STOP server proxy failed.Ret %d\n", rc);
    }
    if (rc != WENKM_OK) {
        // WENKMUnInit uninitializes every module and stops every proxy, not only the ones started
        // here.
        WENKMUnInit();
    }
    return rc;
}

// KDU has no TestFlag shortcut. It serves both image ports, control and discovery, and starts
// three proxy threads.
int KDUInit(const WENKMParameterSet* Para) {
    int rc = StartStreaming(1, Para);
    SCDPInit(SCDP_MODULE_SERVER);
    SDDPInit(SDDP_MODULE_SERVER);
    if (rc == WENKM_OK) rc = STIPServerCreateSession(BindAddress(Para), Para->LMRTImagePort, SERVER_TYPE_IMAGE_LMRT);
    if (rc == WENKM_OK) rc = STIPServerCreateSession(BindAddress(Para), Para->HQBImagePort, SERVER_TYPE_IMAGE_HQB);
    if (rc == WENKM_OK) rc = SCDPServerCreateSession(BindAddress(Para), Para->CtrlPort);
    if (rc == WENKM_OK) rc = SDDPCreateSession(Para->BroadCastPort);
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(LMRTImageProxyProcess, &s_LMRTServerImageThreadStatus);
        if (rc != WENKM_OK) WENKM_LOG("Create lmrt image server proxy failed.Ret %d\n", rc);
    }
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(HQBImageProxyProcess, &s_HQBServerImageThreadStatus);
        if (rc != WENKM_OK) WENKM_LOG("Create HQB image server proxy failed.Ret %d\n", rc);
    }
    if (rc == WENKM_OK) {
        rc = WENKMStartProxyThread(CtrlAndBroadCastProxyProcess, &s_CtrlAndBroadCastThreadStatus);
        if (rc != WENKM_OK) WENKM_LOG("Create HQB ctrl and broadcast server proxy failed.Ret %d\n", rc);
    }
    if (rc != WENKM_OK) {
        WENKMUnInit();
    }
    return rc;
}

// HQB is a client role: it only connects the discovery session and starts no proxy thread here.
int HQBInit(const WENKMParameterSet* Para) {
    if (Para->TestFlag != 0) {
        return WENKM_OK;
    }
    int rc = StartStreaming(2, Para);
    SCDPInit(SCDP_MODULE_CLIENT);
    SDDPInit(SDDP_MODULE_CLIENT);
    if (rc == WENKM_OK) rc = StartObjects(2);
    if (rc == WENKM_OK) rc = SDDPConnectSession(Para->BroadCastPort);
    if (rc != WENKM_OK) {
        WENKMUnInit();
    }
    return rc;
}

int WENKMInit(const WENKMParameterSet* Para) {
    if (Para == nullptr) {
        // A null Para returns before the mutex, the shared copy or the running flag is touched.
        return WENKM_POINT_NULL;
    }
    WENKMConnectMutex();
    if (s_RoleRunning) {
        WENKMUnInit();  // one role at a time: the running one goes first
    }
    WENKM_LOG("[WENKM]WENKMInit para, Device type %d, server ip address %s,local ip address %s, LMRT port %d,HQB "
              "port %d,Ctrl Port %d, Broad cast port %d, STOP port %d\n",
              Para->DeviceType, Para->ServerIP, Para->LocalIP, Para->LMRTImagePort, Para->HQBImagePort, Para->CtrlPort,
              Para->BroadCastPort, Para->STOPPort);
    // The copy first: the role's threads read it from their first answer on.
    std::memcpy(&WenkmParaCfg, Para, sizeof(WenkmParaCfg));
    // The flag is set before dispatch, so a role function's own WENKMUnInit on failure clears it
    // again.
    s_RoleRunning = true;
    int rc;
    switch (Para->DeviceType) {
        case WENKM_DEVICE_TYPE_LMRT: rc = LMRTInit(Para); break;
        case WENKM_DEVICE_TYPE_HQB: rc = HQBInit(Para); break;
        case WENKM_DEVICE_TYPE_KDU: rc = KDUInit(Para); break;
        // An unknown type starts nothing, but WenkmParaCfg has already been overwritten.
        default: rc = WENKM_DEVICE_TYPE_VALID; break;
    }
    if (rc != WENKM_OK) {
        WENKM_LOG("[WENKM]NetWork init failed, Device type %d,return code : %d\n", Para->DeviceType, rc);
        s_RoleRunning = false;
    }
    // This line is logged on success and on failure alike.
    WENKM_LOG("[WENKM]WENKM finish init\n");
    return rc;
}

int WENKMUnInit(void) {
    // Proxy threads are stopped before the modules are uninitialized; the function always returns
    // WENKM_OK.
    StopAllProxyProcess();
    STIPUnInit();
    SCDPUnInit();
    SDDPUnInit();
    STOPUnInit();
    s_RoleRunning = false;
    return WENKM_OK;
}
