/*
 * Turns the base client's byte stream into packets. The read thread's callback appends chunks to
 * the ring under m_BTMRcvProcessMutex. A processing thread peeks the 32-bit length at the ring
 * head, takes the whole packet once it has arrived, and passes it to the handler outside the lock.
 * m_Generation, bumped on every ring reset, lets a pass tell whether the connection it read from
 * is still current before it resynchronises. Where both mutexes are held, m_ConnectMutex is taken
 * first.
 */
#include "FramedClient.h"

#include "../MutexLock.h"
#include "StartThread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

FramedClient::FramedClient(FramedPacketHandler* Handler)
    : m_Handler(Handler),
      m_BCTM(nullptr),
      m_Generation(0),
      m_Overflow(false),
      m_ThreadExit(true),
      m_BTMRcvProcessThreadWorking(0),
      m_BTMRcvProcessThreadID(static_cast<pthread_t>(-1)) {
    pthread_mutex_init(&m_BTMRcvProcessMutex, nullptr);
    pthread_mutex_init(&m_ConnectMutex, nullptr);
}

FramedClient::~FramedClient() {
    Deinit();
    pthread_mutex_destroy(&m_ConnectMutex);
    pthread_mutex_destroy(&m_BTMRcvProcessMutex);
}

bool FramedClient::Init(const char* ServerIp, int ServerPort, BTMLogFunc LogFunc) {
    // Refuses a second Init while a base client exists, and refuses when the ring buffer could not
    // be allocated.
    if (!m_Ring.Valid() || m_BCTM != nullptr) {
        return false;
    }
    ResetRing();
    m_BCTM = new BaseClientTransportModule();
    m_BCTM->RegisterLogFunc(LogFunc);
    m_BCTM->RegisterSocketCloseCallback(SocketCloseAgent);
    m_BCTM->RegisterRcvCallback(RcvCallbackAgent);
    if (!m_BCTM->Init(ServerIp, ServerPort, this)) {
        delete m_BCTM;
        m_BCTM = nullptr;
        return false;
    }
    // The exit flag is cleared and the working flag raised before the thread starts, so a Deinit
    // right after Init still waits for it.
    m_ThreadExit = false;
    m_BTMRcvProcessThreadWorking = 1;
    if (StartThread(&m_BTMRcvProcessThreadID, ProcessThreadAgent, this) != 0) {
        m_BTMRcvProcessThreadWorking = 0;
        m_ThreadExit = true;
        m_BCTM->Deinit();
        delete m_BCTM;
        m_BCTM = nullptr;
        return false;
    }
    return true;
}

void FramedClient::Deinit() {
    m_ThreadExit = true;
    // The processing thread must be gone before the base client is deleted, because Resynchronise
    // on that thread calls into m_BCTM.
    while (m_BTMRcvProcessThreadWorking.load() != 0) {
        usleep(1000);
    }
    if (m_BCTM != nullptr) {
        m_BCTM->Deinit();
        delete m_BCTM;
        m_BCTM = nullptr;
    }
    ResetRing();
}

void FramedClient::ResetRing() {
    MutexLock lock(&m_BTMRcvProcessMutex);
    m_Ring.Reset();
    m_Overflow = false;
    // A pass that read the ring before this reset carries the old number, so its Resynchronise
    // returns without closing the new connection.
    ++m_Generation;
}

bool FramedClient::ConnectServer() {
    MutexLock lock(&m_ConnectMutex);
    if (m_BCTM == nullptr) {
        return false;
    }
    // Nothing of an earlier connection may stay in the ring.
    m_BCTM->DisconnectServer();
    ResetRing();
    return m_BCTM->ConnectServer();
}

void FramedClient::DisconnectServer() {
    MutexLock lock(&m_ConnectMutex);
    if (m_BCTM != nullptr) {
        m_BCTM->DisconnectServer();
    }
    ResetRing();
}

void FramedClient::Resynchronise(unsigned Generation) {
    {
        MutexLock lock(&m_ConnectMutex);
        {
            MutexLock ringLock(&m_BTMRcvProcessMutex);
            if (Generation != m_Generation) {
                return;  // the owner has disconnected or reconnected meanwhile
            }
        }
        if (m_BCTM != nullptr) {
            m_BCTM->DisconnectServer();
        }
        ResetRing();
    }
    // The handler is told outside both locks, so a handler that reconnects from here does not wait
    // on a mutex this thread holds.
    m_Handler->NotifyRcvDataError();
}

void FramedClient::RcvCallbackAgent(const char* Data, ssize_t Length, void* UserData) {
    // Zero and negative lengths carry no bytes and are ignored.
    if (Length > 0) {
        static_cast<FramedClient*>(UserData)->AppendChunk(Data, static_cast<size_t>(Length));
    }
}

void FramedClient::SocketCloseAgent(void* UserData) {
    // Only the handler is told here; the ring keeps its bytes until the next connect, disconnect
    // or Deinit resets it.
    static_cast<FramedClient*>(UserData)->m_Handler->SocketClosed();
}

void FramedClient::AppendChunk(const char* Data, size_t Length) {
    size_t unread = 0;
    {
        MutexLock lock(&m_BTMRcvProcessMutex);
        if (m_Overflow) {
            return;  // the stream is already broken; the processing thread drops it
        }
        if (m_Ring.Append(Data, Length)) {
            return;
        }
        m_Overflow = true;
        // Unread is read under the lock, but the report is made after the lock is released.
        unread = m_Ring.Unread();
    }
    char text[160];
    snprintf(text, sizeof(text), "receive ring full, chunk of %zu bytes dropped, unread:%zu, reconnect", Length,
             unread);
    m_Handler->ReportError(text);
}

bool FramedClient::ProcessOnePass(char* Work) {
    // The step is chosen under the ring lock, while errors, resynchronisation and packet handling
    // run after it is released, so the read thread can keep appending meanwhile.
    enum class Step { Wait, Packet, BadLength, Overflow } step;
    unsigned generation;
    uint32_t length = 0;
    {
        MutexLock lock(&m_BTMRcvProcessMutex);
        generation = m_Generation;
        if (m_Overflow) {
            step = Step::Overflow;
        } else if (m_Ring.Unread() < kHeadSize) {
            step = Step::Wait;
        } else {
            // This cannot fail, because at least 32 bytes are unread. For example, with a head
            // length of 100 inside the handler's range, 60 unread bytes give Wait and 100 give
            // Packet.
            m_Ring.PeekU32(&length);
            if (length < m_Handler->MinPacketLength() || length > m_Handler->MaxPacketLength()) {
                step = Step::BadLength;
            } else if (m_Ring.Unread() < length) {
                step = Step::Wait;  // the rest of the packet has not arrived yet
            } else {
                m_Ring.Take(Work, length);
                step = Step::Packet;
            }
        }
    }
    switch (step) {
        case Step::Wait:
            return false;
        case Step::BadLength: {
            char text[128];
            snprintf(text, sizeof(text), "packet length %u out of range, reconnect", length);
            m_Handler->ReportError(text);
            Resynchronise(generation);
            return false;
        }
        case Step::Overflow:
            Resynchronise(generation);
            return false;
        case Step::Packet:
            break;
    }
    // A rejected packet still counts as taken, so this returns true even when it resynchronises.
    if (!m_Handler->ProcessPacket(Work, length)) {
        Resynchronise(generation);
    }
    return true;
}

void* FramedClient::ProcessThreadAgent(void* Args) {
    static_cast<FramedClient*>(Args)->ProcessThread();
    return nullptr;
}

void FramedClient::ProcessThread() {
    // A packet is taken only when all of it is unread in the ring, so it never exceeds the ring
    // capacity this buffer is sized for.
    char* work = static_cast<char*>(malloc(PacketRing::kDefaultCapacity + 8));
    if (work != nullptr) {
        while (!m_ThreadExit.load()) {
            ProcessOnePass(work);
            usleep(1000);
        }
        free(work);
    } else {
        m_Handler->ReportError("allocate work buffer failed");
    }
    // The last touch of the object; Deinit may go on to destroy the base client as soon as it sees
    // this.
    m_BTMRcvProcessThreadWorking = 0;
}
