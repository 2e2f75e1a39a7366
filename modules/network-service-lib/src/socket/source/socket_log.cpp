/*
 * Formats each log message into a zeroed stack buffer and passes it to the one process-wide sink
 * set by SocketRegisterLogFunc, or prints it to standard output when no sink is set.
 */
#include "socket_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kLogBufferSize = 8092;
std::atomic<SocketNotifyLogFunc> s_SocketLogFunc{nullptr};
}  // namespace

int SocketRegisterLogFunc(SocketNotifyLogFunc Func) {
    s_SocketLogFunc.store(Func);
    return SOCKET_OK;
}

void SocketLogTo(SocketNotifyLogFunc sink, int level, const char* format, va_list args) {
    char buffer[kLogBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    if (format != nullptr) {
        std::vsnprintf(buffer, sizeof(buffer), format, args);
    }
    if (sink != nullptr) {
        // Passing the text through "%s" stops percent signs in the formatted message from being
        // read as format directives a second time.
        sink(static_cast<wenkm_log_level_t>(level), "%s", buffer);
    } else {
        std::puts(buffer);
    }
}

void _Socketlog(int log_level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SocketLogTo(s_SocketLogFunc.load(), log_level, format, args);
    va_end(args);
}
