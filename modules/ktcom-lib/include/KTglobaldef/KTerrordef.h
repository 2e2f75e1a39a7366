#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace TovraneSpace {

// Where an error arose. Stored in 32 bits.
enum KTErrorSource : uint32_t {
    ErrorDef = 0,
    ErrorGlobal = 1,
    ErrorNetWork = 2,
};

// The framework's one error record. Number 0 means success.
class KTErrorDef {
public:
    KTErrorDef() = default;
    explicit KTErrorDef(KTErrorSource src) : m_ErrorSrc(src) {}
    KTErrorDef(KTErrorSource src, uint32_t no, std::string info)
        : m_ErrorSrc(src), m_ErrorNo(no), m_ErrorInfo(std::move(info)) {}
    KTErrorDef(const KTErrorDef&) = default;
    KTErrorDef(KTErrorDef&&) = default;
    KTErrorDef& operator=(const KTErrorDef&) = default;
    KTErrorDef& operator=(KTErrorDef&&) = default;

    // Spelled as the rest of the system calls it.
    bool IsSussess() const { return m_ErrorNo == 0; }

    void Copy(const KTErrorDef& other) {
        m_ErrorSrc = other.m_ErrorSrc;
        m_ErrorNo = other.m_ErrorNo;
        m_ErrorInfo = other.m_ErrorInfo;
    }
    void Copy(KTErrorDef&& other) {
        m_ErrorSrc = other.m_ErrorSrc;
        m_ErrorNo = other.m_ErrorNo;
        m_ErrorInfo = std::move(other.m_ErrorInfo);
    }

    KTErrorSource m_ErrorSrc = ErrorDef;
    uint32_t m_ErrorNo = 0;
    std::string m_ErrorInfo;
};

}  // namespace TovraneSpace
