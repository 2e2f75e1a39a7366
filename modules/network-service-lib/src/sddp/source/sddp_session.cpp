/*
 * Keeps the discovery session state: the server and client broadcast sockets, the port they use,
 * the discovery on/off flag and a replaceable millisecond clock. SDDPInit resets this state for
 * one side. SDDPCreateSession or SDDPConnectSession opens a socket and records the port only on
 * success. The discovery client thread calls SDDPClientDiscoveryDeviceProcess repeatedly, and
 * while discovery is on it broadcasts one request per interval. s_LastRequestMs is a plain
 * variable written by that thread and by SDDPInit.
 */
#include "sddp_session.h"

#include <atomic>
#include <ctime>

#include <unistd.h>

#include "common_log.h"
#include "sddp_manage_device.h"
#include "sddp_protocol.h"
#include "send_packet.h"
#include "socket.h"

namespace {

// A monotonic clock keeps wall-clock changes from stretching or shortening the request interval.
uint64_t MonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Atomic so the clock can be replaced while the discovery thread reads it.
std::atomic<SDDPClockFunc> s_Clock{&MonotonicMs};
std::atomic<int> s_BroadCastServerSockFd{0};
std::atomic<int> s_BroadCastClientSockFd{0};
std::atomic<int> s_BroadCastPort{0};
std::atomic<int> s_DiscoveryDeviceFlag{SDDP_CLOSE_DEVICE_DISCOVERY};
uint64_t s_LastRequestMs = 0;  // the discovery client thread's

// The exchange hands the descriptor to a single caller, so two closers cannot close it twice; 0
// means no socket.
void CloseIfOpen(std::atomic<int>& fd) {
    const int old = fd.exchange(0);
    if (old > 0) close(old);
}

}  // namespace

// A null function restores the default, so SDDPNowMs always has a clock to call.
void SDDPSetClockFunc(SDDPClockFunc Func) { s_Clock.store(Func != nullptr ? Func : &MonotonicMs); }
uint64_t SDDPNowMs(void) { return s_Clock.load()(); }
int SDDPServerSocketFd(void) { return s_BroadCastServerSockFd.load(); }
int SDDPClientSocketFd(void) { return s_BroadCastClientSockFd.load(); }

// The descriptors are set to 0 without being closed.
int SDDPInit(int Module) {
    s_DiscoveryDeviceFlag.store(SDDP_CLOSE_DEVICE_DISCOVERY);
    s_BroadCastPort.store(0);
    s_LastRequestMs = 0;
    if (Module == SDDP_MODULE_CLIENT) {
        SDDPManageDeviceInit();
        s_BroadCastClientSockFd.store(0);
    } else {
        s_BroadCastServerSockFd.store(0);
    }
    return WENKM_OK;
}

int SDDPUnInit(void) {
    SDDPManageDeviceUnInit();
    SDDPCloseSession();
    s_DiscoveryDeviceFlag.store(SDDP_CLOSE_DEVICE_DISCOVERY);
    return WENKM_OK;
}

int SDDPCreateSession(int Port) {
    int fd = 0;
    const int rc = BroadcastServerInit(Port, &fd);
    // On failure 0 is stored, so later users see no socket and the old port stays.
    s_BroadCastServerSockFd.store(rc == WENKM_OK ? fd : 0);
    if (rc == WENKM_OK) s_BroadCastPort.store(Port);
    return rc;
}

int SDDPConnectSession(int Port) {
    int fd = 0;
    const int rc = BroadcastConnectServerInit(Port, &fd);
    s_BroadCastClientSockFd.store(rc == WENKM_OK ? fd : 0);
    if (rc == WENKM_OK) s_BroadCastPort.store(Port);
    return rc;
}

void SDDPCloseSession(void) {
    CloseIfOpen(s_BroadCastServerSockFd);
    CloseIfOpen(s_BroadCastClientSockFd);
    s_BroadCastPort.store(0);
}

int SDDPClientStartDiscoveryDevice(void) {
    s_DiscoveryDeviceFlag.store(SDDP_OPEN_DEVICE_DISCOVERY);
    return WENKM_OK;
}

int SDDPClientStopDiscoveryDevice(void) {
    s_DiscoveryDeviceFlag.store(SDDP_CLOSE_DEVICE_DISCOVERY);
    return WENKM_OK;
}

int SDDPClientDiscoveryDeviceProcess(void) {
    // Resetting the time makes a restarted discovery wait a full interval before its first send.
    if (s_DiscoveryDeviceFlag.load() != SDDP_OPEN_DEVICE_DISCOVERY) {
        s_LastRequestMs = 0;
        return WENKM_OK;
    }
    const uint64_t now = SDDPNowMs();
    // The first call only records the time; a clock that went backwards restarts the wait the same
    // way.
    if (s_LastRequestMs == 0 || now < s_LastRequestMs) {
        s_LastRequestMs = now;
        return WENKM_OK;
    }
    // Strictly more than the interval is needed: if it were 1000 ms with the last send at 5000,
    // the next one goes at 5001 or later.
    if (now - s_LastRequestMs <= SDDP_REQUEST_INTERVAL_MS) {
        return WENKM_OK;
    }
    char packet[SDDP_DATAGRAM_SIZE] = {};
    int size = 0;
    int rc = SDDPPackageDiscoveryPacket(packet, sizeof(packet), &size);
    if (rc == WENKM_OK) {
        rc = SendBroadCastPacket(s_BroadCastClientSockFd.load(), s_BroadCastPort.load(), packet, size);
    }
    if (rc != WENKM_OK) {
        WENKM_LOG("[SDDP]Send device discovery packet failed ,return code:%d\n", rc);
    }
    // The time advances even after a failed send, so a failure is retried one interval later, not
    // on every call.
    s_LastRequestMs = now;
    return WENKM_OK;
}
