#ifndef WENKM_SOCKET_LOG_H
#define WENKM_SOCKET_LOG_H

#include "socket_types.h"

/* Stores the socket layer's sink (null clears it); 0. */
int SocketRegisterLogFunc(SocketNotifyLogFunc Func);

/* Formats one line (cut to 8,091 characters) and gives it to the sink, or to puts. */
void _Socketlog(int log_level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define SOCKET_LOG_LEVEL(level, fmt, ...) \
    _Socketlog(level, "[%s, %s, %d] " fmt, __FILE__, __func__, __LINE__, ##__VA_ARGS__)
#define SOCKET_LOG(fmt, ...) SOCKET_LOG_LEVEL(LOG_LEVEL_NORMAL, fmt, ##__VA_ARGS__)

#endif /* WENKM_SOCKET_LOG_H */
