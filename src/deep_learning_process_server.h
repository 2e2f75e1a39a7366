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
#include <mutex>
#include <string>

#include "KTglobaldef/baseinit.h"
#include "KTglobaldef/kttimer.h"
#include "command_pipeline/timer_task_queue.h"
#include "control_command.h"
#include "frame_form_type.h"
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
    // Takes the service down (StopService, under the lock SecLoop takes; SecLoop does
    // nothing afterwards), then ends the heartbeat thread.
    void Exit() override;
    // The supervision, once a second on the container thread: sensor and slave health
    // (CheckVrdWorkingStatus), reconnection of flagged sensors, the timed task queue, the
    // link to the slave. Each of the four steps runs when its interval has passed, on the
    // monotonic clock (SupervisionSeams::Clock), since the step last began.
    void SecLoop() override;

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
    // Runs slot's step when it is due, stamping the slot with the time it began.
    template <typename Step>
    void RunWhenDue(int32_t slot, Step step);

    // Held by SecLoop and by Exit's StopService: no supervision step runs on a service
    // being taken down, and none after it.
    std::mutex ServiceMutex;
    bool ServiceStopped = false;  // under ServiceMutex

    int64_t TimeoutList[kCheckTimeoutSlotNumber] = {};
    int64_t LastWorkTime[kCheckTimeoutSlotNumber] = {};
    VrdRunParameterSet ParameterSet;
    HeartbeatConfig HBConfig;
};

// Brings the service up (step 16 of Init, main thread), in this order: the data recorder
// (when recording is enabled), the links of the work mode, each sensor's configuration
// files fetched into "<AlgoConfigPath>/kdu_<i>" (unless TestMode), the pipeline's
// resources, the device network library, per sensor its library sessions and its data
// connection (ring, receive thread, base client), the master's link to its slave (a
// failure there is only a warning), and the alignment reset. Settings that cannot be used
// (a recorder root without a folder before its four-character extension, an address of
// 40 or more characters) are refused before anything starts. The first failing step
// writes its lines and returns its result (negative); what completed is recorded in
// ParameterSet->Started for StopService.
XXX_RESULT StartService(TaskQueuePtr TaskQueue, VrdRunParameterSet* ParameterSet);
// Takes down what StartService recorded as started, in reverse: the receive threads told
// to end, per sensor its library sessions, base client, thread and ring; the master's
// link to its slave (whose results feed the pipeline); the pipeline's resources; the
// device network library; the other links; the recorder. Called by the
// component's Exit (after an orderly stop or a failed start); a second call does nothing.
// Always 0.
XXX_RESULT StopService(VrdRunParameterSet* ParameterSet);
// The detector's model name for the recorder from "<ModelConfigPath>/config.json":
// "config"'s "model", "_" and its "model_version". A missing, unreadable, empty or
// unparsable file writes its "Init App error code: E2101" line and gives XXX_E_FAIL. A
// root or "config" that is no object, and a member that is an array or an object, read
// as empty text like a missing member.
XXX_RESULT ReadModelName(const char_t* ModelConfigPath, std::string* ModelName);

// Sets the wall clock to Second s and Microsecond x 1000 µs (Microsecond holds the
// milliseconds of the second) through the clock setter (control_command.h), and logs
// "SetSystemTime, set time:date YYYY-MM-DD hh:mm:ss.mmm" in local time. A Microsecond
// of 1000 or more is refused with an error line, and a failed clock call reported
// with one; both return XXX_E_FAIL. TimeZone is ignored. (Defined with the control
// commands.)
XXX_RESULT SetSystemTime(int32_t TimeZone, uint64_t Second, uint32_t Microsecond);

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
// ThreadID. 0 when the thread runs, otherwise the error number of its creation (nothing
// runs then and ThreadID is left as it was).
int32_t StartThread(pthread_t* ThreadID, void* (*Function)(void*), void* Argument);
// The thread creation StartThread calls, replaceable for tests (null restores
// pthread_create). Set while no thread is being started.
typedef int (*ThreadCreateFunction)(pthread_t* Thread, const pthread_attr_t* Attributes, void* (*Function)(void*),
                                    void* Argument);
void SetThreadCreate(ThreadCreateFunction Create);
// Link log hooks: each formats its message once into a 2,048-byte buffer (text
// beyond 2,047 characters is cut) and writes one debug line, the prefix
// "BCTMPrintLog, ", "BSTMPrintLog, " or "PALKBSTMPrintLog, " followed by the text. No
// state; any thread. BCTMPrintLog and BSTMPrintLog are the functions KTTransportModule.h
// declares: palk exports them, and libkt_link's base transports log through them.
void PalkBSTMPrintLog(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Whether an H.264 byte stream (at least 5 bytes) begins with an Annex B start code
// and a NAL unit of type 5 (IDR slice), 7 (SPS) or 8 (PPS).
bool IsIFrame(const uint8_t* Buffer);

// ---------------------------------------------------------------------------------------
// The pipeline as the service's start and stop, the packet road and the supervision use
// it: calls with the frame-form manager's signatures. palk binds the manager; tests bind
// a recording fake.
class FrameFormPort {
public:
    virtual ~FrameFormPort() = default;
    // The pipeline's resources (StartService and StopService, main thread). The defaults
    // make and free nothing.
    virtual bool InitResource(bool TestMode, DataCollecter* Collecter, bool SaveInferImage,
                              const std::string& AlgoConfigPath, const std::string& ModelConfigPath,
                              int32_t ChannelNumber, void** PalkBSTMHandle, int32_t RgbImageWidth,
                              int32_t RgbImageHeight, int32_t WorkMode, bool SlaveX3Connected, KTSTM* PalkKTSTM);
    virtual void DeinitResource() {}
    // One checked sensor packet (head and payload, FrameSize bytes) and its wall-clock
    // receive time.
    virtual bool ProcessImage(int32_t Channel, uint64_t Timestamp, tagImageFrame* Frame, int32_t FrameSize) = 0;
    virtual int32_t GetDecodeFailedTimes(int32_t Channel) = 0;
    virtual void ResetFrameAlign(const std::string& Msg, bool CleanFrameDiff) = 0;
    virtual bool ProcessFrameDetectResult(uint64_t FrameID, int32_t FrameQuality, uint64_t Timestamp,
                                          std::string& FrameDetectResult) = 0;
};
// Null restores the default, which takes nothing (until the frame-form manager is bound).
void SetFrameFormPort(FrameFormPort* Port);
FrameFormPort& GetFrameFormPort();

// ---------------------------------------------------------------------------------------
// Sensor packet road. A sensor's base client hands each received chunk to its channel's
// callback (read thread), which appends it to the channel's 4 MiB ring; the channel's
// receive thread cuts whole packets (one per pass, 1 ms apart), puts the 8-byte
// wall-clock receive time before each and checks it (KduRcvProcess): a good packet goes
// to the pipeline, a bad one flags the sensor for reconnection by the supervision.
//
// Faults of the stream stop the cutting of that ring until the supervision's
// reconnection empties it, each with one line pair ("App error code: E2002"): a length
// below the 32-byte head or above the ring, and a chunk dropped for lack of room (the
// packets wholly before the gap are still cut).

// The receive threads' arguments, one per channel.
extern BCTMParam g_BCTMParam[kMaxKduNumber];
// Monotonic milliseconds of each channel's last good packet (0: none yet); a successful
// reconnection of the channel counts as one.
extern std::atomic<uint64_t> g_LastReceiveImageTimeInMsec[kMaxKduNumber];
// A receive thread's packet buffer: the receive time, then the largest packet.
constexpr size_t kKduPacketBufferSize = static_cast<size_t>(kKduRingSize) + 8;

void KduBCTMClientRcvCallbackChannel1(const char* Buffer, ssize_t BufferLength, void* UserData);
void KduBCTMClientRcvCallbackChannel2(const char* Buffer, ssize_t BufferLength, void* UserData);
// Appends one chunk to the channel's ring, or drops it whole when it does not fit.
void BCTMClientRcv(int32_t Channel, const char* Buffer, ssize_t BufferLength, VrdRunParameterSet* ParameterSet);

// What one pass of the cutter did.
enum class CutPass {
    Waiting,   // fewer than 32 bytes, or the packet is not complete yet
    Cut,       // one packet cut and checked
    Refused,   // a length no packet can have: flagged, cutting stopped
    Stopped,   // cutting stopped until the ring is emptied
};
// One pass on PacketBuffer (kKduPacketBufferSize bytes); the receive thread's body
// repeats it. Callable alone by tests, fuzz targets and benchmarks.
CutPass BCTMClientRcvPass(int32_t Channel, VrdRunParameterSet* ParameterSet, uint8_t* PacketBuffer);
// The receive thread (argument: the channel's BCTMParam): a pass that cut a packet is
// followed by a 1 ms sleep; after one that cut nothing the thread waits for the ring's
// next change (a chunk appended, the ring emptied), at most 50 ms. Ends at the first
// pass after KduBCTMExitFlag is set (DeinitBCTM wakes a waiting thread).
void* BCTMClientRcvProcess(void* Argument);
// Checks one cut packet: Buffer holds the 8-byte receive time, then PacketLength bytes.
void KduRcvProcess(int32_t Channel, const char* Buffer, size_t PacketLength, VrdRunParameterSet* ParameterSet);
// Empties the ring and clears its fault marks (under ProcessMutex).
void EmptyKduRing(ParamBCTMInfo& Info);

// Sets up one sensor's data connection (not connected yet): the base client, its log hook
// and receive callback, the ring and the receive thread. False, with "InitBCTM, BCTM Init
// failed", when the client refuses the address; false with "InitBCTM, start receive
// thread failed, ..." when the thread cannot be created, the client ended and the ring
// freed again (ProcessThreadWorking 0: nothing for DeinitBCTM to wait for).
bool InitBCTM(int32_t Channel, const char_t* Address, int32_t Port, ParamBCTMInfo* Info,
              VrdRunParameterSet* ParameterSet);
// Ends the base client, waits for the receive thread's end (KduBCTMExitFlag set first) and
// frees the ring.
void DeinitBCTM(ParamBCTMInfo* Info);

// ---------------------------------------------------------------------------------------
// Supervision and reconnection.

// What the supervision reads and calls, replaceable for tests (an empty member restores
// the default: GetCurClockMSec, FatalExit, InitContainer::UserExit, a real sleep).
struct SupervisionSeams {
    TovraneSpace::FuncGetTimer Clock;
    std::function<void()> FatalExit;
    std::function<void()> UserExit;
    std::function<void(uint32_t Milliseconds)> Pause;
};
void SetSupervisionSeams(const SupervisionSeams& Seams);

// A master's view of its slave board, in monotonic milliseconds (0: none).
struct SlaveX3Presence {
    std::atomic<uint64_t> g_LastRcvFromSlaveX3TimeInMsec{0};
    std::atomic<uint64_t> g_RcvFromSlaveX3StartTimeInMsec{0};
    std::atomic<uint64_t> g_NotRcvFromSlaveX3StartTimeInMsec{0};
    std::atomic<bool> s_ExitFlagByRcvFromSlaveX3{false};
    void Reset();
};
extern SlaveX3Presence g_SlaveX3Presence;

// Sensor image time-outs, decode failures (more than 19 in a row end the process with
// status 255) and, on a master, the slave's presence with the work-mode switch.
void CheckVrdWorkingStatus(VrdRunParameterSet* ParameterSet);
boolean_t ConnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet);
void DisconnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet);
boolean_t ReconnectKduDevice(int32_t ChannelIndex, VrdRunParameterSet* ParameterSet);
boolean_t ReconnectSlaveX3(VrdRunParameterSet* ParameterSet);
// Sets one integer record of the store and saves the user file: 0, or 0x80000000 when
// the record cannot be set or the file cannot be saved (each with its line).
XXX_RESULT SetIntegerValue(VrdRunParameterSet* ParameterSet, const char_t* ConfigurationName,
                           const char_t* ModuleName, const char_t* ItemName, int32_t ItemValue);
// The master's frame-result link callbacks (user data: the parameter set).
void PalkKTTMClientSocketCloseCallback(void* UserData);
void PalkKTTMClientRcvCallback(int RcvStatus, unsigned CmdType, unsigned ChannelType, unsigned Seqence,
                               unsigned long Timestamp, unsigned Errno, const char* Version, unsigned BodyLength,
                               const char* Body, void* UserData);
