// The public interface: roles and their ports, connections to a sensor module (played
// by loopback listeners), the connect mutex, the control callback's registration, the
// SIGINT handling and the exported names.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devnet_test_support.h"
#include "osal/thread_names.h"
#include "scdp_session.h"
#include "socket_buffer.h"
#include "socket_proxy.h"
#include "stip_proxy.h"
#include "stip_session.h"
#include "thread_mutex.h"
#include "wenkm_api.h"
#include "wenkm_init.h"
#include "wenkm_var.h"

namespace {

using namespace devnet_test;

// Reports whether a socket of the given type can bind the port on every address, closing it again
// either way; SO_REUSEADDR keeps a TCP port left in TIME_WAIT by an earlier connection from
// counting as taken.
bool PortFree(int type, int port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return free;
}

// A port counts as listening when a loopback connect to it succeeds; the probe connection is
// closed at once.
bool Listening(int port) {
    int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Lays out the five ports in a row from base: image ports at base and base+1, control at base+2,
// the broadcast port at base+3 (probed as a datagram port) and the STOP port at base+4.
WENKMParameterSet Params(int type, int base, int test_flag = 0) {
    WENKMParameterSet p{};
    p.DeviceType = static_cast<char>(type);
    std::strcpy(p.ServerIP, "127.0.0.1");
    std::strcpy(p.LocalIP, "127.0.0.1");
    p.LMRTImagePort = base;
    p.HQBImagePort = base + 1;
    p.CtrlPort = base + 2;
    p.BroadCastPort = base + 3;
    p.STOPPort = base + 4;
    p.TestFlag = test_flag;
    return p;
}

int g_ctrl_calls = 0;
// Counts the callback's runs, so a test can show whether a registration lasted.
int OnControl(const char*, int, void*, ACKMsgPara*) {
    ++g_ctrl_calls;
    return 0;
}

class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::Get().Install(); }
    // Takes the role down and puts back the default sleep and allocation functions, so a hook set
    // by one test never reaches the next.
    void TearDown() override {
        for (int fd : fds_) close(fd);
        WENKMUnInit();
        ThreadMutexSetSleepFunc(nullptr);
        SocketBufferSetAllocFunc(nullptr);
        LogCapture::Get().Uninstall();
    }
    // A sensor module's image and control ports, played by listeners.
    WENKMConnectKDUPara Sensor(int channel, bool control = true) {
        WENKMConnectKDUPara kdu{};
        std::strcpy(kdu.KDUIP, "127.0.0.1");
        int image_port = 0, ctrl_port = 0;
        // The image listener is pushed before the control port's descriptor, and the racing test
        // finds the image listener by that order.
        fds_.push_back(ListenLoopback(&image_port));
        if (control) {
            fds_.push_back(ListenLoopback(&ctrl_port));
        } else {
            int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // bound, not listening: refuses
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Binding to port 0 gives an ephemeral port that is held but not listening, so a
            // connect to it is refused.
            bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            ctrl_port = BoundPort(holder);
            fds_.push_back(holder);
        }
        kdu.ImagePort = image_port;
        kdu.CtrlPort = ctrl_port;
        kdu.StreamChannel = channel;
        return kdu;
    }
    std::vector<int> fds_;
};

TEST_F(InterfaceTest, AnUnknownRoleIsRefusedAndItsParametersStillKept) {
    // Role 3 is none of the known types: init fails with code 39 in the log, yet LocalIP is still
    // found in WenkmParaCfg.
    WENKMParameterSet p = Params(3, 40000);
    std::strcpy(p.LocalIP, "10.9.8.7");
    EXPECT_EQ(WENKMInit(&p), WENKM_DEVICE_TYPE_VALID);
    EXPECT_EQ(LogCapture::Get().Count("[WENKM]NetWork init failed, Device type 3,return code : 39\n"), 1);
    EXPECT_STREQ(WenkmParaCfg.LocalIP, "10.9.8.7");
    EXPECT_STREQ(WENKMGetVersion(), "2.1.213002");
}

TEST_F(InterfaceTest, TheTestFlagStartsNothing) {
    const int base = FreeBase();
    ASSERT_GT(base, 0);
    // With TestFlag set, init reports success but opens none of the five ports, TCP or UDP.
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base, 1);
    EXPECT_EQ(WENKMInit(&p), 0);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(Listening(base + i)) << i;
    EXPECT_TRUE(PortFree(SOCK_DGRAM, base + 3));
}

TEST_F(InterfaceTest, TheCountingModuleListensOnItsThreePorts) {
    const int base = FreeBase();
    ASSERT_GT(base, 0);
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    // The LMRT role listens on control and STOP and binds the broadcast datagram port, while its
    // image ports at base and base+1 stay closed.
    EXPECT_FALSE(Listening(base));
    EXPECT_FALSE(Listening(base + 1));
    EXPECT_TRUE(Listening(base + 2));
    EXPECT_FALSE(PortFree(SOCK_DGRAM, base + 3));
    EXPECT_TRUE(Listening(base + 4));
    // A second init takes the first role down before it starts.
    // A second init takes the first role down before it starts.
    ASSERT_EQ(WENKMInit(&p), 0);
    EXPECT_TRUE(Listening(base + 2));
}

TEST_F(InterfaceTest, ConnectingToASensorModule) {
    const int base = FreeBase();
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    WENKMConnectKDUPara kdu = Sensor(1);
    EXPECT_EQ(WENKMConnectKDU(&kdu), 0);
    EXPECT_EQ(WENKMConnectKDUExist(&kdu), WENKM_ALREADY_CONNECT);
    WENKMDisconnectKDU(&kdu);
    EXPECT_EQ(WENKMConnectKDUExist(&kdu), WENKM_NOT_CONNECT);

    WENKMConnectKDUPara refused = Sensor(2, false);
    // With its control port refused, the whole connect fails with WENKM_ECONNREFUSED, and no
    // connection is left recorded even though the image listener was there.
    EXPECT_EQ(WENKMConnectKDU(&refused), WENKM_ECONNREFUSED);
    EXPECT_EQ(WENKMConnectKDUExist(&refused), WENKM_NOT_CONNECT);
    EXPECT_EQ(WENKMConnectKDU(nullptr), WENKM_POINT_NULL);
}

TEST_F(InterfaceTest, AConnectMutexHeldElsewhereGives62AndOpensNothing) {
    const int base = FreeBase();
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    // The no-op sleep makes the lock helper's waits pass at once, so giving up on the held mutex
    // takes no real time.
    ThreadMutexSetSleepFunc([](int) {});
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        pthread_mutex_lock(WENKMConnectMutex());
        held = true;
        while (!release) usleep(1000);
        pthread_mutex_unlock(WENKMConnectMutex());
    });
    ASSERT_TRUE(Eventually([&] { return held.load(); }));
    WENKMConnectKDUPara kdu = Sensor(1);
    // The connect gives up with code 62, logs it once and leaves no connection, as the Exist check
    // after it shows.
    EXPECT_EQ(WENKMConnectKDU(&kdu), WENKM_LOCK_THREAD_MUTEX_FAILD);
    EXPECT_EQ(LogCapture::Get().Count("[STIP]Lock WENKM data failed, return code:62\n"), 1);
    EXPECT_EQ(WENKMConnectKDUExist(&kdu), WENKM_NOT_CONNECT);
    release = true;
    holder.join();
}

TEST_F(InterfaceTest, ARegistrationBeforeInitDoesNotLast) {
    const int base = FreeBase();
    g_ctrl_calls = 0;
    // The callback is registered after SCDPInit but before WENKMInit; the message later sent to
    // the control port is logged as type 0x2f (47), yet the callback never runs and no ack is
    // logged, so init drops the earlier registration.
    SCDPInit(SCDP_MODULE_SERVER);
    EXPECT_EQ(WENKMRegisterRecvCtrlMsg(OnControl, nullptr), 0);
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    int peer = ConnectLoopback(base + 2);
    fds_.push_back(peer);
    const std::string value = Packet(47, "get");
    ASSERT_EQ(send(peer, value.data(), value.size(), 0), static_cast<ssize_t>(value.size()));
    // Waiting for the receive line first means the zero counts below are checked after the message
    // was handled, not before it arrived.
    ASSERT_TRUE(LogCapture::Get().WaitFor("[SCDP]Rcv ctrl msg type 0x2f\n"));
    EXPECT_EQ(LogCapture::Get().Count("[SCDP]Recv ack module"), 0);
    EXPECT_EQ(g_ctrl_calls, 0);
    EXPECT_EQ(WENKMRegisterRecvCtrlMsg(nullptr, nullptr), WENKM_POINT_NULL);
}

TEST_F(InterfaceTest, SigintClosesTheSessionsAndTheProcessGoesOn) {
    const int base = FreeBase();
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    WENKMConnectKDUPara kdu = Sensor(1);
    ASSERT_EQ(WENKMConnectKDU(&kdu), 0);
    ASSERT_EQ(WENKMSignalInit(), 0);
    // The handler from WENKMSignalInit logs signal 2, disconnects the KDU and closes the control
    // server while the test process keeps running.
    raise(SIGINT);
    ASSERT_TRUE(LogCapture::Get().WaitFor("Caught signal 2\n"));
    EXPECT_TRUE(Eventually([&] { return WENKMConnectKDUExist(&kdu) == WENKM_NOT_CONNECT; }));
    // The line comes first; the control server closes right after it.
    EXPECT_TRUE(Eventually([&] { return !Listening(base + 2); }));
    // Puts back the default SIGINT action so the handler does not stay installed for later tests.
    signal(SIGINT, SIG_DFL);
}

TEST_F(InterfaceTest, EveryRoleComesUpAndGoesDownTwice) {
    for (int round = 0; round < 2; ++round) {
        for (int type : {WENKM_DEVICE_TYPE_KDU, WENKM_DEVICE_TYPE_LMRT, WENKM_DEVICE_TYPE_HQB}) {
            // Each role gets a fresh base, and the second round shows that UnInit left nothing
            // that blocks a later init.
            const int base = FreeBase();
            WENKMParameterSet p = Params(type, base);
            EXPECT_EQ(WENKMInit(&p), 0) << type;
            EXPECT_EQ(WENKMUnInit(), 0) << type;
        }
    }
}

// The two 4 MiB receive rings of the image client side cannot be had: the roles that
// receive images fail their init with the code, name the step, and leave no thread;
// with the allocation back the next init succeeds.
TEST_F(InterfaceTest, ARoleWhoseStreamingSideCannotStartFailsItsInitAndLeavesNoThread) {
    for (int type : {WENKM_DEVICE_TYPE_LMRT, WENKM_DEVICE_TYPE_HQB}) {
        SCOPED_TRACE(type);
        LogCapture::Get().Clear();
        const int base = FreeBase();
        ASSERT_GT(base, 0);
        WENKMParameterSet p = Params(type, base);
        const std::vector<std::string> before = palk::ThreadNames();
        // Any request of at least STIP_RECV_RING_SIZE bytes in all fails while smaller ones are
        // served by calloc, so only the ring allocation is refused.
        SocketBufferSetAllocFunc([](size_t count, size_t size) -> void* {
            return count * size >= STIP_RECV_RING_SIZE ? nullptr : std::calloc(count, size);
        });
        EXPECT_EQ(WENKMInit(&p), WENKM_MALLOC_FAILED);
        // The hook goes back before the checks so that the retry at the end of the round allocates
        // normally.
        SocketBufferSetAllocFunc(nullptr);
        EXPECT_EQ(LogCapture::Get().Count("STIP init failed.Ret 32\n"), 1);
        EXPECT_EQ(LogCapture::Get().Count("[WENKM]NetWork init failed, Device type " + std::to_string(type) +
                                          ",return code : 32\n"),
                  1);
        // Threads started before the failure may take a moment to exit, so the list of thread
        // names is polled until it matches the one from before init.
        EXPECT_TRUE(Eventually([&] { return palk::ThreadNames() == before; }))
            << ::testing::PrintToString(palk::ThreadNames()) << " against " << ::testing::PrintToString(before);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(PortFree(SOCK_STREAM, base + i)) << i;
        // Nothing takes a chunk in silence: no ring is there to take it.
        EXPECT_EQ(STIPRecvRingHeld(0), -1);

        // With allocation back, the same parameters init, connect and uninit with code 0.
        ASSERT_EQ(WENKMInit(&p), 0);
        WENKMConnectKDUPara kdu = Sensor(1);
        EXPECT_EQ(WENKMConnectKDU(&kdu), 0);
        WENKMDisconnectKDU(&kdu);
        EXPECT_EQ(WENKMUnInit(), 0);
    }
}

// Connect and disconnect of one channel's image session from two threads at once: after
// both returned, the channel runs exactly when its connection is there (a disconnect that
// ran between the connect's session and its channel start would leave the channel running
// without its connection).
TEST_F(InterfaceTest, ImageSessionConnectAndDisconnectFromTwoThreadsLeaveAConsistentChannel) {
    const int base = FreeBase();
    WENKMParameterSet p = Params(WENKM_DEVICE_TYPE_LMRT, base);
    ASSERT_EQ(WENKMInit(&p), 0);
    WENKMConnectKDUPara kdu = Sensor(1);
    const int listener = fds_[fds_.size() - 2];  // the image port's (Sensor adds the control port's last)
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> ready{0}, done{0};
        // Both threads spin until each has arrived, so the connect and the disconnect start as
        // close together as possible.
        auto together = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        // Written by the connect thread and read only after join, which orders the write before
        // the read.
        int connected = -1;
        std::thread connect([&] {
            together();
            connected = WENKMConnectSTIP(&kdu);
            done.fetch_add(1);
        });
        std::thread disconnect([&] {
            together();
            WENKMDisconnectSTIP(&kdu);
            done.fetch_add(1);
        });
        const bool returned = Eventually([&] { return done.load() == 2; });
        if (!returned) {
            ADD_FAILURE() << "round " << round << ": a call did not return (a stop waiting for a channel that was "
                          << "started again)";
            WENKMUnInit();  // ends the wait: no proxy thread to wait for
        }
        connect.join();
        disconnect.join();
        ASSERT_TRUE(returned);
        ASSERT_EQ(connected, 0) << round;
        // After both calls, the stream channel must run exactly when the STIP client for channel 1
        // is recorded.
        const bool running = STIPProxyStreamChannelStatus(1) == STREAM_CHANNEL_RUN;
        const bool there = STIPClientExist(kdu.KDUIP, 1) == WENKM_ALREADY_CONNECT;
        ASSERT_EQ(running, there) << "round " << round;
        WENKMDisconnectSTIP(&kdu);
        ASSERT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_STOP);
        ASSERT_EQ(STIPClientExist(kdu.KDUIP, 1), WENKM_NOT_CONNECT);
        // The sensor's side takes the round's connection, so that its backlog never fills.
        pollfd pfd{listener, POLLIN, 0};
        while (poll(&pfd, 1, 0) == 1) close(accept(listener, nullptr, nullptr));
    }
}

TEST(InterfaceNames, ThePublicFunctionsAreExported) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, without loading it;
    // dlclose drops the reference that the successful call took.
    void* library = dlopen("libwenk_net.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    for (const char* name : {"WENKMInit", "WENKMUnInit", "WENKMConnectKDU", "WENKMDisconnectKDU",
                             "WENKMRegisterLogImageFunc", "WENKMSendImage", "WENKMSendObject", "APIRealSendFrame",
                             "WENKMGetVersion", "WENKMSignalInit"}) {
        // dlsym finds only symbols in the dynamic symbol table, so a name built with hidden
        // visibility fails here.
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}

}  // namespace
