// H.264 encoder channels of the media library stand-in, on libx264.
//
// The encoder runs with zero latency (no lookahead, one thread, no B-frames), Annex B
// output and the parameter sets repeated in front of every key frame, so each frame sent
// gives one packet of that frame at once. Rate control follows the channel attributes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "hb_media.h"
#include "hb_media_channels.h"
#include "hb_media_internal.h"

namespace hbmedia {
namespace {

// Caps u32BitStreamBufferCount, the limit on packets that are ready plus held, which is also the
// modulus for packet idx.
constexpr uint32_t kMaxStreamBufs = 64;
constexpr uint32_t kMaxDimension = 8192;

// Encoded bytes with their pts and a slot number, which GetStream reports as src_idx.
struct Packet {
  std::vector<uint8_t> data;
  uint64_t pts = 0;
  uint32_t idx = 0;
};

// The encoder opens at StartRecvFrame and is closed by SetChnAttr. A packet moves from ready to
// held and is erased on release.
struct VencChannel {
  std::mutex mu;
  VENC_CHN_ATTR_S attr{};
  bool receiving = false;
  // SendFrame decrements this for each stored packet, and at 0 it refuses further frames.
  int64_t pictures_left = -1;  // -1: without limit
  x264_t *enc = nullptr;
  std::deque<Packet> ready;
  std::list<Packet> held;  // stable addresses while handed out
  uint32_t packets_made = 0;

  ~VencChannel() { Close(); }

  // Can be called repeatedly. It leaves enc null, which makes StartRecvFrame reopen the encoder.
  void Close() {
    if (enc != nullptr) x264_encoder_close(enc);
    enc = nullptr;
  }

  // Fields set after the preset override it, and the profile is applied last. An unknown
  // rate-control mode returns INVALID_PARAM before any encoder is opened.
  int32_t Open() {
    const VENC_ATTR_S &va = attr.stVencAttr;
    const VENC_RC_ATTR_S &rc = attr.stRcAttr;
    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return HB_ERR_MEDIA_CODEC;
    p.i_log_level = X264_LOG_ERROR;
    // A single thread with no lookahead or B-frames makes each encode call return that same
    // frame's packet.
    p.i_threads = 1;
    p.b_sliced_threads = 0;
    p.i_lookahead_threads = 1;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.i_bframe = 0;
    p.b_vfr_input = 0;
    p.i_width = static_cast<int>(va.u32PicWidth);
    p.i_height = static_cast<int>(va.u32PicHeight);
    p.i_csp = X264_CSP_I420;
    p.b_annexb = 1;
    p.b_repeat_headers = 1;
    p.b_aud = 0;
    p.i_scenecut_threshold = 0;  // key frames exactly at the intra period
    uint32_t fps = 0, period = 0;
    switch (rc.enRcMode) {
      case VENC_RC_MODE_H264CBR: {
        const VENC_H264_CBR_S &c = rc.stH264Cbr;
        fps = c.u32FrameRate;
        period = c.u32IntraPeriod;
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = static_cast<int>(c.u32BitRate);
        p.rc.i_vbv_max_bitrate = static_cast<int>(c.u32BitRate);
        // Bitrate times u32VbvBufferSize divided by 1000, clamped to 1 through 2^30. For example,
        // 3000 and 500 give 1500, and a buffer size of 0 yields 1.
        const uint64_t vbv = static_cast<uint64_t>(c.u32BitRate) * c.u32VbvBufferSize / 1000;
        p.rc.i_vbv_buffer_size = static_cast<int>(std::max<uint64_t>(1, std::min<uint64_t>(vbv, 1u << 30)));
        p.rc.i_qp_min = static_cast<int>(std::min(c.u32MinIQp, c.u32MinPQp));
        p.rc.i_qp_max = static_cast<int>(std::max(c.u32MaxIQp, c.u32MaxPQp));
        break;
      }
      case VENC_RC_MODE_H264VBR:
        fps = rc.stH264Vbr.u32FrameRate;
        period = rc.stH264Vbr.u32IntraPeriod;
        p.rc.i_rc_method = X264_RC_CRF;
        // VBR runs as constant rate factor, with the intra QP as the factor.
        p.rc.f_rf_constant = static_cast<float>(rc.stH264Vbr.u32IntraQp);
        break;
      case VENC_RC_MODE_H264FIXQP:
        fps = rc.stH264FixQp.u32FrameRate;
        period = rc.stH264FixQp.u32IntraPeriod;
        p.rc.i_rc_method = X264_RC_CQP;
        p.rc.i_qp_constant = static_cast<int>(rc.stH264FixQp.u32IQp);
        break;
      default:
        return HB_ERR_MEDIA_INVALID_PARAM;
    }
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    // An intra period of 0 gives an unlimited key interval, so only the first frame is a key
    // frame.
    p.i_keyint_max = period == 0 ? X264_KEYINT_MAX_INFINITE : static_cast<int>(period);
    p.i_keyint_min = 1;
    // Baseline is the default. MP selects main and HP selects high.
    const char *profile = "baseline";
    if (va.stAttrH264.h264_profile == HB_H264_PROFILE_MP) profile = "main";
    if (va.stAttrH264.h264_profile == HB_H264_PROFILE_HP) profile = "high";
    if (x264_param_apply_profile(&p, profile) < 0) return HB_ERR_MEDIA_CODEC;
    enc = x264_encoder_open(&p);
    return enc != nullptr ? 0 : HB_ERR_MEDIA_CODEC;
  }
};

// Each mode needs a frame rate of 1 to 240 and QPs of at most 51. CBR also needs a bitrate of 1 to
// 800000 and each minimum QP no greater than its maximum. Unknown modes fail.
bool ValidRc(const VENC_RC_ATTR_S &rc) {
  switch (rc.enRcMode) {
    case VENC_RC_MODE_H264CBR: {
      const VENC_H264_CBR_S &c = rc.stH264Cbr;
      return c.u32FrameRate > 0 && c.u32FrameRate <= 240 && c.u32BitRate > 0 &&
             c.u32BitRate <= 800000 && c.u32MinIQp <= c.u32MaxIQp && c.u32MinPQp <= c.u32MaxPQp &&
             c.u32MaxIQp <= 51 && c.u32MaxPQp <= 51;
    }
    case VENC_RC_MODE_H264VBR:
      return rc.stH264Vbr.u32FrameRate > 0 && rc.stH264Vbr.u32FrameRate <= 240 && rc.stH264Vbr.u32IntraQp <= 51;
    case VENC_RC_MODE_H264FIXQP:
      return rc.stH264FixQp.u32FrameRate > 0 && rc.stH264FixQp.u32FrameRate <= 240 &&
             rc.stH264FixQp.u32IQp <= 51;
    default:
      return false;
  }
}

// Sizes must be even because 4:2:0 halves both chroma dimensions, and no larger than 8192. The
// stream buffer count must be 1 to 64.
bool ValidAttr(const VENC_CHN_ATTR_S *attr) {
  if (attr == nullptr) return false;
  const VENC_ATTR_S &va = attr->stVencAttr;
  return va.enType == PT_H264 && va.enPixelFormat == HB_PIXEL_FORMAT_YUV420P && va.u32PicWidth > 0 &&
         va.u32PicHeight > 0 && va.u32PicWidth % 2 == 0 && va.u32PicHeight % 2 == 0 &&
         va.u32PicWidth <= kMaxDimension && va.u32PicHeight <= kMaxDimension && va.u32FrameBufferCount > 0 &&
         va.u32BitStreamBufferCount > 0 && va.u32BitStreamBufferCount <= kMaxStreamBufs &&
         ValidRc(attr->stRcAttr);
}

// Zeroes the whole struct while keeping the caller's mode, then writes fixed defaults for the CBR,
// VBR and fixed-QP blocks.
void DefaultRc(VENC_RC_ATTR_S &rc) {
  const int32_t mode = rc.enRcMode;
  std::memset(&rc, 0, sizeof(rc));
  rc.enRcMode = mode;
  rc.stH264Cbr = VENC_H264_CBR_S{30, 30, 1000, 30, 63, 3000, HB_FALSE, 51, 10, 51, 10, HB_FALSE};
  rc.stH264Vbr = VENC_H264_VBR_S{30, 26, 30, HB_FALSE};
  rc.stH264FixQp = VENC_H264_FIXQP_S{30, 30, 26, 28};
}

using Channels = ChannelTable<VencChannel, HB_VENC_MAX_CHN_NUM, &SystemState::venc_started>;
using ChannelPtr = Channels::Ptr;

// Per-channel queues of canned packets, guarded by GlobalMutex. The map is allocated on the heap
// through a function-local static pointer.
std::map<VENC_CHN, std::deque<std::vector<uint8_t>>> &Scripts() {
  static auto *scripts = new std::map<VENC_CHN, std::deque<std::vector<uint8_t>>>();
  return *scripts;
}

// Takes the next scripted packet of the channel, if any.
bool NextScripted(VENC_CHN chn, std::vector<uint8_t> &out) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Scripts().find(chn);
  if (it == Scripts().end() || it->second.empty()) return false;
  // Moving the packet out and popping it means each scripted packet is used once.
  out = std::move(it->second.front());
  it->second.pop_front();
  return true;
}

}  // namespace

int VencLiveChannels() { return Channels::Live(); }

// Counts, across all channels, the packets given out by GetStream and not yet released.
int VencHeldStreams() {
  return Channels::Sum([](const VencChannel &ch) { return static_cast<int>(ch.held.size()); });
}

// Replaces the channel's queue. SendFrame then uses one of these packets per frame instead of
// encoding, until the queue is empty.
void VencScriptPackets(VENC_CHN chn, const std::vector<std::vector<uint8_t>> &packets) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto &queue = Scripts()[chn];
  queue.assign(packets.begin(), packets.end());
}

void VencClearScripts() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Scripts().clear();
}

}  // namespace hbmedia

using hbmedia::ChannelPtr;
using hbmedia::Channels;

extern "C" {

int32_t HB_VENC_Module_Init(void) {
  HB_SEAM("HB_VENC_Module_Init");
  return Channels::ModuleInit();
}

int32_t HB_VENC_Module_Uninit(void) {
  HB_SEAM("HB_VENC_Module_Uninit");
  return Channels::ModuleUninit();
}

// Only validates and registers the channel. The encoder opens at HB_VENC_StartRecvFrame.
int32_t HB_VENC_CreateChn(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VENC_CreateChn");
  if (!Channels::Valid(VeChn) || !hbmedia::ValidAttr(pstAttr)) return HB_ERR_MEDIA_INVALID_PARAM;
  auto ch = std::make_shared<hbmedia::VencChannel>();
  ch->attr = *pstAttr;
  return Channels::Add(VeChn, std::move(ch));
}

// The mode comes from the caller's struct. If it matches the channel's mode, the channel's
// settings are returned, and otherwise that mode's defaults.
int32_t HB_VENC_GetRcParam(VENC_CHN VeChn, VENC_RC_ATTR_S *pstRcParam) {
  HB_SEAM("HB_VENC_GetRcParam");
  if (pstRcParam == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  const int32_t mode = pstRcParam->enRcMode;
  if (mode != VENC_RC_MODE_H264CBR && mode != VENC_RC_MODE_H264VBR && mode != VENC_RC_MODE_H264FIXQP) {
    return HB_ERR_MEDIA_INVALID_PARAM;
  }
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->attr.stRcAttr.enRcMode == mode) {
    *pstRcParam = ch->attr.stRcAttr;
  } else {
    hbmedia::DefaultRc(*pstRcParam);
  }
  return 0;
}

// Refused while receiving or when the picture size differs. Everything else is replaced, and the
// encoder is closed.
int32_t HB_VENC_SetChnAttr(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VENC_SetChnAttr");
  if (!hbmedia::ValidAttr(pstAttr)) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->receiving) return HB_ERR_MEDIA_NOT_PERM;
  const VENC_ATTR_S &now = ch->attr.stVencAttr;
  if (pstAttr->stVencAttr.u32PicWidth != now.u32PicWidth || pstAttr->stVencAttr.u32PicHeight != now.u32PicHeight) {
    return HB_ERR_MEDIA_NOT_PERM;  // the picture size is fixed when the channel is created
  }
  ch->attr = *pstAttr;
  ch->Close();  // reopened with the new attributes at the next start
  return 0;
}

int32_t HB_VENC_GetChnAttr(VENC_CHN VeChn, VENC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VENC_GetChnAttr");
  return Channels::GetAttr(VeChn, pstAttr);
}

// s32RecvPicNum of -1 or 0 means no limit, a positive value limits the packet count, and anything
// below -1 is rejected. If Open fails, receiving stays false.
int32_t HB_VENC_StartRecvFrame(VENC_CHN VeChn, const VENC_RECV_PIC_PARAM_S *pstRecvParam) {
  HB_SEAM("HB_VENC_StartRecvFrame");
  if (pstRecvParam == nullptr || pstRecvParam->s32RecvPicNum < -1) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->enc == nullptr) {
    const int32_t opened = ch->Open();
    if (opened != 0) return opened;
  }
  ch->pictures_left = pstRecvParam->s32RecvPicNum <= 0 ? -1 : pstRecvParam->s32RecvPicNum;
  ch->receiving = true;
  return 0;
}

int32_t HB_VENC_StopRecvFrame(VENC_CHN VeChn) {
  HB_SEAM("HB_VENC_StopRecvFrame");
  return Channels::SetReceiving(VeChn, false);
}

int32_t HB_VENC_DestroyChn(VENC_CHN VeChn) {
  HB_SEAM("HB_VENC_DestroyChn");
  return Channels::Destroy(VeChn);
}

int32_t HB_VENC_SendFrame(VENC_CHN VeChn, VIDEO_FRAME_S *pstFrame, int32_t s32MilliSec) {
  HB_SEAM("HB_VENC_SendFrame");
  (void)s32MilliSec;  // encoding is synchronous
  if (pstFrame == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  const VIDEO_FRAME_PACK_S &f = pstFrame->stVFrame;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  // Once the limit reaches 0, the channel is still receiving but refuses frames.
  if (!ch->receiving || ch->pictures_left == 0) return HB_ERR_MEDIA_NOT_PERM;
  const VENC_ATTR_S &va = ch->attr.stVencAttr;
  const int32_t width = static_cast<int32_t>(va.u32PicWidth), height = static_cast<int32_t>(va.u32PicHeight);
  if (f.width != width || f.height != height || f.pix_format != HB_PIXEL_FORMAT_YUV420P ||
      (f.stride != 0 && f.stride < width) || f.vir_ptr[0] == nullptr || f.vir_ptr[1] == nullptr ||
      f.vir_ptr[2] == nullptr) {
    return HB_ERR_MEDIA_INVALID_PARAM;
  }
  // A stride of 0 means the width.
  const size_t stride = static_cast<size_t>(f.stride == 0 ? width : f.stride);
  const size_t luma = stride * static_cast<size_t>(height);
  // For 1280x720 with stride 1280, luma is 921600 and each chroma plane is 640x360 = 230400.
  const size_t chroma = (stride / 2) * static_cast<size_t>(height / 2);
  if (va.bExternalFreamBuffer && (!hbmedia::InsideAllocation(f.vir_ptr[0], luma) ||
                                  !hbmedia::InsideAllocation(f.vir_ptr[1], chroma) ||
                                  !hbmedia::InsideAllocation(f.vir_ptr[2], chroma))) {
    return HB_ERR_MEDIA_INVALID_PARAM;  // external frame buffers come from HB_SYS_Alloc
  }
  // Refuses a frame once ready plus held packets fill the stream buffer count, so the new packet
  // never exceeds it.
  if (ch->ready.size() + ch->held.size() >= va.u32BitStreamBufferCount) return HB_ERR_MEDIA_BUSY;
  // The frame is recorded before encoding, whether the packet comes from a script or from x264.
  hbmedia::RecordSentFrame(VeChn, f);

  hbmedia::Packet packet;
  packet.pts = f.pts;
  // A scripted packet skips x264 entirely, so the encoder never sees that frame.
  if (!hbmedia::NextScripted(VeChn, packet.data)) {
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = static_cast<int>(stride);
    in.img.i_stride[1] = in.img.i_stride[2] = static_cast<int>(stride / 2);
    for (int i = 0; i < 3; ++i) in.img.plane[i] = reinterpret_cast<uint8_t *>(f.vir_ptr[i]);
    in.i_pts = static_cast<int64_t>(f.pts);
    x264_nal_t *nals = nullptr;
    int nal_count = 0;
    const int bytes = x264_encoder_encode(ch->enc, &nals, &nal_count, &in, &out);
    if (bytes < 0) return HB_ERR_MEDIA_CODEC;
    // In this case no packet is queued and pictures_left is not decremented.
    if (bytes == 0) return 0;  // nothing came out for this frame
    // x264 keeps the payloads of one call one after another in memory.
    packet.data.assign(nals[0].p_payload, nals[0].p_payload + bytes);
  }
  // The index cycles through the buffer count. With 4 buffers, packets 0 to 5 get 0, 1, 2, 3, 0,
  // 1.
  packet.idx = ch->packets_made++ % va.u32BitStreamBufferCount;
  ch->ready.push_back(std::move(packet));
  if (ch->pictures_left > 0) --ch->pictures_left;
  return 0;
}

// Moves the oldest packet to the held list. Moving the vector keeps its buffer, and the list keeps
// element addresses stable, so vir_ptr stays valid until ReleaseStream.
int32_t HB_VENC_GetStream(VENC_CHN VeChn, VIDEO_STREAM_S *pstStream, int32_t s32MilliSec) {
  HB_SEAM("HB_VENC_GetStream");
  (void)s32MilliSec;  // a packet not ready now never comes without another frame
  if (pstStream == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->ready.empty()) return HB_ERR_MEDIA_NO_DATA;
  ch->held.push_back(std::move(ch->ready.front()));
  ch->ready.pop_front();
  hbmedia::Packet &p = ch->held.back();
  VIDEO_PACK_S &out = pstStream->pstPack;
  std::memset(&out, 0, sizeof(out));
  out.vir_ptr = reinterpret_cast<char *>(p.data.data());
  out.phy_ptr = reinterpret_cast<uintptr_t>(out.vir_ptr);
  out.size = static_cast<uint32_t>(p.data.size());
  out.pts = p.pts;
  out.src_idx = p.idx;
  out.stream_end = HB_FALSE;
  return 0;
}

// Matches only vir_ptr against held packets. A second release of the same pointer returns UNEXIST.
int32_t HB_VENC_ReleaseStream(VENC_CHN VeChn, const VIDEO_STREAM_S *pstStream) {
  HB_SEAM("HB_VENC_ReleaseStream");
  if (pstStream == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VeChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  for (auto it = ch->held.begin(); it != ch->held.end(); ++it) {
    if (reinterpret_cast<const char *>(it->data.data()) == pstStream->pstPack.vir_ptr) {
      ch->held.erase(it);
      return 0;
    }
  }
  return HB_ERR_MEDIA_UNEXIST;
}

}  // extern "C"
