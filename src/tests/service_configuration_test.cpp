// The service's two configuration loaders over files written by palk-config: the
// order of the records, the refusals (missing, other type, empty, too long, sensor
// count, work mode) and what each value becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load_common_configuration.h"
#include "load_heartbeat_configuration.h"
#include "service_test_util.h"
#include "test_util.h"

using servicetest::Edits;

namespace {

// Every message the common loader writes starts with this prefix. The helpers filter the run log
// on it and build expected lines from it.
const std::string kCommon = "LoadCommonConfiguration, ";
// This is the heartbeat loader's prefix, used the same way as kCommon.
const std::string kHeartbeat = "LoadHeartbeatConfiguration, ";

// Each test gets its own log root and temporary directory. The load helpers also replace the log
// root before every load, so m_Lines only ever holds lines from the most recent load.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
        m_Dir = fwtest::MakeTempDir("svccfg");
    }
    void TearDown() override {
        // The log root is released before the directory tree is removed.
        m_Log.reset();
        fwtest::RemoveTree(m_Dir);
    }

    // Loads the default file with `edits` applied; the loader's lines land in m_Lines.
    XXX_RESULT LoadCommon(const Edits& edits, CommonConfigurationGroup& group) {
        FreshLog();
        // The store is built in m_Dir from the default configuration text with `edits` applied. An
        // empty Edits loads the complete default file.
        ConfigurationManagerPtr store = servicetest::StoreFromText(m_Dir, service_config::ComposeWith(edits));
        EXPECT_NE(store.GetPtr(), nullptr);
        const XXX_RESULT rc = LoadCommonConfiguration(store, group);
        // Pending log output is drained before the run file is read. Only messages that start with
        // the common prefix are kept, so lines from other writers do not count.
        fwtest::DrainLogs();
        m_Lines = servicetest::MessagesStartingWith(fwtest::ReadFile(m_Log->FilePath("run")), kCommon);
        return rc;
    }

    // This mirrors LoadCommon for the heartbeat loader. It keeps only lines that start with
    // kHeartbeat.
    XXX_RESULT LoadHeartbeat(const Edits& edits, HeartbeatConfig& config) {
        FreshLog();
        ConfigurationManagerPtr store = servicetest::StoreFromText(m_Dir, service_config::ComposeWith(edits));
        EXPECT_NE(store.GetPtr(), nullptr);
        const XXX_RESULT rc = LoadHeartbeatConfiguration(store, config);
        fwtest::DrainLogs();
        m_Lines = servicetest::MessagesStartingWith(fwtest::ReadFile(m_Log->FilePath("run")), kHeartbeat);
        return rc;
    }

    // Each load reads a log of its own.
    void FreshLog() {
        // The old root is reset before the new one is made, so the two never exist at the same
        // time.
        m_Log.reset();
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
    }

    std::unique_ptr<fwtest::ScopedLogRoot> m_Log;
    std::string m_Dir;
    // These are the filtered messages of the last load, in the order they were logged.
    std::vector<std::string> m_Lines;
};

// The lines a complete default file gives, in the loader's order: the records of the
// three modules as palk-config writes them (the heartbeat's five excepted), the audio
// entries file by file.
std::vector<std::string> ExpectedCompleteLines() {
    // The expected lines are built from the same default records the store is written from, so the
    // expectation follows any change to the defaults.
    std::vector<std::string> lines;
    std::vector<std::string> audioFiles, audioTypes;
    for (const service_config::Record& r : service_config::DefaultRecords()) {
        // Everything up to and including the first '/' is dropped, so "control_center/vendor_name"
        // becomes "vendor_name". If a path has no '/', find returns npos, npos + 1 wraps to 0, and
        // the whole path is kept.
        const std::string record = r.Path.substr(r.Path.find('/') + 1);
        // These are the heartbeat loader's records. The common loader logs none of them.
        if (record.find("heartbeat") != std::string::npos || record.find("daemon_listen") != std::string::npos) {
            continue;
        }
        const std::string line = kCommon + record + "=" + r.Value;
        // rfind with position 0 is a starts-with test.
        if (record.rfind("audio_file_list/", 0) == 0) {
            audioFiles.push_back(line);
        } else if (record.rfind("audio_repeat_times/", 0) == 0) {
            audioTypes.push_back(line);
            // Audio lines are held back until there are as many repeat entries as file entries,
            // then emitted as file/repeat pairs. With two of each, the flush after audio_type2
            // gives file1, type1, file2, type2. This relies on every file entry coming before any
            // repeat entry in the records.
            if (audioTypes.size() == audioFiles.size()) {
                for (size_t i = 0; i < audioFiles.size(); ++i) {
                    lines.push_back(audioFiles[i]);
                    lines.push_back(audioTypes[i]);
                }
            }
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

// This checks both the full ordered line list and the values the group receives from the default
// file.
TEST_F(LoaderTest, CompleteFileLoadsEveryRecordInOrder) {
    CommonConfigurationGroup g;
    ASSERT_EQ(LoadCommon({}, g), XXX_OK);
    EXPECT_EQ(m_Lines, ExpectedCompleteLines());
    ASSERT_FALSE(m_Lines.empty());
    EXPECT_EQ(m_Lines.back(), kCommon + "alarm_event_timer_timeout_in_second/timer_timeout_luggage_phase_ii=26");

    EXPECT_STREQ(g.NetcardName, "lo");
    EXPECT_STREQ(g.ModuleName, "palk");
    EXPECT_EQ(g.KduNumber, 1);
    EXPECT_STREQ(g.KduIP[0], "127.0.0.1");
    // KduNumber is 1, so the second IP slot is never written.
    EXPECT_STREQ(g.KduIP[1], "");
    EXPECT_EQ(g.KduSTIPPort[0], 18100);
    EXPECT_EQ(g.KduBTMPort[0], 18200);
    EXPECT_EQ(g.PalkBSTMPort, 18300);
    EXPECT_EQ(g.SlavePort, 18400);
    EXPECT_STREQ(g.StartTime, "0:0");
    EXPECT_EQ(g.AudioFileList, (std::list<std::string>{"alarm_1.wav", "alarm_2.wav"}));
    EXPECT_EQ(g.AudioRepeatTimesList, (std::list<int32_t>{1, 2}));
    // The timers hold their slot numbers: slots 5 to 26 filled, the rest untouched.
    for (int32_t slot = 0; slot < kEventTimerSlotNumber; ++slot) {
        // The default file gives each timer record its own slot number as its value, so a value
        // landing in the wrong slot shows up.
        EXPECT_EQ(g.EventTimersTimeoutValueArray[slot], slot >= 5 && slot <= 26 ? slot : 0) << slot;
    }
    // Not records: left for the service to fill.
    EXPECT_STREQ(g.ModelConfigPath, "");
    EXPECT_STREQ(g.AlgoConfigPath, "");
}

// Each row holds one edit set and what it must produce. The absent substrings show where loading
// stopped, and the present ones show what was read before that point.
struct CommonCase {
    const char* name;
    Edits edits;
    XXX_RESULT result;
    std::string lastLine;                // the loader's last line
    std::vector<std::string> absent;     // no line contains these
    std::vector<std::string> present;    // some line contains each
};

TEST_F(LoaderTest, CommonConfigurationCases) {
    // These two lengths sit on either side of the string limit: 4,095 characters load and 4,096
    // are refused.
    const std::string long4095(4095, 'v');
    const std::string long4096(4096, 'v');
    // Edits are flag/argument pairs: --drop removes a record, --set changes its value, and --type
    // changes its stored type. In the first row, serial_number is logged but local_network_config
    // is not, so loading stops at vendor_name.
    const std::vector<CommonCase> cases = {
        {"vendor_name missing", {{"--drop", "control_center/vendor_name"}}, XXX_E_FAIL,
         kCommon + "load vendor_name config failed", {"local_network_config", "save_infer_image"},
         {kCommon + "serial_number=PALK-0001"}},
        {"kdu_number 0", {{"--set", "stream_center/kdu_number=0"}}, XXX_OK,
         kCommon + "alarm_event_timer_timeout_in_second/timer_timeout_luggage_phase_ii=26", {"kdu_config_"},
         {kCommon + "kdu_number=0", kCommon + "palk_bstm_port=18300"}},
        {"kdu_number 2", {{"--set", "stream_center/kdu_number=2"}}, XXX_E_FAIL, kCommon + "not allow 2 kdu",
         {"kdu_config_", "palk_bstm_port"}, {kCommon + "kdu_number=2"}},
        {"kdu_number 3", {{"--set", "stream_center/kdu_number=3"}}, XXX_E_FAIL, kCommon + "not allow 3 kdu",
         {"kdu_config_", "palk_bstm_port"}, {}},
        {"work_mode 3", {{"--set", "stream_center/work_mode=3"}}, XXX_E_FAIL, kCommon + "known palk work mode:3",
         {"slave_ip"}, {}},
        {"work_mode -1", {{"--set", "stream_center/work_mode=-1"}}, XXX_E_FAIL,
         kCommon + "known palk work mode:-1", {"slave_ip"}, {}},
        {"work_mode 2", {{"--set", "stream_center/work_mode=2"}}, XXX_OK,
         kCommon + "alarm_event_timer_timeout_in_second/timer_timeout_luggage_phase_ii=26", {}, {}},
        {"port abc", {{"--set", "stream_center/local_network_config/local_stip_port=abc"}}, XXX_OK,
         kCommon + "alarm_event_timer_timeout_in_second/timer_timeout_luggage_phase_ii=26", {},
         {kCommon + "local_network_config/local_stip_port=0"}},
        {"integer record as string", {{"--type", "control_center/log_level=string"}}, XXX_E_FAIL,
         kCommon + "load log_level config failed", {"test_mode"}, {}},
        {"string record as integer", {{"--type", "stream_center/kdu_config_1/kdu_ip=integer"}}, XXX_E_FAIL,
         kCommon + "load kdu_config_1/kdu_ip config failed", {"kdu_stip_port"}, {}},
        {"empty value", {{"--set", "stream_center/data_collecter/start_time="}}, XXX_E_FAIL,
         kCommon + "load data_collecter/start_time config failed", {"end_time"}, {}},
        {"missing sensor record", {{"--drop", "stream_center/kdu_config_1/mute_audio"}}, XXX_E_FAIL,
         kCommon + "load kdu_config_1/mute_audio config failed", {"palk_bstm_port"}, {}},
        {"missing timer", {{"--drop", "stream_center/alarm_event_timer_timeout_in_second/timer_timeout_child_stay"}},
         XXX_E_FAIL, kCommon + "load alarm_event_timer_timeout_in_second/timer_timeout_child_stay config failed",
         {"timer_timeout_child_phase_i="}, {}},
        {"4,096 characters", {{"--set", "control_center/vendor_name=" + long4096}}, XXX_E_FAIL,
         kCommon + "load vendor_name config failed", {"save_infer_image"}, {}},
        {"4,095 characters", {{"--set", "control_center/vendor_name=" + long4095}}, XXX_OK,
         kCommon + "alarm_event_timer_timeout_in_second/timer_timeout_luggage_phase_ii=26", {}, {}},
    };
    for (const CommonCase& c : cases) {
        // A failure message names the row that caused it.
        SCOPED_TRACE(c.name);
        // A fresh group is used for each row, so no values carry over between rows.
        CommonConfigurationGroup g;
        EXPECT_EQ(LoadCommon(c.edits, g), c.result);
        // An empty log ends the whole test here, because back() on an empty vector would be
        // undefined.
        ASSERT_FALSE(m_Lines.empty());
        EXPECT_EQ(m_Lines.back(), c.lastLine);
        // Matching is by substring anywhere in any kept line.
        for (const std::string& a : c.absent) EXPECT_FALSE(servicetest::AnyContains(m_Lines, a)) << a;
        for (const std::string& p : c.present) EXPECT_TRUE(servicetest::AnyContains(m_Lines, p)) << p;
    }
}

TEST_F(LoaderTest, ValuesAsLoaded) {
    {
        SCOPED_TRACE("4,095 characters load whole and terminated");
        CommonConfigurationGroup g;
        ASSERT_EQ(LoadCommon({{"--set", "control_center/vendor_name=" + std::string(4095, 'v')}}, g), XXX_OK);
        // Building a std::string from the char array stops at the first NUL. Equality therefore
        // shows that all 4,095 characters were stored and followed by a terminator.
        EXPECT_EQ(std::string(g.VendorName), std::string(4095, 'v'));
    }
    {
        SCOPED_TRACE("save_infer_image 7 is true, logged as 7; port abc is 0");
        CommonConfigurationGroup g;
        ASSERT_EQ(LoadCommon({{"--set", "control_center/save_infer_image=7"},
                              {"--set", "stream_center/local_network_config/local_stip_port=abc"}},
                             g),
                  XXX_OK);
        // The nonzero value 7 becomes true, while the logged line keeps the raw 7.
        EXPECT_TRUE(g.SaveInferImage);
        // A non-numeric port still loads successfully, but its value becomes 0.
        EXPECT_EQ(g.LocalSTIPPort, 0);
        EXPECT_TRUE(servicetest::AnyContains(m_Lines, kCommon + "save_infer_image=7"));
    }
    {
        SCOPED_TRACE("two audio entries: file then repeat, entry by entry");
        CommonConfigurationGroup g;
        ASSERT_EQ(LoadCommon({}, g), XXX_OK);
        std::vector<std::string> audio;
        for (const std::string& l : m_Lines) {
            if (l.find("audio_file_list/") != std::string::npos || l.find("audio_repeat_times/") != std::string::npos) {
                // The prefix is stripped so the comparison below lists only record=value.
                audio.push_back(l.substr(kCommon.size()));
            }
        }
        EXPECT_EQ(audio, (std::vector<std::string>{"audio_file_list/audio_file1=alarm_1.wav",
                                                   "audio_repeat_times/audio_type1=1",
                                                   "audio_file_list/audio_file2=alarm_2.wav",
                                                   "audio_repeat_times/audio_type2=2"}));
    }
    {
        SCOPED_TRACE("no audio entry");
        CommonConfigurationGroup g;
        // With audio_file_number set to 0, no audio entry is read: both lists stay empty and no
        // file-list line is logged.
        ASSERT_EQ(LoadCommon({{"--set", "stream_center/audio_file_number=0"}}, g), XXX_OK);
        EXPECT_TRUE(g.AudioFileList.empty());
        EXPECT_TRUE(g.AudioRepeatTimesList.empty());
        EXPECT_FALSE(servicetest::AnyContains(m_Lines, "audio_file_list/"));
    }
}

TEST_F(LoaderTest, HeartbeatIntervalBelowOneLoadsAsOne) {
    // 0 and -5 lie below 1 and must load as 1, while 1 and 7 load unchanged.
    for (const char* value : {"0", "-5", "1", "7"}) {
        SCOPED_TRACE(value);
        HeartbeatConfig config;
        ASSERT_EQ(LoadHeartbeat({{"--set", std::string("common_config/local_heartbeat_interval_in_second=") + value}},
                                config),
                  XXX_OK);
        // The expected value is worked out from the same text that was written into the file.
        const int32_t read = std::stoi(value);
        EXPECT_EQ(config.LocalHeartbeatIntervalInSecond, read < 1 ? 1 : read);
        // The interval is the fifth and last heartbeat line, and it logs the value as written,
        // such as "-5", not the clamped 1.
        ASSERT_EQ(m_Lines.size(), 5u);
        EXPECT_EQ(m_Lines[4], kHeartbeat + "local_heartbeat_interval_in_second=" + value);
        // The address and port come from the default file and must be unaffected by the interval
        // edit.
        EXPECT_STREQ(config.DaemonServerIpAddress, "127.0.0.1");
        EXPECT_EQ(config.DaemonServerPort, 19500);
    }
}

TEST_F(LoaderTest, HeartbeatMissingDaemonPortStopsAfterThreeRecords) {
    HeartbeatConfig config;
    // The preset -9 is not a loadable value. It marks whether the loader ever reached the interval
    // record.
    config.LocalHeartbeatIntervalInSecond = -9;
    EXPECT_EQ(LoadHeartbeat({{"--drop", "common_config/daemon_listen_socket_port"}}, config), XXX_E_FAIL);
    // Three records are read and logged before the missing port fails the load, and nothing after
    // it is read.
    EXPECT_EQ(m_Lines, (std::vector<std::string>{kHeartbeat + "local_heartbeat_socket_addr=127.0.0.1",
                                                 kHeartbeat + "local_heartbeat_socket_port=0",
                                                 kHeartbeat + "daemon_listen_socket_addr=127.0.0.1",
                                                 kHeartbeat + "load daemon_listen_socket_port config failed"}));
    // Because the loader stopped at the port, the interval keeps its preset value.
    EXPECT_EQ(config.LocalHeartbeatIntervalInSecond, -9);
}

TEST_F(LoaderTest, HeartbeatAddressTooLongFails) {
    HeartbeatConfig config;
    // An address of 4,096 characters is one past the limit exercised in the common cases.
    EXPECT_EQ(LoadHeartbeat({{"--set", "common_config/daemon_listen_socket_addr=" + std::string(4096, '1')}}, config),
              XXX_E_FAIL);
    ASSERT_FALSE(m_Lines.empty());
    EXPECT_EQ(m_Lines.back(), kHeartbeat + "load daemon_listen_socket_addr config failed");
    // The refused address must leave the destination field empty.
    EXPECT_STREQ(config.DaemonServerIpAddress, "");
}

}  // namespace
