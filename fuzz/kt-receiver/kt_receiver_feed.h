#pragma once

// Feeds arbitrary bytes to the frame-result receiver with a given receive callback: the
// ring and packet cutter in chunks (sizes from the first byte), then the packet check on
// a buffer of exactly the input's size, so that any read past a packet is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "KTFrameResultHandler.h"
#include "KTTransportModule.h"
#include "framed/FramedClient.h"

class FrameResultFeeder {
public:
    explicit FrameResultFeeder(KTTMClientRcvCallback Callback) : m_Handler(nullptr, Callback, nullptr) {}

    void Feed(const uint8_t* data, size_t size) {
        m_Client.DisconnectServer();  // empty ring for every input
        const size_t chunk = size > 0 ? 1 + data[0] % 97 : 1;
        for (size_t off = 0; off < size; off += chunk) {
            const size_t n = size - off < chunk ? size - off : chunk;
            m_Client.AppendChunk(reinterpret_cast<const char*>(data) + off, n);
            while (m_Client.ProcessOnePass(m_Work.get())) {
            }
        }
        if (size > 0) {
            std::unique_ptr<char[]> packet(new char[size]);
            memcpy(packet.get(), data, size);
            m_Handler.ProcessPacket(packet.get(), static_cast<uint32_t>(size));
        }
    }

private:
    KTFrameResultHandler m_Handler;
    FramedClient m_Client{&m_Handler};
    std::unique_ptr<char[]> m_Work{new char[4u * 1024u * 1024u + 8u]};
};
