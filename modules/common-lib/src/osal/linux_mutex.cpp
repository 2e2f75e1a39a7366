/*
 * Wraps a recursive pthread mutex whose lifetime the owner drives with Create, Lock/Unlock and
 * Destroy. Bounded locks poll with trylock and sleep between attempts through Sleep. A test can
 * redirect Sleep via SetSleepFunction. The hook lives in one process-wide atomic pointer that all
 * instances share.
 */
#include "osal/linux_mutex.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

XXX_RESULT BaseMutex::Create(const char_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseMutex::Destroy() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseMutex::Lock(long_t) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseMutex::Unlock() { return XXX_E_NOT_IMPLEMENTED; }

namespace {

void RealSleep(uint32_t ms) {
    timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the time still left into ts, so a wake by a signal resumes with only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::atomic<LinuxMutex::SleepFunction> g_sleep{nullptr};

void Sleep(uint32_t ms) {
    LinuxMutex::SleepFunction f = g_sleep.load();
    if (f != nullptr) {
        f(ms);
    } else {
        RealSleep(ms);
    }
}

}  // namespace

void LinuxMutex::SetSleepFunction(SleepFunction Function) { g_sleep.store(Function); }

LinuxMutex::LinuxMutex() { std::memset(&m_Mutex, 0, sizeof(m_Mutex)); }

LinuxMutex::~LinuxMutex() = default;

XXX_RESULT LinuxMutex::Create(const char_t*) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return XXX_E_MUTEX_ATTR_INIT;
    }
    // Recursive, so the owning thread may lock again and must unlock as many times as it locked.
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
        pthread_mutexattr_destroy(&attr);
        return XXX_E_MUTEX_ATTR_TYPE;
    }
    if (pthread_mutex_init(&m_Mutex, &attr) != 0) {
        pthread_mutexattr_destroy(&attr);
        return XXX_E_MUTEX_INIT;
    }
    pthread_mutexattr_destroy(&attr);
    return XXX_OK;
}

XXX_RESULT LinuxMutex::Destroy() { return pthread_mutex_destroy(&m_Mutex) == 0 ? XXX_OK : XXX_E_MUTEX_DESTROY; }

XXX_RESULT LinuxMutex::Lock(long_t Timeout) {
    if (Timeout == XXX_WAIT_INFINITE) {
        for (;;) {
            int rc = pthread_mutex_lock(&m_Mutex);
            if (rc == 0) {
                return XXX_OK;
            }
            // For a recursive mutex, EAGAIN means the maximum recursion count was reached.
            if (rc == EAGAIN) {
                Sleep(10);
                continue;
            }
            return rc == EINVAL ? XXX_E_MUTEX_INVALID : XXX_E_MUTEX_LOCK;
        }
    }
    int rc = pthread_mutex_trylock(&m_Mutex);
    // Trace for Timeout 10: sleeps of 1, 2, 4 and 8 ms follow, then d jumps past half of Timeout
    // to 10 and the loop ends, about 15 ms in all. A Timeout of 0, 1 or any negative value gets
    // only the first trylock.
    for (long_t d = 1; d < Timeout && (rc == EBUSY || rc == EAGAIN); d = (d > Timeout / 2) ? Timeout : d * 2) {
        Sleep(static_cast<uint32_t>(d));
        rc = pthread_mutex_trylock(&m_Mutex);
    }
    if (rc == 0) {
        return XXX_OK;
    }
    if (rc == EAGAIN) {
        return XXX_E_AGAIN;
    }
    return XXX_E_MUTEX_LOCK;
}

XXX_RESULT LinuxMutex::Unlock() { return pthread_mutex_unlock(&m_Mutex) == 0 ? XXX_OK : XXX_E_MUTEX_UNLOCK; }
