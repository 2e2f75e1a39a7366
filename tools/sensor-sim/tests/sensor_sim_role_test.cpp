// palk-sensor-sim's KDU role against the counting-module side of the device network
// library, as palk connects a sensor: a simulator with its role accepts the connection;
// one without it (--no-kdu) refuses the control port.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "install_tree.h"
#include "scene.h"
#include "wenkm_api.h"
#include "wenkm_types.h"

// Starts palk-sensor-sim as a child process on a one-sensor scene, waits until it reports its
// image port, then connects to it through the counting-module side of the device network library.
// SimProcess spawns the binary with its standard output piped back and scans that output line by
// line. The fixture writes one scenario into a temporary directory, and both table rows use it.
// Each row takes two separate five-port blocks, one for the simulator and one for the library, and
// expects the connect call to return either 0 or WENKM_ECONNREFUSED.
extern char** environ;

namespace {

// palk-sensor-sim in its own process, its standard output read for lines.
class SimProcess {
public:
    bool Start(const std::vector<std::string>& args) {
        int out[2];
        // O_CLOEXEC keeps the read end out of the child; the dup2 action then places the write end
        // on the child's descriptor 1.
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> all = {PALK_SENSOR_SIM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_Pid, PALK_SENSOR_SIM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its copy of the write end so that read returns 0 once the child exits,
        // which ends WaitLine early instead of polling out the minute.
        close(out[1]);
        m_Out = out[0];
        if (rc != 0) m_Pid = -1;
        return rc == 0;
    }
    // Waits (at most a minute) for a line holding `part`.
    bool WaitLine(const std::string& part) {
        // 600 polls of 100 ms make the one-minute limit. Complete lines already buffered are
        // checked before polling again, and a partial line stays in m_Buffer until its newline
        // arrives.
        for (int i = 0; i < 600; ++i) {
            size_t end;
            while ((end = m_Buffer.find('\n')) != std::string::npos) {
                const std::string line = m_Buffer.substr(0, end);
                m_Buffer.erase(0, end + 1);
                if (line.find(part) != std::string::npos) return true;
            }
            pollfd pfd {m_Out, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(m_Out, chunk, sizeof(chunk));
            // End of file or a read error ends the wait with false.
            if (n <= 0) return false;
            m_Buffer.append(chunk, static_cast<size_t>(n));
        }
        return false;
    }
    ~SimProcess() {
        if (m_Pid > 0) {
            // SIGTERM followed by waitpid reaps the child, so no simulator outlives its row.
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
        if (m_Out >= 0) close(m_Out);
    }

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Buffer;
};

class SensorSimRoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/palk_sim_role_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        s_Dir = dir;
        palk::scene::Scenario sc;
        std::string error;
        ASSERT_TRUE(palk::scene::MakeScenario("single", 1, 1, &sc, &error)) << error;
        ASSERT_TRUE(palk::scene::WriteScenario(sc, s_Dir + "/scene", palk::scene::WriteOptions(), &error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_Dir); }

    static std::string s_Dir;
};

std::string SensorSimRoleTest::s_Dir;

TEST_F(SensorSimRoleTest, ASensorConnectsThroughTheRoleAndIsRefusedWithoutIt) {
    struct Row {
        const char* name;
        bool role;
        int expected;
    };
    const Row rows[] = {{"KDU role", true, 0}, {"no KDU role", false, WENKM_ECONNREFUSED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int simBase = 0, ownBase = 0;
        {
            installtree::PortReservation ports;
            simBase = ports.Block(5);
            ownBase = ports.Block(5);
        }
        // A base of 0 or less means no block was reserved, and the row stops here.
        ASSERT_GT(simBase, 0);
        ASSERT_GT(ownBase, 0);
        SimProcess sim;
        std::vector<std::string> args = {"--scene", s_Dir + "/scene", "--stip-port", std::to_string(simBase)};
        if (!row.role) args.push_back("--no-kdu");
        ASSERT_TRUE(sim.Start(args));
        // The simulator accepts connections only after it prints this line, so connecting earlier
        // could fail for the wrong reason.
        ASSERT_TRUE(sim.WaitLine("image port"));

        WENKMParameterSet p {};
        p.DeviceType = WENKM_DEVICE_TYPE_LMRT;
        std::strcpy(p.ServerIP, "127.0.0.1");
        std::strcpy(p.LocalIP, "127.0.0.1");
        // The library's five ports run from ownBase to ownBase + 4. The simulator's image and
        // control ports are simBase and simBase + 2 of the block passed as --stip-port.
        p.LMRTImagePort = ownBase;
        p.HQBImagePort = ownBase + 1;
        p.CtrlPort = ownBase + 2;
        p.BroadCastPort = ownBase + 3;
        p.STOPPort = ownBase + 4;
        ASSERT_EQ(0, WENKMInit(&p));
        WENKMConnectKDUPara connect {};
        std::strcpy(connect.KDUIP, "127.0.0.1");
        connect.ImagePort = simBase;
        connect.CtrlPort = simBase + 2;
        connect.StreamChannel = 1;
        EXPECT_EQ(row.expected, WENKMConnectKDU(&connect));
        // Disconnect only after a successful connect. UnInit runs in every row, so the next row's
        // WENKMInit starts fresh.
        if (row.expected == 0) WENKMDisconnectKDU(&connect);
        WENKMUnInit();
    }
}

}  // namespace
