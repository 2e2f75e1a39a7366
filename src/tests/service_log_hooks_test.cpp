// The link log hooks of palk: one debug line per message, the prefix followed by the
// text cut to 2,047 characters, nothing in the run file. Linked like palk (the link
// library first, palk_core whole, symbols exported).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BaseTransportModule.h"
#include "KTTransportModule.h"
#include "deep_learning_process_server.h"
#include "service_test_util.h"
#include "test_util.h"

namespace {

struct Hook {
    const char* prefix;
    BTMLogFunc function;
};

const std::vector<Hook> kHooks = {
    {"BCTMPrintLog, ", BCTMPrintLog},
    {"BSTMPrintLog, ", BSTMPrintLog},
    {"PALKBSTMPrintLog, ", PalkBSTMPrintLog},
};

// The dbg messages that begin with the hook's prefix.
std::vector<std::string> HookLines(const fwtest::ScopedLogRoot& log, const std::string& prefix) {
    fwtest::DrainLogs();
    return servicetest::MessagesStartingWith(fwtest::ReadFile(log.FilePath("dbg")), prefix);
}

TEST(LinkLogHooks, TextCutTo2047CharactersAfterThePrefix) {
    const std::string long3000(3000, 'x');
    const std::string exact2047(2047, 'y');
    for (const Hook& hook : kHooks) {
        SCOPED_TRACE(hook.prefix);
        fwtest::ScopedLogRoot log;
        hook.function("%s", long3000.c_str());
        hook.function("%s", exact2047.c_str());
        hook.function("%s", std::string(2046, 'z').c_str());
        const std::vector<std::string> lines = HookLines(log, hook.prefix);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], hook.prefix + std::string(2047, 'x'));
        EXPECT_EQ(lines[1], hook.prefix + exact2047);
        EXPECT_EQ(lines[2], hook.prefix + std::string(2046, 'z'));
    }
}

TEST(LinkLogHooks, FormatsOnceEmptyFormatGivesThePrefixAlone) {
    for (const Hook& hook : kHooks) {
        SCOPED_TRACE(hook.prefix);
        fwtest::ScopedLogRoot log;
        hook.function("");
        hook.function("BTM, SOCKET, %s", "ConnectServer, connect failed, errno: 111, times:1, retry connect");
        hook.function("%d-%s-%u", -5, "a", 7u);
        const std::vector<std::string> lines = HookLines(log, hook.prefix);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             hook.prefix,
                             hook.prefix +
                                 std::string("BTM, SOCKET, ConnectServer, connect failed, errno: 111, times:1, "
                                             "retry connect"),
                             hook.prefix + std::string("-5-a-7")}));
        // Debug lines only: nothing in the run file.
        EXPECT_EQ(fwtest::ReadFile(log.FilePath("run")).find(hook.prefix), std::string::npos);
    }
}

// A KTCTM whose connection is refused logs through the program's hook: this program
// links palk's hooks, so the lines come from them (the library binds the hooks of the
// program that loaded it).
TEST(LinkLogHooks, KTLinkLogsThroughTheProgramsHooks) {
    fwtest::ScopedLogRoot log;
    const int port = [] {
        // A loopback port with no listener.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        close(fd);
        return static_cast<int>(ntohs(a.sin_port));
    }();
    KTCTM master;
    ASSERT_EQ(master.Init("127.0.0.1", port, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(master.ConnectServer(), 0);
    master.Deinit();
    EXPECT_TRUE(servicetest::AnyContains(HookLines(log, "BCTMPrintLog, "), "BTM, SOCKET, ConnectServer"));
}

}  // namespace
