#pragma once

// The detection service's parameter set: the one record that every callback and
// thread of the service receives (by pointer; it is never copied), with the per-sensor
// data connections; and the device control command object.
//
// Values that threads share without a lock are atomics: the exit, checksum-error,
// no-image and slave-silent flags and each receive thread's working mark. The rings
// and their positions are guarded by each sensor's ProcessMutex.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "BaseClientTransportModule.h"
#include "KTTransportModule.h"
#include "load_common_configuration.h"

class DataCollecter;
class TimerTaskQueue;

// Device control commands; its operations arrive with the service's start and stop.
class ControlCommand {
public:
    ControlCommand() = default;
    virtual ~ControlCommand() = default;
    ControlCommand(const ControlCommand&) = delete;
    ControlCommand& operator=(const ControlCommand&) = delete;
};

// Size of each sensor's receive ring.
constexpr int32_t kKduRingSize = 4 * 1024 * 1024;

// One sensor's data connection and receive ring. The positions, the storage and the
// three fault marks below them are guarded by ProcessMutex.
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
    pthread_t ProcessThreadID = 0;
    std::atomic<int32_t> ProcessThreadWorking{0};
} ParamBCTMInfo;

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
} VrdRunParameterSet;

// The argument of a sensor receive thread.
typedef struct tagBCTMParam {
    int32_t Channel = 0;
    VrdRunParameterSet* ParameterSet = nullptr;
} BCTMParam;
