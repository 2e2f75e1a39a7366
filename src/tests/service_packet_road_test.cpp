// The sensor packet road: the ring and its cutter driven pass by pass (wrapping, short
// and incomplete packets, refused lengths, a full ring), the check of a cut packet, and
// the set-up of a sensor's data connection.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "service_road_fakes.h"
#include "service_test_util.h"
#include "test_util.h"

using namespace roadtest;

namespace {

// Expected error-line prefixes: each case appends the channel and any detail, e.g. kInvalid + "0,
// length:0" for a zero length refused on channel 0. Every error line in these cases is expected to
// be followed by kE2002.
const std::string kInvalid = "BCTMClientRcvProcess, ERROR, invalid packet length, channel:";
const std::string kRingFull = "BCTMClientRcv, ERROR, ring full, channel:";
const std::string kChecksum = "KduRcvProcess, ERROR, checksum not valid, channel:";
const std::string kE2002 = "App error code: E2002";

// One step of a case: chunks appended, or one cutter pass with what it must do.
struct Step {
    // Kind decides which fields the loop reads. Append uses channel and bytes, Pass uses channel
    // and expect, and Empty uses only channel.
    enum Kind { Append, Pass, Empty } kind;
    int32_t channel;
    std::vector<uint8_t> bytes;  // Append
    CutPass expect;              // Pass
};
// Add, Cut and EmptyRing fill the fields their kind does not use with empty bytes or
// CutPass::Waiting, so every Step is fully set.
Step Add(int32_t channel, std::vector<uint8_t> bytes) { return {Step::Append, channel, std::move(bytes), CutPass::Waiting}; }
Step Cut(int32_t channel, CutPass expect) { return {Step::Pass, channel, {}, expect}; }
Step EmptyRing(int32_t channel) { return {Step::Empty, channel, {}, CutPass::Waiting}; }

// Copies bytes [from, to) of b, so a packet can be fed in chunks; e.g. Slice(p300, 100, 200) is
// its middle 100 bytes. It requires from <= to <= b.size().
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t to) {
    return std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

// One row of the ring table. steps and delivered are lambdas capturing the packets built at the
// top of the test by reference, and each is evaluated once per case.
struct RingCase {
    const char* name;
    // Passed to StartAt, so a case can place the empty ring near the storage's end to force
    // wrapping; e.g. kKduRingSize - 2 leaves two bytes of the four-byte length field before the
    // end and two after it.
    int32_t start;  // where channel 0's empty ring begins in the storage
    std::function<std::vector<Step>()> steps;
    // Packets that must reach the port, in order: (channel, whole packet).
    std::function<std::vector<std::pair<int32_t, std::vector<uint8_t>>>()> delivered;
    // Only channel 0's flag is compared; channel 1's checksum flag is never checked by this table.
    bool flagged;                       // channel 0's checksum flag afterwards
    std::vector<std::string> errorLines;  // the error lines, in order
};

// Keeps the run-log messages that contain ERROR or begin with "App error code". DrainLogs runs
// first so buffered messages reach the file before it is read.
std::vector<std::string> ErrorMessages(const fwtest::ScopedLogRoot& log) {
    fwtest::DrainLogs();
    std::vector<std::string> out;
    for (const std::string& m : servicetest::Messages(fwtest::ReadFile(log.FilePath("run")))) {
        if (m.find("ERROR") != std::string::npos || m.rfind("App error code", 0) == 0) out.push_back(m);
    }
    return out;
}

// Each case gets a new log root, recording port and RoadSet, so the delivered packets, error lines
// and checksum flag belong to that case alone.
TEST(PacketRoad, RingCases) {
    // Each packet has its own sequence number, so a packet delivered out of order or rebuilt from
    // the wrong chunks does not compare equal. pMax fills the ring, big leaves 5 bytes free, and
    // but32 and but31 leave exactly 32 and 31 bytes free.
    const std::vector<uint8_t> p300 = MakePacket(300, 1);
    const std::vector<uint8_t> p100 = MakePacket(100, 2);
    const std::vector<uint8_t> p32 = MakePacket(32, 3);
    const std::vector<uint8_t> pMax = MakePacket(kKduRingSize, 4);
    const std::vector<uint8_t> big = MakePacket(kKduRingSize - 5, 5);
    const std::vector<uint8_t> c1 = MakePacket(64, 6);
    const std::vector<uint8_t> half1 = MakePacket(kKduRingSize / 2, 10);
    const std::vector<uint8_t> half2 = MakePacket(kKduRingSize / 2, 11);
    const std::vector<uint8_t> but32 = MakePacket(kKduRingSize - 32, 12);
    const std::vector<uint8_t> but31 = MakePacket(kKduRingSize - 31, 13);
    const std::vector<RingCase> cases = {
        {"three chunks of 100 bytes", 0,
         [&] {
             // The first two passes see fewer than 300 bytes and wait. The third cuts the whole
             // packet, and a fourth finds the ring empty and waits again.
             return std::vector<Step>{Add(0, Slice(p300, 0, 100)), Cut(0, CutPass::Waiting),
                                      Add(0, Slice(p300, 100, 200)), Cut(0, CutPass::Waiting),
                                      Add(0, Slice(p300, 200, 300)), Cut(0, CutPass::Cut), Cut(0, CutPass::Waiting)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p300}}; }, false, {}},
        {"length field split by the storage's end", kKduRingSize - 2,
         [&] { return std::vector<Step>{Add(0, p300), Cut(0, CutPass::Cut), Add(0, p100), Cut(0, CutPass::Cut)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p300}, {0, p100}}; }, false, {}},
        {"packet ending at the storage's end, the next from offset 0", kKduRingSize - 300,
         [&] { return std::vector<Step>{Add(0, p300), Add(0, p100), Cut(0, CutPass::Cut), Cut(0, CutPass::Cut)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p300}, {0, p100}}; }, false, {}},
        {"fewer than 32 bytes, whatever their length field", 0,
         [&] { return std::vector<Step>{Add(0, LengthOnly(10, 31)), Cut(0, CutPass::Waiting), Cut(0, CutPass::Waiting)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{}; }, false, {}},
        {"32 bytes cut", 5, [&] { return std::vector<Step>{Add(0, p32), Cut(0, CutPass::Cut)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p32}}; }, false, {}},
        {"4,194,304 bytes cut", 1000, [&] { return std::vector<Step>{Add(0, pMax), Cut(0, CutPass::Cut)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, pMax}}; }, false, {}},
        {"length 0 refused once, nothing cut until emptied", 0,
         [&] {
             // The zero length is refused once, with one error line and the flag set. Later passes
             // return Stopped even with a valid p100 behind it, until EmptyRing clears channel 0.
             // Only the p100 appended after that is delivered.
             std::vector<Step> s{Add(0, LengthOnly(0, 40)), Add(0, p100), Cut(0, CutPass::Refused),
                                 Cut(0, CutPass::Stopped), Cut(0, CutPass::Stopped), EmptyRing(0), Add(0, p100),
                                 Cut(0, CutPass::Cut)};
             return s;
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p100}}; }, true,
         {kInvalid + "0, length:0", kE2002}},
        {"length 31 refused", 0,
         [&] { return std::vector<Step>{Add(0, LengthOnly(31, 64)), Cut(0, CutPass::Refused), Cut(0, CutPass::Stopped)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{}; }, true,
         {kInvalid + "0, length:31", kE2002}},
        {"length 4,194,305 refused", 0,
         [&] {
             // kKduRingSize itself is cut in the 4,194,304 case, so kKduRingSize + 1 pins the
             // upper bound. LengthOnly(31, 64) pins the lower bound at 32.
             return std::vector<Step>{Add(0, LengthOnly(kKduRingSize + 1, 64)), Cut(0, CutPass::Refused),
                                      Cut(0, CutPass::Stopped)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{}; }, true,
         {kInvalid + "0, length:4194305", kE2002}},
        {"a chunk of 10 bytes with 5 free is dropped; packets before the gap are cut", 0,
         [&] {
             // big leaves 5 bytes free, so the first 10-byte chunk is dropped with chunk:10,
             // free:5. Though the second chunk and p100 are not delivered either, a single
             // ring-full line is expected. big, before the gap, is still cut, and later passes
             // stop.
             return std::vector<Step>{Add(0, big), Add(0, std::vector<uint8_t>(10, 1)), Add(0, std::vector<uint8_t>(10, 1)),
                                      Cut(0, CutPass::Cut), Add(0, p100), Cut(0, CutPass::Stopped),
                                      Cut(0, CutPass::Stopped)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, big}}; }, true,
         {kRingFull + "0, chunk:10, free:5", kE2002}},
        // The gap with nothing behind it: the cutter stops there (it may never wait for a
        // head that cannot come), on both sides of a head's 32 bytes before the gap.
        {"a ring filled exactly by whole packets, the next chunk dropped: both cut, then stopped", 7,
         [&] {
             // Starting at offset 7, the two halves wrap the storage's end and fill the ring
             // exactly, so p100 finds 0 free. Both halves are cut, then the pass at the gap stops
             // instead of waiting.
             return std::vector<Step>{Add(0, half1), Add(0, half2), Add(0, p100), Cut(0, CutPass::Cut),
                                      Cut(0, CutPass::Cut), Cut(0, CutPass::Stopped)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, half1}, {0, half2}}; }, true,
         {kRingFull + "0, chunk:100, free:0", kE2002}},
        {"a 32-byte packet just before the gap is cut, then stopped", 0,
         [&] {
             // but32 and p32 fill the ring exactly. p32 is a head with no payload, so a packet
             // whose whole head lies before the gap is still cut before the pass stops.
             return std::vector<Step>{Add(0, but32), Add(0, p32), Add(0, p100), Cut(0, CutPass::Cut),
                                      Cut(0, CutPass::Cut), Cut(0, CutPass::Stopped)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, but32}, {0, p32}}; }, true,
         {kRingFull + "0, chunk:100, free:0", kE2002}},
        {"31 bytes of a head before the gap: stopped", 0,
         [&] {
             // but31 and the first 31 bytes of p100 fill the ring, so the remaining 69 bytes are
             // dropped. That leaves a head one byte short before the gap, and the pass after but31
             // stops rather than waiting for bytes that cannot arrive.
             return std::vector<Step>{Add(0, but31), Add(0, Slice(p100, 0, 31)), Add(0, Slice(p100, 31, 100)),
                                      Cut(0, CutPass::Cut), Cut(0, CutPass::Stopped)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, but31}}; }, true,
         {kRingFull + "0, chunk:69, free:0", kE2002}},
        {"a wrong checksum is flagged and the next packet still cut", 0,
         [&] { return std::vector<Step>{Add(0, MakePacket(100, 9, false)), Add(0, p100), Cut(0, CutPass::Cut), Cut(0, CutPass::Cut)}; },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{0, p100}}; }, true,
         {kChecksum + "0", kE2002}},
        {"two channels at once", 0,
         [&] {
             // Chunks of channels 0 and 1 are interleaved and each channel keeps its own ring.
             // Channel 1 cuts c1 and later p100, while channel 0's p300, whole after its second
             // half, is cut between them. The last channel-0 pass finds nothing and waits.
             return std::vector<Step>{Add(0, Slice(p300, 0, 150)), Add(1, c1), Add(0, Slice(p300, 150, 300)),
                                      Add(1, p100), Cut(1, CutPass::Cut), Cut(0, CutPass::Cut), Cut(1, CutPass::Cut),
                                      Cut(0, CutPass::Waiting)};
         },
         [&] { return std::vector<std::pair<int32_t, std::vector<uint8_t>>>{{1, c1}, {0, p300}, {1, p100}}; }, false,
         {}},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::ScopedLogRoot log;
        RecordingPort port;
        ScopedPort bind(&port);
        RoadSet road;
        // Only channel 0 is moved; channel 1 keeps the empty ring the RoadSet constructor gave it.
        road.StartAt(0, c.start);
        int stepIndex = 0;
        // steps() is built once per case. The step-index trace names the failing step when a pass
        // returns the wrong CutPass.
        for (const Step& s : c.steps()) {
            SCOPED_TRACE(stepIndex++);
            if (s.kind == Step::Append) road.Append(s.channel, s.bytes);
            // Empties the channel's ring directly; the refused-length case expects cutting to
            // resume only after this.
            if (s.kind == Step::Empty) EmptyKduRing(road.Set->KduBCTMInfo[s.channel]);
            if (s.kind == Step::Pass) {
                EXPECT_EQ(road.Pass(s.channel), s.expect);
            }
        }
        const auto expected = c.delivered();
        // ASSERT rather than EXPECT, so the loop below never indexes port.Images past its end.
        ASSERT_EQ(port.Images.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(port.Images[i].Channel, expected[i].first) << i;
            EXPECT_EQ(port.Images[i].FrameSize, static_cast<int32_t>(expected[i].second.size())) << i;
            // The bytes handed to the port (head and payload) must equal the packet as built, and
            // FrameSize its length.
            EXPECT_TRUE(port.Images[i].Packet == expected[i].second) << i;
        }
        EXPECT_EQ(road.Set->KduChecksumErrorFlag[0].load(), c.flagged);
        EXPECT_EQ(ErrorMessages(log), c.errorLines);
    }
}

// With kKduRingSize - 5 bytes used, the 10-byte chunk is dropped and Used stays the same. The
// 5-byte chunk that follows still fits and brings Used to kKduRingSize. Since the ring starts at
// offset 0, its last byte (value 2) sits at the storage's final index.
TEST(PacketRoad, AChunkThatFitsAfterADropIsAppendedBehindTheRing) {
    fwtest::ScopedLogRoot log;
    RoadSet road;
    const std::vector<uint8_t> fill(kKduRingSize - 5, 0);
    road.Append(0, fill);
    road.Append(0, std::vector<uint8_t>(10, 1));
    EXPECT_EQ(road.Used(0), kKduRingSize - 5);
    road.Append(0, std::vector<uint8_t>(5, 2));
    EXPECT_EQ(road.Used(0), kKduRingSize);
    EXPECT_EQ(road.Set->KduBCTMInfo[0].Buffer[kKduRingSize - 1], 2);
}

// Calls KduRcvProcess directly on a buffer holding an 8-byte receive time followed by the packet.
// The length argument is the packet's size, not the buffer's.
TEST(PacketRoad, KduRcvProcessChecksThePacket) {
    fwtest::ScopedLogRoot log;
    RecordingPort port;
    ScopedPort bind(&port);
    RoadSet road;
    SupervisionSeams seams;
    // A fixed clock lets the last-image time of a good packet be checked exactly; the seam is
    // reset at the end of the test.
    seams.Clock = [] { return uint64_t(777000); };
    SetSupervisionSeams(seams);
    // Preset to 5 so the test can show that a rejected packet leaves the channel's last-image time
    // unchanged.
    g_LastReceiveImageTimeInMsec[0] = 5;

    // A wrong checksum: flagged, two lines, nothing handed over, the last-image time kept.
    std::vector<uint8_t> buffer(8, 0);
    // Copied raw in host byte order into the buffer's first 8 bytes; the good packet's Timestamp
    // is expected to equal it.
    const uint64_t received = 1700000000123ull;
    memcpy(buffer.data(), &received, 8);
    std::vector<uint8_t> bad = MakePacket(500, 7, false);
    std::vector<uint8_t> badBuffer = buffer;
    badBuffer.insert(badBuffer.end(), bad.begin(), bad.end());
    // The pointer is the buffer's start, so the receive time comes first and the packet begins 8
    // bytes in.
    KduRcvProcess(0, reinterpret_cast<const char*>(badBuffer.data()), bad.size(), road.Set.get());
    EXPECT_TRUE(road.Set->KduChecksumErrorFlag[0].load());
    EXPECT_EQ(port.Images.size(), 0u);
    EXPECT_EQ(g_LastReceiveImageTimeInMsec[0].load(), 5u);
    EXPECT_EQ(ErrorMessages(log), (std::vector<std::string>{kChecksum + "0", kE2002}));

    // A good one: handed over with the receive time of the 8 bytes before it.
    std::vector<uint8_t> good = MakePacket(500, 8);
    std::vector<uint8_t> goodBuffer = buffer;
    goodBuffer.insert(goodBuffer.end(), good.begin(), good.end());
    KduRcvProcess(1, reinterpret_cast<const char*>(goodBuffer.data()), good.size(), road.Set.get());
    ASSERT_EQ(port.Images.size(), 1u);
    EXPECT_EQ(port.Images[0].Channel, 1);
    EXPECT_EQ(port.Images[0].Timestamp, received);
    EXPECT_TRUE(port.Images[0].Packet == good);
    // Channel 1's last-image time comes from the clock seam (777000), not from the packet's
    // receive stamp.
    EXPECT_EQ(g_LastReceiveImageTimeInMsec[1].load(), 777000u);
    EXPECT_FALSE(road.Set->KduChecksumErrorFlag[1].load());

    // The cutter stamps each packet with the wall clock.
    timeval before;
    // The cutter stamps with the wall clock rather than the seam, so only a lower bound against t0
    // can be checked.
    const int64_t t0 = GetCurrentTime(&before);
    road.Append(0, good);
    ASSERT_EQ(road.Pass(0), CutPass::Cut);
    ASSERT_EQ(port.Images.size(), 2u);
    EXPECT_GE(static_cast<int64_t>(port.Images[1].Timestamp), t0);

    // Puts the seams and the global last-image times back to their defaults so later tests do not
    // inherit them.
    SetSupervisionSeams(SupervisionSeams());
    g_LastReceiveImageTimeInMsec[0] = 0;
    g_LastReceiveImageTimeInMsec[1] = 0;
}

// One octet of the address exceeds 255. InitBCTM is expected to return false with no ring
// allocated and no receive thread working.
TEST(PacketRoad, InitBCTMRefusesAnAddressThatIsNotDottedIPv4) {
    fwtest::ScopedLogRoot log;
    RoadSet road;
    ParamBCTMInfo info;
    EXPECT_FALSE(InitBCTM(0, "192.168.1.300", 18200, &info, road.Set.get()));
    EXPECT_EQ(info.Buffer, nullptr);
    EXPECT_EQ(info.ProcessThreadWorking.load(), 0);
    // The failure line contains neither ERROR nor an App error code, so the filtered list is
    // empty; the raw run log is searched for it instead.
    EXPECT_EQ(ErrorMessages(log), std::vector<std::string>{});
    fwtest::DrainLogs();
    EXPECT_TRUE(servicetest::AnyContains(servicetest::Messages(fwtest::ReadFile(log.FilePath("run"))),
                                         "InitBCTM, BCTM Init failed"));
}

}  // namespace
