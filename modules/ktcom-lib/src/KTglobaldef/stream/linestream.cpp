/*
 * Builds each log line in a buffer taken from a shared LineBuffer pool. A LineStream takes its
 * buffer when it is constructed, and the operator<< overloads append text, integers, floats, time
 * stamps and errors to it. The owner then either Releases the buffer, handing it to a file queue,
 * or lets the destructor return it to the pool. Assigning one stream to another hands the buffer
 * over and leaves the source empty. Appending to a stream that has no buffer does nothing, so a
 * released stream stays silent until ReNew.
 */
#include "KTglobaldef/stream/linestream.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace TovraneSpace {

// These are tag values: writing streamTime appends the current time stamp, and writing streamEndl
// appends a newline.
const StreaTime_t streamTime{};
const StreaEndl_t streamEndl{};

ObjectPool<LineBuffer>& GetLineBufferPool() {
    static ObjectPool<LineBuffer> pool(512);
    return pool;
}

// Copy assignment moves the buffer: the source loses it, so no two streams ever own the same
// buffer.
BaseStream& BaseStream::operator=(BaseStream& other) {
    if (this != &other) {
        // Whatever this stream held is not a line any more: give it back.
        LineStream::FreeBuffer(m_Buffer);
        Move(other);
    }
    return *this;
}

// The rvalue form runs the same code as the copy form.
BaseStream& BaseStream::operator=(BaseStream&& other) { return operator=(other); }

// A stream whose buffer was released, or never obtained, ignores the text it is given.
const BaseStream& BaseStream::append(const uint8_t* text) const {
    if (m_Buffer != nullptr) m_Buffer->append(text);
    return *this;
}

BaseBuffer* BaseStream::Release() {
    BaseBuffer* buf = m_Buffer;
    m_Buffer = nullptr;
    return buf;
}

// Self-move does nothing. Otherwise this stream's pointer is overwritten without being freed,
// which is why operator= frees it first.
void BaseStream::Move(BaseStream& other) {
    if (this == &other) return;
    m_Buffer = other.Release();
}

LineStream::LineStream() { m_Buffer = GetLineBufferPool().GetObject(); }

LineStream::~LineStream() { FreeBuffer(m_Buffer); }

// The copy is a fresh pool buffer with the same bytes, owned by the caller. LogStream uses it to
// send one line to both the run file and the dbg file.
BaseBuffer* LineStream::CopyBuffer() {
    if (m_Buffer == nullptr) return nullptr;
    BaseBuffer* copy = GetLineBufferPool().GetObject();
    if (m_Buffer->Length() > 0) copy->append(m_Buffer->GetData(), m_Buffer->Length());
    return copy;
}

// ReNew acts only after a Release. A stream that still holds a buffer keeps it, so Flush can reuse
// the stream for the next line.
void LineStream::ReNew() {
    if (m_Buffer == nullptr) m_Buffer = GetLineBufferPool().GetObject();
}

// Pool buffers go back to the pool, and any other BaseBuffer is deleted. In both cases the
// caller's pointer is nulled, so a second call does nothing.
void LineStream::FreeBuffer(BaseBuffer*& buf) {
    if (buf == nullptr) return;
    if (LineBuffer* line = dynamic_cast<LineBuffer*>(buf)) {
        GetLineBufferPool().ReturnObject(line);
    } else {
        delete buf;
    }
    buf = nullptr;
}

namespace {
const uint8_t* U8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Integers are written with std::to_chars: the same digits as printf's %d / %u / %lld /
// %llu, without its format parsing (the packet road writes several per packet).
template <typename T>
const BaseStream& formatInteger(const BaseStream& s, T v) {
    char tmp[32];
    // One byte is held back for the terminator. A 64-bit value needs at most 20 digits plus a
    // sign, which fits in 31 bytes.
    const std::to_chars_result r = std::to_chars(tmp, tmp + sizeof(tmp) - 1, v);
    *r.ptr = '\0';
    return s.append(U8(tmp));
}

const BaseStream& formatFloat(const BaseStream& s, const char* fmt, double v) {
    char tmp[32];
    // The buffer is zeroed so it is terminated even if snprintf writes nothing.
    memset(tmp, 0, sizeof(tmp));
    snprintf(tmp, sizeof(tmp), fmt, v);
    return s.append(U8(tmp));
}
}  // namespace

const BaseStream& operator<<(const BaseStream& s, const uint8_t* text) { return s.append(text); }

const BaseStream& operator<<(const BaseStream& s, const int8_t* text) {
    return s.append(reinterpret_cast<const uint8_t*>(text));
}

const BaseStream& operator<<(const BaseStream& s, const std::string& text) {
    return s.append(U8(text.c_str()));
}

const BaseStream& operator<<(const BaseStream& s, const StreaTime_t&) {
    char buf[TIME_FORMAT_SIZE];
    memset(buf, 0, sizeof(buf));
    GetFormatMSecTimeStr(buf);
    return s.append(U8(buf));
}

const BaseStream& operator<<(const BaseStream& s, const StreaEndl_t&) { return s.append(U8("\n")); }

const BaseStream& operator<<(const BaseStream& s, bool v) { return s.append(U8(v ? "true" : "false")); }

// 8-bit and 16-bit values are widened so they print as numbers rather than characters: int8_t 65
// gives "65", not "A".
const BaseStream& operator<<(const BaseStream& s, int8_t v) { return formatInteger(s, static_cast<int>(v)); }
const BaseStream& operator<<(const BaseStream& s, uint8_t v) { return formatInteger(s, static_cast<unsigned>(v)); }
const BaseStream& operator<<(const BaseStream& s, int16_t v) { return formatInteger(s, static_cast<int>(v)); }
const BaseStream& operator<<(const BaseStream& s, uint16_t v) { return formatInteger(s, static_cast<unsigned>(v)); }
const BaseStream& operator<<(const BaseStream& s, int32_t v) { return formatInteger(s, v); }
const BaseStream& operator<<(const BaseStream& s, uint32_t v) { return formatInteger(s, v); }
const BaseStream& operator<<(const BaseStream& s, int64_t v) {
    return formatInteger(s, static_cast<long long>(v));
}
const BaseStream& operator<<(const BaseStream& s, uint64_t v) {
    return formatInteger(s, static_cast<unsigned long long>(v));
}
const BaseStream& operator<<(const BaseStream& s, long long v) { return formatInteger(s, v); }
const BaseStream& operator<<(const BaseStream& s, unsigned long long v) { return formatInteger(s, v); }
// A float prints in fixed notation (3.5 gives 3.500000), while a double prints in exponent
// notation (3.5 gives 3.500000e+00).
const BaseStream& operator<<(const BaseStream& s, float v) {
    return formatFloat(s, "%f", static_cast<double>(v));
}
const BaseStream& operator<<(const BaseStream& s, double v) { return formatFloat(s, "%e", v); }

// Example: source 1, number 2 and info "Repeat run" give errSrc=1,errNo=2,errInfo=Repeat run.
const BaseStream& operator<<(const BaseStream& s, const KTErrorDef& err) {
    std::string text = "errSrc=" + std::to_string(static_cast<uint32_t>(err.m_ErrorSrc)) +
                       ",errNo=" + std::to_string(err.m_ErrorNo) + ",errInfo=" + err.m_ErrorInfo;
    return s.append(U8(text.c_str()));
}

// Reads the elapsed time without resetting it, producing text such as InitOneDelay=12ms followed
// by a space.
const BaseStream& operator<<(const BaseStream& s, MSecDelay& delay) {
    s << delay.GetName() << std::string("=") << static_cast<uint64_t>(delay.CalInterval());
    return s << std::string("ms ");
}

}  // namespace TovraneSpace
