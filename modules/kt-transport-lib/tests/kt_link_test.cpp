/*
 * Tests the KT frame-result link from both ends: the slave side (KTSTM) that lays out and sends
 * packets, and the master side that cuts packets out of a receive ring and hands them to
 * callbacks. Packets are built by hand with MakePacket and the Put/Seal helpers, so the expected
 * bytes do not come from the sender's own code. KTReceiverCoreTest drives a FramedClient directly
 * through AppendChunk and ProcessOnePass, with no sockets. The KTLink tests pair a KTSTM with a
 * KTCTM, or a RawListener with a KTCTM, over loopback. Each test holds a ScopedLogDir so it can
 * search the run and dbg logs, and results arrive in a SlaveLink through the test callbacks.
 */
#include "KTFrameResultHandler.h"
#include "KTTransportModule.h"
#include "framed/CheckSum32.h"
#include "framed/FramedClient.h"
#include "KTglobaldef/Config/KTconfig.h"
#include "kt_test_doubles.h"
#include "link_test_util.h"

#include <arpa/inet.h>
#include <endian.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace linktest;
using namespace kttest;

namespace {

// Wall-clock milliseconds since the epoch; PacketBytesForAKnownBody calls it before and after a
// send and expects the packet's send time to fall between the two readings.
uint64_t NowMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// Copies four bytes at the offset in host byte order; used for the packet length and checksum
// fields, which MakePacket writes with PutLE32.
uint32_t LE32(const std::string& p, size_t at) {
    uint32_t v;
    memcpy(&v, p.data() + at, 4);
    return v;
}
// Reads a network-order field: the raw bytes from LE32, turned to host order by ntohl.
uint32_t BE32(const std::string& p, size_t at) { return ntohl(LE32(p, at)); }
uint64_t BE64(const std::string& p, size_t at) {
    uint64_t v;
    memcpy(&v, p.data() + at, 8);
    return be64toh(v);
}

// Writes a 32-bit field in network order into a string that must already be long enough, as
// nothing here grows it.
void PutBE32(std::string& p, size_t at, uint32_t v) {
    v = htonl(v);
    memcpy(&p[at], &v, 4);
}
void PutBE64(std::string& p, size_t at, uint64_t v) {
    v = htobe64(v);
    memcpy(&p[at], &v, 8);
}
void PutLE32(std::string& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }

// Stores CheckSum32 of the packet in bytes 12..15; the hostile cases call it again after editing a
// field, so that only the edited field is wrong and the checksum still matches.
void Seal(std::string& p) {
    PutLE32(p, 12, CheckSum32(reinterpret_cast<const uint8_t*>(p.data()), static_cast<int32_t>(p.size())));
}

// A KT packet laid out by hand, independently of the sender.
std::string MakePacket(const std::string& json, uint64_t frameId = 7, int32_t quality = 3, uint32_t cmdType = 1,
                       uint32_t seq = 1) {
    // 121 bytes are the 120 before the text plus the trailing NUL, which the zero fill leaves in
    // the last byte. With json "{}" the packet is 123 bytes, TotalLength at 32 is 91, and
    // BodyLength at 92 is 27: the body starts at 96 and holds the frame ID, the quality with
    // padding, the timestamp, the text and its NUL.
    std::string p(121 + json.size(), '\0');
    PutLE32(p, 0, static_cast<uint32_t>(p.size()));
    PutBE32(p, 32, static_cast<uint32_t>(p.size() - 32));
    PutBE32(p, 36, cmdType);
    PutBE32(p, 44, seq);
    PutBE64(p, 48, 1700000000123ull);
    // The version field runs from 60 to 91; the rest of its 32 bytes stay zero, as the loopback
    // test expects.
    memcpy(&p[60], "2022121401", 10);
    PutBE32(p, 92, static_cast<uint32_t>(p.size() - 96));
    PutBE64(p, 96, frameId);
    PutBE32(p, 104, static_cast<uint32_t>(quality));
    PutBE64(p, 112, 1700000000000ull);
    memcpy(&p[120], json.data(), json.size());
    // Sealed last, after every field is in place.
    Seal(p);
    return p;
}

// Gives the whole run the same log path that ScopedLogDir restores when it is destroyed.
class GlobalLogRoot : public ::testing::Environment {
public:
    void SetUp() override {
        TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-test-root/log"));
    }
};
// Registered during static initialisation; gtest takes ownership of the environment and runs its
// SetUp before the first test.
[[maybe_unused]] const auto* const g_env = ::testing::AddGlobalTestEnvironment(new GlobalLogRoot);

// ---------------------------------------------------------------------------------
// Packet layout of the sender.

class KTSenderTest : public ::testing::Test {
protected:
    // Each test gets a slave on an ephemeral port with exactly one connected peer. The wait
    // ensures the server has counted that peer before the first send.
    void SetUp() override {
        ASSERT_EQ(server.Init(0, "127.0.0.1"), 0);
        peer = ConnectTo(server.GetLocalPort());
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(WaitFor([&] { return server.GetClientCount() == 1; }));
    }
    void TearDown() override {
        server.Deinit();
        close(peer);
    }
    // Reads the four-byte length first, then the rest; the length counts its own four bytes, so 4
    // is taken off.
    std::string ReadPacket() {
        std::string head = ReadExactly(peer, 4);
        EXPECT_EQ(head.size(), 4u);
        uint32_t len = LE32(head, 0);
        return head + ReadExactly(peer, len - 4);
    }

    ScopedLogDir logs;
    KTSTM server;
    int peer = -1;
};

TEST_F(KTSenderTest, PacketBytesForAKnownBody) {
    const std::string json = "{\"a\":1}";
    uint64_t before = NowMs();
    // Quality -5 and both 64-bit values are made of distinct bytes, so a swapped or misordered
    // field shows up in the byte comparison below.
    ASSERT_EQ(server.SendFrameDetectResult(0x0102030405060708ull, -5, 0x1122334455667788ull, json), 0);
    uint64_t after = NowMs();
    std::string p = ReadPacket();
    // 7 text bytes plus the fixed 121 give 128.
    ASSERT_EQ(p.size(), 128u);

    // Everything but the send time and the checksum, byte by byte.
    std::string expected(128, '\0');
    const unsigned char head[] = {
        128, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,              // PacketLength (LE), Reserved
        0, 0, 0, 0,                                          // CheckSum (checked below)
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,      // Reserved2
        0, 0, 0, 96,  0, 0, 0, 1,  0, 0, 0, 0,  0, 0, 0, 1,  // TotalLength, CmdType, ChannelType, Seqence
    };
    memcpy(&expected[0], head, sizeof(head));
    // The send time is copied from the packet itself here and checked against the clock
    // separately.
    memcpy(&expected[48], &p[48], 8);  // send time
    memcpy(&expected[60], "2022121401", 10);
    const unsigned char tail[] = {
        0, 0, 0, 32,                                          // BodyLength
        1, 2, 3, 4, 5, 6, 7, 8,                               // FrameID
        0xFF, 0xFF, 0xFF, 0xFB,  0, 0, 0, 0,                  // FrameQuality -5, padding
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,       // Timestamp
    };
    memcpy(&expected[92], tail, sizeof(tail));
    memcpy(&expected[120], json.data(), json.size());
    std::string got = p;
    // The checksum field is zeroed in the copy, so the byte comparison leaves it out.
    PutLE32(got, 12, 0);
    EXPECT_EQ(got, expected);

    uint64_t sendTime = BE64(p, 48);
    EXPECT_GE(sendTime, before);
    EXPECT_LE(sendTime, after);
    // Checksum over the whole packet (128 bytes: every byte but 12..15).
    uint32_t sum = 0;
    // Sums every byte outside 12..15 and then takes the bitwise NOT; a packet of exactly 128 bytes
    // is still summed in full.
    for (size_t i = 0; i < p.size(); ++i) {
        if (i < 12 || i > 15) sum += static_cast<uint8_t>(p[i]);
    }
    EXPECT_EQ(LE32(p, 12), ~sum);
}

TEST_F(KTSenderTest, LengthsAndSequenceOfLongerTexts) {
    // All three sizes are sent before any is read; 70000 needs more than 16 bits of length.
    for (size_t n : {size_t(0), size_t(1000), size_t(70000)}) {
        std::string json(n, 'j');
        ASSERT_EQ(server.SendFrameDetectResult(1, 2, 3, json), 0);
    }
    // The sequence starts at 1 on a fresh server and rises by one per packet.
    uint32_t seq = 1;
    for (size_t n : {size_t(0), size_t(1000), size_t(70000)}) {
        std::string p = ReadPacket();
        ASSERT_EQ(p.size(), 121 + n);
        // TotalLength is the size minus 32 and BodyLength the size minus 96: for n=1000 the packet
        // is 1121 bytes, giving 1089 and 1025.
        EXPECT_EQ(BE32(p, 32), 89 + n);
        EXPECT_EQ(BE32(p, 92), 25 + n);
        EXPECT_EQ(BE32(p, 44), seq++);
        EXPECT_EQ(p.back(), '\0');
        EXPECT_EQ(p.substr(120, n), std::string(n, 'j'));
        // Only the first and last 64 bytes count for a long packet.
        uint32_t sum = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            // A packet of 128 bytes or less is summed in full; a 1121-byte packet counts only
            // bytes 0..63 and 1057..1120.
            bool counted = p.size() <= 128 || i < 64 || i >= p.size() - 64;
            if (counted && (i < 12 || i > 15)) sum += static_cast<uint8_t>(p[i]);
        }
        EXPECT_EQ(LE32(p, 12), ~sum) << n;
    }
}

TEST_F(KTSenderTest, RefusesAPacketAboveTheReceiversLimit) {
    // One byte more text than the receiver's maximum packet can carry.
    std::string tooLong(kKTMaxPacketLength - kKTPacketFixedLength + 1, 'x');
    // Refused with status 1, and the refusal is logged.
    EXPECT_EQ(server.SendFrameDetectResult(1, 1, 1, tooLong), 1);
    EXPECT_NE(logs.RunLog().find("KTSTM, result text too long"), std::string::npos);
    // The largest packet the receiver takes still goes, carrying sequence 1.
    std::string largest(kKTMaxPacketLength - kKTPacketFixedLength, 'y');
    // The read runs on its own thread, because a packet this large may not fit in the socket
    // buffers and the send may have to wait for the peer to drain it.
    std::thread reader([&] {
        std::string p = ReadPacket();
        EXPECT_EQ(p.size(), kKTMaxPacketLength);
        // Sequence 1 here shows that the refused send took no sequence number.
        EXPECT_EQ(BE32(p, 44), 1u);
    });
    EXPECT_EQ(server.SendFrameDetectResult(1, 1, 1, largest), 0);
    reader.join();
}

TEST(KTSender, NoMasterConnectedIsSuccessAndInitFailsOnAPortInUse) {
    ScopedLogDir logs;
    KTSTM a;
    ASSERT_EQ(a.Init(0, "127.0.0.1"), 0);
    // With no master connected, the send still returns 0.
    EXPECT_EQ(a.SendFrameDetectResult(1, 1, 1, "{}"), 0);
    // The cap on masters holds.
    a.SetMaxClients(1);
    int m1 = ConnectTo(a.GetLocalPort());
    ASSERT_TRUE(WaitFor([&] { return a.GetClientCount() == 1; }));
    int m2 = ConnectTo(a.GetLocalPort());
    // The server closes the second connection while its client count stays at 1.
    EXPECT_TRUE(PeerClosed(m2));
    EXPECT_EQ(a.GetClientCount(), 1u);
    close(m1);
    close(m2);
    KTSTM b;
    // Binding the port that a still holds fails with 1 and leaves a log line.
    EXPECT_EQ(b.Init(a.GetLocalPort(), "127.0.0.1"), 1);
    EXPECT_NE(logs.RunLog().find("KTSTM, BSTM Init failed"), std::string::npos);
    // Sending on a server whose Init failed returns 4, which is distinct from the 1 returned for a
    // text that is too long.
    EXPECT_EQ(b.SendFrameDetectResult(1, 1, 1, "{}"), 4);
}

// ---------------------------------------------------------------------------------
// Receiver without sockets: the packets the processing thread would cut out.

class KTReceiverCoreTest : public ::testing::Test {
protected:
    // The handler routes frame results to the same test callbacks the link uses, with link as user
    // data. handler is declared before client, so client is given an object that is already built.
    KTReceiverCoreTest()
        : handler(PalkKTTMClientSocketCloseCallback, PalkKTTMClientRcvCallback, &link), client(&handler) {}

    // Feeds the bytes and runs passes; the work buffer is exactly as long as the longest
    // packet can be, so a read past a packet shows up under the address sanitizer.
    void Feed(const std::string& bytes, size_t workSize) {
        client.AppendChunk(bytes.data(), bytes.size());
        // The buffer has at least one byte, so a zero workSize still yields a buffer. Cases whose
        // length is refused pass 0, which makes any copy of the packet into work show up as an
        // overflow.
        std::unique_ptr<char[]> work(new char[std::max<size_t>(workSize, 1)]);
        // Several passes, so a feed that holds more than one packet can be worked through.
        for (int i = 0; i < 8; ++i) {
            client.ProcessOnePass(work.get());
        }
    }

    ScopedLogDir logs;
    SlaveLink link;
    KTFrameResultHandler handler;
    FramedClient client;
};

struct HostileCase {
    const char* name;
    std::string bytes;
    int status;            // the one status expected
    bool acceptedLength;   // the length field alone was acceptable
    bool dropsStream;      // the link hangs up to restart in step
};

// Each case is one malformed input together with the one status it must produce. Lengths 0, 32,
// 120 and 0x400000 are refused from the length field alone. 0x400000 is three bytes above the
// 4194301-byte packet that PacketSplitAcrossTheRingEnd gets through, and 120 is one below the
// 121-byte minimum for an empty text.
std::vector<HostileCase> HostileCases() {
    std::vector<HostileCase> cases;
    // A bare 32-byte header that carries only a length.
    auto head = [](uint32_t len) {
        std::string p(32, '\0');
        PutLE32(p, 0, len);
        return p;
    };
    cases.push_back({"length0", head(0), 6, false, true});
    cases.push_back({"length32", head(32) + std::string(200, '\0'), 6, false, true});
    // A real header cut to 120 bytes and relabelled as 120 long.
    std::string p120 = MakePacket("").substr(0, 120);
    PutLE32(p120, 0, 120);
    cases.push_back({"length120", p120, 6, false, true});
    cases.push_back({"length0x400000", head(0x400000), 6, false, true});
    // MakePacket("{}") gives 123 bytes with TotalLength 91. Writing 1000 contradicts the length at
    // offset 0, and resealing keeps the checksum valid, so the length check is what trips.
    std::string total = MakePacket("{}");
    PutBE32(total, 32, 1000);
    Seal(total);
    cases.push_back({"totalLengthDisagrees", total, 6, true, true});
    std::string body = MakePacket("{}");
    // BodyLength would be 27 for this packet.
    PutBE32(body, 92, 0xFFFFFFF0u);
    Seal(body);
    cases.push_back({"bodyLengthDisagrees", body, 6, true, true});
    std::string nul = MakePacket("{}");
    // The last byte must be the text's NUL.
    nul.back() = 'x';
    Seal(nul);
    cases.push_back({"noTrailingNul", nul, 6, true, true});
    std::string sum = MakePacket("{\"k\":\"v\"}");
    // Flips one bit in the reserved area without resealing, so only the checksum disagrees. The
    // result is status 5, and the stream stays in step because the packet's lengths were sound.
    sum[20] ^= 0x40;
    cases.push_back({"badChecksum", sum, 5, true, false});
    // A well-formed packet with command type 2 gives status 6 but no drop, because its bytes were
    // consumed as a whole packet.
    cases.push_back({"cmdType2", MakePacket("{}", 7, 3, 2), 6, true, false});
    return cases;
}

TEST_F(KTReceiverCoreTest, HostilePacketsGiveTheirStatusOnce) {
    for (const auto& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        {
            // Statuses are cleared under the link's mutex, because the callback appends to them
            // under the same mutex.
            std::lock_guard<std::mutex> lock(link.mutex);
            link.statuses.clear();
        }
        // Cases refused on the length alone get a zero-size work buffer.
        Feed(c.bytes, c.acceptedLength ? c.bytes.size() : 0);
        EXPECT_EQ(link.Statuses(), std::vector<int>{c.status});
        // Whatever happened, the receiver is in step for the next good packet (a dropped
        // stream restarts with an empty ring).
        client.DisconnectServer();
        std::string good = MakePacket("{\"ok\":1}", 99, 1);
        Feed(good, good.size());
        std::vector<int> expected{c.status, 0};
        EXPECT_EQ(link.Statuses(), expected);
    }
    // The log collects lines from every case, so one search per message is enough.
    std::string log = logs.RunLog();
    EXPECT_NE(log.find("DecodeRcvDataBody, unknown command type:2, notify error"), std::string::npos);
    EXPECT_NE(log.find("packet length 0 out of range"), std::string::npos);
}

TEST_F(KTReceiverCoreTest, StreamOutOfStepIsDroppedWithTheRestOfTheRing) {
    // A corrupt length followed by good packets: status 6 once, and the bytes behind it
    // are thrown away rather than read at arbitrary offsets.
    std::string bytes = MakePacket("{}");
    // Only the first packet's length is corrupted; the two packets appended after it are valid.
    PutLE32(bytes, 0, 5);
    bytes += MakePacket("{\"a\":1}") + MakePacket("{\"a\":2}");
    // Work size 0: nothing in this stream may be copied out as a packet.
    Feed(bytes, 0);
    EXPECT_EQ(link.Statuses(), std::vector<int>{6});
}

TEST_F(KTReceiverCoreTest, PacketSplitAcrossTheRingEnd) {
    // One packet of 4 MiB - 3 bytes leaves the next packet's length field split across
    // the ring's end (3 bytes before it, 1 after).
    std::string big = MakePacket(std::string(4194301 - 121, 'b'), 1, 1);
    ASSERT_EQ(big.size(), 4194301u);
    Feed(big, big.size());
    std::string small = MakePacket("{\"after\":\"wrap\"}", 2, 8);
    // This feed starts 3 bytes before the ring's end, so the rest of its four-byte length and
    // everything after it wrap to the start.
    Feed(small, big.size());
    ASSERT_EQ(link.Statuses(), (std::vector<int>{0, 0}));
    std::lock_guard<std::mutex> lock(link.mutex);
    // results[1] is the small packet; frame ID 2 and quality 8 tell it apart from the big one.
    EXPECT_EQ(link.results[1].FrameID, 2u);
    EXPECT_EQ(link.results[1].Quality, 8);
    EXPECT_EQ(link.results[1].Json, "{\"after\":\"wrap\"}");
    EXPECT_EQ(link.results[0].Json.size(), 4194301u - 121u);
}

TEST_F(KTReceiverCoreTest, IncompletePacketWaitsForTheRest) {
    std::string p = MakePacket("{\"x\":[1,2,3]}", 5, 6);
    // Two bytes do not even complete the length field, and the first 42 bytes still fall short of
    // the 134-byte packet (13 text bytes plus 121).
    Feed(p.substr(0, 2), p.size());
    Feed(p.substr(2, 40), p.size());
    // No status while the packet is incomplete: waiting is not an error.
    EXPECT_TRUE(link.Statuses().empty());
    Feed(p.substr(42), p.size());
    EXPECT_EQ(link.Statuses(), std::vector<int>{0});
}

TEST_F(KTReceiverCoreTest, FullRingDropsTheStreamOnce) {
    std::string head(32, '\0');
    // 0x3FFFFF is accepted as a length, so the receiver keeps waiting for the rest.
    PutLE32(head, 0, 0x3FFFFF);  // a long packet still arriving
    Feed(head, 0);
    // The 32 header bytes plus this chunk leave 8 bytes free, so the second chunk cannot fit.
    std::string chunk(PacketRing::kDefaultCapacity - 40, 'c');
    Feed(chunk, 0);
    Feed(chunk, 0);  // does not fit
    // A single status 6 when the ring overflows, and no packet is decoded.
    EXPECT_EQ(link.Statuses(), std::vector<int>{6});
    EXPECT_NE(logs.RunLog().find("receive ring full"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// Over loopback.

TEST(KTLink, ResultsReachTheMasterInOrder) {
    ScopedLogDir logs;
    KTSTM slave;
    ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
    SlaveLink link;
    KTCTM master;
    // The master connects to the slave's ephemeral port and records into link through the test
    // callbacks.
    ASSERT_EQ(master.Init("127.0.0.1", slave.GetLocalPort(), PalkKTTMClientSocketCloseCallback,
                          PalkKTTMClientRcvCallback, &link),
              0);
    ASSERT_EQ(master.ConnectServer(), 0);
    ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 1; }));

    // A long result that ends right before the ring's end, then short ones across it.
    // (The ring holds one such packet only: the next ones go once it has been taken.)
    std::string big(4194301 - 121, 'B');
    ASSERT_EQ(slave.SendFrameDetectResult(100, 1, 5000, big), 0);
    // Waiting for the big packet's status means the short ones are sent only after the ring has
    // room again.
    ASSERT_TRUE(WaitFor([&] { return link.StatusCount() == 1; }));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(slave.SendFrameDetectResult(100 + i, -i, 5000 + i, "{\"frame\":" + std::to_string(i) + "}"), 0);
    }
    ASSERT_TRUE(WaitFor([&] { return link.StatusCount() == 4; }));
    std::lock_guard<std::mutex> lock(link.mutex);
    EXPECT_EQ(link.statuses, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(link.results[0].Json, big);
    for (int i = 1; i <= 3; ++i) {
        const SlaveResult& r = link.results[static_cast<size_t>(i)];
        EXPECT_EQ(r.FrameID, static_cast<uint64_t>(100 + i));
        EXPECT_EQ(r.Quality, -i);
        EXPECT_EQ(r.FrameTimestamp, static_cast<uint64_t>(5000 + i));
        // Sequence i+1, because the big packet took sequence 1.
        EXPECT_EQ(r.Seqence, static_cast<unsigned>(i + 1));
        // The version arrives as all 32 bytes, NUL padding included.
        EXPECT_EQ(r.Version, std::string("2022121401") + std::string(22, '\0'));
        EXPECT_EQ(r.Json, "{\"frame\":" + std::to_string(i) + "}");
    }
}

TEST(KTLink, ConcurrentSendersKeepPacketsWholeAndSequencesUnique) {
    ScopedLogDir logs;
    KTSTM slave;
    ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
    SlaveLink link;
    KTCTM master;
    ASSERT_EQ(master.Init("127.0.0.1", slave.GetLocalPort(), PalkKTTMClientSocketCloseCallback,
                          PalkKTTMClientRcvCallback, &link),
              0);
    ASSERT_EQ(master.ConnectServer(), 0);
    ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 1; }));
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string json = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "," +
                                   std::string(static_cast<size_t>(i * 37 % 500), 'p') + "}";
                // The frame ID encodes thread and index as t*1000+i, so the checking loop can
                // rebuild the expected text.
                EXPECT_EQ(slave.SendFrameDetectResult(static_cast<uint64_t>(t * 1000 + i), t, 0, json), 0);
            }
        });
    }
    for (auto& s : senders) s.join();
    ASSERT_TRUE(WaitFor([&] { return link.StatusCount() == kThreads * kEach; }));
    std::lock_guard<std::mutex> lock(link.mutex);
    EXPECT_EQ(std::count(link.statuses.begin(), link.statuses.end(), 0), kThreads * kEach);
    std::set<unsigned> seqs;
    for (const auto& r : link.results) {
        seqs.insert(r.Seqence);
        int t = static_cast<int>(r.FrameID / 1000);
        int i = static_cast<int>(r.FrameID % 1000);
        // rfind at position 0 checks that the text starts with the expected prefix.
        EXPECT_EQ(r.Json.rfind("{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + ",", 0), 0u);
        // 12 counts the fixed characters {"t": ,"i": , and }. For t=2 and i=13 the text is
        // 12+1+2+481 = 496 bytes.
        EXPECT_EQ(r.Json.size(), 12u + std::to_string(t).size() + std::to_string(i).size() +
                                     static_cast<size_t>(i * 37 % 500));
    }
    // 200 distinct sequences running from 1 to 200 means each of 1..200 appears exactly once,
    // whatever the thread interleaving.
    EXPECT_EQ(seqs.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*seqs.begin(), 1u);
    EXPECT_EQ(*seqs.rbegin(), static_cast<unsigned>(kThreads * kEach));
}

TEST(KTLink, CloseCallbackOnceWhenTheSlaveGoesAndNeverOnDisconnect) {
    ScopedLogDir logs;
    SlaveLink link;
    KTCTM master;
    {
        KTSTM slave;
        ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
        ASSERT_EQ(master.Init("127.0.0.1", slave.GetLocalPort(), PalkKTTMClientSocketCloseCallback,
                              PalkKTTMClientRcvCallback, &link),
                  0);
        ASSERT_EQ(master.ConnectServer(), 0);
        ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 1; }));
        // A disconnect the master asks for itself must not fire the close callback.
        EXPECT_EQ(master.DisconnectServer(), 0);
        ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 0; }));
        EXPECT_EQ(link.closes.load(), 0);
        ASSERT_EQ(master.ConnectServer(), 0);
        ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 1; }));
        // The slave going away is what fires the close callback, once.
        slave.Deinit();
    }
    ASSERT_TRUE(WaitFor([&] { return link.closes.load() == 1; }));
    // With the slave gone, reconnecting fails with 1.
    EXPECT_EQ(master.ConnectServer(), 1);
    master.Deinit();
    // Deinit after the close does not fire the callback a second time.
    EXPECT_EQ(link.closes.load(), 1);
    EXPECT_NE(logs.RunLog().find("PalkKTTMClientSocketCloseCallback, socket close"), std::string::npos);
}

// An owner may react to the slave going away from inside its close callback, for instance
// by dropping the link at once; the link's own locks must not be held around that call.
struct ReactingOwner {
    KTCTM* master = nullptr;
    std::atomic<int> closes{0};
};

void DisconnectOnClose(void* UserData) {
    auto* owner = static_cast<ReactingOwner*>(UserData);
    owner->master->DisconnectServer();
    // The count is raised only after DisconnectServer returns, so closes reaching 1 shows that the
    // re-entrant call completed.
    ++owner->closes;
}

TEST(KTLink, CloseCallbackMayDisconnectTheLink) {
    ScopedLogDir logs;
    ReactingOwner owner;
    KTCTM master;
    owner.master = &master;
    {
        KTSTM slave;
        ASSERT_EQ(slave.Init(0, "127.0.0.1"), 0);
        // No receive callback is given; only the close path is exercised here.
        ASSERT_EQ(master.Init("127.0.0.1", slave.GetLocalPort(), DisconnectOnClose, nullptr, &owner), 0);
        ASSERT_EQ(master.ConnectServer(), 0);
        ASSERT_TRUE(WaitFor([&] { return slave.GetClientCount() == 1; }));
        slave.Deinit();
    }
    ASSERT_TRUE(WaitFor([&] { return owner.closes.load() == 1; }));
    EXPECT_EQ(master.ConnectServer(), 1);
    master.Deinit();
    EXPECT_EQ(owner.closes.load(), 1);
}

TEST(KTLink, HostilePeerIsDisconnectedAfterOneStatus) {
    ScopedLogDir logs;
    for (const auto& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        // A raw listener stands in for the slave, so the malformed bytes reach the master
        // unchanged.
        RawListener listener;
        SlaveLink link;
        KTCTM master;
        ASSERT_EQ(master.Init("127.0.0.1", listener.Port(), PalkKTTMClientSocketCloseCallback,
                              PalkKTTMClientRcvCallback, &link),
                  0);
        ASSERT_EQ(master.ConnectServer(), 0);
        int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(SendAll(peer, c.bytes.data(), c.bytes.size()));
        // Waits for at least one status; the full list is compared only after Deinit has stopped
        // the link.
        ASSERT_TRUE(WaitFor([&] { return link.StatusCount() >= 1; }));
        bool outOfStep = c.dropsStream;
        if (outOfStep) {
            // The link hangs up so that the stream restarts in step.
            EXPECT_TRUE(PeerClosed(peer));
        } else {
            // A readable packet keeps the connection; the next one is decoded.
            std::string good = MakePacket("{}");
            ASSERT_TRUE(SendAll(peer, good.data(), good.size()));
            ASSERT_TRUE(WaitFor([&] { return link.StatusCount() >= 2; }));
        }
        master.Deinit();
        std::vector<int> expected{c.status};
        if (!outOfStep) expected.push_back(0);
        EXPECT_EQ(link.Statuses(), expected);
        // Hanging up on a hostile peer is not reported through the close callback.
        EXPECT_EQ(link.closes.load(), 0);
        close(peer);
    }
}

TEST(KTLink, InitRefusesNothingButConnectFailsWithoutServer) {
    ScopedLogDir logs;
    SlaveLink link;
    KTCTM master;
    // Init returns 0 even for a port nobody listens on and a null close callback; the failure
    // shows only at ConnectServer.
    ASSERT_EQ(master.Init("127.0.0.1", UnusedPort(), nullptr, PalkKTTMClientRcvCallback, &link), 0);
    EXPECT_EQ(master.ConnectServer(), 1);
    // DisconnectServer after a failed connect still returns 0.
    EXPECT_EQ(master.DisconnectServer(), 0);
    master.Deinit();
    KTCTM never;
    // ConnectServer on a master that was never initialised also fails with 1.
    EXPECT_EQ(never.ConnectServer(), 1);
    never.Deinit();
    // This program defines no log hook of its own: the library's reach the dbg file.
    EXPECT_NE(logs.DbgLog().find("BCTMPrintLog, BTM, SOCKET, ConnectServer"), std::string::npos);
}

TEST(KTByteOrder, SixtyFourBitConversions) {
    // htonll must agree with htobe64, and ntohll must undo htonll.
    EXPECT_EQ(htonll(0x0102030405060708ull), htobe64(0x0102030405060708ull));
    EXPECT_EQ(ntohll(htonll(0xA1B2C3D4E5F60718ull)), 0xA1B2C3D4E5F60718ull);
}

}  // namespace
