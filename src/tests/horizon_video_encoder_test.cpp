// HorizonVideoEncoder on the media library stand-in: quality of the real encoder's stream,
// channel attributes, frame memories, the cached header in front of bare key frames
// (scripted packets) and every failure of the media library.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "h264_test_stream.h"
#include "hb_media_test.h"
#include "horizon_video_decoder.h"
#include "horizon_video_encoder.h"
#include "test_util.h"

namespace {

using h264test::Bytes;
// The code a call returns when FailNthCall is given no explicit result; the logs print it as
// -1010.
constexpr int32_t kInjected = HB_ERR_MEDIA_INJECTED;
// 64 × 48 = 3072 luma bytes plus two chroma planes of 768 bytes each.
constexpr int kW = 64, kH = 48, kFrame = kW * kH * 3 / 2;  // 4608 bytes

// Builds an Annex B packet: the four-byte start code 00 00 00 01, then the NAL header byte, then
// fill.
Bytes Packet(uint8_t nal, size_t size, uint8_t fill) {
    Bytes p(size, fill);
    p[0] = p[1] = p[2] = 0;
    p[3] = 1;
    p[4] = nal;
    return p;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        hbmedia_test::Reset();
        ASSERT_EQ(HorizonVideoDecoder::InitDecoderModule(), 0);
        ASSERT_EQ(HorizonVideoEncoder::InitEncoderModule(), 0);
        in.assign(kFrame, 100);
        out.assign(kFrame, 0xAB);
    }
    void TearDown() override {
        hbmedia_test::Reset();
        EXPECT_EQ(HorizonVideoEncoder::DeinitEncoderModule(), 0);
        EXPECT_EQ(HorizonVideoDecoder::DeinitDecoderModule(), 0);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0);
        EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
    }
    std::string RunLog() {
        fwtest::DrainLogs();
        return fwtest::ReadFile(logs.FilePath("run"));
    }
    // Sets the sentinel -7 before each call, so a failure that writes no size leaves it visible.
    int32_t EncodeOne(HorizonVideoEncoder& e, uint64_t ts = 0) {
        outSize = -7;
        return e.Encode(in.data(), static_cast<int32_t>(in.size()), ts, out.data(), &outSize);
    }
    // A negative size means nothing was written, and the result is then empty.
    Bytes Output() const { return outSize < 0 ? Bytes() : Bytes(out.begin(), out.begin() + outSize); }

    fwtest::ScopedLogRoot logs;
    Bytes in, out;
    int32_t outSize = -7;
};

// Encodes 50 real 640×480 frames, checks the channel attributes, then decodes the stream with
// ffmpeg and requires a PSNR above 35 dB along with a bounded bit rate.
TEST_F(EncoderTest, TwoMegabitStreamDecodesBackAbove35Db) {
    constexpr int kFrames = 50;
    Bytes raw;
    std::string error;
    ASSERT_TRUE(h264test::MakeRawFrames(640, 480, kFrames, &raw, &error)) << error;
    const size_t frameSize = 640 * 480 * 3 / 2;
    ASSERT_EQ(raw.size(), frameSize * kFrames);
    HorizonVideoEncoder e;
    // 2000 × 1024 = 2048000 bit/s. The channel receives 2000 (bit/s ÷ 1024), and the frame rate
    // 25.9 becomes 25, which is also used as the intra period.
    ASSERT_EQ(e.Init(0, 640, 480, 25.9f, 2000u * 1024u, 0, false), 0);

    // The channel: constant bit rate from the arguments, eight sets of three planes.
    VENC_CHN_ATTR_S a;
    ASSERT_EQ(HB_VENC_GetChnAttr(0, &a), 0);
    EXPECT_EQ(a.stVencAttr.enType, PT_H264);
    EXPECT_EQ(a.stVencAttr.u32PicWidth, 640u);
    EXPECT_EQ(a.stVencAttr.u32PicHeight, 480u);
    EXPECT_EQ(a.stVencAttr.stAttrH264.h264_profile, HB_H264_PROFILE_BP);
    EXPECT_EQ(a.stVencAttr.bExternalFreamBuffer, HB_TRUE);
    EXPECT_EQ(a.stRcAttr.enRcMode, VENC_RC_MODE_H264CBR);
    EXPECT_EQ(a.stRcAttr.stH264Cbr.u32BitRate, 2000u);
    EXPECT_EQ(a.stRcAttr.stH264Cbr.u32IntraPeriod, 25u);
    EXPECT_EQ(a.stRcAttr.stH264Cbr.u32FrameRate, 25u);
    EXPECT_EQ(a.stRcAttr.stH264Cbr.u32VbvBufferSize, 3000u);
    EXPECT_EQ(a.stRcAttr.stH264Cbr.u32MaxIQp, 51u) << "other fields as the library gave them";
    EXPECT_EQ(a.stGopAttr.u32GopPresetIdx, 6u);
    std::vector<uint32_t> sizes;
    // Eight sets of one 640 × 480 = 307200-byte luma plane and two 76800-byte chroma planes, 24
    // allocations in all.
    for (int i = 0; i < 8; ++i) sizes.insert(sizes.end(), {307200, 76800, 76800});
    EXPECT_EQ(hbmedia_test::AllocSizes(), sizes);

    Bytes stream;
    Bytes packet(frameSize);
    for (int i = 0; i < kFrames; ++i) {
        int32_t size = -1;
        ASSERT_EQ(e.Encode(raw.data() + i * frameSize, static_cast<int32_t>(frameSize), 40u * i, packet.data(), &size),
                  0)
            << "frame " << i;
        ASSERT_GT(size, 4);
        // With an intra period of 25, frames 0 and 25 start with an SPS (type 7) and every other
        // frame is a P slice (type 1).
        EXPECT_EQ(packet[4] & 0x1F, i % 25 == 0 ? 7 : 1) << "frame " << i;
        stream.insert(stream.end(), packet.begin(), packet.begin() + size);
    }
    EXPECT_EQ(e.Deinit(), 0);
    Bytes decoded;
    ASSERT_TRUE(h264test::DecodeWithFfmpeg(stream, &decoded, &error)) << error;
    ASSERT_EQ(decoded.size(), raw.size());
    const double psnr = h264test::Psnr(decoded.data(), raw.data(), raw.size());
    EXPECT_GT(psnr, 35.0);
    // About 2 Mbit/s at 25 frames a second (a key frame costs more at the start).
    EXPECT_LT(stream.size() * 8.0 / (kFrames / 25.0), 2.0 * 2048000);

    const std::string log = RunLog();
    EXPECT_NE(log.find("#InitEncoderModule, init encoder module succeeded\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#Init, ChannelIndex: 0, VideoWidth: 640, VideoHeight: 480, FrameRate: 25.900000, "
                       "Bitrate: 2048000\n"),
              std::string::npos);
    // The logged rate-control values differ from those later set on the channel, so this line
    // records what the library reported before the encoder overwrote it.
    EXPECT_NE(log.find("#Init, u32IntraPeriod=30,u32BitRate=1000,u32FrameRate=30,u32VbvBufferSize=3000\n"),
              std::string::npos);
    EXPECT_NE(log.find("#Init, init video encoder succeeded\n"), std::string::npos);
    EXPECT_EQ(log.find("LogError"), std::string::npos) << log;
}

// Each SPS packet replaces the cached header whatever its length, 12, 8 or 20 bytes. The IDR that
// follows goes out with the current header in front of it, while a P slice and the SPS packet
// itself go out unchanged.
TEST_F(EncoderTest, BareKeyFramesGetTheCachedHeaderInFront) {
    HorizonVideoEncoder e;
    ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
    const Bytes sps = Packet(0x67, 12, 1), idr = Packet(0x65, 40, 2), p = Packet(0x41, 30, 3);
    const Bytes shortSps = Packet(0x67, 8, 4), longSps = Packet(0x67, 20, 5);
    // With a three-byte start code, byte 4 is not the NAL header, so this key frame is not
    // recognized and goes out without the 20-byte header cached just before it.
    const Bytes noStartCode{0, 0, 1, 0x65, 9, 9, 9};
    hbmedia_test::ScriptEncoderPackets(0, {sps, idr, p, shortSps, idr, longSps, idr, noStartCode});
    const Bytes expected[] = {sps, Cat(sps, idr), p, shortSps, Cat(shortSps, idr), longSps, Cat(longSps, idr),
                              noStartCode};
    for (const Bytes& want : expected) {
        ASSERT_EQ(EncodeOne(e), 0);
        EXPECT_EQ(Output(), want);
    }
    EXPECT_EQ(hbmedia_test::LiveHeldStreams(), 0) << "every packet released";

    // A packet of 4 bytes is released and refused.
    hbmedia_test::ScriptEncoderPackets(0, {Bytes{0, 0, 0, 1}});
    std::fill(out.begin(), out.end(), 0xAB);
    EXPECT_EQ(EncodeOne(e), -1);
    EXPECT_EQ(outSize, -7);
    EXPECT_EQ(hbmedia_test::LiveHeldStreams(), 0);

    // The caller's buffer holds one frame: header and packet beyond that are refused.
    hbmedia_test::ScriptEncoderPackets(0, {Packet(0x65, kFrame - 20, 6), Packet(0x65, kFrame - 19, 7),
                                           Packet(0x41, kFrame + 1, 8), Packet(0x41, kFrame, 9)});
    EXPECT_EQ(EncodeOne(e), 0);
    EXPECT_EQ(outSize, kFrame);
    EXPECT_EQ(EncodeOne(e), -1);
    EXPECT_EQ(EncodeOne(e), -1);
    EXPECT_EQ(EncodeOne(e), 0);
    EXPECT_EQ(outSize, kFrame);
    EXPECT_EQ(hbmedia_test::LiveHeldStreams(), 0);
    EXPECT_EQ(e.Deinit(), 0);

    // Without a cached header a key frame goes out alone.
    HorizonVideoEncoder fresh;
    ASSERT_EQ(fresh.Init(1, kW, kH, 25, 500 * 1024, 0, false), 0);
    hbmedia_test::ScriptEncoderPackets(1, {idr});
    ASSERT_EQ(EncodeOne(fresh), 0);
    EXPECT_EQ(Output(), idr);
    EXPECT_EQ(fresh.Deinit(), 0);

    const std::string log = RunLog();
    EXPECT_NE(log.find("#Encode, encode bitstream is too small\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#Encode, encode bitstream is too large, size=4609, capacity=4608\n"), std::string::npos);
}

// Eight frame memories are used in turn: the ninth frame reuses memory 0. The failed send of frame
// ten would have taken memory 1, and the retry takes memory 1 again.
TEST_F(EncoderTest, FrameMemoriesAreUsedRoundRobin) {
    HorizonVideoEncoder e;
    ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
    for (int i = 0; i < 9; ++i) {
        in.assign(kFrame, static_cast<uint8_t>(i * 20));
        ASSERT_EQ(EncodeOne(e, 1000 + i), 0);
    }
    hbmedia_test::FailNthCall("HB_VENC_SendFrame", 1);
    in.assign(kFrame, 77);
    EXPECT_EQ(EncodeOne(e, 2000), kInjected);
    ASSERT_EQ(EncodeOne(e, 2001), 0);
    const auto sent = hbmedia_test::SentFrames();
    ASSERT_EQ(sent.size(), 10u);
    // All eight first memories are distinct from one another.
    for (int i = 0; i < 8; ++i) {
        for (int j = i + 1; j < 8; ++j) EXPECT_NE(sent[i].frame.vir_ptr[0], sent[j].frame.vir_ptr[0]);
    }
    EXPECT_EQ(sent[8].frame.vir_ptr[0], sent[0].frame.vir_ptr[0]) << "the ninth frame uses memory 0 again";
    EXPECT_EQ(sent[9].frame.vir_ptr[0], sent[1].frame.vir_ptr[0]) << "after a failed send, the same memory";
    const VIDEO_FRAME_PACK_S& f = sent[9].frame;
    EXPECT_EQ(f.pts, 2001u);
    EXPECT_EQ(f.size, static_cast<uint32_t>(kFrame));
    EXPECT_EQ(f.width, kW);
    EXPECT_EQ(f.height, kH);
    EXPECT_EQ(f.stride, 0);
    EXPECT_EQ(f.pix_format, HB_PIXEL_FORMAT_YUV420P);
    // The U plane's first byte is the fill value 77 of the retried frame, which shows the planes
    // are copied into the memory before the send.
    EXPECT_EQ(f.vir_ptr[1][0], static_cast<char>(77)) << "planes copied from the caller's frame";
    EXPECT_EQ(e.Deinit(), 0);
    EXPECT_NE(RunLog().find("#Encode, HB_VENC_SendFrame fail, ret=-1010\n"), std::string::npos);
}

// Allocations go three per set, Y then U then V. Call 5 is set 1's U plane (768 bytes), call 24 is
// set 7's V plane, and call 1 is set 0's Y plane (3072 bytes). The channel is destroyed only when
// it was created before the failure.
TEST_F(EncoderTest, InitFailuresLeaveNothingBehind) {
    struct Case {
        const char* function;
        unsigned nth;
        bool destroyed;
        const char* message;
    };
    const Case cases[] = {
        {"HB_SYS_Alloc", 5, false, "#Init, HB_SYS_Alloc fail, ret=-1010, i=1, UBufSize=768\n"},
        {"HB_SYS_Alloc", 24, false, "#Init, HB_SYS_Alloc fail, ret=-1010, i=7, VBufSize=768\n"},
        {"HB_SYS_Alloc", 1, false, "#Init, HB_SYS_Alloc fail, ret=-1010, i=0, YBufSize=3072\n"},
        {"HB_VENC_CreateChn", 1, false, "#Init, HB_VENC_CreateChn failed, ret=-1010\n"},
        {"HB_VENC_GetRcParam", 1, true, "#Init, HB_VENC_GetRcParam failed, ret=-1010\n"},
        {"HB_VENC_SetChnAttr", 1, true, "#Init, HB_VENC_SetChnAttr failed, ret=-1010\n"},
        {"HB_VENC_StartRecvFrame", 1, true, "#Init, HB_VENC_StartRecvFrame failed, ret=-1010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        hbmedia_test::Reset();
        hbmedia_test::FailNthCall(c.function, c.nth);
        HorizonVideoEncoder e;
        EXPECT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), -1);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0) << "planes freed at once";
        EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VENC_DestroyChn"), c.destroyed ? 1u : 0u);
        EXPECT_EQ(e.Deinit(), 0) << "nothing to undo";
        EXPECT_EQ(hbmedia_test::CallCount("HB_VENC_StopRecvFrame"), 0u);
        EXPECT_NE(RunLog().find(c.message), std::string::npos);
        ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
        EXPECT_EQ(EncodeOne(e), 0);
        EXPECT_EQ(e.Deinit(), 0);
    }
    // An encoder that was never initialized frees nothing on Deinit and refuses Encode, and no
    // library call is made.
    hbmedia_test::Reset();
    HorizonVideoEncoder never;
    EXPECT_EQ(never.Deinit(), 0);
    EXPECT_EQ(never.Encode(in.data(), kFrame, 0, out.data(), &outSize), -1) << "no channel";
    EXPECT_EQ(hbmedia_test::CallCount("HB_VENC_StopRecvFrame") + hbmedia_test::CallCount("HB_VENC_SendFrame") +
                  hbmedia_test::CallCount("HB_SYS_Free"),
              0u);
}

// Every Encode failure returns the library's own code and writes no size. The three cache flushes
// cover the three planes in order, so the nth failing flush names plane n−1.
TEST_F(EncoderTest, EncodeFailuresReturnTheLibrarysCode) {
    struct Case {
        const char* function;
        unsigned nth;
        const char* message;
    };
    const Case cases[] = {
        {"HB_SYS_CacheFlush", 1, "#Encode, HB_SYS_CacheFlush vir_ptr0 fail, ret=-1010\n"},
        {"HB_SYS_CacheFlush", 2, "#Encode, HB_SYS_CacheFlush vir_ptr1 fail, ret=-1010\n"},
        {"HB_SYS_CacheFlush", 3, "#Encode, HB_SYS_CacheFlush vir_ptr2 fail, ret=-1010\n"},
        {"HB_VENC_SendFrame", 1, "#Encode, HB_VENC_SendFrame fail, ret=-1010\n"},
        {"HB_VENC_GetStream", 1, "#Encode, HB_VENC_GetStream fail, ret=-1010\n"},
    };
    HorizonVideoEncoder e;
    ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        hbmedia_test::FailNthCall(c.function, c.nth);
        EXPECT_EQ(EncodeOne(e), kInjected);
        EXPECT_EQ(outSize, -7);
        EXPECT_NE(RunLog().find(c.message), std::string::npos);
    }
    EXPECT_EQ(e.Deinit(), 0);
}

// An input shorter than a frame is refused before a byte of it is read (the buffers
// are exactly as long as said, so ASan sees any read beyond them).
TEST_F(EncoderTest, ShortInputIsRefusedBeforeReading) {
    HorizonVideoEncoder e;
    ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
    struct Case {
        int size;
        int32_t result;
    };
    // One byte short and zero bytes are refused. Exactly one frame, or more than one, is encoded
    // and sent once.
    const Case cases[] = {{kFrame - 1, -1}, {0, -1}, {kFrame, 0}, {kFrame + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // One spare byte sits in front, and the pointer passed in is frame + 1, so exactly c.size
        // readable bytes follow it; zero size passes nullptr.
        std::unique_ptr<uint8_t[]> frame(new uint8_t[static_cast<size_t>(c.size) + 1]);
        std::memset(frame.get(), 90, static_cast<size_t>(c.size) + 1);
        const unsigned sentBefore = hbmedia_test::CallCount("HB_VENC_SendFrame");
        outSize = -7;
        EXPECT_EQ(e.Encode(c.size > 0 ? frame.get() + 1 : nullptr, c.size, 0, out.data(), &outSize), c.result);
        EXPECT_EQ(hbmedia_test::CallCount("HB_VENC_SendFrame") - sentBefore, c.result == 0 ? 1u : 0u);
        if (c.result != 0) {
            EXPECT_EQ(outSize, -7);
        }
    }
    EXPECT_NE(RunLog().find("#Encode, input size(4607) is smaller than a frame(4608)\n"), std::string::npos);
    EXPECT_EQ(e.Deinit(), 0);
}

// A failure in Deinit stops it at once and returns the library's code. The channel and all 24
// plane memories are kept, so a second Deinit can finish the job, and a third one frees nothing
// more.
TEST_F(EncoderTest, DeinitStopsAtAFailureAndKeepsTheChannel) {
    struct Case {
        const char* function;
        const char* message;
    };
    const Case cases[] = {
        {"HB_VENC_StopRecvFrame", "#Deinit, HB_VENC_StopRecvFrame fail, error=-1010\n"},
        {"HB_VENC_DestroyChn", "#Deinit, HB_VENC_DestroyChn fail, error=-1010\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        HorizonVideoEncoder e;
        ASSERT_EQ(e.Init(0, kW, kH, 25, 500 * 1024, 0, false), 0);
        hbmedia_test::FailNthCall(c.function, 1);
        EXPECT_EQ(e.Deinit(), kInjected);
        EXPECT_EQ(hbmedia_test::LiveChannels(), 1);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 24) << "memories kept";
        EXPECT_NE(RunLog().find(c.message), std::string::npos);
        EXPECT_EQ(e.Deinit(), 0) << "a second try finishes the job";
        EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
        EXPECT_EQ(hbmedia_test::LiveAllocations(), 0);
        const unsigned frees = hbmedia_test::CallCount("HB_SYS_Free");
        EXPECT_EQ(e.Deinit(), 0);
        EXPECT_EQ(hbmedia_test::CallCount("HB_SYS_Free"), frees) << "nothing released twice";
    }
}

// The encoder module's start failure is returned unchanged (-55), with no undo of the system or
// pool that the decoder module started. Its stop ignores a failing HB_VENC_Module_Uninit and
// returns 0.
TEST(EncoderModuleTest, StartFailureReturnsTheLibrarysCode) {
    fwtest::ScopedLogRoot logs;
    hbmedia_test::Reset();
    ASSERT_EQ(HorizonVideoDecoder::InitDecoderModule(), 0);
    hbmedia_test::FailNthCall("HB_VENC_Module_Init", 1, -55);
    EXPECT_EQ(HorizonVideoEncoder::InitEncoderModule(), -55);
    EXPECT_TRUE(hbmedia_test::PoolStarted()) << "the media system and the pool keep running";
    hbmedia_test::FailNthCall("HB_VENC_Module_Uninit", 1);
    EXPECT_EQ(HorizonVideoEncoder::DeinitEncoderModule(), 0);
    EXPECT_EQ(HorizonVideoDecoder::DeinitDecoderModule(), 0);
    fwtest::DrainLogs();
    EXPECT_NE(fwtest::ReadFile(logs.FilePath("run")).find("#InitEncoderModule, HB_VENC_Module_Init fail, error=-55\n"),
              std::string::npos);
    hbmedia_test::Reset();
}

}  // namespace
