#pragma once

#include <pthread.h>

#include "osal/base_mutex.h"

// Recursive lock. Usable after Create; the owner calls Destroy (only when unlocked)
// before destruction.
class LinuxMutex : public BaseMutex {
public:
    // Lock(XXX_WAIT_INFINITE) waits without limit.
    static constexpr long_t XXX_WAIT_INFINITE = 0xFFFFFFFFL;

    LinuxMutex();
    ~LinuxMutex() override;
    LinuxMutex(const LinuxMutex&) = delete;
    LinuxMutex& operator=(const LinuxMutex&) = delete;

    XXX_RESULT Create(const char_t* Name) override;
    XXX_RESULT Destroy() override;
    // Timeout in milliseconds. XXX_WAIT_INFINITE blocks (EAGAIN: sleep 10 ms, again).
    // Any other value: one trylock, then while busy a trylock after sleeps of 1, 2,
    // 4 ... ms for each power of two below Timeout. Busy at the end:
    // XXX_E_MUTEX_LOCK; EAGAIN at the end: XXX_E_AGAIN.
    XXX_RESULT Lock(long_t Timeout) override;
    XXX_RESULT Unlock() override;

    // Test seam: the sleep used between attempts (milliseconds). Null restores the
    // real sleep.
    using SleepFunction = void (*)(uint32_t Milliseconds);
    static void SetSleepFunction(SleepFunction Function);

private:
    pthread_mutex_t m_Mutex;
};

typedef LinuxMutex XXX_Mutex;

// Holds a LinuxMutex locked (without limit) for a scope.
class XXX_MutexGuard {
public:
    explicit XXX_MutexGuard(BaseMutex& Mutex) : m_Mutex(Mutex), m_Result(Mutex.Lock(LinuxMutex::XXX_WAIT_INFINITE)) {}
    ~XXX_MutexGuard() {
        if (XXX_SUCCEEDED(m_Result)) {
            m_Mutex.Unlock();
        }
    }
    XXX_MutexGuard(const XXX_MutexGuard&) = delete;
    XXX_MutexGuard& operator=(const XXX_MutexGuard&) = delete;
    XXX_RESULT Result() const { return m_Result; }

private:
    BaseMutex& m_Mutex;
    XXX_RESULT m_Result;
};
