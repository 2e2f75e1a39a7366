#ifndef WENKM_STIP_PROXY_H
#define WENKM_STIP_PROXY_H

/* The receiving side of image streaming.
 *
 * One proxy thread (STIPClientProxyProcess) waits on the connections of the running
 * stream channels and appends every chunk, unparsed, to the channel's 4 MiB receive
 * ring; one detached delivery thread per ring, woken by each chunk, cuts records out of it (each record
 * begins with its own total length, 32 bits, host order), prefixes each with its
 * receive time (8 bytes, wall-clock milliseconds) and hands it to the channel's image
 * callback. A record length of 0 or above the ring's size cannot be cut: it is logged
 * and the ring emptied, so cutting resumes with the next bytes. A chunk that does not
 * fit the ring's free room is dropped with a line.
 *
 * A record that lies in one piece in the ring is handed to the callback where it
 * lies: its time is stored in the 8 bytes before it for the while, and the record and
 * those 8 bytes stay out of the writer's reach until the callback returns (a chunk
 * that would reach them is dropped like one that does not fit). Only a record that
 * wraps at the ring's end is copied, into the delivery thread's buffer.
 * Either way the callback's pointer is valid only during the callback.
 *
 * Channel c (1 or 2) uses client list c, ring c - 1 and callback c. The channel states
 * are the handshake between the public calls and the proxy thread: a stop asks, and
 * returns once the proxy thread no longer reads the channel. */

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "osal/monotonic_condition.h"
#include "stream_core.h"

#define STIP_RECV_RING_SIZE 4194304
#define STIP_RECV_RING_NUMBER 2
#define STIP_RECORD_MIN_HELD 32       /* fewer bytes held: nothing is cut */
#define STIP_RECORD_TIME_SIZE 8
#define STIP_PROXY_BUFFER_SIZE 1048576

typedef enum tagSTREAM_CHANNEL_STATUSE {
    STREAM_CHANNEL_STOP = 0,
    STREAM_CHANNEL_RUN = 1,
    STREAM_CHANNEL_EXIT = 2 /* stop asked, not yet acknowledged by the proxy thread */
} STREAM_CHANNEL_STATUSE;

/* One receive ring. */
typedef struct tagSTIPImageBufferInfo {
    int Channel;  /* 0 or 1; feeds callback Channel + 1 */
    int WritePos; /* 0 to STIP_RECV_RING_SIZE; the size means the end, used as 0 next */
    int ReadPos;
    int RestSize; /* free bytes */
    char* Buffer; /* 64-byte aligned, with room for a time before its start */
    int OutSize;  /* length of the record handed out in place, 0 when none */
    pthread_t ProcessThreadID;
    pthread_mutex_t ProcessMutex; /* guards the four fields above */
    palk::MonotonicCondition ProcessCond; /* signalled under the mutex when a chunk is appended */
    std::atomic<int> ProcessThreadWorking;
} STIPImageBufferInfo;

extern std::atomic<int> s_STIPClientThreadStatus;

/* Starts a detached thread with system scope; 0 or pthread_create's error. */
int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args);

/* Rings, delivery threads and proxy thread of the client side; 32 when a ring cannot
 * be allocated (nothing is started then). */
int STIPClientSideInit(void);
/* Stops the delivery threads (waiting for both) and frees the rings. */
void STIPClientSideUnInit(void);

/* The two rings alone, without threads (the client side's init uses it; tests and
 * benchmarks drive the rings with it). 0 or 32. */
int STIPRecvRingsInit(void);
void STIPRecvRingsUnInit(void);

/* The proxy thread (joinable). Init first takes down the thread of an earlier init;
 * UnInit stops the thread when it runs and joins it whatever its state, also one that
 * ended by itself because it could not have its receive buffer. */
int STIPProxyInit(void);
void STIPProxyUnInit(void);
/* 66 for channels outside 0 to 2. Stopping channel 0, or any channel while no proxy
 * thread runs, sets STREAM_CHANNEL_STOP at once. */
int STIPProxyStreamChannelStart(int StreamChannel);
int STIPProxyStreamChannelStop(int StreamChannel);
int STIPProxyStreamChannelStatus(int StreamChannel);

/* The proxy thread's cycle: wait until a connection of a running channel has bytes,
 * a channel is started or asked to stop, or 50 ms passed; acknowledge stops; one
 * receive pass over each running channel; sleep 1 ms. */
void* STIPClientProxyProcess(void* Args);
/* Ends the proxy thread's wait (async-signal-safe). */
void STIPProxyWake(void);
/* One receive on every connection of the channel; closed ones are removed. */
int STIPClientReceivePacketProcess(char* Buffer, int BufferSize, int StreamChannel);
/* Appends one chunk to the channel's ring (channels 1 and 2). 0. */
int STIPProcessRecvBuffer(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize,
                          int StreamChannel);
/* Takes one cut record: Data points at its 8-byte time, followed by the record's
 * Length bytes; valid only during the call. */
typedef void (*STIPRecordFunc)(const char* Data, uint32_t Length, void* Arg);
/* Cuts the next record out of ring Ring and hands it to Take (which may be null):
 * 1 when a record was complete, 0 otherwise (also while another record of the ring
 * is out). A record in one piece is handed out of the ring itself; one that wraps
 * at the ring's end is copied to Spare (room for the time and STIP_RECV_RING_SIZE
 * bytes). Take runs without the ring's lock: it may append to or empty the ring. */
int STIPRecvRingDeliver(int Ring, char* Spare, STIPRecordFunc Take, void* Arg);
/* Waits, at most TimeoutMs, until ring Ring has a record to cut (or a length that
 * cannot be cut) or the delivery threads are asked to stop: 1 when the ring has one,
 * 0 otherwise. */
int STIPRecvRingWait(int Ring, int TimeoutMs);
/* A delivery thread: cuts a record and sleeps 1 ms; when the ring has nothing to cut,
 * waits for the proxy thread's next chunk (STIPRecvRingWait, at most 50 ms). */
void* RecvBufferProcessThread(void* Args);
void STIPEmptyRecvRing(int Ring);
/* Bytes the ring holds, read under its lock; -1 for another index or no rings. */
int STIPRecvRingHeld(int Ring);
/* The ring (0 or 1), for tests and benchmarks; null for another index. */
STIPImageBufferInfo* STIPGetRecvRing(int Ring);

#endif /* WENKM_STIP_PROXY_H */
