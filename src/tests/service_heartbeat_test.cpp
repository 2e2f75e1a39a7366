// The daemon heartbeat: the thread's sending rule on an injected monotonic clock and
// sleep, the task-function form, the datagram on loopback as the daemon stand-in
// decodes it, and the stand-in's decoder on malformed datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "deep_learning_process_server.h"
#include "heartbeat.h"
#include "service_test_util.h"
#include "test_util.h"

namespace {

// Runs the heartbeat loop on this thread: the clock starts at `start` and each wait
// advances it by its milliseconds plus `extra`; the loop is told to stop after
// `passes` waits. Returns the clock readings at which a heartbeat was sent.
std::vector<uint64_t> RunLoop(int32_t intervalSeconds, uint64_t start, int passes, uint64_t extra = 0) {
    HeartbeatConfig config;
    config.LocalHeartbeatIntervalInSecond = intervalSeconds;
    uint64_t now = start;
    int waits = 0;
    std::vector<uint64_t> beats;
    HeartbeatSeams seams;
    seams.Clock = [&] { return now; };
    seams.Sleep = [&](uint32_t ms) {
        EXPECT_EQ(ms, 50u);
        now += ms + extra;
        if (++waits == passes) g_ThreadExitFlag = true;
    };
    seams.Beat = [&](DaemonClient& daemon) {
        EXPECT_EQ(&daemon, &config.Daemon);
        beats.push_back(now);
    };
    SetHeartbeatSeams(seams);
    g_ThreadExitFlag = false;
    EXPECT_EQ(HeartbeatProcessThread(&config), nullptr);
    EXPECT_FALSE(g_HeartbeatProcessThreadWorking.load());
    SetHeartbeatSeams(HeartbeatSeams());
    return beats;
}

TEST(Heartbeat, FirstAtOnceThenAtTheFirstPollAfterTheInterval) {
    fwtest::ScopedLogRoot log;
    // The clock reads 100, far below the 5,000 ms interval: the first leaves anyway.
    // Polls come every 50 ms: 100 + 5,000 is a poll, so the next leaves exactly then.
    EXPECT_EQ(RunLoop(5, 100, 250), (std::vector<uint64_t>{100, 5100, 10100}));
    // Polls every 70 ms: the first poll at or after 5,100 is 100 + 72 x 70 = 5,140, and
    // the next is measured from there.
    EXPECT_EQ(RunLoop(5, 100, 150, 20), (std::vector<uint64_t>{100, 5140, 10180}));
    // The poll at 5,050 (the 100th reading) sends nothing; the one at 5,100 sends.
    EXPECT_EQ(RunLoop(5, 100, 100), (std::vector<uint64_t>{100}));
    EXPECT_EQ(RunLoop(5, 100, 101), (std::vector<uint64_t>{100, 5100}));
}

TEST(Heartbeat, LargeIntervalDoesNotOverflow) {
    fwtest::ScopedLogRoot log;
    // 2,147,484 s is above what 32-bit milliseconds hold: it must not wrap to a
    // negative interval that sends on every pass.
    EXPECT_EQ(RunLoop(2147484, 0, 20).size(), 1u);
    EXPECT_EQ(RunLoop(INT32_MAX, 0, 20).size(), 1u);
}

TEST(Heartbeat, ExitFlagSetBeforeTheStartSendsNothing) {
    HeartbeatConfig config;
    config.LocalHeartbeatIntervalInSecond = 1;
    int beats = 0;
    HeartbeatSeams seams;
    seams.Beat = [&](DaemonClient&) { ++beats; };
    SetHeartbeatSeams(seams);
    g_ThreadExitFlag = true;
    HeartbeatProcessThread(&config);
    SetHeartbeatSeams(HeartbeatSeams());
    EXPECT_EQ(beats, 0);
    EXPECT_FALSE(g_HeartbeatProcessThreadWorking.load());
}

class Receiver {
public:
    Receiver() {
        m_Fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_Fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
    }
    ~Receiver() { close(m_Fd); }
    uint32_t Port() const { return m_Port; }
    std::vector<uint8_t> Next() {
        pollfd p = {m_Fd, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) return {};
        std::vector<uint8_t> out(4096);
        const ssize_t n = recv(m_Fd, out.data(), out.size(), 0);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }

private:
    int m_Fd;
    uint32_t m_Port = 0;
};

TEST(Heartbeat, TaskFormSendsOneDatagramAndNothingWithoutAClient) {
    fwtest::ScopedLogRoot log;
    Receiver daemon;
    DaemonClient client;
    ASSERT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", daemon.Port(), "palk"), XXX_OK);

    LocalHeartbeatProcess(nullptr, nullptr, nullptr);
    int marker = 0;
    LocalHeartbeatProcess(&marker, &client, &marker);
    const std::vector<uint8_t> datagram = daemon.Next();
    client.Deinitialize();

    const standin::HeartbeatDatagram d = standin::DecodeHeartbeat(datagram.data(), datagram.size());
    EXPECT_EQ(d.Fault, standin::HeartbeatFault::None);
    EXPECT_EQ(d.Size, 1044u);
    EXPECT_TRUE(d.ZeroHeader);
    EXPECT_EQ(d.ProcessId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(d.ProcessName, "palk");

    // The call with a client wrote its line; the one without wrote none.
    fwtest::DrainLogs();
    const std::vector<std::string> lines =
        servicetest::MessagesStartingWith(fwtest::ReadFile(log.FilePath("dbg")), "local heartbeat");
    EXPECT_EQ(lines.size(), 1u);
}

TEST(HeartbeatDecoder, GoodAndMalformedDatagrams) {
    DaemonHeartbeatInfo good;
    memset(&good, 0, sizeof(good));
    good.ProcessId = 4321;
    strcpy(good.ProcessName, "palk");
    std::vector<uint8_t> bytes(sizeof(good) + 1, 0);
    memcpy(bytes.data(), &good, sizeof(good));

    struct Case {
        const char* name;
        size_t size;
        std::function<void(std::vector<uint8_t>&)> change;
        standin::HeartbeatFault fault;
    };
    const std::vector<Case> cases = {
        {"good", 1044, nullptr, standin::HeartbeatFault::None},
        {"empty", 0, nullptr, standin::HeartbeatFault::WrongSize},
        {"one short", 1043, nullptr, standin::HeartbeatFault::WrongSize},
        {"one long", 1045, nullptr, standin::HeartbeatFault::WrongSize},
        {"header byte", 1044, [](std::vector<uint8_t>& b) { b[15] = 1; }, standin::HeartbeatFault::NonZeroHeader},
        {"unterminated name", 1044, [](std::vector<uint8_t>& b) { memset(b.data() + 20, 'n', 1024); },
         standin::HeartbeatFault::UnterminatedName},
        {"name filling 1023", 1044, [](std::vector<uint8_t>& b) { memset(b.data() + 20, 'n', 1023); },
         standin::HeartbeatFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = bytes;
        if (c.change) c.change(b);
        const standin::HeartbeatDatagram d = standin::DecodeHeartbeat(b.data(), c.size);
        EXPECT_EQ(d.Fault, c.fault);
        EXPECT_EQ(d.Size, c.size);
        if (c.fault == standin::HeartbeatFault::None) {
            EXPECT_EQ(d.ProcessId, 4321u);
            EXPECT_TRUE(d.ZeroHeader);
        }
    }
}

}  // namespace
