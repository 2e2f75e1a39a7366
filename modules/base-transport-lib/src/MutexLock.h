/*
 * Header-only guard that locks a pthread mutex in its constructor and unlocks it on scope exit;
 * copying is deleted, so one lock means one unlock.
 */
#ifndef BTM_MUTEX_LOCK_H
#define BTM_MUTEX_LOCK_H

#include <pthread.h>

// Scoped lock of a pthread mutex.
class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t* Mutex) : m_Mutex(Mutex) { pthread_mutex_lock(m_Mutex); }
    ~MutexLock() { pthread_mutex_unlock(m_Mutex); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    pthread_mutex_t* m_Mutex;
};

#endif
