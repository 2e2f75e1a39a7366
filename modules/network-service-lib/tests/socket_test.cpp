/*
 * Exercises the socket library through its C entry points: the errno-to-code map, the fixed
 * 1024-slot server table with its free and used index lists, the address-keyed list of outgoing
 * connections, and real TCP and UDP sockets on loopback. The SocketTest fixture registers Sink as
 * the library's log function before each test and registers nullptr after it, so each test can
 * check which lines were logged and at which level. Table tests use descriptor numbers that cannot
 * be open, except the test that must see removal close real descriptors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common_log.h"
#include "socket.h"
#include "socket_buffer.h"
#include "socket_client.h"
#include "socket_error.h"
#include "socket_fd.h"
#include "socket_log.h"

namespace {

// Each logged line as (level, formatted text), appended by Sink in call order and cleared by each
// SetUp; tests index into it, so the order of log calls matters.
std::vector<std::pair<int, std::string>> g_lines;

// Formats the library's printf-style arguments into a fixed stack buffer; vsnprintf cuts anything
// past 8999 characters and always terminates, so an overlong line is truncated rather than written
// past the buffer.
void Sink(wenkm_log_level_t level, const char* format, ...) {
    char buffer[9000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_lines.emplace_back(static_cast<int>(level), buffer);
}

// Base fixture: Sink must be registered before the call under test for its lines to be captured,
// and TearDown registers nullptr in its place.
class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        SocketRegisterLogImageFunc(&Sink);
    }
    void TearDown() override { SocketRegisterLogImageFunc(nullptr); }
};

// F_GETFD fails with -1 for a descriptor that is not open, so this tells whether the library
// closed a descriptor without changing its flags.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Descriptor numbers that can never be open (beyond any descriptor limit), for tables
// whose reset closes what they hold.
constexpr int kFakeFd = 20000000;

// ---- errno map ---------------------------------------------------------------------

TEST_F(SocketTest, ErrnoMap) {
    // Each errno value the library maps, paired with the code it must return; the loop sets errno
    // itself because SocketGetErrorCode takes no argument and reads errno.
    const std::vector<std::pair<int, int>> table = {
        {EPERM, 41},        {EBADF, 16},        {EAGAIN, 42},     {EFAULT, 9},         {EINVAL, 11},
        {ENOTSOCK, 15},     {ENOPROTOOPT, 13},  {EAFNOSUPPORT, 18}, {EADDRINUSE, 23},  {EADDRNOTAVAIL, 1},
        {ENETUNREACH, 22},  {EISCONN, 19},      {ETIMEDOUT, 20},  {ECONNREFUSED, 21},  {EALREADY, 24},
        {EINPROGRESS, 10},
    };
    for (const auto& [err, code] : table) {
        errno = err;
        EXPECT_EQ(SocketGetErrorCode(), code) << "errno " << err;
    }
    // Mapped values log nothing. Only an unmapped errno (ENOMEM here) yields SOCKET_OTHER_CODE
    // plus exactly one warning, whose text carries the raw errno number and starts with '['.
    EXPECT_TRUE(g_lines.empty());
    errno = ENOMEM;
    EXPECT_EQ(SocketGetErrorCode(), SOCKET_OTHER_CODE);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].first, LOG_LEVEL_WARNING);
    EXPECT_NE(g_lines[0].second.find("Other error code is 12\n"), std::string::npos);
    EXPECT_EQ(g_lines[0].second.rfind("[", 0), 0u);
}

// ---- Server tables -----------------------------------------------------------------

class TableTest : public SocketTest {
protected:
    // The table is heap-allocated because it holds the 1024 slots these tests count; SocketFDInit
    // must succeed before any test touches its lists.
    void SetUp() override {
        SocketTest::SetUp();
        table_.reset(new ServerSocketFDInfo);
        ASSERT_EQ(SocketFDInit(table_.get()), SOCKET_OK);
    }
    // RemoveServerSocket runs even when a test added no server; the allocator hook is reset so
    // that a test that made calloc fail cannot affect later tests.
    void TearDown() override {
        RemoveServerSocket(table_.get());
        SocketBufferSetAllocFunc(nullptr);
        SocketTest::TearDown();
    }
    // Walks the free list from FirstFree through each slot's NextIndex until SOCKET_INDEX_NONE,
    // returning slot indices in list order.
    std::vector<int> FreeList() const {
        std::vector<int> out;
        for (int i = table_->FirstFree; i != SOCKET_INDEX_NONE; i = table_->SocketInfo[i].NextIndex) out.push_back(i);
        return out;
    }
    std::unique_ptr<ServerSocketFDInfo> table_;
};

// A fresh table chains all 1024 slots in index order: FirstFree 0, LastFree 1023, no predecessor
// for slot 0, an empty used list, and the table itself marked unused.
TEST_F(TableTest, FreshTableListsEverySlotInOrder) {
    std::vector<int> free = FreeList();
    ASSERT_EQ(free.size(), 1024u);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(free[static_cast<size_t>(i)], i);
    EXPECT_EQ(table_->LastFree, 1023);
    EXPECT_EQ(table_->SocketInfo[0].PreIndex, SOCKET_INDEX_NONE);
    EXPECT_EQ(table_->FirstUse, SOCKET_INDEX_NONE);
    EXPECT_EQ(table_->LastUse, SOCKET_INDEX_NONE);
    EXPECT_EQ(table_->UseFlag, SOCKET_FD_NO_USE);
}

// Freed slots go to the tail of the free list, so a new client takes the next never-used slot.
// Trace: fd+10 and fd+11 take slots 0 and 1; removing fd+10 appends slot 0 after 1023, so LastFree
// becomes 0; fd+12 then takes slot 2 from the head, and the used list runs 1 then 2.
TEST_F(TableTest, SlotsAreReusedOnlyAfterEverySlotFreedBefore) {
    ASSERT_EQ(AddServerSocket(table_.get(), kFakeFd, 5000), SOCKET_OK);
    ClientSocketFDInfo* a = AddClientSocket(table_.get(), kFakeFd + 10);
    ClientSocketFDInfo* b = AddClientSocket(table_.get(), kFakeFd + 11);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a - table_->SocketInfo, 0);
    EXPECT_EQ(b - table_->SocketInfo, 1);
    EXPECT_EQ(a->SocketBufferSize, SOCKET_CLIENT_BUFFER_SIZE);
    ASSERT_NE(a->SocketBuffer, nullptr);
    EXPECT_EQ(SearchSocketIndex(table_.get(), kFakeFd + 11), 1);

    EXPECT_EQ(RemoveClientSocket(table_.get(), kFakeFd + 10), SOCKET_OK);
    EXPECT_EQ(table_->LastFree, 0);
    // Removal frees the slot's receive buffer and nulls the pointer, seen through a, which still
    // points into the table's slot array.
    EXPECT_EQ(a->SocketBuffer, nullptr);
    ClientSocketFDInfo* c = AddClientSocket(table_.get(), kFakeFd + 12);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c - table_->SocketInfo, 2);
    EXPECT_EQ(table_->ClientNum, 2);
    EXPECT_EQ(table_->FirstUse, 1);
    EXPECT_EQ(table_->LastUse, 2);
    // The highest descriptor ever added stays after that client has left.
    EXPECT_EQ(RemoveClientSocket(table_.get(), kFakeFd + 12), SOCKET_OK);
    EXPECT_EQ(table_->MaxSocketFd, kFakeFd + 12);
    int max_fd = 0;
    // GetMaxFdByServerSocket reports the recorded maximum; it is not lowered when the client
    // holding it leaves.
    EXPECT_EQ(GetMaxFdByServerSocket(table_.get(), &max_fd), SOCKET_OK);
    EXPECT_EQ(max_fd, kFakeFd + 12);

    // Unknown descriptors and a null table fail with distinct codes; lookups of an absent
    // descriptor give SOCKET_INDEX_NONE or nullptr, and a null table gives server descriptor 0.
    EXPECT_EQ(RemoveClientSocket(table_.get(), kFakeFd + 99), SOCKET_CLIENT_SOCEKT_NO_EXIST);
    EXPECT_EQ(RemoveClientSocket(nullptr, kFakeFd), SOCKET_SERVER_SOCEKT_NO_EXIST);
    EXPECT_EQ(SearchSocketIndex(table_.get(), kFakeFd + 99), SOCKET_INDEX_NONE);
    EXPECT_EQ(SocketGetClientFDInfo(table_.get(), kFakeFd + 11), b);
    EXPECT_EQ(SocketGetClientFDInfo(table_.get(), kFakeFd + 10), nullptr);
    EXPECT_EQ(SocketGetServerSocketFD(table_.get()), kFakeFd);
    EXPECT_EQ(SocketGetServerSocketFD(nullptr), 0);
}

// Fills every slot: the 1025th add returns nullptr, ClientNum stays 1024 and both ends of the free
// list are SOCKET_INDEX_NONE.
TEST_F(TableTest, TheClientBeyond1024GetsNoSlot) {
    ASSERT_EQ(AddServerSocket(table_.get(), kFakeFd, 5000), SOCKET_OK);
    for (int i = 0; i < 1024; ++i) ASSERT_NE(AddClientSocket(table_.get(), kFakeFd + 1 + i), nullptr) << i;
    EXPECT_EQ(AddClientSocket(table_.get(), kFakeFd + 5000), nullptr);
    EXPECT_EQ(table_->ClientNum, 1024);
    EXPECT_EQ(table_->FirstFree, SOCKET_INDEX_NONE);
    EXPECT_EQ(table_->LastFree, SOCKET_INDEX_NONE);
    // One leaves; its slot is the one free slot.
    EXPECT_EQ(RemoveClientSocket(table_.get(), kFakeFd + 1 + 500), SOCKET_OK);
    ClientSocketFDInfo* again = AddClientSocket(table_.get(), kFakeFd + 6000);
    ASSERT_NE(again, nullptr);
    // With the free list empty, freed slot 500 becomes both its head and tail, so the next add
    // must land there.
    EXPECT_EQ(again - table_->SocketInfo, 500);
}

// Replacement allocator that always returns nullptr, to drive the receive-buffer allocation down
// its failure path.
void* FailingCalloc(size_t, size_t) { return nullptr; }

// A failed buffer allocation must leave the slot on the free list: ClientNum stays 0, slot 0 stays
// first free and unused, and the used list stays empty.
TEST_F(TableTest, ASlotWithoutReceiveBufferFailsTheAddAndChangesNothing) {
    ASSERT_EQ(AddServerSocket(table_.get(), kFakeFd, 5000), SOCKET_OK);
    SocketBufferSetAllocFunc(&FailingCalloc);
    EXPECT_EQ(AddClientSocket(table_.get(), kFakeFd + 1), nullptr);
    EXPECT_EQ(table_->ClientNum, 0);
    EXPECT_EQ(table_->FirstFree, 0);
    EXPECT_EQ(table_->FirstUse, SOCKET_INDEX_NONE);
    EXPECT_EQ(table_->SocketInfo[0].UseFlag, SOCKET_FD_NO_USE);
    ClientSocketFDInfo slot{};
    EXPECT_EQ(MallocClientSocketBuffer(&slot), SOCKET_MALLOC_FAILED);
    EXPECT_EQ(MallocClientSocketBuffer(nullptr), SOCKET_POINT_NULL);
    EXPECT_EQ(FreeClientSocketBuffer(nullptr), SOCKET_POINT_NULL);
    // Registering nullptr brings back the default allocator, after which the same descriptor can
    // be added.
    SocketBufferSetAllocFunc(nullptr);
    EXPECT_NE(AddClientSocket(table_.get(), kFakeFd + 1), nullptr);
}

// Counts slots that still hold ProtocolData when the table's FreeProtocolData hook is called on
// them; it only counts.
int g_freed_protocol_data = 0;
void CountFree(ClientSocketFDInfo* slot) {
    if (slot->ProtocolData != nullptr) ++g_freed_protocol_data;
}

// Uses socketpair descriptors with the peer ends closed at once, so IsOpen can show that
// RemoveServerSocket closes the listening descriptor and each client's, calls FreeProtocolData for
// the slot with data, keeps the hook, and returns all 1024 slots to the free list.
TEST_F(TableTest, ServerAddAndRemoveCloseWhatTheTableHolds) {
    int server[2], client[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, server), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, client), 0);
    close(server[1]);
    close(client[1]);
    table_->FreeProtocolData = &CountFree;
    g_freed_protocol_data = 0;
    ASSERT_EQ(AddServerSocket(table_.get(), server[0], 7000), SOCKET_OK);
    ClientSocketFDInfo* slot = AddClientSocket(table_.get(), client[0]);
    ASSERT_NE(slot, nullptr);
    slot->ProtocolData = std::malloc(28);
    // The same descriptor and port again: nothing changes.
    EXPECT_EQ(AddServerSocket(table_.get(), server[0], 7000), SOCKET_OK);
    EXPECT_EQ(table_->ClientNum, 1);
    EXPECT_TRUE(IsOpen(client[0]));
    EXPECT_EQ(RemoveServerSocket(table_.get()), SOCKET_OK);
    EXPECT_FALSE(IsOpen(client[0]));
    EXPECT_FALSE(IsOpen(server[0]));
    EXPECT_EQ(g_freed_protocol_data, 1);
    EXPECT_EQ(table_->UseFlag, SOCKET_FD_NO_USE);
    EXPECT_EQ(table_->FreeProtocolData, &CountFree);  // the hook stays
    EXPECT_EQ(FreeList().size(), 1024u);
}

// Client entries are appended after the count entries the caller already filled, in used-list
// order, each with the given events. Trace: clients 1, 2 and 3 take slots 0, 1 and 2; removing 2
// frees slot 1; client 4 takes slot 3; the used list is 0, 2, 3, so entries 1 to 3 are fd+1, fd+3
// and fd+4.
TEST_F(TableTest, PollEntriesFollowTheUsedList) {
    pollfd fds[4];
    int count = 0;
    // A null table is reported as no server; an initialized table with no server added reports
    // SOCKET_CLIENT_SOCEKT_NO_EXIST.
    EXPECT_EQ(GetPollFdsByServerSocket(nullptr, fds, 4, &count, POLLIN), SOCKET_SERVER_SOCEKT_NO_EXIST);
    EXPECT_EQ(GetPollFdsByServerSocket(table_.get(), fds, 4, &count, POLLIN), SOCKET_CLIENT_SOCEKT_NO_EXIST);
    ASSERT_EQ(AddServerSocket(table_.get(), kFakeFd, 5000), SOCKET_OK);
    AddClientSocket(table_.get(), kFakeFd + 1);
    AddClientSocket(table_.get(), kFakeFd + 2);
    AddClientSocket(table_.get(), kFakeFd + 3);
    RemoveClientSocket(table_.get(), kFakeFd + 2);
    AddClientSocket(table_.get(), kFakeFd + 4);
    // The listening descriptor first, then the clients.
    fds[0].fd = kFakeFd;
    fds[0].events = POLLIN;
    count = 1;
    ASSERT_EQ(GetPollFdsByServerSocket(table_.get(), fds, 4, &count, POLLIN | POLLOUT), SOCKET_OK);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(fds[1].fd, kFakeFd + 1);
    EXPECT_EQ(fds[2].fd, kFakeFd + 3);
    EXPECT_EQ(fds[3].fd, kFakeFd + 4);
    EXPECT_EQ(fds[3].events, POLLIN | POLLOUT);
    // Starting at 2 leaves room for only 2 of the 3 clients in 4 entries, so the call fails with
    // SOCKET_BUFFER_NO_ENOUGH and count is still 2 afterwards.
    count = 2;
    EXPECT_EQ(GetPollFdsByServerSocket(table_.get(), fds, 4, &count, POLLIN), SOCKET_BUFFER_NO_ENOUGH);
    EXPECT_EQ(count, 2);
}

// With one client, the used-slot dump gives one line, the server dump two summary lines, and the
// free dump 1024 lines here, the last naming the free list's first and last index.
TEST_F(TableTest, Dumps) {
    ASSERT_EQ(AddServerSocket(table_.get(), kFakeFd, 5000), SOCKET_OK);
    AddClientSocket(table_.get(), kFakeFd + 1);
    g_lines.clear();
    ShowClientUseSocket(table_.get());
    ShowServerSocket(table_.get());
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_NE(g_lines[0].second.find("Client use index 0, client fd is 20000001, Pre 65535, Next 65535\n"),
              std::string::npos);
    EXPECT_NE(g_lines[1].second.find("Client number 1, first use 0, last use 0\n"), std::string::npos);
    EXPECT_NE(g_lines[2].second.find("Socket fd 20000000, client free index 1\n"), std::string::npos);
    g_lines.clear();
    ShowClientFreeSocket(table_.get());
    EXPECT_EQ(g_lines.size(), 1024u);
    EXPECT_NE(g_lines.back().second.find("First free 1, Last free 1023\n"), std::string::npos);
}

// ---- Outgoing connection lists -----------------------------------------------------

int g_hook_result = 0;
// Entry-init hook for SocketAddClientToList: a nonzero g_hook_result is returned without
// allocating; otherwise it fills InfoHead and a 64-byte receive buffer and returns 0, or 32 if
// InfoHead could not be allocated.
int MakeHead(ClientInfoList* entry) {
    if (g_hook_result != 0) return g_hook_result;
    entry->InfoHead = std::malloc(28);
    entry->RcvBuffer = static_cast<char*>(std::malloc(64));
    entry->RcvBufferSize = 64;
    return entry->InfoHead != nullptr ? 0 : 32;
}

// Pipe read ends give real descriptors whose closing IsOpen can see; the second entry is added
// with descriptor -1, and both writers are closed at once.
TEST_F(SocketTest, ClientListKeyedByAddress) {
    ClientInfoListHead head;
    SocketInitClientHead(&head);
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    close(a[1]);
    close(b[1]);
    g_hook_result = 0;
    EXPECT_EQ(SocketAddClientToList(&head, "10.0.0.1", a[0], &MakeHead), SOCKET_OK);
    EXPECT_EQ(SocketAddClientToList(&head, "10.0.0.2", -1, &MakeHead), SOCKET_OK);
    EXPECT_EQ(head.ClientNumber, 2);
    ClientInfoList* first = nullptr;
    ASSERT_EQ(SocketFindClientList(&head, "10.0.0.1", &first), SOCKET_OK);
    ASSERT_NE(first, nullptr);
    void* info = first->InfoHead;
    // Same address and descriptor: nothing changes.
    EXPECT_EQ(SocketAddClientToList(&head, "10.0.0.1", a[0], &MakeHead), SOCKET_OK);
    EXPECT_EQ(head.ClientNumber, 2);
    EXPECT_TRUE(IsOpen(a[0]));
    // Another descriptor: the old one is closed, the entry and its buffers stay.
    EXPECT_EQ(SocketAddClientToList(&head, "10.0.0.1", b[0], &MakeHead), SOCKET_OK);
    EXPECT_FALSE(IsOpen(a[0]));
    EXPECT_EQ(first->ClientSocketFd, b[0]);
    EXPECT_EQ(first->InfoHead, info);
    EXPECT_EQ(head.ListFirst, first);
    EXPECT_EQ(SocketClientExist(&head, "10.0.0.1"), 1);
    EXPECT_EQ(SocketClientExist(&head, "10.0.0.3"), 0);
    EXPECT_EQ(SocketClientExist(nullptr, "10.0.0.1"), 0);

    g_lines.clear();
    EXPECT_EQ(SocketShowClientList(&head), SOCKET_OK);
    // The number of lines two entries produce, fixed so a change in the dump's format shows up.
    EXPECT_EQ(g_lines.size(), 7u);

    // Absent address: 0 and nothing changes.
    EXPECT_EQ(SockeRemoveClientFromList(&head, "10.9.9.9"), SOCKET_OK);
    EXPECT_EQ(head.ClientNumber, 2);
    // Removing the first entry closes its current descriptor b[0], leaving the second entry as
    // both head and tail.
    EXPECT_EQ(SockeRemoveClientFromList(&head, "10.0.0.1"), SOCKET_OK);
    EXPECT_FALSE(IsOpen(b[0]));
    EXPECT_EQ(head.ClientNumber, 1);
    EXPECT_EQ(head.ListFirst, head.ListTail);
    EXPECT_STREQ(head.ListFirst->ServerIP, "10.0.0.2");

    // A failing hook: the entry is not added.
    g_hook_result = 32;
    // The hook's nonzero result is returned unchanged and no entry is added.
    EXPECT_EQ(SocketAddClientToList(&head, "10.0.0.5", -1, &MakeHead), 32);
    EXPECT_EQ(head.ClientNumber, 1);
    g_hook_result = 0;
    // An address text that does not fit the 40-byte key.
    EXPECT_EQ(SocketAddClientToList(&head, std::string(40, '1').c_str(), -1, nullptr), SOCKET_IP_ADDRESS_VALID);
    EXPECT_EQ(SocketAddClientToList(nullptr, "1.1.1.1", -1, nullptr), SOCKET_POINT_NULL);

    // Removing all entries resets the count and both list ends; calls with null arguments then
    // fail with SOCKET_POINT_NULL.
    EXPECT_EQ(SockeRemoveAllClientFromList(&head), SOCKET_OK);
    EXPECT_EQ(head.ClientNumber, 0);
    EXPECT_EQ(head.ListFirst, nullptr);
    EXPECT_EQ(head.ListTail, nullptr);
    EXPECT_EQ(SockeRemoveClientByClientInfo(&head, nullptr), SOCKET_POINT_NULL);
    EXPECT_EQ(SocketFindClientList(nullptr, "x", &first), SOCKET_POINT_NULL);
}

// ---- Sockets -----------------------------------------------------------------------

int BoundPort(int fd) {
    // getsockname reads back the port the kernel chose for a bind to port 0; its result is not
    // checked, so a failure leaves the zeroed struct and returns port 0.
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    return ntohs(addr.sin_port);
}

// Port 0 lets the kernel choose; the keepalive option must leave the listener non-blocking with
// SO_KEEPALIVE set. poll with a 5-second limit waits for the pending connection and then for the
// data before accept and recv.
TEST_F(SocketTest, ListenAndConnectOnLoopback) {
    int server = -1;
    ASSERT_EQ(TCPServerInit("127.0.0.1", 0, &server, SOCKET_OPTION_KEEPALIVE), SOCKET_OK);
    const int port = BoundPort(server);
    ASSERT_GT(port, 0);
    EXPECT_NE(fcntl(server, F_GETFL) & O_NONBLOCK, 0);
    int keepalive = 0;
    socklen_t length = sizeof(keepalive);
    getsockopt(server, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &length);
    EXPECT_EQ(keepalive, 1);

    int client = -1;
    ASSERT_EQ(TCPConnectServer("127.0.0.1", port, &client), SOCKET_OK);
    pollfd pfd{server, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    int accepted = accept(server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(send(client, "ping", 4, 0), 4);
    char buf[4];
    pfd = {accepted, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    EXPECT_EQ(recv(accepted, buf, 4, 0), 4);
    close(accepted);
    close(client);
    close(server);

    int blocking = -1;
    // SOCKET_OPTION_BLOCKING leaves O_NONBLOCK clear, and a null address is accepted.
    ASSERT_EQ(TCPServerInit(nullptr, 0, &blocking, SOCKET_OPTION_BLOCKING), SOCKET_OK);
    EXPECT_EQ(fcntl(blocking, F_GETFL) & O_NONBLOCK, 0);
    // The port is taken: the bind's error through the map.
    int again = -1;
    EXPECT_EQ(TCPServerInit("127.0.0.1", BoundPort(blocking), &again, 0), SOCKET_EADDRINUSE);
    close(blocking);
    EXPECT_EQ(TCPServerInit("not-an-address", 0, &again, 0), SOCKET_IP_ADDRESS_VALID);
}

// The descriptor probe runs before and after the call: if TCPConnectServer kept its socket open,
// the next dup would return a higher number than probe. result keeping -7 shows a failed connect
// does not write the output.
TEST_F(SocketTest, RefusedConnectIsReportedAs21AndLeavesNoSocket) {
    // A bound port that does not listen refuses connections.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const int port = BoundPort(holder);

    int probe = dup(0);  // the lowest free descriptor before the call
    close(probe);
    int result = -7;
    EXPECT_EQ(TCPConnectServer("127.0.0.1", port, &result), SOCKET_ECONNREFUSED);
    EXPECT_EQ(result, -7);
    int after = dup(0);
    EXPECT_EQ(after, probe);  // the failed socket was closed
    close(after);
    close(holder);

    // An octet above 255 is refused as an address; a null address is a null-pointer error.
    EXPECT_EQ(TCPConnectServer("300.1.1.1", port, &result), SOCKET_IP_ADDRESS_VALID);
    EXPECT_EQ(TCPConnectServer(nullptr, port, &result), SOCKET_POINT_NULL);
}

TEST_F(SocketTest, ConnectThatNeverCompletesTimesOutWith4) {
    // A listener with a full accept queue drops further handshakes.
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(server, 0), 0);
    const int port = BoundPort(server);
    std::vector<int> queued;
    int result = -1;
    int rc = SOCKET_OK;
    // Stops at the first failure; each connect that succeeded sits in the accept queue and is
    // closed at the end.
    for (int i = 0; i < 4 && rc == SOCKET_OK; ++i) {
        rc = TCPConnectServer("127.0.0.1", port, &result);
        if (rc == SOCKET_OK) queued.push_back(result);
    }
    // The connect gives up with SOCKET_SOCKET_CONNECT_FAILED and logs a line saying it finished 5
    // reconnect attempts.
    EXPECT_EQ(rc, SOCKET_SOCKET_CONNECT_FAILED);
    bool gave_up = false;
    for (const auto& line : g_lines) {
        if (line.second.find("connect failed, and finish re connect times:5") != std::string::npos) gave_up = true;
    }
    EXPECT_TRUE(gave_up);
    for (int fd : queued) close(fd);
    close(server);
}

// Port 0 makes the kernel choose; the client socket must have SO_BROADCAST set.
TEST_F(SocketTest, UdpSocketsAndAddresses) {
    int server = -1;
    ASSERT_EQ(BroadcastServerInit(0, &server), SOCKET_OK);
    EXPECT_GT(BoundPort(server), 0);
    close(server);
    int client = -1;
    ASSERT_EQ(BroadcastConnectServerInit(0, &client), SOCKET_OK);
    int broadcast = 0;
    socklen_t length = sizeof(broadcast);
    getsockopt(client, SOL_SOCKET, SO_BROADCAST, &broadcast, &length);
    EXPECT_EQ(broadcast, 1);
    close(client);

    sockaddr_in addr{};
    // GetIpV4SockAddrInfo stores the port and address in network byte order, as ntohs and ntohl
    // read them back.
    EXPECT_EQ(GetIpV4SockAddrInfo("127.0.0.1", 4321, &addr), SOCKET_OK);
    EXPECT_EQ(ntohs(addr.sin_port), 4321);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(GetIpV4SockAddrInfo("1.2.3", 1, &addr), SOCKET_OK);  // inet_aton's short form
    EXPECT_EQ(GetIpV4SockAddrInfo("a.b.c.d", 1, &addr), SOCKET_IP_ADDRESS_VALID);
    // The rejection logs a line that names the address text.
    EXPECT_NE(g_lines.back().second.find("Ip address a.b.c.d is valid\n"), std::string::npos);

    // -1 is not a descriptor, so both the non-blocking setup and the close fail, each with its own
    // code.
    EXPECT_EQ(SetSocketNonblocking(-1), SOCKET_SET_NOBLOCKING_FAILED);
    EXPECT_EQ(CloseSocket(-1), SOCKET_SOCKET_VALID);
}

// The name defaults to eth0. GetLocalIPAddress returns the interface's IPv4 address in host order
// (lo gives 0x7F000001) and -1 for an unknown interface; a name too long is refused, and setting
// nullptr restores eth0.
TEST_F(SocketTest, LocalAddressOfTheConfiguredInterface) {
    char name[32];
    ASSERT_EQ(SocketGetInterfaceName(name, sizeof(name)), SOCKET_OK);
    EXPECT_STREQ(name, "eth0");
    ASSERT_EQ(SocketSetInterfaceName("lo"), SOCKET_OK);
    EXPECT_EQ(GetLocalIPAddress(), 0x7F000001);
    ASSERT_EQ(SocketSetInterfaceName("no-such-if0"), SOCKET_OK);
    EXPECT_EQ(GetLocalIPAddress(), -1);
    EXPECT_EQ(SocketSetInterfaceName("an-interface-name-too-long"), SOCKET_IP_ADDRESS_VALID);
    ASSERT_EQ(SocketSetInterfaceName(nullptr), SOCKET_OK);
    ASSERT_EQ(SocketGetInterfaceName(name, sizeof(name)), SOCKET_OK);
    EXPECT_STREQ(name, "eth0");
}

}  // namespace
