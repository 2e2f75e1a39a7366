#ifndef WENKM_SOCKET_PROXY_H
#define WENKM_SOCKET_PROXY_H

/* Proxy threads and the server cycle.
 *
 * Each streaming server is served by one proxy thread that runs server cycles: poll
 * the listening socket and the clients (1 ms), accept one connection, or run the
 * receive pass (each chunk to the protocol's parser) and the send pass (the protocol's
 * send to every writable client), then sleep 3 ms. A server's cycle runs under the
 * server's cycle lock, which the raw frame send (RealSendFrame, on the caller's thread)
 * takes too, so the two never walk the LMRT image server's table at once.
 *
 * Every proxy thread has a status word (1 running, 0 stop asked or never started,
 * 2 exited), written by the thread and by its stopper: a second start while it runs is
 * refused; a stopper asks the thread to stop and waits, polling every 5 ms, for the
 * cycle in progress to end.
 *
 * A server thread whose server has no client does not cycle every millisecond: before
 * each cycle it waits, at most 50 ms, for a connection (or, for the control thread, a
 * discovery datagram), its stopper, or a caught signal (a wake of its own, see
 * thread_wake.h). With clients its cycles run back to back as above. The threads are started by the device roles' inits and by
 * the object-stream connect (wenkm). */

#include <poll.h>

#include <atomic>

#include "socket_types.h"

class ThreadWake;

typedef enum tagSERVER_TYPE {
    SERVER_TYPE_BEGIN = 0,
    SERVER_TYPE_IMAGE_HQB = 1,  /* image server for querying devices */
    SERVER_TYPE_IMAGE_LMRT = 2, /* image server for counting modules */
    SERVER_TYPE_CONTROL = 3,
    SERVER_TYPE_OBJECT = 4,
    SERVER_TYPE_END = 5
} SERVER_TYPE;

#define PROXY_CLIENT_BUFFER_SIZE 204800 /* receive buffer of the client proxy threads */
#define PROXY_POLL_CAPACITY (SOCKET_MAX_CLIENT_NUMBER + 1)

/* ---- Dispatch by server type (types 1, 2 and 4; any other: none or 53) ---------- */
ServerSocketFDInfo* GetServerSocketInfo(int ServerType);
int ServerRemoveClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
int ServerProxyAddClient(int ServerSocketFd, int ClientSocketFd, int ServerType);
int ServerProxyShowClient(int ServerType);
int ServerProxyGetServerSocketFD(int ServerType, int* ServerSocketFD);
int ServerProxyGetMaxFd(int ServerType, int* MaxSocketFD);
/* Poll entries (Events) of the server's clients, appended at Fds[*Count]. */
int ServerProxyGetFdSet(int ServerType, struct pollfd* Fds, int Capacity, int* Count, short Events);

/* The protocol's parser of the server type for one received chunk. */
int ServerProxyAnalyse(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Data, int Length);

/* ---- Passes over a server's clients; Fds/Count are a cycle's poll results ---------- */
/* Whether Fd is among the results from *Cursor on with one of Events; the results and
 * the passes both follow the used list, so the cursor only moves forward. */
bool ProxyPollReady(const struct pollfd* Fds, int Count, int* Cursor, int Fd, short Events);

/* Calls use(slot) for every used slot of Table whose descriptor the poll results show
 * with one of Events, in used-list order, taking each successor before the call (use
 * may remove the slot). The first non-zero result ends the walk and is returned. */
template <typename Use>
int ForEachPolledSlot(ServerSocketFDInfo* Table, const struct pollfd* Fds, int Count, short Events, Use use) {
    int cursor = 0;
    int index = Table->FirstUse;
    while (index >= 0 && index < SOCKET_MAX_CLIENT_NUMBER) {
        ClientSocketFDInfo* slot = &Table->SocketInfo[index];
        index = slot->NextIndex;
        if (!ProxyPollReady(Fds, Count, &cursor, slot->SocketFd, Events)) {
            continue;
        }
        const int rc = use(slot);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
/* Every readable client: one receive into its slot buffer, handed to the protocol's
 * parser; a closed or failed one is removed (and closed) with its line. 0.
 * (receive_packet) */
int RecvProcess(int SocketFd, int ServerType, const struct pollfd* Fds, int Count);
/* Every writable client: the protocol's send; the first failure ends the pass. */
int SendProcess(int SocketFd, int ServerType, const struct pollfd* Fds, int Count);
int RealSendProcess(int SocketFd, int ServerType, const struct pollfd* Fds, int Count, unsigned char* Buffer,
                    int BufferLength);
/* Accepts one connection and adds it; a connection that cannot be added is closed. */
int NewClientProcess(int SocketFd, int ServerType, int* MaxSock);
/* One cycle of a server. */
void ServerProxyProcess(int ServerType);
/* Runs Work under the server type's cycle lock, so that no cycle of that server runs
 * meanwhile (never call it from inside that server's cycle). */
void ServerProxyLocked(int ServerType, void (*Work)(void));
/* One cycle on the LMRT image server that sends a raw frame to every writable client;
 * -1 when no client was writable or the server does not exist. */
int RealSendFrame(unsigned char* Buffer, int BufferLength);

/* The receive step of the client proxy threads: waits up to 100 us for the connection
 * and receives once into Buffer. 0 with *Received bytes; 27 nothing arrived; 42
 * interrupted (or nothing to read after all); 51 closed (*Received is recv's result);
 * 52 poll failed (errno as poll left it); -1 poll reported something else. */
int ProxyClientReceiveOnce(int SocketFd, char* Buffer, int BufferSize, int* Received);

/* One receive on a client connection (100 us poll) into the channel's receive ring:
 * 0, 27 nothing arrived, 42 interrupted, 51 closed, 52 poll failed. */
int TCPClientReceiveProxyProcess(int SocketFd, char* Buffer, int BufferSize, int StreamChannel);

/* ---- Thread life ------------------------------------------------------------------ */
typedef struct tagProxyThreadLines {
    const char* Created; /* a second start refused */
    const char* Exit;    /* the thread leaves */
    const char* Wait;    /* a stopper waits */
    const char* Exited;  /* a stopper saw it leave */
} ProxyThreadLines;

/* The status a starter sets before it creates the thread, so that a stopper called
 * before the thread runs waits for it instead of missing it. */
#define PROXY_THREAD_STARTING 3

/* The common stopper: waits while the thread is starting; then nothing unless Status
 * is 1; otherwise 0, then waits (5 ms polls, Wait line each time) until the thread set
 * 2, and writes the Exited line. A thread that waits on a wake (Wake not null) is woken
 * after its status is set to 0, so that it leaves without finishing its wait. */
void ProxyThreadStop(std::atomic<int>* Status, const ProxyThreadLines* Lines, ThreadWake* Wake = nullptr);

/* Wakes the threads that handle a caught signal (the control thread and the image
 * client's proxy thread). Async-signal-safe. */
void ProxyWakeForSignal(void);

extern std::atomic<int> s_CtrlAndBroadCastThreadStatus;
extern std::atomic<int> s_BroadCastClientThreadStatus;
extern std::atomic<int> s_LMRTServerImageThreadStatus;
extern std::atomic<int> s_HQBServerImageThreadStatus;
extern std::atomic<int> s_STOPServerImageThreadStatus;
extern std::atomic<int> s_STOPClientThreadStatus;
extern std::atomic<int> s_EnterKDUClientThreadStatus;
extern std::atomic<int> s_ExitKDUClientThreadStatus;

/* One pass of the discovery answering side: a datagram (at most 100 bytes, 10 ms
 * wait) is analysed and a waiting request answered to its sender. DeviceType 2 repeats
 * passes until the wait fails or the socket is gone. */
void BroadCastServerProxyProcess(int DeviceType);
/* The discovery client thread's wait for answers (10 s); 0 or less restores it. */
void ProxySetBroadCastClientWaitMs(int Milliseconds);

void* CtrlAndBroadCastProxyProcess(void* Args);
void* BroadCastProxyProcess(void* Args);
void* BroadCastClientProxyProcess(void* Args);
void* LMRTImageProxyProcess(void* Args);
void* HQBImageProxyProcess(void* Args);
void* STOPServerProxyProcess(void* Args);
void* STOPClientProxyProcess(void* Args);
void* EnterKDUClientProxyProcess(void* Args);
void* ExitKDUClientProxyProcess(void* Args);

void StopCtrlAndBroadCastProxyProcess(void);
void StopBroadCastClientProxyProcess(void);
void StopLMRTImageProxyProcess(void);
void StopHQBImageProxyProcess(void);
void ExitSTOPServerProxyProcess(void);
void ExitSTOPClientProxyProcess(void);
void StopEnterKDUClientProxyProcess(void);
void StopExitKDUClientProxyProcess(void);

/* Stops every proxy thread, in the order the library tears down. */
void StopAllProxyProcess(void);

#endif /* WENKM_SOCKET_PROXY_H */
