/*
 * Wraps a condition variable bound to CLOCK_MONOTONIC, so timed waits built from DeadlineIn are
 * not moved by wall-clock changes. Callers hold Mutex around WaitUntil and recheck their own
 * predicate after each wake.
 */
#include "osal/monotonic_condition.h"

#include <cerrno>

namespace palk {

MonotonicCondition::MonotonicCondition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Cond, &attr);
    pthread_condattr_destroy(&attr);
}

MonotonicCondition::~MonotonicCondition() { pthread_cond_destroy(&m_Cond); }

void MonotonicCondition::Signal() { pthread_cond_signal(&m_Cond); }

void MonotonicCondition::Broadcast() { pthread_cond_broadcast(&m_Cond); }

timespec MonotonicCondition::DeadlineIn(int TimeoutMs) {
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += TimeoutMs / 1000;
    // Example: a clock reading of 5 s 900000000 ns plus 250 ms gives 1150000000 ns, which carries
    // to 6 s 150000000 ns.
    at.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool MonotonicCondition::WaitUntil(pthread_mutex_t* Mutex, const timespec& Deadline) {
    // True for a signal, a spurious wake or any error other than a timeout; false only once
    // Deadline has passed.
    return pthread_cond_timedwait(&m_Cond, Mutex, &Deadline) != ETIMEDOUT;
}

}  // namespace palk
