#pragma once

#include <atomic>
#include <list>
#include <string>

#include "KTglobaldef/basektthread.h"

namespace TovraneSpace {

// The process's spine: keeps the registered components and the run flag every
// worker thread watches.
class InitContainer : public BaseKTThread {
public:
    static InitContainer& Instance();

    // Appends to the init list and the loop list; the configuration loader is
    // ignored; a null pointer aborts.
    void Register(BaseInit* init);

    // The ordered start-up: control block, repeat-run refusal, JSON configuration
    // with the missing-key check, daemonising unless "KTNotDeamon" is set, every
    // component's Init, the SecLoop worker, watchdog reset, Start. Number 0 on success.
    KTErrorDef Init() override;
    // Installs the stop and crash handlers, runs Loop every 5 ms until the run flag
    // is cleared, then Exit.
    void MainLoop();
    // One pass: the watchdog stamp, and once a second the components' watchdogs.
    void Loop();
    // The ordered stop: PreExit of the SecLoop worker and of every component, the
    // loader's Exit, Exit of every component, then the worker is joined.
    void Exit() override;
    // SIGUSR1 records a stop (SigAppExit); installed before the components start and again
    // by MainLoop.
    static void InstallStopHandler();
    // Every component's ResetWatchDog, then a fresh stamp.
    void InitWatchDog();
    // Waits until the system has been up longer than sec seconds (or the run flag drops).
    void WaitSystem(int64_t sec);
    // Clock of the repeat-run check (monotonic milliseconds; tests fix it). Before Init.
    void SetClock(const FuncGetTimer& clock) { m_GetClock = clock; }

    const std::string& GetExeFull() const { return m_ExeFull; }
    const std::string& GetExePath() const { return m_ExeDir; }
    const std::string& GetConfigPath() const { return m_ConfigDir; }
    const std::string& GetExeName() const { return m_ExeName; }
    const std::list<BaseInit*>& GetInitList() const { return m_InitList; }
    const std::list<BaseInit*>& GetAllList() const { return m_AllList; }

    // Clears the run flag: the main loop and every worker leave.
    void UserExit() { m_AppRun = false; }
    void ClearFD();
    bool IsAppDog() const { return m_AppDog; }

    std::atomic<bool> m_AppRun{true};

protected:
    // One pass of the SecLoop worker: the components' SecLoop when the second is due,
    // otherwise a wait of kSecLoopIdleMs.
    bool Run(uint32_t index) override;
    static constexpr int kSecLoopIdleMs = 10;

private:
    InitContainer();

    BaseInit& m_Config;
    std::list<BaseInit*> m_InitList;
    std::list<BaseInit*> m_AllList;
    std::string m_ExeFull;
    std::string m_ExeDir;
    std::string m_ConfigDir;
    std::string m_ExeName;
    bool m_AppDog = true;
    MSecTimer m_timeSecLoop;
    MSecTimer m_timeAppDog;
    int m_lock_fd = -1;
    FuncGetTimer m_GetClock;
};

}  // namespace TovraneSpace
