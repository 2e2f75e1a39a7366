// The live-video server on GStreamer: its configuration file, SendData's answers, a stream
// of HorizonVideoEncoder access units read back by ffprobe, concurrent senders while the
// server stops, and the session cap (a raw RTSP client on loopback).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hb_media_test.h"
#include "horizon_video_decoder.h"
#include "horizon_video_encoder.h"
#include "link_test_util.h"
#include "osal/command_runner.h"
#include "rtsp_server.h"
#include "test_util.h"
#include "../../../modules/common-lib/tests/test_util.h"

using namespace rtspcomponent;

namespace {

using Bytes = std::vector<uint8_t>;

// A folder of the test's own with an rtsp_server.json in it.
class ConfigFolder {
public:
    // Writes Text as the folder's config file and returns its path, ready for a constructor.
    std::string Write(const std::string& Text) const {
        palk_test::WriteFile(Path(), Text);
        return Path();
    }
    std::string Path() const { return m_Dir.File("rtsp_server.json"); }
    std::string Dir() const { return m_Dir.path(); }

private:
    palk_test::TempDir m_Dir;
};

// Port 0 makes each server bind a free port, which the tests read back through GetPort. Both
// channels are H.264.
std::string TwoChannels(int MaxSessions = 16) {
    return "{\"address\": \"127.0.0.1\", \"port\": 0, \"max_sessions\": " + std::to_string(MaxSessions) +
           ", \"channels\": [{\"mount\": \"/live/0\", \"video_type\": 0}, {\"mount\": \"/live/1\", \"video_type\": 0}]}";
}

// 25 access units of a 640 x 480 stream (the first an IDR behind its header), encoded once.
const std::vector<Bytes>& EncodedFrames() {
    // The frames are encoded once and shared by every test. The vector stays empty if module or
    // encoder setup fails, and it holds fewer than 25 frames if encoding stops early.
    static const std::vector<Bytes> frames = [] {
        std::vector<Bytes> out;
        // The frame size is 640 × 480 × 3 / 2 = 460800 bytes, the size of one 4:2:0 frame.
        constexpr int kW = 640, kH = 480, kFrame = kW * kH * 3 / 2;
        hbmedia_test::Reset();
        if (HorizonVideoDecoder::InitDecoderModule() != 0 || HorizonVideoEncoder::InitEncoderModule() != 0) return out;
        HorizonVideoEncoder encoder;
        if (encoder.Init(0, kW, kH, 25.0f, 2000u * 1024u, 0, false) != 0) return out;
        Bytes in(kFrame), packet(kFrame);
        for (int i = 0; i < 25; ++i) {
            // The pattern shifts by 3 per frame, so successive frames differ.
            for (int p = 0; p < kFrame; ++p) in[static_cast<size_t>(p)] = static_cast<uint8_t>((p / 7 + i * 3) & 0xFF);
            int32_t size = 0;
            // Timestamps are 40 ms apart, which is 25 frames a second. The first encode failure
            // ends the list.
            if (encoder.Encode(in.data(), kFrame, static_cast<uint64_t>(i) * 40, packet.data(), &size) != 0) break;
            out.emplace_back(packet.begin(), packet.begin() + size);
        }
        encoder.Deinit();
        HorizonVideoEncoder::DeinitEncoderModule();
        HorizonVideoDecoder::DeinitDecoderModule();
        return out;
    }();
    return frames;
}

// Sends the encoded frames round and round on one channel, about 25 a second, until told
// to stop (a live camera, not a wait: nothing is asserted on its pace).
class Feeder {
public:
    Feeder(RtspServer& Server, int32_t Channel) : m_Server(Server), m_Channel(Channel) {
        m_Thread = std::thread([this] {
            const auto& frames = EncodedFrames();
            // With no frames the loop never runs, and Sent stays 0.
            for (size_t i = 0; !m_Stop.load() && !frames.empty(); ++i) {
                // The frame is copied because SendData takes a non-const pointer.
                Bytes frame = frames[i % frames.size()];
                // Any non-zero answer counts as refused. Frames dropped because no client watches
                // return 0 and are not counted.
                if (m_Server.SendData(frame.data(), static_cast<int32_t>(frame.size()), 0, m_Channel) != 0) ++m_Refused;
                ++m_Sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    ~Feeder() { Stop(); }
    void Stop() {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    int Refused() const { return m_Refused.load(); }
    int Sent() const { return m_Sent.load(); }

private:
    RtspServer& m_Server;
    int32_t m_Channel;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Refused{0};
    std::atomic<int> m_Sent{0};
    std::thread m_Thread;
};

// A minimal RTSP client on one connection.
class RtspClient {
public:
    // m_Fd is negative when the connect fails, and then every Request answers 0.
    explicit RtspClient(int Port) : m_Port(Port), m_Fd(linktest::ConnectTo(Port)) {
        // A 20-second receive timeout ends any read that would otherwise wait forever.
        timeval limit{20, 0};  // a hang guard
        if (m_Fd >= 0) setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~RtspClient() {
        if (m_Fd >= 0) close(m_Fd);
    }
    // Sends a request and returns the status code (0 when no answer); Headers and Body of the answer.
    int Request(const std::string& Method, const std::string& Url, const std::string& Extra = "") {
        const std::string text =
            Method + " " + Url + " RTSP/1.0\r\nCSeq: " + std::to_string(++m_Sequence) + "\r\n" + Extra + "\r\n";
        if (m_Fd < 0 || !linktest::SendAll(m_Fd, text.data(), text.size())) return 0;
        Headers.clear();
        // Headers are read one byte at a time, so no body byte is consumed. The loop stops at
        // 65536 bytes or at the blank line.
        while (Headers.size() < 65536 && Headers.find("\r\n\r\n") == std::string::npos) {
            std::string c = linktest::ReadExactly(m_Fd, 1);
            if (c.empty()) return 0;
            Headers += c;
        }
        const size_t length = Headers.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", so strtoul parses the number after it.
        Body = length == std::string::npos
                   ? std::string()
                   : linktest::ReadExactly(m_Fd, std::strtoul(Headers.c_str() + length + 16, nullptr, 10));
        // The status starts after the 9 characters of "RTSP/1.0 ", so "RTSP/1.0 200 OK" gives 200.
        return Headers.compare(0, 9, "RTSP/1.0 ") == 0 ? std::atoi(Headers.c_str() + 9) : 0;
    }
    // DESCRIBE, then SETUP of the stream over the connection; the SETUP's status code.
    int Setup(const std::string& Path) {
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(m_Port) + Path;
        if (Request("DESCRIBE", url, "Accept: application/sdp\r\n") != 200) return 0;
        const size_t media = Body.find("m=video");
        // The search starts at the video media line, or at the start of the body when there is
        // none, so a session-level control line is skipped whenever a video line exists.
        const size_t control = Body.find("a=control:", media == std::string::npos ? 0 : media);
        if (control == std::string::npos) return 0;
        // 10 is the length of "a=control:", and the value runs to the end of its line.
        const std::string name = Body.substr(control + 10, Body.find_first_of("\r\n", control) - control - 10);
        const std::string target = name.rfind("rtsp://", 0) == 0 ? name : url + "/" + name;
        // Interleaved TCP carries RTP on channel 0 and RTCP on channel 1 over this same
        // connection.
        return Request("SETUP", target, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    }

    std::string Headers;
    std::string Body;

private:
    int m_Port;
    int m_Fd;
    int m_Sequence = 0;
};

}  // namespace

// Each case gets its own folder and file. It checks LoadConfig and the video-type lookups, and for
// a refused file it also checks that Init fails.
TEST(RtspServerConfig, ReadsItsFileAndRefusesWhatIsIllTyped) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"two channels", TwoChannels(), true},
        {"defaults", "{\"channels\": [{\"mount\": \"/a\", \"video_type\": 1}]}", true},
        {"not JSON", "{\"channels\": [", false},
        {"nested past the limit", "{\"channels\": " + std::string(64, '[') + std::string(64, ']') + "}", false},
        {"no channels", "{\"port\": 8554}", false},
        {"empty channel list", "{\"channels\": []}", false},
        {"port as text", "{\"port\": \"8554\", \"channels\": [{\"mount\": \"/a\"}]}", false},
        {"port 65536", "{\"port\": 65536, \"channels\": [{\"mount\": \"/a\"}]}", false},
        {"port 65535", "{\"port\": 65535, \"channels\": [{\"mount\": \"/a\"}]}", true},
        {"negative cap", "{\"max_sessions\": -1, \"channels\": [{\"mount\": \"/a\"}]}", false},
        {"fractional port", "{\"port\": 80.5, \"channels\": [{\"mount\": \"/a\"}]}", false},
        {"address as number", "{\"address\": 1, \"channels\": [{\"mount\": \"/a\"}]}", false},
        {"mount without slash", "{\"channels\": [{\"mount\": \"a\"}]}", false},
        {"video type 2", "{\"channels\": [{\"mount\": \"/a\", \"video_type\": 2}]}", false},
        {"same mount twice", "{\"channels\": [{\"mount\": \"/a\"}, {\"mount\": \"/a\"}]}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigFolder folder;
        RtspServerConfig config(folder.Write(c.text));
        EXPECT_EQ(config.LoadConfig(), c.ok);
        // The expected type is 1 when the text holds a video_type of 1 (only the "defaults" case),
        // 0 for other valid files, and -1 after a failed load.
        EXPECT_EQ(config.GetChnVideoType(0), c.ok ? (c.text.find("video_type\": 1") != std::string::npos ? 1 : 0) : -1);
        EXPECT_EQ(config.GetChnVideoType(-1), -1);
        EXPECT_EQ(config.GetChnVideoType(2), -1);
        RtspServer server(folder.Path());
        if (!c.ok) {
            EXPECT_NE(server.Init(), 0);
        }
    }
    // The error line from loading a missing path must reach the run log under the LoadConfig
    // prefix.
    fwtest::ScopedLogRoot logs;
    RtspServerConfig missing("/nonexistent-palk-test/rtsp_server.json");
    EXPECT_FALSE(missing.LoadConfig());
    fwtest::DrainLogs();
    EXPECT_NE(fwtest::ReadFile(logs.FilePath("run")).find(
                  "RtspServerConfig, LoadConfig failed: /nonexistent-palk-test/rtsp_server.json: cannot be read"),
              std::string::npos);
}

TEST(RtspServer, SendDataAnswers) {
    ConfigFolder folder;
    RtspServer server(folder.Write(TwoChannels()));
    uint8_t unit[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    // Before Init there is no Impl, so every channel answers kUnknownChannel.
    EXPECT_NE(server.SendData(unit, 8, 0, 0), 0) << "before Init every channel is unknown";
    ASSERT_EQ(server.Init(), 0);
    EXPECT_GT(server.GetPort(), 0);
    // The second Init fails and leaves the first server running, which Start then uses.
    EXPECT_NE(server.Init(), 0) << "a second Init";
    ASSERT_EQ(server.Start(), 0);
    struct Case {
        const char* what;
        uint8_t* data;
        int32_t length, type, channel;
        bool accepted;
    };
    // "length 1" is accepted because only lengths of 0 or less are refused. With no client, a
    // valid frame is dropped and still answers 0.
    const Case cases[] = {
        {"no client: dropped", unit, 8, 0, 0, true}, {"second channel", unit, 8, 0, 1, true},
        {"channel 2", unit, 8, 0, 2, false},        {"channel -1", unit, 8, 0, -1, false},
        {"H.265 on H.264", unit, 8, 1, 0, false},   {"length 0", unit, 0, 0, 0, false},
        {"length -1", unit, -1, 0, 0, false},       {"no data", nullptr, 8, 0, 0, false},
        {"length 1", unit, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.SendData(c.data, c.length, c.type, c.channel) == 0, c.accepted) << c.what;
    }
    EXPECT_EQ(server.Stop(), 0);
    // The second Stop returns 0 because Started is already false.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.DeInit(), 0);
    EXPECT_EQ(server.GetPort(), -1);
}

// The second server asks for the port the first one bound on the same address, so attaching fails.
// Its Start then fails too, since Init left no Impl.
TEST(RtspServer, PortInUseFailsInit) {
    ConfigFolder folder;
    RtspServer first(folder.Write(TwoChannels()));
    ASSERT_EQ(first.Init(), 0);
    ConfigFolder other;
    RtspServer second(other.Write("{\"address\": \"127.0.0.1\", \"port\": " + std::to_string(first.GetPort()) +
                                  ", \"channels\": [{\"mount\": \"/a\"}]}"));
    EXPECT_NE(second.Init(), 0);
    EXPECT_NE(second.Start(), 0) << "nothing to start";
}

// ffprobe, reading over TCP while the test sends, sees H.264 at 640 x 480.
TEST(RtspServer, FfprobeSeesTheStream) {
    // The encoded frames must all exist, or the probe would watch an empty stream.
    ASSERT_EQ(EncodedFrames().size(), 25u);
    ConfigFolder folder;
    RtspServer server(folder.Write(TwoChannels()));
    ASSERT_EQ(server.Init(), 0);
    ASSERT_EQ(server.Start(), 0);
    // The feeder starts before any client connects, so frames are dropped until ffprobe's request
    // prepares the media.
    Feeder feeder(server, 1);
    const std::string out = folder.Dir() + "/probe.txt";
    // ffprobe reads over interleaved TCP and writes its stream report to the folder. Its -timeout
    // value keeps a stalled connection from hanging the test.
    const palk::CommandResult probe = palk::RunCommand(
        {"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-timeout", "20000000", "-show_streams", "-o", out,
         "rtsp://127.0.0.1:" + std::to_string(server.GetPort()) + "/live/1"});
    // The feeder is stopped before the checks, so Refused holds its final value.
    feeder.Stop();
    EXPECT_TRUE(probe.Succeeded()) << "exit code " << probe.exit_code;
    const std::string text = fwtest::ReadFile(out);
    EXPECT_NE(text.find("codec_name=h264\n"), std::string::npos) << text;
    EXPECT_NE(text.find("width=640\n"), std::string::npos) << text;
    EXPECT_NE(text.find("height=480\n"), std::string::npos) << text;
    EXPECT_EQ(feeder.Refused(), 0);
    EXPECT_EQ(server.DeInit(), 0);
}

// Two threads send on two channels, each watched by a client, while a third stops the
// server: no fault, and sending goes on being answered.
TEST(RtspServer, SendersWhileTheServerStops) {
    ConfigFolder folder;
    RtspServer server(folder.Write(TwoChannels()));
    ASSERT_EQ(server.Init(), 0);
    ASSERT_EQ(server.Start(), 0);
    Feeder zero(server, 0), one(server, 1);
    RtspClient a(server.GetPort()), b(server.GetPort());
    EXPECT_EQ(a.Setup("/live/0"), 200) << a.Headers;
    EXPECT_EQ(b.Setup("/live/1"), 200) << b.Headers;
    const int before = zero.Sent() + one.Sent();
    // Stop runs on another thread while both feeders send and both clients hold sessions.
    std::thread stopper([&] { EXPECT_EQ(server.Stop(), 0); });
    stopper.join();
    // The feeders must go on being answered after the loop has ended, with at least five more
    // sends.
    ASSERT_TRUE(linktest::WaitFor([&] { return zero.Sent() + one.Sent() > before + 4; }));
    zero.Stop();
    one.Stop();
    // Channel, type and data stay valid, so every answer is 0 whether frames are pushed or
    // dropped.
    EXPECT_EQ(zero.Refused() + one.Refused(), 0);
    EXPECT_EQ(server.DeInit(), 0);
}

// With a cap of one session, a second client's SETUP is refused.
TEST(RtspServer, SessionCapRefusesTheExtraClient) {
    ConfigFolder folder;
    // A cap of one session lets only one SETUP create a session.
    RtspServer server(folder.Write(TwoChannels(1)));
    ASSERT_EQ(server.Init(), 0);
    ASSERT_EQ(server.Start(), 0);
    Feeder feeder(server, 0);
    RtspClient first(server.GetPort()), second(server.GetPort());
    EXPECT_EQ(first.Setup("/live/0"), 200) << first.Headers;
    // The second client's DESCRIBE still succeeds, and only its SETUP meets the cap.
    const int refused = second.Setup("/live/0");
    EXPECT_NE(refused, 200) << second.Headers;
    // A status of 0 would mean the connection closed without an answer, not a refusal.
    EXPECT_NE(refused, 0) << "answered, not dropped";
    feeder.Stop();
    EXPECT_EQ(server.DeInit(), 0);
}
