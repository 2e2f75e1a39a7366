/*
 * Gives the framed library its own exported detached-thread starter.
 */
#include "StartThread.h"

#include "DetachedThread.h"

int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args) {
    return StartDetachedThread(ThreadID, Entry, Args);
}
