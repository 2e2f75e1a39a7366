#ifndef WENKM_STIP_PROXY_H
#define WENKM_STIP_PROXY_H

/* The receiving side of image streaming.
 *
 * One proxy thread (STIPClientProxyProcess) polls the connections of the running
 * stream channels and appends every chunk, unparsed, to the channel's 4 MiB receive
 * ring; one detached delivery thread per ring cuts records out of it (each record
 * begins with its own total length, 32 bits, host order), prefixes each with its
 * receive time (8 bytes, wall-clock milliseconds) and hands it to the channel's image
 * callback. A record length of 0 or above the ring's size cannot be cut: it is logged
 * and the ring emptied, so cutting resumes with the next bytes. A chunk that does not
 * fit the ring's free room is dropped with a line.
 *
 * Channel c (1 or 2) uses client list c, ring c - 1 and callback c. The channel states
 * are the handshake between the public calls and the proxy thread: a stop asks, and
 * returns once the proxy thread no longer reads the channel. */

#include <pthread.h>
#include <stdint.h>

#include <atomic>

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
    char* Buffer;
    pthread_t ProcessThreadID;
    pthread_mutex_t ProcessMutex; /* guards the four fields above */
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

int STIPProxyInit(void);
void STIPProxyUnInit(void);
/* 66 for channels outside 0 to 2. Stopping channel 0, or any channel while no proxy
 * thread runs, sets STREAM_CHANNEL_STOP at once. */
int STIPProxyStreamChannelStart(int StreamChannel);
int STIPProxyStreamChannelStop(int StreamChannel);
int STIPProxyStreamChannelStatus(int StreamChannel);

void* STIPClientProxyProcess(void* Args);
/* One receive on every connection of the channel; closed ones are removed. */
int STIPClientReceivePacketProcess(char* Buffer, int BufferSize, int StreamChannel);
/* Appends one chunk to the channel's ring (channels 1 and 2). 0. */
int STIPProcessRecvBuffer(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize,
                          int StreamChannel);
/* Cuts the next record out of ring Ring into Buffer (room for the time and
 * STIP_RECV_RING_SIZE bytes): 1 with its length, 0 when none is complete. */
int STIPRecvRingCut(int Ring, char* Buffer, uint32_t* Length);
void* RecvBufferProcessThread(void* Args);
void STIPEmptyRecvRing(int Ring);
/* Bytes the ring holds, read under its lock; -1 for another index or no rings. */
int STIPRecvRingHeld(int Ring);
/* The ring (0 or 1), for tests and benchmarks; null for another index. */
STIPImageBufferInfo* STIPGetRecvRing(int Ring);

#endif /* WENKM_STIP_PROXY_H */
