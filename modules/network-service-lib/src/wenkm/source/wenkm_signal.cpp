/*
 * Keeps SIGINT work out of the signal handler. WENKMHandler only stores the number in a lock-free
 * atomic and wakes the proxy threads. WENKMHandlePendingSignal later takes the number and closes
 * image clients, image servers, control clients and the control server.
 */
#include <atomic>
#include <csignal>
#include <cstring>

#include "common_log.h"
#include "scdp_session.h"
#include "socket_client.h"
#include "socket_proxy.h"
#include "stip_session.h"
#include "wenkm_api.h"
#include "wenkm_init.h"

namespace {

// Zero means nothing is pending; signals caught before handling collapse into the last one stored.
std::atomic<int> s_PendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler's store must be async-signal-safe");

void CloseHQBImageServer() { STIPServerCloseSession(SERVER_TYPE_IMAGE_HQB); }
void CloseLMRTImageServer() { STIPServerCloseSession(SERVER_TYPE_IMAGE_LMRT); }
void CloseControlServer() { SCDPServerCloseSession(); }

}  // namespace

void WENKMHandler(int Signal) {
    s_PendingSignal.store(Signal);
    ProxyWakeForSignal();  // the threads that handle it may be waiting on their sockets
}

void WENKMHandlePendingSignal(void) {
    // The exchange to zero makes each stored signal handled at most once.
    const int signal = s_PendingSignal.exchange(0);
    if (signal == 0) {
        return;
    }
    WENKM_LOG("Caught signal %d\n", signal);
    for (int channel = 0; channel < STIP_STREAM_CHANNEL_NUMBER; ++channel) {
        std::recursive_mutex* mutex = STIPClientListMutexOf(channel);
        // Each channel's client list is cleared under that channel's recursive mutex, which is
        // released at the end of each iteration.
        std::lock_guard<std::recursive_mutex> lock(*mutex);
        SockeRemoveAllClientFromList(STIPClientListOf(channel));
    }
    ServerProxyLocked(SERVER_TYPE_IMAGE_HQB, CloseHQBImageServer);
    ServerProxyLocked(SERVER_TYPE_IMAGE_LMRT, CloseLMRTImageServer);
    // Control clients are closed before their server.
    SCDPCloseAllClients();
    ServerProxyLocked(SERVER_TYPE_CONTROL, CloseControlServer);
}

int WENKMSignalInit(void) {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = WENKMHandler;
    sigemptyset(&action.sa_mask);
    // With no SA_RESTART, blocking calls interrupted by SIGINT fail with EINTR. The sigaction
    // result is ignored, and only SIGINT is installed.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    return WENKM_OK;
}
