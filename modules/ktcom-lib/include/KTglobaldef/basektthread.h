#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/baseinit.h"
#include "KTglobaldef/kttimer.h"

namespace TovraneSpace {

// A component with a fixed number of worker threads. Each worker calls Run over and
// over and renews its own watchdog timer after every call. Workers are created by
// Init, wait for Start, leave on PreExit or when the application stops, and are
// joined by Exit.
class BaseKTThread : public BaseInit {
public:
    BaseKTThread(const std::string& name, uint64_t watchTimeSec, bool restart, uint32_t threadNum);
    ~BaseKTThread() override;

    KTErrorDef Init() override;
    void Start() override;
    void PreExit() override;
    void Exit() override;
    bool DogTimeOut() override;
    bool IsRestart() override { return m_Restart; }
    void ResetWatchDog() override;

    uint32_t GetThreadNum() const { return m_Threadnum; }
    void SetWatchTime(uint64_t sec);
    void ResetWatchDog(uint32_t index);

    // Drives the workers' watchdog timers from another clock (tests). Before Start.
    void SetWatchClock(const FuncGetTimer& clock);

protected:
    // One unit of work of worker `index` (from 1). True: call again at once.
    virtual bool Run(uint32_t index) = 0;
    // Creates one worker thread; throws std::system_error when the system refuses.
    virtual std::thread SpawnWorker(std::function<void()> body);

    std::atomic<bool> m_Start{false};
    std::atomic<bool> m_Run{true};

private:
    void WorkerBody(uint32_t index);

    uint32_t m_Threadnum;
    bool m_Restart;
    std::vector<SecTimer> m_WatchTime;
    std::list<std::thread> m_Threadpool;
};

}  // namespace TovraneSpace
