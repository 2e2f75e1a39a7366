/*
 * Provides 64-bit host/network conversion through the <endian.h> macros, and two printf-style log
 * sinks. Each sink formats into a 2048-byte buffer, cutting longer text, and writes one debug
 * line.
 */
#include "KTTransportModule.h"

#include <endian.h>

#include <cstdarg>
#include <cstdio>

#include "KTglobaldef/KTlog.h"

uint64_t htonll(uint64_t Value) { return htobe64(Value); }

uint64_t ntohll(uint64_t Value) { return be64toh(Value); }

void BCTMPrintLog(const char* Format, ...) {
    char text[2048];
    va_list args;
    va_start(args, Format);
    vsnprintf(text, sizeof(text), Format, args);
    va_end(args);
    LogDebug << "BCTMPrintLog, " << text << streamEndl;
}

void BSTMPrintLog(const char* Format, ...) {
    char text[2048];
    va_list args;
    va_start(args, Format);
    vsnprintf(text, sizeof(text), Format, args);
    va_end(args);
    LogDebug << "BSTMPrintLog, " << text << streamEndl;
}
