#pragma once

// Helpers shared by the readers and writers of the configuration text.

#include <cstring>
#include <string>

#include "osal/xxx_memory.h"

namespace configuration_text {

// Longest line the writer produces, CR LF included.
constexpr size_t kMaxLineLength = 4095;
// Deepest nesting of container records that is read or written.
constexpr int32_t kMaxRecordLevel = 64;

constexpr char kSetOpen[] = "<cd_configurations";
constexpr char kSetClose[] = "</cd_configurations>";
constexpr char kConfigurationOpen[] = "<configuration";
constexpr char kConfigurationClose[] = "</configuration>";
constexpr char kModuleOpen[] = "<module";
constexpr char kModuleClose[] = "</module>";
constexpr char kRecordOpen[] = "<record";
constexpr char kRecordClose[] = "</record>";
constexpr char kValueEnd[] = "></record>";
constexpr char kName[] = "name=";
constexpr char kType[] = "type=";
constexpr char kValue[] = "value=";

template <size_t N>
constexpr size_t Len(const char (&)[N]) {
    return N - 1;
}

inline const char* Find(const char* from, const char* needle) {
    return from == nullptr ? nullptr : std::strstr(from, needle);
}

inline const char* Chars(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

// A zero-terminated copy of [begin, begin + size) into `out`; false when memory is short.
inline bool AssignText(SafePtr<unsigned char, DefaultObjectsDeleter>& out, const char* begin, size_t size) {
    unsigned char* copy = new (std::nothrow) unsigned char[size + 1];
    if (copy == nullptr) {
        return false;
    }
    if (size != 0) {
        std::memcpy(copy, begin, size);
    }
    copy[size] = 0;
    out = copy;
    return true;
}

inline const char* TextOf(const SafePtr<unsigned char, DefaultObjectsDeleter>& text) {
    return text.GetPtr() == nullptr ? "" : reinterpret_cast<const char*>(text.GetPtr());
}

// True when `text` contains none of the element tags the reader searches for.
inline bool FreeOfTags(const char* text, size_t size) {
    const char* const kTags[] = {kSetOpen,    kSetClose,    kConfigurationOpen, kConfigurationClose,
                                 kModuleOpen, kModuleClose, kRecordOpen,        kRecordClose};
    std::string s(text, size);
    for (const char* tag : kTags) {
        if (s.find(tag) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Appends one line to the output (when there is one) and counts it; false when it
// is too long.
inline bool EmitLine(const std::string& line, uint8_t* Buffer, size_t* written) {
    if (line.size() > kMaxLineLength) {
        return false;
    }
    if (Buffer != nullptr) {
        std::memcpy(Buffer + *written, line.data(), line.size());
    }
    *written += line.size();
    return true;
}

}  // namespace configuration_text

namespace configuration_text {

// First occurrence of `needle` that starts in [from, limit); null when none.
inline const char* FindBefore(const char* from, const char* limit, const char* needle) {
    if (from == nullptr || limit == nullptr || limit <= from) {
        return nullptr;
    }
    const size_t n = std::strlen(needle);
    const size_t span = static_cast<size_t>(limit - from) + n - 1;
    // The text is zero-terminated: never look past its end.
    const size_t avail = strnlen(from, span);
    return static_cast<const char*>(memmem(from, avail, needle, n));
}

// Names of the set, configurations and modules end at the first '>' (which the
// writer puts right after them: no tag may form with it either).
inline bool ElementNameFits(const char* name) {
    const std::string line = std::string(name) + ">";
    return std::strchr(name, '>') == nullptr && FreeOfTags(line.data(), line.size());
}

// Record names end at the first space.
inline bool RecordNameFits(const char* name) {
    const size_t size = std::strlen(name);
    return std::strchr(name, ' ') == nullptr && FreeOfTags(name, size);
}

// A value ends at the first "></record>".
inline bool ValueFits(const char* value, size_t size) {
    if (std::memchr(value, 0, size) != nullptr) {
        return false;
    }
    std::string line(value, size);
    line += '>';
    if (!FreeOfTags(line.data(), line.size())) {
        return false;
    }
    line += kValueEnd + 1;
    return line.find(kValueEnd) == size;
}

}  // namespace configuration_text
