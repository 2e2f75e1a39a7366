#include "deep_learning_process_server.h"

#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/initcontainer.h"
#include "core/TrackLog.h"
#include "data_collecter.h"
#include "osal/data_root.h"
#include "versiondef.h"
#include "wenk_log.h"

using namespace TovraneSpace;

std::atomic<bool> g_ThreadExitFlag{false};
std::atomic<bool> g_HeartbeatProcessThreadWorking{false};

// Registered second, after the timing statistics (see src/CMakeLists.txt).
static RegisterInit regPalkServer(&DeepLearningProcessServer::Instance());

namespace {

const char kDefaultConfigurationName[] = "default_palk_config.xml";
const char kUserConfigurationName[] = "user_palk_config.xml";
constexpr size_t kPathSize = 4096;

// The heartbeat thread's wait: cut short when ThreadsExit sets the exit flag.
std::mutex g_HeartbeatWaitMutex;
std::condition_variable g_HeartbeatWait;

void HeartbeatWait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_HeartbeatWaitMutex);
    g_HeartbeatWait.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_ThreadExitFlag.load(); });
}

void RealSleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

HeartbeatSeams g_HeartbeatSeams;
std::function<void(uint32_t)> g_ThreadsExitSleep;

// Writes Text whole, without terminator or newline; a file that cannot be opened is
// skipped.
void WriteVersionFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "w+");
    if (file == nullptr) return;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// Opens the store from the two names joined to Folder with Format ("%s%s" or "%s/%s"),
// printing both names first. Names that do not fit their buffer are not opened.
XXX_RESULT OpenIn(FileConfigurationManager* store, const char* Format, const char* Folder) {
    char_t defaultName[kPathSize];
    char_t userName[kPathSize];
    const int defaultLength = snprintf(defaultName, sizeof(defaultName), Format, Folder, kDefaultConfigurationName);
    const int userLength = snprintf(userName, sizeof(userName), Format, Folder, kUserConfigurationName);
    printf("DefaultConfiguration2=%s\n", defaultName);
    printf("UserConfiguration2=%s\n", userName);
    fflush(stdout);
    if (defaultLength < 0 || defaultLength >= static_cast<int>(kPathSize) || userLength < 0 ||
        userLength >= static_cast<int>(kPathSize)) {
        return XXX_E_INVALID_ARGUMENT;
    }
    return store->Open(defaultName, userName);
}

}  // namespace

NetworkInitializer::NetworkInitializer() { signal(SIGPIPE, SIG_IGN); }

DeepLearningProcessServer& DeepLearningProcessServer::Instance() {
    static DeepLearningProcessServer instance;
    return instance;
}

DeepLearningProcessServer::DeepLearningProcessServer() : DeepLearningProcessServer(ServiceSeams()) {}

DeepLearningProcessServer::DeepLearningProcessServer(const ServiceSeams& seams)
    : BaseInit("PalkServer"),
      Seams(seams),
      TaskQueue(Seams.NewTaskQueue ? Seams.NewTaskQueue() : new (std::nothrow) TimerTaskQueue()),
      ConfigurationManager(Seams.NewConfigurationManager ? Seams.NewConfigurationManager()
                                                         : new (std::nothrow) FileConfigurationManager()),
      Initializer(Seams.NewNetworkInitializer ? Seams.NewNetworkInitializer()
                                              : new (std::nothrow) NetworkInitializer()),
      CommandController(Seams.NewControlCommand ? Seams.NewControlCommand() : new (std::nothrow) ControlCommand()),
      Collecter(Seams.NewDataCollecter ? Seams.NewDataCollecter() : new (std::nothrow) DataCollecter()) {
    if (!Seams.InitializeTaskQueue) {
        Seams.InitializeTaskQueue = [](TimerTaskQueue& queue) { return queue.Initialize(); };
    }
    if (!Seams.StartService) {
        Seams.StartService = &StartService;
    }
}

DeepLearningProcessServer::~DeepLearningProcessServer() {
    if (TaskQueueInitialized && TaskQueue.GetPtr() != nullptr) {
        TaskQueue->Deinitialize();
    }
}

KTErrorDef DeepLearningProcessServer::Fail(const char* line, const char* text) {
    LogError << line << streamEndl;
    return KTErrorDef(ErrorGlobal, 2, text);
}

XXX_RESULT DeepLearningProcessServer::OpenConfiguration() {
    FileConfigurationManager* store = ConfigurationManager.GetPtr();
    XXX_RESULT result = store->Open(kDefaultConfigurationName, kUserConfigurationName);
    if (XXX_SUCCEEDED(result)) return result;

    char_t current[kPathSize];
    memset(current, 0, sizeof(current));
    (void)GetCurrentPath(current, sizeof(current));
    printf("CurrentPath=%s\n", current);
    result = OpenIn(store, "%s%s", current);
    if (XXX_SUCCEEDED(result)) return result;

    return OpenIn(store, "%s/%s", InitContainer::Instance().GetConfigPath().c_str());
}

KTErrorDef DeepLearningProcessServer::Init() {
    MSecDelay delay("palkInitDelay");

    // The log library keeps the folder it is given and writes under the data root.
    const std::string logFolder = palk::DataPath("log");
    SetLogParam(logFolder.c_str(), LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1024, 1);

    const std::string algoVersion = VersionPrinter::get_version();
    LogInfo << "palk main version: " << g_VrdVersion << streamEndl;
    LogInfo << "algo version: " << algoVersion << streamEndl;
    WriteVersionFile(logFolder + "/palk_version.txt", g_VrdVersion);
    WriteVersionFile(logFolder + "/algo_version.txt", algoVersion);

    if (Initializer.GetPtr() == nullptr) return Fail("exit because of no enough memory to init network", "no enough memory to iinit network");
    if (ConfigurationManager.GetPtr() == nullptr) return Fail("exit because of no enough memory to init configuration manager",
                                                       "no enough memory to init configuration manager");
    if (CommandController.GetPtr() == nullptr) return Fail("exit because of no enough memory to init command controller",
                                                    "no enough memory to init command controller");
    if (Collecter.GetPtr() == nullptr) return Fail("exit because of no enough memory to init data collecter",
                                            "no enough memory to init data collecter");

    if (XXX_FAILED(OpenConfiguration())) return Fail("exit because failed to open configuration file", "failed to open configuration file");

    delay.Reset();
    if (XXX_FAILED(ConfigurationManager->Load())) return Fail("exit because failed to load configuration file", "failed to load configuration file");
    LogInfo << "ConfigurationManager->Load OK," << delay << streamEndl;

    if (TaskQueue.GetPtr() == nullptr) return Fail("exit because of no enough memory to init timer queue",
                                                   " no enough memory to init timer queue");
    delay.Reset();
    if (XXX_FAILED(Seams.InitializeTaskQueue(*TaskQueue.GetPtr()))) return Fail("exit because failed to init timer queue", "failed to init timer queue");
    TaskQueueInitialized = true;
    LogInfo << "TaskQueue init OK," << delay << streamEndl;

    CommonConfigurationGroup& common = ParameterSet.CommonConfiguration;
    const std::string configPath = InitContainer::Instance().GetConfigPath();
    snprintf(common.ModelConfigPath, sizeof(common.ModelConfigPath), "%s/%s", configPath.c_str(), "model_config");
    snprintf(common.AlgoConfigPath, sizeof(common.AlgoConfigPath), "%s/%s", configPath.c_str(), "track_param");

    ParameterSet.ConfigurationManager = ConfigurationManager.GetPtr();
    ParameterSet.CommandController = CommandController.GetPtr();
    ParameterSet.TaskQueue = TaskQueue.GetPtr();
    ParameterSet.Collecter = Collecter.GetPtr();
    ParameterSet.KduBCTMExitFlag = true;
    for (int32_t channel = 0; channel < kMaxKduNumber; ++channel) {
        ParameterSet.KduChecksumErrorFlag[channel] = false;
        ParameterSet.KduImgNotRcvFlag[channel] = false;
    }
    ParameterSet.PalkBSTMHandle = nullptr;
    ParameterSet.PalkSlaveMsgNotRcvFlag = false;

    delay.Reset();
    if (XXX_FAILED(LoadCommonConfiguration(ConfigurationManager, common))) {
        return Fail("exit because failed to load common configuration item", "failed to load common configuration item");
    }
    LogInfo << "LoadCommonConfiguration OK," << delay << streamEndl;

    int32_t level = common.LogLevel;
    level = level < LOG_LEVEL_BEGIN ? LOG_LEVEL_BEGIN : (level > LOG_LEVEL_END ? LOG_LEVEL_END : level);
    SetLogLevel(static_cast<wenkm_log_level_t>(level));

    delay.Reset();
    if (XXX_FAILED(LoadHeartbeatConfiguration(ConfigurationManager, HBConfig))) {
        return Fail("exit because failed to load heartbeat configuration item",
                    "failed to load heartbeat configuration item");
    }
    LogInfo << "LoadHeartbeatConfiguration OK," << delay << streamEndl;

    delay.Reset();
    if (XXX_FAILED(HBConfig.Daemon.Initialize(HBConfig.LocalHeartbeatIpAddress,
                                              static_cast<uint32_t>(HBConfig.LocalHeartbeatPort),
                                              HBConfig.DaemonServerIpAddress,
                                              static_cast<uint32_t>(HBConfig.DaemonServerPort), common.ModuleName))) {
        return Fail("exit because failed to start heartbeat", "failed to start heartbeat");
    }
    LogInfo << "HBConfig.Daemon.Initialize OK," << delay << streamEndl;

    g_ThreadExitFlag = false;
    pthread_t heartbeatThread;
    StartThread(&heartbeatThread, HeartbeatProcessThread, &HBConfig);

    delay.Reset();
    if (XXX_FAILED(Seams.StartService(TaskQueue, &ParameterSet))) return Fail("exit because failed to StartService", "failed to StartService");
    LogInfo << "StartService OK," << delay << streamEndl;

    const int64_t timeouts[] = {50, 500, 10, 50};
    for (int32_t slot = 0; slot < kCheckTimeoutSlotNumber; ++slot) {
        TimeoutList[slot] = slot < 4 ? timeouts[slot] : 0;
        LastWorkTime[slot] = 0;
    }
    return KTErrorDef(ErrorDef, 0, "");
}

void DeepLearningProcessServer::Exit() {
    // The service's own stop (StopService) comes before the heartbeat's end once the
    // start of the service is built.
    ThreadsExit();
    if (!g_HeartbeatProcessThreadWorking) {
        HBConfig.Daemon.Deinitialize();
    }
}

XXX_RESULT StartService(TaskQueuePtr /*TaskQueue*/, VrdRunParameterSet* /*ParameterSet*/) {
    LogWarn << "StartService, sensors, links and pipeline are not started yet: nothing started" << streamEndl;
    return XXX_OK;
}

void SetHeartbeatSeams(const HeartbeatSeams& seams) { g_HeartbeatSeams = seams; }

void SetThreadsExitSleep(std::function<void(uint32_t)> sleep) { g_ThreadsExitSleep = std::move(sleep); }

void* HeartbeatProcessThread(void* Argument) {
    HeartbeatConfig* config = static_cast<HeartbeatConfig*>(Argument);
    const HeartbeatSeams seams = g_HeartbeatSeams;
    const FuncGetTimer clock = seams.Clock ? seams.Clock : FuncGetTimer(&GetCurClockMSec);
    const std::function<void(uint32_t)> sleep = seams.Sleep ? seams.Sleep : &HeartbeatWait;
    const std::function<void(DaemonClient&)> beat =
        seams.Beat ? seams.Beat : [](DaemonClient& daemon) { (void)daemon.Heartbeat(); };

    LogInfo << "start heartbeat" << streamEndl;
    const bool exitAtOnce = g_ThreadExitFlag;
    g_HeartbeatProcessThreadWorking = true;
    if (!exitAtOnce && config != nullptr) {
        // Milliseconds in 64 bits: no interval can overflow.
        const int64_t interval = static_cast<int64_t>(config->LocalHeartbeatIntervalInSecond) * 1000;
        bool first = true;
        int64_t last = 0;
        do {
            const int64_t now = static_cast<int64_t>(clock());
            if (first || now - last >= interval) {
                first = false;
                LogDebug << "local heartbeat" << streamEndl;
                beat(config->Daemon);
                last = now;
            }
            sleep(50);
        } while (!g_ThreadExitFlag);
    }
    g_HeartbeatProcessThreadWorking = false;
    return nullptr;
}

void LocalHeartbeatProcess(void* /*Argument1*/, void* Argument2, void* /*Argument3*/) {
    DaemonClient* daemon = static_cast<DaemonClient*>(Argument2);
    if (daemon == nullptr) return;
    LogDebug << "local heartbeat" << streamEndl;
    (void)daemon->Heartbeat();
}

void ThreadsExit() {
    const bool running = g_HeartbeatProcessThreadWorking;
    {
        std::lock_guard<std::mutex> lock(g_HeartbeatWaitMutex);
        g_ThreadExitFlag = true;
    }
    g_HeartbeatWait.notify_all();
    if (!running) return;
    const std::function<void(uint32_t)> sleep = g_ThreadsExitSleep ? g_ThreadsExitSleep : &RealSleep;
    for (int i = 0; i < 5; ++i) {
        sleep(10);
        if (!g_HeartbeatProcessThreadWorking) break;
    }
}

int32_t GetCurrentPath(char_t* Buffer, size_t BufferLength) {
    if (Buffer == nullptr || BufferLength < 2) return -1;
    char_t link[kPathSize];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    // One byte stays for the terminator, so a path that fills the buffer stays a text.
    const ssize_t length = readlink(link, Buffer, BufferLength - 1);
    if (length <= 0) return -1;
    char_t* slash = static_cast<char_t*>(memrchr(Buffer, '/', static_cast<size_t>(length)));
    if (slash == nullptr) return -1;
    memset(slash + 1, 0, BufferLength - static_cast<size_t>(slash + 1 - Buffer));
    return 0;
}

int64_t GetCurrentTime(timeval* Now) {
    timeval local;
    timeval* t = Now != nullptr ? Now : &local;
    gettimeofday(t, nullptr);
    return static_cast<int64_t>(t->tv_sec) * 1000 + static_cast<int64_t>(t->tv_usec) / 1000;
}

void StartThread(pthread_t* ThreadID, void* (*Function)(void*), void* Argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    pthread_t id;
    if (pthread_create(&id, &attr, Function, Argument) == 0 && ThreadID != nullptr) {
        *ThreadID = id;
    }
    pthread_attr_destroy(&attr);
}

namespace {

void HookLine(const char* prefix, const char* format, va_list args) {
    char text[2048];
    text[0] = '\0';
    if (format != nullptr) {
        vsnprintf(text, sizeof(text), format, args);
    }
    text[sizeof(text) - 1] = '\0';
    if (AppControl::Instance().IsDebug()) {
        LogDebug << prefix << text << streamEndl;
    }
}

}  // namespace

void BCTMPrintLog(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    HookLine("BCTMPrintLog, ", Format, args);
    va_end(args);
}

void BSTMPrintLog(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    HookLine("BSTMPrintLog, ", Format, args);
    va_end(args);
}

void PalkBSTMPrintLog(const char* Format, ...) {
    va_list args;
    va_start(args, Format);
    HookLine("PALKBSTMPrintLog, ", Format, args);
    va_end(args);
}

bool IsIFrame(const uint8_t* Buffer) {
    if (Buffer == nullptr) return false;
    uint8_t header = 0;
    if (Buffer[0] == 0 && Buffer[1] == 0 && Buffer[2] == 1) {
        header = Buffer[3];
    } else if (Buffer[0] == 0 && Buffer[1] == 0 && Buffer[2] == 0 && Buffer[3] == 1) {
        header = Buffer[4];
    } else {
        return false;
    }
    const uint8_t type = header & 0x1F;
    return type == 5 || type == 7 || type == 8;
}
