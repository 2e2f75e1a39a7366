// The one way the link libraries start their threads. Internal linkage on purpose: each
// library compiles its own copy into the StartThread it exports and binds.
#ifndef BASE_LINK_DETACHED_THREAD_H
#define BASE_LINK_DETACHED_THREAD_H

#include <pthread.h>

namespace {

// Starts a detached thread with system scope. Returns 0 or the error of pthread_create.
inline int StartDetachedThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args) {
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0) {
        return ret;
    }
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ret = pthread_create(ThreadID, &attr, Entry, Args);
    pthread_attr_destroy(&attr);
    return ret;
}

}  // namespace

#endif
