// Framework demonstration: loads a system.json from a temporary configuration folder,
// attaches a private watchdog control block, runs the log-file thread, logs a few
// lines through the framework and prints where the logs went.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/version/versioninfo.h"

using namespace TovraneSpace;
namespace fs = std::filesystem;

namespace {

RegVersionInfo g_version("palk_framework_demo", "1.0.0");

std::string MakeWorkDir() {
    std::string tmpl = (fs::temp_directory_path() / "palk_demo_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return "";
    return tmpl;
}

bool WriteSystemJson(const std::string& path, const std::string& logRoot) {
    std::ofstream out(path);
    out << "{\n"
        << "    // framework settings of the demonstration\n"
        << "    \"logconfig\": {\n"
        << "        \"path\": \"" << logRoot << "\",\n"
        << "        \"MaxNum\": 5,\n"
        << "        \"runsize\": 20971520,\n"
        << "        \"dbgsize\": 209715200,\n"
        << "        \"statsize\": 20971520\n"
        << "    },\n"
        << "    \"Counter\": { \"DelayRate\": 2, \"printsec\": 60 }\n"
        << "}\n";
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main() {
    g_AppType = AppPalk;
    const std::string work = MakeWorkDir();
    if (work.empty()) {
        std::cerr << "cannot create a temporary folder\n";
        return 1;
    }
    const std::string configDir = work + "/config";
    const std::string logRoot = work + "/log";
    fs::create_directories(configDir);
    fs::create_directories(logRoot);
    const std::string systemJson = configDir + "/system.json";
    if (!WriteSystemJson(systemJson, logRoot)) {
        std::cerr << "cannot write " << systemJson << "\n";
        return 1;
    }

    // A control block of the demo's own (whatever the environment says), so that it
    // never stamps or removes the block of a running palk.
    const std::string keyFile = work + "/shm.key";
    std::ofstream(keyFile) << "palk demo\n";
    setenv(kControlShmKeyFileEnv, keyFile.c_str(), 1);

    std::cout << "== palk framework demonstration\n";
    std::cout << "configuration: " << systemJson << "\n";

    ConfigLoad& loader = ConfigLoad::Instance();
    loader.RegisterJsonFile(systemJson);
    KTErrorDef err = loader.Init();
    if (!err.IsSussess()) {
        std::cout << "AppStart:Config init error (" << err.m_ErrorInfo << ")\n";
        return 1;
    }
    std::list<std::string> missing;
    ConfigCheckLoad(missing);
    if (!missing.empty()) {
        std::string keys;
        for (const auto& k : missing) keys += "|" + k;
        std::cout << "Config Load item defect, Keys=" << keys << "\n";
        return 1;
    }

    AppControl& control = AppControl::Instance();
    if (!control.IsOK()) {
        std::cout << "AppControl share mem is null\n";
        return 1;
    }
    control.ResetWatchDog();

    FileThread& fileThread = FileThread::Instance();
    err = fileThread.Init();
    if (!err.IsSussess()) {
        std::cout << "file thread: " << err.m_ErrorInfo << "\n";
        return 1;
    }
    fileThread.ResetWatchDog();
    fileThread.Start();

    MSecDelay startup("DemoDelay");
    LogError << "*****************************************************" << streamEndl;
    LogInfo << GetAppName() << " demo started,pid=" << static_cast<int>(getpid()) << streamEndl;
    LogInfo << "log root from /logconfig/path: " << GetStringConfig().Get(GetLogConfigKeys().path) << streamEndl;
    LogWarn << "a warning line, value=" << 3.5f << ",flag=" << true << streamEndl;
    LogDebug << "task_trace: a debug-only line (dbg file)" << streamEndl;
    LogInfo << "watchdog stamp age=" << control.GetAppDogTimeOut(g_AppType) << "ms" << streamEndl;
    LogError << "an error record: " << KTErrorDef(ErrorGlobal, 2, "Repeat run") << streamEndl;
    fileThread.SecLoop();  // one statistics line per log file
    LogInfo << "demo done," << startup << streamEndl;

    fileThread.PreExit();
    fileThread.Exit();  // writes everything still queued and closes the files

    const std::string versionFile = logRoot + "/" + GetAppName() + "_version.json";
    VersionInfo::Instance().SaveFile(versionFile);

    // The demo's control block is its own: remove it (palk itself never does).
    const int shmId = control.GetShmId();
    if (shmId >= 0) shmctl(shmId, IPC_RMID, nullptr);

    const std::string logDir = logRoot + "/" + GetAppName();
    std::cout << "\nThe logs went to " << logDir << ":\n";
    for (const char* kind : {"run", "dbg", "stat"}) {
        const std::string path = logDir + "/" + GetAppName() + "." + kind;
        std::error_code ec;
        std::cout << "  " << path << " (" << fs::file_size(path, ec) << " bytes)\n";
    }
    std::cout << "  " << versionFile << "\n";
    std::cout << "\n--- " << logDir << "/palk.run\n" << ReadFile(logDir + "/palk.run");
    std::cout << "--- " << logDir << "/palk.stat\n" << ReadFile(logDir + "/palk.stat");
    std::cout << "--- " << versionFile << "\n" << ReadFile(versionFile);
    std::cout << "\nEverything stays in " << work << " (remove it when done).\n";
    return 0;
}
