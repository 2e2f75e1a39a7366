/*
 * Runs a named pool of worker threads, with one watchdog timer per thread. Init spawns the
 * workers, which wait until Start or app shutdown. Each then calls Run repeatedly and resets its
 * timer after every call. PreExit ends the loops and Exit joins the threads. DogTimeOut logs and
 * reports the first thread whose timer's Check answers true.
 */
#include "KTglobaldef/basektthread.h"

#include <system_error>
#include <unistd.h>

#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logstream.h"

namespace TovraneSpace {

BaseKTThread::BaseKTThread(const std::string& name, uint64_t watchTimeSec, bool restart,
                           uint32_t threadNum)
    : BaseInit(name), m_Threadnum(threadNum), m_Restart(restart) {
    m_WatchTime.reserve(threadNum);
    for (uint32_t i = 1; i <= threadNum; ++i) {
        // Timers are numbered from 1 in their names, to match the worker indices, and are stored
        // at index - 1.
        m_WatchTime.emplace_back("Timer_" + name + std::to_string(i), watchTimeSec);
    }
}

BaseKTThread::~BaseKTThread() = default;

std::thread BaseKTThread::SpawnWorker(std::function<void()> body) {
    return std::thread(std::move(body));
}

KTErrorDef BaseKTThread::Init() {
    for (uint32_t i = 1; i <= m_Threadnum; ++i) {
        try {
            m_Threadpool.push_back(SpawnWorker([this, i] { WorkerBody(i); }));
        } catch (const std::system_error& e) {
            LogError << "Thread Start failed, name=" << m_Name << i << ",err=" << std::string(e.what())
                     << streamEndl;
            // A spawn failure stops Init with error 4; workers already started stay in the pool
            // for Exit to join.
            return KTErrorDef(ErrorGlobal, 4, "thread create error");
        }
        LogInfo << "Thread Start OK, name=" << m_Name << i << streamEndl;
    }
    return KTErrorDef(ErrorDef, 0, "");
}

void BaseKTThread::Start() { m_Start = true; }

void BaseKTThread::PreExit() { m_Run = false; }

void BaseKTThread::Exit() {
    for (std::thread& t : m_Threadpool) {
        if (t.joinable()) t.join();
    }
    m_Threadpool.clear();
}

void BaseKTThread::WorkerBody(uint32_t index) {
    std::atomic<bool>& appRun = InitContainer::Instance().m_AppRun;
    // The first loop polls every millisecond until Start. App shutdown also ends the wait, and the
    // second loop then returns at once.
    while (m_Run) {
        if (m_Start || !appRun) break;
        usleep(1000);
    }
    while (m_Run) {
        if (!appRun) return;
        // A false Run is followed by a 1 ms sleep. The timer is reset on every pass, busy or idle.
        if (!Run(index)) usleep(1000);
        m_WatchTime[index - 1].Reset();
    }
}

bool BaseKTThread::DogTimeOut() {
    for (uint32_t i = 1; i <= m_Threadnum; ++i) {
        if (m_WatchTime[i - 1].Check()) {
            LogError << "ThreadDog " << m_Name << i << " lost" << streamEndl;
            return true;
        }
    }
    return false;
}

void BaseKTThread::ResetWatchDog() {
    for (SecTimer& t : m_WatchTime) t.Reset();
}

void BaseKTThread::ResetWatchDog(uint32_t index) {
    // Index 0, or any index above m_Threadnum, is ignored.
    if (index == 0 || index > m_Threadnum) return;
    m_WatchTime[index - 1].Reset();
}

void BaseKTThread::SetWatchTime(uint64_t sec) {
    for (SecTimer& t : m_WatchTime) t.SetInterval(sec);
}

void BaseKTThread::SetWatchClock(const FuncGetTimer& clock) {
    for (SecTimer& t : m_WatchTime) t.SetClock(clock);
}

}  // namespace TovraneSpace
