// The service's start and stop on a parameter set loaded from palk-config text: the
// recorder with its path and model names, the links of each work mode, the fetch of the
// sensor files through the recording command runner, refused settings, the pipeline port
// and the sensors' data connections against loopback listeners; and the stop that undoes
// exactly what started, after a complete or a failed start, with the supervision silent
// afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/initcontainer.h"
#include "PALKTransportModule.h"
#include "data_collecter.h"
#include "hardware_manager/network_card_manager.h"
#include "link_test_util.h"
#include "osal/command_runner.h"
#include "osal/thread_names.h"
#include "service_road_fakes.h"
#include "service_test_util.h"
#include "test_util.h"

using servicetest::Edits;
namespace fs = std::filesystem;

namespace {

// The pipeline port of the start: records InitResource's arguments and DeinitResource.
class StartPort : public roadtest::RecordingPort {
public:
    // Records each call as one comma-separated string, e.g. "1,recorder,<algo path>,<model
    // path>,1,640x480,mode0". It keeps the handle and slave-server pointers so tests can check
    // that they point into the parameter set. It returns Accept, so a test can make the pipeline
    // refuse.
    bool InitResource(bool TestMode, DataCollecter* Collecter, bool, const std::string& AlgoConfigPath,
                      const std::string& ModelConfigPath, int32_t ChannelNumber, void** PalkBSTMHandle, int32_t Width,
                      int32_t Height, int32_t WorkMode, bool, KTSTM* PalkKTSTM) override {
        Inits.push_back(std::to_string(TestMode) + "," + (Collecter != nullptr ? "recorder" : "null") + "," +
                        AlgoConfigPath + "," + ModelConfigPath + "," + std::to_string(ChannelNumber) + "," +
                        std::to_string(Width) + "x" + std::to_string(Height) + ",mode" + std::to_string(WorkMode));
        Handle = PalkBSTMHandle;
        SlaveServer = PalkKTSTM;
        return Accept;
    }
    // Counted so tests can check that a stop releases the pipeline exactly once.
    void DeinitResource() override { ++Deinits; }

    bool Accept = true;
    std::vector<std::string> Inits;
    int Deinits = 0;
    void** Handle = nullptr;
    KTSTM* SlaveServer = nullptr;
};

// The interface query answering "no IPv4 interface" or failing outright.
int NoInterface(int, unsigned long request, void* argument) {
    // Answers SIOCGIFCONF with an empty interface list and success, so the query reports no
    // interface rather than an error. QueryFails is the erroring case, with EPERM and -1.
    if (request == SIOCGIFCONF) static_cast<ifconf*>(argument)->ifc_len = 0;
    return 0;
}
int QueryFails(int, unsigned long, void*) {
    errno = EPERM;
    return -1;
}

class ServiceStartTest : public ::testing::Test {
protected:
    // Each test gets its own log root and temp dir with both config folders. The model description
    // names "marker" version "3". Free loopback ports serve the report and slave servers. A new
    // parameter set, recorder and initialised task queue are made, and the port is bound before
    // any start.
    void SetUp() override {
        m_Log = std::make_unique<fwtest::ScopedLogRoot>();
        m_Dir = fwtest::MakeTempDir("svcstart");
        fs::create_directories(m_Dir + "/config/model_config");
        fs::create_directories(m_Dir + "/config/track_param");
        WriteModelConfig(R"({"config":{"model":"marker","model_version":"3"}})");
        m_ReportPort = servicetest::FreeLoopbackPort(SOCK_STREAM);
        m_SlavePort = servicetest::FreeLoopbackPort(SOCK_STREAM);
        m_Set = std::make_unique<VrdRunParameterSet>();
        m_Collecter = std::make_unique<DataCollecter>();
        m_Queue = TaskQueuePtr(new TimerTaskQueue());
        ASSERT_GE(m_Queue->Initialize(), 0);
        SetFrameFormPort(&m_Port);
    }
    void TearDown() override {
        // The stop runs first, so whatever a test left running is stopped while the port, the
        // network query and the queue still exist. Only then are they unbound and released.
        StopService(m_Set.get());
        SetFrameFormPort(nullptr);
        NetworkCardManager::SetQueryFunction(nullptr);
        m_Set.reset();
        m_Collecter.reset();
        m_Queue->Deinitialize();
        m_Log.reset();
        fwtest::RemoveTree(m_Dir);
    }

    void WriteModelConfig(const std::string& text) {
        // Truncates any earlier description; binary mode writes the text byte for byte.
        std::ofstream(m_Dir + "/config/model_config/config.json", std::ios::binary | std::ios::trunc) << text;
    }

    // Loads the common configuration (test mode, the sensor's data port given) with
    // `edits` applied, as the component's Init does.
    void Load(const Edits& edits) {
        // Base edits: test mode on, every port pointing at this fixture's listeners or free ports,
        // and a recording root under the temp dir. The caller's edits follow, so a later --set of
        // the same key, such as test_mode=0 in the fetch test, is the one that takes effect.
        Edits all = {{"--set", "control_center/test_mode=1"},
                     {"--set", "stream_center/palk_bstm_port=" + std::to_string(m_ReportPort)},
                     {"--set", "stream_center/master_slave_config/slave_port=" + std::to_string(m_SlavePort)},
                     {"--set", "stream_center/kdu_config_1/kdu_btm_port=" + std::to_string(m_Sensor.Port())},
                     {"--set", "stream_center/kdu_config_1/kdu_stip_port=" + std::to_string(m_Kdu.Port)},
                     {"--set", "stream_center/local_network_config/local_stip_port=" + std::to_string(servicetest::FreeBasePort())},
                     {"--set", "stream_center/data_collecter/file_root_name=" + m_Dir + "/rec/cap.dat"}};
        all.insert(all.end(), edits.begin(), edits.end());
        ConfigurationManagerPtr store = servicetest::StoreFromText(m_Dir, service_config::ComposeWith(all));
        ASSERT_NE(store.GetPtr(), nullptr);
        m_Store = store;
        CommonConfigurationGroup& c = m_Set->CommonConfiguration;
        // The model and algorithm paths point at the temp dir's folders and are filled before
        // LoadCommonConfiguration runs.
        snprintf(c.ModelConfigPath, sizeof(c.ModelConfigPath), "%s/config/model_config", m_Dir.c_str());
        snprintf(c.AlgoConfigPath, sizeof(c.AlgoConfigPath), "%s/config/track_param", m_Dir.c_str());
        ASSERT_EQ(LoadCommonConfiguration(store, c), 0);
        m_Set->ConfigurationManager = store.GetPtr();
        m_Set->Collecter = m_Collecter.get();
        m_Set->TaskQueue = m_Queue.GetPtr();
        // Set true before the start; the first test expects the start to clear it and the stop to
        // set it again.
        m_Set->KduBCTMExitFlag = true;
        fwtest::DrainLogs();
        // The number of run-log messages present once loading is done; Lines() returns only what
        // the start and stop write after this.
        m_Seen = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run"))).size();
    }

    XXX_RESULT Start() { return StartService(m_Queue, m_Set.get()); }
    // A single board in test mode whose sensor and library ports are this fixture's.
    void OneTestSensor(CommonConfigurationGroup& c) {
        c.KduNumber = 1;
        c.TestMode = true;
        c.PalkBSTMPort = m_ReportPort;
        snprintf(c.KduIP[0], sizeof(c.KduIP[0]), "127.0.0.1");
        c.KduBTMPort[0] = m_Sensor.Port();
        c.KduSTIPPort[0] = m_Kdu.Port;
        c.LocalSTIPPort = servicetest::FreeBasePort();
        snprintf(c.LocalIP, sizeof(c.LocalIP), "127.0.0.1");
    }
    // A new parameter set, the previous one stopped.
    void Renew() {
        // The old set is stopped before it is replaced, so the ports and threads it held are gone
        // before the next Load and Start.
        StopService(m_Set.get());
        m_Set = std::make_unique<VrdRunParameterSet>();
    }

    // The run log's messages written since Load.
    std::vector<std::string> Lines() {
        fwtest::DrainLogs();
        const std::vector<std::string> all = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")));
        // The min keeps the slice valid when the run file holds fewer messages than m_Seen, giving
        // an empty list.
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_Seen, all.size())),
                                        all.end());
    }
    std::vector<std::string> LinesWith(const std::string& part) {
        std::vector<std::string> out;
        for (const std::string& l : Lines()) {
            if (l.find(part) != std::string::npos) out.push_back(l);
        }
        return out;
    }

    // The sensor folder's three files, as the fetch script leaves them.
    void PlaceSensorFiles(int sensor = 1) {
        // The folder is kdu_<sensor> under the algorithm path, e.g. kdu_1; the start expects all
        // three files there after the fetch.
        const std::string dir = m_Dir + "/config/track_param/kdu_" + std::to_string(sensor);
        fs::create_directories(dir);
        for (const char* name : {"parameters.xml", "axis.yml", "axis_forward.yml"}) std::ofstream(dir + "/" + name) << "x";
    }

    // A port counts as listening when a TCP connect to it succeeds; the socket is closed at once.
    static bool Listening(int port) {
        const int fd = linktest::ConnectTo(port);
        if (fd < 0) return false;
        close(fd);
        return true;
    }

    std::unique_ptr<fwtest::ScopedLogRoot> m_Log;
    std::string m_Dir;
    int m_ReportPort = 0, m_SlavePort = 0;
    // m_Sensor is the listener given as kdu_btm_port, so it receives the sensor data connection
    // the start opens.
    linktest::RawListener m_Sensor;
    servicetest::KduPeer m_Kdu;
    StartPort m_Port;
    ConfigurationManagerPtr m_Store{nullptr};
    TaskQueuePtr m_Queue{nullptr};
    std::unique_ptr<DataCollecter> m_Collecter;
    std::unique_ptr<VrdRunParameterSet> m_Set;
    // The run-log message count taken at the end of Load, or reset by a test before a later step.
    size_t m_Seen = 0;
};

TEST_F(ServiceStartTest, SingleBoardStartsLinkPipelineAndSensorAndStopUndoesThem) {
    Load({});
    ASSERT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
    // Accepting the sensor data connection gives a socket through which the stop is later seen to
    // close it.
    const int sensor = m_Sensor.Accept();
    ASSERT_GE(sensor, 0);

    // Recording off: no network query, no model name, nothing of the recorder.
    EXPECT_TRUE(LinesWith("StartSarnService").empty());
    EXPECT_FALSE(m_Collecter->IsSampling());
    EXPECT_FALSE(m_Set->KduBCTMExitFlag.load());
    EXPECT_TRUE(Listening(m_ReportPort));
    // With no work_mode edit, the report server listens and the slave server does not.
    EXPECT_FALSE(Listening(m_SlavePort));
    ASSERT_EQ(m_Port.Inits.size(), 1u);
    // Expected: test mode 1, a recorder, the algorithm and model paths, one channel, 640x480 and
    // work mode 0.
    EXPECT_EQ(m_Port.Inits[0], "1,recorder," + m_Dir + "/config/track_param," + m_Dir + "/config/model_config,1,640x480,mode0");
    EXPECT_EQ(m_Port.Handle, &m_Set->PalkBSTMHandle);
    EXPECT_EQ(m_Port.SlaveServer, &m_Set->PalkKTSTM);
    // The start resets frame alignment exactly once, with the message "device connection" and
    // CleanFrameDiff false.
    EXPECT_EQ(m_Port.Resets, std::vector<std::string>{"device connection,false"});
    EXPECT_TRUE(LinesWith("StartService: ").empty());  // test mode: no fetch
    EXPECT_EQ(m_Set->KduBCTMInfo[0].ProcessThreadWorking.load(), 1);

    // The stop sets the exit flag and closes the sensor connection. It also ends the receive
    // thread, frees the ring, releases the pipeline once, clears the handle and closes the report
    // server.
    ASSERT_EQ(StopService(m_Set.get()), 0);
    EXPECT_TRUE(m_Set->KduBCTMExitFlag.load());
    EXPECT_TRUE(linktest::PeerClosed(sensor));
    close(sensor);
    EXPECT_EQ(m_Set->KduBCTMInfo[0].ProcessThreadWorking.load(), 0);
    EXPECT_EQ(m_Set->KduBCTMInfo[0].Buffer, nullptr);
    EXPECT_EQ(m_Port.Deinits, 1);
    EXPECT_EQ(m_Set->PalkBSTMHandle, nullptr);
    EXPECT_FALSE(Listening(m_ReportPort));

    // A second stop finds nothing left to undo.
    ASSERT_EQ(StopService(m_Set.get()), 0);
    // The second stop leaves Deinits at 1, so the pipeline is not released twice.
    EXPECT_EQ(m_Port.Deinits, 1);
}

// Work mode 2 runs only the slave result server: no report server and no pipeline handle. Work
// mode 1, with nothing listening on the slave port, logs one warning that the result client could
// not connect and still starts.
TEST_F(ServiceStartTest, SlaveServesResultsOnlyAndMasterWithoutSlaveWarnsAndStarts) {
    Load({{"--set", "stream_center/work_mode=2"}});
    ASSERT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
    EXPECT_FALSE(Listening(m_ReportPort));
    EXPECT_TRUE(Listening(m_SlavePort));
    EXPECT_EQ(m_Set->PalkBSTMHandle, nullptr);
    StopService(m_Set.get());
    EXPECT_FALSE(Listening(m_SlavePort));

    // Stops and replaces the set, so mode 1 starts from a new parameter set.
    Renew();
    Load({{"--set", "stream_center/work_mode=1"}});
    ASSERT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
    EXPECT_EQ(LinesWith("KTCTM connect server failed, still working, waiting for next connect").size(), 1u);
    EXPECT_TRUE(Listening(m_ReportPort));
    EXPECT_FALSE(Listening(m_SlavePort));
}

// The root rec/cap.dat gives the folder rec/<MacAddress> and the file name cap_<MacAddress>.dat,
// using the MacAddress value the start logs and stores in DeviceMAC.
TEST_F(ServiceStartTest, RecordingRootGivesTheRecorderItsFolderAndModelNames) {
    Load({{"--set", "stream_center/data_collecter/enable_data_collect=1"}});
    ASSERT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
    const std::string folder = m_Dir + "/rec/xxxxxxxxxxxx";
    EXPECT_EQ(LinesWith("StartSarnService, DataCollectFilePath=").at(0),
              "StartSarnService, DataCollectFilePath=" + folder + "/cap_xxxxxxxxxxxx.dat");
    EXPECT_EQ(LinesWith("StartSarnService, MacAddress=").at(0), "StartSarnService, MacAddress=xxxxxxxxxxxx");
    EXPECT_EQ(LinesWith("StartSarnService, data collector start finished").size(), 1u);
    EXPECT_EQ(m_Set->DeviceMAC, "xxxxxxxxxxxx");
    // The recorder's file name is polled, since it may be set only after the start returns.
    ASSERT_TRUE(fwtest::WaitFor([&] { return !m_Collecter->GetCurrentFileName().empty(); }));
    const std::string file = m_Collecter->GetCurrentFileName();
    // <folder>/YYYY-MM-DD/HH/cap_xxxxxxxxxxxx_<time>.dat
    EXPECT_EQ(file.rfind(folder + "/", 0), 0u) << file;
    // Three parent_path steps drop the file name, then the hour folder, then the date folder,
    // leaving the recording folder.
    EXPECT_EQ(fs::path(file).parent_path().parent_path().parent_path().string(), folder) << file;
    EXPECT_EQ(fs::path(file).filename().string().rfind("cap_xxxxxxxxxxxx_", 0), 0u) << file;
    StopService(m_Set.get());
    EXPECT_FALSE(m_Collecter->IsSampling());
    // The stop ends sampling but keeps the file it wrote.
    EXPECT_TRUE(fs::exists(file));
}

// Both a query that finds no interface and one that fails stop the recording start. Each logs one
// E2101 line, before any MacAddress line and before the report server listens.
TEST_F(ServiceStartTest, NoInterfaceOrAFailedQueryStopsTheRecordingStart) {
    struct Row {
        NetworkCardManager::QueryFunction query;
        XXX_RESULT result;
    };
    // Each row starts from a renewed set, and the default query is restored after each start.
    for (const Row& row : {Row{NoInterface, XXX_E_FAIL}, Row{QueryFails, XXX_E_FAIL}}) {
        Renew();
        Load({{"--set", "stream_center/data_collecter/enable_data_collect=1"}});
        NetworkCardManager::SetQueryFunction(row.query);
        EXPECT_EQ(Start(), row.result);
        EXPECT_EQ(LinesWith("Init App error code: E2101, cannot get network cat number").size(), 1u);
        EXPECT_TRUE(LinesWith("StartSarnService, MacAddress").empty());
        EXPECT_FALSE(Listening(m_ReportPort));
        NetworkCardManager::SetQueryFunction(nullptr);
    }
}

// ReadModelName is called directly. A missing, empty or unparsable file fails with a single E2101
// line. Any parsed JSON succeeds, joining model and model_version with "_": "yolo" and 7 give
// "yolo_7", a missing version gives "yolo_", and null, objects and arrays give empty parts while
// true gives "true".
TEST_F(ServiceStartTest, ModelDescriptionsThatCannotBeReadStopTheStartAndOddOnesGiveEmptyNames) {
    const std::string path = m_Dir + "/config/model_config/config.json";
    struct Row {
        const char* text;  // null: no file
        const char* line;  // expected E2101 text; null: read, giving `name`
        const char* name;
    };
    const std::vector<Row> rows = {
        {nullptr, ", failed to read model config, config file path:", nullptr},
        {"", ", read model config error, file size is 0, config file path:", nullptr},
        {"{", ", parse failed, errors:", nullptr},
        {R"({"config":[1,2]})", nullptr, "_"},
        {R"([1])", nullptr, "_"},
        {R"("text")", nullptr, "_"},
        {R"({"config":{"model":{"a":1},"model_version":[2]}})", nullptr, "_"},
        {R"({"config":{"model":"yolo","model_version":7}})", nullptr, "yolo_7"},
        {R"({"config":{"model":"yolo"}})", nullptr, "yolo_"},
        {R"({"config":{"model":null,"model_version":true}})", nullptr, "_true"},
    };
    for (const Row& row : rows) {
        // Removed first, so a row with no text sees no file and every other row writes its own.
        fs::remove(path);
        if (row.text != nullptr) WriteModelConfig(row.text);
        fwtest::DrainLogs();
        const size_t before = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run"))).size();
        std::string name = "unchanged";
        const XXX_RESULT result = ReadModelName((m_Dir + "/config/model_config").c_str(), &name);
        fwtest::DrainLogs();
        const std::vector<std::string> all = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run")));
        // Only the messages this call wrote, taken from the count before it.
        const std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (row.line != nullptr) {
            EXPECT_EQ(result, XXX_E_FAIL) << (row.text ? row.text : "none");
            ASSERT_EQ(fresh.size(), 1u) << ::testing::PrintToString(fresh);
            EXPECT_EQ(fresh[0].rfind(std::string("Init App error code: E2101") + row.line, 0), 0u) << fresh[0];
            // The parser's message may span lines; the path ends the message.
            EXPECT_NE(fwtest::ReadFile(m_Log->FilePath("run")).find(", config file path:" + path + "\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(result, 0) << row.text;
            EXPECT_EQ(name, row.name) << row.text;
            EXPECT_TRUE(fresh.empty()) << ::testing::PrintToString(fresh);
        }
    }
}

// With recording on, a description that cannot be parsed fails the start with its E2101 line,
// before the report server listens and before the recorder samples.
TEST_F(ServiceStartTest, AnUnreadableModelDescriptionStopsTheRecordingStartBeforeTheLinks) {
    WriteModelConfig("{");
    Load({{"--set", "stream_center/data_collecter/enable_data_collect=1"}});
    EXPECT_EQ(Start(), XXX_E_FAIL);
    EXPECT_EQ(LinesWith("Init App error code: E2101, parse failed, errors:").size(), 1u);
    EXPECT_FALSE(Listening(m_ReportPort));
    EXPECT_FALSE(m_Collecter->IsSampling());
}

// Outside test mode, the start makes the sensor folder and then calls pull_kdu_config.sh from the
// executable's folder with the address and the folder as arguments. The address carries a
// semicolon and a second command, and the recorded call must still hold it as one argument.
TEST_F(ServiceStartTest, FetchRunsTheScriptWithTheAddressAsOneArgumentAndJudgesItsStatus) {
    const std::string script = TovraneSpace::InitContainer::Instance().GetExePath() + "/pull_kdu_config.sh";
    const std::string dir = m_Dir + "/config/track_param/kdu_1";
    const std::string address = "127.0.0.1;touch pwned";
    {
        // Built with Exited(1), this runner's call is logged as result:256, the wait status of
        // exit code 1 (1 shifted left by 8). The start then fails before the pipeline is
        // initialised.
        palk::RecordingCommandRunner runner(palk::RecordingCommandRunner::Exited(1));
        Load({{"--set", "control_center/test_mode=0"}, {"--set", "stream_center/kdu_config_1/kdu_ip=" + address}});
        EXPECT_EQ(Start(), XXX_E_FAIL);
        EXPECT_EQ(runner.Calls(), (std::vector<std::vector<std::string>>{{script, address, dir}}));
        EXPECT_TRUE(fs::is_directory(dir));
        // The folder is made and its mkdir line reports result 0.
        EXPECT_EQ(LinesWith("StartService: ").at(0), "StartService: mkdir -p " + dir + ", system result:0");
        EXPECT_EQ(LinesWith("init_failed: ").at(0), "init_failed: system(" + palk::FormatCommand({script, address, dir}) +
                                                        ") failed, result:256");
        EXPECT_EQ(LinesWith("init_failed: ").at(1), "init_failed: please check: 1.file in kdu exist, 2.adb exist");
        EXPECT_TRUE(m_Port.Inits.empty());
    }
    {
        // The script succeeds but leaves a file out.
        palk::RecordingCommandRunner runner;
        Renew();
        Load({{"--set", "control_center/test_mode=0"}});
        PlaceSensorFiles();
        // The script succeeds, but with axis_forward.yml missing the start fails with the
        // missing-config line.
        fs::remove(dir + "/axis_forward.yml");
        EXPECT_EQ(Start(), XXX_E_FAIL);
        EXPECT_EQ(LinesWith("init_failed: ").at(0),
                  "init_failed: local kdu config not exist, check dir owner, dir is writable and adb is installed");
    }
    {
        // A folder that cannot be made keeps the line's shape with -1; the script then runs.
        palk::RecordingCommandRunner runner;
        Renew();
        Load({{"--set", "control_center/test_mode=0"}});
        fs::remove_all(m_Dir + "/config/track_param");
        // A regular file where the track_param folder should be makes the folder impossible to
        // create. The mkdir line reports -1 and the script is still called once.
        std::ofstream(m_Dir + "/config/track_param") << "a file";
        EXPECT_EQ(Start(), XXX_E_FAIL);
        EXPECT_EQ(LinesWith("StartService: ").at(0), "StartService: mkdir -p " + dir + ", system result:-1");
        EXPECT_EQ(runner.Calls().size(), 1u);
        fs::remove(m_Dir + "/config/track_param");
    }
    {
        palk::RecordingCommandRunner runner;
        Renew();
        Load({{"--set", "control_center/test_mode=0"}});
        PlaceSensorFiles();
        // With all three files in place and the runner's default status, the start succeeds after
        // one script call and one pipeline init.
        EXPECT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
        EXPECT_EQ(runner.Calls().size(), 1u);
        EXPECT_EQ(m_Port.Inits.size(), 1u);
    }
}

// file_root_name needs a folder before its last four characters, so "cap.dat", "/cap" and "ab.dat"
// are refused while "/.dat" and "a/.dat" pass. local_ip and kdu_ip are refused at 40 characters
// and accepted at 39.
TEST_F(ServiceStartTest, UnusableSettingsAreRefusedBeforeAnythingStarts) {
    const std::string refusedRoot = "init_failed: data_collecter/file_root_name has no folder before its last four characters, value:";
    const std::string address39(39, '1');
    const std::string address40(40, '1');
    struct Row {
        Edits edits;
        std::string line;  // empty: not refused by the settings check
    };
    const std::vector<Row> rows = {
        {{{"--set", "stream_center/data_collecter/file_root_name=cap.dat"}}, refusedRoot + "cap.dat"},
        {{{"--set", "stream_center/data_collecter/file_root_name=/cap"}}, refusedRoot + "/cap"},
        {{{"--set", "stream_center/data_collecter/file_root_name=ab.dat"}}, refusedRoot + "ab.dat"},
        {{{"--set", "stream_center/data_collecter/file_root_name=/.dat"}}, ""},
        {{{"--set", "stream_center/data_collecter/file_root_name=a/.dat"}}, ""},
        {{{"--set", "stream_center/local_network_config/local_ip=" + address40}},
         "init_failed: local_network_config/local_ip holds 40 or more characters, value:" + address40},
        {{{"--set", "stream_center/local_network_config/local_ip=" + address39}}, ""},
        {{{"--set", "stream_center/kdu_config_1/kdu_ip=" + address40}},
         "init_failed: kdu_config_1/kdu_ip holds 40 or more characters, value:" + address40},
        {{{"--set", "stream_center/kdu_config_1/kdu_ip=" + address39}}, ""},
    };
    for (const Row& row : rows) {
        m_Set = std::make_unique<VrdRunParameterSet>();
        Edits edits = row.edits;
        edits.push_back({"--set", "stream_center/data_collecter/enable_data_collect=1"});
        Load(edits);
        // Rows that pass the check go on to the recording start, whose network query fails under
        // NoInterface. Every row fails, and the first line written tells which stage stopped it.
        NetworkCardManager::SetQueryFunction(NoInterface);  // the recorder's first step fails
        const XXX_RESULT result = Start();
        NetworkCardManager::SetQueryFunction(nullptr);
        EXPECT_EQ(result, XXX_E_FAIL);
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        if (!row.line.empty()) {
            // A refused setting writes exactly one line, the refusal, and nothing after it.
            EXPECT_EQ(lines, std::vector<std::string>{row.line});
        } else {
            EXPECT_EQ(lines[0], "StartSarnService, query network configuration") << row.edits[0].second;
        }
    }
}

TEST_F(ServiceStartTest, AFailedStartIsUndoneByTheStop) {
    // No listener on the sensor's data port: the last step of the sensor fails after its
    // receive thread started.
    const int deadPort = linktest::UnusedPort();
    // An unused data port makes the connect fail after the receive thread is running, as
    // ProcessThreadWorking 1 shows. The report server is still listening.
    Load({{"--set", "stream_center/kdu_config_1/kdu_btm_port=" + std::to_string(deadPort)}});
    EXPECT_EQ(Start(), XXX_E_FAIL);
    EXPECT_EQ(LinesWith("init_failed: ").back(), "init_failed: kdu BCTM ConnectServer failed");
    EXPECT_EQ(m_Set->KduBCTMInfo[0].ProcessThreadWorking.load(), 1);
    EXPECT_TRUE(Listening(m_ReportPort));

    // The stop after a failed start ends the receive thread, frees the ring, releases the pipeline
    // once and closes the report server.
    StopService(m_Set.get());
    EXPECT_EQ(m_Set->KduBCTMInfo[0].ProcessThreadWorking.load(), 0);
    EXPECT_EQ(m_Set->KduBCTMInfo[0].Buffer, nullptr);
    EXPECT_FALSE(Listening(m_ReportPort));
    EXPECT_EQ(m_Port.Deinits, 1);

    // A pipeline that refuses: the links are undone, no sensor was set up.
    m_Set = std::make_unique<VrdRunParameterSet>();
    // A refusing pipeline fails the start with the frame form manager line and no ring allocated.
    // Deinits stays at 1 from the first half, so the stop does not release a pipeline whose init
    // refused.
    m_Port.Accept = false;
    Load({});
    EXPECT_EQ(Start(), XXX_E_FAIL);
    EXPECT_EQ(LinesWith("init_failed: ").back(), "init_failed: frame form manager init resource failed");
    EXPECT_EQ(m_Set->KduBCTMInfo[0].Buffer, nullptr);
    StopService(m_Set.get());
    EXPECT_EQ(m_Port.Deinits, 1);
    EXPECT_FALSE(Listening(m_ReportPort));
}

// Exit on the server stops the service started on its own set. Afterwards SecLoop is expected to
// do nothing, even with KduImgNotRcvFlag set, which a running supervision answers with a
// reconnect.
TEST_F(ServiceStartTest, ExitStopsTheServiceAndTheSupervisionDoesNothingAfterwards) {
    DeepLearningProcessServer service{ServiceSeams()};
    VrdRunParameterSet& set = service.GetParameterSet();
    OneTestSensor(set.CommonConfiguration);
    ASSERT_EQ(StartService(m_Queue, &set), 0);
    const int sensor = m_Sensor.Accept();
    ASSERT_GE(sensor, 0);

    service.Exit();
    EXPECT_TRUE(linktest::PeerClosed(sensor));
    close(sensor);
    EXPECT_EQ(set.KduBCTMInfo[0].Buffer, nullptr);
    EXPECT_FALSE(Listening(m_ReportPort));

    // A flagged sensor would be reconnected by a running supervision.
    set.KduImgNotRcvFlag[0] = true;
    fwtest::DrainLogs();
    // Recounted so LinesWith sees only what SecLoop writes.
    m_Seen = servicetest::Messages(fwtest::ReadFile(m_Log->FilePath("run"))).size();
    service.SecLoop();
    EXPECT_TRUE(LinesWith("ReconnectKduDevice").empty());
    EXPECT_TRUE(set.KduImgNotRcvFlag[0].load());
    // A second Exit is expected to find nothing left to stop.
    service.Exit();  // nothing left to stop
}

// The container thread's supervision keeps running while the main thread stops the service:
// the two take turns under one lock, and the supervision does nothing once it is stopped.
TEST_F(ServiceStartTest, SupervisionOnItsThreadMeetsTheStopUnderOneLock) {
    DeepLearningProcessServer service{ServiceSeams()};
    VrdRunParameterSet& set = service.GetParameterSet();
    OneTestSensor(set.CommonConfiguration);
    // Every pass finds the sensor silent for two seconds and reconnects it.
    std::atomic<uint64_t> now{100000};
    SupervisionSeams seams;
    // Each clock read advances 2000 ms, so every pass sees the sensor silent for two seconds.
    // Pause does nothing, so passes run back to back.
    seams.Clock = [&now] { return now += 2000; };
    seams.Pause = [](uint32_t) {};
    SetSupervisionSeams(seams);
    ASSERT_EQ(StartService(m_Queue, &set), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    // SecLoop runs on its own thread while the main thread calls Exit, mirroring the container
    // thread.
    std::thread supervision([&] {
        while (!stop) {
            service.SecLoop();
            ++passes;
        }
    });
    // At least three passes before the stop and more than two after it, so SecLoop runs both while
    // the service is up and after it stopped.
    EXPECT_TRUE(fwtest::WaitFor([&] { return passes.load() >= 3; }));
    service.Exit();
    const int afterStop = passes.load();
    EXPECT_TRUE(fwtest::WaitFor([&] { return passes.load() > afterStop + 2; }));
    stop = true;
    supervision.join();

    EXPECT_EQ(set.KduBCTMInfo[0].Buffer, nullptr);
    EXPECT_EQ(set.KduBCTMInfo[0].ProcessThreadWorking.load(), 0);
    EXPECT_FALSE(Listening(m_ReportPort));
    // Seams and every channel's last-image time go back to their defaults for later tests.
    SetSupervisionSeams(SupervisionSeams());
    for (auto& t : g_LastReceiveImageTimeInMsec) t = 0;
}

using palk::ThreadNames;

// The thread creation of a machine out of threads.
int RefuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// A sensor's receive thread that cannot be created fails InitBCTM with its line and leaves
// nothing behind to wait for: the start fails at that sensor and the stop returns.
TEST_F(ServiceStartTest, AReceiveThreadThatCannotStartFailsTheStartAndTheStopReturns) {
    Load({});
    // Thread creation is refused with EAGAIN only during the start. It is restored before anything
    // else, so the stop's own thread can be created.
    SetThreadCreate(RefuseThread);
    const XXX_RESULT started = Start();
    SetThreadCreate(nullptr);
    EXPECT_EQ(started, XXX_E_FAIL);
    EXPECT_EQ(LinesWith("InitBCTM, start receive thread failed, channel:0, error:" + std::to_string(EAGAIN)).size(),
              1u)
        << ::testing::PrintToString(Lines());
    const std::vector<std::string> failed = LinesWith("init_failed: ");
    EXPECT_EQ(failed.empty() ? std::string() : failed.back(), "init_failed: init kdu BCTM failed");
    // The failed sensor leaves neither a working flag nor a ring for the stop to wait on or free.
    EXPECT_EQ(m_Set->KduBCTMInfo[0].ProcessThreadWorking.load(), 0);
    EXPECT_EQ(m_Set->KduBCTMInfo[0].Buffer, nullptr);

    std::atomic<bool> stopped{false};
    // The stop runs on its own thread, so a stop that hangs shows up as a WaitFor timeout instead
    // of blocking the test.
    std::thread stop([&] {
        StopService(m_Set.get());
        stopped = true;
    });
    const bool returned = fwtest::WaitFor([&] { return stopped.load(); });
    // A stop that waits for the thread that never ran is let go, so that the test ends.
    if (!returned) m_Set->KduBCTMInfo[0].ProcessThreadWorking = 0;
    stop.join();
    EXPECT_TRUE(returned);
    // The stop still releases the pipeline once and closes the report server.
    EXPECT_EQ(m_Port.Deinits, 1);
    EXPECT_FALSE(Listening(m_ReportPort));
}

// A master's slave keeps sending results while the service stops: none reaches the
// pipeline once its resources are being released. The release waits until a result
// arrives after it began, or until the slave sees its master gone (the link ended first).
TEST_F(ServiceStartTest, NoSlaveResultReachesThePipelineAfterItsRelease) {
    // DeinitResource waits until a new result reaches the port or the slave has no client left. It
    // then records whether a result came in after the release began, and the test expects none.
    class StopPort : public StartPort {
    public:
        void DeinitResource() override {
            const size_t before = ResultCount();
            fwtest::WaitFor([&] { return ResultCount() > before || Slave->GetClientCount() == 0; });
            ResultAfterRelease = ResultCount() > before;
            StartPort::DeinitResource();
        }
        KTSTM* Slave = nullptr;
        bool ResultAfterRelease = false;
    };
    KTSTM slave;
    // The slave listens on m_SlavePort, which Load gives the mode-1 master as slave_port, with
    // slave_ip set to loopback.
    ASSERT_EQ(slave.Init(m_SlavePort, "127.0.0.1"), 0);
    StopPort port;
    port.Slave = &slave;
    SetFrameFormPort(&port);
    Load({{"--set", "stream_center/work_mode=1"}, {"--set", "stream_center/master_slave_config/slave_ip=127.0.0.1"}});
    ASSERT_EQ(Start(), 0) << ::testing::PrintToString(Lines());
    ASSERT_TRUE(fwtest::WaitFor([&] { return slave.GetClientCount() == 1; }));

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // Sends a result about every millisecond, with rising ids and frame times 1000 + id, until
        // the stop has returned.
        for (uint64_t id = 1; sending; ++id) {
            slave.SendFrameDetectResult(id, 1, 1000 + id, "{}");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(fwtest::WaitFor([&] { return port.ResultCount() >= 3; }));
    StopService(m_Set.get());
    sending = false;
    sender.join();
    slave.Deinit();
    // The fixture's port is bound again, so TearDown's stop and unbinding act on m_Port.
    SetFrameFormPort(&m_Port);
    EXPECT_EQ(port.Deinits, 1);
    EXPECT_FALSE(port.ResultAfterRelease);
}


// Recording on, the start fails at its last step, after the recorder, the links of the work
// mode (report server, result client or result server), the device library, the sensor's
// library sessions, its data client and receive thread had started: after the stop, the
// process runs exactly the threads it ran before the start.
TEST_F(ServiceStartTest, AFailedStartLeavesNoThreadAfterTheStop) {
    // One unused data port for every mode, so each start fails at the sensor's data connection,
    // its last step.
    const int deadPort = linktest::UnusedPort();
    for (const char* mode : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("work mode ") + mode);
        Renew();
        Load({{"--set", "stream_center/work_mode=" + std::string(mode)},
              {"--set", "stream_center/data_collecter/enable_data_collect=1"},
              {"--set", "stream_center/kdu_config_1/kdu_btm_port=" + std::to_string(deadPort)}});
        // The thread names before the start. The failed start must add threads, and the stop must
        // bring the list back to exactly these names.
        const std::vector<std::string> before = ThreadNames();
        EXPECT_EQ(Start(), XXX_E_FAIL);
        EXPECT_EQ(LinesWith("init_failed: ").back(), "init_failed: kdu BCTM ConnectServer failed");
        // Sampling shows that the recorder had started and made its file before the failure.
        EXPECT_TRUE(fwtest::WaitFor([&] { return m_Collecter->IsSampling(); }));  // its file made
        EXPECT_GT(ThreadNames().size(), before.size());
        StopService(m_Set.get());
        EXPECT_TRUE(fwtest::WaitFor([&] { return ThreadNames() == before; }))
            << ::testing::PrintToString(ThreadNames()) << " against " << ::testing::PrintToString(before);
    }
}

}  // namespace
