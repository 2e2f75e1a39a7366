/*
 * Implements ThreadWake with a nonblocking eventfd whose counter each Signal raises.
 */
#include "thread_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

ThreadWake::ThreadWake() : m_Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void ThreadWake::Signal() {
    if (m_Fd >= 0) {
        const uint64_t one = 1;
        const int saved = errno;  // may run in a signal handler
        (void)!write(m_Fd, &one, sizeof(one));
        errno = saved;
    }
}

int ThreadWake::Wait(struct pollfd* Fds, int Count, int TimeoutMs) {
    Fds[Count].fd = m_Fd;  // a negative descriptor is left out by poll
    Fds[Count].events = POLLIN;
    Fds[Count].revents = 0;
    const int ready = poll(Fds, static_cast<nfds_t>(Count + 1), TimeoutMs);
    if (ready <= 0) {
        return ready;
    }
    if (Fds[Count].revents != 0) {
        uint64_t count = 0;
        (void)!read(m_Fd, &count, sizeof(count));
        // poll counted the wake slot as ready, so it is taken off the result.
        return ready - 1;
    }
    return ready;
}
