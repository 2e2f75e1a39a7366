#ifndef WENKM_THREAD_WAKE_H
#define WENKM_THREAD_WAKE_H

/* A wake-up for a thread that waits on its sockets instead of polling them every
 * millisecond: an eventfd the thread polls beside its own descriptors. Whoever has
 * something for the thread (a stop request, a stream channel started or stopped, a
 * caught signal) signals it, and the thread's wait ends at once; a wake that comes
 * while the thread is not waiting ends its next wait. Signal is async-signal-safe (one
 * write). Every waiting thread has a wake of its own, a static object that lives as long
 * as the process (its descriptor is never closed, so a thread still waiting while the
 * process ends never polls a reused number). */

#include <poll.h>

class ThreadWake {
public:
    ThreadWake();  // without an eventfd (none could be made) waits only time out
    ThreadWake(const ThreadWake&) = delete;
    ThreadWake& operator=(const ThreadWake&) = delete;

    void Signal();

    /* Polls Fds[0 .. Count) and the wake for at most TimeoutMs. Fds must have room for
     * Count + 1 entries (the wake takes the last). Consumes a wake. Returns how many of
     * the Fds are ready (0 on time-out or a wake alone), or -1 when poll failed (errno
     * as poll left it, EINTR included). */
    int Wait(struct pollfd* Fds, int Count, int TimeoutMs);

private:
    int m_Fd;
};

#endif /* WENKM_THREAD_WAKE_H */
