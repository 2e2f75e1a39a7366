#ifndef FRAMED_PACKET_RING_H
#define FRAMED_PACKET_RING_H

#include <cstddef>
#include <cstdint>

// Byte ring of a framed receiver. Not locked: its owner guards it.
class PacketRing {
public:
    static constexpr size_t kDefaultCapacity = 4u * 1024u * 1024u;

    explicit PacketRing(size_t Capacity = kDefaultCapacity);
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    bool Valid() const { return m_Buffer != nullptr; }
    size_t Capacity() const { return m_Capacity; }
    size_t Unread() const { return m_Capacity - static_cast<size_t>(m_RestSize); }

    // Appends the whole chunk, wrapping at the end; false (nothing kept) when it does not fit.
    bool Append(const char* Data, size_t Length);
    // The 32-bit host-order value at the read position (read across the end); needs 4 unread bytes.
    bool PeekU32(uint32_t* Value) const;
    // Copies Length unread bytes out and consumes them; false when fewer are unread.
    bool Take(char* Out, size_t Length);
    // Throws every unread byte away.
    void Reset();

private:
    void CopyOut(size_t From, char* Out, size_t Length) const;

    size_t m_Capacity;
    int m_WritePos;
    int m_ReadPos;
    int m_RestSize;
    char* m_Buffer;
};

#endif
