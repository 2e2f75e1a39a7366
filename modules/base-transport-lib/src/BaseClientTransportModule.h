#ifndef BASE_CLIENT_TRANSPORT_MODULE_H
#define BASE_CLIENT_TRANSPORT_MODULE_H

#include "BaseTransportModule.h"

// TCP client. Order of use: construct, register callbacks and sink, Init, ConnectServer;
// then SendData, DisconnectServer/ConnectServer to reconnect; Deinit; destroy.
//
// The callbacks run on the read thread while it holds the connection lock, so bytes of a
// connection never reach the callback after DisconnectServer or ConnectServer returned.
// A callback may call DisconnectServer/ConnectServer itself, but must not wait for another
// thread that does.
class BaseClientTransportModule : public BaseTransportModule {
public:
    BaseClientTransportModule();
    ~BaseClientTransportModule() override;

    bool Init(const char* ServerIp, int ServerPort, void* UserData) override;
    void Deinit() override;
    bool SendData(const char* SendBuffer, size_t SendBufferSize) override;

    bool ConnectServer();
    void DisconnectServer();
    bool IsConnected() const { return m_ServerConnected.load(); }

    void RegisterSocketCloseCallback(BTMClientSocketCloseCallback Callback) { m_SocketCloseCallback = Callback; }
    void RegisterRcvCallback(BTMClientRcvCallback Callback) { m_RcvCallback = Callback; }

protected:
    bool RecvData(char* RecvBuffer, ssize_t* RecvSize) override;

private:
    bool CreateSocket();
    void CloseSocket();

    BTMClientSocketCloseCallback m_SocketCloseCallback;
    BTMClientRcvCallback m_RcvCallback;
    std::atomic<bool> m_ServerConnected;
    // The last Init was given a dotted IPv4 address (guarded by m_SocketMutex).
    bool m_AddressValid;
};

#endif
