// HorizonVideoDecoder on the media library stand-in: decoding against ffmpeg's own decode,
// the SPS gate, stream buffers, packet checks and every failure of the media library.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "h264_test_stream.h"
#include "hb_media_test.h"
#include "horizon_video_decoder.h"
#include "test_util.h"

namespace {

using h264test::Bytes;
// The code a call returns when FailNthCall is given no explicit result; the logs print it as
// -1010.
constexpr int32_t kInjected = HB_ERR_MEDIA_INJECTED;

// 640×480, 30 frames, a key frame (with its headers) every 10 frames.
const h264test::TestStream& Stream() {
    // Built once per process in a function-local static; if building fails the exception
    // propagates from every later Stream() call, so every test that needs the stream fails.
    static const h264test::TestStream stream = [] {
        h264test::TestStream s;
        std::string error;
        if (!h264test::MakeTestStream(640, 480, 30, 10, &s, &error)) throw std::runtime_error(error);
        return s;
    }();
    return stream;
}

// Frames lie back to back in one buffer: frame 10 starts at 10 × 460800 = 4608000 bytes.
const uint8_t* Reference(size_t frame) { return Stream().reference.data() + frame * Stream().FrameSize(); }

class DecoderTest : public ::testing::Test {
protected:
    // Fills the output with 0xAB so a test can tell whether Decode wrote anything at all.
    void SetUp() override {
        hbmedia_test::Reset();
        ASSERT_EQ(HorizonVideoDecoder::InitDecoderModule(), 0);
        ASSERT_EQ(Stream().units.size(), 30u);
        out.assign(Stream().FrameSize(), 0xAB);
    }
    // Reset runs before DeinitDecoderModule, so the live counters checked next reflect only what
    // stays allocated after the module stops.
    void TearDown() override {
        hbmedia_test::Reset();
        EXPECT_EQ(HorizonVideoDecoder::DeinitDecoderModule(), 0);
        // Nothing stays allocated after the final teardown.
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0);
        EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
        EXPECT_FALSE(hbmedia_test::SystemStarted());
    }
    // Logs are written asynchronously; draining them first makes the file hold every line logged
    // so far.
    std::string RunLog() {
        fwtest::DrainLogs();
        return fwtest::ReadFile(logs.FilePath("run"));
    }
    // Uses the six-argument Decode, which also reports width and height, both of which the fixture
    // checks.
    int32_t DecodeUnit(HorizonVideoDecoder& d, size_t unit) {
        const Bytes& u = Stream().units[unit];
        return d.Decode(u.data(), static_cast<int32_t>(u.size()), out.data(), &outSize, width, height);
    }
    std::vector<uint64_t> SentPts() const {
        std::vector<uint64_t> pts;
        for (const auto& s : hbmedia_test::SentStreams()) pts.push_back(s.pack.pts);
        return pts;
    }

    fwtest::ScopedLogRoot logs;
    Bytes out;
    // Sentinels: 777 and -5 stay in place unless Decode writes its outputs, which lets tests prove
    // that a dropped packet wrote nothing.
    uint32_t outSize = 777;
    int32_t width = -5;
    int32_t height = -5;
};

TEST_F(DecoderTest, DecodesTheStreamLikeFfmpeg) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(0, 640, 480), 0);
    // 640 × 480 × 3 ÷ 2 = 460800, the size of one YUV 4:2:0 frame, used for each of four stream
    // buffers.
    EXPECT_EQ(hbmedia_test::AllocSizes(), std::vector<uint32_t>(4, 460800));
    EXPECT_EQ(hbmedia_test::PoolConfig().u32MaxPoolCnt, 4u);
    VDEC_CHN_ATTR_S a;
    ASSERT_EQ(HB_VDEC_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.enType, PT_H264);
    EXPECT_EQ(a.enMode, VIDEO_MODE_FRAME);
    EXPECT_EQ(a.u32StreamBufSize, 460800u);
    EXPECT_EQ(a.u32StreamBufCnt, 4u);
    EXPECT_EQ(a.bExternalBitStreamBuf, HB_TRUE);
    EXPECT_EQ(a.u32FrameBufCnt, 4u);
    EXPECT_EQ(a.stAttrH264.bandwidth_Opt, HB_TRUE);
    for (size_t i = 0; i < Stream().units.size(); ++i) {
        std::fill(out.begin(), out.end(), 0xAB);
        ASSERT_EQ(DecodeUnit(d, i), 0) << "unit " << i;
        ASSERT_EQ(outSize, 460800u);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_EQ(0, std::memcmp(out.data(), Reference(i), out.size())) << "frame " << i << " differs from ffmpeg";
    }
    // The pipeline's four-argument form gives the same bytes.
    uint32_t size4 = 0;
    ASSERT_EQ(d.Decode(Stream().units[0].data(), static_cast<int32_t>(Stream().units[0].size()), out.data(), &size4),
              0);
    EXPECT_EQ(size4, 460800u);
    EXPECT_EQ(0, std::memcmp(out.data(), Reference(0), out.size()));
    EXPECT_EQ(d.Deinit(), 0);
    const std::string log = RunLog();
    EXPECT_NE(log.find("LogInfo horizon_video_decoder.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("#InitDecoderModule, init decoder module succeeded\n"), std::string::npos);
    EXPECT_NE(log.find("#Init, ChannelIndex: 0, VideoWidth: 640, VideoHeight: 480\n"), std::string::npos);
    EXPECT_NE(log.find("#Init, init video decoder succeeded\n"), std::string::npos);
    EXPECT_EQ(log.find("LogError"), std::string::npos) << log;
}

// 641 × 481 = 308321, × 3 = 924963, ÷ 2 = 462481.5, and integer division drops the half.
TEST_F(DecoderTest, StreamBufferSizeIsTruncated) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(0, 641, 481), 0);
    EXPECT_EQ(hbmedia_test::AllocSizes(), std::vector<uint32_t>(4, 462481));  // 641 × 481 × 3 ÷ 2
    VDEC_CHN_ATTR_S a;
    ASSERT_EQ(HB_VDEC_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.u32StreamBufSize, 462481u);
    EXPECT_EQ(d.Deinit(), 0);
}

// The low five bits of byte 4, just after the four-byte start code, give the NAL unit type, which
// is what the two assertions check.
TEST_F(DecoderTest, PacketsBeforeTheFirstSpsAreDroppedAndTheGateRestartsAfterDeinit) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(1, 640, 480), 0);
    ASSERT_EQ(Stream().units[1][4] & 0x1F, 1);   // a P slice
    ASSERT_EQ(Stream().units[10][4] & 0x1F, 7);  // the second key frame, headed by its SPS
    const uint8_t tiny[3] = {0, 0, 0};
    for (int round = 0; round < 2; ++round) {
        // In round 0 nothing has been sent yet. In round 1 the count is 2 because units 10 and 11
        // from round 0 were sent and the counters were not reset in between.
        for (size_t unit : {1, 2, 3}) EXPECT_EQ(DecodeUnit(d, unit), 0);
        EXPECT_EQ(d.Decode(tiny, 3, out.data(), &outSize, width, height), 0) << "short: dropped, nothing read";
        EXPECT_EQ(d.Decode(nullptr, 0, out.data(), &outSize, width, height), 0);
        // Nothing written, nothing sent.
        EXPECT_EQ(outSize, 777u);
        EXPECT_EQ(width, -5);
        EXPECT_EQ(height, -5);
        EXPECT_EQ(out, Bytes(out.size(), 0xAB));
        EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_SendStream"), round == 0 ? 0u : 2u);
        // From the SPS on, every packet is decoded.
        ASSERT_EQ(DecodeUnit(d, 10), 0);
        EXPECT_EQ(0, std::memcmp(out.data(), Reference(10), out.size()));
        ASSERT_EQ(DecodeUnit(d, 11), 0);
        EXPECT_EQ(0, std::memcmp(out.data(), Reference(11), out.size()));
        EXPECT_EQ(d.Deinit(), 0);
        ASSERT_EQ(d.Init(1, 640, 480), 0);
        outSize = 777;
        width = height = -5;
        std::fill(out.begin(), out.end(), 0xAB);
    }
    // The packet time stamp counts every packet sent, across Deinit and Init.
    EXPECT_EQ(SentPts(), (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(d.Deinit(), 0);
}

// Units 0 to 4 use buffers 0, 1, 2, 3 and then 0 again. The failed send of unit 5 would have used
// buffer 1, and SentStreams records only the successful retry, which also takes buffer 1.
TEST_F(DecoderTest, StreamBuffersAreUsedRoundRobinAndAFailedSendReusesItsBuffer) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(0, 640, 480), 0);
    for (size_t unit = 0; unit < 5; ++unit) ASSERT_EQ(DecodeUnit(d, unit), 0);
    hbmedia_test::FailNthCall("HB_VDEC_SendStream", 1);
    EXPECT_EQ(DecodeUnit(d, 5), -1);
    ASSERT_EQ(DecodeUnit(d, 5), 0);  // the same packet again, on the same buffer
    EXPECT_EQ(0, std::memcmp(out.data(), Reference(5), out.size()));
    const auto sent = hbmedia_test::SentStreams();
    ASSERT_EQ(sent.size(), 6u);
    std::vector<uint32_t> idx;
    for (const auto& s : sent) {
        idx.push_back(s.pack.src_idx);
        EXPECT_EQ(s.pack.stream_end, HB_FALSE);
    }
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1}));
    // Six pts values for six successful sends show that the failed send used no time stamp.
    EXPECT_EQ(SentPts(), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sent[0].pack.vir_ptr, sent[4].pack.vir_ptr);
    EXPECT_EQ(sent[1].pack.vir_ptr, sent[5].pack.vir_ptr);
    EXPECT_NE(sent[0].pack.vir_ptr, sent[1].pack.vir_ptr);
    EXPECT_NE(sent[2].pack.vir_ptr, sent[3].pack.vir_ptr);
    EXPECT_EQ(sent[0].pack.phy_ptr, reinterpret_cast<uintptr_t>(sent[0].pack.vir_ptr));
    EXPECT_EQ(d.Deinit(), 0);
    EXPECT_NE(RunLog().find("#channel: 0, Decode, HB_VDEC_SendStream fail, Ret=-1010\n"), std::string::npos);
}

// Unit 0 opens the SPS gate first, so the refusals below come from the size check and not from the
// gate.
TEST_F(DecoderTest, ShortAndOversizePacketsAreRefusedAfterTheSps) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(0, 640, 480), 0);
    ASSERT_EQ(DecodeUnit(d, 0), 0);
    const unsigned sends = hbmedia_test::CallCount("HB_VDEC_SendStream");
    const uint8_t four[4] = {0, 0, 0, 1};
    // A 4-byte packet and one of 460801 bytes (one more than a stream buffer) are both refused
    // before any send, and so is a negative length.
    EXPECT_EQ(d.Decode(four, 4, out.data(), &outSize), -1);
    Bytes big(460801, 0);
    big[3] = 1;
    big[4] = 0x41;
    EXPECT_EQ(d.Decode(big.data(), static_cast<int32_t>(big.size()), out.data(), &outSize), -1);
    EXPECT_EQ(d.Decode(big.data(), -1, out.data(), &outSize), -1);
    EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_SendStream"), sends) << "nothing reached the library";
    // A packet of exactly one stream buffer is taken.
    big.resize(460800);
    // At exactly 460800 bytes the packet passes the size check and reaches HB_VDEC_SendStream. The
    // nonzero result comes from the library decoding garbage, and the send count rises by one.
    EXPECT_NE(d.Decode(big.data(), static_cast<int32_t>(big.size()), out.data(), &outSize), 0)
        << "garbage: the library's failure, not a refusal";
    EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_SendStream"), sends + 1);
    EXPECT_EQ(d.Deinit(), 0);
    const std::string log = RunLog();
    EXPECT_NE(log.find("#channel: 0, Decode, bad packet size, BufferSize=4, StreamBufSize=460800\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("#channel: 0, Decode, bad packet size, BufferSize=460801, StreamBufSize=460800\n"),
              std::string::npos);
}

// The decoder is opened at one size and fed a stream of another. It must not copy the frame, must
// leave its outputs alone and must still release the frame it got.
TEST_F(DecoderTest, FramesOfAnotherSizeAreNotCopiedAndStillReleased) {
    h264test::TestStream small;
    std::string error;
    ASSERT_TRUE(h264test::MakeTestStream(320, 240, 2, 10, &small, &error)) << error;
    struct Case {
        int initWidth, initHeight;
        const h264test::TestStream* stream;
    };
    // 640×480 gets the 320×240 stream (115200-byte frames) and 320×240 gets the 640×480 stream
    // (460800-byte frames), which covers both a smaller and a larger decoded frame.
    for (const Case& c : {Case{640, 480, &small}, Case{320, 240, &Stream()}}) {
        HorizonVideoDecoder d;
        ASSERT_EQ(d.Init(0, c.initWidth, c.initHeight), 0);
        // Exactly the caller's buffer: a copy past it would be caught.
        Bytes buffer(static_cast<size_t>(c.initWidth * c.initHeight * 3 / 2), 0xAB);
        const Bytes& unit = c.stream->units[0];
        const unsigned releases = hbmedia_test::CallCount("HB_VDEC_ReleaseFrame");
        EXPECT_EQ(d.Decode(unit.data(), static_cast<int32_t>(unit.size()), buffer.data(), &outSize, width, height),
                  -1);
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xAB));
        EXPECT_EQ(outSize, 777u);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_ReleaseFrame"), releases + 1);
        EXPECT_EQ(hbmedia_test::LiveHeldFrames(), 0);
        EXPECT_EQ(d.Deinit(), 0);
    }
    const std::string log = RunLog();
    EXPECT_NE(log.find("#channel: 0, Decode, frame size 115200 (320x240) is not 460800\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#channel: 0, Decode, frame size 460800 (640x480) is not 115200\n"), std::string::npos);
}

TEST_F(DecoderTest, DecodeFailuresOfTheLibrary) {
    HorizonVideoDecoder d;
    ASSERT_EQ(d.Init(0, 640, 480), 0);
    ASSERT_EQ(DecodeUnit(d, 0), 0);
    hbmedia_test::FailNthCall("HB_VDEC_GetFrame", 1);
    EXPECT_EQ(DecodeUnit(d, 1), -1);
    EXPECT_EQ(d.ResetDecoder(), 0);  // drops the picture left behind
    // A failed release still delivers the frame.
    hbmedia_test::FailNthCall("HB_VDEC_ReleaseFrame", 1, -42);
    outSize = 777;
    width = height = -5;
    // Unit 10 is a key frame with its SPS, so it decodes without unit 9.
    EXPECT_EQ(DecodeUnit(d, 10), -1);
    EXPECT_EQ(outSize, 460800u);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(0, std::memcmp(out.data(), Reference(10), out.size()));
    EXPECT_EQ(d.Deinit(), 0);
    const std::string log = RunLog();
    EXPECT_NE(log.find("#channel: 0, Decode, HB_VDEC_GetFrame fail, Ret=-1010\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#channel: 0, Decode, HB_VDEC_ReleaseFrame fail, Ret=-42\n"), std::string::npos);
}

// Each case fails one step of Init and checks that the steps already done are undone, that Deinit
// has nothing left to do, and that the same object can then Init again.
TEST_F(DecoderTest, InitFailuresLeaveNothingBehind) {
    struct Case {
        const char* function;
        unsigned nth;
        int32_t result;
        std::vector<const char*> undo;  // library calls that clean up
        const char* message;
    };
    const Case cases[] = {
        {"HB_SYS_Alloc", 3, -1, {}, "#Init, HB_SYS_Alloc fail, ret=-1010, i=2, StreamBufSize=460800\n"},
        {"HB_VDEC_CreateChn", 1, kInjected, {}, "#Init, HB_VDEC_CreateChn fail, ret=-1010\n"},
        {"HB_VDEC_SetChnAttr", 1, kInjected, {"HB_VDEC_DestroyChn"}, "#Init, HB_VDEC_SetChnAttr fail, ret=-1010\n"},
        {"HB_VDEC_StartRecvStream", 1, kInjected, {"HB_VDEC_ResetChn", "HB_VDEC_DestroyChn"},
         "#Init, HB_VDEC_StartRecvStream fail, ret=-1010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        hbmedia_test::Reset();
        hbmedia_test::FailNthCall(c.function, c.nth);
        HorizonVideoDecoder d;
        EXPECT_EQ(d.Init(0, 640, 480), c.result);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0) << "buffers freed at once";
        EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
        // Each undo call listed for a case runs exactly once: SetChnAttr failing destroys the
        // channel, and StartRecvStream failing resets and then destroys it.
        for (const char* undo : c.undo) EXPECT_EQ(hbmedia_test::CallCount(undo), 1u) << undo;
        if (std::string(c.function) == "HB_SYS_Alloc") {
            EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_CreateChn"), 0u);
        }
        // Deinit after a failed Init does nothing.
        EXPECT_EQ(d.Deinit(), 0);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_StopRecvStream"), 0u);
        EXPECT_EQ(hbmedia_test::CallCount("HB_SYS_Free"), std::string(c.function) == "HB_SYS_Alloc" ? 2u : 4u);
        EXPECT_NE(RunLog().find(c.message), std::string::npos);
        // The object still works afterwards.
        ASSERT_EQ(d.Init(0, 640, 480), 0);
        EXPECT_EQ(DecodeUnit(d, 0), 0);
        EXPECT_EQ(d.Deinit(), 0);
    }
    // Never initialized: Deinit must touch no library function, and Decode must refuse with -1.
    HorizonVideoDecoder never;
    hbmedia_test::Reset();
    EXPECT_EQ(never.Deinit(), 0);
    EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_StopRecvStream") + hbmedia_test::CallCount("HB_VDEC_DestroyChn") +
                  hbmedia_test::CallCount("HB_SYS_Free"),
              0u);
    uint32_t size = 0;
    EXPECT_EQ(never.Decode(Stream().units[0].data(), 100, out.data(), &size), -1) << "no channel";
}

// A failing StopRecvStream or ResetChn is logged, but Deinit still destroys the channel and
// returns 0. Only a failing DestroyChn is returned, and it leaves the channel alive.
TEST_F(DecoderTest, DeinitGoesOnPastFailures) {
    struct Case {
        const char* function;
        int32_t result;
        int channelsLeft;
        const char* message;
    };
    const Case cases[] = {
        {"HB_VDEC_StopRecvStream", 0, 0, "#Deinit, HB_VDEC_StopRecvStream fail, error=-1010\n"},
        {"HB_VDEC_ResetChn", 0, 0, "#Deinit, HB_VDEC_ResetChn fail, error=-1010\n"},
        {"HB_VDEC_DestroyChn", kInjected, 1, "#Deinit, HB_VDEC_DestroyChn fail, error=-1010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        HorizonVideoDecoder d;
        ASSERT_EQ(d.Init(0, 640, 480), 0);
        ASSERT_EQ(DecodeUnit(d, 0), 0);
        // Reset comes after the first decode, so the counts below cover only Deinit and what
        // follows.
        hbmedia_test::Reset();
        hbmedia_test::FailNthCall(c.function, 1);
        EXPECT_EQ(d.Deinit(), c.result);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_DestroyChn"), 1u);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0) << "buffers released";
        EXPECT_EQ(hbmedia_test::LiveChannels(), c.channelsLeft);
        EXPECT_NE(RunLog().find(c.message), std::string::npos);
        if (c.channelsLeft > 0) {
            // Removes the channel the failed DestroyChn left behind, so the next Init on channel 0
            // can create it again.
            EXPECT_EQ(HB_VDEC_DestroyChn(0), 0);
        }
        // The SPS gate is closed again.
        ASSERT_EQ(d.Init(0, 640, 480), 0);
        // Unit 1 is a P slice. It returns 0 but is not sent, which shows Deinit closed the SPS
        // gate even when it failed.
        EXPECT_EQ(DecodeUnit(d, 1), 0);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VDEC_SendStream"), 0u);
        EXPECT_EQ(d.Deinit(), 0);
    }
}

// Module start and stop, without the fixture's module.
TEST(DecoderModuleTest, StartFailuresStopWhatWasStarted) {
    fwtest::ScopedLogRoot logs;
    struct Case {
        const char* function;
        int32_t result;
        std::vector<const char*> undo;
        const char* message;
    };
    // Each failing start step undoes the earlier ones in reverse: nothing after HB_SYS_Init,
    // HB_SYS_Exit after a VP step, and HB_VP_Exit then HB_SYS_Exit after the decoder module. The
    // pool and the system must both end up stopped.
    const Case cases[] = {
        {"HB_SYS_Init", -1, {}, "#InitDecoderModule, HB_SYS_Init fail, ret=-1010\n"},
        {"HB_VP_SetConfig", -1, {"HB_SYS_Exit"}, "#InitDecoderModule, HB_VP_SetConfig fail, ret=-1010\n"},
        {"HB_VP_Init", -1, {"HB_SYS_Exit"}, "#InitDecoderModule, HB_VP_Init fail, ret=-1010\n"},
        {"HB_VDEC_Module_Init", kInjected, {"HB_VP_Exit", "HB_SYS_Exit"},
         "#InitDecoderModule, HB_VDEC_Module_Init fail, ret=-1010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        hbmedia_test::Reset();
        hbmedia_test::FailNthCall(c.function, 1);
        EXPECT_EQ(HorizonVideoDecoder::InitDecoderModule(), c.result);
        for (const char* undo : c.undo) EXPECT_EQ(hbmedia_test::CallCount(undo), 1u) << undo;
        EXPECT_FALSE(hbmedia_test::SystemStarted());
        EXPECT_FALSE(hbmedia_test::PoolStarted());
        fwtest::DrainLogs();
        const std::string log = fwtest::ReadFile(logs.FilePath("run"));
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    // The stop ignores the library's failures.
    hbmedia_test::Reset();
    ASSERT_EQ(HorizonVideoDecoder::InitDecoderModule(), 0);
    hbmedia_test::FailNthCall("HB_VDEC_Module_Uninit", 1);
    EXPECT_EQ(HorizonVideoDecoder::DeinitDecoderModule(), 0);
    EXPECT_EQ(hbmedia_test::CallCount("HB_SYS_Exit"), 1u);
    EXPECT_TRUE(hbmedia_test::VdecModuleStarted());
    EXPECT_EQ(HorizonVideoDecoder::DeinitDecoderModule(), 0);
    EXPECT_FALSE(hbmedia_test::SystemStarted());
    hbmedia_test::Reset();
}

}  // namespace
