#pragma once

// The detection service's parameter set: the one record that every callback and
// thread of the service receives (by pointer; it is never copied), with the per-sensor
// data connections; and the device control command object.
//
// Values that threads share without a lock are atomics: the exit, checksum-error,
// no-image and slave-silent flags and each receive thread's working mark. The rings
// and their positions are guarded by each sensor's ProcessMutex.

#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "BaseClientTransportModule.h"
#include "KTTransportModule.h"
#include "load_common_configuration.h"
#include "osal/monotonic_condition.h"

class DataCollecter;
class TimerTaskQueue;

struct tagVrdRunParameterSet;
typedef struct tagVrdRunParameterSet VrdRunParameterSet;

// Device control commands of the board: the firmware version, an upgrade request
// (which ends in a reboot) and the system clock. Outside programs ("date", "hwclock",
// "reboot") run through palk::RunCommand, never a shell; tests replace the runner.
// Holds no state; the service owns one and lends it through the parameter set.
class ControlCommand {
public:
    ControlCommand() = default;
    virtual ~ControlCommand() = default;
    ControlCommand(const ControlCommand&) = delete;
    ControlCommand& operator=(const ControlCommand&) = delete;

    // Breaks Second into local time and runs ("date", "MMDDhhmmYYYY.ss"), then
    // ("hwclock", "-w"), logging the second's raw wait status. XXX_E_FAIL when
    // either program fails (both are run). TimeZone and Microsecond have no effect.
    XXX_RESULT SetSystemTime(int32_t TimeZone, uint32_t Second, uint32_t Microsecond);
    // Writes nothing into the buffer; 0.
    XXX_RESULT GetFWVersion(char_t* VersionInfo, int32_t VersionBufferSize);
    // Sets *SelfDefinedReplyDataLength to 0 (when given), schedules RebootMachine on the
    // parameter set's task queue one second later and returns 0 at once; the other
    // arguments are not looked at.
    XXX_RESULT UpgradeControl(VrdRunParameterSet* ParameterSet, int32_t UpgradeCommand, const uint8_t* SelfDefined,
                              uint32_t SelfDefinedLength, uint8_t* SelfDefinedReplyData,
                              uint32_t* SelfDefinedReplyDataLength);
};

// Do nothing.
void StartApp(void_t* Param);
void StopApp(void_t* Param);
// Runs ("reboot") and logs "RebootMachine, system result=" with its raw wait status.
// A one-argument delayed task (the argument is ignored).
void RebootMachine(void_t* Param);

// How the free SetSystemTime sets the wall clock: 0 on success, else an errno value.
// The default calls settimeofday; an empty function restores it (tests replace it).
using ClockSetterFunction = std::function<int(const timeval& Time)>;
void SetClockSetter(ClockSetterFunction Setter);

// Size of each sensor's receive ring.
constexpr int32_t kKduRingSize = 4 * 1024 * 1024;

// One sensor's data connection and receive ring. The positions, the storage, the
// fault marks and the change count below them are guarded by ProcessMutex.
typedef struct tagParamBCTMInfo {
    BaseClientTransportModule BCTM;
    int32_t WritePos = 0;
    int32_t ReadPos = 0;
    int32_t RestSize = 0;
    uint8_t* Buffer = nullptr;  // kKduRingSize bytes once the connection is set up
    // The cutter found a length no packet can have, or reached a gap left by a dropped
    // chunk: nothing more is cut until the ring is emptied.
    bool CutStopped = false;
    // After a dropped chunk: the bytes before the gap, counted from ReadPos (-1: no gap).
    int64_t BytesBeforeGap = -1;
    pthread_mutex_t ProcessMutex = PTHREAD_MUTEX_INITIALIZER;
    // Counts the chunks appended and the emptyings; ProcessCond is signalled with each,
    // and when the receive thread is asked to end: the thread waits on it while it has
    // nothing to cut.
    uint64_t Changes = 0;
    palk::MonotonicCondition ProcessCond;
    pthread_t ProcessThreadID = 0;
    std::atomic<int32_t> ProcessThreadWorking{0};
} ParamBCTMInfo;

// What StartService has brought up, so that StopService undoes exactly that (in its own
// order) after a complete or a failed start. Written on the thread that starts and stops
// the service; StopService clears each mark as it undoes the step.
typedef struct tagServiceStartedSteps {
    bool Recorder = false;                        // DataCollecter initialised and started
    bool ReportServer = false;                    // PALKTInitServer (modes 0 and 1)
    bool SlaveClient = false;                     // PalkKTCTM initialised (mode 1)
    bool SlaveServer = false;                     // PalkKTSTM initialised (mode 2)
    bool Pipeline = false;                        // the frame-form manager's resources
    bool DeviceNetwork = false;                   // the device network library initialised
    bool DeviceConnected[kMaxKduNumber] = {};     // the library's sessions to sensor i
    bool DataConnection[kMaxKduNumber] = {};      // InitBCTM of sensor i
} ServiceStartedSteps;

typedef struct tagVrdRunParameterSet {
    // Borrowed from the service component.
    FileConfigurationManager* ConfigurationManager = nullptr;
    ControlCommand* CommandController = nullptr;
    TimerTaskQueue* TaskQueue = nullptr;
    DataCollecter* Collecter = nullptr;
    std::string DeviceMAC;
    CommonConfigurationGroup CommonConfiguration;
    // True stops the sensor receive threads.
    std::atomic<bool> KduBCTMExitFlag{false};
    ParamBCTMInfo KduBCTMInfo[kMaxKduNumber];
    std::atomic<bool> KduChecksumErrorFlag[kMaxKduNumber] = {};
    std::atomic<bool> KduImgNotRcvFlag[kMaxKduNumber] = {};
    // Handle of the object-report server for the A7 controller.
    void* PalkBSTMHandle = nullptr;
    // Master: client of the slave's frame-result server.
    KTCTM PalkKTCTM;
    std::atomic<bool> PalkSlaveMsgNotRcvFlag{false};
    // Slave: frame-result server for the master.
    KTSTM PalkKTSTM;
    // Steps of StartService that completed (StopService undoes only these).
    ServiceStartedSteps Started;
} VrdRunParameterSet;

// The argument of a sensor receive thread.
typedef struct tagBCTMParam {
    int32_t Channel = 0;
    VrdRunParameterSet* ParameterSet = nullptr;
} BCTMParam;
