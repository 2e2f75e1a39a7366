#ifndef FRAMED_CLIENT_H
#define FRAMED_CLIENT_H

#include "../BaseClientTransportModule.h"
#include "PacketRing.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

// What a framed link does with the packets that its client cuts out of the stream.
class FramedPacketHandler {
public:
    virtual ~FramedPacketHandler() = default;
    // Packet lengths (the 32-bit value at the start of the frame head) that can be right.
    virtual uint32_t MinPacketLength() const = 0;
    virtual uint32_t MaxPacketLength() const = 0;
    // One whole packet of Length bytes. False when the packet shows that the stream is
    // out of step (the client then resynchronises).
    virtual bool ProcessPacket(char* Packet, uint32_t Length) = 0;
    // Status 6 to the owner: the stream was out of step and has been dropped.
    virtual void NotifyRcvDataError() = 0;
    virtual void SocketClosed() = 0;
    virtual void ReportError(const char* Text) = 0;
};

// The receiving end of a framed link: a base client whose read thread appends every chunk
// to a ring, and a processing thread that cuts one packet per 1 ms pass by the length in
// the frame head and hands it to the handler.
//
// A length the handler cannot accept, a packet it rejects, or a chunk that did not fit
// into the ring means the stream is out of step: the owner gets status 6 once, the ring is
// emptied and the connection closed, so that the owner's next ConnectServer starts at a
// packet boundary.
class FramedClient {
public:
    static constexpr size_t kHeadSize = 32;

    explicit FramedClient(FramedPacketHandler* Handler);
    ~FramedClient();
    FramedClient(const FramedClient&) = delete;
    FramedClient& operator=(const FramedClient&) = delete;

    // Creates the base client (sink, callbacks), initialises it and starts the processing
    // thread. False when any of it fails; nothing keeps running then.
    bool Init(const char* ServerIp, int ServerPort, BTMLogFunc LogFunc);
    void Deinit();
    bool ConnectServer();
    void DisconnectServer();

    // The ring writer (the base client's read thread) and one processing pass (the
    // processing thread). Public so that a receiver can be driven without sockets.
    void AppendChunk(const char* Data, size_t Length);
    // Work must hold at least the handler's largest packet. True when a packet was taken.
    bool ProcessOnePass(char* Work);

private:
    static void RcvCallbackAgent(const char* Data, ssize_t Length, void* UserData);
    static void SocketCloseAgent(void* UserData);
    static void* ProcessThreadAgent(void* Args);
    void ProcessThread();
    // Drops the connection the packet came from (unless the owner already replaced it).
    void Resynchronise(unsigned Generation);
    void ResetRing();

    FramedPacketHandler* m_Handler;
    BaseClientTransportModule* m_BCTM;
    PacketRing m_Ring;
    pthread_mutex_t m_BTMRcvProcessMutex;  // ring, overflow flag, generation
    pthread_mutex_t m_ConnectMutex;        // connect, disconnect and resynchronisation
    unsigned m_Generation;
    bool m_Overflow;
    std::atomic<bool> m_ThreadExit;
    std::atomic<int> m_BTMRcvProcessThreadWorking;
    pthread_t m_BTMRcvProcessThreadID;
};

#endif
