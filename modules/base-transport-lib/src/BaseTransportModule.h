// Raw TCP transport: an abstract base with a read thread, a client that connects to one
// server and a server that accepts many clients. No framing: bytes arrive in whatever
// chunks the socket delivers.
#ifndef BASE_TRANSPORT_MODULE_H
#define BASE_TRANSPORT_MODULE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

enum BTMType {
    BTMType_Server = 0,
    BTMType_Client = 1,
};

typedef void (*BTMLogFunc)(const char* format, ...);
typedef void (*BTMClientRcvCallback)(const char* data, ssize_t length, void* userData);
typedef void (*BTMClientSocketCloseCallback)(void* userData);

// Poll/select time-out of every wait of the transport, in milliseconds.
constexpr int kBTMWaitTimeoutMs = 10;
// Size of a read thread's receive buffer and of the socket buffers.
constexpr size_t kBTMBufferSize = 4u * 1024u * 1024u;

class BaseTransportModule {
public:
    BaseTransportModule();
    virtual ~BaseTransportModule();

    BaseTransportModule(const BaseTransportModule&) = delete;
    BaseTransportModule& operator=(const BaseTransportModule&) = delete;

    virtual bool Init(const char* ServerIp, int ServerPort, void* UserData) = 0;
    virtual void Deinit() = 0;
    virtual bool SendData(const char* SendBuffer, size_t SendBufferSize) = 0;

    void RegisterLogFunc(BTMLogFunc LogFunc) { m_LogFunc = LogFunc; }

protected:
    virtual void Print(const char* Format, ...) __attribute__((format(printf, 2, 3)));
    // Called by the read thread only.
    virtual bool RecvData(char* RecvBuffer, ssize_t* RecvSize) = 0;

    void SetTimeout(timeval* Timeout);
    static int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args);
    static void* ReadThreadAgent(void* Args);
    void ReadThread();
    // Starts the read thread; the working flag is raised before the thread exists so that
    // a Deinit right after Init still waits for it.
    bool StartReadThread();
    void WaitThreadsLeft();
    // Copies the address text and fills m_ServerAddr; false when the text is not a dotted
    // IPv4 address (the address is then 0.0.0.0, which a server binds to and a client
    // refuses).
    bool StoreAddress(const char* ServerIp, int ServerPort, void* UserData);

    BTMLogFunc m_LogFunc;
    BTMType m_BTMType;
    char m_ServerIp[32];
    int m_ServerPort;
    void* m_UserData;
    sockaddr_in m_ServerAddr;
    timeval m_SelectTimeout;
    int m_LocalSockFd;
    std::atomic<bool> m_ThreadExitFlag;
    std::atomic<bool> m_ReadThreadWorkingFlag;
    std::atomic<bool> m_WriteThreadWorkingFlag;
    pthread_mutex_t m_SocketMutex;
    pthread_mutex_t m_SendMutex;
};

#endif
