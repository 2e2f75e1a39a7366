/*
 * Wraps pthread mutexes as recursive locks that return WENKM codes. A timed lock retries trylock
 * with a doubling sleep. The sleep goes through a replaceable function, so tests can run it
 * without real waits.
 */
#include "thread_mutex.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "wenkm_types.h"

namespace {

void RealSleep(int milliseconds) {
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time still left into ts, so a signal resumes the sleep for the
    // remainder instead of restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::atomic<ThreadMutexSleepFunc> s_SleepFunc{&RealSleep};

void SleepMs(int milliseconds) { s_SleepFunc.load()(milliseconds); }

}  // namespace

ThreadMutexSleepFunc ThreadMutexSetSleepFunc(ThreadMutexSleepFunc Func) {
    // Null puts RealSleep back, so the sleep pointer never holds null.
    return s_SleepFunc.exchange(Func != nullptr ? Func : &RealSleep);
}

int ThreadMutexCreate(pthread_mutex_t* Mutex, const char* Name) {
    (void)Name;
    if (Mutex == nullptr) {
        return WENKM_CREATE_THREAD_MUTEX_FAILD;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return WENKM_CREATE_THREAD_MUTEX_FAILD;
    }
    int result = WENKM_OK;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0 || pthread_mutex_init(Mutex, &attr) != 0) {
        result = WENKM_CREATE_THREAD_MUTEX_FAILD;
    }
    pthread_mutexattr_destroy(&attr);
    return result;
}

int ThreadMutexDestory(pthread_mutex_t* Mutex) {
    if (Mutex == nullptr || pthread_mutex_destroy(Mutex) != 0) {
        return WENKM_DESTORY_THREAD_MUTEX_FAILD;
    }
    return WENKM_OK;
}

int ThreadMutexLock(pthread_mutex_t* Mutex, int TimeOut) {
    if (Mutex == nullptr) {
        return WENKM_UNINT_THREAD_MUTEX;
    }
    if (TimeOut == WENKM_WAIT_FOREVER) {
        for (;;) {
            int rc = pthread_mutex_lock(Mutex);
            if (rc == 0) {
                return WENKM_OK;
            }
            // A recursive mutex returns EAGAIN when its lock count is exhausted, so the blocking
            // path retries every 10 ms.
            if (rc == EAGAIN) {
                SleepMs(10);
                continue;
            }
            return rc == EINVAL ? WENKM_UNINT_THREAD_MUTEX : WENKM_LOCK_THREAD_MUTEX_FAILD;
        }
    }
    int rc = pthread_mutex_trylock(Mutex);
    long long sleep_time = 1;
    // The sleeps double while below TimeOut: for 10 they are 1, 2, 4 and 8 ms, 15 in all over five
    // tries, and a TimeOut of 0 or 1 tries once. long long keeps the doubling from overflowing
    // near large limits.
    while (sleep_time < TimeOut && (rc == EBUSY || rc == EAGAIN)) {
        SleepMs(static_cast<int>(sleep_time));
        sleep_time *= 2;
        rc = pthread_mutex_trylock(Mutex);
    }
    switch (rc) {
        case 0:
            return WENKM_OK;
        case EAGAIN:
            return WENKM_TRY_AGAIN_FAILD;
        default:
            return WENKM_LOCK_THREAD_MUTEX_FAILD;
    }
}

int ThreadMutexUnLock(pthread_mutex_t* Mutex) {
    if (Mutex == nullptr || pthread_mutex_unlock(Mutex) != 0) {
        return WENKM_UNLOCK_THREAD_MUTEX_FAILD;
    }
    return WENKM_OK;
}
