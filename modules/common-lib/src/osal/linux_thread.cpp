/*
 * Runs a stored entry function on detached pthreads. Create only records the stack size, function
 * and argument. Each Start copies that record to the heap, starts a detached thread on ThreadEntry
 * with the copy, and keeps the new pthread_t in m_Thread. So Stop can target only the thread
 * started last. ThreadEntry frees the copy before calling the function, so nothing needs joining
 * or freeing afterwards.
 */
#include "osal/linux_thread.h"

#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

XXX_RESULT BaseThread::Create(const char_t*, size_t, TRHEAD_FUNCTION, void_t*) { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseThread::Destroy() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseThread::Start() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseThread::Pause() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseThread::Resume() { return XXX_E_NOT_IMPLEMENTED; }
XXX_RESULT BaseThread::Stop() { return XXX_E_NOT_IMPLEMENTED; }

LinuxThread::LinuxThread() : m_Thread(), m_StackSize(0) {
    // m_Thread is zeroed so Stop can tell, by comparing its bytes, that no thread has started yet.
    std::memset(&m_Thread, 0, sizeof(m_Thread));
    std::memset(&m_PrivateData, 0, sizeof(m_PrivateData));
}

LinuxThread::~LinuxThread() = default;

XXX_RESULT LinuxThread::Create(const char_t*, size_t StackSize, TRHEAD_FUNCTION Function, void_t* Argument) {
    m_StackSize = StackSize;
    m_PrivateData.Function = Function;
    m_PrivateData.FunctionArgument = Argument;
    return XXX_OK;
}

XXX_RESULT LinuxThread::Destroy() { return XXX_OK; }

XXX_RESULT LinuxThread::Start() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return XXX_E_THREAD_ATTR_INIT;
    }
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        pthread_attr_destroy(&attr);
        return XXX_E_THREAD_ATTR_SET;
    }
    // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, which makes Start fail with
    // XXX_E_THREAD_ATTR_SET.
    if (m_StackSize != 0 && pthread_attr_setstacksize(&attr, m_StackSize) != 0) {
        pthread_attr_destroy(&attr);
        return XXX_E_THREAD_ATTR_SET;
    }
    // The new thread gets its own copy of the entry, so that this object may be
    // re-created or destroyed while the worker runs.
    LinuxThreadPrivateData* data = new (std::nothrow) LinuxThreadPrivateData(m_PrivateData);
    if (data == nullptr) {
        pthread_attr_destroy(&attr);
        return XXX_E_THREAD_CREATE;
    }
    pthread_t thread;
    if (pthread_create(&thread, &attr, &LinuxThread::ThreadEntry, data) != 0) {
        // The thread never started, so this side still owns the copy and frees it.
        delete data;
        pthread_attr_destroy(&attr);
        return XXX_E_THREAD_CREATE;
    }
    // Recorded only on success; a failed Start leaves the previous thread as Stop's target.
    m_Thread = thread;
    pthread_attr_destroy(&attr);
    return XXX_OK;
}

XXX_RESULT LinuxThread::Pause() { return XXX_E_NOT_SUPPORTED; }

XXX_RESULT LinuxThread::Resume() { return XXX_E_NOT_SUPPORTED; }

XXX_RESULT LinuxThread::Stop() {
    // A value-initialized pthread_t, matching the zeroed m_Thread before the first Start.
    static const pthread_t kNone = pthread_t();
    if (std::memcmp(&m_Thread, &kNone, sizeof(pthread_t)) == 0) {
        return XXX_E_THREAD_CANCEL;  // nothing was started
    }
    return pthread_cancel(m_Thread) == 0 ? XXX_OK : XXX_E_THREAD_CANCEL;
}

// The kernel id from gettid, not the pthread_t, so it matches the thread ids that system tools
// show.
long_t LinuxThread::GetCurrentId() { return static_cast<long_t>(::syscall(SYS_gettid)); }

void_t* LinuxThread::ThreadEntry(void_t* PrivateData) {
    // Copied to the stack and freed before the call, so the heap copy is released even if the
    // function never returns.
    LinuxThreadPrivateData data = *static_cast<LinuxThreadPrivateData*>(PrivateData);
    delete static_cast<LinuxThreadPrivateData*>(PrivateData);
    if (data.Function == nullptr) {
        return nullptr;
    }
    return data.Function(data.FunctionArgument);
}
