#ifndef WENKM_INIT_H
#define WENKM_INIT_H

/* The device roles and the connect mutex. */

#include <pthread.h>

#include <atomic>

#include "wenkm_types.h"

int LMRTInit(const WENKMParameterSet* Para);
int KDUInit(const WENKMParameterSet* Para);
int HQBInit(const WENKMParameterSet* Para);

/* The connect mutex ("WENKM", recursive): made once for the process, never destroyed. */
pthread_mutex_t* WENKMConnectMutex(void);

/* Starts a proxy thread (detached; its stopper waits for it through Status, which is
 * marked starting first): 0 or the socket layer's code for the error. */
int WENKMStartProxyThread(void* (*Entry)(void*), std::atomic<int>* Status);

/* SIGINT: the handler only records the signal; the next cycle of a proxy thread that
 * calls this takes the record and closes the image and control sessions. */
void WENKMHandler(int Signal);
void WENKMHandlePendingSignal(void);

#endif /* WENKM_INIT_H */
