// Image streaming, client side: the receive rings and their cutter, the delivery
// threads, the proxy thread's stream channels and the client sessions, against a
// loopback listener that plays the sensor module.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devnet_test_support.h"
#include "osal/thread_names.h"
#include "socket_buffer.h"
#include "stip_protocol.h"
#include "stip_proxy.h"
#include "stip_session.h"

namespace {

using namespace devnet_test;

// Capacity in bytes of each receive ring; cases place the read and write positions relative to it
// to force wraps.
constexpr int kRingSize = STIP_RECV_RING_SIZE;

// Wall-clock milliseconds, the scale of the receive time stored in front of each cut record, so a
// record's time can be checked against two readings.
uint64_t NowMs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// Drives the receive rings directly, with no threads: chunks go in through STIPProcessRecvBuffer
// and records come out through STIPRecvRingDeliver on the test's own thread.
class RingCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::Get().Install();
        ASSERT_EQ(STIPRecvRingsInit(), 0);
    }
    void TearDown() override {
        STIPRecvRingsUnInit();
        LogCapture::Get().Uninstall();
    }
    // Skips the receive time in front of each record and keeps the record bytes.
    static void Collect(const char* data, uint32_t length, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(data + STIP_RECORD_TIME_SIZE, length);
    }
    // Delivers until STIPRecvRingDeliver returns 0 (nothing can be cut now), collecting records in
    // ring order.
    std::vector<std::string> CutAll() {
        std::vector<std::string> out;
        while (STIPRecvRingDeliver(0, spare_.data(), Collect, &out)) {
        }
        return out;
    }
    // Copy target for a record that wraps past the ring's end: room for the time plus up to a
    // whole ring.
    std::vector<char> spare_ = std::vector<char>(kRingSize + STIP_RECORD_TIME_SIZE);
};

// Each case seeds ring 0 empty at its start position, feeds the chunks one by one and cuts after
// each. A record is cut only once 32 bytes are held, even when a 31-byte record is whole; the 32
// count all held bytes, so a 20-byte record is cut once a 12-byte one follows it; a length split
// across the ring's end is still read.
TEST_F(RingCutTest, ChunkSequences) {
    struct Case {
        const char* name;
        int start;  // where the ring's read and write positions begin
        std::vector<std::string> chunks;
        std::vector<std::string> records;  // cut after all chunks, in order
        const char* line;                   // a line that must appear, or null
        int read_pos_after;                 // -1: not checked
    };
    // An acknowledgement packet inside the image stream; its leading bytes read as a record length
    // far over the limit, so the ring is emptied.
    const std::string ack =
        PacketHead() + std::string("\x25\x00\x00\x00\x0C\x02\x01\x00\x14\x00\x00\x00\x05\x01\x40\x00\xF0", 17);
    const std::vector<Case> cases = {
        {"31 bytes held: nothing, though the record is complete", 0, {Record(31, 1)}, {}, nullptr, 0},
        {"32 bytes held: the record", 0, {Record(32, 1)}, {Record(32, 1)}, nullptr, 32},
        {"a record under 32 bytes waits for more bytes", 0, {Record(20, 1), Record(12, 2)}, {Record(20, 1)}, nullptr,
         20},
        {"length split 1 before the end", kRingSize - 1, {Record(40, 3)}, {Record(40, 3)}, nullptr, 39},
        {"length split 2 before the end", kRingSize - 2, {Record(40, 3)}, {Record(40, 3)}, nullptr, 38},
        {"length split 3 before the end", kRingSize - 3, {Record(40, 3)}, {Record(40, 3)}, nullptr, 37},
        {"a record ending at the end", kRingSize - 40, {Record(40, 4)}, {Record(40, 4)}, nullptr, kRingSize},
        {"record split in its body", kRingSize - 10, {Record(100, 5), Record(50, 6)}, {Record(100, 5), Record(50, 6)},
         nullptr, 140},
        {"length 0: the ring is emptied, the next chunk is read",
         0,
         {Record(0, 0) + Pattern(40, 1), Record(40, 7)},
         {Record(40, 7)},
         "[STIP Proxy]Record length 0 of channel 1 is not valid, empty the ring\n",
         -1},
        {"length 4,194,305: the ring is emptied",
         0,
         {Record(4, 0).replace(0, 4, std::string("\x01\x00\x40\x00", 4)) + Pattern(40, 1), Record(40, 8)},
         {Record(40, 8)},
         "[STIP Proxy]Record length 4194305 of channel 1 is not valid, empty the ring\n",
         -1},
        {"length 4,194,304 is a record that waits", 0, {std::string("\x00\x00\x40\x00", 4) + Pattern(40, 1)}, {},
         nullptr, 0},
        {"an acknowledgement in the stream: the ring is emptied",
         0,
         {ack + Pattern(7, 1), Record(40, 9)},
         {Record(40, 9)},
         "[STIP Proxy]Record length 405029505 of channel 1 is not valid, empty the ring\n",
         -1},
    };
    // RestSize = kRingSize with equal positions is an empty ring starting anywhere. read_pos_after
    // is ReadPos after the last cut: a 40-byte record from kRingSize - 1 ends at (kRingSize - 1 +
    // 40) mod kRingSize = 39.
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        STIPImageBufferInfo* ring = STIPGetRecvRing(0);
        ring->ReadPos = c.start;
        ring->WritePos = c.start;
        ring->RestSize = kRingSize;
        std::vector<std::string> got;
        for (const std::string& chunk : c.chunks) {
            // The last argument is the channel; channel 1 feeds ring 0, as the logged lines name
            // channel 1.
            ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, chunk.data(), static_cast<int>(chunk.size()), 1), 0);
            for (auto& r : CutAll()) got.push_back(r);
        }
        EXPECT_EQ(got, c.records) << c.name;
        if (c.line != nullptr) {
            EXPECT_EQ(LogCapture::Get().Count(c.line), 1) << c.name;
        }
        if (c.read_pos_after >= 0) {
            EXPECT_EQ(ring->ReadPos, c.read_pos_after) << c.name;
        }
    }
}

// What a record taker saw of its record, and what the test did while it was out.
struct Taken {
    // Inside the ring for a record in one piece, the spare buffer for a wrapped one.
    const char* data = nullptr;
    uint64_t time = 0;
    std::string record;
    // True when the time and record bytes at data are unchanged after while_out ran, i.e. writes
    // made during delivery kept off them.
    bool intact_after_writes = false;
    // Run inside the callback while the record is out, to write to, empty or wait on the ring.
    std::function<void()> while_out;
};

// Stores what it got, runs while_out, then compares the bytes at data again, so a writer that
// overwrote the record during its delivery is caught.
void Take(const char* data, uint32_t length, void* arg) {
    Taken* taken = static_cast<Taken*>(arg);
    taken->data = data;
    std::memcpy(&taken->time, data, sizeof(taken->time));
    taken->record.assign(data + STIP_RECORD_TIME_SIZE, length);
    if (taken->while_out) taken->while_out();
    uint64_t time = 0;
    std::memcpy(&time, data, sizeof(time));
    taken->intact_after_writes =
        time == taken->time && taken->record.compare(0, length, data + STIP_RECORD_TIME_SIZE, length) == 0;
}

TEST_F(RingCutTest, ARecordInOnePieceIsHandedOutOfTheRingAndAWrappedOneIsCopied) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    // The ring buffer is 64-byte aligned; for start 0 the record's time is written in the bytes
    // just before Buffer.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ring->Buffer) % 64, 0u);
    struct Case {
        int start;
        bool in_ring;
    };
    // A record from kRingSize - 100 ends exactly at the ring's end and is still handed out in
    // place; from kRingSize - 99 its last byte wraps, so it is copied to spare_.
    for (const Case& c : {Case{0, true}, Case{3, true}, Case{kRingSize - 100, true}, Case{kRingSize - 99, false}}) {
        ring->ReadPos = c.start;
        ring->WritePos = c.start;
        ring->RestSize = kRingSize;
        const std::string record = Record(100, 1);
        ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, record.data(), 100, 1), 0);
        const uint64_t before = NowMs();
        Taken taken;
        ASSERT_EQ(STIPRecvRingDeliver(0, spare_.data(), Take, &taken), 1) << c.start;
        EXPECT_EQ(taken.data, c.in_ring ? ring->Buffer + c.start - STIP_RECORD_TIME_SIZE : spare_.data()) << c.start;
        EXPECT_EQ(taken.record, record) << c.start;
        EXPECT_GE(taken.time, before) << c.start;
        EXPECT_LE(taken.time, NowMs()) << c.start;
        // A record ending exactly at the end leaves ReadPos at kRingSize, not 0.
        EXPECT_EQ(ring->ReadPos, (c.start + 100) % kRingSize == 0 ? kRingSize : (c.start + 100) % kRingSize);
        EXPECT_EQ(STIPRecvRingHeld(0), 0) << c.start;
    }
}

// While a record is out, writers may use only free bytes that do not reach its time field; a chunk
// larger than those is dropped whole with a line, one that fits is taken.
TEST_F(RingCutTest, WhileARecordIsOutTheWriterKeepsOffItAndTheTimeBeforeIt) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    const std::string record = Record(100, 2);
    struct Case {
        const char* name;
        int start;
        int newest;  // bytes written after the record before it is cut
    };
    const std::vector<Case> cases = {
        {"at the ring's start (its time before the ring)", 0, 0},
        {"inside the ring, freed bytes before it", 1000, 0},
        {"in a ring all but full: the newest bytes before it are put back", 1000, kRingSize - 100 - 4},
    };
    for (const Case& c : cases) {
        LogCapture::Get().Clear();
        ring->ReadPos = c.start;
        ring->WritePos = c.start;
        ring->RestSize = kRingSize;
        ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, record.data(), 100, 1), 0);
        const std::string newest = Pattern(static_cast<size_t>(c.newest), 3);
        if (c.newest > 0) {
            ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, newest.data(), c.newest, 1), 0);
        }
        // While the record is out: a chunk one byte larger than the free bytes before its
        // time is dropped, one that fills them is taken, and a second cut finds nothing.
        const int writable = kRingSize - 100 - c.newest - STIP_RECORD_TIME_SIZE;
        int second_cut = -1;
        Taken taken;
        taken.while_out = [&] {
            const std::string over = Pattern(static_cast<size_t>(std::max(writable, 0)) + 1, 4);
            STIPProcessRecvBuffer(0, 0, 0, over.data(), static_cast<int>(over.size()), 1);
            if (writable > 0) {
                const std::string fill = Pattern(static_cast<size_t>(writable), 5);
                STIPProcessRecvBuffer(0, 0, 0, fill.data(), writable, 1);
            }
            // Must return 0: nothing is cut while a record is out.
            second_cut = STIPRecvRingDeliver(0, spare_.data(), nullptr, nullptr);
        };
        ASSERT_EQ(STIPRecvRingDeliver(0, spare_.data(), Take, &taken), 1) << c.name;
        EXPECT_EQ(taken.record, record) << c.name;
        EXPECT_TRUE(taken.intact_after_writes) << c.name;
        EXPECT_EQ(second_cut, 0) << c.name;
        EXPECT_EQ(LogCapture::Get().Count("[STIP Proxy]Receive ring of channel 1 is full, drop " +
                                          std::to_string(std::max(writable, 0) + 1) + " bytes\n"),
                  1)
            << c.name;
        // After delivery only the newest bytes and the filler are held; the delivered record and
        // the dropped chunk are not counted.
        EXPECT_EQ(STIPRecvRingHeld(0), c.newest + std::max(writable, 0)) << c.name;
        if (c.newest > 0) {
            // The last 4 bytes free, the 4 before them the newest written.
            EXPECT_EQ(std::string(ring->Buffer + c.start - 8, 4), newest.substr(newest.size() - 4)) << c.name;
        }
    }
}

// Emptying during delivery discards everything but the record that is out: it stays held (100
// bytes) until its callback returns, and a chunk written meanwhile becomes the only thing held
// afterwards (60 bytes).
TEST_F(RingCutTest, EmptyingWhileARecordIsOutKeepsItUntilItsDeliveryEnds) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(0);
    ring->ReadPos = 500;
    ring->WritePos = 500;
    ring->RestSize = kRingSize;
    const std::string out = Record(100, 6);
    // The first 300 bytes of a 1000-byte record: incomplete, so it stays behind the record that is
    // out and is what emptying discards.
    const std::string dropped = Record(1000, 7).substr(0, 300);
    const std::string next = Record(60, 8);
    ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, (out + dropped).data(), 400, 1), 0);
    int held_after_empty = -1;
    Taken taken;
    taken.while_out = [&] {
        STIPEmptyRecvRing(0);  // as a closing session does
        held_after_empty = STIPRecvRingHeld(0);
        STIPProcessRecvBuffer(0, 0, 0, next.data(), static_cast<int>(next.size()), 1);
    };
    ASSERT_EQ(STIPRecvRingDeliver(0, spare_.data(), Take, &taken), 1);
    EXPECT_EQ(held_after_empty, 100);
    EXPECT_TRUE(taken.intact_after_writes);
    EXPECT_EQ(STIPRecvRingHeld(0), 60);
    EXPECT_EQ(CutAll(), std::vector<std::string>{next});
}

// Ring 1 is channel 2's. With RestSize forced to 100, a 101-byte chunk is dropped whole with
// RestSize unchanged, and a 100-byte chunk fits exactly, leaving 0.
TEST_F(RingCutTest, AChunkTheRingCannotHoldIsDroppedWithALine) {
    STIPImageBufferInfo* ring = STIPGetRecvRing(1);
    ring->RestSize = 100;
    const std::string chunk = Pattern(101, 1);
    EXPECT_EQ(STIPProcessRecvBuffer(0, 0, 0, chunk.data(), 101, 2), 0);
    EXPECT_EQ(ring->RestSize, 100);
    EXPECT_EQ(LogCapture::Get().Count("[STIP Proxy]Receive ring of channel 2 is full, drop 101 bytes\n"), 1);
    EXPECT_EQ(STIPProcessRecvBuffer(0, 0, 0, chunk.data(), 100, 2), 0);
    EXPECT_EQ(ring->RestSize, 0);
}

// A wait with no time returns at once: 1 when a delivery would do something, either cut a record
// (from 32 held bytes) or empty the ring for a bad length, else 0. Ring 1 is checked each time so
// bytes in ring 0 never wake it.
TEST_F(RingCutTest, TheDeliveryWaitEndsOnceARecordCanBeCut) {
    struct Case {
        const char* name;
        std::string bytes;
        int ready;  // what a wait without time finds
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"31 bytes, a whole record", Record(31, 1), 0},
        {"32 bytes, a whole record", Record(32, 1), 1},
        {"32 bytes of a 33-byte record", Record(33, 1).substr(0, 32), 0},
        {"33 bytes, a whole record", Record(33, 1), 1},
        {"length 0: the ring must be emptied", Record(0, 0) + Pattern(40, 1), 1},
        {"length 4,194,305: the ring must be emptied",
         std::string("\x01\x00\x40\x00", 4) + Pattern(40, 1), 1},
    };
    for (const Case& c : cases) {
        STIPEmptyRecvRing(0);
        if (!c.bytes.empty()) {
            ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), 1), 0);
        }
        EXPECT_EQ(STIPRecvRingWait(0, 0), c.ready) << c.name;
        EXPECT_EQ(STIPRecvRingWait(1, 0), 0) << c.name << ": the other ring";
    }
    // A record out in place is not cut twice: its delivery waits for it to come back.
    STIPEmptyRecvRing(0);
    const std::string two = Record(40, 1) + Record(40, 2);
    ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, two.data(), static_cast<int>(two.size()), 1), 0);
    int ready_while_out = -1;
    Taken taken;
    taken.while_out = [&] { ready_while_out = STIPRecvRingWait(0, 0); };
    ASSERT_EQ(STIPRecvRingDeliver(0, spare_.data(), Take, &taken), 1);
    EXPECT_EQ(ready_while_out, 0);
    // Once the first record is back, the second can be cut.
    EXPECT_EQ(STIPRecvRingWait(0, 0), 1);
}

TEST_F(RingCutTest, AChunkFromTheReceivingThreadEndsTheDeliveryWait) {
    // The last byte of a record arrives from another thread while (or just before) the
    // delivery side waits; only the chunk can end a wait of an hour.
    for (unsigned round = 0; round < 20; ++round) {
        STIPEmptyRecvRing(0);
        const std::string record = Record(64, round);
        // 63 of 64 bytes held, so nothing can be cut until the receiver thread adds the last byte;
        // 20 rounds let that byte land both before and during the wait.
        ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, record.data(), 63, 1), 0);
        std::thread receiver([&] { STIPProcessRecvBuffer(0, 0, 0, record.data() + 63, 1, 1); });
        EXPECT_EQ(STIPRecvRingWait(0, 3600 * 1000), 1) << round;
        receiver.join();
        EXPECT_EQ(CutAll(), std::vector<std::string>{record}) << round;
    }
}

// ---- Client side with its threads ---------------------------------------------------------

struct Delivery {
    // Receive time copied from in front of a cut record; 0 for an image from the packet parser.
    uint64_t time;
    std::string record;
    bool info_null;
    int skip;
};

// Guards g_delivered: OnRecord runs on the library's delivery threads while the test reads.
std::mutex g_delivered_mutex;
// Indexed by channel; only channels 1 and 2 register, so index 0 stays empty.
std::vector<Delivery> g_delivered[3];

// Registered with the channel number as the user pointer. A null info marks a record cut from a
// ring, whose data starts with its receive time; otherwise the data is the image alone.
int OnRecord(const ImageInfo* info, const char* data, int size, void* user, int skip) {
    const int channel = static_cast<int>(reinterpret_cast<intptr_t>(user));
    Delivery d;
    if (info == nullptr) {  // a cut record: its time first
        std::memcpy(&d.time, data, sizeof(d.time));
        d.record.assign(data + STIP_RECORD_TIME_SIZE, static_cast<size_t>(size));
    } else {
        d.time = 0;
        d.record.assign(data, static_cast<size_t>(size));
    }
    d.info_null = info == nullptr;
    d.skip = skip;
    std::lock_guard<std::mutex> lock(g_delivered_mutex);
    g_delivered[channel].push_back(d);
    return 0;
}

size_t DeliveredCount(int channel) {
    std::lock_guard<std::mutex> lock(g_delivered_mutex);
    return g_delivered[channel].size();
}

class ImageClientTest : public ::testing::Test {
protected:
    // STIPInit starts the client side, and both channels' callbacks are registered before any
    // connection exists.
    void SetUp() override {
        LogCapture::Get().Install();
        {
            std::lock_guard<std::mutex> lock(g_delivered_mutex);
            for (auto& v : g_delivered) v.clear();
        }
        ASSERT_EQ(STIPInit(2, 0.0), 0);
        for (int c = 1; c <= 2; ++c) {
            ASSERT_EQ(STIPRegisterRecvImageFunc(OnRecord, c, reinterpret_cast<void*>(static_cast<intptr_t>(c))), 0);
        }
        listener_ = ListenLoopback(&port_);
        ASSERT_GE(listener_, 0);
    }
    // Sensor ends and the listener are closed before STIPUnInit; the send script and allocator
    // hook are reset in case a test installed them.
    void TearDown() override {
        for (int fd : sensors_) close(fd);
        close(listener_);
        ScriptedSend::Get().Uninstall();
        SocketBufferSetAllocFunc(nullptr);
        STIPUnInit();
        LogCapture::Get().Uninstall();
    }
    // Connects channel `channel` to the listener; the sensor's end of the connection.
    int Connect(int channel) {
        EXPECT_EQ(STIPClientConnectSession("127.0.0.1", port_, channel), 0);
        // The session is set up by the time the connect returns, so accept takes the already
        // queued connection.
        int fd = accept(listener_, nullptr, nullptr);
        EXPECT_GE(fd, 0);
        sensors_.push_back(fd);
        return fd;
    }
    void Send(int fd, const std::string& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> sensors_;
};

// Records pass from the socket through ring 0 to channel 1's callback with null info, skip 0, and
// a receive time between the send and the check.
TEST_F(ImageClientTest, RecordsReachTheCallbackAfterTheirReceiveTime) {
    int sensor = Connect(1);
    ASSERT_EQ(STIPProxyStreamChannelStart(1), 0);
    const uint64_t before = NowMs();
    Send(sensor, Record(1000, 1) + Record(76800, 2));
    ASSERT_TRUE(Eventually([] { return DeliveredCount(1) == 2; }));
    std::lock_guard<std::mutex> lock(g_delivered_mutex);
    EXPECT_EQ(g_delivered[1][0].record, Record(1000, 1));
    EXPECT_EQ(g_delivered[1][1].record, Record(76800, 2));
    for (const Delivery& d : g_delivered[1]) {
        EXPECT_TRUE(d.info_null);
        EXPECT_EQ(d.skip, 0);
        EXPECT_GE(d.time, before);
        EXPECT_LE(d.time, NowMs());
    }
    EXPECT_TRUE(g_delivered[2].empty());
}

TEST_F(ImageClientTest, RecordsArriveWholeWhileTheRingWrapsUnderTheCallbacks) {
    // 200 records of 76,800 bytes pass the 4 MiB ring more than three times, so records
    // are handed out of the ring and copied at its end while the proxy thread appends
    // behind them; at most 20 are on their way, so that the ring never drops a chunk.
    int sensor = Connect(1);
    ASSERT_EQ(STIPProxyStreamChannelStart(1), 0);
    constexpr size_t kRecords = 200;
    for (size_t i = 0; i < kRecords; ++i) {
        // Record i is sent only once more than i - 20 have arrived, keeping at most 20 sent but
        // undelivered.
        ASSERT_TRUE(Eventually([i] { return DeliveredCount(1) + 20 > i; }));
        Send(sensor, Record(76800, static_cast<unsigned>(i)));
    }
    ASSERT_TRUE(Eventually([] { return DeliveredCount(1) == kRecords; }));
    std::lock_guard<std::mutex> lock(g_delivered_mutex);
    for (size_t i = 0; i < kRecords; ++i) {
        EXPECT_EQ(g_delivered[1][i].record, Record(76800, static_cast<unsigned>(i))) << i;
    }
    EXPECT_EQ(LogCapture::Get().Count("[STIP Proxy]Receive ring of channel 1 is full, drop"), 0);
}

// Channel 1 is stopped before its record is sent, so the proxy thread must not read its socket:
// the bytes stay unread and ring 0 holds nothing until the channel starts again.
TEST_F(ImageClientTest, AStoppedChannelIsNotReadUntilItStartsAgain) {
    int one = Connect(1);
    int two = Connect(2);
    ASSERT_EQ(STIPProxyStreamChannelStart(1), 0);
    ASSERT_EQ(STIPProxyStreamChannelStart(2), 0);
    ASSERT_EQ(STIPProxyStreamChannelStop(1), 0);
    EXPECT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_STOP);
    Send(one, Record(64, 1));
    // Channel 2's record proves the proxy thread ran cycles after the stop.
    Send(two, Record(64, 2));
    ASSERT_TRUE(Eventually([] { return DeliveredCount(2) == 1; }));
    ASSERT_EQ(STIPProxyStreamChannelStop(2), 0);
    EXPECT_EQ(DeliveredCount(1), 0u);
    EXPECT_EQ(STIPRecvRingHeld(0), 0);
    ASSERT_EQ(STIPProxyStreamChannelStart(1), 0);
    ASSERT_TRUE(Eventually([] { return DeliveredCount(1) == 1; }));
}

// Channel 0 and a proxy after STIPProxyUnInit have nobody to acknowledge the stop; it must still
// return 0 and report STREAM_CHANNEL_STOP.
TEST_F(ImageClientTest, StopsThatNobodyAcknowledgesReturnAtOnce) {
    ASSERT_EQ(STIPProxyStreamChannelStart(0), 0);
    EXPECT_EQ(STIPProxyStreamChannelStop(0), 0);
    EXPECT_EQ(STIPProxyStreamChannelStatus(0), STREAM_CHANNEL_STOP);
    STIPProxyUnInit();
    ASSERT_EQ(STIPProxyStreamChannelStart(1), 0);
    EXPECT_EQ(STIPProxyStreamChannelStop(1), 0);
    EXPECT_EQ(STIPProxyStreamChannelStatus(1), STREAM_CHANNEL_STOP);
}

TEST_F(ImageClientTest, ChannelsOutsideZeroToTwoAreRefused) {
    CtrlImageInfo ctrl{};
    int fd = 0;
    // Each entry point refuses -1 and 3 with WENKM_PARA_VALID, and the list lookup returns nullptr
    // for them.
    for (int channel : {-1, 3}) {
        EXPECT_EQ(STIPClientConnectSession("127.0.0.1", port_, channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPClientCloseSession("127.0.0.1", channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPClientExist("127.0.0.1", channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPGetClientSocketFD("127.0.0.1", &fd, channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPClientSendCtrlImageMsg("127.0.0.1", &ctrl, channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPProxyStreamChannelStart(channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPProxyStreamChannelStop(channel), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPRegisterRecvImageFunc(OnRecord, channel, nullptr), WENKM_PARA_VALID) << channel;
        EXPECT_EQ(STIPClientGetInfoList(3, channel), nullptr) << channel;
    }
    // Channel 0 has a list but no ring: closing there empties none (ring 0 is
    // channel 1's and keeps its bytes; nobody reads channel 1 here).
    const std::string partial = Record(1000, 1).substr(0, 10);
    ASSERT_EQ(STIPProcessRecvBuffer(0, 0, 0, partial.data(), 10, 1), 0);
    EXPECT_EQ(STIPClientCloseSession("127.0.0.1", 0), 0);
    EXPECT_EQ(STIPRecvRingHeld(0), 10);
}

// Closing a session empties its ring (channel 2 uses ring 1) and drops it from the connected set.
TEST_F(ImageClientTest, ClosingASessionEmptiesItsRing) {
    int sensor = Connect(2);
    EXPECT_EQ(STIPClientExist("127.0.0.1", 2), WENKM_ALREADY_CONNECT);
    ASSERT_EQ(STIPProxyStreamChannelStart(2), 0);
    Send(sensor, Record(1000, 1).substr(0, 600));  // a partial record stays in the ring
    ASSERT_TRUE(Eventually([] { return STIPRecvRingHeld(1) == 600; }));
    ASSERT_EQ(STIPProxyStreamChannelStop(2), 0);
    EXPECT_EQ(STIPClientCloseSession("127.0.0.1", 2), 0);
    EXPECT_EQ(STIPRecvRingHeld(1), 0);
    EXPECT_EQ(STIPClientExist("127.0.0.1", 2), WENKM_NOT_CONNECT);
    char byte;
    EXPECT_EQ(recv(sensor, &byte, 1, 0), 0);  // the connection was closed
}

// A control request leaves as 25 bytes: the packet head, then its fields at fixed offsets. A send
// that stops after 5 bytes and then fails with EAGAIN fails the request and closes the connection,
// so the sensor reads only those 5 bytes.
TEST_F(ImageClientTest, RequestsGoOutWholeOrCostTheConnection) {
    int sensor = Connect(1);
    CtrlImageInfo start{};
    start.CommandType = 1;
    start.Command = 1;
    start.ImageType = 5;
    start.ImageWidth = 320;
    start.ImageHeight = 240;
    start.ImageFrameRate = 20;
    ASSERT_EQ(STIPClientSendCtrlImageMsg("127.0.0.1", &start, 1), 0);
    std::string bytes = ReadExactly(sensor, 25);
    ASSERT_EQ(bytes.size(), 25u);
    EXPECT_EQ(bytes.compare(0, 8, PacketHead()), 0);
    EXPECT_EQ(bytes[8], 37);
    EXPECT_EQ(static_cast<unsigned char>(bytes[13]), 1);
    EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 20);
    EXPECT_EQ(GetU32(bytes, 17), 5u);
    EXPECT_EQ(GetU16(bytes, 21), 320u);

    CtrlImageInfo none{};
    // An address with no session gives WENKM_NOT_CREATE_SOCKET.
    EXPECT_EQ(STIPClientSendCtrlImageMsg("127.0.0.2", &none, 1), WENKM_NOT_CREATE_SOCKET);
    ScriptedSend::Get().Install({{5, 0}, {-1, EAGAIN}});
    EXPECT_EQ(STIPClientSendCtrlImageMsg("127.0.0.1", &start, 1), WENKM_SEND_FAIL);
    ScriptedSend::Get().Uninstall();
    EXPECT_EQ(STIPClientExist("127.0.0.1", 1), WENKM_NOT_CONNECT);
    EXPECT_EQ(ReadExactly(sensor, 100).size(), 5u);
}

// Builds an image packet: image type 5, the sequence, width 320, height 240, the image length and
// 12 zero bytes wrapped by Packet, followed by the image bytes.
std::string ImagePacket(uint32_t sequence, const std::string& image) {
    std::string value;
    PutU32(&value, 5);
    PutU32(&value, sequence);
    PutU16(&value, 320);
    PutU16(&value, 240);
    PutU32(&value, static_cast<uint32_t>(image.size()));
    value += std::string(12, '\0');
    return Packet(6, value) + image;
}

// Calls the parser directly with chunks that split the header and the image; one image comes out
// whole with non-null info and skip 0.
TEST_F(ImageClientTest, TheClientSideParserReassemblesImagesAndMarksThemAfterALostHead) {
    ASSERT_EQ(STIPClientConnectSession("127.0.0.1", port_, 1), 0);
    int fd = -1;
    ASSERT_EQ(STIPGetClientSocketFD("127.0.0.1", &fd, 1), 0);
    // Clears the global skip state so that marks left by earlier tests do not carry over.
    g_SkipFlag.store(0);
    g_SkipCheckCount.store(0);
    const std::string image = Pattern(5000, 3);
    const std::string packet = ImagePacket(7, image);
    for (const std::string& chunk : {packet.substr(0, 100), packet.substr(100, 3000), packet.substr(3100)}) {
        EXPECT_EQ(STIPAnalysisPacket(0, fd, 0, chunk.data(), static_cast<int>(chunk.size()), 1), 0);
    }
    {
        std::lock_guard<std::mutex> lock(g_delivered_mutex);
        ASSERT_EQ(g_delivered[1].size(), 1u);
        EXPECT_FALSE(g_delivered[1][0].info_null);
        EXPECT_EQ(g_delivered[1][0].skip, 0);
    }
    // Bytes without a head: the line with the eight bytes found, and the next image is
    // marked until 20 more items went by.
    const std::string junk = "\x01\x02\x03\x04\x05\x06\x07\x08";
    EXPECT_EQ(STIPAnalysisPacket(0, fd, 0, junk.data(), 8, 1), WENKM_PACKET_HEAD_ERROR);
    EXPECT_EQ(LogCapture::Get().Count("[STIP]Head: 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8\n"), 1);
    const std::string small = ImagePacket(8, Pattern(10, 4));
    // Of the 22 images after the bad head, delivered items 1 to 21 carry skip 1 and item 22
    // carries skip 0.
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(STIPAnalysisPacket(0, fd, 0, small.data(), static_cast<int>(small.size()), 1), 0);
    }
    std::lock_guard<std::mutex> lock(g_delivered_mutex);
    ASSERT_EQ(g_delivered[1].size(), 23u);
    for (size_t i = 1; i <= 21; ++i) EXPECT_EQ(g_delivered[1][i].skip, 1) << i;
    EXPECT_EQ(g_delivered[1][22].skip, 0);
}

// Any allocation of a ring's size or more fails: STIPInit reports WENKM_MALLOC_FAILED, the client
// thread status is not 1, and ring 0 has no buffer; STIPUnInit still runs afterwards.
TEST(ImageClientInit, ARingThatCannotBeAllocatedIsReportedAndNothingStarts) {
    SocketBufferSetAllocFunc([](size_t count, size_t size) -> void* {
        return count * size >= STIP_RECV_RING_SIZE ? nullptr : std::calloc(count, size);
    });
    EXPECT_EQ(STIPInit(2, 0.0), WENKM_MALLOC_FAILED);
    SocketBufferSetAllocFunc(nullptr);
    EXPECT_NE(s_STIPClientThreadStatus.load(), 1);
    EXPECT_EQ(STIPGetRecvRing(0)->Buffer, nullptr);
    STIPUnInit();
}

// The proxy thread cannot have its receive buffer: it ends at once, and every init and
// uninit cycle still takes its thread down with it (a thread that ended by itself is
// joined as well as one that was asked to stop).
TEST(ImageClientInit, AProxyThreadThatFailedItsStartIsJoinedEveryCycle) {
    LogCapture::Get().Install();
    // Thread names before any init; each cycle must end with exactly this set, so an unjoined
    // thread shows up.
    const std::vector<std::string> before = palk::ThreadNames();
    SocketBufferSetAllocFunc([](size_t count, size_t size) -> void* {
        // Only an allocation of the proxy buffer's size fails, so the rings and everything else
        // are still allocated.
        return count * size == STIP_PROXY_BUFFER_SIZE ? nullptr : std::calloc(count, size);
    });
    for (int cycle = 1; cycle <= 20; ++cycle) {
        EXPECT_EQ(STIPInit(2, 0.0), 0) << cycle;
        ASSERT_TRUE(LogCapture::Get().WaitFor("[STIP Proxy]Malloc failed\n", cycle)) << cycle;
        STIPUnInit();
        EXPECT_TRUE(Eventually([&] { return palk::ThreadNames() == before; }))
            << cycle << ": " << ::testing::PrintToString(palk::ThreadNames());
    }
    SocketBufferSetAllocFunc(nullptr);
    // With its buffer the thread runs until the uninit stops it.
    ASSERT_EQ(STIPInit(2, 0.0), 0);
    EXPECT_EQ(s_STIPClientThreadStatus.load(), 1);
    STIPUnInit();
    EXPECT_TRUE(Eventually([&] { return palk::ThreadNames() == before; }));
    LogCapture::Get().Uninstall();
}

}  // namespace
