#pragma once

// The detection service's common settings, read once at start-up from the text
// configuration store (configuration "default_configuration", modules "common_config",
// "control_center" and "stream_center"). There are no defaults in code: the first
// record that is missing, of the other type, empty or too long for its field stops
// the loading. Every value read is written to the run log.

#include <cstdint>
#include <list>
#include <string>

#include "configuration/file_configuration_manager.h"
#include "osal/xxx_memory.h"

// Capacity of every text field, its terminator included.
constexpr size_t kCommonConfigurationTextSize = 4096;
// Sensor modules a board can describe (entries of the per-sensor arrays).
constexpr int32_t kMaxKduNumber = 2;
// Alarm-event timer slots; the records fill slots 5 to 26.
constexpr int32_t kEventTimerSlotNumber = 32;

typedef ReferrencePtr<FileConfigurationManager, DefaultObjectDeleter, SingleThreadModel> ConfigurationManagerPtr;

// Starts cleared (texts empty, numbers 0, lists empty) and is loaded exactly once.
typedef struct tagCommonConfigurationGroup {
    char_t NetcardName[kCommonConfigurationTextSize] = {};
    char_t ModuleName[kCommonConfigurationTextSize] = {};
    char_t SerialNumber[kCommonConfigurationTextSize] = {};
    char_t VendorName[kCommonConfigurationTextSize] = {};
    bool SaveInferImage = false;
    int32_t LogLevel = 0;
    bool TestMode = false;
    char_t LocalIP[kCommonConfigurationTextSize] = {};
    int32_t LocalSTIPPort = 0;
    int32_t KduNumber = 0;
    char_t KduIP[kMaxKduNumber][kCommonConfigurationTextSize] = {};
    int32_t KduSTIPPort[kMaxKduNumber] = {};
    int32_t KduBTMPort[kMaxKduNumber] = {};
    int32_t TerminalType[kMaxKduNumber] = {};
    bool MuteAudio[kMaxKduNumber] = {};
    int32_t PalkBSTMPort = 0;
    int32_t WorkMode = 0;
    char_t SlaveIP[kCommonConfigurationTextSize] = {};
    int32_t SlavePort = 0;
    bool SlaveConnected = false;
    // Not records: the service's Init fills them before loading.
    char_t ModelConfigPath[kCommonConfigurationTextSize] = {};
    char_t AlgoConfigPath[kCommonConfigurationTextSize] = {};
    bool EnableDataCollect = false;
    char_t DataCollecterFileRootName[kCommonConfigurationTextSize] = {};
    int32_t DataCollecterBufferSizeInMagebyte = 0;
    int32_t DataCollecterSaveFileIntervalInSecond = 0;
    char_t StartTime[kCommonConfigurationTextSize] = {};
    char_t EndTime[kCommonConfigurationTextSize] = {};
    bool LowLevelAlarmCoverAreaAlarmFlag = false;
    char_t AudioDeviceName[kCommonConfigurationTextSize] = {};
    int32_t AudioFormat = 0;
    int32_t AudioSamplingFrequency = 0;
    int32_t AudioChannel = 0;
    int32_t AudioFileNumber = 0;
    std::list<std::string> AudioFileList;
    std::list<int32_t> AudioRepeatTimesList;
    int32_t EventTimersTimeoutValueArray[kEventTimerSlotNumber] = {};
} CommonConfigurationGroup;

// The 22 alarm-event timer records under "alarm_event_timer_timeout_in_second/", in
// the order they are read; entry k fills slot k + 5.
extern const char_t* const kEventTimerRecordNames[22];
constexpr int32_t kFirstEventTimerSlot = 5;

// One record of "default_configuration"/ModuleName, logged under Caller: on success
// the info line "<Caller>, <path>=<value>", on failure the error line
// "<Caller>, load <path> config failed" and 0x80000000. Shared by the service's loaders.
XXX_RESULT LoadStringRecord(FileConfigurationManager* ConfigurationManager, const char_t* Caller,
                            const char_t* ModuleName, const char_t* RecordPath, char_t* Value, int32_t& Length);
XXX_RESULT LoadIntRecord(FileConfigurationManager* ConfigurationManager, const char_t* Caller,
                         const char_t* ModuleName, const char_t* RecordPath, int32_t& Value);

// Reads one string record of "default_configuration"/ModuleName into Value. Length:
// in, the capacity (the field's size minus 1, so the terminator always fits); out, the
// text's length. The text is terminated behind its last character. 0, or 0x80000000
// with the line "LoadCommonConfiguration, load <path> config failed" (also for a text
// that does not fit).
XXX_RESULT LoadStringConfig(ConfigurationManagerPtr ConfigurationManager, const char_t* ModuleName,
                            const char_t* RecordPath, char_t* Value, int32_t& Length);
// Reads one integer record the same way.
XXX_RESULT LoadIntConfig(ConfigurationManagerPtr ConfigurationManager, const char_t* ModuleName,
                         const char_t* RecordPath, int32_t& Value);

// Reads every common record in the fixed order; 0, or 0x80000000 at the first failure
// (the group is then partly filled). A "kdu_number" of 2 or more and a "work_mode"
// outside 0 to 2 are refused.
XXX_RESULT LoadCommonConfiguration(ConfigurationManagerPtr ConfigurationManager,
                                   CommonConfigurationGroup& CommonConfiguration);
