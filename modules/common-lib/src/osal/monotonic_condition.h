#ifndef PALK_MONOTONIC_CONDITION_H
#define PALK_MONOTONIC_CONDITION_H

// A condition variable for state guarded by a plain pthread mutex, timed on the monotonic
// clock (setting the wall clock never stretches or cuts a wait). A thread that would
// poll such state every millisecond waits on it instead: whoever changes the state
// signals under the mutex, and the waiter re-checks its predicate after every wake-up
// and at its deadline. Not copyable; lives at a fixed address.

#include <pthread.h>
#include <time.h>

namespace palk {

class MonotonicCondition {
public:
    MonotonicCondition();
    ~MonotonicCondition();
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    void Signal();
    void Broadcast();

    // The monotonic time TimeoutMs from now, for WaitUntil.
    static timespec DeadlineIn(int TimeoutMs);
    // Waits with Mutex held (released during the wait, held again after it) until a
    // signal or the deadline: false once the deadline passed. Wake-ups may be spurious.
    bool WaitUntil(pthread_mutex_t* Mutex, const timespec& Deadline);

private:
    pthread_cond_t m_Cond;
};

}  // namespace palk

#endif  // PALK_MONOTONIC_CONDITION_H
