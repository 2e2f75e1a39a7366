#include "KTglobaldef/initcontainer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/log/logstream.h"

namespace TovraneSpace {

InitContainer& InitContainer::Instance() {
    static InitContainer instance;
    return instance;
}

// Usually first reached from a RegisterInit during static initialisation, before this
// file's own static data exist: the constructor uses none.
InitContainer::InitContainer()
    : BaseKTThread("Thread_InitContainer", 30, true, 1),
      m_Config(ConfigLoad::Instance()),
      m_timeSecLoop("TimerM_SecLoop", 1000),
      m_timeAppDog("TimerM_AppDog", 1000) {
    char buf[2048];
    memset(buf, 0, sizeof(buf));
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return;
    m_ExeFull.assign(buf, static_cast<size_t>(n));
    size_t pos = m_ExeFull.rfind('/');
    if (pos == std::string::npos) {
        m_ExeName = m_ExeFull;
    } else {
        m_ExeDir = m_ExeFull.substr(0, pos);
        m_ExeName = m_ExeFull.substr(pos + 1);
    }
    m_ConfigDir = m_ExeDir + "/../config";
}

void InitContainer::Register(BaseInit* init) {
    if (init == nullptr) abort();
    if (init == &m_Config) return;
    m_InitList.push_back(init);
    m_AllList.push_back(init);
}

void InitContainer::ClearFD() {
    if (m_lock_fd > 0) close(m_lock_fd);
    m_lock_fd = -1;
}

// The SecLoop worker: once a second every component's SecLoop, in loop-list order.
// Between two seconds there is nothing to do: instead of a pass every millisecond the
// worker waits 10 ms per pass (SecLoop then runs at most 10 ms late; a stop is seen
// within 10 ms), and goes on without the worker's own 1 ms sleep.
bool InitContainer::Run(uint32_t /*index*/) {
    if (!m_timeSecLoop.Check()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSecLoopIdleMs));
        return true;
    }
    for (BaseInit* comp : m_AllList) {
        if (comp != this) comp->SecLoop();
    }
    return true;
}

namespace {
void StdoutLine(const std::string& text) {
    fputs(text.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
}  // namespace

KTErrorDef InitContainer::Init() {
    LogError << streamEndl;  // an empty line
    LogError << streamEndl;  // an empty line
    LogError << "*****************************************************" << streamEndl;

    AppControl& control = AppControl::Instance();
    if (!control.IsOK()) {
        StdoutLine("AppControl share mem is null");
        return KTErrorDef(ErrorGlobal, 1, "share mem is null");
    }

    // Another instance stamps at least every few milliseconds: a stamp 99 ms old or
    // younger means it is alive.
    // The record is read whatever the block's record count says, as the stamp is written.
    const uint64_t now = m_GetClock ? m_GetClock() : GetCurClockMSec();
    const uint64_t age = control.GetAppDogTimeOut(g_AppType, now);
    if (age <= 99) {
        StdoutLine("Repeat run.");
        return KTErrorDef(ErrorGlobal, 2, "Repeat run");
    }

    KTErrorDef err = m_Config.Init();
    if (!err.IsSussess()) {
        StdoutLine("AppStart:Config init error");
        return err;
    }

    std::list<std::string> missing;
    ConfigCheckLoad(missing);
    if (!missing.empty()) {
        std::string keys;
        for (const std::string& k : missing) keys += "|" + k;
        StdoutLine("Config Load item defect, Keys=" + keys);
        return KTErrorDef(ErrorGlobal, 2, "Config Load error");
    }

    if (getenv("KTNotDeamon") == nullptr) {
        if (daemon(0, 0) != 0) {
            StdoutLine("daemon error");
            return KTErrorDef(ErrorGlobal, 2, "daemon error");
        }
    }

    if (!AppControl::Instance().IsOK()) return KTErrorDef(ErrorGlobal, 2, "ResetShm error");

    // A stop asked for while the components start (the default action of SIGUSR1 would end
    // the process at once) is kept, and the main loop then stops in order.
    InstallStopHandler();

    MSecDelay allDelay("InitAllDelay");
    MSecDelay oneDelay("InitOneDelay");
    for (BaseInit* comp : m_InitList) {
        oneDelay.Reset();
        err = comp->Init();
        if (!err.IsSussess()) {
            LogError << comp->GetName() << err << streamEndl;
            return err;
        }
        LogInfo << comp->GetName() << " init OK," << oneDelay << streamEndl;
    }

    oneDelay.Reset();
    err = BaseKTThread::Init();
    if (!err.IsSussess()) {
        LogError << m_Name << err << streamEndl;
        return err;
    }
    LogInfo << m_Name << " init OK," << oneDelay << streamEndl;

    m_AllList.push_back(this);
    InitWatchDog();
    for (BaseInit* comp : m_AllList) comp->Start();

    const int pid = static_cast<int>(getpid());
    StdoutLine(std::string(GetAppName()) + " init OK,pid=" + std::to_string(pid));
    LogInfo << GetAppName() << " init OK,pid=" << pid << "," << allDelay << streamEndl;
    return KTErrorDef(ErrorDef, 0, "");
}

void InitContainer::InstallStopHandler() {
    struct sigaction stop;
    memset(&stop, 0, sizeof(stop));
    stop.sa_handler = SigAppExit;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGUSR1, &stop, nullptr);
}

void InitContainer::InitWatchDog() {
    for (BaseInit* comp : m_AllList) comp->ResetWatchDog();
    AppControl::Instance().ResetWatchDog();
}

void InitContainer::MainLoop() {
    PrepareCrashDump(m_ExeFull);
    // The start-up's lines are written out now: every log file that has lines then has
    // its name known to the crash path, which opens no file it has never seen (a
    // crash before the file thread's first pass would lose the reason otherwise).
    FileThread::Instance().CloseAll();

    InstallStopHandler();

    struct sigaction core;
    memset(&core, 0, sizeof(core));
    core.sa_sigaction = SigAppCore;
    core.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&core.sa_mask);
    for (int sig : SignalsCore) sigaction(sig, &core, nullptr);

    while (m_AppRun) {
        Loop();
        usleep(5000);
    }
    Exit();
}

void InitContainer::Loop() {
    // The stop handler only records its signal; its line is written here.
    if (const int sig = TakeStopSignal()) {
        LogError << "user stop app, signal=" << sig << streamEndl;
    }
    AppControl& control = AppControl::Instance();
    // A crash in another thread stops the stamp at once.
    const bool stamp = m_AppDog && !CrashInProgress();
    if (stamp) control.ResetWatchDog();
    if (!m_timeAppDog.Check()) return;
    RefreshCrashDumpLocalTime();
    const int pid = static_cast<int>(getpid());
    if (m_AppDog) {
        LogDebug << GetAppName() << " ResetWatchDog, pid=" << pid << streamEndl;
        if (stamp) control.ResetWatchDog();
    } else {
        LogDebug << GetAppName() << " Need Restart, pid=" << pid << streamEndl;
    }
    for (BaseInit* comp : m_AllList) {
        if (comp->DogTimeOut() && comp->IsRestart()) {
            LogDebug << comp->GetName() << " AppDog set restart." << streamEndl;
            m_AppDog = false;
        }
    }
}

void InitContainer::Exit() {
    if (const int sig = TakeStopSignal()) {
        LogError << "user stop app, signal=" << sig << streamEndl;
    }
    LogInfo << GetAppName() << " exit" << static_cast<int>(getpid()) << streamEndl;
    BaseKTThread::PreExit();
    for (BaseInit* comp : m_InitList) comp->PreExit();
    m_Config.Exit();
    for (BaseInit* comp : m_InitList) comp->Exit();
    BaseKTThread::Exit();
}

void InitContainer::WaitSystem(int64_t sec) {
    while (m_AppRun) {
        const int64_t up = static_cast<int64_t>(GetCurClockSec());
        if (up > sec) {
            LogInfo << "SystemStart(s)=" << up << streamEndl;
            return;
        }
        sleep(1);
    }
}

}  // namespace TovraneSpace
