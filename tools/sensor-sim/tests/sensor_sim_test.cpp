// The sensor simulator on loopback: the bytes of a small frame as a client reads them,
// against a vector built by hand; the start at a key frame, the running sequence and time
// over a loop, frame-by-frame confirmations; the fault knobs that change bytes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor_sim.h"
#include "sensor_sim_confirm.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sensorsim::Fault;

// Two frames: frame 0 is no key frame, frame 1 is; 3 x 2 disparity, a 6-byte access unit.
sensorsim::SensorStream SmallStream() {
    sensorsim::SensorStream s;
    s.Fps = 20;
    for (int i = 0; i < 2; ++i) {
        sensorsim::SensorFrame f;
        f.Disparity = {1, 2, 3, 4, 5, 6};
        f.DisparityWidth = 3;
        f.DisparityHeight = 2;
        f.H264 = {0, 0, 0, 1, static_cast<uint8_t>(i == 1 ? 0x65 : 0x41), 0xAA};
        f.KeyFrame = sensorsim::IsKeyFrame(f.H264.data(), f.H264.size());
        s.Frames.push_back(f);
    }
    return s;
}

sensorsim::Options SmallOptions() {
    sensorsim::Options o;
    o.FrameByFrame = true;
    o.SequenceOffset = 1000;
    o.StartTimeMs = 0x100000005ull;
    o.Quality = 77;
    o.Loop = true;
    o.KduRole = false;
    o.KeepAliveMs = 0;  // a client reads frames only (the keep-alives have a test of their own)
    return o;
}

// Frame 1 of the first pass, sequence 1001, time stamp 0x1_00000037 (start + 50 ms).
const Bytes kFrame1 = {
    // disparity packet: length 38, type 5, sequence 1001, checksum, 3 x 2, time, quality 77
    0x26, 0, 0, 0, 5, 0, 0, 0, 0xE9, 0x03, 0, 0, 0x49, 0xFE, 0xFF, 0xFF,  //
    3, 0, 2, 0, 0x37, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0,                    //
    1, 2, 3, 4, 5, 6,                                                      //
    // H.264 packet: length 38, type 3, sequence 1001, checksum, 640 x 480, time, quality 77
    0x26, 0, 0, 0, 3, 0, 0, 0, 0xE9, 0x03, 0, 0, 0xF2, 0xFB, 0xFF, 0xFF,  //
    0x80, 0x02, 0xE0, 0x01, 0x37, 0, 0, 0, 1, 0, 0, 0, 77, 0, 0, 0,        //
    0, 0, 0, 1, 0x65, 0xAA};

class Client {
public:
    explicit Client(int port) : m_Fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit {10, 0};  // a hung simulator fails the read instead of the test run
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        m_Connected = connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~Client() { close(m_Fd); }
    bool Connected() const { return m_Connected; }
    // Exactly n bytes, or fewer when the peer closed.
    Bytes Read(size_t n) {
        Bytes out(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(m_Fd, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

private:
    int m_Fd;
    bool m_Connected = false;
};

uint32_t U32At(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(SensorSim, FirstFrameOnTheWireEqualsAHandBuiltVector) {
    sensorsim::SensorSim sim(SmallStream(), SmallOptions());
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    ASSERT_TRUE(client.Connected());
    // The connection starts at the key frame, frame 1.
    EXPECT_EQ(kFrame1, client.Read(kFrame1.size()));
    EXPECT_EQ(kFrame1, sim.FrameBytes(0, 1));

    // Confirmed: the next pass's frame 0 follows, one sequence and 50 ms later.
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    ASSERT_TRUE(confirm.Send(1001));
    const Bytes next = client.Read(kFrame1.size());
    ASSERT_EQ(kFrame1.size(), next.size());
    EXPECT_EQ(1002u, U32At(next, 8));
    EXPECT_EQ(0x100000005u + 100 - 0x100000000u, U32At(next, 20));
    EXPECT_EQ(1u, U32At(next, 24));
    EXPECT_EQ(0x41, next[38 + 32 + 4]);
    sim.Stop();
    EXPECT_EQ(1u, sim.Connections());
}

TEST(SensorSim, FaultKnobsChangeTheBytesOnce) {
    struct Row {
        const char* name;
        Fault kind;
        uint64_t arg;
        size_t bareHead;     // bytes of a bare head in front of the frame
        bool badChecksum;    // byte 12 of the disparity packet differs
    };
    const Row rows[] = {
        {"bad checksum", Fault::BadChecksum, 0, 0, true},
        {"length 0", Fault::BadLength, 0, 32, false},
        {"length 31", Fault::BadLength, 31, 32, false},
        {"length 4,194,305", Fault::BadLength, 4194305, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sensorsim::Options o = SmallOptions();
        o.FaultKind = row.kind;
        o.FaultArg = row.arg;
        o.FaultAt = 1;
        o.SplitWrites = 5;
        sensorsim::SensorSim sim(SmallStream(), o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        Client client(sim.ImagePort());
        ASSERT_TRUE(client.Connected());
        ASSERT_EQ(kFrame1, client.Read(kFrame1.size()));  // the fault comes with the second frame
        sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
        ASSERT_TRUE(confirm.Send(1001));
        const Bytes got = client.Read(row.bareHead + kFrame1.size());
        ASSERT_EQ(row.bareHead + kFrame1.size(), got.size());
        if (row.bareHead != 0) {
            EXPECT_EQ(row.arg, U32At(got, 0));
        }
        const Bytes frame(got.begin() + static_cast<std::ptrdiff_t>(row.bareHead), got.end());
        EXPECT_EQ(sim.FrameBytes(1, 0, row.badChecksum), frame);
        EXPECT_EQ(row.badChecksum, frame[12] != sim.FrameBytes(1, 0)[12]);
        // The frame after it is sound again.
        ASSERT_TRUE(confirm.Send(1002));
        EXPECT_EQ(sim.FrameBytes(1, 1), client.Read(kFrame1.size()));
    }
}

TEST(SensorSim, CloseEndsTheConnectionAndTheNextStartsAtAKeyFrame) {
    sensorsim::Options o = SmallOptions();
    o.FaultKind = Fault::Close;
    o.FaultAt = 1;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    {
        Client first(sim.ImagePort());
        ASSERT_EQ(kFrame1, first.Read(kFrame1.size()));
        sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
        ASSERT_TRUE(confirm.Send(1001));
        EXPECT_TRUE(first.Read(1).empty());  // closed by the simulator
    }
    // Frame 0 of the second pass is no key frame: the new connection gets frame 1.
    Client second(sim.ImagePort());
    EXPECT_EQ(sim.FrameBytes(1, 1), second.Read(kFrame1.size()));
    sim.Stop();
    EXPECT_EQ(2u, sim.Connections());
}

// A connection made after the pass's last key frame goes on to the next pass's first key
// frame, never back to a frame (and a number) already sent.
TEST(SensorSim, AConnectionAfterTheLastKeyFrameGoesOnToTheNextPass) {
    sensorsim::SensorStream stream;
    stream.Fps = 20;
    for (int i = 0; i < 3; ++i) {  // frame 0 the only key frame
        sensorsim::SensorFrame f;
        f.Disparity = {1};
        f.DisparityWidth = 1;
        f.DisparityHeight = 1;
        f.H264 = {0, 0, 0, 1, static_cast<uint8_t>(i == 0 ? 0x65 : 0x41), 0xAA};
        f.KeyFrame = sensorsim::IsKeyFrame(f.H264.data(), f.H264.size());
        stream.Frames.push_back(f);
    }
    sensorsim::Options o = SmallOptions();
    o.FaultKind = Fault::Close;
    o.FaultAt = 2;  // closed before frame 2
    sensorsim::SensorSim sim(stream, o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const size_t frameSize = 2 * 32 + 1 + 6;
    {
        Client first(sim.ImagePort());
        sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
        ASSERT_EQ(1000u, U32At(first.Read(frameSize), 8));
        ASSERT_TRUE(confirm.Send(1000));
        ASSERT_EQ(1001u, U32At(first.Read(frameSize), 8));
        ASSERT_TRUE(confirm.Send(1001));
        EXPECT_TRUE(first.Read(1).empty());  // closed by the simulator
    }
    Client second(sim.ImagePort());
    EXPECT_EQ(sim.FrameBytes(1, 0), second.Read(frameSize));  // sequence 1003
    sim.Stop();
}

TEST(SensorSim, AnEarlierFrameConfirmedDoesNotReleaseTheNextFrameBeforeTheWaitEnds) {
    sensorsim::Options o = SmallOptions();
    o.ConfirmWaitMs = 50;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    ASSERT_EQ(kFrame1, client.Read(kFrame1.size()));
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    ASSERT_TRUE(confirm.Send(1000));  // a late confirmation of an earlier frame
    EXPECT_EQ(sim.FrameBytes(1, 0), client.Read(kFrame1.size()));
    // Counted before the frame was written (a later frame's wait may have ended since).
    EXPECT_GE(sim.ConfirmTimeouts(), 1u);
}

// While palk confirms earlier frames (it is behind), the wait for the frame sent goes on
// past the time without confirmations that would pass it over; once the confirmations stop,
// it is passed over.
TEST(SensorSim, TheWaitLastsWhilePalkIsStillConfirming) {
    sensorsim::Options o = SmallOptions();
    o.ConfirmWaitMs = 2000;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::mutex mutex;
    size_t written = 0;
    sim.SetFrameWrittenHook([&](uint32_t, std::chrono::steady_clock::time_point) {
        std::lock_guard<std::mutex> lock(mutex);
        ++written;
    });
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    ASSERT_EQ(kFrame1, client.Read(kFrame1.size()));
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    // Late confirmations for two and a half times the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(confirm.Send(1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(0u, sim.ConfirmTimeouts());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(1u, written);
    }
    EXPECT_EQ(sim.FrameBytes(1, 0), client.Read(kFrame1.size()));
    EXPECT_EQ(1u, sim.ConfirmTimeouts());
    sim.Stop();
}

// A wait that outlasts the keep-alive interval sends bare heads of no image type (sequence
// of the frame waited for, a valid checksum), one an interval, until the frame is confirmed.
TEST(SensorSim, ALongWaitKeepsTheStreamAliveWithoutAFrame) {
    sensorsim::Options o = SmallOptions();
    o.ConfirmWaitMs = 600000;
    o.KeepAliveMs = 100;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    ASSERT_EQ(kFrame1, client.Read(kFrame1.size()));
    for (int i = 0; i < 3; ++i) {
        const Bytes alive = client.Read(32);
        ASSERT_EQ(32u, alive.size());
        EXPECT_EQ(32u, U32At(alive, 0));
        EXPECT_EQ(0u, U32At(alive, 4));
        EXPECT_EQ(1001u, U32At(alive, 8));
        EXPECT_EQ(sensorsim::BuildImagePacket(sensorsim::PacketHead{0, 1001, 0, 0, 0, 0}, nullptr, 0), alive);
    }
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    ASSERT_TRUE(confirm.Send(1001));
    // Keep-alives may still be on their way; the next frame follows them.
    Bytes got = client.Read(32);
    while (got.size() == 32 && U32At(got, 4) == 0) got = client.Read(32);
    ASSERT_EQ(32u, got.size());
    EXPECT_EQ(1002u, U32At(got, 8));
    EXPECT_EQ(5u, U32At(got, 4));
    EXPECT_GE(sim.KeepAlives(), 3u);  // counted by the serving thread before it went on
    EXPECT_EQ(0u, sim.ConfirmTimeouts());
    sim.Stop();
}

// A new connection (palk reconnecting) ends the wait for a confirmation at once: it starts at
// a key frame.
TEST(SensorSim, ANewConnectionEndsTheWaitForAConfirmation) {
    sensorsim::Options o = SmallOptions();
    o.ConfirmWaitMs = 600000;  // longer than a client's read may take
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client first(sim.ImagePort());
    ASSERT_EQ(kFrame1, first.Read(kFrame1.size()));
    Client second(sim.ImagePort());
    EXPECT_EQ(sim.FrameBytes(1, 1), second.Read(kFrame1.size()));
    EXPECT_EQ(0u, sim.ConfirmTimeouts());
    sim.Stop();
    EXPECT_EQ(2u, sim.Connections());
}

int64_t WallMs() {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The timeline's frame due at wall-clock ms `now` (frames of frameMs), floored.
int64_t DueAt(int64_t start, int64_t now, int64_t frameMs = 50) {
    const int64_t ms = now - start;
    return ms >= 0 ? ms / frameMs : -((-ms + frameMs - 1) / frameMs);
}

uint64_t StampOf(const Bytes& packet) { return U32At(packet, 20) | static_cast<uint64_t>(U32At(packet, 24)) << 32; }

// On a timeline, a connection starts at the key frame at or before the frame due (frame 1 of
// a pass here; before the start, the first key frame at its moment), whose number and time
// stamp are those of its place on the timeline; the frame after it follows at its moment.
TEST(SensorSim, OnATimelineAConnectionStartsAtTheKeyFrameDueWithItsNumberAndMoment) {
    for (const int64_t fromStart : {10000, -300}) {
        SCOPED_TRACE(fromStart);
        sensorsim::Options o = SmallOptions();
        o.FrameByFrame = false;
        const int64_t start = WallMs() - fromStart;
        o.TimelineStartMs = static_cast<uint64_t>(start);
        sensorsim::SensorSim sim(SmallStream(), o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        const int64_t before = std::max<int64_t>(DueAt(start, WallMs()), 0);
        Client client(sim.ImagePort());
        const Bytes first = client.Read(kFrame1.size());
        const int64_t after = DueAt(start, WallMs());
        ASSERT_EQ(kFrame1.size(), first.size());
        const int64_t r = static_cast<int32_t>(U32At(first, 8) - 1000);
        EXPECT_GE(r, before - 1);
        EXPECT_LE(r, std::max<int64_t>(after, 1));
        EXPECT_EQ(0x65, first[38 + 32 + 4]) << "a key frame";
        EXPECT_EQ(static_cast<uint64_t>(start + 50 * r), StampOf(first));
        EXPECT_LE(r, DueAt(start, WallMs())) << "not before its moment";
        const Bytes next = client.Read(kFrame1.size());
        ASSERT_EQ(kFrame1.size(), next.size());
        EXPECT_EQ(static_cast<uint32_t>(1000 + r + 1), U32At(next, 8));
        EXPECT_EQ(static_cast<uint64_t>(start + 50 * (r + 1)), StampOf(next));
        EXPECT_LE(r + 1, DueAt(start, WallMs())) << "not before its moment";
        sim.Stop();
    }
}

// With a start file, nothing is sent until the file is written; then the timeline starts at
// the time it gives (its first key frame, frame 1, at its moment).
TEST(SensorSim, ATimelineStartFileFixesTheStartWhenWritten) {
    char dir[] = "/tmp/sensor_sim_start_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/start";
    sensorsim::Options o = SmallOptions();
    o.FrameByFrame = false;
    o.TimelineStartFile = file;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    ASSERT_TRUE(client.Connected());
    const int64_t start = WallMs() + 2000;
    {
        const std::string text = std::to_string(start) + "\n";
        const std::string part = file + ".new";
        FILE* f = std::fopen(part.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(0, std::rename(part.c_str(), file.c_str()));
    }
    const Bytes first = client.Read(kFrame1.size());
    ASSERT_EQ(kFrame1.size(), first.size());
    EXPECT_EQ(1001u, U32At(first, 8));
    EXPECT_EQ(static_cast<uint64_t>(start + 50), StampOf(first));
    EXPECT_LE(1, DueAt(start, WallMs())) << "not before its moment";
    sim.Stop();
    std::remove(file.c_str());
    rmdir(dir);
}

// Frame by frame on a timeline, a confirmed frame's successor still waits for its moment.
TEST(SensorSim, FrameByFrameOnATimelineNoFrameGoesBeforeItsMoment) {
    sensorsim::Options o = SmallOptions();
    o.Fps = 4;  // frames of 250 ms
    const int64_t start = WallMs() - 1100;
    o.TimelineStartMs = static_cast<uint64_t>(start);
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Client client(sim.ImagePort());
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    // Frame 4 is due: the connection starts at the key frame before it, frame 3.
    Bytes frame = client.Read(kFrame1.size());
    ASSERT_EQ(kFrame1.size(), frame.size());
    ASSERT_EQ(1003u, U32At(frame, 8));
    for (uint32_t r = 4; r <= 6; ++r) {
        ASSERT_TRUE(confirm.Send(1000 + r - 1));
        frame = client.Read(kFrame1.size());
        ASSERT_EQ(kFrame1.size(), frame.size());
        EXPECT_EQ(1000 + r, U32At(frame, 8));
        EXPECT_EQ(static_cast<uint64_t>(start + 250 * r), StampOf(frame));
        EXPECT_LE(static_cast<int64_t>(r), DueAt(start, WallMs(), 250)) << "not before its moment";
    }
    EXPECT_EQ(0u, sim.ConfirmTimeouts());
    sim.Stop();
}

// Frame by frame on a timeline, a new connection moves on to a key frame, but each frame it
// passes over still takes its turn, unsent: here frame 3 (key frames 0 and 4), whose
// confirmation comes from the controller's stand-in as its pair's simulator sends it. Until
// then the new connection gets nothing; then key frame 4 with its number and moment.
TEST(SensorSim, FrameByFrameOnATimelineAFramePassedOverByANewConnectionKeepsItsTurn) {
    sensorsim::SensorStream stream;
    stream.Fps = 20;
    for (int i = 0; i < 6; ++i) {
        sensorsim::SensorFrame f;
        f.Disparity = {1};
        f.DisparityWidth = 1;
        f.DisparityHeight = 1;
        f.H264 = {0, 0, 0, 1, static_cast<uint8_t>(i % 4 == 0 ? 0x65 : 0x41), 0xAA};
        f.KeyFrame = sensorsim::IsKeyFrame(f.H264.data(), f.H264.size());
        stream.Frames.push_back(f);
    }
    sensorsim::Options o = SmallOptions();
    o.ConfirmWaitMs = 600000;  // only confirmations end a turn here
    const int64_t start = WallMs() - 10;
    o.TimelineStartMs = static_cast<uint64_t>(start);
    sensorsim::SensorSim sim(stream, o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const size_t frameSize = 2 * 32 + 1 + 6;
    sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
    {
        Client first(sim.ImagePort());
        for (uint32_t r = 0; r < 3; ++r) {
            ASSERT_EQ(1000 + r, U32At(first.Read(frameSize), 8));
            if (r < 2) {
                ASSERT_TRUE(confirm.Send(1000 + r));
            }
        }
    }
    // palk reconnects while frame 2 waits.
    Client second(sim.ImagePort());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(3u, sim.FramesWritten()) << "key frame 4 went before frame 3's turn";
    ASSERT_TRUE(confirm.Send(1003));
    const Bytes key = second.Read(frameSize);
    ASSERT_EQ(frameSize, key.size());
    EXPECT_EQ(1004u, U32At(key, 8));
    EXPECT_EQ(0x65, key[32 + 1 + 32 + 4]) << "a key frame";
    EXPECT_EQ(static_cast<uint64_t>(start + 50 * 4), StampOf(key));
    sim.Stop();
    EXPECT_EQ(4u, sim.FramesWritten());
    EXPECT_EQ(2u, sim.Connections());
}

TEST(SensorSim, AtAFrameRateFramesFollowInOrderAndEachWriteIsReported) {
    sensorsim::Options o = SmallOptions();
    o.FrameByFrame = false;
    o.Fps = 200;
    o.MergeWrites = true;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::mutex mutex;
    std::vector<uint32_t> written;
    sim.SetFrameWrittenHook([&](uint32_t sequence, std::chrono::steady_clock::time_point) {
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(sequence);
    });
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(0, sim.ConfirmPort());
    Client client(sim.ImagePort());
    EXPECT_EQ(kFrame1, client.Read(kFrame1.size()));
    EXPECT_EQ(sim.FrameBytes(1, 0), client.Read(kFrame1.size()));
    EXPECT_EQ(sim.FrameBytes(1, 1), client.Read(kFrame1.size()));
    sim.Stop();  // before the hook's state goes
    // Every frame read was reported once written, in order.
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(1001u, written[0]);
    EXPECT_EQ(1002u, written[1]);
    EXPECT_EQ(1003u, written[2]);
}

// A role that records the raw frames it is given and takes only the disparity packets.
class RawFrameRole : public sensorsim::KduRole {
public:
    explicit RawFrameRole(std::vector<Bytes>* Given) : m_Given(Given) {}
    bool Start(const std::string&, int, std::function<void(const std::string&)>, std::string*) override { return true; }
    void Stop() override {}
    bool SendRawFrame(const uint8_t* Packet, size_t Size) override {
        m_Given->emplace_back(Packet, Packet + Size);
        return Packet[4] == 5;
    }

private:
    std::vector<Bytes>* m_Given;
};

TEST(SensorSim, RawFramesAreTheWrittenPacketsAndOnlyTheSentOnesCount) {
    std::vector<Bytes> given;  // written by the serving thread, read after the stop
    sensorsim::SetKduRoleFactory([&given] { return std::make_unique<RawFrameRole>(&given); });
    sensorsim::Options o = SmallOptions();
    o.KduRole = true;
    o.StipPort = 1;  // any: the role above binds nothing
    o.RawFrames = true;
    sensorsim::SensorSim sim(SmallStream(), o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    ASSERT_TRUE(sim.KduRoleRunning());
    {
        Client client(sim.ImagePort());
        ASSERT_EQ(kFrame1, client.Read(kFrame1.size()));
        sensorsim::ConfirmationSender confirm(sim.ConfirmPort());
        ASSERT_TRUE(confirm.Send(1001));
        EXPECT_EQ(sim.FrameBytes(1, 0), client.Read(kFrame1.size()));
    }
    sim.Stop();
    sensorsim::SetKduRoleFactory(nullptr);
    // Each written frame went out as its two packets, as on the image port.
    ASSERT_GE(given.size(), 2u);
    const size_t disparity = 32 + 6;
    EXPECT_EQ(given[0], Bytes(kFrame1.begin(), kFrame1.begin() + disparity));
    EXPECT_EQ(given[1], Bytes(kFrame1.begin() + disparity, kFrame1.end()));
    EXPECT_EQ(sim.RawFramesSent(), given.size() / 2);
}

TEST(SensorSim, ConfirmationTextIsDigitsWithinThirtyTwoBits) {
    struct Row {
        const char* text;
        bool ok;
        uint32_t value;
    };
    const Row rows[] = {{"0", true, 0},           {"4294967295", true, 4294967295u}, {"4294967296", false, 0},
                        {"", false, 0},           {"12a", false, 0},                 {"-1", false, 0},
                        {"12345678901", false, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        uint32_t v = 7;
        EXPECT_EQ(row.ok, sensorsim::ParseConfirmation(row.text, std::strlen(row.text), &v));
        if (row.ok) {
            EXPECT_EQ(row.value, v);
        }
    }
}

}  // namespace
