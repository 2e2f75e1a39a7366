#pragma once

#include <cstdio>
#include <sys/time.h>

#include "osal/xxx_type_definitions.h"

// fopen(FileName, Mode) into *File; returns errno as read right after the call
// (meaningful only when *File is null).
int32_t fopen_s(FILE** File, const char_t* FileName, const char_t* Mode);
// The same with wide texts, converted with wcstombs (4096 bytes each).
int32_t wfopen_s(FILE** File, const wchar_t* FileName, const wchar_t* Mode);

// iconv conversion from FromCharset to ToCharset. OutBuf's first OutLen bytes are
// zeroed first; InLen and OutLen are left as iconv leaves them (bytes remaining).
// 0 on success, -1 when the converter cannot be opened or the conversion fails.
int32_t CodeConvert(const char_t* FromCharset, const char_t* ToCharset, char_t* InBuf, size_t& InLen,
                    char_t* OutBuf, size_t& OutLen);

// The text up to its terminating zero; Length is not used. Null gives "".
xstring C2T(const char_t* Source, size_t Length);
// At most Length bytes of the multibyte form of Source; "" when the conversion
// fails or no memory is available.
xstring W2T(const wchar_t* Source, size_t Length);

// CLOCK_MONOTONIC as a timeval (µs truncated); TimeZone is ignored; returns 0.
int32_t gettimeofday_monotonic(timeval* TimeValue, int32_t* TimeZone);
// tv_sec * 1000000 + tv_usec.
uint64_t TimevalToUInt64(timeval* TimeValue);
// Monotonic microseconds since boot (the two calls above together).
uint64_t MonotonicMicroseconds();
