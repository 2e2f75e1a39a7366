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

void _Socketlog(int log_level, const char* format, ...) {
    char buffer[kLogBufferSize];
    std::memset(buffer, 0, sizeof(buffer));
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
    }
    SocketNotifyLogFunc sink = s_SocketLogFunc.load();
    if (sink != nullptr) {
        sink(static_cast<wenkm_log_level_t>(log_level), "%s", buffer);
    } else {
        std::puts(buffer);
    }
}
