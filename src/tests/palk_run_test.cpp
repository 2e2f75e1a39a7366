// The program palk run from a temporary install tree (<tree>/bin/palk and
// <tree>/config/system.json), in the foreground, with a data root and control-block
// key of its own and its working directory elsewhere: where it finds the service's
// configuration files, a refused start, the version files, the heartbeat as the daemon
// stand-in receives it, the orderly stop and the exported link log hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "KTglobaldef/control_key_file.h"
#include "daemon_service/daemon_client.h"
#include "install_tree.h"
#include "link_test_util.h"
#include "scene.h"
#include "service_config_text.h"
#include "service_test_util.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using fwtest::WaitFor;

class PalkRunTest : public ::testing::Test {
protected:
    // A scene for the pipeline's configuration (no images: no sensor sends any).
    static void SetUpTestSuite() {
        s_Scene = fwtest::MakeTempDir("palkrunscene");
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("single", 1, 1, &sc, &error)) << error;
        palk::scene::WriteOptions options;
        options.images = false;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Scene, options, &error)) << error;
    }
    static void TearDownTestSuite() { fwtest::RemoveTree(s_Scene); }

    void SetUp() override {
        m_Tree = fwtest::MakeTempDir("palkrun");
        for (const char* d : {"/bin", "/config", "/log", "/data", "/elsewhere"}) fs::create_directories(m_Tree + d);
        m_Palk = m_Tree + "/bin/palk";
        fs::copy_file(PALK_PROGRAM, m_Palk);
        std::string json = fwtest::kSystemJsonTemplate;
        json.replace(json.find("@LOG@"), 5, m_Tree + "/log");
        std::ofstream(m_Tree + "/config/system.json") << json;
        std::string error;
        ASSERT_TRUE(installtree::WritePipelineFiles(m_Tree + "/config", s_Scene, 1, 0, &error)) << error;
        ASSERT_TRUE(WriteUnusedControlKeyFile(m_Tree + "/shm.key")) << strerror(errno);
        m_HeartbeatPort = servicetest::FreeLoopbackPort(SOCK_DGRAM);
    }

    void TearDown() override {
        for (pid_t p : {m_Pid, m_StandIn}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        const key_t key = ftok((m_Tree + "/shm.key").c_str(), 1);
        const int id = key == -1 ? -1 : shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        fwtest::RemoveTree(m_Tree);
    }

    // The service's configuration file in `dir`, its heartbeat sent to the stand-in's port;
    // no fetch (test mode), the report server and the device library on free ports, the
    // sensor's data connection and library sessions to loopback listeners.
    void WriteServiceConfiguration(const std::string& dir) {
        const std::string text = service_config::ComposeWith(
            {{"--set", "common_config/daemon_listen_socket_port=" + std::to_string(m_HeartbeatPort)},
             {"--set", "common_config/application_name=palk-under-test"},
             {"--set", "control_center/test_mode=1"},
             {"--set", "stream_center/palk_bstm_port=" + std::to_string(linktest::UnusedPort())},
             {"--set", "stream_center/kdu_config_1/kdu_btm_port=" + std::to_string(m_Sensor.Port())},
             {"--set", "stream_center/kdu_config_1/kdu_stip_port=" + std::to_string(m_Kdu.Port)},
             {"--set", "stream_center/local_network_config/local_stip_port=" + std::to_string(servicetest::FreeBasePort())}});
        std::ofstream(dir + "/default_palk_config.xml", std::ios::binary) << text;
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& out, bool palkEnvironment) {
        std::map<std::string, std::string> env;
        if (palkEnvironment) {
            env = {{"KTNotDeamon", "1"},
                   {"PALK_DATA_ROOT", m_Tree + "/data"},
                   {"PALK_SHM_KEY_FILE", m_Tree + "/shm.key"}};
        }
        return servicetest::SpawnProgram(args, env, m_Tree + "/elsewhere", out);
    }

    void StartPalk() {
        m_Pid = Spawn({m_Palk}, m_Tree + "/out.txt", true);
        ASSERT_GT(m_Pid, 0);
    }

    // Exit status (waitpid form) of a child; -1 when it did not end within 60 s.
    static int WaitExit(pid_t& pid) {
        int status = 0;
        if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        pid = -1;
        return status;
    }

    std::string Stdout() const { return fwtest::ReadFile(m_Tree + "/out.txt"); }
    std::string RunLog() const { return fwtest::ReadFile(m_Tree + "/log/palk/palk.run"); }
    bool RunLogHas(const std::string& part) const { return RunLog().find(part) != std::string::npos; }

    static std::string s_Scene;
    std::string m_Tree, m_Palk;
    int m_HeartbeatPort = 0;
    linktest::RawListener m_Sensor;
    servicetest::KduPeer m_Kdu;
    pid_t m_Pid = -1, m_StandIn = -1;
};

std::string PalkRunTest::s_Scene;

using servicetest::LinesStartingWith;

TEST_F(PalkRunTest, FilesBesideTheProgramStartItAndItRunsUntilSIGUSR1) {
    WriteServiceConfiguration(m_Tree + "/bin");
    m_StandIn = Spawn({DAEMON_STANDIN, "--heartbeat", "127.0.0.1:" + std::to_string(m_HeartbeatPort), "--count", "1"},
                      m_Tree + "/standin.txt", false);
    ASSERT_GT(m_StandIn, 0);
    StartPalk();

    // The stand-in ends after the first heartbeat it received.
    const int standInStatus = WaitExit(m_StandIn);
    EXPECT_TRUE(WIFEXITED(standInStatus) && WEXITSTATUS(standInStatus) == 0) << standInStatus;
    const std::string standIn = fwtest::ReadFile(m_Tree + "/standin.txt");
    EXPECT_NE(standIn.find("heartbeat size=1044 header=zero pid=" + std::to_string(m_Pid) +
                           " name=palk-under-test gap=- malformed_count=0"),
              std::string::npos)
        << standIn;

    ASSERT_TRUE(WaitFor([&] { return RunLogHas("palk init OK"); })) << RunLog();
    kill(m_Pid, SIGUSR1);
    const int status = WaitExit(m_Pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string bin = m_Tree + "/bin/";
    EXPECT_EQ(LinesStartingWith(Stdout(), "CurrentPath="), std::vector<std::string>{"CurrentPath=" + bin});
    EXPECT_EQ(LinesStartingWith(Stdout(), "DefaultConfiguration2="),
              std::vector<std::string>{"DefaultConfiguration2=" + bin + "default_palk_config.xml"});
    EXPECT_EQ(LinesStartingWith(Stdout(), "UserConfiguration2="),
              std::vector<std::string>{"UserConfiguration2=" + bin + "user_palk_config.xml"});
    // The user file is made from the default one.
    EXPECT_EQ(fwtest::ReadFile(bin + "user_palk_config.xml"), fwtest::ReadFile(bin + "default_palk_config.xml"));

    // The version JSON in the log path holds the program's one pair.
    Json::Value version;
    Json::CharReaderBuilder builder;
    std::ifstream in(m_Tree + "/log/palk_version.json");
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &version, &errors)) << errors;
    EXPECT_EQ(version.getMemberNames(), std::vector<std::string>{"palk"});
    EXPECT_EQ(version["palk"].asString(), "v2.0_2022121933");
    // The version texts under the data root, without newline.
    EXPECT_EQ(fwtest::ReadFile(m_Tree + "/data/log/palk_version.txt"), "v2.0.2022121933");
    const std::string algo = fwtest::ReadFile(m_Tree + "/data/log/algo_version.txt");
    EXPECT_FALSE(algo.empty());
    EXPECT_EQ(algo.find('\n'), std::string::npos);
    EXPECT_NE(RunLog().find("algo version: " + algo + "\n"), std::string::npos);
}

TEST_F(PalkRunTest, ExportsTheThreeLinkLogHooks) {
    pid_t nm = Spawn({"/usr/bin/nm", "-DC", "--defined-only", m_Palk}, m_Tree + "/nm.txt", false);
    ASSERT_GT(nm, 0);
    const int status = WaitExit(nm);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string symbols = fwtest::ReadFile(m_Tree + "/nm.txt");
    for (const char* hook : {" T BCTMPrintLog(char const*, ...)\n", " T BSTMPrintLog(char const*, ...)\n",
                             " T PalkBSTMPrintLog(char const*, ...)\n"}) {
        EXPECT_NE(symbols.find(hook), std::string::npos) << hook;
    }
}

TEST_F(PalkRunTest, FilesInTheConfigurationFolderAreFoundThird) {
    WriteServiceConfiguration(m_Tree + "/config");
    StartPalk();
    ASSERT_TRUE(WaitFor([&] { return RunLogHas("palk init OK"); })) << RunLog() << Stdout();
    kill(m_Pid, SIGUSR1);
    EXPECT_EQ(WaitExit(m_Pid), 0);
    const std::string config = m_Tree + "/bin/../config/";
    EXPECT_EQ(LinesStartingWith(Stdout(), "DefaultConfiguration2="),
              (std::vector<std::string>{"DefaultConfiguration2=" + m_Tree + "/bin/default_palk_config.xml",
                                        "DefaultConfiguration2=" + config + "default_palk_config.xml"}));
    EXPECT_EQ(LinesStartingWith(Stdout(), "UserConfiguration2="),
              (std::vector<std::string>{"UserConfiguration2=" + m_Tree + "/bin/user_palk_config.xml",
                                        "UserConfiguration2=" + config + "user_palk_config.xml"}));
    EXPECT_TRUE(fwtest::FileExists(m_Tree + "/config/user_palk_config.xml"));
}

TEST_F(PalkRunTest, NoConfigurationFileAnywhereRefusesTheStart) {
    // A receiver on the heartbeat port: after the program ended, nothing may be queued.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(19500));
    const bool listening = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;

    StartPalk();
    const int status = WaitExit(m_Pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::vector<std::string> refused = [&] {
        std::vector<std::string> out;
        std::istringstream in(RunLog());
        for (std::string l; std::getline(in, l);) {
            if (l.find("InitContainer init error. ") != std::string::npos) out.push_back(l);
        }
        return out;
    }();
    ASSERT_EQ(refused.size(), 1u) << RunLog();
    EXPECT_NE(refused[0].find("failed to open configuration file"), std::string::npos) << refused[0];
    EXPECT_FALSE(fwtest::FileExists(m_Tree + "/log/palk_version.json"));
    EXPECT_FALSE(RunLogHas("start heartbeat"));
    if (listening) {
        // Other programs on this machine may send to the default port; nothing queued may
        // come from this run's program.
        DaemonHeartbeatInfo info{};
        while (recv(fd, &info, sizeof info, MSG_DONTWAIT) >= 0) {
            EXPECT_NE(static_cast<pid_t>(info.ProcessId), m_Pid);
        }
    }
    close(fd);
}

}  // namespace
