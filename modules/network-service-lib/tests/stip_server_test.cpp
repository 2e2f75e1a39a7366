// Image streaming, server side, and the server cycle that carries it: a peer that
// packs and reads the protocol's bytes itself talks to the LMRT image server, whose
// cycles the test runs on its own thread (or, for the thread tests, its proxy thread).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devnet_test_support.h"
#include "socket_buffer.h"
#include "socket_fd.h"
#include "socket_proxy.h"
#include "stip_buffer.h"
#include "stip_protocol.h"
#include "stip_session.h"
#include "wenkm_api.h"

namespace {

using namespace devnet_test;

// Server type under test; every session, table and ring lookup in this file goes through it.
constexpr int kLMRT = SERVER_TYPE_IMAGE_LMRT;
// All-ones marker for a ring or client field that holds no index or size. In the ring cases,
// `taken` set to it means the client got no image.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A start (command 1) or stop (2) request as a peer packs it.
std::string Request(unsigned command, unsigned image_type = 5, unsigned width = 320, unsigned height = 240,
                    unsigned rate = 20) {
    // The value is 12 bytes: a request marker, the command, a zero byte, the rate, a 32-bit image
    // type, then 16-bit width and height. `ReadAck` expects this same layout echoed back after the
    // head, with 12 as the value length.
    std::string value;
    PutU8(&value, 1);  // request
    PutU8(&value, command);
    // Sits at value offset 2 (packet offset 15), which `ReadAck` skips.
    PutU8(&value, 0);
    PutU8(&value, rate);
    PutU32(&value, image_type);
    PutU16(&value, width);
    PutU16(&value, height);
    // Packet type 37 is the control packet; `ReadAck` and the half-sent test check the same type
    // byte on the reply.
    return Packet(37, value);
}

// Fields in the order their bytes arrive in the reply. The tests expect `type` to be 2 for an
// acknowledgement, against 1 in a request.
struct Ack {
    unsigned type, command, rate, image_type, width, height;
};

// Reads one acknowledgement packet (25 bytes) as a peer would.
bool ReadAck(int fd, Ack* ack) {
    // 25 bytes are the 8-byte head, a type byte, a 4-byte length and the 12-byte value.
    std::string bytes = ReadExactly(fd, 25);
    // A short read, another head, a packet type other than 37 or a value length other than 12 all
    // count as failure, and `*ack` is then left untouched.
    if (bytes.size() != 25 || bytes.compare(0, 8, PacketHead()) != 0 || bytes[8] != 37 || GetU32(bytes, 9) != 12) {
        return false;
    }
    *ack = {static_cast<unsigned char>(bytes[13]), static_cast<unsigned char>(bytes[14]),
            static_cast<unsigned char>(bytes[16]), GetU32(bytes, 17), GetU16(bytes, 21), GetU16(bytes, 23)};
    return true;
}

// Reads one image packet: its parameters and data.
bool ReadImage(int fd, ImageInfo* info, std::string* data) {
    // The head is 41 bytes: 8 head bytes, a type byte (6 for images), a 4-byte length of 28, then
    // the image parameters. Only the fields read below are checked; bytes 29 to 40 are not looked
    // at.
    std::string head = ReadExactly(fd, 41);
    if (head.size() != 41 || head.compare(0, 8, PacketHead()) != 0 || head[8] != 6 || GetU32(head, 9) != 28) {
        return false;
    }
    // Parameter offsets inside the head are 13 type, 17 sequence, 21 width, 23 height and 25 data
    // size.
    info->ImageType = GetU32(head, 13);
    info->ImageSequence = GetU32(head, 17);
    info->ImageWidth = static_cast<uint16_t>(GetU16(head, 21));
    info->ImageHeight = static_cast<uint16_t>(GetU16(head, 23));
    info->ImageSize = GetU32(head, 25);
    *data = ReadExactly(fd, info->ImageSize);
    // The data is as long as the size given in the head, so success means every stated byte
    // arrived.
    return data->size() == info->ImageSize;
}

// Builds parameters for a 320x240 image. The default type 5 matches the image type that `Request`
// asks for by default.
ImageInfo Image(uint32_t sequence, uint32_t size, uint32_t type = 5) {
    ImageInfo info{};
    info.ImageType = type;
    info.ImageSequence = sequence;
    info.ImageWidth = 320;
    info.ImageHeight = 240;
    info.ImageSize = size;
    return info;
}

class ImageServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Capture is installed before init so that log lines written during setup are counted too.
        LogCapture::Get().Install();
        ASSERT_EQ(STIPInit(1, 0.0), 0);
        // Port 0 lets the system pick a free port, which `BoundPort` then reads back from the
        // listening socket.
        ASSERT_EQ(STIPServerCreateSession("127.0.0.1", 0, kLMRT), 0);
        port_ = BoundPort(STIPServerGetSocketFDInfo(kLMRT)->ServerSocketFd);
    }
    void TearDown() override {
        // Closes the peers first, then puts back the real send and allocator so that no scripted
        // behaviour or failing allocator reaches the next test. Uninit runs while logs are still
        // captured.
        for (int fd : peers_) close(fd);
        ScriptedSend::Get().Uninstall();
        SocketBufferSetAllocFunc(nullptr);
        STIPUnInit();
        LogCapture::Get().Uninstall();
    }
    // The server's connection table for this type. Its `ClientNum` counts connections that the
    // server has added, not peers the test opened.
    ServerSocketFDInfo* Table() { return STIPServerGetSocketFDInfo(kLMRT); }
    // Runs server cycles on this thread until `done` holds (at most 20,000 cycles).
    bool CycleUntil(const std::function<bool()>& done) {
        // Each cycle is one `ServerProxyProcess` pass; the condition is checked before each pass.
        for (int i = 0; i < 20000; ++i) {
            if (done()) return true;
            ServerProxyProcess(kLMRT);
        }
        // Checks once more after the last pass, so a condition met by cycle 20,000 still counts.
        return done();
    }
    // Runs a fixed number of cycles whatever happens. The tests use it to show that nothing more
    // arrives, not to wait for something.
    void Cycles(int n) {
        for (int i = 0; i < n; ++i) ServerProxyProcess(kLMRT);
    }
    // A connected peer whose connection the server has added.
    int Peer() {
        // The count is taken before connecting, so the wait below ends on this peer's addition and
        // not on an earlier one.
        const int before = Table()->ClientNum;
        int fd = ConnectLoopback(port_);
        EXPECT_GE(fd, 0);
        // Recorded before the wait, so `TearDown` closes the socket even when the wait fails.
        peers_.push_back(fd);
        EXPECT_TRUE(CycleUntil([&] { return Table()->ClientNum == before + 1; }));
        return fd;
    }
    // A peer that asked for images and got the acknowledgement.
    int StartedPeer() {
        int fd = Peer();
        std::string start = Request(1);
        EXPECT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
        // `acks_` holds how many acknowledgements this fixture has already seen in the log.
        // Waiting for the count to pass it ties the wait to this peer's start rather than an
        // earlier peer's.
        EXPECT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP]Send Ack ctrl image packet") > acks_; }));
        ++acks_;
        Ack ack{};
        // Reading the acknowledgement off leaves the socket empty, so the caller's next read
        // starts at an image packet.
        EXPECT_TRUE(ReadAck(fd, &ack));
        return fd;
    }
    bool Readable(int fd) {
        pollfd pfd{fd, POLLIN, 0};
        // A zero timeout makes this a snapshot: true only if bytes are already waiting, without
        // blocking.
        return poll(&pfd, 1, 0) == 1;
    }
    int port_ = 0;
    int acks_ = 0;
    std::vector<int> peers_;
};

// ---- Server cycle ---------------------------------------------------------------------

TEST_F(ImageServerTest, AClosingClientIsRemovedInTheNextReadableCycleWithTheRemainingCount) {
    int a = Peer();
    Peer();
    ASSERT_EQ(Table()->ClientNum, 2);
    // Removed from `peers_` after closing, so `TearDown` does not close the same descriptor a
    // second time.
    close(a);
    peers_.erase(peers_.begin());
    ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[Receive_packet]Close socket") == 1; }));
    EXPECT_EQ(Table()->ClientNum, 1);
    // The close line must report the count left after removal, 1 here.
    EXPECT_EQ(LogCapture::Get().Matching("[Receive_packet]Close socket")[0].find(", socket client num : 1\n") !=
                  std::string::npos,
              true);
}

TEST_F(ImageServerTest, AConnectionWithoutASlotBufferIsClosed) {
    // Every slot buffer request fails, so the server can accept the connection but cannot add it.
    SocketBufferSetAllocFunc([](size_t, size_t) -> void* { return nullptr; });
    int fd = ConnectLoopback(port_);
    ASSERT_GE(fd, 0);
    peers_.push_back(fd);
    ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP]STIP server add client failed\n") == 1; }));
    EXPECT_EQ(Table()->ClientNum, 0);
    char byte;
    pollfd pfd{fd, POLLIN, 0};
    // Up to 60 seconds for the server's close to reach the peer; a `recv` of 0 then means end of
    // stream.
    ASSERT_EQ(poll(&pfd, 1, 60000), 1);
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // closed by the server
}

TEST_F(ImageServerTest, ACycleThatAcceptsServesNoClient) {
    int a = StartedPeer();
    // Image 1 is stored before b connects, so `a` has something to be sent in the very cycle that
    // accepts b.
    ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(1, 100), Pattern(100, 1).data(), 100), 0);
    int b = ConnectLoopback(port_);
    peers_.push_back(b);
    // The cycle that accepts b sends a nothing, although a is started and has an image.
    pollfd pfd{STIPServerGetSocketFDInfo(kLMRT)->ServerSocketFd, POLLIN, 0};
    // Waiting until the listening socket is readable makes sure that the single cycle below sees
    // b's connection.
    ASSERT_EQ(poll(&pfd, 1, 60000), 1);
    Cycles(1);
    EXPECT_EQ(Table()->ClientNum, 2);
    // One cycle has added b and sent `a` nothing, although `a` is started and an image is stored.
    EXPECT_FALSE(Readable(a));
    ASSERT_TRUE(CycleUntil([&] { return Readable(a); }));
    ImageInfo info{};
    std::string data;
    ASSERT_TRUE(ReadImage(a, &info, &data));
    EXPECT_EQ(info.ImageSequence, 1u);
}

// ---- Requests, acknowledgements and images ------------------------------------------------

TEST_F(ImageServerTest, AStartGivesOneAcknowledgementThenImagesOfSizePlus41) {
    int fd = Peer();
    // Parameters other than the defaults show that the acknowledgement echoes what the request
    // asked for.
    std::string start = Request(1, 5, 640, 480, 15);
    ASSERT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(CycleUntil([&] { return Readable(fd); }));
    Ack ack{};
    ASSERT_TRUE(ReadAck(fd, &ack));
    EXPECT_EQ(ack.type, 2u);
    EXPECT_EQ(ack.command, 1u);
    EXPECT_EQ(ack.image_type, 5u);
    EXPECT_EQ(ack.width, 640u);
    EXPECT_EQ(ack.height, 480u);
    EXPECT_EQ(ack.rate, 15u);
    EXPECT_EQ(STIPServerGetServerData(kLMRT)->ClientStartNumber, 1u);

    // 76800 bytes, stated as a 320x240 image, so the packet is 76800 + 41 = 76841 bytes.
    const std::string image = Pattern(76800, 3);
    ImageInfo info = Image(42, 76800);
    ASSERT_EQ(STIPServerWriteImage(&info, image.data(), 76800), 0);
    ASSERT_TRUE(CycleUntil([&] { return Readable(fd); }));
    std::string first = ReadExactly(fd, 76800 + 41);
    ASSERT_EQ(first.size(), 76800u + 41);
    EXPECT_EQ(first.compare(0, 8, PacketHead()), 0);
    EXPECT_EQ(first[8], 6);
    EXPECT_EQ(GetU32(first, 9), 28u);
    // Offsets 13, 17 and 25 carry the image type, sequence and data size from `Image(42, 76800)`.
    EXPECT_EQ(GetU32(first, 13), 5u);
    EXPECT_EQ(GetU32(first, 17), 42u);
    EXPECT_EQ(GetU32(first, 25), 76800u);
    EXPECT_TRUE(first.compare(41, std::string::npos, image) == 0);
    // Extra cycles after the packet give a second copy the chance to appear.
    Cycles(20);
    EXPECT_EQ(Pending(fd), 0u);  // once
}

TEST_F(ImageServerTest, AStopClearsAPendingAcknowledgementAndEndsTheImages) {
    int fd = Peer();
    // Both requests go out in one send, so the server reads the stop before it has sent the
    // start's acknowledgement.
    std::string both = Request(1) + Request(2);
    ASSERT_EQ(send(fd, both.data(), both.size(), 0), static_cast<ssize_t>(both.size()));
    // Two control-packet lines mean that both the start and the stop were parsed.
    ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP] Receive ctrl image packet.") == 2; }));
    ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(1, 64), Pattern(64, 1).data(), 64), 0);
    Cycles(20);
    // Neither the acknowledgement nor the image reached the peer.
    EXPECT_EQ(Pending(fd), 0u);
    // The stop took back the count that the start added.
    EXPECT_EQ(STIPServerGetServerData(kLMRT)->ClientStartNumber, 0u);

    // A started client that stops gets nothing more.
    int other = StartedPeer();
    ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(2, 64), Pattern(64, 2).data(), 64), 0);
    ASSERT_TRUE(CycleUntil([&] { return Readable(other); }));
    ImageInfo info{};
    std::string data;
    // The image is read off first, so anything pending after the stop would come from a later
    // send.
    ASSERT_TRUE(ReadImage(other, &info, &data));
    std::string stop = Request(2);
    ASSERT_EQ(send(other, stop.data(), stop.size(), 0), static_cast<ssize_t>(stop.size()));
    // The stop has been handled once the started count falls back to 0.
    ASSERT_TRUE(CycleUntil([&] { return STIPServerGetServerData(kLMRT)->ClientStartNumber == 0; }));
    ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(3, 64), Pattern(64, 3).data(), 64), 0);
    Cycles(20);
    EXPECT_EQ(Pending(other), 0u);
}

TEST_F(ImageServerTest, ASecondStartQueuesOneMoreAcknowledgementWithoutCountingTheClientTwice) {
    int fd = Peer();
    std::string twice = Request(1) + Request(1);
    ASSERT_EQ(send(fd, twice.data(), twice.size(), 0), static_cast<ssize_t>(twice.size()));
    // Both starts are acknowledged.
    ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP]Send Ack ctrl image packet") == 2; }));
    // The second start does not raise the count again.
    EXPECT_EQ(STIPServerGetServerData(kLMRT)->ClientStartNumber, 1u);
    Ack ack{};
    EXPECT_TRUE(ReadAck(fd, &ack));
    EXPECT_TRUE(ReadAck(fd, &ack));
    // After both 25-byte acknowledgements are read, the cycles show that no third one or any image
    // follows.
    Cycles(10);
    EXPECT_EQ(Pending(fd), 0u);
}

TEST_F(ImageServerTest, TooSlowLinesOnlyForOverwrittenUnpassedSlotsWithAStartedClient) {
    // No started client: the ring turns over in silence.
    for (uint32_t i = 0; i < 10; ++i) {
        // With no started client, each of the 10 writes, including the 6 that wrap past the ring's
        // 4 slots, logs nothing.
        ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(i, 32), Pattern(32, i).data(), 32), 0);
    }
    EXPECT_EQ(LogCapture::Get().Count("too slow"), 0);
    // Re-initialising gives a fresh ring and a new listening socket. The log is not cleared, which
    // leaves the count still 0 for the next part.
    STIPUnInit();
    ASSERT_EQ(STIPInit(1, 0.0), 0);
    ASSERT_EQ(STIPServerCreateSession("127.0.0.1", 0, kLMRT), 0);
    port_ = BoundPort(STIPServerGetSocketFDInfo(kLMRT)->ServerSocketFd);

    // A started client that is not served any more: writes 5 to 10 each overwrite a
    // slot of the 4 that it has not passed.
    StartedPeer();
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(i, 32), Pattern(32, i).data(), 32), 0);
    }
    // Writes 0 to 3 fill the 4 slots; writes 4 to 9 each replace an image the client has not
    // passed, which gives 6 lines.
    EXPECT_EQ(LogCapture::Get().Count("[STIP]Send Image too slow, discard the image, read index: "), 6);
    // Images of other types are not stored.
    for (uint32_t type : {1u, 2u, 4u}) {
        EXPECT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(99, 32, type), Pattern(32, 9).data(), 32), 0);
    }
    // Still 6: the refused types added no "too slow" line.
    EXPECT_EQ(LogCapture::Get().Count("too slow"), 6);
}

// ---- Send mends ---------------------------------------------------------------------------

TEST_F(ImageServerTest, CutsAtEveryHeadOffsetDeliverEachPacketOnceWholeInOrder) {
    int fd = StartedPeer();
    std::vector<long> cuts;
    // Cuts 0 to 41 cover every offset inside the 41-byte head. 42 is one byte into the data; 100
    // and 1040 are further in, and 1040 lands 999 bytes into the last, 1045-byte image.
    for (long c = 0; c <= 41; ++c) cuts.push_back(c);
    for (long c : {42L, 100L, 1040L}) cuts.push_back(c);
    uint32_t sequence = 0;
    for (long cut : cuts) {
        ++sequence;
        // A size that grows with the sequence, 1000 + sequence, makes each packet differ in length
        // as well as in content.
        const std::string image = Pattern(1000 + sequence, sequence);
        ImageInfo info = Image(sequence, static_cast<uint32_t>(image.size()));
        // The script is installed only after the write, so the write itself never meets it; only
        // the server's sends in the cycles below do.
        ASSERT_EQ(STIPServerWriteImage(&info, image.data(), static_cast<int>(image.size())), 0);
        // The packet's first send stops after `cut` bytes, the retry meets EAGAIN.
        ScriptedSend::Get().Install({{cut, 0}, {-1, EAGAIN}});
        // Eight cycles give the server room to retry after the scripted EAGAIN with the real send,
        // once the script is used up or removed.
        Cycles(8);
        ScriptedSend::Get().Uninstall();
        ImageInfo got{};
        std::string data;
        ASSERT_TRUE(ReadImage(fd, &got, &data)) << "cut " << cut;
        EXPECT_EQ(got.ImageSequence, sequence) << "cut " << cut;
        // Whole and exact data, and nothing pending after it, show that the resend neither skipped
        // nor repeated bytes across the cut.
        EXPECT_TRUE(data == image) << "cut " << cut;
        // No bytes of a duplicate or of a packet belonging to a later pass remain.
        EXPECT_EQ(Pending(fd), 0u) << "cut " << cut;
    }
}

// A write whose stated image size is not the number of bytes given is refused before
// anything is stored: no packet of the stated size is sent (its bytes beyond the given
// ones would come from nowhere, and a resend after the head would read past the copy),
// and the client's stream goes on with the next correct image, exactly.
TEST_F(ImageServerTest, AWriteWhoseStatedSizeIsNotTheBytesGivenIsRefusedAndTheStreamGoesOn) {
    int fd = StartedPeer();
    struct Case {
        const char* name;
        uint32_t stated;
        int given;
    };
    // Cases cover a large overstatement, an off-by-one in each direction, and data given with a
    // stated size of 0.
    const std::vector<Case> cases = {
        {"4 MiB stated, 64 KiB given", 4194304, 65536},
        {"one byte more stated", 1001, 1000},
        {"one byte fewer stated", 999, 1000},
        {"bytes given, none stated", 0, 10},
    };
    uint32_t sequence = 0;
    for (const Case& c : cases) {
        // Cleared for each case, so the refusal count below belongs to this case alone.
        LogCapture::Get().Clear();
        // `sequence` rises twice per case, once for the refused image and once for the correct
        // one, so each image read back is told apart from any earlier one.
        const std::string given = Pattern(static_cast<size_t>(c.given), ++sequence);
        ImageInfo stated = Image(sequence, c.stated);
        // Were the image queued, its first send would stop after the head and 100 bytes.
        ScriptedSend::Get().Install({{41 + 100, 0}, {-1, EAGAIN}});
        EXPECT_EQ(STIPServerWriteImage(&stated, given.data(), c.given), WENKM_PARA_VALID) << c.name;
        // Both entry points refuse the same input, which is why the refusal line is expected
        // twice.
        EXPECT_EQ(WENKMSendImage(&stated, given.data(), c.given), WENKM_PARA_VALID) << c.name;
        EXPECT_EQ(LogCapture::Get().Count("[STIP]Refuse image of " + std::to_string(c.stated) + " bytes stated, " +
                                          std::to_string(c.given) + " bytes given\n"),
                  2)
            << c.name;
        // The cycles would send any part of a queued bad image before the correct one is written.
        Cycles(8);
        ScriptedSend::Get().Uninstall();
        const std::string image = Pattern(5000, ++sequence);
        ImageInfo right = Image(sequence, 5000);
        ASSERT_EQ(STIPServerWriteImage(&right, image.data(), 5000), 0) << c.name;
        ASSERT_TRUE(CycleUntil([&] { return Readable(fd); })) << c.name;
        ImageInfo got{};
        std::string data;
        ASSERT_TRUE(ReadImage(fd, &got, &data)) << c.name;
        // The next packet the peer sees is the correct image with its own sequence, so nothing of
        // the refused one reached the stream.
        EXPECT_EQ(got.ImageSequence, sequence) << c.name;
        EXPECT_TRUE(data == image) << c.name;
        Cycles(8);
        EXPECT_EQ(Pending(fd), 0u) << c.name;
    }
}

// A request that arrives while an image packet is half sent: the packet goes out whole
// first, then the acknowledgement of a second start; after a stop, the half-sent packet
// still ends and nothing follows it.
TEST_F(ImageServerTest, AHalfSentPacketEndsBeforeAnAcknowledgementOrAfterAStop) {
    struct Case {
        const char* name;
        unsigned command;
        // A second start adds a 25-byte acknowledgement after the packet; a stop adds nothing.
        size_t after;  // bytes that follow the packet
    };
    uint32_t sequence = 0;
    for (const Case& c : {Case{"a second start", 1, 25}, Case{"a stop", 2, 0}}) {
        // Each case opens its own started peer; the end of the loop removes it, so the next case
        // starts with no clients.
        int fd = StartedPeer();
        const std::string image = Pattern(5000, ++sequence);
        ImageInfo info = Image(sequence, 5000);
        ASSERT_EQ(STIPServerWriteImage(&info, image.data(), 5000), 0) << c.name;
        // The first send gets out the head and 100 data bytes; the next send meets EAGAIN, which
        // leaves the packet half sent.
        ScriptedSend::Get().Install({{41 + 100, 0}, {-1, EAGAIN}});
        // At least two send calls mean that both the short send and the EAGAIN retry have
        // happened.
        ASSERT_TRUE(CycleUntil([] { return ScriptedSend::Get().Calls().size() >= 2; })) << c.name;
        ScriptedSend::Get().Uninstall();
        const std::string request = Request(c.command);
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        // The peer's own start logged the first control line, so a count of 2 means this case's
        // request has been read.
        ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP] Receive ctrl image packet.") >= 2; }))
            << c.name;
        Cycles(20);
        // 5041 is the 5000 data bytes plus the 41-byte head.
        const std::string got = ReadExactly(fd, 5041 + c.after);
        ASSERT_EQ(got.size(), 5041 + c.after) << c.name;
        EXPECT_EQ(GetU32(got, 17), sequence) << c.name;
        EXPECT_TRUE(got.compare(41, 5000, image) == 0) << c.name;
        if (c.after > 0) {
            // An acknowledgement starts right where the image packet ends, so nothing came between
            // them.
            EXPECT_EQ(got.compare(5041, 8, PacketHead()), 0) << c.name;
            EXPECT_EQ(got[5041 + 8], 37) << c.name;
        }
        EXPECT_EQ(Pending(fd), 0u) << c.name;
        LogCapture::Get().Clear();
        // The log restarts from empty, so `StartedPeer` must compare against 0 again in the next
        // case.
        acks_ = 0;
        close(fd);
        peers_.pop_back();
        // Waiting for the removal keeps the next case's `Peer` count starting from 0.
        ASSERT_TRUE(CycleUntil([&] { return Table()->ClientNum == 0; })) << c.name;
    }
}

TEST_F(ImageServerTest, AnAcknowledgementSentInPartDropsTheClientOneNotSentAtAllIsSentAgain) {
    int fd = Peer();
    std::string start = Request(1);
    // Nothing goes out: the acknowledgement stays pending and goes out whole later.
    ScriptedSend::Get().Install({{-1, EAGAIN}});
    ASSERT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    // The logged return codes tell the two cases apart: this one for an acknowledgement of which
    // nothing went out.
    ASSERT_TRUE(CycleUntil([&] { return LogCapture::Get().Count("[STIP] Send ack failed, return code: 42\n") == 1; }));
    ScriptedSend::Get().Uninstall();
    // With the real send back, later cycles send the pending acknowledgement whole.
    ASSERT_TRUE(CycleUntil([&] { return Readable(fd); }));
    Ack ack{};
    EXPECT_TRUE(ReadAck(fd, &ack));

    // Part of it goes out: the connection goes.
    ScriptedSend::Get().Install({{10, 0}, {-1, EAGAIN}});
    ASSERT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    ASSERT_TRUE(CycleUntil([&] { return Table()->ClientNum == 0; }));
    ScriptedSend::Get().Uninstall();
    EXPECT_EQ(LogCapture::Get().Count("[STIP] Send ack failed, return code: 26\n"), 1);
    // The peer receives exactly the 10 bytes sent, then the end of the stream.
    EXPECT_EQ(ReadExactly(fd, 100).size(), 10u);  // then the end of the stream
    // Removing the client also took back its start.
    EXPECT_EQ(STIPServerGetServerData(kLMRT)->ClientStartNumber, 0u);
}

TEST_F(ImageServerTest, RawFramesGoToEveryClientAndAFrameCutShortDropsTheClient) {
    int started = StartedPeer();
    int idle = Peer();
    std::string frame = Pattern(5000, 7);
    // Frames carry no packet head: each client, started or not, receives exactly the 5000 given
    // bytes.
    ASSERT_EQ(RealSendFrame(reinterpret_cast<unsigned char*>(&frame[0]), 5000), 0);
    EXPECT_TRUE(ReadExactly(started, 5000) == frame);
    EXPECT_TRUE(ReadExactly(idle, 5000) == frame);
    // One send delivers 100 bytes, then the next fails with a reset.
    ScriptedSend::Get().Install({{100, 0}, {-1, ECONNRESET}});
    EXPECT_EQ(RealSendFrame(reinterpret_cast<unsigned char*>(&frame[0]), 5000), WENKM_SEND_FAIL);
    ScriptedSend::Get().Uninstall();
    // One client remains, and with the started count at 0 the client dropped was the started one.
    EXPECT_EQ(Table()->ClientNum, 1);
    EXPECT_EQ(STIPServerGetServerData(kLMRT)->ClientStartNumber, 0u);
}

// ---- Ring ---------------------------------------------------------------------------------

class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::Get().Install();
        // Builds a bare table with no sockets, so the ring functions can be called directly
        // without running server cycles.
        table_.reset(new ServerSocketFDInfo);
        SocketFDInit(table_.get());
        table_->FreeProtocolData = STIPFreeProtocolData;
        // A ring of 4 slots, stored as the table's server data.
        ASSERT_EQ(STIPMallocServerData(table_.get(), 4), 0);
        std::memset(&client_, 0, sizeof(client_));
        // `client_` becomes the client record that `STIPReadServerData` reads and updates through
        // `slot_`.
        slot_.ProtocolData = &client_;
    }
    void TearDown() override {
        // The read may have put a buffer in `client_.SendBuffer`, and the cases' own `calloc`
        // buffers also end up here.
        std::free(client_.SendBuffer);
        STIPFreeServerData(table_.get());
        SocketBufferSetAllocFunc(nullptr);
        LogCapture::Get().Uninstall();
    }
    STIPServerDataInfo* Ring() { return static_cast<STIPServerDataInfo*>(table_->ServerData); }
    std::unique_ptr<ServerSocketFDInfo> table_;
    STIPClientData client_;
    ClientSocketFDInfo slot_{};
};

TEST_F(RingTest, SlotChoice) {
    struct Case {
        const char* name;
        uint32_t read_index, started;
        std::vector<uint32_t> client_read;  // per slot
        std::vector<int> flags;             // per slot
        uint16_t command;
        uint32_t image_size, already_sent, send_buffer_size, client_read_index;
        int result;
        // A slot's image is given sequence i and filled with the letter 'a' + i, so a taken slot
        // shows in both the client's sequence and the first byte of its buffer.
        uint32_t taken;  // slot whose image the client got, or kNone
        uint32_t read_index_after;
    };
    const int W = STIP_SERVER_BUFFER_WRITE, R = STIP_SERVER_BUFFER_READ;
    // Row order: name, ReadIndex, started count, per-slot ClientRead, per-slot flags, command,
    // image size, bytes sent, send buffer size, client index, result, taken slot, ReadIndex after.
    // For example, "new client joins a ring that moved on" starts with ReadIndex 1 and slots R, W,
    // W; the client takes slot 2, and ReadIndex becomes 2.
    const std::vector<Case> cases = {
        {"new client, nothing passed yet", kNone, 1, {kNone, kNone, kNone, kNone}, {W, 0, 0, 0}, 1, 0, kNone, kNone,
         kNone, 0, 0, 0},
        {"new client joins a ring that moved on", 1, 1, {1, 1, kNone, kNone}, {R, W, W, 0}, 1, 0, kNone, kNone, kNone,
         0, 2, 2},
        {"finished, the others have not taken its slot", 1, 2, {1, 1, kNone, kNone}, {R, W, W, 0}, 1, 100, 100, 100, 1,
         55, kNone, 1},
        {"finished, the others have not taken the slot it passed", 1, 2, {1, 1, kNone, kNone}, {R, W, W, 0}, 1, 100,
         100, 100, 0, 0, 1, 1},
        {"finished, every client took the slot", 1, 1, {1, 1, kNone, kNone}, {R, W, W, 0}, 1, 100, 100, 100, 1, 0, 2,
         2},
        {"nothing written after it", 1, 1, {1, 1, kNone, kNone}, {R, W, R, 0}, 1, 100, 100, 100, 1, 0, kNone, 1},
        {"inside a packet", 1, 1, {1, 1, kNone, kNone}, {R, W, W, 0}, 1, 100, 40, 100, 1, 0, kNone, 1},
        {"not started: only counts as a reader", 1, 1, {1, 1, kNone, kNone}, {R, W, W, 0}, 2, 100, 100, 100, 1, 0,
         kNone, 2},
        {"two started, the first takes the next slot", 1, 2, {2, 2, kNone, kNone}, {R, W, W, 0}, 1, 100, 100, 100, 1,
         0, 2, 1},
    };
    for (const Case& c : cases) {
        STIPServerDataInfo* ring = Ring();
        ring->ReadIndex = c.read_index;
        // Every case writes index 2 last, so the write side is the same throughout and only read
        // state varies.
        ring->WriteIndex = 2;
        ring->ClientStartNumber = c.started;
        for (uint32_t i = 0; i < 4; ++i) {
            ImageBufferInfo& s = ring->ImageBuffer[i];
            std::free(s.ImageBuffer);
            s.ImageBuffer = static_cast<char*>(std::calloc(1, 16));
            std::memset(s.ImageBuffer, static_cast<int>('a' + i), 16);
            s.ImageBufferSize = 16;
            s.ImageBufferCapacity = 16;
            s.ImagePara.ImageSize = 16;
            s.ImagePara.ImageSequence = i;
            s.ClientRead = c.client_read[i];
            s.ImageBufferFlag = c.flags[i];
            // The same serial on every slot keeps it from deciding the choice in any case.
            s.WriteSerial = 7;
        }
        std::free(client_.SendBuffer);
        std::memset(&client_, 0, sizeof(client_));
        client_.ImageCommand = c.command;
        client_.ImagePara.ImageSize = c.image_size;
        // Sequence 99 matches no slot, so it staying 99 means that no image was taken.
        client_.ImagePara.ImageSequence = 99;
        client_.AlreadySendSize = c.already_sent;
        // A client that has sent nothing has no head sent either; any other state means the
        // 41-byte head has gone out.
        client_.HeadSendSize = c.already_sent == kNone ? 0 : 41;
        client_.SendBufferSize = c.send_buffer_size;
        client_.ClientReadIndex = c.client_read_index;
        // Only a client that has a send size gets a buffer; new clients start with none.
        if (c.send_buffer_size != kNone) client_.SendBuffer = static_cast<char*>(std::calloc(1, c.send_buffer_size));
        const std::vector<uint32_t> before = c.client_read;

        EXPECT_EQ(STIPReadServerData(table_.get(), &slot_), c.result) << c.name;
        if (c.taken == kNone) {
            EXPECT_EQ(client_.ImagePara.ImageSequence, 99u) << c.name;
        } else {
            EXPECT_EQ(client_.ImagePara.ImageSequence, c.taken) << c.name;
            EXPECT_EQ(client_.ClientReadIndex, c.taken) << c.name;
            EXPECT_EQ(client_.AlreadySendSize, 0u) << c.name;
            EXPECT_EQ(client_.SendBuffer[0], static_cast<char>('a' + c.taken)) << c.name;
        }
        EXPECT_EQ(ring->ReadIndex, c.read_index_after) << c.name;
    }
    // 54 without a ring or a client record.
    ClientSocketFDInfo bare{};
    // `bare` has no protocol data, so there is no client record to read into.
    EXPECT_EQ(STIPReadServerData(table_.get(), &bare), WENKM_STIP_SERVER_NO_EXIST);
    // A table only initialised has no ring as its server data.
    ServerSocketFDInfo* none = new ServerSocketFDInfo;
    SocketFDInit(none);
    EXPECT_EQ(STIPReadServerData(none, &slot_), WENKM_STIP_SERVER_NO_EXIST);
    delete none;
}

TEST_F(RingTest, AClientThatTookASlotWaitsForTheOthersInsteadOfTakingItAgain) {
    // Two started clients; a takes image 0 and finishes it, b has not taken it yet.
    Ring()->ClientStartNumber = 2;
    const std::string image = Pattern(16, 1);
    ImageInfo info{};
    info.ImageType = 5;
    info.ImageSize = 16;
    ASSERT_EQ(STIPWriteServerData(table_.get(), &info, image.data(), 16), 0);
    client_.ImageCommand = 1;
    // Unset send sizes make the record look like a new client, which takes slot 0 on the first
    // read.
    client_.SendBufferSize = kNone;
    client_.AlreadySendSize = kNone;
    ASSERT_EQ(STIPReadServerData(table_.get(), &slot_), 0);
    client_.HeadSendSize = 41;
    // With the head and all 16 data bytes sent, the client has finished image 0 while b has not
    // taken it yet.
    client_.AlreadySendSize = 16;  // sent whole
    EXPECT_EQ(STIPReadServerData(table_.get(), &slot_), WENKM_STIP_WAIT_OTHER_CLIENT);
    // The waiting read does not count this client a second time on slot 0.
    EXPECT_EQ(Ring()->ImageBuffer[0].ClientRead, 1u);
}

TEST_F(RingTest, ASlotWhoseLargerBufferCannotBeHadKeepsItsImage) {
    ImageInfo info{};
    info.ImageType = 5;
    // Four writes fill the ring, so the next write wraps to slot 0.
    for (uint32_t i = 0; i < 4; ++i) {
        info.ImageSequence = i;
        info.ImageSize = 100;
        ASSERT_EQ(STIPWriteServerData(table_.get(), &info, Pattern(100, i).data(), 100), 0);
    }
    // The allocator refuses anything over 100 bytes, so the 200-byte image cannot get a larger
    // buffer for slot 0.
    SocketBufferSetAllocFunc([](size_t, size_t size) -> void* { return size > 100 ? nullptr : std::calloc(1, size); });
    info.ImageSequence = 4;
    info.ImageSize = 200;
    EXPECT_EQ(STIPWriteServerData(table_.get(), &info, Pattern(200, 4).data(), 200), WENKM_MALLOC_FAILED);
    const ImageBufferInfo& slot0 = Ring()->ImageBuffer[0];
    EXPECT_EQ(slot0.ImagePara.ImageSequence, 0u);
    EXPECT_EQ(slot0.ImageBufferSize, 100u);
    EXPECT_EQ(std::string(slot0.ImageBuffer, 100), Pattern(100, 0));
    // The write index stays on slot 3, where the last stored image went.
    EXPECT_EQ(Ring()->WriteIndex, 3u);
    // A smaller image reuses the slot's buffer.
    info.ImageSize = 50;
    // 50 bytes fit the existing 100-byte buffer, so no allocation is needed and the write succeeds
    // despite the refusing allocator.
    EXPECT_EQ(STIPWriteServerData(table_.get(), &info, Pattern(50, 5).data(), 50), 0);
    EXPECT_EQ(Ring()->ImageBuffer[0].ImageBufferSize, 50u);
}

// ---- Proxy thread life --------------------------------------------------------------------

TEST_F(ImageServerTest, ProxyThreadRefusesASecondStartAndStopsOnItsStopper) {
    StopLMRTImageProxyProcess();  // not running: returns at once
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]Wait LMRT"), 0);
    pthread_t first, second;
    ASSERT_EQ(pthread_create(&first, nullptr, LMRTImageProxyProcess, nullptr), 0);
    // A status of 1 means that the first thread is running, so the second start below meets a
    // running thread.
    ASSERT_TRUE(Eventually([] { return s_LMRTServerImageThreadStatus.load() == 1; }));
    ASSERT_EQ(pthread_create(&second, nullptr, LMRTImageProxyProcess, nullptr), 0);
    pthread_join(second, nullptr);
    // Only the first thread logged its creation; the second returned without starting.
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]LMRT image proxy thread has been created\n"), 1);
    EXPECT_EQ(s_LMRTServerImageThreadStatus.load(), 1);

    // The running thread serves: a started peer gets an image.
    int fd = ConnectLoopback(port_);
    peers_.push_back(fd);
    std::string start = Request(1);
    ASSERT_EQ(send(fd, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    Ack ack{};
    // No cycles run on this thread here, so the acknowledgement and the image both come from the
    // proxy thread.
    ASSERT_TRUE(ReadAck(fd, &ack));
    ASSERT_EQ(STIPServerWriteImage(&(const ImageInfo&)Image(5, 500), Pattern(500, 5).data(), 500), 0);
    ImageInfo info{};
    std::string data;
    ASSERT_TRUE(ReadImage(fd, &info, &data));
    EXPECT_EQ(info.ImageSequence, 5u);

    StopAllProxyProcess();
    // After the stop the status is 2, and both exit lines were logged once.
    EXPECT_EQ(s_LMRTServerImageThreadStatus.load(), 2);
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]LMRT image proxy thread exit\n"), 1);
    EXPECT_EQ(LogCapture::Get().Count("[Proxy]LMRT image proxy thread has been exited\n"), 1);
    // The thread has already stopped serving, so the join returns once it exits.
    pthread_join(first, nullptr);
}

}  // namespace
