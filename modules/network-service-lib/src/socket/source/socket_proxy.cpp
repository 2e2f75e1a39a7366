/*
 * Runs the proxy's worker threads and the socket work each of their cycles does for the control,
 * image and object servers and for the discovery and stream clients. Each thread has a ProxyThread
 * row. RunProxyThread claims the row's status atomic, pins the thread and allocates its buffer,
 * then calls the row's Cycle until a stopper moves the status from 1 to 0; the thread then stores
 * 2. Server cycles go through ServerProxyProcess. Under a per-type mutex it builds a poll list
 * (listening socket first, then clients), then either accepts one connection or receives and sends
 * for the ready clients. It reaches each server module through that module's ServerOps row.
 */
#include "socket_proxy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common_log.h"
#include "socket.h"
#include "socket_error.h"
#include "scdp_protocol.h"
#include "scdp_session.h"
#include "sddp_manage_device.h"
#include "sddp_protocol.h"
#include "sddp_session.h"
#include "socket_fd.h"
#include "wenkm_init.h"
#include "stip_protocol.h"
#include "stip_proxy.h"
#include "stip_session.h"
#include "stop_protocol.h"
#include "stop_session.h"
#include "thread_wake.h"

// Thread states shared by each worker and its stopper: 0 stopped or asked to stop, 1 running, 2
// exited. The stopper also waits out PROXY_THREAD_STARTING.
std::atomic<int> s_CtrlAndBroadCastThreadStatus{0};
std::atomic<int> s_BroadCastClientThreadStatus{0};
std::atomic<int> s_LMRTServerImageThreadStatus{0};
std::atomic<int> s_HQBServerImageThreadStatus{0};
std::atomic<int> s_STOPServerImageThreadStatus{0};
std::atomic<int> s_STOPClientThreadStatus{0};
std::atomic<int> s_EnterKDUClientThreadStatus{0};
std::atomic<int> s_ExitKDUClientThreadStatus{0};

namespace {

// A server poll waits at most 1 ms and a finished server cycle then sleeps 3 ms. Client cycles
// sleep 2 ms, and a stopper rechecks every 5 ms.
constexpr int kServerPollMs = 1;
constexpr int kServerSleepUs = 3000;
constexpr int kClientSleepUs = 2000;
constexpr int kStopPollUs = 5000;
// Longest wait of a server thread whose server has no client: a connection, a datagram
// for the discovery server, a stop request or a caught signal ends it at once.
constexpr int kIdleWaitMs = 50;

// The wakes of the server threads (signalled by their stoppers; the control thread's
// also by a caught signal, which that thread handles).
ThreadWake s_LMRTWake;
ThreadWake s_HQBWake;
ThreadWake s_CtrlWake;
ThreadWake s_STOPServerWake;

// ---- Dispatch table: one row per server type ----------------------------------------

struct ServerOps {
    // Per-module entry points. Rows whose module functions take no type, or fewer arguments, wrap
    // them in lambdas that drop the extra arguments.
    ServerSocketFDInfo* (*Table)(int type);
    int (*RemoveClient)(int server_fd, int client_fd, int type);
    int (*AddClient)(int server_fd, int client_fd, int type);
    int (*ShowClient)(int type);
    int (*ServerFd)(int type, int* fd);
    int (*MaxFd)(int type, int* fd);
    int (*PollFds)(int type, struct pollfd* fds, int capacity, int* count, short events);
    int (*Analyse)(int server_fd, int client_fd, int type, const char* data, int length);
    int (*Send)(ClientSocketFDInfo* slot, int type);
};

// Image packets a server receives always go to stream channel 0 of the parser.
int AnalyseImage(int server_fd, int client_fd, int type, const char* data, int length) {
    return STIPAnalysisPacket(server_fd, client_fd, type, data, length, 0);
}

const ServerOps kImageOps = {
    STIPServerGetSocketFDInfo, STIPServerRemoveClient, STIPServerAddClient, STIPServerShowClient,
    STIPServerGetSocketFD,     STIPServerGetMaxSocketFD, STIPServeretFdSet, AnalyseImage,
    STIPServerSendProcess,
};

const ServerOps kObjectOps = {
    [](int) { return STOPServerGetSocketFDInfo(); },
    STOPServerRemoveClient,
    STOPServerAddClient,
    [](int) { return STOPServerShowClient(); },
    [](int, int* fd) { return STOPServerGetSocketFD(fd); },
    [](int, int* fd) { return STOPServerGetMaxSocketFD(fd); },
    [](int, struct pollfd* fds, int capacity, int* count, short events) {
        return STOPServeretFdSet(fds, capacity, count, events);
    },
    STOPAnalysisPacket,
    STOPServerSendProcess,
};

// The control row has no Send entry, so SendProcess skips the control server.
const ServerOps kControlOps = {
    [](int) { return SCDPServerGetSocketFDInfo(); },
    [](int, int client_fd, int) { return SCDPServerRemoveClient(client_fd); },
    [](int server_fd, int client_fd, int) { return SCDPServerAddClient(server_fd, client_fd); },
    [](int) { return SCDPServerShowClient(); },
    [](int, int* fd) { return SCDPServerGetSocketFD(fd); },
    [](int, int* fd) { return SCDPServerGetMaxSocketFD(fd); },
    [](int, struct pollfd* fds, int capacity, int* count, short events) {
        return SCDPServeretFdSet(fds, capacity, count, events);
    },
    [](int, int client_fd, int, const char* data, int length) {
        return SCDPServerAnalysisPacket(client_fd, data, length);
    },
    nullptr,
};

// Both image types share one row. Any other type yields null, which each dispatcher below turns
// into WENKM_SERVER_TYPE_VALID, except ServerProxyAnalyse, which returns WENKM_OK.
const ServerOps* OpsOf(int type) {
    switch (type) {
        case SERVER_TYPE_IMAGE_HQB:
        case SERVER_TYPE_IMAGE_LMRT:
            return &kImageOps;
        case SERVER_TYPE_CONTROL:
            return &kControlOps;
        case SERVER_TYPE_OBJECT:
            return &kObjectOps;
        default:
            return nullptr;
    }
}

// One lock per server type around its cycles (and the raw frame send).
std::mutex s_ServerCycleMutex[SERVER_TYPE_END];

// Builds the poll list of a server: its listening socket first, then its clients.
int BuildPollList(int type, int server_fd, struct pollfd* fds, int* count) {
    // Slot 0 always holds the listening socket, so callers test fds[0] for a new connection and
    // pass fds + 1 to the client passes. The module appends clients from index 1, watching reads
    // and writes, and is told the array holds PROXY_POLL_CAPACITY entries in all.
    fds[0].fd = server_fd;
    fds[0].events = POLLIN;
    fds[0].revents = 0;
    *count = 1;
    ServerProxyGetFdSet(type, fds, PROXY_POLL_CAPACITY, count, POLLIN | POLLOUT);
    return *count;
}

// Example: 3000 us becomes 0 s and 3,000,000 ns. Because the remaining time is discarded, a signal
// can cut the sleep short.
void SleepMicroseconds(long us) {
    struct timespec ts;
    ts.tv_sec = us / 1000000;
    ts.tv_nsec = (us % 1000000) * 1000;
    nanosleep(&ts, nullptr);
}

// ---- Thread life ----------------------------------------------------------------------

struct ProxyThread {
    // Also read and written by ProxyThreadStop and, for the discovery client, by its own cycle.
    std::atomic<int>* Status;
    ProxyThreadLines Lines;
    int Cpu;         // -1: not pinned
    int BufferSize;  // 0: no buffer
    // Called repeatedly while Status stays 1, with the thread's buffer and BufferSize (null and 0
    // when there is no buffer).
    void (*Cycle)(char* buffer, int size);
    ThreadWake* Wake;  // signalled by the stopper; null: the thread never waits long
};

void RunProxyThread(const ProxyThread& thread) {
    // If the thread is already running (status 1), this start only logs the Created line.
    // Otherwise the compare-exchange retries until it installs 1, and current keeps the state it
    // replaced.
    int current = thread.Status->load();
    do {
        if (current == 1) {
            WENKM_LOG("%s", thread.Lines.Created);
            return;
        }
    } while (!thread.Status->compare_exchange_weak(current, 1));
    char* buffer = nullptr;
    if (thread.BufferSize > 0) {
        // The () zero-fills the buffer, and nothrow turns an allocation failure into null instead
        // of an exception.
        buffer = new (std::nothrow) char[thread.BufferSize]();
        if (buffer == nullptr) {
            WENKM_LOG("[Proxy]Malloc failed\n");
            // Stores 2 when the replaced state was PROXY_THREAD_STARTING and otherwise puts that
            // state back.
            thread.Status->store(current == PROXY_THREAD_STARTING ? 2 : current);
            return;
        }
    }
    // Cpu -1 leaves the thread unpinned. The rows below pin the control thread to CPU 0, HQB to 1
    // and LMRT to 2.
    if (thread.Cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(thread.Cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof(set), &set);  // its result is not examined
    }
    // The status is checked only between cycles, so a stop takes effect once the current Cycle
    // returns. A Cycle can also end the thread itself by storing 0.
    while (thread.Status->load() == 1) {
        thread.Cycle(buffer, thread.BufferSize);
    }
    delete[] buffer;
    WENKM_LOG("%s", thread.Lines.Exit);
    // Storing 2 last is what releases ProxyThreadStop, which polls for it.
    thread.Status->store(2);
}

// Poll timeout of each discovery-client cycle, changed through ProxySetBroadCastClientWaitMs.
std::atomic<int> s_BroadCastClientWaitMs{10000};

// Before a server cycle: while the server has no client (nothing to receive or send),
// waits for a connection on its listening socket, a datagram on Extra (when above 0),
// the thread's wake, or kIdleWaitMs, instead of cycling every millisecond. With clients
// it returns at once: they are served every cycle.
void WaitWhileNoClients(int type, int extra_fd, ThreadWake* wake) {
    // The one entry beyond PROXY_POLL_CAPACITY leaves room for Extra after a full list.
    struct pollfd fds[PROXY_POLL_CAPACITY + 1];
    int count = 0;
    {
        // The table is read under the type's cycle lock. The lock is released before waiting, so
        // the type's other locked work can run during the wait.
        std::lock_guard<std::mutex> lock(s_ServerCycleMutex[type]);
        int server_fd = 0;
        if (ServerProxyGetServerSocketFD(type, &server_fd) == WENKM_OK && server_fd > 0) {
            BuildPollList(type, server_fd, fds, &count);
            // A count above 1 means at least one client was listed, so the cycle must run now.
            if (count > 1) {
                return;
            }
        }
    }
    // When the server has no listening socket, count is still 0 here, so only Extra, the wake or
    // the timeout can end the wait.
    if (extra_fd > 0) {
        fds[count].fd = extra_fd;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        ++count;
    }
    wake->Wait(fds, count, kIdleWaitMs);
}

void CtrlAndBroadCastCycle(char*, int) {
    // The discovery server's socket joins the idle wait, so a datagram wakes this thread. A caught
    // signal is handled before the control cycle, and BroadCastServerProxyProcess(1) makes one
    // discovery pass.
    WaitWhileNoClients(SERVER_TYPE_CONTROL, SDDPServerSocketFd(), &s_CtrlWake);
    WENKMHandlePendingSignal();
    ServerProxyProcess(SERVER_TYPE_CONTROL);
    BroadCastServerProxyProcess(1);
}

// One cycle of the discovery client: a request when one is due, then a wait for
// answers; the thread ends when the wait fails.
void BroadCastClientCycle(char* buffer, int size) {
    SDDPClientDiscoveryDeviceProcess();
    const int fd = SDDPClientSocketFd();
    // A missing socket becomes -1, which poll ignores, so the cycle waits the full timeout and
    // then only checks device timeouts.
    struct pollfd pfd = {fd > 0 ? fd : -1, POLLIN, 0};
    const int ready = poll(&pfd, 1, s_BroadCastClientWaitMs.load());
    if (ready < 0) {
        WENKM_LOG("[Proxy] BroadCastClientProxyProcess Select failed, socket fd: %d, errno=%d\n", fd, errno);
        // Storing 0 ends RunProxyThread's loop after this cycle returns, and the thread then
        // stores 2.
        s_BroadCastClientThreadStatus.store(0);
        return;
    }
    if (ready > 0 && (pfd.revents & POLLIN)) {
        // size is the 1000-byte buffer of this thread's row, and a longer datagram is cut to that
        // length.
        const ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(size), 0, nullptr, nullptr);
        if (n > 0) {
            SDDPAnalysisPacket(buffer, static_cast<int>(n));
        }
        SDDPDeviceTimeOutProcess();
        // After a datagram, this short sleep takes the place of the poll wait, so the next request
        // and wait follow within about 2 ms.
        SleepMicroseconds(kClientSleepUs);
        return;
    }
    SDDPDeviceTimeOutProcess();
}

void LMRTCycle(char*, int) {
    WaitWhileNoClients(SERVER_TYPE_IMAGE_LMRT, -1, &s_LMRTWake);
    ServerProxyProcess(SERVER_TYPE_IMAGE_LMRT);
}
void HQBCycle(char*, int) {
    WaitWhileNoClients(SERVER_TYPE_IMAGE_HQB, -1, &s_HQBWake);
    ServerProxyProcess(SERVER_TYPE_IMAGE_HQB);
}
void STOPServerCycle(char*, int) {
    WaitWhileNoClients(SERVER_TYPE_OBJECT, -1, &s_STOPServerWake);
    ServerProxyProcess(SERVER_TYPE_OBJECT);
}
// Client threads own a PROXY_CLIENT_BUFFER_SIZE buffer and have no wake, so a fixed 2 ms sleep
// paces each cycle.
void STOPClientCycle(char* buffer, int size) {
    STOPClientReceivePacketProcess(buffer, size);
    SleepMicroseconds(kClientSleepUs);
}
void EnterKDUCycle(char* buffer, int size) {
    // The two KDU client threads differ only in stream channel: 0 for enter, 1 for exit.
    STIPClientReceivePacketProcess(buffer, size, CHANNEL_0);
    SleepMicroseconds(kClientSleepUs);
}
void ExitKDUCycle(char* buffer, int size) {
    STIPClientReceivePacketProcess(buffer, size, CHANNEL_1);
    SleepMicroseconds(kClientSleepUs);
}

// Each row holds a status, its log lines (created, exit, wait, exited), a CPU, a buffer size, a
// cycle and a wake. Server rows have a wake; client rows have none.
const ProxyThread kCtrlAndBroadCastThread = {&s_CtrlAndBroadCastThreadStatus,
                                            {"[Proxy]Enter ctrl and broadcast proxy thread has been created\n",
                                             "[Proxy]Ctrl and broadcast proxy thread exit\n",
                                             "[Proxy]Wait ctrl and broadcast proxy thread to exit\n",
                                             "[Proxy]Ctrl and broadcast proxy thread has been exited\n"},
                                            0,
                                            0,
                                            CtrlAndBroadCastCycle,
                                            &s_CtrlWake};
// Its 1000-byte buffer receives discovery answers.
const ProxyThread kBroadCastClientThread = {&s_BroadCastClientThreadStatus,
                                            {"[Proxy]Broad cast proxy thread has been created\n",
                                             "[Proxy]Broad cast proxy thread exit\n",
                                             "[Proxy]Wait boadcast client thread to exit\n",
                                             "[Proxy]Broad cast proxy thread has been exited\n"},
                                            -1,
                                            1000,
                                            BroadCastClientCycle,
                                            nullptr};
const ProxyThread kLMRTThread = {&s_LMRTServerImageThreadStatus,
                                 {"[Proxy]LMRT image proxy thread has been created\n",
                                  "[Proxy]LMRT image proxy thread exit\n", "[Proxy]Wait LMRT image proxy thread to exit\n",
                                  "[Proxy]LMRT image proxy thread has been exited\n"},
                                 2,
                                 0,
                                 LMRTCycle,
                                 &s_LMRTWake};
const ProxyThread kHQBThread = {&s_HQBServerImageThreadStatus,
                                {"[Proxy]HQB image proxy thread has been created\n",
                                 "[Proxy]HQB image proxy thread exit\n", "[Proxy]Wait HQB image proxy thread to exit\n",
                                 "[Proxy]HQB image proxy thread has been exited\n"},
                                1,
                                0,
                                HQBCycle,
                                &s_HQBWake};
const ProxyThread kSTOPServerThread = {&s_STOPServerImageThreadStatus,
                                       {"[Proxy]STOP server proxy thread has been created\n",
                                        "[Proxy]STOP server proxy thread exit\n",
                                        "[Proxy]Wait STOP server proxy thread to exit\n",
                                        "[Proxy]STOP server proxy thread has been exited\n"},
                                       -1,
                                       0,
                                       STOPServerCycle,
                                       &s_STOPServerWake};
const ProxyThread kSTOPClientThread = {&s_STOPClientThreadStatus,
                                       {"[Proxy]STOP client proxy thread has been created\n",
                                        "[Proxy]STOP client proxy thread exit\n",
                                        "[Proxy]Wait STOP client proxy thread to exit\n",
                                        "[Proxy]STOP client proxy thread has been exited\n"},
                                       -1,
                                       PROXY_CLIENT_BUFFER_SIZE,
                                       STOPClientCycle,
                                       nullptr};
const ProxyThread kEnterKDUThread = {&s_EnterKDUClientThreadStatus,
                                     {"[Proxy]Enter KDU client proxy thread has been created\n",
                                      "[Proxy]Enter KDU client proxy thread exit\n",
                                      "[Proxy]Wait extern client thread to exit\n",
                                      "[Proxy]Enter KDU client proxy thread has been exited\n"},
                                     -1,
                                     PROXY_CLIENT_BUFFER_SIZE,
                                     EnterKDUCycle,
                                     nullptr};
const ProxyThread kExitKDUThread = {&s_ExitKDUClientThreadStatus,
                                    {"[Proxy]Exit KDU client proxy thread has been created\n",
                                     "[Proxy]Exit KDU client proxy thread exit\n",
                                     "[Proxy]Wait exit client thread to exit\n",
                                     "[Proxy]Exit KDU client proxy thread has been exited\n"},
                                    -1,
                                    PROXY_CLIENT_BUFFER_SIZE,
                                    ExitKDUCycle,
                                    nullptr};

}  // namespace

// ---- Dispatch -------------------------------------------------------------------------

ServerSocketFDInfo* GetServerSocketInfo(int ServerType) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? nullptr : ops->Table(ServerType);
}

// For an unknown type each dispatcher returns WENKM_SERVER_TYPE_VALID and calls no module.
int ServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int ServerType) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->RemoveClient(ServerSocketFd, ClientSocketFd, ServerType);
}

int ServerProxyAddClient(int ServerSocketFd, int ClientSocketFd, int ServerType) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->AddClient(ServerSocketFd, ClientSocketFd, ServerType);
}

int ServerProxyShowClient(int ServerType) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->ShowClient(ServerType);
}

int ServerProxyGetServerSocketFD(int ServerType, int* ServerSocketFD) {
    const ServerOps* ops = OpsOf(ServerType);
    // An unknown type leaves the out-argument unchanged, so callers preset it, as
    // ServerProxyProcess does with 0.
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->ServerFd(ServerType, ServerSocketFD);
}

int ServerProxyGetMaxFd(int ServerType, int* MaxSocketFD) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->MaxFd(ServerType, MaxSocketFD);
}

int ServerProxyGetFdSet(int ServerType, struct pollfd* Fds, int Capacity, int* Count, short Events) {
    const ServerOps* ops = OpsOf(ServerType);
    return ops == nullptr ? WENKM_SERVER_TYPE_VALID : ops->PollFds(ServerType, Fds, Capacity, Count, Events);
}

int ServerProxyAnalyse(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Data, int Length) {
    const ServerOps* ops = OpsOf(ServerType);
    // Data for an unknown type is dropped and reported as success.
    return ops == nullptr ? WENKM_OK : ops->Analyse(ServerSocketFd, ClientSocketFd, ServerType, Data, Length);
}

// ---- Passes ---------------------------------------------------------------------------

bool ProxyPollReady(const struct pollfd* Fds, int Count, int* Cursor, int Fd, short Events) {
    // The scan starts at *Cursor and moves it past a match. A caller that walks its slots in
    // poll-list order therefore finds each fd in one forward pass. An fd that isn't found leaves
    // the cursor unchanged and reads as not ready.
    for (int i = *Cursor; i < Count; ++i) {
        if (Fds[i].fd == Fd) {
            *Cursor = i + 1;
            return (Fds[i].revents & Events) != 0;
        }
    }
    return false;
}

int SendProcess(int, int ServerType, const struct pollfd* Fds, int Count) {
    const ServerOps* ops = OpsOf(ServerType);
    ServerSocketFDInfo* table = GetServerSocketInfo(ServerType);
    // Both unknown types and the control server, which has no Send entry, succeed here without
    // sending anything.
    if (ops == nullptr || table == nullptr || ops->Send == nullptr) {
        return WENKM_OK;
    }
    // Slots are matched against Fds with POLLOUT as the readiness required, and each match is sent
    // through the module's Send.
    return ForEachPolledSlot(table, Fds, Count, POLLOUT,
                             [&](ClientSocketFDInfo* slot) { return ops->Send(slot, ServerType); });
}

int RealSendProcess(int, int ServerType, const struct pollfd* Fds, int Count, unsigned char* Buffer,
                    int BufferLength) {
    // Raw frames go only to the two image servers. Any other type succeeds without sending.
    if (ServerType != SERVER_TYPE_IMAGE_HQB && ServerType != SERVER_TYPE_IMAGE_LMRT) {
        return WENKM_OK;
    }
    ServerSocketFDInfo* table = GetServerSocketInfo(ServerType);
    if (table == nullptr) {
        return WENKM_OK;
    }
    return ForEachPolledSlot(table, Fds, Count, POLLOUT, [&](ClientSocketFDInfo* slot) {
        return RealSTIPServerSendProcess(slot, ServerType, Buffer, BufferLength);
    });
}

int NewClientProcess(int SocketFd, int ServerType, int* MaxSock) {
    struct sockaddr_in peer;
    socklen_t length = sizeof(peer);
    std::memset(&peer, 0, sizeof(peer));
    // SOCK_CLOEXEC keeps the client fd out of programs started by exec. The fd is made
    // non-blocking before the server module takes it.
    const int fd = accept4(SocketFd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        // The error code is read before logging, since logging could change errno.
        const int rc = SocketGetErrorCode();
        WENKM_LOG("[Proxy]Accept failed, socket fd: %d\n", SocketFd);
        return rc;
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof(address));
    WENKM_LOG("Receive new client, client address: %s, port: %d\n", address, ntohs(peer.sin_port));
    SetSocketNonblocking(fd);
    const int rc = ServerProxyAddClient(SocketFd, fd, ServerType);
    if (rc == WENKM_EXCEEDING_MAX_CLIENT_NUMER) {
        WENKM_LOG("[Proxy]Reach max connect: server socket fd: %d, client sock fd is %d, ServerType %d\n", SocketFd, fd,
                  ServerType);
    } else if (rc == WENKM_SERVER_SOCEKT_NO_EXIST) {
        WENKM_LOG("[Proxy]Server socket is no exist, server socket is %d, ServerType %d\n", SocketFd, ServerType);
    } else {
        WENKM_LOG("[Proxy]Receive new connect, server socket fd: %d, client socket fd %d, ServerType %d\n", SocketFd,
                  fd, ServerType);
        // MaxSock, when given, is raised to the new fd.
        if (MaxSock != nullptr && fd > *MaxSock) {
            *MaxSock = fd;
        }
    }
    // Every result other than WENKM_OK closes the fd, including the two logged above, so each
    // accepted fd ends up either in the server's table or closed.
    if (rc != WENKM_OK) {
        // Neither served nor kept: the peer sees the connection close.
        WENKM_LOG("[Proxy]Close the connection that was not added, client socket fd %d, return code %d\n", fd, rc);
        close(fd);
    }
    ServerProxyShowClient(ServerType);
    // Returns the add result, or the accept error code when accept failed.
    return rc;
}

void ServerProxyProcess(int ServerType) {
    // Out-of-range types are rejected before they can index the mutex array.
    if (ServerType <= SERVER_TYPE_BEGIN || ServerType >= SERVER_TYPE_END || OpsOf(ServerType) == nullptr) {
        WENKM_LOG("[Proxy]Socket type valid, server type: %d\n", ServerType);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_ServerCycleMutex[ServerType]);
        int server_fd = 0;
        int rc = ServerProxyGetServerSocketFD(ServerType, &server_fd);
        // A server fd of 0 counts as no server, because the value starts at 0 and only the module
        // changes it.
        if (rc != WENKM_OK || server_fd == 0) {
            WENKM_LOG("[Proxy]Socket server no exist,server type: %d, return code:%d\n", ServerType, rc);
            return;
        }
        int max_fd = server_fd;
        ServerProxyGetMaxFd(ServerType, &max_fd);
        // thread_local gives each server thread its own list, kept off the stack.
        static thread_local struct pollfd fds[PROXY_POLL_CAPACITY];
        int count = 0;
        BuildPollList(ServerType, server_fd, fds, &count);
        const int ready = poll(fds, static_cast<nfds_t>(count), kServerPollMs);
        if (ready < 0) {
            // EINTR comes from a caught signal and is not logged; the cycle simply ends.
            if (errno != EINTR) {
                WENKM_LOG("[Proxy] ServerProxyProcess Select failed, socket fd: %d, errno=%d\n", server_fd, errno);
            }
            return;
        }
        if (ready == 0) {
            return;
        }
        // A new connection uses the whole cycle and skips the sleep. Client data waits for the
        // next cycle's poll.
        if (fds[0].revents & POLLIN) {
            NewClientProcess(server_fd, ServerType, &max_fd);
            return;  // clients are served from the next cycle
        }
        // The client passes get fds + 1 so their entries line up with the client slots. Receiving
        // runs before sending.
        RecvProcess(server_fd, ServerType, fds + 1, count - 1);
        if (SendProcess(server_fd, ServerType, fds + 1, count - 1) != WENKM_OK) {
            // A failed send pass also returns without the sleep.
            return;
        }
    }
    // The sleep runs after the lock is released, so ServerProxyLocked and RealSendFrame can take
    // the type's lock between cycles.
    SleepMicroseconds(kServerSleepUs);
}

void ServerProxyLocked(int ServerType, void (*Work)(void)) {
    if (ServerType <= SERVER_TYPE_BEGIN || ServerType >= SERVER_TYPE_END || Work == nullptr) {
        return;
    }
    // Work never overlaps the server's poll and passes. An out-of-range type or a null Work does
    // nothing.
    std::lock_guard<std::mutex> lock(s_ServerCycleMutex[ServerType]);
    Work();
}

int RealSendFrame(unsigned char* Buffer, int BufferLength) {
    // Always sends on the LMRT image server, under its cycle lock. A return of -1 covers three
    // cases: no server, a poll error, and no socket ready within 1 ms.
    const int type = SERVER_TYPE_IMAGE_LMRT;
    std::lock_guard<std::mutex> lock(s_ServerCycleMutex[type]);
    int server_fd = 0;
    int rc = ServerProxyGetServerSocketFD(type, &server_fd);
    if (rc != WENKM_OK || server_fd == 0) {
        WENKM_LOG("RealSendFrame, [Proxy]Socket server no exist,server type: %d, return code:%d\n", type, rc);
        return -1;
    }
    static thread_local struct pollfd fds[PROXY_POLL_CAPACITY];
    int count = 0;
    BuildPollList(type, server_fd, fds, &count);
    const int ready = poll(fds, static_cast<nfds_t>(count), kServerPollMs);
    if (ready < 0) {
        if (errno != EINTR) {
            WENKM_LOG("RealSendFrame, [Proxy] ServerProxyProcess Select failed, socket fd: %d, errno=%d\n", server_fd,
                      errno);
        }
        return -1;
    }
    // Example: with one client whose socket isn't writable and no pending connection, poll returns
    // 0 after 1 ms and the frame isn't sent.
    if (ready == 0) {
        return -1;
    }
    // A pending connection on fds[0] isn't accepted here; it waits for the LMRT thread's cycle.
    return RealSendProcess(server_fd, type, fds + 1, count - 1, Buffer, BufferLength);
}

int ProxyClientReceiveOnce(int SocketFd, char* Buffer, int BufferSize, int* Received) {
    *Received = 0;
    struct pollfd pfd;
    pfd.fd = SocketFd;
    pfd.events = POLLIN;
    pfd.revents = 0;
    // 100,000 ns, a 100 us wait.
    const struct timespec wait = {0, 100 * 1000};
    const int ready = ppoll(&pfd, 1, &wait, nullptr);
    if (ready < 0) {
        // An interrupted wait is reported as WENKM_EAGAIN, so the caller can retry instead of
        // treating it as a failure.
        return errno == EINTR ? WENKM_EAGAIN : WENKM_SELECT_FAILED;
    }
    if (ready == 0) {
        return WENKM_SELECT_TIMEOUT;
    }
    // A ready entry with none of these bits, for example POLLNVAL, returns -1, which
    // TCPClientReceiveProxyProcess treats as nothing to read.
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return -1;
    }
    const ssize_t n = recv(SocketFd, Buffer, static_cast<size_t>(BufferSize), 0);
    // A non-blocking read with no data, or an interrupted read, becomes WENKM_EAGAIN.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return WENKM_EAGAIN;
    }
    *Received = static_cast<int>(n);
    // A peer close (0 bytes) and any other recv error both become WENKM_SOCKET_CLOSED. Received
    // then holds 0 or -1, which the caller logs.
    return n <= 0 ? WENKM_SOCKET_CLOSED : WENKM_OK;
}

int TCPClientReceiveProxyProcess(int SocketFd, char* Buffer, int BufferSize, int StreamChannel) {
    int received = 0;
    const int rc = ProxyClientReceiveOnce(SocketFd, Buffer, BufferSize, &received);
    switch (rc) {
        case WENKM_OK:
            // Only a successful read reaches the STIP parser, on the caller's channel.
            STIPProcessRecvBuffer(0, SocketFd, 0, Buffer, received, StreamChannel);
            return WENKM_OK;
        case WENKM_SELECT_FAILED:
            WENKM_LOG("[Proxy] TCPClientReceiveProxyProcess Select failed, socket fd: %d, errno=%d\n", SocketFd, errno);
            return rc;
        case WENKM_SOCKET_CLOSED:
            WENKM_LOG("[Proxy]Receive close client socket, socket fd:%d,return code: %d\n", SocketFd, received);
            return rc;
        // The -1 result (no readable event) is reported to the caller as success.
        case -1:
            WENKM_LOG("[Proxy]Client Receive packet is not self, socket fd: %d\n", SocketFd);
            return WENKM_OK;
        default:
            return rc;
    }
}

// ---- Threads and stoppers -------------------------------------------------------------

void ProxyThreadStop(std::atomic<int>* Status, const ProxyThreadLines* Lines, ThreadWake* Wake) {
    // Waits out a start still in progress, so the stop applies once the thread has reached 1.
    while (Status->load() == PROXY_THREAD_STARTING) {
        SleepMicroseconds(1000);
    }
    int running = 1;
    // Only the stopper that moves the state from 1 to 0 waits. A thread that is stopped, exited or
    // already being stopped returns at once.
    if (!Status->compare_exchange_strong(running, 0)) {
        return;
    }
    if (Wake != nullptr) {
        // The wake cuts short an idle wait, so the thread sees 0 within one cycle instead of after
        // up to kIdleWaitMs.
        Wake->Signal();
    }
    // Logs the Wait line every 5 ms until the thread stores 2. A thread stuck inside its cycle
    // keeps the caller here.
    while (Status->load() != 2) {
        WENKM_LOG("%s", Lines->Wait);
        SleepMicroseconds(kStopPollUs);
    }
    WENKM_LOG("%s", Lines->Exited);
}

void ProxySetBroadCastClientWaitMs(int Milliseconds) {
    // A zero or negative value restores the 10000 ms default.
    s_BroadCastClientWaitMs.store(Milliseconds > 0 ? Milliseconds : 10000);
}

void BroadCastServerProxyProcess(int DeviceType) {
    // Each call gets a fresh zeroed buffer, freed at the end. The loop leaves only through break
    // or its condition, so the buffer is freed on every path.
    char* buffer = static_cast<char*>(std::calloc(1, SDDP_DATAGRAM_SIZE));
    if (buffer == nullptr) {
        WENKM_LOG("[Proxy]Malloc failed\n");
        return;
    }
    // With DeviceType 2 this loops until the socket is gone or poll fails. With any other value it
    // makes one pass, since continue in a do-while jumps to the condition: a timeout or a bad
    // datagram then ends the call.
    do {
        const int fd = SDDPServerSocketFd();
        if (fd <= 0) {
            break;  // no discovery session (or it closed)
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, 10);
        if (ready < 0) {
            if (errno != EINTR) {
                WENKM_LOG("[Proxy] BroadCastServerProxyProcess Select failed, socket fd: %d, errno=%d\n", fd, errno);
                break;
            }
            continue;
        }
        if (ready == 0) {
            continue;
        }
        if ((pfd.revents & POLLIN) == 0) {
            WENKM_LOG("[Proxy]Other socket\n");
            continue;
        }
        struct sockaddr_in from;
        socklen_t length = sizeof(from);
        std::memset(buffer, 0, SDDP_DATAGRAM_SIZE);
        const ssize_t n = recvfrom(fd, buffer, SDDP_DATAGRAM_SIZE, 0, reinterpret_cast<struct sockaddr*>(&from), &length);
        // A reply is sent only when the datagram parses and a reply ack is pending afterwards.
        if (n <= 0 || SDDPAnalysisPacket(buffer, static_cast<int>(n)) != WENKM_OK || !SDDPCheckReplyAck()) {
            continue;
        }
        std::memset(buffer, 0, SDDP_DATAGRAM_SIZE);
        int size = 0;
        // The ack goes back to the datagram's sender. The pending ack is cleared only when the
        // whole packet was sent, so a short or failed send leaves it set.
        if (SDDPPackageDiscoveryAckPacket(buffer, SDDP_DATAGRAM_SIZE, &size) == WENKM_OK &&
            sendto(fd, buffer, static_cast<size_t>(size), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&from),
                   length) == size) {
            SDDPClearReplyAck();
        }
    } while (DeviceType == 2);
    std::free(buffer);
}

void* CtrlAndBroadCastProxyProcess(void*) {
    RunProxyThread(kCtrlAndBroadCastThread);
    return nullptr;
}
void* BroadCastProxyProcess(void*) {
    // Unlike the other entry points, this one runs the discovery loop directly, with no status
    // atomic and no stopper. It ends only when the discovery socket is gone or poll fails.
    BroadCastServerProxyProcess(2);
    return nullptr;
}
void* BroadCastClientProxyProcess(void*) {
    RunProxyThread(kBroadCastClientThread);
    return nullptr;
}
void* LMRTImageProxyProcess(void*) {
    RunProxyThread(kLMRTThread);
    return nullptr;
}
void* HQBImageProxyProcess(void*) {
    RunProxyThread(kHQBThread);
    return nullptr;
}
void* STOPServerProxyProcess(void*) {
    RunProxyThread(kSTOPServerThread);
    return nullptr;
}
void* STOPClientProxyProcess(void*) {
    RunProxyThread(kSTOPClientThread);
    return nullptr;
}
void* EnterKDUClientProxyProcess(void*) {
    RunProxyThread(kEnterKDUThread);
    return nullptr;
}
void* ExitKDUClientProxyProcess(void*) {
    RunProxyThread(kExitKDUThread);
    return nullptr;
}

namespace {
// Each stopper blocks until its thread stores 2, unless the thread was not running.
void StopProxyThread(const ProxyThread& thread) { ProxyThreadStop(thread.Status, &thread.Lines, thread.Wake); }
}  // namespace

void StopCtrlAndBroadCastProxyProcess(void) { StopProxyThread(kCtrlAndBroadCastThread); }
void StopBroadCastClientProxyProcess(void) { StopProxyThread(kBroadCastClientThread); }
void StopLMRTImageProxyProcess(void) { StopProxyThread(kLMRTThread); }
void StopHQBImageProxyProcess(void) { StopProxyThread(kHQBThread); }
void ExitSTOPServerProxyProcess(void) { StopProxyThread(kSTOPServerThread); }
void ExitSTOPClientProxyProcess(void) { StopProxyThread(kSTOPClientThread); }
void StopEnterKDUClientProxyProcess(void) { StopProxyThread(kEnterKDUThread); }
void StopExitKDUClientProxyProcess(void) { StopProxyThread(kExitKDUThread); }

void ProxyWakeForSignal(void) {
    // Wakes the control thread, which handles the pending signal in its cycle, and the stream
    // proxy's waits.
    s_CtrlWake.Signal();
    STIPProxyWake();
}

void StopAllProxyProcess(void) {
    // Threads are stopped one after another, and each call returns only after its thread has
    // exited or when it was not running.
    StopLMRTImageProxyProcess();
    StopHQBImageProxyProcess();
    StopCtrlAndBroadCastProxyProcess();
    StopBroadCastClientProxyProcess();
    StopEnterKDUClientProxyProcess();
    StopExitKDUClientProxyProcess();
    ExitSTOPServerProxyProcess();
    ExitSTOPClientProxyProcess();
}
