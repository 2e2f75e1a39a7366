#pragma once

#include <pthread.h>
#include <sys/time.h>

#include "osal/base_thread.h"

// Detached worker threads: Create stores the entry, each Start runs it on a new
// detached thread. The owner learns that a worker ended only through its own flags.
class LinuxThread : public BaseThread {
public:
    typedef struct tagLinuxThreadPrivateData {
        TRHEAD_FUNCTION Function;
        void_t* FunctionArgument;
        itimerval Itimer;
    } LinuxThreadPrivateData;

    LinuxThread();
    ~LinuxThread() override;

    // Name is ignored; nothing is started. StackSize 0 keeps the system default.
    XXX_RESULT Create(const char_t* Name, size_t StackSize, TRHEAD_FUNCTION Function, void_t* Argument) override;
    // Does nothing (a detached thread ends by returning from its function).
    XXX_RESULT Destroy() override;
    XXX_RESULT Start() override;
    // XXX_E_NOT_SUPPORTED.
    XXX_RESULT Pause() override;
    XXX_RESULT Resume() override;
    // pthread_cancel of the thread started last.
    XXX_RESULT Stop() override;

    // The calling thread's kernel thread id.
    static long_t GetCurrentId();

private:
    static void_t* ThreadEntry(void_t* PrivateData);

    pthread_t m_Thread;
    size_t m_StackSize;
    LinuxThreadPrivateData m_PrivateData;
};

typedef LinuxThread XXX_Thread;
