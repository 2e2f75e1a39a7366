/*
 * Runs the service registered with the init list as PalkServer. Init loads the configuration,
 * starts the heartbeat thread and calls StartService, which brings up the recorder, the
 * master/slave links, the sensor configuration fetch, the frame pipeline, the device network
 * library and one data connection per sensor, marking each done step in ParameterSet.Started so
 * that StopService undoes exactly those, in reverse. Each sensor's data connection feeds raw
 * chunks into a per-channel ring guarded by ProcessMutex. A detached receive thread cuts
 * length-prefixed packets out of that ring, checks their checksum and hands them to the
 * FrameFormPort. SecLoop, under ServiceMutex, runs timed supervision steps that flag silent or
 * faulty sensors, reconnect them, resync the task queue and watch the slave. Exit stops the
 * service once and then ends the heartbeat thread.
 */
#include "deep_learning_process_server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/initcontainer.h"
#include "core/TrackLog.h"
#include "PALKTransportModule.h"
#include "data_collecter.h"
#include "hardware_manager/network_card_manager.h"
#include "osal/command_runner.h"
#include "osal/cross_platform_utils.h"
#include "osal/data_root.h"
#include "versiondef.h"
#include "wenkm_api.h"
#include "vrd_code.h"
#include "wenk_log.h"

using namespace TovraneSpace;

// Set by ThreadsExit (under g_HeartbeatWaitMutex) to end the heartbeat loop; Init clears it before
// starting that thread.
std::atomic<bool> g_ThreadExitFlag{false};
// True while the heartbeat thread's body runs; ThreadsExit reads it to decide whether to wait, and
// Exit reads it to decide whether the daemon client can be deinitialized.
std::atomic<bool> g_HeartbeatProcessThreadWorking{false};

// Registered second, after the timing statistics (see src/CMakeLists.txt).
static RegisterInit regPalkServer(&DeepLearningProcessServer::Instance());

namespace {

// Configuration names tried as they are, then joined to the executable's folder, then to the
// container's config folder; see OpenConfiguration.
const char kDefaultConfigurationName[] = "default_palk_config.xml";
const char kUserConfigurationName[] = "user_palk_config.xml";
// Size of every path buffer here; a joined path that needs this many bytes or more counts as not
// fitting.
constexpr size_t kPathSize = 4096;

// The heartbeat thread's wait: cut short when ThreadsExit sets the exit flag.
std::mutex g_HeartbeatWaitMutex;
std::condition_variable g_HeartbeatWait;

// Returns after the given time or as soon as g_ThreadExitFlag is set. The predicate is checked
// before waiting, so a flag that is already set returns at once.
void HeartbeatWait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(g_HeartbeatWaitMutex);
    g_HeartbeatWait.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return g_ThreadExitFlag.load(); });
}

// Plain sleep, used where no exit signal has to cut the wait short.
void RealSleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Replacements for the heartbeat thread's clock, sleep and beat, set through SetHeartbeatSeams;
// empty members fall back to the defaults. The thread copies them once when it starts.
HeartbeatSeams g_HeartbeatSeams;
// Sleep used by ThreadsExit while it waits for the heartbeat thread; empty means RealSleep.
std::function<void(uint32_t)> g_ThreadsExitSleep;

// Writes Text whole, without terminator or newline; a file that cannot be opened is
// skipped.
void WriteVersionFile(const std::string& path, const std::string& text) {
    // Mode w+ truncates an existing file, so each start leaves only the current version text.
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
    // A negative snprintf result, or one of kPathSize or more, means the joined name was cut
    // short; such names are still printed but are never passed to Open.
    const int defaultLength = snprintf(defaultName, sizeof(defaultName), Format, Folder, kDefaultConfigurationName);
    const int userLength = snprintf(userName, sizeof(userName), Format, Folder, kUserConfigurationName);
    printf("DefaultConfiguration2=%s\n", defaultName);
    printf("UserConfiguration2=%s\n", userName);
    fflush(stdout);
    if (defaultLength < 0 || defaultLength >= static_cast<int>(kPathSize) || userLength < 0 ||
        userLength >= static_cast<int>(kPathSize)) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // Example: Format %s/%s with Folder /etc/palk opens /etc/palk/default_palk_config.xml and
    // /etc/palk/user_palk_config.xml.
    return store->Open(defaultName, userName);
}

}  // namespace

// SIGPIPE is ignored for the whole process, so a write to a peer that has closed its socket fails
// with an error instead of ending the process.
NetworkInitializer::NetworkInitializer() { signal(SIGPIPE, SIG_IGN); }

// Function-local static: built on the first call, which the registration object above makes during
// static initialization; every later call returns the same object.
DeepLearningProcessServer& DeepLearningProcessServer::Instance() {
    static DeepLearningProcessServer instance;
    return instance;
}

// Default construction: with empty seams, every part is made by plain new (std::nothrow).
DeepLearningProcessServer::DeepLearningProcessServer() : DeepLearningProcessServer(ServiceSeams()) {}

// Each part comes from its seam's factory when one is set, otherwise from new (std::nothrow), so
// any of them can be null; Init checks them before use.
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
    // Missing InitializeTaskQueue and StartService are filled in with the real ones, so Init can
    // call both without checking for empty functions.
    if (!Seams.InitializeTaskQueue) {
        Seams.InitializeTaskQueue = [](TimerTaskQueue& queue) { return queue.Initialize(); };
    }
    if (!Seams.StartService) {
        Seams.StartService = &StartService;
    }
}

// Deinitializes the queue only if Init got past its initialization; a queue whose initialization
// failed or never ran is left alone.
DeepLearningProcessServer::~DeepLearningProcessServer() {
    if (TaskQueueInitialized && TaskQueue.GetPtr() != nullptr) {
        TaskQueue->Deinitialize();
    }
}

// Logs Line and returns an ErrorGlobal error with code 2 and Text; every failed step of Init ends
// through here.
KTErrorDef DeepLearningProcessServer::Fail(const char* line, const char* text) {
    LogError << line << streamEndl;
    return KTErrorDef(ErrorGlobal, 2, text);
}

// Tries three places in turn and returns the first success or, failing all, the last failure: the
// bare names (resolved against the working directory), the executable's folder, then the
// container's config folder.
XXX_RESULT DeepLearningProcessServer::OpenConfiguration() {
    FileConfigurationManager* store = ConfigurationManager.GetPtr();
    XXX_RESULT result = store->Open(kDefaultConfigurationName, kUserConfigurationName);
    if (XXX_SUCCEEDED(result)) return result;

    char_t current[kPathSize];
    // Zeroed so that a failed GetCurrentPath leaves an empty folder; the second try then repeats
    // the bare names.
    memset(current, 0, sizeof(current));
    (void)GetCurrentPath(current, sizeof(current));
    printf("CurrentPath=%s\n", current);
    // %s%s with no separator, because GetCurrentPath leaves the folder ending in a slash.
    result = OpenIn(store, "%s%s", current);
    if (XXX_SUCCEEDED(result)) return result;

    return OpenIn(store, "%s/%s", InitContainer::Instance().GetConfigPath().c_str());
}

KTErrorDef DeepLearningProcessServer::Init() {
    // The delay timer is reset before each timed step; the log line after each step prints how
    // long that step took.
    MSecDelay delay("palkInitDelay");

    // The log library keeps the folder it is given and writes under the data root.
    const std::string logFolder = palk::DataPath("log");
    // Logging is set up before any check, so every later failure reaches the log.
    SetLogParam(logFolder.c_str(), LOG_LEVEL_DEBUG, DEVICE_TYPE_HQB, 1024, 1);

    const std::string algoVersion = VersionPrinter::get_version();
    LogInfo << "palk main version: " << g_VrdVersion << streamEndl;
    LogInfo << "algo version: " << algoVersion << streamEndl;
    // The version texts go next to the logs; a file that cannot be written is skipped and does not
    // fail Init.
    WriteVersionFile(logFolder + "/palk_version.txt", g_VrdVersion);
    WriteVersionFile(logFolder + "/algo_version.txt", algoVersion);

    // The parts were allocated with nothrow in the constructor, so a null part ends Init before
    // anything depends on it. The task queue is checked later, just before its initialization.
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
    // Calls the seam, or queue.Initialize by default. TaskQueueInitialized is set only after
    // success, so the destructor and SecLoop's timer sync touch only an initialized queue.
    if (XXX_FAILED(Seams.InitializeTaskQueue(*TaskQueue.GetPtr()))) return Fail("exit because failed to init timer queue", "failed to init timer queue");
    TaskQueueInitialized = true;
    LogInfo << "TaskQueue init OK," << delay << streamEndl;

    CommonConfigurationGroup& common = ParameterSet.CommonConfiguration;
    const std::string configPath = InitContainer::Instance().GetConfigPath();
    // Both folders sit under the container's config path: /cfg gives /cfg/model_config and
    // /cfg/track_param. snprintf cuts the result to the field's size.
    snprintf(common.ModelConfigPath, sizeof(common.ModelConfigPath), "%s/%s", configPath.c_str(), "model_config");
    snprintf(common.AlgoConfigPath, sizeof(common.AlgoConfigPath), "%s/%s", configPath.c_str(), "track_param");

    // The service reaches the parts only through these pointers, which are taken from the server's
    // own members.
    ParameterSet.ConfigurationManager = ConfigurationManager.GetPtr();
    ParameterSet.CommandController = CommandController.GetPtr();
    ParameterSet.TaskQueue = TaskQueue.GetPtr();
    ParameterSet.Collecter = Collecter.GetPtr();
    // Stays true until StartService clears it after the links are up; receive threads leave their
    // loop whenever it is true.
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

    // The configured level is clamped into LOG_LEVEL_BEGIN..LOG_LEVEL_END: a value above the end
    // becomes the end, and one below the start becomes the start.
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
    // The heartbeat client is set up before its thread starts, because the thread beats through
    // HBConfig.Daemon.
    if (XXX_FAILED(HBConfig.Daemon.Initialize(HBConfig.LocalHeartbeatIpAddress,
                                              static_cast<uint32_t>(HBConfig.LocalHeartbeatPort),
                                              HBConfig.DaemonServerIpAddress,
                                              static_cast<uint32_t>(HBConfig.DaemonServerPort), common.ModuleName))) {
        return Fail("exit because failed to start heartbeat", "failed to start heartbeat");
    }
    LogInfo << "HBConfig.Daemon.Initialize OK," << delay << streamEndl;

    // Cleared before the thread starts, so that a flag left set by an earlier ThreadsExit does not
    // end the new thread at once.
    g_ThreadExitFlag = false;
    pthread_t heartbeatThread;
    const int32_t heartbeat = StartThread(&heartbeatThread, HeartbeatProcessThread, &HBConfig);
    // A heartbeat thread that fails to start is only logged; the service still starts, without
    // local heartbeats.
    if (heartbeat != 0) {
        LogError << "start heartbeat thread failed, error:" << heartbeat << " (" << strerror(heartbeat) << ")"
                 << streamEndl;
    }

    delay.Reset();
    // Calls the seam or the real StartService. On failure, the steps that did start keep their
    // Started flags, which StopService reads to undo them.
    if (XXX_FAILED(Seams.StartService(TaskQueue, &ParameterSet))) return Fail("exit because failed to StartService", "failed to StartService");
    LogInfo << "StartService OK," << delay << streamEndl;

    // Timeouts of the first four supervision slots, in SupervisionNow's units. Any further slot
    // gets 0, which makes it due on every SecLoop. A LastWorkTime of 0 makes each slot due on its
    // first call once the clock has passed its timeout.
    const int64_t timeouts[] = {50, 500, 10, 50};
    for (int32_t slot = 0; slot < kCheckTimeoutSlotNumber; ++slot) {
        TimeoutList[slot] = slot < 4 ? timeouts[slot] : 0;
        LastWorkTime[slot] = 0;
    }
    return KTErrorDef(ErrorDef, 0, "");
}

// SecLoop holds ServiceMutex for its whole pass, so Exit waits for a running pass to end, and no
// later pass starts once ServiceStopped is set. StopService runs at most once, even if Exit is
// called again.
void DeepLearningProcessServer::Exit() {
    {
        std::lock_guard<std::mutex> lock(ServiceMutex);
        if (!ServiceStopped) {
            (void)StopService(&ParameterSet);
            ServiceStopped = true;
        }
    }
    // The heartbeat thread is asked to end after the service has stopped. The daemon client is
    // deinitialized only if that thread is no longer working, since it may still be beating
    // through the client.
    ThreadsExit();
    if (!g_HeartbeatProcessThreadWorking) {
        HBConfig.Daemon.Deinitialize();
    }
}

// ---------------------------------------------------------------------------------------
// Service start and stop.

namespace {

constexpr int32_t kDeviceAddressLength = 40;  // the device network library's address fields
constexpr int32_t kRgbImageWidth = 640;
constexpr int32_t kRgbImageHeight = 480;
const char kDeviceMAC[] = "xxxxxxxxxxxx";
const char kFetchScript[] = "pull_kdu_config.sh";
// The files the fetch script must leave in each sensor's folder; a missing one fails the start.
const char* const kSensorFiles[] = {"parameters.xml", "axis.yml", "axis_forward.yml"};

// The sensors the configuration describes, within the parameter set's entries.
int32_t SensorCount(const CommonConfigurationGroup& c) {
    return std::max(0, std::min(c.KduNumber, kMaxKduNumber));
}

// Logs the reason with the init_failed prefix and returns XXX_E_FAIL.
XXX_RESULT InitFailed(const std::string& line) {
    LogError << "init_failed: " << line << streamEndl;
    return XXX_E_FAIL;
}

// Logs the init error text with the numeric code and Text, then returns Result unchanged, so
// callers can pass on a failed call's own code.
XXX_RESULT InitAppError(VrdErrorCode code, const std::string& text, XXX_RESULT result) {
    LogError << VRD_INIT_APP_ERROR_TEXT << static_cast<int32_t>(code) << text << streamEndl;
    return result;
}

// Settings that no step can use, refused before anything starts: the recorder's root
// name must hold a folder before its four-character extension, and every address must
// fit the device network library's 40-character fields with their terminator.
XXX_RESULT CheckStartSettings(const CommonConfigurationGroup& c) {
    if (c.EnableDataCollect) {
        const std::string root = c.DataCollecterFileRootName;
        // Examples: /data/rec/cap.dat has the stem /data/rec/cap and passes; cap.dat has the stem
        // cap and is refused; a root under four characters gives an empty stem and is refused.
        // This check is what lets DataCollectFilePath cut four characters and find a slash.
        const std::string stem = root.size() >= 4 ? root.substr(0, root.size() - 4) : std::string();
        if (stem.find('/') == std::string::npos) {
            return InitFailed("data_collecter/file_root_name has no folder before its last four characters, value:" +
                              root);
        }
    }
    // An address may hold at most 39 characters, so CopyAddress never has to cut one short.
    if (strlen(c.LocalIP) >= static_cast<size_t>(kDeviceAddressLength)) {
        return InitFailed(std::string("local_network_config/local_ip holds 40 or more characters, value:") +
                          c.LocalIP);
    }
    for (int32_t i = 0; i < SensorCount(c); ++i) {
        if (strlen(c.KduIP[i]) >= static_cast<size_t>(kDeviceAddressLength)) {
            return InitFailed("kdu_config_" + std::to_string(i + 1) + "/kdu_ip holds 40 or more characters, value:" +
                              c.KduIP[i]);
        }
    }
    return XXX_OK;
}

// The recorder's file path from its root name R and the device MAC M: the stem S (R
// without its last four characters E) becomes S_M E, and M goes in as a folder before
// its base name: /data/rec/cap.dat gives /data/rec/M/cap_M.dat.
std::string DataCollectFilePath(const std::string& root, const std::string& mac) {
    // Relies on CheckStartSettings, which only passes roots of at least four characters with a
    // slash in the stem, so the substr calls stay in range and rfind always finds a slash.
    const std::string extension = root.substr(root.size() - 4);
    const std::string named = root.substr(0, root.size() - 4) + "_" + mac + extension;
    const size_t slash = named.rfind('/');
    return named.substr(0, slash) + "/" + mac + named.substr(slash);
}

// A member of "config" as text: missing, null, an array or an object read as empty.
std::string ModelConfigText(const Json::Value& config, const char* name) {
    // find with an explicit end takes exactly the name's bytes. Null, text, numbers and booleans
    // all go through asString, which gives an empty text for null.
    const Json::Value* member = config.find(name, name + strlen(name));
    if (member == nullptr || member->isArray() || member->isObject()) return std::string();
    return member->asString();
}

// Logged as a general init error together with the file path; returns XXX_E_FAIL.
XXX_RESULT ModelConfigError(const std::string& text, const std::string& path) {
    return InitAppError(VrdErrorCode_InitGeneral, ", " + text + ", config file path:" + path, XXX_E_FAIL);
}

// Step 1: the data recorder.
XXX_RESULT StartRecorder(const TaskQueuePtr& taskQueue, VrdRunParameterSet* set) {
    CommonConfigurationGroup& c = set->CommonConfiguration;
    LogInfo << "StartSarnService, query network configuration" << streamEndl;
    size_t cards = 0;
    // Zero cards fails with XXX_E_FAIL; a failed query keeps its own code.
    const XXX_RESULT query = NetworkCardManager::GetNetworkCardNumber(cards);
    if (XXX_FAILED(query) || cards == 0) {
        return InitAppError(VrdErrorCode_InitGeneral, ", cannot get network cat number",
                            XXX_FAILED(query) ? query : XXX_E_FAIL);
    }
    // The MAC is this fixed text; it is used in the recorder's path and in the log line below.
    set->DeviceMAC = kDeviceMAC;
    LogInfo << "StartSarnService, MacAddress=" << set->DeviceMAC << streamEndl;
    LogInfo << "StartSarnService, IpAddress=" << NetworkCardManager::GetNetworkCardIpAddrEx(c.NetcardName)
            << streamEndl;
    const std::string path = DataCollectFilePath(c.DataCollecterFileRootName, set->DeviceMAC);
    LogInfo << "StartSarnService, DataCollectFilePath=" << path << streamEndl;

    std::string modelName;
    const XXX_RESULT read = ReadModelName(c.ModelConfigPath, &modelName);
    if (XXX_FAILED(read)) return read;

    DataCollecter* recorder = set->Collecter;
    if (recorder == nullptr) return InitAppError(VrdErrorCode_InitDATCollector, ", failed to init DAT collector", XXX_E_FAIL);
    // With more than one sensor the recorder gets the model name twice; with one sensor the second
    // name is empty.
    const std::string second = c.KduNumber > 1 ? modelName : std::string();
    XXX_RESULT result = recorder->Init(path.c_str(), static_cast<size_t>(c.DataCollecterBufferSizeInMagebyte),
                                       taskQueue, c.DataCollecterSaveFileIntervalInSecond, c.StartTime, c.EndTime,
                                       modelName.c_str(), second.c_str());
    if (XXX_FAILED(result)) return InitAppError(VrdErrorCode_InitDATCollector, ", failed to init DAT collector", result);
    // Set after Init succeeds but before Start, so a failed Start is still followed by Stop and
    // Deinit in StopService.
    set->Started.Recorder = true;
    result = recorder->Start();
    if (XXX_FAILED(result)) return InitAppError(VrdErrorCode_InitDATCollector, ", failed to start DAT collector", result);
    LogInfo << "StartSarnService, data collector start finished" << streamEndl;
    return XXX_OK;
}

// Step 2: the links of the work mode.
XXX_RESULT StartLinks(VrdRunParameterSet* set) {
    const CommonConfigurationGroup& c = set->CommonConfiguration;
    // Cast to unsigned: a negative mode becomes a large value and, like any mode above 2, starts
    // no link and still succeeds.
    const uint32_t mode = static_cast<uint32_t>(c.WorkMode);
    if (mode == 0 || mode == 1) {  // single board, master
        // Modes 0 and 1 open the report server; its handle reaches the pipeline later through
        // PalkBSTMHandle.
        const int ret = PALKTInitServer(c.PalkBSTMPort, PalkBSTMPrintLog, &set->PalkBSTMHandle);
        if (ret != 0) return InitFailed("PALKTInitServer failed, return code:" + std::to_string(ret));
        set->Started.ReportServer = true;
    }
    if (mode == 1) {
        // Mode 1 only initializes the client here. Its first connection is tried at the end of
        // StartService, and SecLoop retries it later.
        const int ret = set->PalkKTCTM.Init(c.SlaveIP, c.SlavePort, PalkKTTMClientSocketCloseCallback,
                                            PalkKTTMClientRcvCallback, set);
        if (ret != 0) return InitFailed("PalkKTCTM Init failed, return code:" + std::to_string(ret));
        set->Started.SlaveClient = true;
    } else if (mode == 2) {  // slave
        const int ret = set->PalkKTSTM.Init(c.SlavePort);
        if (ret != 0) return InitFailed("PalkKTSTM Init failed, return code:" + std::to_string(ret));
        set->Started.SlaveServer = true;
    }
    return XXX_OK;
}

// Step 4: each sensor's configuration files, fetched by the board's script with the
// sensor's address and the target folder as its two arguments (no shell).
XXX_RESULT FetchSensorConfiguration(const VrdRunParameterSet* set) {
    const CommonConfigurationGroup& c = set->CommonConfiguration;
    // The script lives next to the executable. Each sensor gets a folder kdu_N under
    // AlgoConfigPath, with N counting from 1, so sensor 0 uses track_param/kdu_1.
    const std::string script = InitContainer::Instance().GetExePath() + "/" + kFetchScript;
    for (int32_t i = 0; i < SensorCount(c); ++i) {
        const std::string dir = std::string(c.AlgoConfigPath) + "/kdu_" + std::to_string(i + 1);
        std::error_code error;
        // A failed mkdir is only logged (as -1); a folder that really cannot be made shows up
        // later as the file check failing.
        std::filesystem::create_directories(dir, error);
        LogInfo << "StartService: mkdir -p " << dir << ", system result:" << (error ? -1 : 0) << streamEndl;

        const std::vector<std::string> argv = {script, c.KduIP[i], dir};
        // The result is judged by Succeeded; wait_status is the raw status logged on failure.
        const palk::CommandResult fetched = palk::RunCommand(argv);
        if (!fetched.Succeeded()) {
            // The line keeps the fetch's historical wording; nothing runs through a shell.
            LogError << "init_failed: system" "(" << palk::FormatCommand(argv) << ") failed, result:"
                     << fetched.wait_status << streamEndl;
            return InitFailed("please check: 1.file in kdu exist, 2.adb exist");
        }
        // A successful script is not enough: all three files must exist afterwards.
        for (const char* name : kSensorFiles) {
            if (access((dir + "/" + name).c_str(), F_OK) != 0) {
                return InitFailed("local kdu config not exist, check dir owner, dir is writable and adb is installed");
            }
        }
    }
    return XXX_OK;
}

// An address into a library field; CheckStartSettings refused any that does not fit.
template <size_t Size>
void CopyAddress(char (&field)[Size], const char_t* address) {
    // Copies at most Size - 1 bytes and always writes the terminator, so the field always holds a
    // text.
    const size_t length = strnlen(address, Size - 1);
    memcpy(field, address, length);
    field[length] = '\0';
}

// Step 6: the device network library in the counting-module role, its servers on all
// local addresses at the five ports from LocalSTIPPort.
XXX_RESULT StartDeviceNetwork(VrdRunParameterSet* set) {
    const CommonConfigurationGroup& c = set->CommonConfiguration;
    // Zeroed first, so every field not set here reaches the library as zero.
    WENKMParameterSet para;
    memset(&para, 0, sizeof(para));
    para.DeviceType = WENKM_DEVICE_TYPE_LMRT;
    snprintf(para.ServerIP, sizeof(para.ServerIP), "%s", "0.0.0.0");
    CopyAddress(para.LocalIP, c.LocalIP);
    const int32_t base = c.LocalSTIPPort;
    // Five consecutive ports: a base of 9000 gives image 9000, HQB image 9001, control 9002,
    // broadcast 9003 and stop 9004.
    para.LMRTImagePort = base;
    para.HQBImagePort = base + 1;
    para.CtrlPort = base + 2;
    para.BroadCastPort = base + 3;
    para.STOPPort = base + 4;
    para.TestFlag = 0;
    (void)WENKMRegisterLogImageFunc(_PrintLog);
    const int ret = WENKMInit(&para);
    if (ret != 0) return InitFailed("WENKMInit failed, Ret=" + std::to_string(ret));
    set->Started.DeviceNetwork = true;
    return XXX_OK;
}

// Sensor i's sessions in the device network library: images on its stream port and
// stream channel i + 1, control on that port + 2.
WENKMConnectKDUPara DeviceConnection(const CommonConfigurationGroup& c, int32_t i) {
    // Example: KduSTIPPort 7000 for sensor 0 gives image port 7000, control port 7002 and stream
    // channel 1. StopService rebuilds the same values to disconnect.
    WENKMConnectKDUPara para;
    memset(&para, 0, sizeof(para));
    CopyAddress(para.KDUIP, c.KduIP[i]);
    para.ImagePort = c.KduSTIPPort[i];
    para.CtrlPort = c.KduSTIPPort[i] + 2;
    para.StreamChannel = i + 1;
    return para;
}

// Step 7, one sensor: its library sessions, its data connection with ring and receive
// thread, then the data connection connected.
XXX_RESULT ConnectSensor(int32_t i, VrdRunParameterSet* set) {
    CommonConfigurationGroup& c = set->CommonConfiguration;
    const WENKMConnectKDUPara device = DeviceConnection(c, i);
    const int ret = WENKMConnectKDU(&device);
    if (ret != 0) return InitFailed("WENKMConnectKDU failed, Ret=" + std::to_string(ret));
    // Each flag is set as soon as its step succeeds, so a later failure in this function still
    // leaves the finished steps marked for StopService to undo.
    set->Started.DeviceConnected[i] = true;
    // InitBCTM starts the receive thread. KduBCTMExitFlag is already false at this point, so that
    // thread stays in its loop.
    if (!InitBCTM(i, c.KduIP[i], c.KduBTMPort[i], &set->KduBCTMInfo[i], set)) {
        return InitFailed("init kdu BCTM failed");
    }
    set->Started.DataConnection[i] = true;
    if (!set->KduBCTMInfo[i].BCTM.ConnectServer()) return InitFailed("kdu BCTM ConnectServer failed");
    return XXX_OK;
}

}  // namespace

// Reads config.json under ModelConfigPath (a null path gives /config.json) and returns model and
// model_version joined by an underscore. ModelName may be null, in which case the file is only
// checked.
XXX_RESULT ReadModelName(const char_t* ModelConfigPath, std::string* ModelName) {
    const std::string path = std::string(ModelConfigPath != nullptr ? ModelConfigPath : "") + "/config.json";
    if (access(path.c_str(), F_OK) != 0) return ModelConfigError("failed to read model config", path);
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) return ModelConfigError("failed to open model config file", path);
    std::string text;
    // The size comes from seeking to the end. A short read shrinks the text to what was actually
    // read, and an empty or unsizable file is an error.
    if (fseek(file, 0, SEEK_END) == 0) {
        const long size = ftell(file);
        if (size > 0 && fseek(file, 0, SEEK_SET) == 0) {
            text.resize(static_cast<size_t>(size));
            text.resize(fread(&text[0], 1, text.size(), file));
        }
    }
    fclose(file);
    if (text.empty()) return ModelConfigError("read model config error, file size is 0", path);

    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // Any error text from the parser counts as a failure, even when parse returns true.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !errors.empty()) {
        return ModelConfigError("parse failed, errors:" + errors, path);
    }
    // A root or "config" that is no object, and members that are arrays or objects, read
    // as empty names, like missing ones.
    Json::Value config;
    if (root.isObject()) {
        static const char kConfig[] = "config";
        const Json::Value* found = root.find(kConfig, kConfig + sizeof(kConfig) - 1);
        if (found != nullptr && found->isObject()) config = *found;
    }
    const std::string model = config.isObject() ? ModelConfigText(config, "model") : std::string();
    const std::string version = config.isObject() ? ModelConfigText(config, "model_version") : std::string();
    // Example: model det and model_version 1.2 give det_1.2; with both missing, the name is a lone
    // underscore.
    if (ModelName != nullptr) *ModelName = model + "_" + version;
    return XXX_OK;
}

XXX_RESULT StartService(TaskQueuePtr TaskQueue, VrdRunParameterSet* ParameterSet) {
    // A null set fails before any step runs; every other failure leaves the steps done so far
    // marked in Started.
    if (ParameterSet == nullptr) return XXX_E_FAIL;
    VrdRunParameterSet* set = ParameterSet;
    CommonConfigurationGroup& c = set->CommonConfiguration;
    // All settings are checked before the first step, so a bad value starts nothing.
    XXX_RESULT result = CheckStartSettings(c);
    if (XXX_FAILED(result)) return result;

    if (c.EnableDataCollect) {
        result = StartRecorder(TaskQueue, set);
        if (XXX_FAILED(result)) return result;
    }
    result = StartLinks(set);
    if (XXX_FAILED(result)) return result;

    // Cleared only after the links are up and before any receive thread exists, so the threads
    // InitBCTM starts stay in their loops.
    set->KduBCTMExitFlag = false;

    // Test mode skips the fetch and uses the sensor folders as they already are.
    if (!c.TestMode) {
        result = FetchSensorConfiguration(set);
        if (XXX_FAILED(result)) return result;
    }

    // The pipeline is started before the device network and the sensor connections that feed it
    // images.
    if (!GetFrameFormPort().InitResource(c.TestMode, set->Collecter, c.SaveInferImage, c.AlgoConfigPath,
                                         c.ModelConfigPath, c.KduNumber, &set->PalkBSTMHandle, kRgbImageWidth,
                                         kRgbImageHeight, c.WorkMode, c.SlaveConnected, &set->PalkKTSTM)) {
        return InitFailed("frame form manager init resource failed");
    }
    set->Started.Pipeline = true;

    result = StartDeviceNetwork(set);
    if (XXX_FAILED(result)) return result;

    // Sensors are connected in order; the first failure stops the loop and leaves the remaining
    // sensors unconnected.
    for (int32_t i = 0; i < SensorCount(c); ++i) {
        result = ConnectSensor(i, set);
        if (XXX_FAILED(result)) return result;
    }

    // A failed first connection to the slave does not fail the start: CheckSlavePresence flags the
    // silence, and SecLoop then reconnects.
    if (static_cast<uint32_t>(c.WorkMode) == 1 && set->PalkKTCTM.ConnectServer() != 0) {
        LogWarn << "KTCTM connect server failed, still working, waiting for next connect" << streamEndl;
    }
    // Frame alignment starts fresh once all connections are made.
    GetFrameFormPort().ResetFrameAlign("device connection", false);
    return XXX_OK;
}

XXX_RESULT StopService(VrdRunParameterSet* ParameterSet) {
    // A null set has nothing to stop and counts as success.
    if (ParameterSet == nullptr) return XXX_OK;
    VrdRunParameterSet* set = ParameterSet;
    ServiceStartedSteps& done = set->Started;
    // Set first so that the receive threads leave their loops, which DeinitBCTM below waits for.
    set->KduBCTMExitFlag = true;
    // All kMaxKduNumber slots are walked, not only the configured ones; the Started flags decide
    // what each slot needs. Each flag is cleared after its undo, so a second call does nothing.
    for (int32_t i = 0; i < kMaxKduNumber; ++i) {
        if (done.DeviceConnected[i]) {
            const WENKMConnectKDUPara device = DeviceConnection(set->CommonConfiguration, i);
            WENKMDisconnectKDU(&device);
            done.DeviceConnected[i] = false;
        }
        if (done.DataConnection[i]) {
            set->KduBCTMInfo[i].BCTM.DisconnectServer();
            DeinitBCTM(&set->KduBCTMInfo[i]);
            done.DataConnection[i] = false;
        }
    }
    // The slave's results enter the pipeline on this link's processing thread, which its
    // Deinit ends: the link goes before the pipeline's resources, so that no result makes
    // a form or queues a fusion once they are released.
    if (done.SlaveClient) {
        set->PalkKTCTM.Deinit();
        done.SlaveClient = false;
    }
    if (done.Pipeline) {
        GetFrameFormPort().DeinitResource();
        done.Pipeline = false;
    }
    if (done.DeviceNetwork) {
        (void)WENKMUnInit();
        done.DeviceNetwork = false;
    }
    if (done.ReportServer) {
        PALKTDeinitServer(&set->PalkBSTMHandle);
        done.ReportServer = false;
    }
    if (done.SlaveServer) {
        set->PalkKTSTM.Deinit();
        done.SlaveServer = false;
    }
    // The recorder's stop results are ignored; the step counts as undone either way.
    if (done.Recorder && set->Collecter != nullptr) {
        (void)set->Collecter->Stop();
        (void)set->Collecter->Deinit();
        done.Recorder = false;
    }
    return XXX_OK;
}

// Takes effect only for a heartbeat thread started afterwards, since the thread copies the seams
// when it starts.
void SetHeartbeatSeams(const HeartbeatSeams& seams) { g_HeartbeatSeams = seams; }

// Used by the next call to ThreadsExit.
void SetThreadsExitSleep(std::function<void(uint32_t)> sleep) { g_ThreadsExitSleep = std::move(sleep); }

void* HeartbeatProcessThread(void* Argument) {
    HeartbeatConfig* config = static_cast<HeartbeatConfig*>(Argument);
    // Copied once, so later calls to SetHeartbeatSeams do not change a running thread.
    const HeartbeatSeams seams = g_HeartbeatSeams;
    const FuncGetTimer clock = seams.Clock ? seams.Clock : FuncGetTimer(&GetCurClockMSec);
    const std::function<void(uint32_t)> sleep = seams.Sleep ? seams.Sleep : &HeartbeatWait;
    const std::function<void(DaemonClient&)> beat =
        seams.Beat ? seams.Beat : [](DaemonClient& daemon) { (void)daemon.Heartbeat(); };

    LogInfo << "start heartbeat" << streamEndl;
    // If ThreadsExit ran before the thread started, the body is skipped, but the working flag is
    // still raised and then lowered.
    const bool exitAtOnce = g_ThreadExitFlag;
    g_HeartbeatProcessThreadWorking = true;
    if (!exitAtOnce && config != nullptr) {
        // Milliseconds in 64 bits: no interval can overflow.
        const int64_t interval = static_cast<int64_t>(config->LocalHeartbeatIntervalInSecond) * 1000;
        // The first pass beats at once; after that, a pass beats when it finds at least the
        // interval since the last beat. Example: an interval of 2 s becomes 2000, so beats come at
        // 0 and then at the first 50 ms tick at or after 2000. An interval of 0 or less beats on
        // every pass.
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
            // By default this is HeartbeatWait, which returns early once the exit flag is set, so
            // the loop ends within one pass of ThreadsExit.
            sleep(50);
        } while (!g_ThreadExitFlag);
    }
    g_HeartbeatProcessThreadWorking = false;
    return nullptr;
}

// Callback with three arguments, of which only the second, a DaemonClient, is used; a null client
// does nothing.
void LocalHeartbeatProcess(void* /*Argument1*/, void* Argument2, void* /*Argument3*/) {
    DaemonClient* daemon = static_cast<DaemonClient*>(Argument2);
    if (daemon == nullptr) return;
    LogDebug << "local heartbeat" << streamEndl;
    (void)daemon->Heartbeat();
}

void ThreadsExit() {
    // Read before the flag is set; if no heartbeat thread was working at that moment, ThreadsExit
    // returns without waiting.
    const bool running = g_HeartbeatProcessThreadWorking;
    {
        // Set under the wait's mutex, so the heartbeat thread cannot check the predicate, miss the
        // flag and then sleep through the notify.
        std::lock_guard<std::mutex> lock(g_HeartbeatWaitMutex);
        g_ThreadExitFlag = true;
    }
    g_HeartbeatWait.notify_all();
    if (!running) return;
    const std::function<void(uint32_t)> sleep = g_ThreadsExitSleep ? g_ThreadsExitSleep : &RealSleep;
    // Waits at most five sleeps of 10 ms for the thread to clear its working flag, and returns
    // earlier as soon as it does.
    for (int i = 0; i < 5; ++i) {
        sleep(10);
        if (!g_HeartbeatProcessThreadWorking) break;
    }
}

// Writes the executable's folder with its trailing slash: /opt/palk/bin/palk gives /opt/palk/bin/.
// Returns -1 for a null or too small buffer, a failed link read, or a path without a slash.
int32_t GetCurrentPath(char_t* Buffer, size_t BufferLength) {
    if (Buffer == nullptr || BufferLength < 2) return -1;
    char_t link[kPathSize];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    // One byte stays for the terminator, so a path that fills the buffer stays a text.
    const ssize_t length = readlink(link, Buffer, BufferLength - 1);
    if (length <= 0) return -1;
    char_t* slash = static_cast<char_t*>(memrchr(Buffer, '/', static_cast<size_t>(length)));
    if (slash == nullptr) return -1;
    // Zeroes everything after the slash up to the buffer's end, which also terminates the text
    // that readlink left unterminated.
    memset(slash + 1, 0, BufferLength - static_cast<size_t>(slash + 1 - Buffer));
    return 0;
}

// Milliseconds since the epoch from the wall clock; the time is also written to Now when one is
// given. Example: tv_sec 10 and tv_usec 2500 give 10002.
int64_t GetCurrentTime(timeval* Now) {
    timeval local;
    timeval* t = Now != nullptr ? Now : &local;
    gettimeofday(t, nullptr);
    return static_cast<int64_t>(t->tv_sec) * 1000 + static_cast<int64_t>(t->tv_usec) / 1000;
}

namespace {
// Replacement for pthread_create, set through SetThreadCreate; null means pthread_create is used.
std::atomic<ThreadCreateFunction> g_ThreadCreate{nullptr};
}  // namespace

void SetThreadCreate(ThreadCreateFunction Create) { g_ThreadCreate = Create; }

// Threads are created detached and so cannot be joined; shutdown waits on working flags instead.
// Returns the create call's error number (0 on success), and ThreadID is written only on success.
int32_t StartThread(pthread_t* ThreadID, void* (*Function)(void*), void* Argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    const ThreadCreateFunction create = g_ThreadCreate.load();
    pthread_t id;
    const int32_t result = create != nullptr ? create(&id, &attr, Function, Argument)
                                             : pthread_create(&id, &attr, Function, Argument);
    if (result == 0 && ThreadID != nullptr) {
        *ThreadID = id;
    }
    pthread_attr_destroy(&attr);
    return result;
}

namespace {

// Formats into 2048 bytes, cutting longer lines; a null format logs an empty text. The line is
// formatted in every case but logged only when the app runs in debug mode.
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

// printf-style log hook for a library, forwarded under its own prefix; BSTMPrintLog and
// PalkBSTMPrintLog below do the same.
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

// Reads the byte after a three- or four-byte start code (00 00 01 or 00 00 00 01) and checks its
// low five bits, the H.264 NAL unit type: 5 (IDR slice), 7 (sequence parameter set) or 8 (picture
// parameter set). Example: 00 00 00 01 65 gives 0x65 & 0x1F = 5, so the result is true. Up to five
// bytes are read.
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

// ---------------------------------------------------------------------------------------
// The pipeline port.

namespace {

// Until the frame-form manager is bound: every packet and result is taken and dropped.
class IdlePort : public FrameFormPort {
public:
    // Images count as taken, so the receive path sees success, while results are reported as not
    // processed.
    bool ProcessImage(int32_t, uint64_t, tagImageFrame*, int32_t) override { return true; }
    int32_t GetDecodeFailedTimes(int32_t) override { return 0; }
    void ResetFrameAlign(const std::string&, bool) override {}
    bool ProcessFrameDetectResult(uint64_t, int32_t, uint64_t, std::string&) override { return false; }
};

// The port every caller reaches through GetFrameFormPort. It is atomic because receive threads and
// supervision read it while SetFrameFormPort may change it.
IdlePort g_IdlePort;
std::atomic<FrameFormPort*> g_FrameFormPort{&g_IdlePort};

SupervisionSeams g_SupervisionSeams;

// Clock for supervision and for packet receive stamps: the seam if one is set, otherwise
// GetCurClockMSec.
uint64_t SupervisionNow() {
    return g_SupervisionSeams.Clock ? g_SupervisionSeams.Clock() : GetCurClockMSec();
}

void SupervisionPause(uint32_t milliseconds) {
    if (g_SupervisionSeams.Pause) {
        g_SupervisionSeams.Pause(milliseconds);
    } else {
        RealSleep(milliseconds);
    }
}

// The channel's ring record, or null for a channel outside 0..1.
ParamBCTMInfo* RingOf(int32_t channel, VrdRunParameterSet* set) {
    if (set == nullptr || channel < 0 || channel >= kMaxKduNumber) return nullptr;
    return &set->KduBCTMInfo[channel];
}

// Holds the channel's ProcessMutex for its whole lifetime; every read or write of the ring fields
// here goes through it.
class RingLock {
public:
    explicit RingLock(ParamBCTMInfo& info) : m_Info(info) { pthread_mutex_lock(&m_Info.ProcessMutex); }
    ~RingLock() { pthread_mutex_unlock(&m_Info.ProcessMutex); }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;

private:
    ParamBCTMInfo& m_Info;
};

// Copies `size` bytes out of the ring from `from`, wrapping at its end.
void CopyOutOfRing(const uint8_t* ring, int32_t from, uint8_t* out, size_t size) {
    // Example with a ring of 100 bytes: from 96 with size 8 copies 4 bytes from 96..99, then 4
    // bytes from 0..3. From must lie inside the ring, and size must be at most the ring's length.
    const size_t first = std::min(size, static_cast<size_t>(kKduRingSize - from));
    memcpy(out, ring + from, first);
    if (first < size) memcpy(out + first, ring, size - first);
}

void AppError(VrdErrorCode code) { LogError << VRD_APP_ERROR_TEXT << static_cast<int32_t>(code) << streamEndl; }

}  // namespace

// The base version does nothing and reports success.
bool FrameFormPort::InitResource(bool, DataCollecter*, bool, const std::string&, const std::string&, int32_t, void**,
                                 int32_t, int32_t, int32_t, bool, KTSTM*) {
    return true;
}

// Null restores the idle port, so GetFrameFormPort never dereferences null.
void SetFrameFormPort(FrameFormPort* Port) { g_FrameFormPort = Port != nullptr ? Port : &g_IdlePort; }

FrameFormPort& GetFrameFormPort() { return *g_FrameFormPort.load(); }

// ---------------------------------------------------------------------------------------
// Sensor packet road.

BCTMParam g_BCTMParam[kMaxKduNumber];
// Per channel, the SupervisionNow time of the last packet whose checksum passed; 0 means none yet.
// Atomic because receive threads write it while supervision reads and resets it.
std::atomic<uint64_t> g_LastReceiveImageTimeInMsec[kMaxKduNumber] = {};

// The library's callbacks carry no channel, so each channel gets its own: Channel1 is index 0 and
// Channel2 is index 1.
void KduBCTMClientRcvCallbackChannel1(const char* Buffer, ssize_t BufferLength, void* UserData) {
    BCTMClientRcv(0, Buffer, BufferLength, static_cast<VrdRunParameterSet*>(UserData));
}

void KduBCTMClientRcvCallbackChannel2(const char* Buffer, ssize_t BufferLength, void* UserData) {
    BCTMClientRcv(1, Buffer, BufferLength, static_cast<VrdRunParameterSet*>(UserData));
}

// Appends a chunk whole or not at all. Example with a 100-byte ring: WritePos 90, RestSize 30 and
// a chunk of 20 put 10 bytes at 90..99 and 10 at 0..9, leaving WritePos 10 and RestSize 10.
// Changes is raised and the receive thread is signalled.
void BCTMClientRcv(int32_t Channel, const char* Buffer, ssize_t BufferLength, VrdRunParameterSet* ParameterSet) {
    ParamBCTMInfo* info = RingOf(Channel, ParameterSet);
    if (info == nullptr || Buffer == nullptr || BufferLength <= 0) return;
    bool firstDrop = false;
    int32_t freeBytes = 0;
    {
        RingLock lock(*info);
        // Buffer is null before InitBCTM installs the ring and after DeinitBCTM removes it; chunks
        // that arrive then are dropped.
        if (info->Buffer == nullptr) return;
        freeBytes = info->RestSize;
        if (static_cast<int64_t>(info->RestSize) >= BufferLength) {
            const size_t size = static_cast<size_t>(BufferLength);
            const size_t first = std::min(size, static_cast<size_t>(kKduRingSize - info->WritePos));
            memcpy(info->Buffer + info->WritePos, Buffer, first);
            if (first < size) memcpy(info->Buffer, Buffer + first, size - first);
            info->WritePos = static_cast<int32_t>((info->WritePos + static_cast<int64_t>(size)) % kKduRingSize);
            info->RestSize -= static_cast<int32_t>(size);
            ++info->Changes;
            info->ProcessCond.Signal();
            return;
        }
        // Dropped: what follows is out of step. Only the packets before the gap are cut.
        if (info->BytesBeforeGap < 0) {
            // The bytes held when the first chunk was dropped, which is everything before the gap.
            // Later drops keep this value, and later chunks that fit are still appended behind the
            // gap.
            info->BytesBeforeGap = kKduRingSize - info->RestSize;
            firstDrop = true;
        }
    }
    // Flagged and logged once per gap, outside the lock. The flag makes SecLoop reconnect the
    // sensor, and the reconnection empties the ring.
    if (firstDrop) {
        ParameterSet->KduChecksumErrorFlag[Channel] = true;
        LogError << "BCTMClientRcv, ERROR, ring full, channel:" << Channel
                 << ", chunk:" << static_cast<int64_t>(BufferLength) << ", free:" << freeBytes << streamEndl;
        AppError(VrdErrorCode_RcvImgChecksum);
    }
}

// One cutting step. Each packet starts with its 32-bit length in host order, counting its head.
// Waiting means not enough bytes yet, Cut means one packet went to KduRcvProcess, Refused means a
// bad length, and Stopped means cutting has ended until EmptyKduRing.
CutPass BCTMClientRcvPass(int32_t Channel, VrdRunParameterSet* ParameterSet, uint8_t* PacketBuffer) {
    ParamBCTMInfo* info = RingOf(Channel, ParameterSet);
    if (info == nullptr || PacketBuffer == nullptr) return CutPass::Stopped;
    uint32_t packetLength = 0;
    {
        RingLock lock(*info);
        if (info->Buffer == nullptr || info->CutStopped) return CutPass::Stopped;
        if (info->BytesBeforeGap >= 0 && info->BytesBeforeGap < static_cast<int64_t>(IMAGE_FRAME_HEAD_SIZE)) {
            // Reached the gap of a dropped chunk: fewer bytes than a head before it (none
            // when the ring emptied exactly there) are never completed by what follows it.
            info->CutStopped = true;
            return CutPass::Stopped;
        }
        // Example: a ring of 100 with RestSize 40 holds 60 used bytes.
        const int32_t used = kKduRingSize - info->RestSize;
        if (used < static_cast<int32_t>(IMAGE_FRAME_HEAD_SIZE)) return CutPass::Waiting;
        uint8_t lengthBytes[4];
        CopyOutOfRing(info->Buffer, info->ReadPos, lengthBytes, sizeof(lengthBytes));
        memcpy(&packetLength, lengthBytes, sizeof(packetLength));
        // A length below a head or above the ring can never be cut, so cutting stops here; the
        // error is reported after the lock is released.
        if (packetLength < IMAGE_FRAME_HEAD_SIZE || packetLength > static_cast<uint32_t>(kKduRingSize)) {
            info->CutStopped = true;
        } else if (info->BytesBeforeGap >= 0 && packetLength > info->BytesBeforeGap) {
            // The packet runs into the gap of a dropped chunk (its line is written).
            info->CutStopped = true;
            return CutPass::Stopped;
        } else if (static_cast<uint32_t>(used) < packetLength) {
            return CutPass::Waiting;
        } else {
            timeval now;
            // PacketBuffer gets an 8-byte receive time in front of the packet: KduRcvProcess reads
            // the time from there and the packet after it.
            const uint64_t receiveTime = static_cast<uint64_t>(GetCurrentTime(&now));
            memcpy(PacketBuffer, &receiveTime, sizeof(receiveTime));
            CopyOutOfRing(info->Buffer, info->ReadPos, PacketBuffer + 8, packetLength);
            info->ReadPos = static_cast<int32_t>((info->ReadPos + static_cast<int64_t>(packetLength)) % kKduRingSize);
            // Reading frees the packet's bytes, and the distance to the gap shrinks by the same
            // amount, so the next packet is measured against what is left before the gap.
            info->RestSize += static_cast<int32_t>(packetLength);
            if (info->BytesBeforeGap >= 0) info->BytesBeforeGap -= packetLength;
        }
    }
    // Only the invalid-length case reaches this point with a bad length; the other early paths
    // have already returned.
    if (packetLength < IMAGE_FRAME_HEAD_SIZE || packetLength > static_cast<uint32_t>(kKduRingSize)) {
        ParameterSet->KduChecksumErrorFlag[Channel] = true;
        LogError << "BCTMClientRcvProcess, ERROR, invalid packet length, channel:" << Channel
                 << ", length:" << packetLength << streamEndl;
        AppError(VrdErrorCode_RcvImgChecksum);
        return CutPass::Refused;
    }
    KduRcvProcess(Channel, reinterpret_cast<const char*>(PacketBuffer), packetLength, ParameterSet);
    return CutPass::Cut;
}

namespace {

// Longest wait of a receive thread with nothing to cut; a chunk, an emptied ring or the
// end of the service ends it at once.
constexpr int kKduIdleWaitMs = 50;

// Read under the lock because the receive callback raises the counter under the same mutex.
uint64_t KduRingChanges(ParamBCTMInfo& Info) {
    RingLock lock(Info);
    return Info.Changes;
}

// After a pass that cut nothing: waits until the ring changed since Seen (read before
// that pass: a chunk appended or the ring emptied, the only moments a pass can find
// something new), the service ends, or kKduIdleWaitMs passed.
void WaitForKduBytes(ParamBCTMInfo& Info, const VrdRunParameterSet& ParameterSet, uint64_t Seen) {
    // The absolute deadline is fixed once, so wakeups that find no change do not lengthen the
    // wait.
    const timespec until = palk::MonotonicCondition::DeadlineIn(kKduIdleWaitMs);
    RingLock lock(Info);
    // Because Seen was read before the pass, a chunk that arrived during that pass has already
    // changed the counter, and this wait returns at once instead of missing it.
    while (!ParameterSet.KduBCTMExitFlag && Info.Changes == Seen) {
        if (!Info.ProcessCond.WaitUntil(&Info.ProcessMutex, until)) break;
    }
}

}  // namespace

// Receive thread of one channel: it alternates cutting passes with waits until KduBCTMExitFlag is
// set. It sets ProcessThreadWorking to 0 at its end, which DeinitBCTM waits for.
void* BCTMClientRcvProcess(void* Argument) {
    BCTMParam* param = static_cast<BCTMParam*>(Argument);
    ParamBCTMInfo* info = param != nullptr ? RingOf(param->Channel, param->ParameterSet) : nullptr;
    if (info == nullptr) return nullptr;
    info->ProcessThreadWorking = 1;
    // Without its packet buffer the thread ends at once and leaves the ring uncut.
    uint8_t* packet = new (std::nothrow) uint8_t[kKduPacketBufferSize];
    if (packet == nullptr) {
        LogError << "BCTMClientRcvProcess, no enough memory for the packet buffer, channel:" << param->Channel
                 << streamEndl;
    } else {
        while (!param->ParameterSet->KduBCTMExitFlag) {
            const uint64_t seen = KduRingChanges(*info);
            if (BCTMClientRcvPass(param->Channel, param->ParameterSet, packet) == CutPass::Cut) {
                // After a cut, the next pass follows after 1 ms rather than a wait, since more
                // packets may already be in the ring.
                RealSleep(1);
            } else {
                WaitForKduBytes(*info, *param->ParameterSet, seen);
            }
        }
        delete[] packet;
    }
    info->ProcessThreadWorking = 0;
    return nullptr;
}

// Packet layout as cut: an 8-byte receive time, then the packet starting with its tagImageFrame
// head. The checksum covers the PacketLength bytes after the time, and a mismatch flags the
// channel for reconnection.
void KduRcvProcess(int32_t Channel, const char* Buffer, size_t PacketLength, VrdRunParameterSet* ParameterSet) {
    if (RingOf(Channel, ParameterSet) == nullptr || Buffer == nullptr || PacketLength < IMAGE_FRAME_HEAD_SIZE ||
        PacketLength > static_cast<size_t>(kKduRingSize)) {
        return;
    }
    LogDebug << "KduRcvProcess begin, Channel=" << Channel << ", PacketLength=" << static_cast<uint64_t>(PacketLength)
             << streamEndl;
    const uint8_t* packet = reinterpret_cast<const uint8_t*>(Buffer) + 8;
    tagImageFrame head;
    memcpy(&head, packet, sizeof(head));
    const uint32_t sum = CheckSum32(packet, static_cast<int32_t>(PacketLength));
    if (sum != head.CheckSum) {
        ParameterSet->KduChecksumErrorFlag[Channel] = true;
        LogError << "KduRcvProcess, ERROR, checksum not valid, channel:" << Channel << streamEndl;
        AppError(VrdErrorCode_RcvImgChecksum);
        return;
    }
    // Only packets that pass the checksum count as received for the silence check.
    g_LastReceiveImageTimeInMsec[Channel] = SupervisionNow();
    LogDebug << "KduRcvProcess FrameFormManager::Instance().ProcessImage , Channel=" << Channel << streamEndl;
    uint64_t receiveTime = 0;
    memcpy(&receiveTime, Buffer, sizeof(receiveTime));
    (void)GetFrameFormPort().ProcessImage(Channel, receiveTime,
                                          reinterpret_cast<tagImageFrame*>(const_cast<uint8_t*>(packet)),
                                          static_cast<int32_t>(PacketLength));
    LogDebug << "KduRcvProcess end, Channel=" << Channel << streamEndl;
}

// Resets the ring to empty and clears any stop and gap. Raising Changes and signalling wakes a
// waiting receive thread, so it sees the new state.
void EmptyKduRing(ParamBCTMInfo& Info) {
    RingLock lock(Info);
    Info.WritePos = 0;
    Info.ReadPos = 0;
    Info.RestSize = kKduRingSize;
    Info.CutStopped = false;
    Info.BytesBeforeGap = -1;
    ++Info.Changes;
    Info.ProcessCond.Signal();
}

// Order: library client, its log hook, an empty ring state, the receive callback, then the ring
// memory and the receive thread. The callback drops chunks until Buffer is set under the lock.
bool InitBCTM(int32_t Channel, const char_t* Address, int32_t Port, ParamBCTMInfo* Info,
              VrdRunParameterSet* ParameterSet) {
    if (Info == nullptr || RingOf(Channel, ParameterSet) == nullptr) return false;
    if (!Info->BCTM.Init(Address, Port, ParameterSet)) {
        LogError << "InitBCTM, BCTM Init failed" << streamEndl;
        return false;
    }
    Info->BCTM.RegisterLogFunc(BCTMPrintLog);
    EmptyKduRing(*Info);
    Info->BCTM.RegisterRcvCallback(Channel == 0 ? KduBCTMClientRcvCallbackChannel1 : KduBCTMClientRcvCallbackChannel2);
    uint8_t* ring = new (std::nothrow) uint8_t[kKduRingSize];
    if (ring == nullptr) {
        LogError << "InitBCTM, no enough memory for the receive ring" << streamEndl;
        Info->BCTM.Deinit();
        return false;
    }
    {
        RingLock lock(*Info);
        Info->Buffer = ring;
    }
    // g_BCTMParam is static storage, so the pointer the detached thread keeps stays valid.
    g_BCTMParam[Channel].Channel = Channel;
    g_BCTMParam[Channel].ParameterSet = ParameterSet;
    // Raised before the thread exists, so that DeinitBCTM right after waits for it.
    Info->ProcessThreadWorking = 1;
    const int32_t started = StartThread(&Info->ProcessThreadID, BCTMClientRcvProcess, &g_BCTMParam[Channel]);
    if (started != 0) {
        // No thread will ever clear the flag: cleared here, and what was set up undone.
        Info->ProcessThreadWorking = 0;
        LogError << "InitBCTM, start receive thread failed, channel:" << Channel << ", error:" << started << " ("
                 << strerror(started) << ")" << streamEndl;
        Info->BCTM.Deinit();
        {
            RingLock lock(*Info);
            Info->Buffer = nullptr;
        }
        delete[] ring;
        return false;
    }
    return true;
}

// KduBCTMExitFlag must be set first: the broadcast only makes a waiting thread re-check that flag,
// and the loop below spins until the thread clears ProcessThreadWorking.
void DeinitBCTM(ParamBCTMInfo* Info) {
    if (Info == nullptr) return;
    Info->BCTM.Deinit();
    {
        RingLock lock(*Info);
        Info->ProcessCond.Broadcast();  // the exit flag is set: a waiting thread leaves
    }
    while (Info->ProcessThreadWorking != 0) {
        RealSleep(1);
    }
    // Buffer is taken out under the lock before the delete, so a late chunk or pass sees null and
    // returns instead of using freed memory.
    uint8_t* ring = nullptr;
    {
        RingLock lock(*Info);
        ring = Info->Buffer;
        Info->Buffer = nullptr;
    }
    delete[] ring;
}

// ---------------------------------------------------------------------------------------
// Supervision and reconnection.

SlaveX3Presence g_SlaveX3Presence;

// Clears every presence time and the switch flag; a time of zero means not yet stamped.
void SlaveX3Presence::Reset() {
    g_LastRcvFromSlaveX3TimeInMsec = 0;
    g_RcvFromSlaveX3StartTimeInMsec = 0;
    g_NotRcvFromSlaveX3StartTimeInMsec = 0;
    s_ExitFlagByRcvFromSlaveX3 = false;
}

void SetSupervisionSeams(const SupervisionSeams& Seams) { g_SupervisionSeams = Seams; }

// Example: with a timeout of 500 and a last run at 1000, a call at 1400 skips (400 < 500), while a
// call at 1500 runs and stamps 1500.
template <typename Step>
void DeepLearningProcessServer::RunWhenDue(int32_t slot, Step step) {
    const int64_t now = static_cast<int64_t>(SupervisionNow());
    if (now - LastWorkTime[slot] < TimeoutList[slot]) return;
    // Stamped with the time the step began: a failed reconnection pauses the container
    // thread for a second, after which its next call comes at once; stamped after the
    // pause, the step would not be due in that call and would run only every other call.
    LastWorkTime[slot] = now;
    step();
}

// Each step runs only when its slot is due, in this order: status check, sensor reconnection,
// timer sync, slave reconnection.
void DeepLearningProcessServer::SecLoop() {
    std::lock_guard<std::mutex> lock(ServiceMutex);
    if (ServiceStopped) return;
    VrdRunParameterSet* set = &ParameterSet;
    RunWhenDue(CheckTimeout_CheckVrdStatus, [set] { CheckVrdWorkingStatus(set); });
    // Flags are cleared whether or not the reconnection worked, so a sensor is tried again only
    // after a later check flags it anew. A failed reconnection pauses for a second, and Exit waits
    // through that pause because ServiceMutex is held.
    RunWhenDue(CheckTimeout_ResetQhxBCTM, [set] {
        const int32_t sensors = std::min(set->CommonConfiguration.KduNumber, kMaxKduNumber);
        for (int32_t i = 0; i < sensors; ++i) {
            if (!set->KduChecksumErrorFlag[i] && !set->KduImgNotRcvFlag[i]) continue;
            if (!ReconnectKduDevice(i, set)) SupervisionPause(1000);
            set->KduChecksumErrorFlag[i] = false;
            set->KduImgNotRcvFlag[i] = false;
        }
    });
    // Feeds the queue the monotonic time, and only once the queue has been initialized.
    RunWhenDue(CheckTimeout_TimerSync, [this] {
        if (TaskQueue.GetPtr() == nullptr || !TaskQueueInitialized) return;
        timeval now;
        gettimeofday_monotonic(&now, nullptr);
        TaskQueue->Synchronize(TimevalToUInt64(&now));
    });
    // Runs only in work mode 1, and only after CheckSlavePresence has flagged the slave as silent.
    RunWhenDue(CheckTimeout_CheckMasterSlaveConnect, [set] {
        if (set->CommonConfiguration.WorkMode != 1 || !set->PalkSlaveMsgNotRcvFlag) return;
        if (!ReconnectSlaveX3(set)) SupervisionPause(1000);
        set->PalkSlaveMsgNotRcvFlag = false;
    });
}

namespace {

// The end of the process after a switch of the work mode.
void StopForWorkModeSwitch() {
    // Asks the container to end the process (or calls the seam's UserExit instead), then pauses 50
    // ms.
    LogError << "CheckVrdWorkingStatus, change work mode by slave x3 receive, exit program" << streamEndl;
    if (g_SupervisionSeams.UserExit) {
        g_SupervisionSeams.UserExit();
    } else {
        InitContainer::Instance().UserExit();
    }
    SupervisionPause(50);
}

// Tracks the slave through the time of its last message. A gap over 999 marks it silent; silence,
// or steady contact, lasting over 9999 since it began flips master_slave_config/slave_connected
// and ends the process for the switch.
void CheckSlavePresence(VrdRunParameterSet* set, uint64_t now) {
    SlaveX3Presence& p = g_SlaveX3Presence;
    const uint64_t last = p.g_LastRcvFromSlaveX3TimeInMsec;
    // A last time ahead of now is pulled back to now and judged on the next call.
    if (last > now) {
        p.g_LastRcvFromSlaveX3TimeInMsec = now;
        return;
    }
    const bool slaveConnected = set->CommonConfiguration.SlaveConnected;
    // Example: last message at 1000 and now 2100 gives 1100 > 999, so the slave is silent. A
    // silence first seen at 2100 switches to one sensor at the first call after 12099 if the slave
    // is configured as connected. With no message yet, last is 0, so any now above 999 counts as
    // silent.
    if (now - last > 999) {
        LogWarn << "not continously receive message from slave x3, l/c:" << last << "/" << now << streamEndl;
        LogWarn << VRD_APP_ERROR_TEXT << static_cast<int32_t>(VrdErrorCode_RcvFromSlaveTimeo) << streamEndl;
        set->PalkSlaveMsgNotRcvFlag = true;
        if (p.g_NotRcvFromSlaveX3StartTimeInMsec == 0) {
            p.g_NotRcvFromSlaveX3StartTimeInMsec = now;
        } else if (slaveConnected && now - p.g_NotRcvFromSlaveX3StartTimeInMsec > 9999) {
            LogInfo << "not recevice message from slave x3, switch from 2 kdu mode to 1 kdu mode" << streamEndl;
            (void)SetIntegerValue(set, "default_configuration", "stream_center", "master_slave_config/slave_connected",
                                  0);
            p.s_ExitFlagByRcvFromSlaveX3 = true;
        }
        // Silence breaks any run of steady contact.
        p.g_RcvFromSlaveX3StartTimeInMsec = 0;
        if (p.s_ExitFlagByRcvFromSlaveX3) StopForWorkModeSwitch();
        return;
    }
    // Contact first seen at now starts the run; a run over 9999 with the slave configured as not
    // connected switches to two sensors.
    if (p.g_RcvFromSlaveX3StartTimeInMsec == 0) {
        p.g_RcvFromSlaveX3StartTimeInMsec = now;
    } else if (!slaveConnected && now - p.g_RcvFromSlaveX3StartTimeInMsec > 9999) {
        LogInfo << "recevice message from slave x3, switch from 1 kdu mode to 2 kdu mode" << streamEndl;
        (void)SetIntegerValue(set, "default_configuration", "stream_center", "master_slave_config/slave_connected", 1);
        p.s_ExitFlagByRcvFromSlaveX3 = true;
        p.g_NotRcvFromSlaveX3StartTimeInMsec = 0;
        StopForWorkModeSwitch();
        return;
    }
    // Contact ends any run of silence.
    p.g_NotRcvFromSlaveX3StartTimeInMsec = 0;
}

}  // namespace

// Per sensor: a time that went backwards is reset, a gap over 999 since the last good packet flags
// the sensor for reconnection, and more than 19 decode failures end the process. Then comes the
// slave check, only in work mode 1 and only while no switch is under way.
void CheckVrdWorkingStatus(VrdRunParameterSet* ParameterSet) {
    if (ParameterSet == nullptr) return;
    const uint64_t now = SupervisionNow();
    const int32_t sensors = std::min(ParameterSet->CommonConfiguration.KduNumber, kMaxKduNumber);
    for (int32_t i = 0; i < sensors; ++i) {
        uint64_t last = g_LastReceiveImageTimeInMsec[i];
        if (last > now) {
            g_LastReceiveImageTimeInMsec[i] = now;
            continue;
        }
        if (last == 0) {
            // No packet yet: this first check counts as the last packet, so a sensor that
            // stays silent from its connection is reconnected like one that fell silent.
            uint64_t expected = 0;
            // compare_exchange rather than a plain store, so a packet stamped by a receive thread
            // in the meantime keeps its time.
            g_LastReceiveImageTimeInMsec[i].compare_exchange_strong(expected, now);
            last = g_LastReceiveImageTimeInMsec[i];
        }
        if (now - last > 999) {
            LogWarn << "channel:" << i << ", not continously receive image, l/c:" << last << "/" << now << streamEndl;
            LogWarn << VRD_APP_ERROR_TEXT << static_cast<int32_t>(VrdErrorCode_RcvImgTimeo) << streamEndl;
            ParameterSet->KduImgNotRcvFlag[i] = true;
            continue;
        }
        if (GetFrameFormPort().GetDecodeFailedTimes(i) > 19) {
            LogError << "channel:" << i << ", decode failed over times" << streamEndl;
            AppError(VrdErrorCode_DecodeContinousError);
            // The seam replaces FatalExit and ends this check.
            if (g_SupervisionSeams.FatalExit) {
                g_SupervisionSeams.FatalExit();
                return;
            }
            FatalExit();
        }
    }
    if (g_SlaveX3Presence.s_ExitFlagByRcvFromSlaveX3 || ParameterSet->CommonConfiguration.WorkMode != 1) return;
    CheckSlavePresence(ParameterSet, now);
}

// Connects only the data connection; the device library's session is left as it is.
boolean_t ConnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet) {
    ParamBCTMInfo* info = RingOf(ChannelIndex, ParameterSet);
    if (info == nullptr) return false;
    LogInfo << "ConnectKduDevice, channel" << ChannelIndex << ", connecting" << streamEndl;
    return info->BCTM.ConnectServer();
}

void DisconnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet) {
    ParamBCTMInfo* info = RingOf(ChannelIndex, ParameterSet);
    if (info == nullptr) return;
    LogInfo << "DisconnectKduDevice, channel" << ChannelIndex << ", disconnecting" << streamEndl;
    info->BCTM.DisconnectServer();
    // Emptied after disconnecting, so bytes from the old connection, a gap or a stopped cut do not
    // carry over to the next connection.
    EmptyKduRing(*info);
}

// Returns true only if the new connection succeeded; the ring was emptied before the connect in
// either case.
boolean_t ReconnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet) {
    if (RingOf(ChannelIndex, ParameterSet) == nullptr) return false;
    LogInfo << "ReconnectKduDevice, channel" << ChannelIndex << ", reconnecting" << streamEndl;
    DisconnectKduDevice(ChannelIndex, ParameterSet);
    if (ConnectKduDevice(ChannelIndex, ParameterSet)) {
        // The new connection counts as the last packet: the silence check gives it a whole
        // second for its first packet. Measured from the old connection's last packet, the
        // next check would flag it again unless that packet came within what was left of
        // the second, and a sensor that needs longer to answer would be reconnected every
        // second without ever being read.
        g_LastReceiveImageTimeInMsec[ChannelIndex] = SupervisionNow();
        // Frame alignment is reset because the sensor's stream starts anew.
        GetFrameFormPort().ResetFrameAlign("kdu connection", false);
        LogWarn << VRD_APP_ERROR_TEXT << static_cast<int32_t>(VrdErrorCode_ReconnectKdu) << streamEndl;
        return true;
    }
    LogError << "ReconnectKduDevice, channel" << ChannelIndex << ", connect kdu device failed" << streamEndl;
    return false;
}

// ConnectServer returns 0 on success; the old connection is dropped first in every case.
boolean_t ReconnectSlaveX3(VrdRunParameterSet* ParameterSet) {
    if (ParameterSet == nullptr) return false;
    const CommonConfigurationGroup& c = ParameterSet->CommonConfiguration;
    LogInfo << "ReconnectSlaveX3, slave x3 ip:" << c.SlaveIP << ", port:" << c.SlavePort << streamEndl;
    ParameterSet->PalkKTCTM.DisconnectServer();
    if (ParameterSet->PalkKTCTM.ConnectServer() == 0) {
        LogError << "ReconnectSlaveX3, succeeded, slave x3 ip:" << c.SlaveIP << ", port:" << c.SlavePort << streamEndl;
        return true;
    }
    LogError << "ReconnectSlaveX3, failed, slave x3 ip:" << c.SlaveIP << ", port:" << c.SlavePort << streamEndl;
    return false;
}

// Writes one integer at ConfigurationName/ModuleName/ItemName, e.g.
// default_configuration/stream_center/master_slave_config/slave_connected, then flushes and saves.
// A null store or a path of kPathSize bytes or more fails like a refused write. The flush result
// is ignored, but a failed save fails the call.
XXX_RESULT SetIntegerValue(VrdRunParameterSet* ParameterSet, const char_t* ConfigurationName,
                           const char_t* ModuleName, const char_t* ItemName, int32_t ItemValue) {
    FileConfigurationManager* store = ParameterSet != nullptr ? ParameterSet->ConfigurationManager : nullptr;
    char_t path[kPathSize];
    const int length = snprintf(path, sizeof(path), "%s/%s/%s", ConfigurationName, ModuleName, ItemName);
    XXX_RESULT result = XXX_E_FAIL;
    if (store != nullptr && length > 0 && length < static_cast<int>(sizeof(path))) {
        result = store->SetIntegerValue(path, ItemValue);
    }
    if (XXX_FAILED(result)) {
        LogError << "SetIntegerValue, set Integer value failed, ConfigurationName:" << ConfigurationName
                 << ", ModuleName:" << ModuleName << ", ItemName:" << ItemName << ", ItemValue:" << ItemValue
                 << streamEndl;
        return XXX_E_FAIL;
    }
    (void)store->Flush();
    result = store->Save();
    if (XXX_FAILED(result)) {
        LogError << "SetIntegerValue, save configuration failed, result:" << static_cast<int64_t>(result)
                 << streamEndl;
        return XXX_E_FAIL;
    }
    return XXX_OK;
}

void PalkKTTMClientSocketCloseCallback(void* /*UserData*/) {
    LogWarn << "PalkKTTMClientSocketCloseCallback, socket close" << streamEndl;
}

// Handles messages from the slave. Only status 0 and frame-detect messages are used, and only
// bodies that hold the fixed part plus at least the text terminator.
void PalkKTTMClientRcvCallback(int RcvStatus, unsigned CmdType, unsigned /*ChannelType*/, unsigned /*Seqence*/,
                               unsigned long Timestamp, unsigned /*Errno*/, const char* /*Version*/,
                               unsigned BodyLength, const char* Body, void* /*UserData*/) {
    if (RcvStatus != 0) {
        LogError << "PalkKTTMClientRcvCallback, receive abnormal status:" << RcvStatus << ", skip" << streamEndl;
        return;
    }
    if (CmdType != KTTMMsgType_FrameDetectResult) {
        LogError << "PalkKTTMClientRcvCallback, unknown command type:" << CmdType << ", not process" << streamEndl;
        return;
    }
    // The frame id, the quality, the slave's stamp of its frame, then the text and its NUL.
    constexpr unsigned kTextOffset = sizeof(KTTMFrameDetectBodyFormat);
    if (Body == nullptr || BodyLength < kTextOffset + 1) {
        LogError << "PalkKTTMClientRcvCallback, body too short, length:" << BodyLength << ", skip" << streamEndl;
        return;
    }
    // The presence stamp for CheckSlavePresence is taken only for a usable frame-detect message.
    g_SlaveX3Presence.g_LastRcvFromSlaveX3TimeInMsec = SupervisionNow();
    timeval now;
    const uint64_t receiveTime = static_cast<uint64_t>(GetCurrentTime(&now));
    uint64_t frameId = 0;
    int32_t quality = 0;
    uint64_t slaveFrameTime = 0;
    // Fields are read with memcpy at their offsets, so the body needs no alignment.
    memcpy(&frameId, Body + offsetof(KTTMFrameDetectBodyFormat, FrameID), sizeof(frameId));
    memcpy(&quality, Body + offsetof(KTTMFrameDetectBodyFormat, FrameQuality), sizeof(quality));
    memcpy(&slaveFrameTime, Body + offsetof(KTTMFrameDetectBodyFormat, Timestamp), sizeof(slaveFrameTime));
    // The last byte is the terminator and is left out: a body of the fixed part plus 6 bytes gives
    // a 5-character text.
    std::string text(Body + kTextOffset, BodyLength - kTextOffset - 1);
    // The frame's time is derived from the local receive time, the message's Timestamp and the
    // slave's own stamp of its frame.
    const uint64_t frameTime = SlaveFrameTimeOnOurClock(receiveTime, Timestamp, slaveFrameTime);
    (void)GetFrameFormPort().ProcessFrameDetectResult(frameId, quality, frameTime, text);
}
