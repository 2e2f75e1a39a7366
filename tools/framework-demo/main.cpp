// Framework demonstration: a program built like palk on the application framework.
// Run from an install tree (<tree>/bin/framework_demo with <tree>/config/system.json):
// the init container attaches the watchdog control block, refuses a second instance,
// loads the configuration, starts the components in registration order and stamps the
// block every 5 ms until SIGUSR1 stops everything in order.
//
// Components: "DemoSource" queues the tasks of one "frame" every second into the task
// executor "Thread_TaskDemo"; each task logs its step and, at its end, gives the frame's
// lifetime to the timing statistics ("Framelive"), which report to the stat file every
// "/Counter/printsec" seconds together with the executor's work-step times.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/version/versioninfo.h"
#include "counter/palkcounter.h"
#include "taskexecutor.h"

using namespace TovraneSpace;

namespace {

RegVersionInfo g_version("palk", "framework-demo-1.0.0");

TaskExecutor g_executor("Thread_TaskDemo");

// One step of a frame's work; ready a little after it was queued, deleted after End.
class DemoTask : public BaseTask {
public:
    DemoTask(uint32_t frame, uint32_t step, uint64_t queuedMs)
        : m_Frame(frame), m_Step(step), m_Queued(queuedMs), m_ReadyAt(queuedMs + 20 * step) {
        m_Delete = true;
    }
    bool IsReady() override { return GetCurClockMSec() >= m_ReadyAt; }
    void Proc() override {
        usleep(1000 * (1 + (m_Frame * 7 + m_Step * 3) % 9));  // a few milliseconds of "work"
        LogInfo << "frame=" << m_Frame << " step=" << m_Step << " done on " << g_executor.GetName()
                << streamEndl;
    }
    void End() override {
        if (m_Step == kSteps) {
            PalkCounter::Instance().m_Framelive.Count(static_cast<unsigned long>(GetCurClockMSec() - m_Queued));
        }
    }
    static constexpr uint32_t kSteps = 3;

private:
    uint32_t m_Frame, m_Step;
    uint64_t m_Queued, m_ReadyAt;
};

// Queues one frame's tasks every second.
class DemoSource : public BaseInit {
public:
    DemoSource() : BaseInit("DemoSource") {}
    KTErrorDef Init() override {
        LogInfo << m_Name << " ready, executor=" << g_executor.GetName() << streamEndl;
        return KTErrorDef(ErrorDef, 0, "");
    }
    void Start() override { LogInfo << m_Name << " started" << streamEndl; }
    void PreExit() override { LogInfo << m_Name << " stopping, frames=" << m_Frame.load() << streamEndl; }
    void Exit() override { LogInfo << m_Name << " stopped" << streamEndl; }
    void SecLoop() override {
        const uint32_t frame = ++m_Frame;
        const uint64_t now = GetCurClockMSec();
        for (uint32_t step = 1; step <= DemoTask::kSteps; ++step) g_executor.PutIn(new DemoTask(frame, step, now));
        LogInfo << m_Name << " frame=" << frame << " queued, waiting tasks=" << static_cast<uint64_t>(g_executor.Size())
                << streamEndl;
    }

private:
    std::atomic<uint32_t> m_Frame{0};
};

DemoSource g_source;
// Registered before main, the source before the executor; the statistics and the
// log-file thread register themselves from their own files.
RegisterInit g_regSource(g_source);
RegisterInit g_regExecutor(g_executor);

}  // namespace

int main() {
    g_AppType = AppPalk;
    PalkCounter::Instance();
    InitContainer& container = InitContainer::Instance();
    ConfigLoad::Instance().RegisterJsonFile(container.GetConfigPath() + "/system.json");
    printf("framework_demo: configuration %s/system.json\n", container.GetConfigPath().c_str());
    fflush(stdout);

    KTErrorDef err = container.Init();
    if (!err.IsSussess()) {
        LogError << "InitContainer init error. " << err << streamEndl;
        printf("framework_demo: start-up refused (errNo=%u, %s)\n", err.m_ErrorNo, err.m_ErrorInfo.c_str());
        container.Exit();
        return 1;
    }
    const std::string logPath = GetStringConfig().Get(GetLogConfigKeys().path);
    VersionInfo::Instance().SaveFile(logPath + "/" + GetAppName() + "_version.json");
    printf("framework_demo: running, pid=%d; stop it with: kill -USR1 %d\n", static_cast<int>(getpid()),
           static_cast<int>(getpid()));
    fflush(stdout);

    container.MainLoop();
    printf("framework_demo: stopped in order\n");
    return 0;
}
