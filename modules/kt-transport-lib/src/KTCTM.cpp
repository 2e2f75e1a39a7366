/*
 * Pairs a framed client with a KTFrameResultHandler that turns received packets into the user's
 * callbacks. Init first tears down any earlier link, then builds the handler and the client, and
 * releases both again if the client fails to start. Deinit stops and deletes the client before
 * deleting the handler it uses. ConnectServer fails while no client exists.
 */
#include "KTFrameResultHandler.h"
#include "KTTransportModule.h"
#include "framed/FramedClient.h"

#include "KTglobaldef/KTlog.h"

KTCTM::KTCTM() : m_Handler(nullptr), m_BCTM(nullptr) {}

KTCTM::~KTCTM() { Deinit(); }

int KTCTM::Init(const char* ServerIP, int ServerPort, KTTMClientSocketCloseCallback SocketCloseCallback,
                KTTMClientRcvCallback RcvCallback, void* UserData) {
    Deinit();
    m_Handler = new KTFrameResultHandler(SocketCloseCallback, RcvCallback, UserData);
    m_BCTM = new FramedClient(m_Handler);
    if (!m_BCTM->Init(ServerIP, ServerPort, BCTMPrintLog)) {
        LogError << "KTCTM Init failed" << streamEndl;
        Deinit();
        return KTTMErrorCode_GeneralError;
    }
    return KTTMErrorCode_Normal;
}

void KTCTM::Deinit() {
    if (m_BCTM != nullptr) {
        m_BCTM->Deinit();
        delete m_BCTM;
        m_BCTM = nullptr;
    }
    delete m_Handler;
    m_Handler = nullptr;
}

int KTCTM::ConnectServer() {
    if (m_BCTM == nullptr || !m_BCTM->ConnectServer()) {
        return KTTMErrorCode_GeneralError;
    }
    return KTTMErrorCode_Normal;
}

int KTCTM::DisconnectServer() {
    if (m_BCTM != nullptr) {
        m_BCTM->DisconnectServer();
    }
    return KTTMErrorCode_Normal;
}
