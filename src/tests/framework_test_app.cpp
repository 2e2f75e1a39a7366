// A small program on the framework, run by the process tests from a temporary install
// tree (<tree>/bin/ with <tree>/config/system.json). Three dummy components print
// every call of their life cycle on standard output and write it to the run log (where
// it stays visible once the program has detached); options steer them:
//   --fail-init NAME      NAME's Init fails with {ErrorGlobal, 7, "dummy failure"}
//   --stamp-age MS        before Init, this application's stamp is set MS old on a
//                         clock that stands still (repeat-run check)
//   --exit-after-start    stops through UserExit once the main loop runs
//   --crash               a real segmentation fault once the main loop runs
//   --fatal               FatalExit (after logging why) once the main loop runs
//   --block-file PATH     the worker "DummyWorker" (1 s watchdog) blocks while PATH exists
//   --no-file-thread      the log-file thread never runs (told to stop before Init)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/basektthread.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logfile.h"
#include "counter/palkcounter.h"

using namespace TovraneSpace;

namespace {
std::string g_failInit;
bool g_exitAfterStart = false;
bool g_crash = false;
bool g_fatal = false;
std::string g_blockFile;
std::string g_holdInit;  // DummyA's Init waits for this file

void Say(const std::string& text) {
    printf("%s\n", text.c_str());
    fflush(stdout);
    LogInfo << text << streamEndl;
}

// The SIGSEGV handler the program started with (a sanitizer's own, or the default).
void (*g_initialSegv)(int) = SIG_DFL;

// True once the main loop has installed its handlers (the crash handlers are its own; the
// stop handler is there from the start of Init).
bool MainLoopRuns() {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigaction(SIGSEGV, nullptr, &sa);
    return sa.sa_handler != g_initialSegv;
}
}  // namespace

// External linkage, so that the crash dump can name it.
class DummyComponent : public BaseInit {
public:
    explicit DummyComponent(const std::string& name) : BaseInit(name) {}
    KTErrorDef Init() override {
        Say(m_Name + " Init");
        if (m_Name == "DummyA" && !g_holdInit.empty()) {
            // Held until the file exists (at most a minute).
            Say("DummyA holds its Init");
            for (int i = 0; i < 3000 && access(g_holdInit.c_str(), F_OK) != 0; ++i) usleep(20000);
        }
        LogInfo << m_Name << " initialising" << streamEndl;
        if (m_Name == g_failInit) return KTErrorDef(ErrorGlobal, 7, "dummy failure");
        return KTErrorDef(ErrorDef, 0, "");
    }
    void Start() override { Say(m_Name + " Start"); }
    void PreExit() override { Say(m_Name + " PreExit"); }
    void Exit() override { Say(m_Name + " Exit"); }
    void SecLoop() override;
    void CrashNow();

private:
    bool m_announced = false;
};

void DummyComponent::SecLoop() {
    if (!MainLoopRuns()) return;
    if (!m_announced) {
        m_announced = true;
        Say(m_Name + " sees the main loop");
    }
    if (m_Name != "DummyA") return;
    if (g_crash) CrashNow();
    if (g_fatal) {
        LogError << "App error code: E2004" << streamEndl;
        FatalExit();
    }
    if (g_exitAfterStart) InitContainer::Instance().UserExit();
}

void DummyComponent::CrashNow() {
    LogError << "DummyA crashes now" << streamEndl;
    // A page without access: a real fault, not a null pointer the sanitizers catch.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile char*>(page) = 1;
}

class DummyWorker : public BaseKTThread {
public:
    DummyWorker() : BaseKTThread("DummyWorker", 1, true, 1) {}

protected:
    bool Run(uint32_t) override {
        while (!g_blockFile.empty() && access(g_blockFile.c_str(), F_OK) == 0 && m_Run &&
               InitContainer::Instance().m_AppRun) {
            usleep(10000);
        }
        return false;
    }
};

DummyComponent g_a("DummyA"), g_b("DummyB"), g_c("DummyC");
DummyWorker g_worker;
RegisterInit g_regA(g_a), g_regB(g_b), g_regC(g_c), g_regW(g_worker);

int main(int argc, char** argv) {
    {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sigaction(SIGSEGV, nullptr, &sa);
        g_initialSegv = sa.sa_handler;
    }
    long stampAge = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fail-init" && i + 1 < argc) g_failInit = argv[++i];
        else if (a == "--stamp-age" && i + 1 < argc) stampAge = atol(argv[++i]);
        else if (a == "--exit-after-start") g_exitAfterStart = true;
        else if (a == "--crash") g_crash = true;
        else if (a == "--fatal") g_fatal = true;
        else if (a == "--block-file" && i + 1 < argc) g_blockFile = argv[++i];
        else if (a == "--hold-init" && i + 1 < argc) g_holdInit = argv[++i];
        else if (a == "--no-file-thread") FileThread::Instance().PreExit();
        else {
            fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    PalkCounter::Instance();

    g_AppType = AppPalk;
    InitContainer& container = InitContainer::Instance();
    ConfigLoad::Instance().RegisterJsonFile(container.GetConfigPath() + "/system.json");
    // Lines of a start refused before the configuration is read stay inside the install
    // tree (<tree>/log, where the tests' system.json points as well), never under the
    // board's default root.
    GetStringConfig().SetValue("/logconfig/path", container.GetExePath() + "/../log");
    if (stampAge >= 0) {
        AppControl& control = AppControl::Instance();
        if (AppControlData* rec = control.GetData()) {
            const uint64_t now = GetCurClockMSec();
            rec->m_Dog = now - static_cast<uint64_t>(stampAge);
            container.SetClock([now] { return now; });
        }
    }
    KTErrorDef err = container.Init();
    if (!err.IsSussess()) {
        LogError << "InitContainer init error. " << err << streamEndl;
        printf("init result: %u,%u,%s\n", static_cast<unsigned>(err.m_ErrorSrc), err.m_ErrorNo,
               err.m_ErrorInfo.c_str());
        fflush(stdout);
        container.Exit();
        return 1;
    }
    container.MainLoop();
    Say("main loop left");
    return 0;
}
