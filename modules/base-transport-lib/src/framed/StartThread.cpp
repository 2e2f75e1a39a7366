#include "StartThread.h"

int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args) {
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
