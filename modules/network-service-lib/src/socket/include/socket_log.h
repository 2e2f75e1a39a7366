#ifndef WENKM_SOCKET_LOG_H
#define WENKM_SOCKET_LOG_H

#include <stdarg.h>

#include "socket_types.h"

/* Stores the socket layer's sink (null clears it); 0. */
int SocketRegisterLogFunc(SocketNotifyLogFunc Func);

/* Formats one line (cut to 8,091 characters) and gives it to the sink, or to puts. */
void _Socketlog(int log_level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* The formatter behind both of the library's log functions: formats one line (cut to
 * 8,091 characters) and gives it to `sink` as sink(level, "%s", text), or, without a
 * sink, writes it to standard output with a newline. Not exported. */
__attribute__((visibility("hidden"))) void SocketLogTo(SocketNotifyLogFunc sink, int level, const char* format,
                                                       va_list args);

#define SOCKET_LOG_LEVEL(level, fmt, ...) \
    _Socketlog(level, "[%s, %s, %d] " fmt, __FILE__, __func__, __LINE__, ##__VA_ARGS__)
#define SOCKET_LOG(fmt, ...) SOCKET_LOG_LEVEL(LOG_LEVEL_NORMAL, fmt, ##__VA_ARGS__)

#endif /* WENKM_SOCKET_LOG_H */
