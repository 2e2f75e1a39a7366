// The library against palk-wenkm-peer in its own process: discovery through a real
// broadcast on loopback, and the connection to a sensor module with a command record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "scdp_session.h"
#include "sddp_session.h"
#include "socket.h"
#include "socket_proxy.h"
#include "wenkm_api.h"
#include "wenkm_transaction_types.h"

// Declared here so posix_spawn hands the peer the test's own environment.
extern char** environ;

namespace {

using namespace devnet_test;

// The peer process with its standard input and output.
class Peer {
public:
    // Both pipes are close-on-exec, and dup2 clears that flag only on the child's descriptors 0
    // and 1, so the peer inherits just its standard input and output. The parent then closes the
    // child's ends, so the peer's exit shows up as end of file in WaitLine. Start succeeds only if
    // the spawn worked and the peer printed a line beginning with "ready".
    bool Start(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        // The peer's path is also passed as argv[0], ahead of the caller's arguments.
        std::vector<std::string> all = {PALK_WENKM_PEER};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, PALK_WENKM_PEER, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return rc == 0 && WaitLine("ready");
    }
    // Waits (at most a minute) for a line that begins with `prefix`.
    bool WaitLine(const std::string& prefix) {
        // There are 600 rounds, each waiting up to 100 ms in poll, which gives the one-minute
        // limit. Complete lines that don't match are dropped. Text after the matching line stays
        // in buffer_ for the next call. End of file or a read error ends the wait early with
        // false.
        for (int i = 0; i < 600; ++i) {
            size_t end;
            while ((end = buffer_.find('\n')) != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (line.compare(0, prefix.size(), prefix) == 0) return true;
            }
            pollfd pfd{from_, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(from_, chunk, sizeof(chunk));
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        return false;
    }
    // The destructor sends "quit" and then closes the write end, so the peer also sees end of
    // file. It reaps the peer before closing the read end.
    ~Peer() {
        if (pid_ > 0) {
            const char quit[] = "quit\n";
            (void)!write(to_, quit, sizeof(quit) - 1);
            close(to_);
            int status = 0;
            waitpid(pid_, &status, 0);
            close(from_);
        }
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

// Binding port 0 lets the kernel pick a port, which becomes a candidate base. The base is accepted
// only if base through base+4 can each be bound for both TCP and UDP. For example, a base of 40000
// probes 40000 to 40004. The probe sockets are closed straight away, so the ports are free only at
// the moment they are checked. After 200 failed candidates the function returns -1.
int FreeBase() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        const int base = BoundPort(probe);
        close(probe);
        // This keeps the highest of the five ports, base+4, inside the 16-bit port range.
        bool all = base + 4 < 65536;
        for (int i = 0; i < 5 && all; ++i) {
            for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
                int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(static_cast<uint16_t>(base + i));
                all = all && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
                close(fd);
            }
        }
        if (all) return base;
    }
    return -1;
}

std::atomic<uint64_t> g_clock{1000};
// fetch_add returns the value before the add, so successive calls return 1000, 5000, 9000 and so
// on.
uint64_t FastClock() { return g_clock.fetch_add(4000); }  // every look is a request interval later

std::mutex g_mutex;
std::vector<std::string> g_devices;
// This records "operation type address" for each notification. The mutex guards the list because
// the test's polling lambda reads it at the same time.
int OnDevice(int operation, const DeviceInfoType* device, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices.push_back(std::to_string(operation) + " " + std::to_string(device->DeviceType) + " " +
                        device->IPAddress);
    return 0;
}

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Install(); }
    // This resets every global setting a test may have changed, so the next test starts from
    // defaults.
    void TearDown() override {
        WENKMUnInit();
        SDDPSetClockFunc(nullptr);
        SocketSetBroadcastAddress(nullptr);
        ProxySetBroadCastClientWaitMs(0);
        LogCapture::Get().Uninstall();
    }
};

TEST_F(PeerTest, AQueryingDeviceFindsACountingModuleThroughABroadcast) {
    const int base = FreeBase();
    ASSERT_GT(base, 0);
    Peer lmrt;
    ASSERT_TRUE(lmrt.Start({"--role", "lmrt", "--base", std::to_string(base), "--local-ip", "127.0.0.1"}));

    WENKMParameterSet p{};
    p.DeviceType = WENKM_DEVICE_TYPE_HQB;
    std::strcpy(p.LocalIP, "127.0.0.1");
    // The broadcast port is base+3 inside the range handed to the peer with --base. The broadcast
    // address set below keeps the traffic on loopback.
    p.BroadCastPort = base + 3;
    ASSERT_EQ(WENKMInit(&p), 0);
    ASSERT_EQ(SocketSetBroadcastAddress("127.255.255.255"), 0);
    SDDPSetClockFunc(FastClock);
    ProxySetBroadCastClientWaitMs(10);
    ASSERT_EQ(WENKMRegisterNotifyDeviceFunc(OnDevice, nullptr), 0);
    ASSERT_EQ(WENKMStartDiscoveryDevice(), 0);
    pthread_t thread;
    // The proxy loop runs on its own thread until it is stopped. It is stopped and joined before
    // the ASSERT, so a failed search doesn't leave the thread running.
    ASSERT_EQ(pthread_create(&thread, nullptr, BroadCastClientProxyProcess, nullptr), 0);
    const bool found = Eventually([] {
        std::lock_guard<std::mutex> lock(g_mutex);
        return !g_devices.empty();
    });
    StopBroadCastClientProxyProcess();
    pthread_join(thread, nullptr);
    ASSERT_TRUE(found);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The expected text is the operation, the device type and the address, joined as OnDevice
    // writes them.
    EXPECT_EQ(g_devices[0], "1 2 127.0.0.1");
}

TEST_F(PeerTest, ASensorModuleIsConnectedAndAnswersACommand) {
    const int kdu_base = FreeBase();
    ASSERT_GT(kdu_base, 0);
    Peer kdu;
    // The test's own ports come from a second FreeBase call, kept apart from the range the peer
    // uses.
    ASSERT_TRUE(kdu.Start({"--role", "kdu", "--base", std::to_string(kdu_base), "--reply", "205:0:1"}));
    const int base = FreeBase();
    WENKMParameterSet p{};
    p.DeviceType = WENKM_DEVICE_TYPE_LMRT;
    std::strcpy(p.ServerIP, "127.0.0.1");
    p.CtrlPort = base + 2;
    p.BroadCastPort = base + 3;
    p.STOPPort = base + 4;
    ASSERT_EQ(WENKMInit(&p), 0);
    WENKMConnectKDUPara connect{};
    std::strcpy(connect.KDUIP, "127.0.0.1");
    // The image and control ports follow the peer's layout: kdu_base and kdu_base+2.
    connect.ImagePort = kdu_base;
    connect.CtrlPort = kdu_base + 2;
    connect.StreamChannel = 1;
    ASSERT_EQ(WENKMConnectKDU(&connect), 0);
    EXPECT_EQ(WENKMConnectKDUExist(&connect), WENKM_ALREADY_CONNECT);
    unsigned type = 0;
    EXPECT_EQ(WenkGetKduType("127.0.0.1", &type), 0);
    EXPECT_EQ(type, 1u);
    // This confirms that the peer itself logged receiving command 205, not only that the library
    // reported success.
    EXPECT_TRUE(kdu.WaitLine("control command=205"));
    WENKMDisconnectKDU(&connect);
    EXPECT_EQ(WENKMConnectKDUExist(&connect), WENKM_NOT_CONNECT);
}

}  // namespace
