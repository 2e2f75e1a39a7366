// Tests of the media library stand-in: module order, contiguous memory, decoding against
// ffmpeg's own decode, encoding quality and packet form, and the test seam.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "h264_test_stream.h"
#include "hb_media.h"
#include "hb_media_test.h"

namespace {

using h264test::Bytes;

const h264test::TestStream &Stream() {
  // Made once on first use and shared by every test, both threads of the two-channel test
  // included; C++ runs this initialisation once even when two threads arrive together, and if it
  // throws, the next call tries again.
  static const h264test::TestStream stream = [] {
    h264test::TestStream s;
    std::string error;
    if (!h264test::MakeTestStream(640, 480, 30, 10, &s, &error)) throw std::runtime_error(error);
    return s;
  }();
  return stream;
}

// Frame mode with external stream buffers, so packets must lie in memory from HB_SYS_Alloc;
// stream_buf_size caps the size of one packet.
VDEC_CHN_ATTR_S DecoderAttr(uint32_t stream_buf_size) {
  VDEC_CHN_ATTR_S a;
  std::memset(&a, 0, sizeof(a));
  a.enType = PT_H264;
  a.enMode = VIDEO_MODE_FRAME;
  a.enPixelFormat = HB_PIXEL_FORMAT_YUV420P;
  a.u32StreamBufSize = stream_buf_size;
  a.u32StreamBufCnt = 4;
  a.bExternalBitStreamBuf = HB_TRUE;
  a.u32FrameBufCnt = 4;
  return a;
}

VENC_CHN_ATTR_S EncoderAttr(uint32_t width, uint32_t height, uint32_t kbps, uint32_t fps) {
  VENC_CHN_ATTR_S a;
  std::memset(&a, 0, sizeof(a));
  a.stVencAttr.enType = PT_H264;
  a.stVencAttr.u32PicWidth = width;
  a.stVencAttr.u32PicHeight = height;
  a.stVencAttr.enPixelFormat = HB_PIXEL_FORMAT_YUV420P;
  a.stVencAttr.u32FrameBufferCount = 8;
  a.stVencAttr.u32BitStreamBufferCount = 8;
  a.stVencAttr.bExternalFreamBuffer = HB_TRUE;
  a.stVencAttr.stAttrH264.h264_profile = HB_H264_PROFILE_BP;
  a.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
  // Set positionally, so the values must follow the field order of VENC_H264_CBR_S.
  a.stRcAttr.stH264Cbr = VENC_H264_CBR_S{fps, 30, kbps, fps, 63, 3000, HB_FALSE, 51, 0, 51, 0, HB_FALSE};
  return a;
}

// One buffer of the media library's contiguous memory.
struct SysBuffer {
  uint64_t phy = 0;
  void *vir = nullptr;
  explicit SysBuffer(uint32_t size) { EXPECT_EQ(HB_SYS_Alloc(&phy, &vir, size), 0); }
  // Frees only when vir is set, so the library's live count returns to zero as TearDown expects.
  ~SysBuffer() {
    if (vir != nullptr) {
      EXPECT_EQ(HB_SYS_Free(phy, vir), 0);
    }
  }
  // A char pointer, so plane offsets can be added to it.
  char *data() const { return static_cast<char *>(vir); }
};

class MediaTest : public ::testing::Test {
 protected:
  // Modules start in the order the library requires: system, pool configuration, pool, decoder,
  // encoder.
  void SetUp() override {
    hbmedia_test::Reset();
    VP_CONFIG_S config;
    std::memset(&config, 0, sizeof(config));
    config.u32MaxPoolCnt = 4;
    ASSERT_EQ(HB_SYS_Init(), 0);
    ASSERT_EQ(HB_VP_SetConfig(&config), 0);
    ASSERT_EQ(HB_VP_Init(), 0);
    ASSERT_EQ(HB_VDEC_Module_Init(), 0);
    ASSERT_EQ(HB_VENC_Module_Init(), 0);
  }
  void TearDown() override {
    // Reset first, so no failure the test scripted can hit the uninit calls.
    hbmedia_test::Reset();
    EXPECT_EQ(HB_VENC_Module_Uninit(), 0);
    EXPECT_EQ(HB_VDEC_Module_Uninit(), 0);
    EXPECT_EQ(HB_VP_Exit(), 0);
    EXPECT_EQ(HB_SYS_Exit(), 0);
    // Checked after the modules stop, since stopping the decoder module also removes channels left
    // open.
    EXPECT_EQ(hbmedia_test::LiveAllocations(), 0);
    EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
  }

  // Sends one unit through `buf`; returns the SendStream result.
  static int32_t Send(VDEC_CHN chn, const SysBuffer &buf, const Bytes &unit, uint64_t pts) {
    // buf must hold at least unit.size() bytes; both its physical and virtual addresses go into
    // the packet, which external stream buffers require.
    std::memcpy(buf.vir, unit.data(), unit.size());
    VIDEO_STREAM_S s;
    std::memset(&s, 0, sizeof(s));
    s.pstPack.vir_ptr = buf.data();
    s.pstPack.phy_ptr = buf.phy;
    s.pstPack.size = static_cast<uint32_t>(unit.size());
    s.pstPack.pts = pts;
    return HB_VDEC_SendStream(chn, &s, -1);
  }

  // Decodes every unit of the stream on `chn` and compares with ffmpeg's decode.
  static void DecodeAndCompare(VDEC_CHN chn) {
    const auto &stream = Stream();
    // One frame's size, 460800 bytes at 640 × 480, is the stream buffer every unit of this stream
    // must fit in.
    const VDEC_CHN_ATTR_S attr = DecoderAttr(static_cast<uint32_t>(stream.FrameSize()));
    ASSERT_EQ(HB_VDEC_CreateChn(chn, &attr), 0);
    ASSERT_EQ(HB_VDEC_StartRecvStream(chn), 0);
    SysBuffer buf(attr.u32StreamBufSize);
    for (size_t i = 0; i < stream.units.size(); ++i) {
      // Unit i goes out with pts i, which its frame must carry back.
      ASSERT_EQ(Send(chn, buf, stream.units[i], i), 0) << "unit " << i;
      VIDEO_FRAME_S frame;
      std::memset(&frame, 0, sizeof(frame));
      ASSERT_EQ(HB_VDEC_GetFrame(chn, &frame, -1), 0) << "unit " << i;
      EXPECT_EQ(frame.stVFrame.width, 640);
      EXPECT_EQ(frame.stVFrame.height, 480);
      EXPECT_EQ(frame.stVFrame.pts, i);
      ASSERT_EQ(frame.stVFrame.size, stream.FrameSize());
      // The planes are contiguous: U starts after 640 × 480 = 307200 luma bytes and V at 384000,
      // so one memcmp of FrameSize covers the whole picture.
      EXPECT_EQ(frame.stVFrame.vir_ptr[1], frame.stVFrame.vir_ptr[0] + 640 * 480);
      EXPECT_EQ(frame.stVFrame.vir_ptr[2], frame.stVFrame.vir_ptr[0] + 640 * 480 * 5 / 4);
      EXPECT_EQ(0, std::memcmp(frame.stVFrame.vir_ptr[0], stream.reference.data() + i * stream.FrameSize(),
                               stream.FrameSize()))
          << "frame " << i << " differs from ffmpeg's decode";
      // Each frame is released before the next send, so at most one picture is held at a time.
      ASSERT_EQ(HB_VDEC_ReleaseFrame(chn, &frame), 0);
      // One unit in, one picture out: nothing more waits.
      EXPECT_EQ(HB_VDEC_GetFrame(chn, &frame, -1), HB_ERR_MEDIA_NO_DATA);
    }
    EXPECT_EQ(HB_VDEC_StopRecvStream(chn), 0);
    EXPECT_EQ(HB_VDEC_DestroyChn(chn), 0);
  }
};

// Runs without the fixture because it tests start order itself: each module refuses to start
// before the one it depends on, and the pool refuses to exit while modules above it run.
TEST(MediaModules, StartOrderIsEnforced) {
  hbmedia_test::Reset();
  VP_CONFIG_S config;
  std::memset(&config, 0, sizeof(config));
  config.u32MaxPoolCnt = 4;
  uint64_t phy = 0;
  void *vir = nullptr;
  EXPECT_EQ(HB_SYS_Alloc(&phy, &vir, 16), HB_ERR_MEDIA_NOT_INIT);
  EXPECT_EQ(HB_VP_SetConfig(&config), HB_ERR_MEDIA_NOT_INIT);
  ASSERT_EQ(HB_SYS_Init(), 0);
  // A second init is refused as not permitted, not ignored.
  EXPECT_EQ(HB_SYS_Init(), HB_ERR_MEDIA_NOT_PERM);
  EXPECT_EQ(HB_VP_Init(), HB_ERR_MEDIA_NOT_INIT) << "pool needs its configuration first";
  EXPECT_EQ(HB_VDEC_Module_Init(), HB_ERR_MEDIA_NOT_INIT) << "decoder needs the pool";
  config.u32MaxPoolCnt = 0;
  // A maximum pool count of 0 is refused.
  EXPECT_EQ(HB_VP_SetConfig(&config), HB_ERR_MEDIA_INVALID_PARAM);
  config.u32MaxPoolCnt = 4;
  ASSERT_EQ(HB_VP_SetConfig(&config), 0);
  EXPECT_EQ(hbmedia_test::PoolConfig().u32MaxPoolCnt, 4u);
  ASSERT_EQ(HB_VP_Init(), 0);
  ASSERT_EQ(HB_VDEC_Module_Init(), 0);
  ASSERT_EQ(HB_VENC_Module_Init(), 0);
  EXPECT_EQ(HB_VP_Exit(), HB_ERR_MEDIA_NOT_PERM) << "modules still running";
  const VDEC_CHN_ATTR_S attr = DecoderAttr(1000);
  ASSERT_EQ(HB_VDEC_CreateChn(3, &attr), 0);
  EXPECT_EQ(HB_VDEC_CreateChn(3, &attr), HB_ERR_MEDIA_EXIST);
  // Valid channel numbers stop below HB_VDEC_MAX_CHN_NUM.
  EXPECT_EQ(HB_VDEC_CreateChn(HB_VDEC_MAX_CHN_NUM, &attr), HB_ERR_MEDIA_INVALID_PARAM);
  EXPECT_EQ(hbmedia_test::LiveChannels(), 1);
  // Stopping the module removes the channels left behind.
  EXPECT_EQ(HB_VDEC_Module_Uninit(), 0);
  EXPECT_EQ(hbmedia_test::LiveChannels(), 0);
  // With the module down, channel calls report not initialised rather than no such channel.
  EXPECT_EQ(HB_VDEC_DestroyChn(3), HB_ERR_MEDIA_NOT_INIT);
  EXPECT_EQ(HB_VENC_Module_Uninit(), 0);
  EXPECT_EQ(HB_VP_Exit(), 0);
  EXPECT_EQ(HB_SYS_Exit(), 0);
  EXPECT_EQ(HB_SYS_Exit(), HB_ERR_MEDIA_NOT_INIT);
  EXPECT_FALSE(hbmedia_test::SystemStarted());
}

// Every requested size is logged, refused ones included, and a flush must lie inside one live
// allocation.
TEST_F(MediaTest, ContiguousMemoryIsCountedAndChecked) {
  uint64_t phy = 0;
  void *vir = nullptr;
  EXPECT_EQ(HB_SYS_Alloc(&phy, &vir, 0), HB_ERR_MEDIA_INVALID_PARAM);
  EXPECT_EQ(HB_SYS_Alloc(nullptr, &vir, 16), HB_ERR_MEDIA_INVALID_PARAM);
  ASSERT_EQ(HB_SYS_Alloc(&phy, &vir, 100), 0);
  ASSERT_NE(vir, nullptr);
  EXPECT_NE(phy, 0u);
  EXPECT_EQ(hbmedia_test::LiveAllocations(), 1);
  EXPECT_EQ(HB_SYS_CacheFlush(phy, vir, 100), 0);
  // A flush may start inside the block: offset 10 plus 90 bytes ends exactly at 100, while 91
  // bytes would run one byte past it.
  EXPECT_EQ(HB_SYS_CacheFlush(phy + 10, static_cast<char *>(vir) + 10, 90), 0);
  EXPECT_EQ(HB_SYS_CacheFlush(phy + 10, static_cast<char *>(vir) + 10, 91), HB_ERR_MEDIA_INVALID_PARAM);
  int local = 0;
  EXPECT_EQ(HB_SYS_CacheFlush(reinterpret_cast<uintptr_t>(&local), &local, 4), HB_ERR_MEDIA_INVALID_PARAM);
  // Free needs the exact physical start; phy + 1 names no allocation.
  EXPECT_EQ(HB_SYS_Free(phy + 1, vir), HB_ERR_MEDIA_UNEXIST);
  EXPECT_EQ(HB_SYS_Free(phy, vir), 0);
  EXPECT_EQ(HB_SYS_Free(phy, vir), HB_ERR_MEDIA_UNEXIST) << "a second free is refused";
  EXPECT_EQ(hbmedia_test::LiveAllocations(), 0);
  // Sizes in request order: the refused 0, the 16 refused for a null phy, then 100.
  EXPECT_EQ(hbmedia_test::AllocSizes(), (std::vector<uint32_t>{0, 16, 100}));
}

TEST_F(MediaTest, DecodesLikeFfmpegOnePicturePerUnit) {
  // 30 units for 30 frames, because SplitAccessUnits keeps the repeated SPS and PPS with their key
  // frame.
  ASSERT_EQ(Stream().units.size(), 30u);
  DecodeAndCompare(0);
}

TEST_F(MediaTest, TwoChannelsDecodeOnTwoThreads) {
  // Each thread uses its own channel and SysBuffer and reads only the shared stream; the library
  // must keep the channels apart.
  std::thread other([] { DecodeAndCompare(1); });
  DecodeAndCompare(0);
  other.join();
}

TEST_F(MediaTest, DecoderRefusesWhatItCannotTake) {
  const auto &stream = Stream();
  VDEC_CHN_ATTR_S attr = DecoderAttr(static_cast<uint32_t>(stream.FrameSize()));
  attr.enType = PT_H265;
  EXPECT_EQ(HB_VDEC_CreateChn(0, &attr), HB_ERR_MEDIA_INVALID_PARAM);
  // The stream buffer is one byte smaller than the first unit, so sending it must fail; two frame
  // buffers limit the pictures that can be held.
  attr = DecoderAttr(static_cast<uint32_t>(stream.units[0].size() - 1));
  attr.u32FrameBufCnt = 2;
  ASSERT_EQ(HB_VDEC_CreateChn(0, &attr), 0);
  SysBuffer buf(static_cast<uint32_t>(stream.FrameSize()));
  // Sending before StartRecvStream is refused as not permitted.
  EXPECT_EQ(Send(0, buf, stream.units[0], 0), HB_ERR_MEDIA_NOT_PERM) << "not receiving yet";
  ASSERT_EQ(HB_VDEC_StartRecvStream(0), 0);
  EXPECT_EQ(HB_VDEC_SetChnAttr(0, &attr), HB_ERR_MEDIA_NOT_PERM) << "receiving";
  EXPECT_EQ(Send(0, buf, stream.units[0], 0), HB_ERR_MEDIA_INVALID_PARAM) << "larger than a stream buffer";
  ASSERT_EQ(HB_VDEC_StopRecvStream(0), 0);
  // Attributes change only while stopped; one frame's size again fits every unit.
  attr.u32StreamBufSize = static_cast<uint32_t>(stream.FrameSize());
  ASSERT_EQ(HB_VDEC_SetChnAttr(0, &attr), 0);
  ASSERT_EQ(HB_VDEC_StartRecvStream(0), 0);
  // A packet outside the media library's memory is refused for external stream buffers.
  VIDEO_STREAM_S s;
  std::memset(&s, 0, sizeof(s));
  Bytes copy = stream.units[0];
  s.pstPack.vir_ptr = reinterpret_cast<char *>(copy.data());
  s.pstPack.size = static_cast<uint32_t>(copy.size());
  EXPECT_EQ(HB_VDEC_SendStream(0, &s, -1), HB_ERR_MEDIA_INVALID_PARAM);
  // Two pictures may be held; the third packet waits for a release.
  VIDEO_FRAME_S f0, f1, f2;
  ASSERT_EQ(Send(0, buf, stream.units[0], 0), 0);
  ASSERT_EQ(HB_VDEC_GetFrame(0, &f0, -1), 0);
  ASSERT_EQ(Send(0, buf, stream.units[1], 1), 0);
  ASSERT_EQ(HB_VDEC_GetFrame(0, &f1, -1), 0);
  EXPECT_EQ(hbmedia_test::LiveHeldFrames(), 2);
  // With both frame buffers held, the third send returns busy.
  EXPECT_EQ(Send(0, buf, stream.units[2], 2), HB_ERR_MEDIA_BUSY);
  ASSERT_EQ(HB_VDEC_ReleaseFrame(0, &f0), 0);
  EXPECT_EQ(HB_VDEC_ReleaseFrame(0, &f0), HB_ERR_MEDIA_UNEXIST) << "released twice";
  ASSERT_EQ(Send(0, buf, stream.units[2], 2), 0);
  ASSERT_EQ(HB_VDEC_GetFrame(0, &f2, -1), 0);
  // Frame 2 still matches the reference after the refused send and the release.
  EXPECT_EQ(0, std::memcmp(f2.stVFrame.vir_ptr[0], stream.reference.data() + 2 * stream.FrameSize(),
                           stream.FrameSize()));
  EXPECT_EQ(HB_VDEC_ReleaseFrame(0, &f1), 0);
  EXPECT_EQ(HB_VDEC_ReleaseFrame(0, &f2), 0);
  // A reset empties the channel; garbage gives no picture and no crash.
  EXPECT_EQ(HB_VDEC_ResetChn(0), 0);
  const Bytes garbage{0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x12, 0x34};
  // The result is not checked: refusal or acceptance both pass, as long as no picture comes out.
  Send(0, buf, garbage, 3);
  EXPECT_EQ(HB_VDEC_GetFrame(0, &f0, -1), HB_ERR_MEDIA_NO_DATA);
  EXPECT_EQ(HB_VDEC_DestroyChn(0), 0);
  EXPECT_EQ(HB_VDEC_DestroyChn(0), HB_ERR_MEDIA_UNEXIST);
}

// Encodes `frames` frames of testsrc through channel 0; returns the packets.
std::vector<Bytes> EncodeTestsrc(const VENC_CHN_ATTR_S &attr, int frames, Bytes *raw) {
  // Each frame is copied into the same three buffers and sent with pts in steps of 40; each send
  // must yield exactly one packet, which is copied out before release.
  std::string error;
  const int w = static_cast<int>(attr.stVencAttr.u32PicWidth), h = static_cast<int>(attr.stVencAttr.u32PicHeight);
  EXPECT_TRUE(h264test::MakeRawFrames(w, h, frames, raw, &error)) << error;
  // At 640 × 480, y = 307200 luma bytes and uv = 76800 per chroma plane, 460800 bytes a frame.
  const size_t y = static_cast<size_t>(w) * h, uv = y / 4;
  std::vector<Bytes> packets;
  EXPECT_EQ(HB_VENC_CreateChn(0, &attr), 0);
  VENC_RECV_PIC_PARAM_S recv{0};
  EXPECT_EQ(HB_VENC_StartRecvFrame(0, &recv), 0);
  // One library buffer per plane, each giving its own physical address.
  SysBuffer planes[3] = {SysBuffer(static_cast<uint32_t>(y)), SysBuffer(static_cast<uint32_t>(uv)),
                         SysBuffer(static_cast<uint32_t>(uv))};
  // Also stops when raw holds fewer than i + 1 frames, so a short ffmpeg output gives fewer
  // packets instead of a read past raw.
  for (int i = 0; i < frames && raw->size() >= (i + 1) * y * 3 / 2; ++i) {
    const uint8_t *in = raw->data() + i * y * 3 / 2;
    std::memcpy(planes[0].vir, in, y);
    std::memcpy(planes[1].vir, in + y, uv);
    std::memcpy(planes[2].vir, in + y + uv, uv);
    VIDEO_FRAME_S f;
    std::memset(&f, 0, sizeof(f));
    f.stVFrame.width = w;
    f.stVFrame.height = h;
    f.stVFrame.pix_format = HB_PIXEL_FORMAT_YUV420P;
    for (int p = 0; p < 3; ++p) {
      f.stVFrame.vir_ptr[p] = planes[p].data();
      f.stVFrame.phy_ptr[p] = planes[p].phy;
    }
    f.stVFrame.size = static_cast<uint32_t>(y * 3 / 2);
    f.stVFrame.pts = static_cast<uint64_t>(i) * 40;
    EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), 0);
    VIDEO_STREAM_S s;
    EXPECT_EQ(HB_VENC_GetStream(0, &s, 2000), 0) << "frame " << i << " gave no packet";
    EXPECT_EQ(s.pstPack.pts, static_cast<uint64_t>(i) * 40);
    // Copied out, since the packet's memory goes back to the encoder on release.
    packets.emplace_back(s.pstPack.vir_ptr, s.pstPack.vir_ptr + s.pstPack.size);
    EXPECT_EQ(HB_VENC_ReleaseStream(0, &s), 0);
    // A second GetStream must find nothing: one frame, one packet.
    EXPECT_EQ(HB_VENC_GetStream(0, &s, 2000), HB_ERR_MEDIA_NO_DATA) << "one packet per frame";
  }
  EXPECT_EQ(HB_VENC_StopRecvFrame(0), 0);
  EXPECT_EQ(HB_VENC_DestroyChn(0), 0);
  return packets;
}

// The packets' first NAL types mark key frames, all 30 packets form a decodable stream, and the
// packets from the second key frame on decode alone.
TEST_F(MediaTest, EncoderGivesOneSelfContainedPacketPerFrame) {
  Bytes raw;
  const auto packets = EncodeTestsrc(EncoderAttr(640, 480, 2000, 25), 30, &raw);
  ASSERT_EQ(packets.size(), 30u);
  Bytes stream;
  for (size_t i = 0; i < packets.size(); ++i) {
    const int type = h264test::NalTypeAfterStartCode(packets[i]);
    // Key frames every 25 frames (the intra period), each led by its parameter sets.
    EXPECT_EQ(type, i % 25 == 0 ? 7 : 1) << "packet " << i;
    stream.insert(stream.end(), packets[i].begin(), packets[i].end());
  }
  // Decoding from the second key frame on needs nothing from before it.
  Bytes tail;
  // Packets 25 to 29, from the second key frame.
  for (size_t i = 25; i < packets.size(); ++i) tail.insert(tail.end(), packets[i].begin(), packets[i].end());
  Bytes decoded, decoded_tail;
  std::string error;
  ASSERT_TRUE(h264test::DecodeWithFfmpeg(stream, &decoded, &error)) << error;
  ASSERT_TRUE(h264test::DecodeWithFfmpeg(tail, &decoded_tail, &error)) << error;
  ASSERT_EQ(decoded.size(), raw.size());
  // raw holds 30 frames, so raw.size() / 6 is exactly the five frames 25 to 29.
  EXPECT_EQ(decoded_tail.size(), raw.size() / 6);
  // Measured over every plane of all 30 frames at once.
  EXPECT_GT(h264test::Psnr(decoded.data(), raw.data(), raw.size()), 35.0);
}

TEST_F(MediaTest, EncoderRateControlComesFromTheAttributes) {
  VENC_CHN_ATTR_S attr = EncoderAttr(640, 480, 2000, 25);
  attr.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
  attr.stRcAttr.stH264Vbr = VENC_H264_VBR_S{20, 20, 25, HB_TRUE};
  ASSERT_EQ(HB_VENC_CreateChn(0, &attr), 0);
  VENC_RC_ATTR_S rc;
  std::memset(&rc, 0, sizeof(rc));
  rc.enRcMode = VENC_RC_MODE_H264VBR;
  ASSERT_EQ(HB_VENC_GetRcParam(0, &rc), 0);
  // GetRcParam answers for the mode the caller asks for; asked for VBR, it returns the intra QP of
  // 20 set above.
  EXPECT_EQ(rc.stH264Vbr.u32IntraQp, 20u) << "the channel's own values for its mode";
  rc.enRcMode = VENC_RC_MODE_H264CBR;
  ASSERT_EQ(HB_VENC_GetRcParam(0, &rc), 0);
  EXPECT_EQ(rc.enRcMode, VENC_RC_MODE_H264CBR);
  EXPECT_EQ(rc.stH264Cbr.u32VbvBufferSize, 3000u) << "defaults for another mode";
  rc.stH264Cbr.u32BitRate = 0;
  // The returned CBR values with bit rate zeroed become the new attributes, so only the bit rate
  // is wrong.
  attr.stRcAttr = rc;
  EXPECT_EQ(HB_VENC_SetChnAttr(0, &attr), HB_ERR_MEDIA_INVALID_PARAM) << "no bit rate";
  attr.stRcAttr.stH264Cbr.u32BitRate = 300;
  attr.stVencAttr.u32PicWidth = 320;
  // With a valid bit rate of 300, the width change alone is refused: picture size is fixed once
  // the channel exists.
  EXPECT_EQ(HB_VENC_SetChnAttr(0, &attr), HB_ERR_MEDIA_NOT_PERM) << "size is fixed";
  ASSERT_EQ(HB_VENC_DestroyChn(0), 0);
  // A low and a high bit rate give streams of matching sizes.
  Bytes raw;
  auto total = [](const std::vector<Bytes> &packets) {
    size_t n = 0;
    for (auto &p : packets) n += p.size();
    return n;
  };
  // Both runs encode the same 25 frames; raw is overwritten by the second.
  const size_t low = total(EncodeTestsrc(EncoderAttr(640, 480, 300, 25), 25, &raw));
  const size_t high = total(EncodeTestsrc(EncoderAttr(640, 480, 3000, 25), 25, &raw));
  // 3000 kbps is ten times 300; the check asks only for more than three times the bytes.
  EXPECT_GT(high, 3 * low);
}

TEST_F(MediaTest, EncoderRefusesBadFramesAndFullQueues) {
  VENC_CHN_ATTR_S attr = EncoderAttr(64, 48, 500, 25);
  // Only two packets may wait, so a third send before any GetStream is refused.
  attr.stVencAttr.u32BitStreamBufferCount = 2;
  ASSERT_EQ(HB_VENC_CreateChn(0, &attr), 0);
  VENC_RECV_PIC_PARAM_S recv{0};
  ASSERT_EQ(HB_VENC_StartRecvFrame(0, &recv), 0);
  SysBuffer mem(64 * 48 * 3 / 2);
  // A flat grey frame; only sizes and plane addresses matter here.
  std::memset(mem.vir, 128, 64 * 48 * 3 / 2);
  VIDEO_FRAME_S f;
  std::memset(&f, 0, sizeof(f));
  f.stVFrame.width = 64;
  f.stVFrame.height = 48;
  f.stVFrame.vir_ptr[0] = mem.data();
  f.stVFrame.vir_ptr[1] = mem.data() + 64 * 48;
  f.stVFrame.vir_ptr[2] = mem.data() + 64 * 48 * 5 / 4;
  // Height 50 does not match the channel's 48.
  f.stVFrame.height = 50;
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), HB_ERR_MEDIA_INVALID_PARAM) << "wrong size";
  f.stVFrame.height = 48;
  // V at 64 × 48 × 5/4 = 3840 is 768 bytes long and ends at 4608, the buffer's end; one byte later
  // it runs past.
  f.stVFrame.vir_ptr[2] = mem.data() + 64 * 48 * 5 / 4 + 1;
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), HB_ERR_MEDIA_INVALID_PARAM) << "plane past the buffer";
  f.stVFrame.vir_ptr[2] = mem.data() + 64 * 48 * 5 / 4;
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), 0);
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), 0);
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), HB_ERR_MEDIA_BUSY) << "two packets wait";
  VIDEO_STREAM_S s0, s1;
  ASSERT_EQ(HB_VENC_GetStream(0, &s0, 0), 0);
  ASSERT_EQ(HB_VENC_GetStream(0, &s1, 0), 0);
  EXPECT_EQ(hbmedia_test::LiveHeldStreams(), 2);
  EXPECT_EQ(HB_VENC_ReleaseStream(0, &s0), 0);
  EXPECT_EQ(HB_VENC_ReleaseStream(0, &s0), HB_ERR_MEDIA_UNEXIST);
  EXPECT_EQ(HB_VENC_StopRecvFrame(0), 0);
  // After StopRecvFrame sends are refused, yet the held packet can still be released and the
  // channel destroyed.
  EXPECT_EQ(HB_VENC_SendFrame(0, &f, 0), HB_ERR_MEDIA_NOT_PERM) << "stopped";
  EXPECT_EQ(HB_VENC_ReleaseStream(0, &s1), 0);
  EXPECT_EQ(HB_VENC_DestroyChn(0), 0);
}

TEST_F(MediaTest, SeamFailsTheNthCallAndScriptsPackets) {
  // An unknown call name throws at once rather than being ignored.
  EXPECT_THROW(hbmedia_test::FailNthCall("HB_NoSuchCall", 1), std::invalid_argument);
  // Only the second HB_SYS_Alloc fails, with -77; the third succeeds, and all three are counted.
  hbmedia_test::FailNthCall("HB_SYS_Alloc", 2, -77);
  uint64_t phy[3];
  void *vir[3];
  EXPECT_EQ(HB_SYS_Alloc(&phy[0], &vir[0], 8), 0);
  EXPECT_EQ(HB_SYS_Alloc(&phy[1], &vir[1], 8), -77);
  EXPECT_EQ(HB_SYS_Alloc(&phy[2], &vir[2], 8), 0);
  EXPECT_EQ(hbmedia_test::CallCount("HB_SYS_Alloc"), 3u);
  // The failed call allocated nothing, so two blocks stay live until freed below.
  EXPECT_EQ(hbmedia_test::LiveAllocations(), 2);
  EXPECT_EQ(HB_SYS_Free(phy[0], vir[0]), 0);
  EXPECT_EQ(HB_SYS_Free(phy[2], vir[2]), 0);

  VENC_CHN_ATTR_S attr = EncoderAttr(64, 48, 500, 25);
  ASSERT_EQ(HB_VENC_CreateChn(2, &attr), 0);
  VENC_RECV_PIC_PARAM_S recv{0};
  ASSERT_EQ(HB_VENC_StartRecvFrame(2, &recv), 0);
  // Channel 2 returns these bytes as its next two packets, whatever frame is sent, without
  // checking what they hold.
  hbmedia_test::ScriptEncoderPackets(2, {{0, 0, 0, 1, 0x65, 1, 2}, {9, 9}});
  SysBuffer mem(64 * 48 * 3 / 2);
  VIDEO_FRAME_S f;
  std::memset(&f, 0, sizeof(f));
  f.stVFrame.width = 64;
  f.stVFrame.height = 48;
  f.stVFrame.vir_ptr[0] = mem.data();
  f.stVFrame.vir_ptr[1] = mem.data() + 64 * 48;
  f.stVFrame.vir_ptr[2] = mem.data() + 64 * 48 * 5 / 4;
  const Bytes expected[] = {{0, 0, 0, 1, 0x65, 1, 2}, {9, 9}};
  for (const Bytes &want : expected) {
    ASSERT_EQ(HB_VENC_SendFrame(2, &f, 0), 0);
    VIDEO_STREAM_S s;
    ASSERT_EQ(HB_VENC_GetStream(2, &s, 0), 0);
    EXPECT_EQ(Bytes(s.pstPack.vir_ptr, s.pstPack.vir_ptr + s.pstPack.size), want);
    EXPECT_EQ(HB_VENC_ReleaseStream(2, &s), 0);
  }
  ASSERT_EQ(HB_VENC_SendFrame(2, &f, 0), 0);  // the script is used up: the encoder again
  VIDEO_STREAM_S s;
  ASSERT_EQ(HB_VENC_GetStream(2, &s, 0), 0);
  // The first real packet of the channel is a key frame led by its sequence parameter set, type 7.
  EXPECT_EQ(h264test::NalTypeAfterStartCode(Bytes(s.pstPack.vir_ptr, s.pstPack.vir_ptr + s.pstPack.size)), 7);
  EXPECT_EQ(HB_VENC_ReleaseStream(2, &s), 0);
  // All three frames are recorded, the two answered by the script included.
  EXPECT_EQ(hbmedia_test::SentFrames().size(), 3u);
  EXPECT_EQ(HB_VENC_DestroyChn(2), 0);
}

}  // namespace
