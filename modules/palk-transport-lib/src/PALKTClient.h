/*
 * Declares the client side of the transport: PALKTReportHandler is a FramedPacketHandler that
 * holds the user's log, close and receive callbacks with their user data. BCTMInfo owns one such
 * handler and one FramedClient behind a client handle, and it cannot be copied.
 */
#ifndef PALKT_CLIENT_H
#define PALKT_CLIENT_H

#include "PALKTransportModule.h"
#include "framed/FramedClient.h"

// Checks the reports that the client cuts out of its stream.
class PALKTReportHandler : public FramedPacketHandler {
public:
    PALKTReportHandler(PALKTLogFunc LogFunc, PALKTClientSocketCloseCallback CloseCallback,
                       PALKTClientRcvCallback RcvCallback, void* UserData)
        : m_LogFunc(LogFunc), m_SocketCloseCallback(CloseCallback), m_UserRcvCallback(RcvCallback),
          m_UserData(UserData) {}

    uint32_t MinPacketLength() const override { return 33; }
    uint32_t MaxPacketLength() const override { return kPALKTMaxPacketLength; }
    bool ProcessPacket(char* Packet, uint32_t Length) override;
    void NotifyRcvDataError() override;
    void SocketClosed() override;
    void ReportError(const char* Text) override;

private:
    PALKTLogFunc m_LogFunc;
    PALKTClientSocketCloseCallback m_SocketCloseCallback;
    PALKTClientRcvCallback m_UserRcvCallback;
    void* m_UserData;
};

// The client behind a client handle.
class BCTMInfo {
public:
    BCTMInfo(PALKTLogFunc LogFunc, PALKTClientSocketCloseCallback CloseCallback, PALKTClientRcvCallback RcvCallback,
             void* UserData);
    ~BCTMInfo();
    BCTMInfo(const BCTMInfo&) = delete;
    BCTMInfo& operator=(const BCTMInfo&) = delete;

    int Init(const char* ServerIP, int ServerPort);
    void Deinit();
    int ConnectServer();
    int DisconnectServer();

private:
    PALKTLogFunc m_LogFunc;
    // Declared before m_BCTM, so the handler is constructed before the client and destroyed after
    // it.
    PALKTReportHandler m_Handler;
    FramedClient m_BCTM;
};

#endif
