/*
 * Declares the object a server handle points to. It owns a BaseServerTransportModule and a heap
 * send buffer in which each report is framed before the transport sends it.
 */
#ifndef PALKT_SERVER_H
#define PALKT_SERVER_H

#include "BaseServerTransportModule.h"
#include "PALKTransportModule.h"

// The server behind a server handle.
class BSTMInfo {
public:
    BSTMInfo();
    ~BSTMInfo();
    // Copying is disabled because a copy would share m_SendBuffer, and both destructors would then
    // free it.
    BSTMInfo(const BSTMInfo&) = delete;
    BSTMInfo& operator=(const BSTMInfo&) = delete;

    int Init(int ServerPort, PALKTLogFunc LogFunc, const char* BindIp);
    void Deinit();
    int SendData(const char* Buffer, size_t BufferLength);
    int GetLocalPort() const { return m_BSTM.GetLocalPort(); }
    size_t GetClientCount() { return m_BSTM.GetClientCount(); }
    void SetMaxClients(size_t MaxClients) { m_BSTM.SetMaxClients(MaxClients); }

private:
    PALKTLogFunc m_LogFunc;
    BaseServerTransportModule m_BSTM;
    char* m_SendBuffer;
    // The capacity of m_SendBuffer in bytes. It starts at 4 MiB and SendData only ever raises it.
    size_t m_SendBufferLength;
};

#endif
