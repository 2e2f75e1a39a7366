/*
 * Reads the service's common settings from the file configuration store into a
 * CommonConfigurationGroup. LoadStringRecord and LoadIntRecord fetch and log one record, and
 * LoadStringConfig and LoadIntConfig bind them to this loader's name. The local helpers Text,
 * Number and Flag turn each call into a bool, so LoadCommonConfiguration can chain them with
 * short-circuit operators and stop at the first failure. Sensor, audio and timer records are
 * reached through paths composed at run time, and the sensor and audio counts come from records
 * read earlier.
 */
#include "load_common_configuration.h"

#include <cstdio>
#include <cstring>

#include "KTglobaldef/KTlog.h"

namespace {

// Every read in this file names this configuration.
const char_t kConfigurationName[] = "default_configuration";
// Caller name logged for reads made through LoadStringConfig and LoadIntConfig.
const char_t kCaller[] = "LoadCommonConfiguration";

// Composes a record path into a cleared buffer of the text size.
struct RecordPath {
    // snprintf into it truncates a path longer than 4095 characters instead of writing past it.
    char_t Text[kCommonConfigurationTextSize] = {};
};

}  // namespace

const char_t* const kEventTimerRecordNames[22] = {
    "timer_timeout_baby_stroller_phase_iii", "timer_timeout_fall_down_phase_i",
    "timer_timeout_fall_down_phase_ii",      "timer_timeout_exit_stack_phase_iii",
    "timer_timeout_wrong_direction",         "timer_timeout_strentch_head_phase_ii",
    "timer_timeout_entrance_stack_phase_ii", "timer_timeout_exit_stack_phase_ii",
    "timer_timeout_child_stay",              "timer_timeout_child_phase_i",
    "timer_timeout_child_phase_ii",          "timer_timeout_entrance_stack_phase_i",
    "timer_timeout_exit_stack_phase_i",      "timer_timeout_strentch_head_phase_i",
    "timer_timeout_entrance_stay_phase_i",   "timer_timeout_entrance_stay_phase_ii",
    "timer_timeout_exit_stay_phase_i",       "timer_timeout_exit_stay_phase_ii",
    "timer_timeout_baby_stroller_phase_i",   "timer_timeout_baby_stroller_phase_ii",
    "timer_timeout_luggage_phase_i",         "timer_timeout_luggage_phase_ii",
};

// Length enters as the capacity: a null manager or a negative capacity fails without asking the
// store. A success whose returned length is negative or above the capacity becomes a failure, so
// the terminator lands at most at index capacity. With capacity 4095 in a 4096-byte field, a
// 4095-character text ends at the field's last byte.
XXX_RESULT LoadStringRecord(FileConfigurationManager* ConfigurationManager, const char_t* Caller,
                            const char_t* ModuleName, const char_t* RecordPath, char_t* Value, int32_t& Length) {
    XXX_RESULT result = XXX_E_FAIL;
    if (ConfigurationManager != nullptr && Length >= 0) {
        const int32_t capacity = Length;
        result = ConfigurationManager->GetStringValue(kConfigurationName, ModuleName, RecordPath, Value, &Length);
        if (XXX_SUCCEEDED(result) && (Length < 0 || Length > capacity)) {
            result = XXX_E_FAIL;
        }
    }
    if (XXX_FAILED(result)) {
        LogError << Caller << ", load " << RecordPath << " config failed" << streamEndl;
        // Any store failure code is reported as XXX_E_FAIL; Length may already hold what the store
        // returned.
        return XXX_E_FAIL;
    }
    Value[Length] = '\0';
    LogInfo << Caller << ", " << RecordPath << "=" << Value << streamEndl;
    return XXX_OK;
}

// A null manager fails without a store call.
XXX_RESULT LoadIntRecord(FileConfigurationManager* ConfigurationManager, const char_t* Caller,
                         const char_t* ModuleName, const char_t* RecordPath, int32_t& Value) {
    XXX_RESULT result = XXX_E_FAIL;
    if (ConfigurationManager != nullptr) {
        result = ConfigurationManager->GetIntegerValue(kConfigurationName, ModuleName, RecordPath, &Value);
    }
    if (XXX_FAILED(result)) {
        LogError << Caller << ", load " << RecordPath << " config failed" << streamEndl;
        return XXX_E_FAIL;
    }
    LogInfo << Caller << ", " << RecordPath << "=" << Value << streamEndl;
    return XXX_OK;
}

XXX_RESULT LoadStringConfig(ConfigurationManagerPtr ConfigurationManager, const char_t* ModuleName,
                            const char_t* RecordPath, char_t* Value, int32_t& Length) {
    return LoadStringRecord(ConfigurationManager.GetPtr(), kCaller, ModuleName, RecordPath, Value, Length);
}

XXX_RESULT LoadIntConfig(ConfigurationManagerPtr ConfigurationManager, const char_t* ModuleName,
                         const char_t* RecordPath, int32_t& Value) {
    return LoadIntRecord(ConfigurationManager.GetPtr(), kCaller, ModuleName, RecordPath, Value);
}

namespace {

// One step of the table: a text field (capacity taken from its size) or a number.
template <size_t N>
bool Text(const ConfigurationManagerPtr& store, const char_t* module, const char_t* path, char_t (&field)[N]) {
    // Capacity is one less than the field, leaving room for the terminator: 4095 for a 4096-byte
    // field.
    int32_t length = static_cast<int32_t>(N - 1);
    return XXX_SUCCEEDED(LoadStringConfig(store, module, path, field, length));
}

bool Number(const ConfigurationManagerPtr& store, const char_t* module, const char_t* path, int32_t& field) {
    return XXX_SUCCEEDED(LoadIntConfig(store, module, path, field));
}

// Any nonzero number is true, e.g. 2; on failure the field keeps its value.
bool Flag(const ConfigurationManagerPtr& store, const char_t* module, const char_t* path, bool& field) {
    int32_t value = 0;
    if (!Number(store, module, path, value)) return false;
    field = value != 0;
    return true;
}

// Sensors are numbered from 1 in record paths and from 0 in the arrays: sensor 1 reads
// "kdu_config_1/kdu_ip" into KduIP[0]. Each path is a temporary returned by value and lives until
// the end of the return statement, so its Text stays valid through the whole chain.
bool LoadSensor(const ConfigurationManagerPtr& store, int32_t sensor, CommonConfigurationGroup& group) {
    const char_t* module = "stream_center";
    const int32_t i = sensor - 1;
    auto path = [sensor](const char_t* name) {
        RecordPath p;
        snprintf(p.Text, sizeof(p.Text), "kdu_config_%d/%s", sensor, name);
        return p;
    };
    return Text(store, module, path("kdu_ip").Text, group.KduIP[i]) &&
           Number(store, module, path("kdu_stip_port").Text, group.KduSTIPPort[i]) &&
           Number(store, module, path("kdu_btm_port").Text, group.KduBTMPort[i]) &&
           Number(store, module, path("terminal_type").Text, group.TerminalType[i]) &&
           Flag(store, module, path("mute_audio").Text, group.MuteAudio[i]);
}

// Entry 1 reads "audio_file_list/audio_file1" and "audio_repeat_times/audio_type1". The name is
// appended before the repeat count is read, so a failure on the count leaves AudioFileList one
// longer than AudioRepeatTimesList.
bool LoadAudioEntry(const ConfigurationManagerPtr& store, int32_t entry, CommonConfigurationGroup& group) {
    const char_t* module = "stream_center";
    RecordPath file;
    snprintf(file.Text, sizeof(file.Text), "%s%d", "audio_file_list/audio_file", entry);
    char_t name[kCommonConfigurationTextSize] = {};
    if (!Text(store, module, file.Text, name)) return false;
    group.AudioFileList.emplace_back(name);
    RecordPath repeat;
    snprintf(repeat.Text, sizeof(repeat.Text), "%s%d", "audio_repeat_times/audio_type", entry);
    int32_t times = 0;
    if (!Number(store, module, repeat.Text, times)) return false;
    group.AudioRepeatTimesList.push_back(times);
    return true;
}

}  // namespace

// Records are read strictly in this order; the values read for kdu_number and audio_file_number
// decide how many sensor and audio entries follow.
XXX_RESULT LoadCommonConfiguration(ConfigurationManagerPtr ConfigurationManager,
                                   CommonConfigurationGroup& Group) {
    const ConfigurationManagerPtr& s = ConfigurationManager;
    const char_t* common = "common_config";
    const char_t* control = "control_center";
    const char_t* stream = "stream_center";

    if (!Text(s, common, "netcard_name", Group.NetcardName) ||
        !Text(s, common, "application_name", Group.ModuleName) ||
        !Text(s, control, "serial_number", Group.SerialNumber) ||
        !Text(s, control, "vendor_name", Group.VendorName) ||
        !Flag(s, control, "save_infer_image", Group.SaveInferImage) ||
        !Number(s, control, "log_level", Group.LogLevel) || !Flag(s, control, "test_mode", Group.TestMode) ||
        !Text(s, stream, "local_network_config/local_ip", Group.LocalIP) ||
        !Number(s, stream, "local_network_config/local_stip_port", Group.LocalSTIPPort) ||
        !Number(s, stream, "kdu_number", Group.KduNumber)) {
        return XXX_E_FAIL;
    }
    // The record holds two sensor entries, and a board drives one sensor module.
    if (Group.KduNumber >= kMaxKduNumber) {
        LogError << "LoadCommonConfiguration, not allow " << Group.KduNumber << " kdu" << streamEndl;
        return XXX_E_FAIL;
    }
    // A count of 1 loads kdu_config_1 only; 0 or a negative count loads no sensor.
    for (int32_t sensor = 1; sensor <= Group.KduNumber; ++sensor) {
        if (!LoadSensor(s, sensor, Group)) return XXX_E_FAIL;
    }
    if (!Number(s, stream, "palk_bstm_port", Group.PalkBSTMPort) || !Number(s, stream, "work_mode", Group.WorkMode)) {
        return XXX_E_FAIL;
    }
    // The unsigned cast lets one comparison refuse both sides: −1 becomes 4294967295, above 2, so
    // only 0, 1 and 2 pass.
    if (static_cast<uint32_t>(Group.WorkMode) > 2u) {
        LogError << "LoadCommonConfiguration, known palk work mode:" << Group.WorkMode << streamEndl;
        return XXX_E_FAIL;
    }
    if (!Text(s, stream, "master_slave_config/slave_ip", Group.SlaveIP) ||
        !Number(s, stream, "master_slave_config/slave_port", Group.SlavePort) ||
        !Flag(s, stream, "master_slave_config/slave_connected", Group.SlaveConnected) ||
        !Flag(s, stream, "data_collecter/enable_data_collect", Group.EnableDataCollect) ||
        !Text(s, stream, "data_collecter/file_root_name", Group.DataCollecterFileRootName) ||
        !Number(s, stream, "data_collecter/buffer_size_in_megabyte", Group.DataCollecterBufferSizeInMagebyte) ||
        !Number(s, stream, "data_collecter/save_file_interval_in_second",
                Group.DataCollecterSaveFileIntervalInSecond) ||
        !Text(s, stream, "data_collecter/start_time", Group.StartTime) ||
        !Text(s, stream, "data_collecter/end_time", Group.EndTime) ||
        !Flag(s, stream, "support_low_level_alarm_cover_area_alarm", Group.LowLevelAlarmCoverAreaAlarmFlag) ||
        !Text(s, stream, "audio_device_name", Group.AudioDeviceName) ||
        !Number(s, stream, "audio_format", Group.AudioFormat) ||
        !Number(s, stream, "audio_sampling_frequency", Group.AudioSamplingFrequency) ||
        !Number(s, stream, "audio_channel", Group.AudioChannel) ||
        !Number(s, stream, "audio_file_number", Group.AudioFileNumber)) {
        return XXX_E_FAIL;
    }
    // Appends to the lists, which start empty; a count of 0 or below reads no audio entry.
    for (int32_t entry = 1; entry <= Group.AudioFileNumber; ++entry) {
        if (!LoadAudioEntry(s, entry, Group)) return XXX_E_FAIL;
    }
    // Covers the whole 22-name table; slots outside 5 to 26 keep the values they had.
    for (int32_t k = 0; k < 22; ++k) {
        RecordPath path;
        snprintf(path.Text, sizeof(path.Text), "alarm_event_timer_timeout_in_second/%s", kEventTimerRecordNames[k]);
        if (!Number(s, stream, path.Text, Group.EventTimersTimeoutValueArray[kFirstEventTimerSlot + k])) {
            return XXX_E_FAIL;
        }
    }
    return XXX_OK;
}
