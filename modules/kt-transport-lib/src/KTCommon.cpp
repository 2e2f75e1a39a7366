#include "KTTransportModule.h"

#include <endian.h>

#include <cstdarg>
#include <cstdio>

#include "KTglobaldef/KTlog.h"

uint64_t htonll(uint64_t Value) { return htobe64(Value); }

uint64_t ntohll(uint64_t Value) { return be64toh(Value); }

namespace {

// One debug line: `prefix` and the formatted text (cut to 2,047 characters).
__attribute__((format(printf, 2, 0))) void PrintLogLine(const char* prefix, const char* Format, va_list args) {
    char text[2048];
    vsnprintf(text, sizeof(text), Format, args);
    LogDebug << prefix << text << streamEndl;
}

}  // namespace

void BCTMPrintLog(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    PrintLogLine("BCTMPrintLog, ", Format, args);
    va_end(args);
}

void BSTMPrintLog(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    PrintLogLine("BSTMPrintLog, ", Format, args);
    va_end(args);
}
