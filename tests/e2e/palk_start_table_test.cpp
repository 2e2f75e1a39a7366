// The start of the service, one palk run per row in an install tree of its own (written
// by palk-install-tree against a small scene, the fetch script's stand-in beside the
// program): the exit code, the lines of the run log, the listeners and what the fetch
// script received. The sensor's data port is a loopback listener of the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "install_tree.h"
#include "link_test_util.h"
#include "scene.h"
#include "service_test_util.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;

using servicetest::PortListener;

// Whether a UDP socket can take the port on all addresses.
bool UdpFree(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return free;
}

bool Listening(int port) {
    const int fd = linktest::ConnectTo(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

class PalkStartTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Dir = fwtest::MakeTempDir("starttable");
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("single", 2, 1, &sc, &error)) << error;
        // With its images: the simulator serves them.
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Dir + "/scene", palk::scene::WriteOptions(), &error)) << error;
    }
    static void TearDownTestSuite() { fwtest::RemoveTree(s_Dir); }

    void TearDown() override {
        if (m_Pid > 0) {
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, nullptr, 0);
        }
        const key_t key = m_Tree.Root.empty() ? -1 : ftok((m_Tree.Root + "/shm.key").c_str(), 1);
        const int id = key == -1 ? -1 : shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }

    // Writes this row's tree; "@ROOT@" in an edit stands for the tree's folder.
    void Tree(installtree::TreeOptions o) {
        static int s_Count = 0;
        o.Root = s_Dir + "/tree" + std::to_string(++s_Count);
        for (auto& edit : o.Edits) {
            const size_t at = edit.second.find("@ROOT@");
            if (at != std::string::npos) edit.second.replace(at, 6, o.Root);
        }
        o.Scene = s_Dir + "/scene";
        o.Palk = PALK_PROGRAM;
        o.Script = PULL_KDU_CONFIG_SCRIPT;
        std::string error;
        ASSERT_TRUE(installtree::WriteTree(o, &m_Tree, &error)) << error;
        fs::create_directories(m_Tree.Root + "/cwd");
        // The sensor module: its data port, and the library's image and control ports.
        m_Data.reset();
        m_Image.reset();
        m_Control.reset();
        m_Data = std::make_unique<PortListener>(m_Tree.Port.KduBtm);
        m_Image = std::make_unique<PortListener>(m_Tree.Port.KduStip);
        m_Control = std::make_unique<PortListener>(m_Tree.Port.KduStip + 2);
        ASSERT_TRUE(m_Data->Ok() && m_Image->Ok() && m_Control->Ok());
    }
    installtree::TreeOptions Options(const Edits& edits = {}) {
        installtree::TreeOptions o;
        o.Edits = edits;
        return o;
    }

    // Starts palk of the tree (prefix: a program that runs it, such as unshare).
    void Start(const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> args = prefix;
        args.push_back(m_Tree.Root + "/bin/palk");
        m_Pid = servicetest::SpawnProgram(args, m_Tree.Environment, m_Tree.Root + "/cwd", m_Tree.Root + "/out.txt");
        ASSERT_GT(m_Pid, 0);
    }

    // Runs a tool to its end; its exit status (waitpid form), -1 when it could not run or
    // did not end within two minutes.
    int RunTool(const std::vector<std::string>& args) {
        return servicetest::RunProgram(args, m_Tree.Root + "/tool.txt", 120);
    }

    // The exit status (waitpid form), -1 when palk did not end in time.
    int Exit() {
        int status = 0;
        if (!fwtest::WaitFor([&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; })) return -1;
        m_Pid = -1;
        return status;
    }
    static bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

    // Both files of the device network library's log, oldest first.
    std::string LibraryLog() const {
        const std::string folder = m_Tree.Root + "/data/log/";
        return fwtest::ReadFile(folder + "LOG_ODM_System_2.txt") + fwtest::ReadFile(folder + "LOG_ODM_System_1.txt");
    }
    std::string RunLog() const { return fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.run"); }
    bool Has(const std::string& part) const { return RunLog().find(part) != std::string::npos; }
    // The messages of the run log that contain `part`.
    std::vector<std::string> Lines(const std::string& part) const {
        std::vector<std::string> out;
        std::istringstream in(RunLog());
        for (std::string l; std::getline(in, l);) {
            const size_t hash = l.find('#');
            if (hash != std::string::npos && l.find(part, hash) != std::string::npos) out.push_back(l.substr(hash + 1));
        }
        return out;
    }
    bool Started() { return fwtest::WaitFor([&] { return Has("StartService OK,") || Has("failed to StartService"); }); }
    // The messages of a log written after the heartbeat's set-up, the heartbeat thread's
    // own left out: those of the service's start, in order.
    static std::vector<std::string> StartMessages(const std::string& log) {
        const std::vector<std::string> all = servicetest::Messages(log);
        std::vector<std::string> out;
        bool started = false;
        for (const std::string& m : all) {
            if (m.rfind("HBConfig.Daemon.Initialize OK,", 0) == 0) {
                started = true;
            } else if (started && m != "start heartbeat" && m != "local heartbeat") {
                out.push_back(m);
            }
        }
        return out;
    }
    // The recording files below the tree's recording folder.
    std::vector<fs::path> Recordings() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::recursive_directory_iterator e(m_Tree.Root + "/data/rec", error), end; !error && e != end;
             e.increment(error)) {
            if (e->path().extension() == ".dat") files.push_back(e->path());
        }
        return files;
    }
    // The fetch script's recorded calls: argument count, then the arguments.
    std::string ScriptArguments() const { return fwtest::ReadFile(m_Tree.Root + "/pull_kdu_config.args"); }
    // As palk composes it: the configuration folder beside the program's.
    std::string SensorDir() const { return m_Tree.Root + "/bin/../config/track_param/kdu_1"; }

    // A failing start: exit 1, the line, and the service's failure after it.
    void ExpectRefused(const std::string& line) {
        const int status = Exit();
        EXPECT_TRUE(ExitedWith(status, 1)) << status << RunLog();
        EXPECT_EQ(Lines(line).size(), 1u) << line << "\n" << RunLog();
        EXPECT_EQ(Lines("exit because failed to StartService").size(), 1u);
        EXPECT_FALSE(Has("StartService OK,"));
    }

    static std::string s_Dir;
    installtree::Tree m_Tree;
    std::unique_ptr<PortListener> m_Data, m_Image, m_Control;
    pid_t m_Pid = -1;
};

std::string PalkStartTable::s_Dir;

TEST_F(PalkStartTable, RecordingOffFetchesAndStartsUntilSIGUSR1ClosesTheSensor) {
    Tree(Options());
    Start();
    ASSERT_TRUE(Started()) << RunLog();
    ASSERT_TRUE(Has("StartService OK,")) << RunLog();
    const int data = m_Data->Accept();
    ASSERT_GE(data, 0);
    // The device network library's sessions to the sensor: images, then control at + 2.
    const int image = m_Image->Accept();
    const int control = m_Control->Accept();
    ASSERT_GE(image, 0);
    ASSERT_GE(control, 0);
    // Its own servers from the base p: control p + 2, objects p + 4, discovery UDP p + 3;
    // no image server in this role.
    const int p = m_Tree.Port.LocalStip;
    EXPECT_FALSE(Listening(p));
    EXPECT_FALSE(Listening(p + 1));
    EXPECT_TRUE(Listening(p + 2));
    EXPECT_TRUE(Listening(p + 4));
    EXPECT_FALSE(UdpFree(p + 3));
    const std::string para = "[WENKM]WENKMInit para, Device type 2, server ip address 0.0.0.0,local ip address 127.0.0.1, LMRT port " +
                             std::to_string(p) + ",HQB port " + std::to_string(p + 1) + ",Ctrl Port " + std::to_string(p + 2) +
                             ", Broad cast port " + std::to_string(p + 3) + ", STOP port " + std::to_string(p + 4);
    EXPECT_NE(LibraryLog().find(para), std::string::npos) << LibraryLog();

    // No network query and no model read: nothing of the recorder. The links write
    // nothing when they start, so the start's first line is the fetch's.
    EXPECT_TRUE(Lines("StartSarnService").empty());
    const std::vector<std::string> start = StartMessages(RunLog());
    ASSERT_FALSE(start.empty()) << RunLog();
    EXPECT_EQ(start[0], "StartService: mkdir -p " + SensorDir() + ", system result:0") << RunLog();
    EXPECT_EQ(Lines("StartService: mkdir -p "), std::vector<std::string>{"StartService: mkdir -p " + SensorDir() +
                                                                          ", system result:0"});
    EXPECT_EQ(ScriptArguments(), "2\n127.0.0.1\n" + SensorDir() + "\n");
    EXPECT_TRUE(Listening(m_Tree.Port.Report));
    EXPECT_FALSE(Listening(m_Tree.Port.Slave));

    kill(m_Pid, SIGUSR1);
    EXPECT_TRUE(ExitedWith(Exit(), 0));
    EXPECT_EQ(Lines("user stop app, signal=10").size(), 1u) << RunLog();
    EXPECT_TRUE(linktest::PeerClosed(data));
    EXPECT_TRUE(linktest::PeerClosed(image));
    EXPECT_TRUE(linktest::PeerClosed(control));
    for (int fd : {data, image, control}) close(fd);
    EXPECT_TRUE(UdpFree(p + 3));
    // The library's threads ended before the process did.
    for (const char* line : {"[Proxy]Ctrl and broadcast proxy thread has been exited",
                             "[Proxy]STOP server proxy thread has been exited",
                             "[STIP Proxy]Wait STIP Proxy has been exited"}) {
        EXPECT_NE(LibraryLog().find(line), std::string::npos) << line;
    }
}

TEST_F(PalkStartTable, TheSimulatedSensorIsConnectedThroughItsRoleAndClosedAtTheStop) {
    installtree::TreeOptions o = Options();
    o.TestMode = true;
    Tree(o);
    m_Data.reset();
    m_Image.reset();
    m_Control.reset();
    const std::string simOut = m_Tree.Root + "/sim.txt";
    const pid_t sim = servicetest::SpawnProgram(
        {PALK_SENSOR_SIM, "--scene", s_Dir + "/scene", "--port", std::to_string(m_Tree.Port.KduBtm), "--stip-port",
         std::to_string(m_Tree.Port.KduStip), "--loop"},
        {}, "", simOut);
    ASSERT_GT(sim, 0);
    const bool serving = fwtest::WaitFor([&] { return fwtest::ReadFile(simOut).find("image port") != std::string::npos; });
    if (serving) {
        Start();
        EXPECT_TRUE(Started() && Has("StartService OK,")) << RunLog() << fwtest::ReadFile(simOut);
        // Packets cross the road with good checksums.
        EXPECT_TRUE(fwtest::WaitFor([&] {
            return fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.dbg").find("KduRcvProcess end, Channel=0") !=
                   std::string::npos;
        }));
        kill(m_Pid, SIGUSR1);
        EXPECT_TRUE(ExitedWith(Exit(), 0)) << RunLog();
        EXPECT_TRUE(Lines("KduRcvProcess, ERROR").empty());
    }
    kill(sim, SIGTERM);
    servicetest::ReapWithin(sim, 120);
    ASSERT_TRUE(serving) << fwtest::ReadFile(simOut);
    EXPECT_NE(fwtest::ReadFile(simOut).find("palk-sensor-sim: 1 connections"), std::string::npos)
        << fwtest::ReadFile(simOut);
    EXPECT_NE(LibraryLog().find("[Proxy]Ctrl and broadcast proxy thread has been exited"), std::string::npos);
}

TEST_F(PalkStartTable, RecordingRootGetsADeviceFolderWithDateAndHourFolders) {
    installtree::TreeOptions o = Options({{"--set", "stream_center/data_collecter/file_root_name=@ROOT@/rec/cap.dat"}});
    o.Record = true;
    o.TestMode = true;
    Tree(o);
    Start();
    ASSERT_TRUE(Started() && Has("StartService OK,")) << RunLog();
    const std::string folder = m_Tree.Root + "/rec/xxxxxxxxxxxx";
    EXPECT_EQ(Lines("StartSarnService, DataCollectFilePath="),
              std::vector<std::string>{"StartSarnService, DataCollectFilePath=" + folder + "/cap_xxxxxxxxxxxx.dat"});
    EXPECT_EQ(Lines("StartSarnService, query network configuration").size(), 1u);
    kill(m_Pid, SIGUSR1);
    EXPECT_TRUE(ExitedWith(Exit(), 0));
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        // <folder>/YYYY-MM-DD/HH/cap_xxxxxxxxxxxx_<time>.dat
        EXPECT_EQ(f.parent_path().parent_path().parent_path().string(), folder) << f;
        EXPECT_EQ(f.filename().string().rfind("cap_xxxxxxxxxxxx_", 0), 0u) << f;
        // Closed whole at the stop.
        EXPECT_TRUE(ExitedWith(RunTool({PALK_DATAFILE, "--check", f.string()}), 0))
            << f << fwtest::ReadFile(m_Tree.Root + "/tool.txt");
    }
}

// jsoncpp's own message for a text, as the start quotes it.
std::string ParserErrors(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    return errors;
}

TEST_F(PalkStartTable, ModelDescriptionsThatCannotBeReadFailTheStart) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "read model config error, file size is 0"},
        {"{", "parse failed, errors:" + ParserErrors("{")},
    };
    for (const auto& row : rows) {
        installtree::TreeOptions o = Options();
        o.Record = true;
        o.TestMode = true;
        Tree(o);
        const std::string path = m_Tree.Root + "/bin/../config/model_config/config.json";
        std::ofstream(m_Tree.Root + "/config/model_config/config.json", std::ios::trunc) << row.first;
        Start();
        ExpectRefused("Init App error code: E2101, " + row.second.substr(0, row.second.find('\n')));
        // The whole message, the parser's lines included, ends with the file's path.
        EXPECT_NE(RunLog().find("#Init App error code: E2101, " + row.second + ", config file path:" + path + "\n"),
                  std::string::npos)
            << RunLog();
        EXPECT_FALSE(Listening(m_Tree.Port.Report));
    }
}

TEST_F(PalkStartTable, SlaveServesOnlyItsPortAndMasterWithoutSlaveWarnsAndStarts) {
    installtree::TreeOptions o = Options();
    o.Mode = 2;
    o.TestMode = true;
    Tree(o);
    {
        Start();
        ASSERT_TRUE(Started() && Has("StartService OK,")) << RunLog();
        EXPECT_TRUE(Listening(m_Tree.Port.Slave));
        EXPECT_FALSE(Listening(m_Tree.Port.Report));
        kill(m_Pid, SIGUSR1);
        EXPECT_TRUE(ExitedWith(Exit(), 0));
    }
    o.Mode = 1;
    Tree(o);
    Start();
    ASSERT_TRUE(Started() && Has("StartService OK,")) << RunLog();
    EXPECT_EQ(Lines("KTCTM connect server failed, still working, waiting for next connect").size(), 1u);
    EXPECT_TRUE(Listening(m_Tree.Port.Report));
    kill(m_Pid, SIGUSR1);
    EXPECT_TRUE(ExitedWith(Exit(), 0));
}

TEST_F(PalkStartTable, TestModeRunsNoFetchAndAFailingScriptFailsTheStart) {
    installtree::TreeOptions o = Options();
    o.TestMode = true;
    Tree(o);
    {
        Start();
        ASSERT_TRUE(Started() && Has("StartService OK,")) << RunLog();
        EXPECT_TRUE(Lines("StartService: ").empty());
        EXPECT_FALSE(fs::exists(m_Tree.Root + "/pull_kdu_config.args"));
        kill(m_Pid, SIGUSR1);
        EXPECT_TRUE(ExitedWith(Exit(), 0));
    }
    o.TestMode = false;
    o.PullVariant = "fail";
    Tree(o);
    Start();
    ExpectRefused(") failed, result:256");
    EXPECT_EQ(Lines("init_failed: please check: 1.file in kdu exist, 2.adb exist").size(), 1u);
    EXPECT_EQ(Lines("init_failed: system(" + m_Tree.Root + "/bin/pull_kdu_config.sh 127.0.0.1 " + SensorDir() +
                    ") failed, result:256")
                  .size(),
              1u)
        << RunLog();
}

TEST_F(PalkStartTable, AHostileSensorAddressReachesTheScriptAsOneArgument) {
    const std::string address = "127.0.0.1;touch pwned";
    Tree(Options({{"--set", "stream_center/kdu_config_1/kdu_ip=" + address}}));
    Start();
    const int status = Exit();
    EXPECT_TRUE(ExitedWith(status, 1)) << status << RunLog();
    EXPECT_EQ(ScriptArguments(), "2\n" + address + "\n" + SensorDir() + "\n");
    EXPECT_FALSE(fs::exists(m_Tree.Root + "/cwd/pwned"));
    EXPECT_FALSE(fs::exists(m_Tree.Root + "/bin/pwned"));
    // The address reaches no connection either.
    EXPECT_EQ(Lines("init_failed: WENKMConnectKDU failed, Ret=1").size(), 1u) << RunLog();
    EXPECT_EQ(Lines("exit because failed to StartService").size(), 1u);
}

TEST_F(PalkStartTable, ARefusedControlPortFailsTheSensorsConnection) {
    installtree::TreeOptions o = Options();
    o.TestMode = true;
    Tree(o);
    m_Control.reset();
    Start();
    ExpectRefused("init_failed: WENKMConnectKDU failed, Ret=21");
    // No data connection was tried; the library started before it was taken down again.
    EXPECT_TRUE(Lines("init kdu BCTM").empty());
    EXPECT_NE(LibraryLog().find("[Proxy]Ctrl and broadcast proxy thread has been exited"), std::string::npos)
        << LibraryLog();
    EXPECT_TRUE(UdpFree(m_Tree.Port.LocalStip + 3));
}

TEST_F(PalkStartTable, UnusableRootNamesAndLongAddressesAreRefused) {
    const std::string long40(40, '7');
    const std::vector<std::pair<Edits, std::string>> rows = {
        {{{"--set", "stream_center/data_collecter/file_root_name=palk.dat"}},
         "init_failed: data_collecter/file_root_name has no folder before its last four characters, value:palk.dat"},
        {{{"--set", "stream_center/data_collecter/file_root_name=/dat"}},
         "init_failed: data_collecter/file_root_name has no folder before its last four characters, value:/dat"},
        {{{"--set", "stream_center/local_network_config/local_ip=" + long40}},
         "init_failed: local_network_config/local_ip holds 40 or more characters, value:" + long40},
        {{{"--set", "stream_center/kdu_config_1/kdu_ip=" + long40}},
         "init_failed: kdu_config_1/kdu_ip holds 40 or more characters, value:" + long40},
    };
    for (const auto& row : rows) {
        installtree::TreeOptions o = Options(row.first);
        o.Record = true;
        Tree(o);
        Start();
        ExpectRefused(row.second);
        EXPECT_FALSE(fs::exists(m_Tree.Root + "/pull_kdu_config.args"));
        EXPECT_TRUE(Lines("StartSarnService").empty());
    }
}

// A tracker setting that OpenCV would refuse fails the start with the key named: the
// process exits with 1 instead of ending on an exception.
TEST_F(PalkStartTable, AnUnusableTrackerSettingFailsTheStart) {
    installtree::TreeOptions o = Options();
    o.TestMode = true;
    Tree(o);
    const std::string file = m_Tree.Root + "/config/track_param/alg_config.json";
    Json::Value root;
    {
        std::ifstream in(file);
        Json::CharReaderBuilder builder;
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    }
    ASSERT_TRUE(root["config"]["DispBackground"].isMember("dilate_kernel_size"));
    root["config"]["DispBackground"]["dilate_kernel_size"] = 0;
    std::ofstream(file, std::ios::trunc) << root.toStyledString();
    Start();
    ExpectRefused("App error code: E2107, init_failed: monitor failed, error msg:config value "
                  "\"DispBackground.dilate_kernel_size\" must be 1 to 320, is 0");
    EXPECT_EQ(Lines("init_failed: frame form manager init resource failed").size(), 1u) << RunLog();
}

TEST_F(PalkStartTable, NoInterfaceWithAnAddressFailsTheRecordingStart) {
    {
        // Only where a network namespace can be made.
        const int status = servicetest::RunProgram({"unshare", "-rn", "true"}, s_Dir + "/probe.txt", 120);
        if (status == -1 || !ExitedWith(status, 0)) {
            GTEST_SKIP() << "no network namespace allowed here";
        }
    }
    installtree::TreeOptions o = Options({{"--set", "common_config/local_heartbeat_socket_addr=0.0.0.0"}});
    o.Record = true;
    o.TestMode = true;
    Tree(o);
    Start({"unshare", "-rn"});
    ExpectRefused("Init App error code: E2101, cannot get network cat number");
}

}  // namespace

namespace {

// Recording off with a model description that cannot be read and the report port taken:
// the start fails at the links, whose lines come first, and the description was never read.
TEST_F(PalkStartTable, RecordingOffReadsNoModelAndAFailingLinkWritesTheFirstLines) {
    installtree::TreeOptions o = Options();
    o.TestMode = true;
    Tree(o);
    std::ofstream(m_Tree.Root + "/config/model_config/config.json", std::ios::trunc) << "{";
    PortListener taken(m_Tree.Port.Report);
    ASSERT_TRUE(taken.Ok());
    Start();
    const int status = Exit();
    EXPECT_TRUE(ExitedWith(status, 1)) << status << RunLog();
    const std::vector<std::string> start = StartMessages(RunLog());
    ASSERT_GE(start.size(), 2u) << RunLog();
    EXPECT_EQ(start[0], "init_failed: PALKTInitServer failed, return code:1") << RunLog();
    EXPECT_EQ(start[1], "exit because failed to StartService");
    EXPECT_TRUE(Lines("E2101").empty());
    // The debug log holds the links' own lines first.
    const std::vector<std::string> debug = StartMessages(fwtest::ReadFile(m_Tree.Root + "/log/palk/palk.dbg"));
    ASSERT_GE(debug.size(), 3u);
    EXPECT_EQ(debug[0].rfind("PALKBSTMPrintLog, BTM, SOCKET, Init, bind socket failed, ", 0), 0u) << debug[0];
    EXPECT_EQ(debug[1], "PALKBSTMPrintLog, BSTMInfo, BSTM Init failed");
    EXPECT_EQ(debug[2], "PALKBSTMPrintLog, PALKTInitServer, ServerBSTMInfo init failed");
}

// A "config" member that is an array gives the recorder empty model names; the detector
// then refuses the description, the start fails, and the recording is closed whole with
// those names in its header.
TEST_F(PalkStartTable, AModelDescriptionWithAConfigArrayGivesEmptyModelNames) {
    installtree::TreeOptions o = Options();
    o.Record = true;
    o.TestMode = true;
    Tree(o);
    std::ofstream(m_Tree.Root + "/config/model_config/config.json", std::ios::trunc) << R"({"config":[1,2]})";
    Start();
    ExpectRefused("init_failed: frame form manager init resource failed");
    EXPECT_EQ(Lines("StartSarnService, data collector start finished").size(), 1u) << RunLog();
    EXPECT_TRUE(Lines("E2101").empty());
    const std::vector<fs::path> files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ExitedWith(RunTool({PALK_DATAFILE, files[0].string()}), 0)) << fwtest::ReadFile(m_Tree.Root + "/tool.txt");
    const std::string listing = fwtest::ReadFile(m_Tree.Root + "/tool.txt");
    EXPECT_NE(listing.find("\nmodel names: \"_\" \"\"\n"), std::string::npos) << listing;
}

// The start fails at its last step, the sensor's data connection, after the recorder, the
// links, the pipeline, the device library and the sensor's library sessions started: the
// stop takes every one of them down before palk exits with 1.
TEST_F(PalkStartTable, AFailedStartStopsEveryThreadItStarted) {
    installtree::TreeOptions o = Options();
    o.Record = true;
    o.TestMode = true;
    Tree(o);
    m_Data.reset();  // the data port refuses
    Start();
    const int image = m_Image->Accept();
    const int control = m_Control->Accept();
    ExpectRefused("init_failed: kdu BCTM ConnectServer failed");
    EXPECT_TRUE(linktest::PeerClosed(image));
    EXPECT_TRUE(linktest::PeerClosed(control));
    for (int fd : {image, control}) close(fd);
    // The recorder's thread closed its file whole.
    const std::vector<fs::path> files = Recordings();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(ExitedWith(RunTool({PALK_DATAFILE, "--check", files[0].string()}), 0))
        << fwtest::ReadFile(m_Tree.Root + "/tool.txt");
    // The device library's threads ended.
    for (const char* line : {"[Proxy]Ctrl and broadcast proxy thread has been exited",
                             "[Proxy]STOP server proxy thread has been exited",
                             "[STIP Proxy]Wait STIP Proxy has been exited"}) {
        EXPECT_NE(LibraryLog().find(line), std::string::npos) << line;
    }
}

}  // namespace
