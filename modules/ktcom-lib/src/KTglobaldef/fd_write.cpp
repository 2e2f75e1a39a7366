/*
 * Calls write until every byte is out, moving the pointer on by each partial count. A zero return
 * ends the loop like an error, since no progress is made; for example, 100 bytes sent as 60 and
 * then 40 take two calls.
 */
#include "fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace TovraneSpace {

void WriteAllFd(int Fd, const void* Data, size_t Length) {
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    while (Length > 0) {
        ssize_t n = write(Fd, p, Length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        Length -= static_cast<size_t>(n);
    }
}

}  // namespace TovraneSpace
