/*
 * Basic type names and a status-code scheme. Each status is a 32-bit code stored sign-extended in
 * a 64-bit integer, so any code with bit 31 set becomes a negative value and counts as a failure.
 * Codes are grouped by the byte in bits 16..23: general, sockets, files, and threads and mutexes.
 * XXX_FAILED looks only at the low 32 bits, so a result judges the same whether it arrives widened
 * or narrowed.
 */
#pragma once

// Basic types and result codes of the common platform library.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

typedef bool boolean_t;
typedef char char_t;
typedef void void_t;
// long_t follows the platform's long, so its width differs between targets.
typedef long long_t;
typedef long long longlong_t;
typedef unsigned long long ulonglong_t;
typedef double double_t;
typedef float float_t;
typedef void_t* FD_HANDLE;
// xstring is std::string itself, so the two mix freely.
typedef std::string xstring;

// A 32-bit status sign-extended to 64 bits: 0 is success, a set bit 31 is failure.
typedef longlong_t XXX_RESULT;

// The uint32 is first read as int32 so that the widening sign-extends. For example, 0x80000003
// becomes -2147483645, which is 0xFFFFFFFF80000003 in 64 bits, while 0 stays 0.
constexpr XXX_RESULT XXX_MAKE_RESULT(uint32_t code) {
    return static_cast<XXX_RESULT>(static_cast<int32_t>(code));
}

// A result is a failure when its low 32 bits, read as a signed number, are negative.
constexpr bool XXX_FAILED(XXX_RESULT result) {
    // The mask keeps bits 0..31 only, so the upper half never matters. Both 0xFFFFFFFF80000003 and
    // 0x0000000080000003 give int32 -2147483645 and fail, while a code such as 1 succeeds.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<ulonglong_t>(result) & 0xFFFFFFFFull)) < 0;
}
constexpr bool XXX_SUCCEEDED(XXX_RESULT result) { return !XXX_FAILED(result); }

// Success is zero, but XXX_SUCCEEDED also accepts any other code whose bit 31 is clear.
constexpr XXX_RESULT XXX_OK = 0;

// General (bits 16..23: 0x00).
constexpr XXX_RESULT XXX_E_FAIL = XXX_MAKE_RESULT(0x80000000u);
constexpr XXX_RESULT XXX_E_NOT_IMPLEMENTED = XXX_MAKE_RESULT(0x80000001u);
constexpr XXX_RESULT XXX_E_NOT_SUPPORTED = XXX_MAKE_RESULT(0x80000002u);
constexpr XXX_RESULT XXX_E_INVALID_ARGUMENT = XXX_MAKE_RESULT(0x80000003u);
constexpr XXX_RESULT XXX_E_OUT_OF_MEMORY = XXX_MAKE_RESULT(0x80000004u);
constexpr XXX_RESULT XXX_E_AGAIN = XXX_MAKE_RESULT(0x80000007u);
constexpr XXX_RESULT XXX_E_FORMAT = XXX_MAKE_RESULT(0x80000017u);
constexpr XXX_RESULT XXX_E_NO_DATA = XXX_MAKE_RESULT(0x80000018u);

// Sockets (0x10).
constexpr XXX_RESULT XXX_E_SOCKET_CREATE = XXX_MAKE_RESULT(0x8010000Au);
constexpr XXX_RESULT XXX_E_SOCKET_CLOSE = XXX_MAKE_RESULT(0x8010000Bu);
constexpr XXX_RESULT XXX_E_SOCKET_SEND = XXX_MAKE_RESULT(0x8010000Cu);
constexpr XXX_RESULT XXX_E_SOCKET_RECEIVE = XXX_MAKE_RESULT(0x8010000Du);
constexpr XXX_RESULT XXX_E_SOCKET_BIND = XXX_MAKE_RESULT(0x8010000Eu);
constexpr XXX_RESULT XXX_E_SOCKET_LISTEN = XXX_MAKE_RESULT(0x80100010u);
constexpr XXX_RESULT XXX_E_SOCKET_ACCEPT = XXX_MAKE_RESULT(0x80100011u);
constexpr XXX_RESULT XXX_E_SOCKET_CONNECT = XXX_MAKE_RESULT(0x80100012u);
constexpr XXX_RESULT XXX_E_SOCKET_OPTION = XXX_MAKE_RESULT(0x80100013u);
constexpr XXX_RESULT XXX_E_SOCKET_PIPE = XXX_MAKE_RESULT(0x80100017u);
constexpr XXX_RESULT XXX_E_SOCKET_AGAIN = XXX_MAKE_RESULT(0x80100019u);
constexpr XXX_RESULT XXX_E_SOCKET_ADDRESS_IN_USE = XXX_MAKE_RESULT(0x8010001Au);
constexpr XXX_RESULT XXX_E_SOCKET_ADDRESS_NOT_AVAILABLE = XXX_MAKE_RESULT(0x8010001Bu);

// Files (0x20).
constexpr XXX_RESULT XXX_E_FILE_CREATE = XXX_MAKE_RESULT(0x80200000u);
constexpr XXX_RESULT XXX_E_FILE_OPEN = XXX_MAKE_RESULT(0x80200001u);
constexpr XXX_RESULT XXX_E_FILE_CLOSE = XXX_MAKE_RESULT(0x80200002u);
constexpr XXX_RESULT XXX_E_FILE_READ = XXX_MAKE_RESULT(0x80200004u);
constexpr XXX_RESULT XXX_E_FILE_WRITE = XXX_MAKE_RESULT(0x80200005u);
constexpr XXX_RESULT XXX_E_FILE_SEEK = XXX_MAKE_RESULT(0x80200006u);

// Threads and mutexes (0x40).
constexpr XXX_RESULT XXX_E_MUTEX_ATTR_INIT = XXX_MAKE_RESULT(0x8040000Au);
constexpr XXX_RESULT XXX_E_MUTEX_ATTR_TYPE = XXX_MAKE_RESULT(0x8040000Cu);
constexpr XXX_RESULT XXX_E_MUTEX_INIT = XXX_MAKE_RESULT(0x8040000Eu);
constexpr XXX_RESULT XXX_E_MUTEX_DESTROY = XXX_MAKE_RESULT(0x8040000Fu);
constexpr XXX_RESULT XXX_E_MUTEX_LOCK = XXX_MAKE_RESULT(0x80400010u);
constexpr XXX_RESULT XXX_E_MUTEX_UNLOCK = XXX_MAKE_RESULT(0x80400011u);
constexpr XXX_RESULT XXX_E_MUTEX_INVALID = XXX_MAKE_RESULT(0x80400012u);
constexpr XXX_RESULT XXX_E_THREAD_ATTR_INIT = XXX_MAKE_RESULT(0x80400028u);
constexpr XXX_RESULT XXX_E_THREAD_ATTR_SET = XXX_MAKE_RESULT(0x8040002Au);
constexpr XXX_RESULT XXX_E_THREAD_CREATE = XXX_MAKE_RESULT(0x8040002Cu);
constexpr XXX_RESULT XXX_E_THREAD_CANCEL = XXX_MAKE_RESULT(0x80400031u);
