#include "stip_proxy.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <sys/time.h>

#include "DetachedThread.h"
#include "common_log.h"
#include "socket_buffer.h"
#include "socket_client.h"
#include "socket_error.h"
#include "socket_proxy.h"
#include "stip_session.h"
#include "thread_wake.h"
#include "wenkm_init.h"

std::atomic<int> s_STIPClientThreadStatus{0};

namespace {

constexpr uint32_t kRingSize = STIP_RECV_RING_SIZE;
constexpr uint32_t kTimeSize = STIP_RECORD_TIME_SIZE;
// Each ring's allocation: room before its 64-byte aligned start for the time of a
// record handed out from position 0, and for the alignment.
constexpr size_t kRingFront = 64;
constexpr size_t kRingSpace = kRingSize + 2 * kRingFront;

STIPImageBufferInfo s_ImageBufferInfo[STIP_RECV_RING_NUMBER];
char* s_RingSpace[STIP_RECV_RING_NUMBER];
std::atomic<bool> s_RingsMade{false};  // changed only by the client side's init and uninit
std::atomic<int> s_ProcessThreadExitFlag{0};
std::atomic<int> s_StreamChannelStatus[STIP_STREAM_CHANNEL_NUMBER];
pthread_t s_STIPClientThread;
// The proxy thread was created and not joined yet: whether it runs, was asked to stop or
// ended by itself (a buffer it could not have), it is joined once. Changed only by the
// proxy's init and uninit, which the client side's init and uninit call in turn.
bool s_STIPClientThreadMade = false;
// The proxy thread's wake: a channel started or asked to stop, the thread asked to stop,
// a caught signal.
ThreadWake s_STIPClientWake;

// Longest wait of the proxy thread and of a delivery thread that found nothing to do
// (new bytes, a record, or a request end it at once).
constexpr int kIdleWaitMs = 50;
// The proxy thread waits on at most this many connections; with more it keeps to its
// 1 ms cycles.
constexpr int kWaitConnections = 64;

const ProxyThreadLines kProxyLines = {"", "", "[STIP Proxy]Wait STIP Proxy to exit\n",
                                      "[STIP Proxy]Wait STIP Proxy has been exited\n"};

void SleepMicroseconds(long us) {
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
}

bool ValidChannel(int channel) { return channel >= 0 && channel < STIP_STREAM_CHANNEL_NUMBER; }

uint64_t WallClockMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// Copies n bytes out of the ring from pos (which may equal the size), wrapping at
// the end; the position after them.
uint32_t RingRead(const char* ring, uint32_t pos, char* out, uint32_t n) {
    if (pos >= kRingSize) pos = 0;
    const uint32_t first = kRingSize - pos < n ? kRingSize - pos : n;
    std::memcpy(out, ring + pos, first);
    if (first < n) {
        std::memcpy(out + first, ring, n - first);
        return n - first;
    }
    return pos + n;
}

// Empties the ring; a record handed out in place stays held (and its end becomes the
// write position) until its delivery ends, so that the writer keeps off it.
void EmptyLocked(STIPImageBufferInfo* ring) {
    if (ring->OutSize != 0) {
        const uint32_t read = static_cast<uint32_t>(ring->ReadPos) % kRingSize;
        ring->WritePos = static_cast<int>(read + static_cast<uint32_t>(ring->OutSize));
        ring->RestSize = static_cast<int>(kRingSize) - ring->OutSize;
        return;
    }
    ring->WritePos = 0;
    ring->ReadPos = 0;
    ring->RestSize = static_cast<int>(kRingSize);
}

// Free bytes the writer may fill: while a record is out in place, the 8 bytes before it
// hold its time.
int WritableLocked(const STIPImageBufferInfo* ring) {
    return ring->OutSize != 0 ? ring->RestSize - static_cast<int>(kTimeSize) : ring->RestSize;
}

// What cutting the ring's next record finds, under the ring's lock: nothing to cut yet
// (fewer than STIP_RECORD_MIN_HELD bytes, an incomplete record, or a record out), a
// length that can never be cut, or a whole record of *Length bytes.
enum class NextCut { kNothing, kInvalid, kRecord };
NextCut NextCutLocked(const STIPImageBufferInfo* ring, uint32_t* Length) {
    const uint32_t held = kRingSize - static_cast<uint32_t>(ring->RestSize);
    if (ring->OutSize != 0 || held < STIP_RECORD_MIN_HELD) {
        return NextCut::kNothing;
    }
    const uint32_t read = static_cast<uint32_t>(ring->ReadPos) % kRingSize;
    RingRead(ring->Buffer, read, reinterpret_cast<char*>(Length), sizeof(*Length));
    if (*Length == 0 || *Length > kRingSize) {
        return NextCut::kInvalid;
    }
    return held < *Length ? NextCut::kNothing : NextCut::kRecord;
}

// The delivery threads' record taker: the callback of the ring's channel, if any.
void DeliverToCallback(const char* Data, uint32_t Length, void* Arg) {
    const ImageFuncPara entry = STIPGetRecvImageFunc(static_cast<STIPImageBufferInfo*>(Arg)->Channel + 1);
    if (entry.Func != nullptr) {
        entry.Func(nullptr, Data, static_cast<int>(Length), entry.UserData, 0);
    }
}

void FreeRings() {
    for (int i = 0; i < STIP_RECV_RING_NUMBER; ++i) {
        std::free(s_RingSpace[i]);
        s_RingSpace[i] = nullptr;
        s_ImageBufferInfo[i].Buffer = nullptr;
    }
}

}  // namespace

int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args) {
    return StartDetachedThread(ThreadID, Entry, Args);
}

STIPImageBufferInfo* STIPGetRecvRing(int Ring) {
    return (Ring >= 0 && Ring < STIP_RECV_RING_NUMBER) ? &s_ImageBufferInfo[Ring] : nullptr;
}

int STIPRecvRingsInit(void) {
    if (s_RingsMade) {
        return WENKM_OK;
    }
    s_ProcessThreadExitFlag.store(0);  // new rings: no delivery thread is asked to stop
    for (int i = 0; i < STIP_RECV_RING_NUMBER; ++i) {
        STIPImageBufferInfo* ring = &s_ImageBufferInfo[i];
        ring->Channel = i;
        ring->WritePos = 0;
        ring->ReadPos = 0;
        ring->RestSize = static_cast<int>(kRingSize);
        ring->OutSize = 0;
        ring->ProcessThreadWorking.store(0);
        s_RingSpace[i] = static_cast<char*>(SocketBufferAlloc(1, kRingSpace));
        if (s_RingSpace[i] != nullptr) {
            const uintptr_t front = reinterpret_cast<uintptr_t>(s_RingSpace[i]) + kRingFront;
            ring->Buffer = s_RingSpace[i] + kRingFront + (64 - front % 64) % 64;
        }
    }
    if (s_RingSpace[0] == nullptr || s_RingSpace[1] == nullptr) {
        WENKM_LOG("[STIP Proxy]Malloc receive ring failed\n");
        FreeRings();
        return WENKM_MALLOC_FAILED;
    }
    for (auto& ring : s_ImageBufferInfo) {
        pthread_mutex_init(&ring.ProcessMutex, nullptr);
    }
    s_RingsMade = true;
    return WENKM_OK;
}

void STIPRecvRingsUnInit(void) {
    if (!s_RingsMade) {
        return;
    }
    s_RingsMade = false;
    FreeRings();
    for (auto& ring : s_ImageBufferInfo) {
        pthread_mutex_destroy(&ring.ProcessMutex);
    }
}

int STIPClientSideInit(void) {
    if (s_RingsMade) {
        STIPProxyUnInit();
        STIPClientSideUnInit();
    }
    const int rc = STIPRecvRingsInit();
    if (rc != WENKM_OK) {
        return rc;  // nothing is started without both rings
    }
    s_ProcessThreadExitFlag.store(0);
    for (auto& ring : s_ImageBufferInfo) {
        // Working before the thread exists, so that an uninit never frees a ring that a
        // thread about to start would use.
        ring.ProcessThreadWorking.store(1);
        if (StartThread(&ring.ProcessThreadID, RecvBufferProcessThread, &ring) != 0) {
            ring.ProcessThreadWorking.store(0);
            WENKM_LOG("[STIP Proxy]Create receive buffer thread failed, channel %d\n", ring.Channel);
        }
    }
    return STIPProxyInit();
}

void STIPClientSideUnInit(void) {
    if (!s_RingsMade) {
        return;
    }
    s_ProcessThreadExitFlag.store(1);
    for (auto& ring : s_ImageBufferInfo) {
        pthread_mutex_lock(&ring.ProcessMutex);
        ring.ProcessCond.Broadcast();
        pthread_mutex_unlock(&ring.ProcessMutex);
    }
    while (s_ImageBufferInfo[0].ProcessThreadWorking.load() != 0 ||
           s_ImageBufferInfo[1].ProcessThreadWorking.load() != 0) {
        SleepMicroseconds(1000);
    }
    STIPRecvRingsUnInit();
}

int STIPProxyInit(void) {
    if (s_STIPClientThreadMade) {
        STIPProxyUnInit();  // the thread of the last init, running or ended
    }
    for (auto& status : s_StreamChannelStatus) {
        status.store(STREAM_CHANNEL_STOP);
    }
    s_STIPClientThreadStatus.store(1);
    const int rc = pthread_create(&s_STIPClientThread, nullptr, STIPClientProxyProcess, nullptr);
    if (rc != 0) {
        s_STIPClientThreadStatus.store(0);
        const int code = SocketMapErrorNumber(rc);
        WENKM_LOG("[STIP Proxy]Create STIP proxy failed.Ret %d\n", code);
        return code;
    }
    s_STIPClientThreadMade = true;
    return WENKM_OK;
}

void STIPProxyUnInit(void) {
    if (s_STIPClientThreadStatus.load() == 1) {
        ProxyThreadStop(&s_STIPClientThreadStatus, &kProxyLines, &s_STIPClientWake);
    }
    if (s_STIPClientThreadMade) {
        pthread_join(s_STIPClientThread, nullptr);
        s_STIPClientThreadMade = false;
    }
    for (auto& status : s_StreamChannelStatus) {
        status.store(STREAM_CHANNEL_STOP);
    }
}

int STIPProxyStreamChannelStart(int StreamChannel) {
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    s_StreamChannelStatus[StreamChannel].store(STREAM_CHANNEL_RUN);
    s_STIPClientWake.Signal();
    return WENKM_OK;
}

int STIPProxyStreamChannelStop(int StreamChannel) {
    if (!ValidChannel(StreamChannel)) {
        return WENKM_PARA_VALID;
    }
    // The proxy thread reads channels 1 and 2 only, and only while it runs: anything
    // else has nobody to acknowledge the stop.
    if (StreamChannel == STREAM_CHANNEL_BEGIN || s_STIPClientThreadStatus.load() != 1) {
        s_StreamChannelStatus[StreamChannel].store(STREAM_CHANNEL_STOP);
        return WENKM_OK;
    }
    s_StreamChannelStatus[StreamChannel].store(STREAM_CHANNEL_EXIT);
    s_STIPClientWake.Signal();
    while (s_StreamChannelStatus[StreamChannel].load() != STREAM_CHANNEL_STOP) {
        if (s_STIPClientThreadStatus.load() != 1) {
            s_StreamChannelStatus[StreamChannel].store(STREAM_CHANNEL_STOP);
            break;
        }
        WENKM_LOG("[STIP Proxy]Wait STIP stream channel %d to exit\n", StreamChannel);
        SleepMicroseconds(5000);
    }
    return WENKM_OK;
}

int STIPProxyStreamChannelStatus(int StreamChannel) {
    return ValidChannel(StreamChannel) ? s_StreamChannelStatus[StreamChannel].load() : -1;
}

void STIPProxyWake(void) { s_STIPClientWake.Signal(); }

namespace {

// Before a cycle of the proxy thread: waits until a connection of a running channel has
// bytes (or was closed), the thread is woken, or kIdleWaitMs passed; at once when a
// channel's stop waits for its acknowledgement. The connections are looked up under
// their list's lock, the wait runs without it (a connection removed meanwhile only ends
// the wait early: the cycle works on the lists as they are then).
void WaitForRunningChannels() {
    struct pollfd fds[kWaitConnections + 1];
    int count = 0;
    for (int channel = CHANNEL_0; channel <= CHANNEL_1; ++channel) {
        const int state = s_StreamChannelStatus[channel].load();
        if (state == STREAM_CHANNEL_EXIT) {
            return;
        }
        if (state != STREAM_CHANNEL_RUN) {
            continue;
        }
        std::lock_guard<std::recursive_mutex> lock(*STIPClientListMutexOf(channel));
        for (ClientInfoList* entry = STIPClientListOf(channel)->ListFirst; entry != nullptr; entry = entry->Next) {
            if (count == kWaitConnections) {
                return;
            }
            fds[count].fd = entry->ClientSocketFd;
            fds[count].events = POLLIN;
            fds[count].revents = 0;
            ++count;
        }
    }
    s_STIPClientWake.Wait(fds, count, kIdleWaitMs);
}

}  // namespace

void* STIPClientProxyProcess(void*) {
    char* buffer = static_cast<char*>(SocketBufferAlloc(1, STIP_PROXY_BUFFER_SIZE));
    if (buffer == nullptr) {
        WENKM_LOG("[STIP Proxy]Malloc failed\n");
        s_STIPClientThreadStatus.store(2);
        return nullptr;
    }
    while (s_STIPClientThreadStatus.load() == 1) {
        WaitForRunningChannels();
        WENKMHandlePendingSignal();
        for (int channel = CHANNEL_0; channel <= CHANNEL_1; ++channel) {
            std::atomic<int>& state = s_StreamChannelStatus[channel];
            if (state.load() == STREAM_CHANNEL_RUN) {
                STIPClientReceivePacketProcess(buffer, STIP_PROXY_BUFFER_SIZE, channel);
            } else if (state.load() == STREAM_CHANNEL_EXIT) {
                state.store(STREAM_CHANNEL_STOP);
            }
        }
        SleepMicroseconds(1000);
    }
    std::free(buffer);
    s_STIPClientThreadStatus.store(2);
    return nullptr;
}

int STIPClientReceivePacketProcess(char* Buffer, int BufferSize, int StreamChannel) {
    std::recursive_mutex* mutex = STIPClientListMutexOf(StreamChannel);
    if (mutex == nullptr) {
        return WENKM_PARA_VALID;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoListHead* head = STIPClientListOf(StreamChannel);
    ClientInfoList* entry = head->ListFirst;
    while (entry != nullptr) {
        ClientInfoList* next = entry->Next;
        if (TCPClientReceiveProxyProcess(entry->ClientSocketFd, Buffer, BufferSize, StreamChannel) ==
            WENKM_SOCKET_CLOSED) {
            const int rc = SockeRemoveClientByClientInfo(head, entry);
            WENKM_LOG("[STIP] Remove socket return code: %d\n", rc);
        }
        entry = next;
    }
    return WENKM_OK;
}

int STIPProcessRecvBuffer(int, int, int, const char* Buffer, int BufferSize, int StreamChannel) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(StreamChannel - 1);
    if (ring == nullptr || Buffer == nullptr || BufferSize <= 0 || !s_RingsMade) {
        return WENKM_OK;
    }
    pthread_mutex_lock(&ring->ProcessMutex);
    if (WritableLocked(ring) < BufferSize) {
        pthread_mutex_unlock(&ring->ProcessMutex);
        WENKM_LOG("[STIP Proxy]Receive ring of channel %d is full, drop %d bytes\n", StreamChannel, BufferSize);
        return WENKM_OK;
    }
    const uint32_t size = static_cast<uint32_t>(BufferSize);
    uint32_t pos = static_cast<uint32_t>(ring->WritePos);
    const uint32_t before_end = kRingSize - pos;
    if (before_end < size) {
        std::memcpy(ring->Buffer + pos, Buffer, before_end);
        std::memcpy(ring->Buffer, Buffer + before_end, size - before_end);
        ring->WritePos = static_cast<int>(size - before_end);
    } else {
        std::memcpy(ring->Buffer + pos, Buffer, size);
        ring->WritePos = static_cast<int>(pos + size);
    }
    ring->RestSize -= BufferSize;
    ring->ProcessCond.Signal();
    pthread_mutex_unlock(&ring->ProcessMutex);
    return WENKM_OK;
}

int STIPRecvRingDeliver(int Ring, char* Spare, STIPRecordFunc Take, void* Arg) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(Ring);
    if (ring == nullptr || !s_RingsMade) {
        return 0;
    }
    pthread_mutex_lock(&ring->ProcessMutex);
    uint32_t length = 0;
    const NextCut cut = NextCutLocked(ring, &length);
    if (cut == NextCut::kNothing) {
        pthread_mutex_unlock(&ring->ProcessMutex);
        return 0;
    }
    const uint32_t read = static_cast<uint32_t>(ring->ReadPos) % kRingSize;
    if (cut == NextCut::kInvalid) {
        // Such a record can never be cut (it would be delivered without end, or never
        // while the ring refuses new chunks): start again with the next bytes.
        EmptyLocked(ring);
        pthread_mutex_unlock(&ring->ProcessMutex);
        WENKM_LOG("[STIP Proxy]Record length %u of channel %d is not valid, empty the ring\n", length,
                  ring->Channel + 1);
        return 0;
    }
    const uint64_t now = WallClockMs();
    if (kRingSize - read < length) {
        // Wrapped at the ring's end: copied out, and the ring is done with it at once.
        std::memcpy(Spare, &now, sizeof(now));
        ring->ReadPos = static_cast<int>(RingRead(ring->Buffer, read, Spare + kTimeSize, length));
        ring->RestSize += static_cast<int>(length);
        pthread_mutex_unlock(&ring->ProcessMutex);
        if (Take != nullptr) {
            Take(Spare, length, Arg);
        }
        return 1;
    }
    // In one piece: handed out where it lies, its time in the 8 bytes before it (the
    // ring's front room for position 0; otherwise freed bytes the writer now keeps off,
    // or, in a ring that is all but full, the newest bytes, put back afterwards).
    char* data = ring->Buffer + read - kTimeSize;
    char covered[kTimeSize];
    std::memcpy(covered, data, kTimeSize);
    std::memcpy(data, &now, sizeof(now));
    ring->OutSize = static_cast<int>(length);
    pthread_mutex_unlock(&ring->ProcessMutex);
    if (Take != nullptr) {
        Take(data, length, Arg);
    }
    pthread_mutex_lock(&ring->ProcessMutex);
    std::memcpy(data, covered, kTimeSize);
    ring->ReadPos = static_cast<int>(read + length);  // the ring's size when it ends there
    ring->RestSize += static_cast<int>(length);
    ring->OutSize = 0;
    pthread_mutex_unlock(&ring->ProcessMutex);
    return 1;
}

int STIPRecvRingWait(int Ring, int TimeoutMs) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(Ring);
    if (ring == nullptr || !s_RingsMade) {
        return 0;
    }
    const struct timespec until = palk::MonotonicCondition::DeadlineIn(TimeoutMs);
    pthread_mutex_lock(&ring->ProcessMutex);
    uint32_t length = 0;
    NextCut cut = NextCutLocked(ring, &length);
    bool waiting = true;
    while (cut == NextCut::kNothing && waiting && s_ProcessThreadExitFlag.load() == 0) {
        waiting = ring->ProcessCond.WaitUntil(&ring->ProcessMutex, until);
        cut = NextCutLocked(ring, &length);
    }
    pthread_mutex_unlock(&ring->ProcessMutex);
    return cut == NextCut::kNothing ? 0 : 1;
}

void* RecvBufferProcessThread(void* Args) {
    STIPImageBufferInfo* ring = static_cast<STIPImageBufferInfo*>(Args);
    // Records that wrap at the ring's end are copied here, each landing 64-byte aligned
    // after its 8-byte time (copies run faster so).
    char* space = static_cast<char*>(std::malloc(kRingSize + kTimeSize + 64));
    if (space == nullptr) {
        ring->ProcessThreadWorking.store(0);
        return nullptr;
    }
    const uintptr_t after_time = reinterpret_cast<uintptr_t>(space) + kTimeSize;
    char* buffer = space + (64 - after_time % 64) % 64;
    ring->ProcessThreadWorking.store(1);
    while (s_ProcessThreadExitFlag.load() == 0) {
        if (STIPRecvRingDeliver(ring->Channel, buffer, DeliverToCallback, ring) == 1) {
            SleepMicroseconds(1000);
        } else {
            STIPRecvRingWait(ring->Channel, kIdleWaitMs);
        }
    }
    std::free(space);
    ring->ProcessThreadWorking.store(0);
    return nullptr;
}

void STIPEmptyRecvRing(int Ring) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(Ring);
    if (ring == nullptr || !s_RingsMade) {
        return;
    }
    pthread_mutex_lock(&ring->ProcessMutex);
    EmptyLocked(ring);
    pthread_mutex_unlock(&ring->ProcessMutex);
}

int STIPRecvRingHeld(int Ring) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(Ring);
    if (ring == nullptr || !s_RingsMade) {
        return -1;
    }
    pthread_mutex_lock(&ring->ProcessMutex);
    const int held = static_cast<int>(kRingSize) - ring->RestSize;
    pthread_mutex_unlock(&ring->ProcessMutex);
    return held;
}
