// A program exported like palk that defines its own BCTMPrintLog: libkt_link's base
// client logs through it, not through the library's own copy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "KTTransportModule.h"

namespace {
std::mutex g_Mutex;
std::vector<std::string> g_Messages;
}  // namespace

void BCTMPrintLog(const char* Format, ...) {
    char text[2048];
    va_list args;
    va_start(args, Format);
    vsnprintf(text, sizeof(text), Format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Messages.emplace_back(text);
}

TEST(HookBinding, TheProgramsBCTMPrintLogReceivesTheLinksMessages) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);  // nobody listens there: the connection is refused

    KTCTM master;
    ASSERT_EQ(master.Init("127.0.0.1", ntohs(a.sin_port), nullptr, nullptr, nullptr), 0);
    EXPECT_NE(master.ConnectServer(), 0);
    master.Deinit();

    std::lock_guard<std::mutex> lock(g_Mutex);
    bool seen = false;
    for (const std::string& m : g_Messages) seen = seen || m.rfind("BTM, SOCKET, ConnectServer", 0) == 0;
    EXPECT_TRUE(seen) << g_Messages.size();
}
