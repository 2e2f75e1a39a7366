#ifndef WENKM_THREAD_MUTEX_H
#define WENKM_THREAD_MUTEX_H

/* Recursive mutexes with a lock that gives up after a time limit. */

#include <pthread.h>

#define WENKM_WAIT_FOREVER 2147483647 /* TimeOut that waits without limit */

/* A recursive mutex; 0 or 59. The name has no effect. */
int ThreadMutexCreate(pthread_mutex_t* Mutex, const char* Name);

/* 0 or 60. */
int ThreadMutexDestory(pthread_mutex_t* Mutex);

/* 0 once the calling thread holds the mutex. TimeOut in milliseconds: tries,
 * sleeping 1, 2, 4 ... ms in between while the sleep is below TimeOut; a mutex still
 * busy gives 62, EAGAIN 63, an invalid mutex 61 (blocking lock only). */
int ThreadMutexLock(pthread_mutex_t* Mutex, int TimeOut);

/* 0 or 64. */
int ThreadMutexUnLock(pthread_mutex_t* Mutex);

/* The sleep between tries (milliseconds); null restores the real sleep. Returns the
 * previous one. Meant for tests. */
typedef void (*ThreadMutexSleepFunc)(int Milliseconds);
ThreadMutexSleepFunc ThreadMutexSetSleepFunc(ThreadMutexSleepFunc Func);

#endif /* WENKM_THREAD_MUTEX_H */
