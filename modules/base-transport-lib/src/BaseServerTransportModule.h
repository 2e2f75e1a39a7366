#ifndef BASE_SERVER_TRANSPORT_MODULE_H
#define BASE_SERVER_TRANSPORT_MODULE_H

#include "BaseTransportModule.h"

#include <list>
#include <vector>

typedef struct tagSockInfo {
    int SockFd;
    sockaddr_in SockAddr;
} SockInfo;

typedef void (*BTMServerRcvCallback)(const SockInfo* client, const char* data, ssize_t length, void* userData);
typedef void (*BTMServerAcceptCallback)(void* userData);

// Clients a server keeps at most unless told otherwise (SetMaxClients).
constexpr size_t kBTMDefaultMaxClients = 32;

// TCP server: accepts clients on a thread of its own and sends one buffer to all of them.
//
// A client that took only part of a buffer (a slow reader, or a broken connection) is
// dropped after the send pass: the stream has no start marker, so it could never find
// the next frame again. A client that took nothing stays.
class BaseServerTransportModule : public BaseTransportModule {
public:
    BaseServerTransportModule();
    ~BaseServerTransportModule() override;

    bool Init(const char* ServerIp, int ServerPort, void* UserData) override;
    void Deinit() override;
    bool SendData(const char* SendBuffer, size_t SendBufferSize) override;

    void RegisterRcvCallback(BTMServerRcvCallback RcvCallback, BTMServerAcceptCallback AcceptCallback);
    // Clients beyond this count are refused (closed at once, with a log line).
    void SetMaxClients(size_t MaxClients) { m_MaxClients = MaxClients; }
    size_t GetClientCount();
    // The port the server listens on (useful after binding port 0).
    int GetLocalPort() const;

protected:
    bool RecvData(char* RecvBuffer, ssize_t* RecvSize) override;

private:
    size_t AddClient(int* ClientSockFd, sockaddr_in* ClientSockAddr);
    // Found (optional) tells whether the socket was still listed; only then does the
    // caller own its closing.
    size_t RemoveClient(int SockFd, bool* Found = nullptr);
    size_t RemoveClient(std::list<tagSockInfo>::iterator& Position);
    // List changes with both locks already held; true when the socket was listed.
    bool RemoveClientLocked(int SockFd);
    static void* AcceptThreadAgent(void* Args);
    void AcceptThread();
    bool Accpet();
    static int GetMaxSockFd(const std::list<tagSockInfo>& List);
    void CloseDroppedSockets();

    std::atomic<bool> m_AcceptThreadWorkingFlag;
    std::list<tagSockInfo> m_ClientSockInfoList;
    int m_MaxClientSockFd;
    BTMServerRcvCallback m_RcvCallback;
    BTMServerAcceptCallback m_AcceptCallback;
    std::atomic<size_t> m_MaxClients;
    // Sockets taken out of the list by SendData; the read thread closes them on its next
    // pass, so that no descriptor is closed while the read thread may still poll it.
    std::vector<int> m_DroppedSockFds;
};

#endif
