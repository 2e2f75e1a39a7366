// Checks and decodes the KT packets that the result client cuts out of its stream.
#ifndef KT_FRAME_RESULT_HANDLER_H
#define KT_FRAME_RESULT_HANDLER_H

#include "KTTransportModule.h"
#include "framed/FramedClient.h"

// Packet handler for the framed client: the min and max lengths bound what it cuts from the
// stream, ProcessPacket checks and delivers each packet, and the other hooks forward errors,
// closes and log text to the user.
class KTFrameResultHandler : public FramedPacketHandler {
public:
    KTFrameResultHandler(KTTMClientSocketCloseCallback CloseCallback, KTTMClientRcvCallback RcvCallback,
                         void* UserData)
        : m_SocketCloseCallback(CloseCallback), m_UserRcvCallback(RcvCallback), m_UserData(UserData) {}

    uint32_t MinPacketLength() const override { return kKTPacketFixedLength; }
    uint32_t MaxPacketLength() const override { return kKTMaxPacketLength; }
    bool ProcessPacket(char* Packet, uint32_t Length) override;
    void NotifyRcvDataError() override;
    void SocketClosed() override;
    void ReportError(const char* Text) override;

private:
    bool DecodeRcvDataBody(char* Body, uint32_t CmdType);

    // Either callback may be null and is then skipped; m_UserData goes back to both unchanged.
    KTTMClientSocketCloseCallback m_SocketCloseCallback;
    KTTMClientRcvCallback m_UserRcvCallback;
    void* m_UserData;
};

#endif
