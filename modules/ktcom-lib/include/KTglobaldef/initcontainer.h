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
    bool Run(uint32_t index) override;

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
};

}  // namespace TovraneSpace
