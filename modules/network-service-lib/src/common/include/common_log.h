#ifndef WENKM_COMMON_LOG_H
#define WENKM_COMMON_LOG_H

/* The library's log line formatter and its one sink. */

#include "wenkm_types.h"

#define WENKM_LOG_BUFFER_SIZE 8092 /* at most 8,091 characters and the terminator */

/* Stores the sink (null clears it) and hands it to the socket layer as well, so
 * both formatters of the library write to one sink. Returns 0. */
int SocketRegisterLogImageFunc(NotifyLogFunc Func);

/* Formats one line (cut to 8,091 characters) and gives it to the sink as
 * sink(level, "%s", text), or writes it to standard output with a newline. */
void _Wenkmlog(int Level, const char* Format, ...) __attribute__((format(printf, 2, 3)));

/* Every line of the library: "[source, function, line] " and the message. */
#define WENKM_LOG(fmt, ...) \
    _Wenkmlog(LOG_LEVEL_NORMAL, "[%s, %s, %d] " fmt, __FILE__, __func__, __LINE__, ##__VA_ARGS__)

#endif /* WENKM_COMMON_LOG_H */
