/*
 * Shared core of the raw TCP transport: it stores and parses the server address, formats log lines
 * through an optional sink, and runs a read thread that calls the concrete class's RecvData in a
 * loop until m_ThreadExitFlag is raised. The working flags are the shutdown handshake.
 * StartReadThread raises the read flag before the thread exists, ReadThread lowers it as its last
 * step, and WaitThreadsLeft spins until both flags are down. A subclass must therefore raise the
 * exit flag before it waits.
 */
#include "BaseTransportModule.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DetachedThread.h"

// The exit flag starts raised, so a read thread started before the concrete class clears it leaves
// at once.
BaseTransportModule::BaseTransportModule()
    : m_LogFunc(nullptr),
      m_BTMType(BTMType_Server),
      m_ServerIp{},
      m_ServerPort(0),
      m_UserData(nullptr),
      m_ServerAddr{},
      m_SelectTimeout{0, kBTMWaitTimeoutMs * 1000},
      m_LocalSockFd(-1),
      m_ThreadExitFlag(true),
      m_ReadThreadWorkingFlag(false),
      m_WriteThreadWorkingFlag(false) {
    // The socket mutex is set up by the concrete class (recursive for the client).
    pthread_mutex_init(&m_SendMutex, nullptr);
}

BaseTransportModule::~BaseTransportModule() {
    pthread_mutex_destroy(&m_SendMutex);
    pthread_mutex_destroy(&m_SocketMutex);
}

void BaseTransportModule::Print(const char* Format, ...) {
    // vsnprintf cuts longer messages to fit the buffer. The sink gets no added newline, but
    // standard output does, so a message that ends in its own newline shows as a blank line there.
    char text[8092];
    va_list args;
    va_start(args, Format);
    vsnprintf(text, sizeof(text), Format, args);
    va_end(args);
    if (m_LogFunc != nullptr) {
        m_LogFunc("BTM, SOCKET, %s", text);
    } else {
        printf("BTM, SOCKET, %s\n", text);
    }
}

// Refills a select time-out with the 10 ms wait; select may change the timeval it is given, so it
// is reset before each use.
void BaseTransportModule::SetTimeout(timeval* Timeout) {
    Timeout->tv_sec = 0;
    Timeout->tv_usec = kBTMWaitTimeoutMs * 1000;
}

int BaseTransportModule::StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args) {
    return StartDetachedThread(ThreadID, Entry, Args);
}

bool BaseTransportModule::StoreAddress(const char* ServerIp, int ServerPort, void* UserData) {
    // Clearing first keeps the copy terminated, because strncpy writes no terminator when the text
    // fills all of its n bytes.
    memset(m_ServerIp, 0, sizeof(m_ServerIp));
    if (ServerIp != nullptr) {
        // Dotted-quad text is at most 15 characters; longer text is cut (and will not convert).
        strncpy(m_ServerIp, ServerIp, sizeof(m_ServerIp) - 1);
    }
    m_ServerPort = ServerPort;
    m_UserData = UserData;
    memset(&m_ServerAddr, 0, sizeof(m_ServerAddr));
    m_ServerAddr.sin_family = AF_INET;
    m_ServerAddr.sin_port = htons(static_cast<uint16_t>(ServerPort));
    if (inet_pton(AF_INET, m_ServerIp, &m_ServerAddr.sin_addr) != 1) {
        m_ServerAddr.sin_addr.s_addr = htonl(INADDR_ANY);
        return false;
    }
    return true;
}

void* BaseTransportModule::ReadThreadAgent(void* Args) {
    static_cast<BaseTransportModule*>(Args)->ReadThread();
    return nullptr;
}

bool BaseTransportModule::StartReadThread() {
    pthread_t id;
    m_ReadThreadWorkingFlag = true;
    if (StartThread(&id, ReadThreadAgent, this) != 0) {
        m_ReadThreadWorkingFlag = false;
        Print("StartThread, create read thread failed\n");
        return false;
    }
    return true;
}

void BaseTransportModule::ReadThread() {
    char* buffer = static_cast<char*>(malloc(kBTMBufferSize));
    if (buffer != nullptr) {
        while (!m_ThreadExitFlag.load()) {
            ssize_t size = 0;
            // The return value and size are ignored; each pass is one RecvData call followed by a
            // 1 ms pause.
            RecvData(buffer, &size);
            usleep(1000);
        }
        free(buffer);
    } else {
        Print("ReadThread, allocate receive buffer failed\n");
    }
    // Last touch of the object: the owner may destroy it as soon as it sees this.
    m_ReadThreadWorkingFlag = false;
}

void BaseTransportModule::WaitThreadsLeft() {
    // Polls every 1 ms with no time-out, so it blocks until each started thread has seen the exit
    // flag.
    while (m_ReadThreadWorkingFlag.load() || m_WriteThreadWorkingFlag.load()) {
        usleep(1000);
    }
}
