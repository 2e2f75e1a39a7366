#pragma once

#include <cstdint>
#include <string>

#include "KTglobaldef/KTerrordef.h"
#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/stream/ktbuffer.h"

namespace TovraneSpace {

// A stream owns at most one line buffer; copying or assigning a stream moves the
// buffer (the source is left without one and appends nothing afterwards).
class BaseStream {
public:
    BaseStream() = default;
    BaseStream(BaseStream& other) { Move(other); }
    BaseStream(BaseStream&& other) { Move(other); }
    BaseStream& operator=(BaseStream& other);
    BaseStream& operator=(BaseStream&& other);
    virtual ~BaseStream() {}

    virtual void Flush() = 0;
    virtual BaseBuffer* CopyBuffer() = 0;

    const BaseStream& append(const uint8_t* text) const;
    BaseBuffer* Release();
    void Move(BaseStream& other);
    void Move(BaseStream&& other) { Move(other); }

    // The buffer (tests and the file code read it).
    BaseBuffer* GetBuffer() const { return m_Buffer; }

protected:
    BaseBuffer* m_Buffer = nullptr;
};

// A stream whose buffer comes from the line-buffer pool.
class LineStream : public BaseStream {
public:
    LineStream();
    LineStream(LineStream& other) : BaseStream(other) {}
    LineStream(LineStream&& other) : BaseStream(other) {}
    LineStream& operator=(LineStream& other) { BaseStream::operator=(other); return *this; }
    LineStream& operator=(LineStream&& other) { BaseStream::operator=(other); return *this; }
    ~LineStream() override;

    BaseBuffer* CopyBuffer() override;
    void ReNew();
    // Line buffers go back to the pool, other buffers are deleted; the pointer becomes null.
    static void FreeBuffer(BaseBuffer*& buf);
};

struct StreaTime_t {};
struct StreaEndl_t {};
extern const StreaTime_t streamTime;
extern const StreaEndl_t streamEndl;

const BaseStream& operator<<(const BaseStream& s, const uint8_t* text);
const BaseStream& operator<<(const BaseStream& s, const int8_t* text);
const BaseStream& operator<<(const BaseStream& s, const std::string& text);
const BaseStream& operator<<(const BaseStream& s, const StreaTime_t& t);
const BaseStream& operator<<(const BaseStream& s, const StreaEndl_t& e);
const BaseStream& operator<<(const BaseStream& s, bool v);
const BaseStream& operator<<(const BaseStream& s, int8_t v);
const BaseStream& operator<<(const BaseStream& s, uint8_t v);
const BaseStream& operator<<(const BaseStream& s, int16_t v);
const BaseStream& operator<<(const BaseStream& s, uint16_t v);
const BaseStream& operator<<(const BaseStream& s, int32_t v);
const BaseStream& operator<<(const BaseStream& s, uint32_t v);
const BaseStream& operator<<(const BaseStream& s, int64_t v);
const BaseStream& operator<<(const BaseStream& s, uint64_t v);
const BaseStream& operator<<(const BaseStream& s, long long v);
const BaseStream& operator<<(const BaseStream& s, unsigned long long v);
const BaseStream& operator<<(const BaseStream& s, float v);
const BaseStream& operator<<(const BaseStream& s, double v);
const BaseStream& operator<<(const BaseStream& s, const KTErrorDef& err);
const BaseStream& operator<<(const BaseStream& s, MSecDelay& delay);

// Plain character strings go through the std::string form (without this overload a
// literal would convert to bool).
inline const BaseStream& operator<<(const BaseStream& s, const char* text) {
    return s.append(reinterpret_cast<const uint8_t*>(text ? text : ""));
}
inline const BaseStream& operator<<(const BaseStream& s, char* text) {
    return s << static_cast<const char*>(text);
}

// The part of a source path after its last '/' (a pointer into the path itself, so a
// line's starter copies nothing).
template <size_t N>
const char* GetFileName(const char (&path)[N]) {
    const char* name = path;
    for (size_t i = 0; i < N && path[i] != '\0'; ++i) {
        if (path[i] == '/') name = path + i + 1;
    }
    return name;
}
inline std::string GetFileName(const std::string& p) {
    size_t pos = p.rfind('/');
    return pos == std::string::npos ? p : p.substr(pos + 1);
}

}  // namespace TovraneSpace
