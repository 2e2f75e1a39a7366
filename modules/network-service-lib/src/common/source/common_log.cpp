#include "common_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "socket_log.h"

namespace {
std::atomic<NotifyLogFunc> s_WENKMLogFunc{nullptr};
}

int SocketRegisterLogImageFunc(NotifyLogFunc Func) {
    s_WENKMLogFunc.store(Func);
    SocketRegisterLogFunc(Func);
    return WENKM_OK;
}

void _Wenkmlog(int Level, const char* Format, ...) {
    char buffer[WENKM_LOG_BUFFER_SIZE];
    std::memset(buffer, 0, sizeof(buffer));
    if (Format != nullptr) {
        va_list args;
        va_start(args, Format);
        // Bounded by the buffer: a longer text is cut to 8,091 characters.
        std::vsnprintf(buffer, sizeof(buffer), Format, args);
        va_end(args);
    }
    NotifyLogFunc sink = s_WENKMLogFunc.load();
    if (sink != nullptr) {
        sink(static_cast<wenkm_log_level_t>(Level), "%s", buffer);
    } else {
        std::printf("%s\n", buffer);
    }
}
