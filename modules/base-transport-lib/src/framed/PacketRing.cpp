/*
 * Fixed-size byte ring that copies in and out across the wrap point. m_RestSize counts free bytes,
 * so Unread is capacity minus m_RestSize, and a full ring is told apart from an empty one even
 * though both have equal positions.
 */
#include "PacketRing.h"

#include <cstdlib>
#include <cstring>

PacketRing::PacketRing(size_t Capacity)
    : m_Capacity(Capacity),
      m_WritePos(0),
      m_ReadPos(0),
      m_RestSize(static_cast<int>(Capacity)),
      m_Buffer(static_cast<char*>(calloc(Capacity, 1))) {
    if (m_Buffer == nullptr) {
        // With no buffer the capacity is 0, so Unread is 0 and Append refuses every chunk.
        m_RestSize = 0;
        m_Capacity = 0;
    }
}

PacketRing::~PacketRing() { free(m_Buffer); }

bool PacketRing::Append(const char* Data, size_t Length) {
    if (m_Buffer == nullptr || Length > static_cast<size_t>(m_RestSize)) {
        return false;
    }
    size_t pos = static_cast<size_t>(m_WritePos);
    // For example, with capacity 16, write position 14 and length 7, two bytes go to 14 and 15,
    // five go to 0 to 4, and the new position is 21 % 16 = 5.
    size_t first = m_Capacity - pos;
    if (first > Length) {
        first = Length;
    }
    memcpy(m_Buffer + pos, Data, first);
    if (Length > first) {
        memcpy(m_Buffer, Data + first, Length - first);
    }
    m_WritePos = static_cast<int>((pos + Length) % m_Capacity);
    m_RestSize -= static_cast<int>(Length);
    return true;
}

void PacketRing::CopyOut(size_t From, char* Out, size_t Length) const {
    // Same split as Append: the part up to the end of the buffer, then the rest from its start.
    size_t first = m_Capacity - From;
    if (first > Length) {
        first = Length;
    }
    memcpy(Out, m_Buffer + From, first);
    if (Length > first) {
        memcpy(Out + first, m_Buffer, Length - first);
    }
}

bool PacketRing::PeekU32(uint32_t* Value) const {
    if (Unread() < sizeof(uint32_t)) {
        return false;
    }
    char bytes[sizeof(uint32_t)];
    CopyOut(static_cast<size_t>(m_ReadPos), bytes, sizeof(bytes));
    memcpy(Value, bytes, sizeof(bytes));
    return true;
}

bool PacketRing::Take(char* Out, size_t Length) {
    if (Length > Unread()) {
        return false;
    }
    CopyOut(static_cast<size_t>(m_ReadPos), Out, Length);
    m_ReadPos = static_cast<int>((static_cast<size_t>(m_ReadPos) + Length) % m_Capacity);
    // Consumed bytes become free space again; the data is not cleared.
    m_RestSize += static_cast<int>(Length);
    return true;
}

void PacketRing::Reset() {
    m_WritePos = 0;
    m_ReadPos = 0;
    m_RestSize = static_cast<int>(m_Capacity);
}
