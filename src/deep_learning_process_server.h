#pragma once

// The detection service as a component of the init container ("PalkServer").
//
// Its constructor creates the service's long-lived objects (task queue, configuration
// store, network initialiser, command object, data recorder) without opening or
// starting anything. Init, on the main thread inside the container's start-up, sets
// up the log library, writes the version files, opens and loads the configuration
// store, loads the common and heartbeat settings, starts the daemon heartbeat thread
// and then the service (StartService). The first failing step writes its
// "exit because ..." line and returns {ErrorGlobal, 2, text}; what earlier steps
// started stays until Exit. Exit, on the main thread at an orderly stop, ends the
// heartbeat thread.
//
// The component owns the parameter set that every callback and thread of the service
// receives by pointer.

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "KTglobaldef/baseinit.h"
#include "KTglobaldef/kttimer.h"
#include "command_pipeline/timer_task_queue.h"
#include "control_command.h"
#include "load_common_configuration.h"
#include "load_heartbeat_configuration.h"
#include "osal/xxx_memory.h"

class DataCollecter;

typedef ReferrencePtr<TimerTaskQueue, DefaultObjectDeleter, SingleThreadModel> TaskQueuePtr;

// Building one makes the process ignore SIGPIPE, so that a write to a closed socket
// returns an error instead of ending the process.
class NetworkInitializer {
public:
    NetworkInitializer();
};

// Slots of the periodic checks of SecLoop.
enum CheckTimeout : int32_t {
    CheckTimeout_ResetQhxBCTM = 0,
    CheckTimeout_CheckVrdStatus = 1,
    CheckTimeout_TimerSync = 2,
    CheckTimeout_CheckMasterSlaveConnect = 3,
};
constexpr int32_t kCheckTimeoutSlotNumber = 32;

// Starts the sensors, links and pipeline of the service (step 16 of Init); negative on
// failure.
typedef std::function<XXX_RESULT(TaskQueuePtr TaskQueue, VrdRunParameterSet* ParameterSet)> StartServiceFunction;

// What the component builds and calls, replaceable for tests. An empty member keeps
// the default (nothrow allocation, TimerTaskQueue::Initialize, StartService).
struct ServiceSeams {
    std::function<TimerTaskQueue*()> NewTaskQueue;
    std::function<FileConfigurationManager*()> NewConfigurationManager;
    std::function<NetworkInitializer*()> NewNetworkInitializer;
    std::function<ControlCommand*()> NewControlCommand;
    std::function<DataCollecter*()> NewDataCollecter;
    std::function<XXX_RESULT(TimerTaskQueue&)> InitializeTaskQueue;
    StartServiceFunction StartService;
};

class DeepLearningProcessServer : public TovraneSpace::BaseInit {
public:
    // The process's service, built on first use (during static initialisation, by the
    // registration beside its definition).
    static DeepLearningProcessServer& Instance();

    // A service of its own, for tests.
    explicit DeepLearningProcessServer(const ServiceSeams& Seams);
    ~DeepLearningProcessServer() override;
    DeepLearningProcessServer(const DeepLearningProcessServer&) = delete;
    DeepLearningProcessServer& operator=(const DeepLearningProcessServer&) = delete;

    TovraneSpace::KTErrorDef Init() override;
    // Ends the heartbeat thread.
    void Exit() override;

    VrdRunParameterSet& GetParameterSet() { return ParameterSet; }
    HeartbeatConfig& GetHeartbeatConfig() { return HBConfig; }
    const int64_t* GetTimeoutList() const { return TimeoutList; }

private:
    DeepLearningProcessServer();
    // Writes the error line and gives {ErrorGlobal, 2, text}.
    TovraneSpace::KTErrorDef Fail(const char* line, const char* text);
    XXX_RESULT OpenConfiguration();

    ServiceSeams Seams;
    bool TaskQueueInitialized = false;

    TaskQueuePtr TaskQueue;
    ConfigurationManagerPtr ConfigurationManager;
    SafePtr<NetworkInitializer, DefaultObjectDeleter> Initializer;
    SafePtr<ControlCommand, DefaultObjectDeleter> CommandController;
    SafePtr<DataCollecter, DefaultObjectDeleter> Collecter;
    int64_t TimeoutList[kCheckTimeoutSlotNumber] = {};
    int64_t LastWorkTime[kCheckTimeoutSlotNumber] = {};
    VrdRunParameterSet ParameterSet;
    HeartbeatConfig HBConfig;
};

// The default of step 16 until the service's start is built: starts nothing, writes a
// warning line saying so, and returns 0.
XXX_RESULT StartService(TaskQueuePtr TaskQueue, VrdRunParameterSet* ParameterSet);

// Heartbeat thread state: the thread ends once g_ThreadExitFlag is set, and
// g_HeartbeatProcessThreadWorking is true while it runs.
extern std::atomic<bool> g_ThreadExitFlag;
extern std::atomic<bool> g_HeartbeatProcessThreadWorking;

// The heartbeat thread's body; the argument is the service's HeartbeatConfig, whose
// Daemon is initialised. The first datagram leaves on the first pass; each later one
// when interval x 1000 ms have passed on the monotonic clock since the previous one,
// checked every 50 ms.
void* HeartbeatProcessThread(void* Argument);
// One heartbeat in the shape of a three-argument delayed task: the second argument is
// the DaemonClient (null: nothing happens).
void LocalHeartbeatProcess(void* Argument1, void* Argument2, void* Argument3);

// What the heartbeat thread reads and calls, replaceable for tests (an empty member
// restores the default: GetCurClockMSec, a 50 ms wait that ThreadsExit cuts short,
// DaemonClient::Heartbeat). Set while no heartbeat thread runs.
struct HeartbeatSeams {
    TovraneSpace::FuncGetTimer Clock;
    std::function<void(uint32_t Milliseconds)> Sleep;
    std::function<void(DaemonClient& Daemon)> Beat;
};
void SetHeartbeatSeams(const HeartbeatSeams& Seams);

// Stops the heartbeat thread: sets g_ThreadExitFlag and, when the thread was running,
// waits 10 ms at most five times for it to report its end.
void ThreadsExit();
// The wait of ThreadsExit, replaceable for tests (empty: a real sleep).
void SetThreadsExitSleep(std::function<void(uint32_t Milliseconds)> Sleep);

// The running executable's directory with its trailing "/" into a cleared buffer;
// 0, or -1 (buffer as the link read left it).
int32_t GetCurrentPath(char_t* Buffer, size_t BufferLength);
// The wall clock into Now, and as milliseconds since the epoch.
int64_t GetCurrentTime(timeval* Now);
// Runs Function(Argument) on a new detached thread of system scope; its id goes to
// ThreadID. A thread that cannot be created is not reported.
void StartThread(pthread_t* ThreadID, void* (*Function)(void*), void* Argument);
// Link log hooks: each formats its message once into a 2,048-byte buffer (text
// beyond 2,047 characters is cut) and writes one debug line, the prefix
// "BCTMPrintLog, ", "BSTMPrintLog, " or "PALKBSTMPrintLog, " followed by the text. No
// state; any thread. BCTMPrintLog and BSTMPrintLog are the functions KTTransportModule.h
// declares: palk exports them, and libkt_link's base transports log through them.
void PalkBSTMPrintLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Whether an H.264 byte stream (at least 5 bytes) begins with an Annex B start code
// and a NAL unit of type 5 (IDR slice), 7 (SPS) or 8 (PPS).
bool IsIFrame(const uint8_t* Buffer);
