/*
 * Keeps the single log sink in an atomic, so registering a sink and logging may race. _Wenkmlog
 * passes its arguments and that sink to the socket layer's formatter.
 */
#include "common_log.h"

#include <atomic>
#include <cstdarg>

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
    va_list args;
    va_start(args, Format);
    SocketLogTo(s_WENKMLogFunc.load(), Level, Format, args);
    va_end(args);
}
