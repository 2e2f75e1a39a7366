#ifndef FRAMED_START_THREAD_H
#define FRAMED_START_THREAD_H

#include <pthread.h>

// Starts a detached thread with system scope. Returns 0 or the error of pthread_create.
int StartThread(pthread_t* ThreadID, void* (*Entry)(void*), void* Args);

#endif
