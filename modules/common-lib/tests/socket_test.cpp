/*
 * Tests the socket wrapper, the daemon heartbeat client and the network card manager against the
 * real kernel over loopback. Small helpers build loopback addresses, read back bound ports and
 * read integer socket options, so each wrapper call is checked against what the kernel actually
 * holds. UdpReceiver stands in for the daemon: the client sends to its port, and the test inspects
 * the raw datagram bytes. The interface tests install FakeQuery or FailingQuery through
 * SetQueryFunction only around GetNetworkCardNumber, then restore the default with nullptr. Later
 * reads are served from the list that this last enumeration stored.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon_service/daemon_client.h"
#include "hardware_manager/network_card_manager.h"
#include "osal/linux_socket.h"

namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port the kernel assigned after a bind to port 0. If getsockname fails, the zeroed
// struct yields 0.
uint16_t PortOf(int fd) {
    sockaddr_in a {};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// v starts at -1, which differs from the 0 and 1 values the tests compare against.
int GetInt(int fd, int level, int name) {
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, level, name, &v, &len);
    return v;
}

// A UDP receiver on 127.0.0.1 at a free port.
class UdpReceiver {
public:
    // Binds to port 0 so the kernel picks a free port. The 10 second receive timeout makes a
    // missing datagram fail the test instead of hanging it.
    UdpReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = Loopback(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~UdpReceiver() { close(fd_); }
    uint16_t port() const { return PortOf(fd_); }
    // Returns one datagram of up to 4096 bytes, or an empty string on timeout or error. The
    // 1044-byte heartbeat fits.
    std::string Receive() {
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }

private:
    // Descriptor owned by this object and closed in the destructor.
    int fd_;
};

// Walks SetOption's (level, name) table and checks each entry's effect through getsockopt or
// fcntl. (1,6) is address reuse and (1,1) is non-blocking from a one-byte flag. (1,3) and (1,2)
// are the receive and send timeouts in milliseconds, (1,4) and (1,5) the send and receive buffers,
// (1,7) linger, (1,8) broadcast, and (2,100) TCP no-delay.
TEST(LinuxSocketTest, OptionTable) {
    LinuxSocket s;
    ASSERT_EQ(s.Create(SPF_INET, ST_STREEAM, SP_TCP), XXX_OK);
    const int fd = static_cast<int>(s.GetDescriptor());
    const int32_t one = 1;  // its first byte (little-endian) turns the switch on
    EXPECT_EQ(s.SetOption(1, 6, reinterpret_cast<const char_t*>(&one), 4), XXX_OK);
    EXPECT_EQ(GetInt(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    const char_t zero = 0;
    EXPECT_EQ(s.SetOption(1, 1, &zero, 1), XXX_OK);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    const char_t on = 1;
    EXPECT_EQ(s.SetOption(1, 1, &on, 1), XXX_OK);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    const int32_t ms = 2500;
    // 2500 ms must arrive as a timeval of 2 s plus 500000 us.
    EXPECT_EQ(s.SetOption(1, 3, reinterpret_cast<const char_t*>(&ms), 4), XXX_OK);
    timeval tv {};
    socklen_t len = sizeof(tv);
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 500000);
    EXPECT_EQ(s.SetOption(1, 2, reinterpret_cast<const char_t*>(&ms), 4), XXX_OK);
    getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 2);
    const int32_t size = 65536;
    EXPECT_EQ(s.SetOption(1, 4, reinterpret_cast<const char_t*>(&size), 4), XXX_OK);
    // EXPECT_GE rather than EQ, because the kernel may enlarge the requested buffer size.
    EXPECT_GE(GetInt(fd, SOL_SOCKET, SO_SNDBUF), size);
    EXPECT_EQ(s.SetOption(1, 5, reinterpret_cast<const char_t*>(&size), 4), XXX_OK);
    EXPECT_GE(GetInt(fd, SOL_SOCKET, SO_RCVBUF), size);
    linger l{1, 3};
    // The whole linger struct is passed as 8 bytes: l_onoff=1, l_linger=3 seconds.
    EXPECT_EQ(s.SetOption(1, 7, reinterpret_cast<const char_t*>(&l), 8), XXX_OK);
    linger got {};
    len = sizeof(got);
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &got, &len);
    EXPECT_EQ(got.l_onoff, 1);
    EXPECT_EQ(got.l_linger, 3);
    EXPECT_EQ(s.SetOption(1, 8, &on, 1), XXX_OK);
    EXPECT_EQ(GetInt(fd, SOL_SOCKET, SO_BROADCAST), 1);
    EXPECT_EQ(s.SetOption(2, 100, &on, 1), XXX_OK);
    EXPECT_EQ(GetInt(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(s.SetOption(2, 100, &zero, 1), XXX_OK);
    EXPECT_EQ(GetInt(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    // Outside the table, or no value.
    EXPECT_EQ(s.SetOption(2, 1, &on, 1), XXX_E_INVALID_ARGUMENT);
    // (1,9) is not an entry, just as (2,1) above is not.
    EXPECT_EQ(s.SetOption(1, 9, &on, 1), XXX_E_INVALID_ARGUMENT);
    // A null value pointer is refused even for a valid entry.
    EXPECT_EQ(s.SetOption(1, 6, nullptr, 1), XXX_E_INVALID_ARGUMENT);
    char_t buf[4];
    long_t buflen = 4;
    // Reading options is not implemented, whatever the entry.
    EXPECT_EQ(s.GetOption(1, 6, buf, &buflen), XXX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(s.Close(), XXX_OK);
    // Close resets the descriptor to -1, so a second Close reports XXX_E_SOCKET_CLOSE.
    EXPECT_EQ(s.GetDescriptor(), -1);
    EXPECT_EQ(s.Close(), XXX_E_SOCKET_CLOSE);
    // A failing system call (no socket any more).
    EXPECT_EQ(s.SetOption(1, 6, &on, 1), XXX_E_SOCKET_OPTION);
}

// Checks the enum-to-system translations, including the fallbacks for out-of-range values. It then
// checks how failures of real operations map to result codes.
TEST(LinuxSocketTest, TranslationsAndErrorMapping) {
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocolFamily(SPF_INET6), AF_INET6);
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocolFamily(SPF_UNIX), AF_UNIX);
    // An unknown family falls back to AF_INET.
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocolFamily(static_cast<SocketProtocolFamily>(9)), AF_INET);
    EXPECT_EQ(BaseSocket::GetSystemSocketType(ST_DATAGRAM), SOCK_DGRAM);
    // An unknown type falls back to SOCK_STREAM.
    EXPECT_EQ(BaseSocket::GetSystemSocketType(static_cast<SocketType>(5)), SOCK_STREAM);
    // Protocols map to the IP protocol numbers for TCP (6) and UDP (17); SP_DEFAULT gives 0.
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocol(SP_TCP), 6);
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocol(SP_UDP), 17);
    EXPECT_EQ(BaseSocket::GetSystemSocketProtocol(SP_DEFAULT), 0);
    EXPECT_EQ(LinuxSocket::GetSystemShutdownStyle(SSS_RECEIVE), SHUT_RD);
    EXPECT_EQ(LinuxSocket::GetSystemShutdownStyle(SSS_SEND), SHUT_WR);
    EXPECT_EQ(LinuxSocket::GetSystemShutdownStyle(SSS_BOTH), SHUT_RDWR);

    // never is never created, so each operation on it fails with that operation's own error code.
    LinuxSocket never;
    const uint8_t byte = 0;
    size_t n = 0;
    sockaddr_in to = Loopback(9);
    EXPECT_EQ(never.SendTo(&byte, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to), &n), XXX_E_SOCKET_SEND);
    EXPECT_EQ(never.Send(&byte, 1, 0, &n), XXX_E_SOCKET_SEND);
    EXPECT_EQ(never.Listen(1), XXX_E_SOCKET_LISTEN);

    // Address in use on loopback.
    LinuxSocket first, second;
    // first listens on a kernel-chosen loopback port. taken names that same port, so second's Bind
    // must fail with address in use.
    ASSERT_EQ(first.Create(SPF_INET, ST_STREEAM, SP_DEFAULT), XXX_OK);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(first.Bind(reinterpret_cast<sockaddr*>(&any), sizeof(any)), XXX_OK);
    ASSERT_EQ(first.Listen(4), XXX_OK);
    sockaddr_in taken = Loopback(PortOf(static_cast<int>(first.GetDescriptor())));
    ASSERT_EQ(second.Create(SPF_INET, ST_STREEAM, SP_DEFAULT), XXX_OK);
    EXPECT_EQ(second.Bind(reinterpret_cast<sockaddr*>(&taken), sizeof(taken)), XXX_E_SOCKET_ADDRESS_IN_USE);
    // An address that is not this machine's.
    sockaddr_in foreign = Loopback(0);
    // An address held by no local interface, so bind fails with address not available.
    inet_pton(AF_INET, "192.0.2.1", &foreign.sin_addr);
    EXPECT_EQ(second.Bind(reinterpret_cast<sockaddr*>(&foreign), sizeof(foreign)), XXX_E_SOCKET_ADDRESS_NOT_AVAILABLE);

    // Connect, accept, send and receive over loopback; then the peer is gone.
    ASSERT_EQ(second.Connect(reinterpret_cast<sockaddr*>(&taken), sizeof(taken)), XXX_OK);
    // Receives the connection that second opened; Accept fills in this wrapper.
    LinuxSocket accepted;
    ASSERT_EQ(first.Accept(&accepted), XXX_OK);
    ASSERT_GE(accepted.GetDescriptor(), 0);
    // After Accept, GetAcceptedAddress holds the peer's address, here the loopback client.
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(first.GetAcceptedAddress()).sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    const uint8_t msg[] = {'p', 'a', 'l', 'k'};
    EXPECT_EQ(second.Send(msg, sizeof(msg), 0, &n), XXX_OK);
    EXPECT_EQ(n, 4u);
    uint8_t in[8] = {};
    EXPECT_EQ(accepted.Receive(in, sizeof(in), 0, &n), XXX_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(accepted.Shutdown(SSS_BOTH), XXX_OK);
    EXPECT_EQ(accepted.Close(), XXX_OK);
    // After the peer's shutdown and close, Receive returns XXX_OK with 0 bytes, the end of the
    // stream.
    EXPECT_EQ(second.Receive(in, sizeof(in), 0, &n), XXX_OK);
    EXPECT_EQ(n, 0u);  // peer closed
    XXX_RESULT r = XXX_OK;
    // The first sends after the peer closed can still succeed, because the kernel learns of the
    // reset only later. The loop therefore retries up to 50 times until the error maps to
    // XXX_E_SOCKET_PIPE. MSG_NOSIGNAL keeps SIGPIPE from ending the test process.
    for (int i = 0; i < 50 && r == XXX_OK; ++i) {
        r = second.Send(msg, sizeof(msg), MSG_NOSIGNAL, &n);
    }
    EXPECT_EQ(r, XXX_E_SOCKET_PIPE);
    // Would block.
    LinuxSocket a, b;
    int pair[2];
    // A Unix stream pair gives two connected descriptors without any network. Open wraps each
    // existing descriptor through ToHandle.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    a.Open(LinuxSocket::ToHandle(pair[0]));
    b.Open(LinuxSocket::ToHandle(pair[1]));
    // FromHandle reverses ToHandle.
    EXPECT_EQ(LinuxSocket::FromHandle(a.GetFDHandle()), pair[0]);
    const char_t on = 1;
    // Option (1,1) with value 1 makes a non-blocking.
    ASSERT_EQ(a.SetOption(1, 1, &on, 1), XXX_OK);
    std::string big(1 << 16, 'x');
    r = XXX_OK;
    // Nobody reads from b, so repeated 64 KiB sends fill the socket buffers. Within 1000 tries the
    // would-block error must map to XXX_E_SOCKET_AGAIN.
    for (int i = 0; i < 1000 && r == XXX_OK; ++i) {
        r = a.Send(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 0, &n);
    }
    EXPECT_EQ(r, XXX_E_SOCKET_AGAIN);
    // A zero-length peek with MSG_DONTWAIT returns at once with XXX_OK.
    EXPECT_EQ(b.Receive(in, 0, MSG_DONTWAIT | MSG_PEEK, &n), XXX_OK);
    a.Close();
    b.Close();
    first.Close();
    second.Close();
    // accepted was closed earlier, so Receive fails with the receive-specific code.
    EXPECT_EQ(accepted.Receive(in, sizeof(in), 0, &n), XXX_E_SOCKET_RECEIVE);
    EXPECT_EQ(never.Accept(&accepted), XXX_E_SOCKET_ACCEPT);
    EXPECT_EQ(never.Connect(reinterpret_cast<sockaddr*>(&taken), sizeof(taken)), XXX_E_SOCKET_CONNECT);
    // Shutdown on a socket that was never created reports XXX_E_SOCKET_CLOSE, not a
    // shutdown-specific code.
    EXPECT_EQ(never.Shutdown(SSS_SEND), XXX_E_SOCKET_CLOSE);
}

// A heartbeat is one 1044-byte UDP datagram. It holds 16 zero bytes, then the process id as 4
// bytes in host order, then the name in a zero-padded field from byte 20 to the end (20 + 1024 =
// 1044).
TEST(DaemonClientTest, HeartbeatBytesOnLoopback) {
    UdpReceiver daemon;
    DaemonClient client;
    ASSERT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", daemon.port(), "palk"), XXX_OK);
    ASSERT_EQ(client.Heartbeat(), XXX_OK);
    std::string got = daemon.Receive();
    ASSERT_EQ(got.size(), 1044u);
    EXPECT_EQ(got.substr(0, 16), std::string(16, '\0'));
    uint32_t pid = 0;
    std::memcpy(&pid, got.data() + 16, 4);
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(got.substr(20, 4), "palk");
    EXPECT_EQ(got.substr(24), std::string(1020, '\0'));
    // Every call sends exactly one datagram.
    ASSERT_EQ(client.Heartbeat(), XXX_OK);
    // A second heartbeat repeats the same bytes.
    EXPECT_EQ(daemon.Receive(), got);
    EXPECT_EQ(client.Deinitialize(), XXX_OK);
}

// Initialize takes only dotted IPv4 text for both the local and the daemon address, and refuses a
// null address or a null name. A failed Initialize leaves no socket, so Heartbeat then fails with
// the send error.
TEST(DaemonClientTest, LongNameIsCutAndBadAddressesRefused) {
    UdpReceiver daemon;
    DaemonClient client;
    EXPECT_EQ(client.Heartbeat(), XXX_E_SOCKET_SEND);  // before Initialize
    for (const char* bad : {"not.an.address", "256.1.1.1", "", "127.0.0.1 ", "::1"}) {
        EXPECT_EQ(client.Initialize(bad, 0, "127.0.0.1", daemon.port(), "x"), XXX_E_INVALID_ARGUMENT) << bad;
        EXPECT_EQ(client.Initialize("127.0.0.1", 0, bad, daemon.port(), "x"), XXX_E_INVALID_ARGUMENT) << bad;
    }
    EXPECT_EQ(client.Initialize(nullptr, 0, "127.0.0.1", 1, "x"), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", 1, nullptr), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(client.Heartbeat(), XXX_E_SOCKET_SEND);  // nothing was made

    std::string name(2000, 'n');
    // The port daemon.port() + 0x10000 still reaches the receiver. The 2000-character name is cut
    // to 1023 characters, and a zero byte stays at offset 1043 (20 + 1023).
    ASSERT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", daemon.port() + 0x10000u, name.c_str()), XXX_OK);
    ASSERT_EQ(client.Heartbeat(), XXX_OK);  // port: low 16 bits
    std::string got = daemon.Receive();
    ASSERT_EQ(got.size(), 1044u);
    EXPECT_EQ(got.substr(20, 1023), std::string(1023, 'n'));
    EXPECT_EQ(got[1043], '\0');
    EXPECT_EQ(client.Deinitialize(), XXX_OK);
}

// Counts the descriptors 0..1023 that fcntl accepts, to detect sockets left open by Initialize.
int CountOpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

// A second Initialize replaces the first socket, so the count grows by one, not two. The newest
// name is the one sent, and Deinitialize brings the count back to where it started.
TEST(DaemonClientTest, SecondInitializeAndFailedBindCloseTheirSockets) {
    UdpReceiver daemon;
    DaemonClient client;
    const int before = CountOpenDescriptors();
    ASSERT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", daemon.port(), "a"), XXX_OK);
    ASSERT_EQ(client.Initialize("127.0.0.1", 0, "127.0.0.1", daemon.port(), "b"), XXX_OK);
    EXPECT_EQ(CountOpenDescriptors(), before + 1);
    ASSERT_EQ(client.Heartbeat(), XXX_OK);
    EXPECT_EQ(daemon.Receive().substr(20, 2), std::string("b\0", 2));
    EXPECT_EQ(client.Deinitialize(), XXX_OK);
    EXPECT_EQ(CountOpenDescriptors(), before);

    // A local port held by a socket without address reuse.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    // holder binds without SO_REUSEADDR, so its port cannot be bound again.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Binding the client's local port to holder's port fails with address in use. The half-made
    // socket is closed again.
    EXPECT_EQ(client.Initialize("127.0.0.1", PortOf(holder), "127.0.0.1", daemon.port(), "c"),
              XXX_E_SOCKET_ADDRESS_IN_USE);
    EXPECT_EQ(CountOpenDescriptors(), before + 1);  // only the holder
    EXPECT_EQ(client.Heartbeat(), XXX_E_SOCKET_SEND);
    close(holder);
}

TEST(NetworkCardManagerTest, EnumeratesLoopback) {
    size_t number = 0;
    ASSERT_EQ(NetworkCardManager::GetNetworkCardNumber(number), XXX_OK);
    ASSERT_GE(number, 1u);
    bool found = false;
    for (size_t i = 0; i < number; ++i) {
        found = found || NetworkCardManager::GetNetworkCardName(i) == "lo";
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx("lo"), "127.0.0.1");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMacEx("lo"), "000000000000");
    uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMacEx2("lo", mac, 6), XXX_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), 6), std::string(6, '\0'));
    char ip[10];
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx2("lo", ip, sizeof(ip)), XXX_OK);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx2("lo", ip, 9), XXX_E_INVALID_ARGUMENT);
    // Name lookups are case-sensitive, and an unknown name gives an empty string.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx("LO"), "");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx2("no-such-card", ip, sizeof(ip)),
              static_cast<XXX_RESULT>(XXX_E_INVALID_ARGUMENT));
    uint8_t five[5] = {7, 7, 7, 7, 7};
    // A 5-byte buffer is too small for a hardware address, and index number is one past the end.
    // Both are refused; five[0] staying 7 shows the short buffer was not written.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMac2(0, five, 5), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMac2(number, mac, 6), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(five[0], 7);
    // An out-of-range index gives empty text rather than an error.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardName(number), "");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddr(number), "");
}

// Twenty interfaces "if0" ... "if19"; the odd ones have no address and "if3" no
// hardware address.
int FakeQuery(int, unsigned long request, void* argument) {
    // For SIOCGIFCONF it fills as many of the 20 names as the caller's buffer has room for, and
    // reports the bytes used back in ifc_len.
    if (request == SIOCGIFCONF) {
        ifconf* conf = static_cast<ifconf*>(argument);
        const int room = conf->ifc_len / static_cast<int>(sizeof(ifreq));
        const int n = room < 20 ? room : 20;
        for (int i = 0; i < n; ++i) {
            std::memset(&conf->ifc_req[i], 0, sizeof(ifreq));
            std::snprintf(conf->ifc_req[i].ifr_name, IFNAMSIZ, "if%d", i);
        }
        conf->ifc_len = n * static_cast<int>(sizeof(ifreq));
        return 0;
    }
    ifreq* req = static_cast<ifreq*>(argument);
    // The interface number is parsed after the two-character "if" prefix.
    const int index = std::atoi(req->ifr_name + 2);
    if (request == SIOCGIFHWADDR) {
        // Only if3 fails the hardware-address query.
        if (index == 3) return -1;
        // The last byte is the interface number, so each record can be told apart; if4 gives
        // a0b1c2d3e404.
        const unsigned char mac[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, static_cast<unsigned char>(index)};
        std::memcpy(req->ifr_hwaddr.sa_data, mac, 6);
        return 0;
    }
    // Odd interfaces fail every address-type query.
    if (index % 2 == 1) return -1;
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&req->ifr_addr);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(request == SIOCGIFADDR ? (0x0A000000u | static_cast<uint32_t>(index)) : 0xFFFFFF00u);
    return 0;
}

// Fails every request with EINVAL.
int FailingQuery(int, unsigned long, void*) {
    errno = EINVAL;
    return -1;
}

// Twenty fake interfaces check that more than 16 are kept. Each interface must have its own
// record, so a failed query empties only that interface's entry.
TEST(NetworkCardManagerTest, EveryInterfaceListedWithItsOwnRecord) {
    NetworkCardManager::SetQueryFunction(&FakeQuery);
    size_t number = 0;
    const XXX_RESULT rc = NetworkCardManager::GetNetworkCardNumber(number);
    NetworkCardManager::SetQueryFunction(nullptr);
    ASSERT_EQ(rc, XXX_OK);
    ASSERT_EQ(number, 20u);  // more than 16
    EXPECT_EQ(NetworkCardManager::GetNetworkCardName(0), "if19");  // reverse of the system's order
    EXPECT_EQ(NetworkCardManager::GetNetworkCardName(19), "if0");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx("if2"), "10.0.0.2");
    // A failed query leaves that interface's text empty, not the neighbour's.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx("if3"), "");
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMacEx("if3"), "");
    // The text form is lowercase hex with no separators.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMacEx("if4"), "a0b1c2d3e404");
    uint8_t mac[6] = {};
    // A failed hardware query makes the byte form refuse that interface.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardMacEx2("if3", mac, 6), XXX_E_INVALID_ARGUMENT);
    ASSERT_EQ(NetworkCardManager::GetNetworkCardMacEx2("if17", mac, 6), XXX_OK);
    EXPECT_EQ(mac[0], 0xA0);
    EXPECT_EQ(mac[5], 17);
    char ip[16];
    EXPECT_EQ(NetworkCardManager::GetNetworkCardIpAddrEx2("if1", ip, sizeof(ip)), XXX_OK);
    // A failed address query still returns XXX_OK, with empty text.
    EXPECT_STREQ(ip, "");

    // The list cannot be read: nothing is listed and Number is left alone.
    NetworkCardManager::SetQueryFunction(&FailingQuery);
    // Preset to 99 so the test can see that a failed enumeration leaves the count unwritten.
    number = 99;
    const XXX_RESULT failed = NetworkCardManager::GetNetworkCardNumber(number);
    NetworkCardManager::SetQueryFunction(nullptr);
    EXPECT_EQ(failed, XXX_E_FAIL);
    EXPECT_EQ(number, 99u);
    // A failed enumeration also clears the list kept from the previous one.
    EXPECT_EQ(NetworkCardManager::GetNetworkCardName(0), "");
}

// GetDigial maps hex digits of either case to 0..15; any other character gives 0.
TEST(NetworkCardManagerTest, HexDigits) {
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (int i = 0; digits[i]; ++i) {
        EXPECT_EQ(NetworkCardManager::GetDigial(digits[i]), values[i]);
    }
    EXPECT_EQ(NetworkCardManager::GetDigial('g'), 0);
    EXPECT_EQ(NetworkCardManager::GetDigial(':'), 0);
}

}  // namespace
