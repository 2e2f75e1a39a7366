/*
 * Provides POSIX versions of helpers with Windows-style signatures: fopen_s and wfopen_s, a
 * per-call iconv conversion, narrow and wide text to xstring, and a monotonic clock read as a
 * timeval or as microseconds.
 */
#include "osal/cross_platform_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iconv.h>

#include "osal/xxx_memory.h"

int32_t fopen_s(FILE** File, const char_t* FileName, const char_t* Mode) {
    if (File == nullptr) {
        return EINVAL;
    }
    // errno is cleared first so that a successful open normally returns 0.
    errno = 0;
    *File = std::fopen(FileName, Mode);
    return errno;
}

int32_t wfopen_s(FILE** File, const wchar_t* FileName, const wchar_t* Mode) {
    // The buffers are zeroed and wcstombs is limited to size - 1, so each text stays
    // zero-terminated even when cut short. A null name or mode is passed on as "".
    char name[4096];
    char mode[4096];
    std::memset(name, 0, sizeof(name));
    std::memset(mode, 0, sizeof(mode));
    if (FileName != nullptr) {
        std::wcstombs(name, FileName, sizeof(name) - 1);
    }
    if (Mode != nullptr) {
        std::wcstombs(mode, Mode, sizeof(mode) - 1);
    }
    return fopen_s(File, name, mode);
}

int32_t CodeConvert(const char_t* FromCharset, const char_t* ToCharset, char_t* InBuf, size_t& InLen,
                    char_t* OutBuf, size_t& OutLen) {
    // iconv_open takes the target charset first. The converter is opened and closed on every call.
    iconv_t cd = iconv_open(ToCharset, FromCharset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return -1;
    }
    if (OutBuf != nullptr) {
        // Zeroing OutBuf leaves the converted text zero-terminated whenever the output did not
        // fill the whole buffer.
        std::memset(OutBuf, 0, OutLen);
    }
    char* in = InBuf;
    char* out = OutBuf;
    size_t rc = iconv(cd, &in, &InLen, &out, &OutLen);
    iconv_close(cd);
    return rc == static_cast<size_t>(-1) ? -1 : 0;
}

xstring C2T(const char_t* Source, size_t /*Length*/) {
    if (Source == nullptr) {
        return xstring();
    }
    return xstring(Source);
}

xstring W2T(const wchar_t* Source, size_t Length) {
    if (Source == nullptr || Length == 0) {
        return xstring();
    }
    // Length counts output bytes, not wide characters. wcstombs writes at most Length bytes and
    // drops a multibyte character that would not fit whole; the extra byte holds the terminator.
    SafePtr<char, DefaultObjectsDeleter> buffer(new (std::nothrow) char[Length + 1]);
    if (buffer.GetPtr() == nullptr) {
        return xstring();
    }
    std::memset(buffer.GetPtr(), 0, Length + 1);
    size_t n = std::wcstombs(buffer.GetPtr(), Source, Length);
    if (n == static_cast<size_t>(-1)) {
        return xstring();
    }
    buffer.GetPtr()[Length] = '\0';
    return xstring(buffer.GetPtr());
}

int32_t gettimeofday_monotonic(timeval* TimeValue, int32_t* /*TimeZone*/) {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (TimeValue != nullptr) {
        TimeValue->tv_sec = ts.tv_sec;
        // Nanoseconds are truncated to microseconds, so 1999 ns becomes 1 µs.
        TimeValue->tv_usec = ts.tv_nsec / 1000;
    }
    return 0;
}

uint64_t TimevalToUInt64(timeval* TimeValue) {
    // For example, 2 s and 500 µs give 2000500.
    return static_cast<uint64_t>(TimeValue->tv_sec) * 1000000ull + static_cast<uint64_t>(TimeValue->tv_usec);
}

uint64_t MonotonicMicroseconds() {
    timeval tv {};
    gettimeofday_monotonic(&tv, nullptr);
    return TimevalToUInt64(&tv);
}
