// H.264 decoder channels of the media library stand-in, on FFmpeg's libavcodec.
//
// Each channel owns one decoder context with one thread and low delay, so a packet that
// holds a whole access unit gives its picture as soon as it is sent. Pictures are copied
// into the channel's picture buffers as packed planar 4:2:0 and handed out in order.
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "hb_media.h"
#include "hb_media_channels.h"
#include "hb_media_internal.h"

namespace hbmedia {
namespace {

// Upper bound on u32FrameBufCnt accepted by ValidAttr. Open sizes the picture array from this
// count, so it also caps how many decoded pictures a channel can queue or hold.
constexpr uint32_t kMaxFrameBufs = 32;

// One output slot. A slot is free when it is neither ready nor held. Ready means its index sits in
// VdecChannel::ready. Held means HB_VDEC_GetFrame gave it out, and it stays held until
// HB_VDEC_ReleaseFrame matches its data pointer.
struct Picture {
  std::vector<uint8_t> data;
  uint32_t size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t pts = 0;
  bool ready = false;  // decoded, not handed out
  bool held = false;   // handed out, not released
};

// Per-channel decoder state. Each public call first gets the shared pointer from Channels::Find
// and then locks mu before reading or changing any field.
struct VdecChannel {
  std::mutex mu;
  VDEC_CHN_ATTR_S attr{};
  bool receiving = false;
  AVCodecContext *ctx = nullptr;
  AVPacket *pkt = nullptr;
  AVFrame *frame = nullptr;
  std::vector<Picture> pictures;
  std::deque<size_t> ready;  // indices of decoded pictures, oldest first

  // The libav free calls take the pointer's address and skip null pointers, so a channel whose
  // Open failed partway still releases whatever it did allocate.
  ~VdecChannel() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }

  // attr must be set before this runs, because the slot count comes from attr.u32FrameBufCnt. On
  // any error the caller drops the channel without adding it.
  int32_t Open() {
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return HB_ERR_MEDIA_CODEC;
    ctx = avcodec_alloc_context3(codec);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (ctx == nullptr || pkt == nullptr || frame == nullptr) return HB_ERR_MEDIA_NOMEM;
    // One thread and low delay keep the decoder from holding frames back, so the Drain right after
    // a send sees the picture.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) return HB_ERR_MEDIA_CODEC;
    pictures.resize(attr.u32FrameBufCnt);
    return 0;
  }

  // Returns the lowest free slot index, or -1 when every slot is ready or held.
  int FreePicture() const {
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (!pictures[i].ready && !pictures[i].held) return static_cast<int>(i);
    }
    return -1;
  }

  // Copies the decoded frame into a free picture buffer, packed without padding.
  int32_t Store(const AVFrame &f) {
    // Only planar 4:2:0 is copied. The J variant differs in range only, so its planes copy the
    // same way.
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) return HB_ERR_MEDIA_CODEC;
    const int idx = FreePicture();
    if (idx < 0) return HB_ERR_MEDIA_BUSY;
    Picture &pic = pictures[static_cast<size_t>(idx)];
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    // Chroma rounds up for odd sizes. For example, 1920x1081 gives luma 2075520 and chroma 960x541
    // = 519360 per plane, 3114240 bytes in all.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t size = w * h + 2 * cw * ch;
    // The buffer is reallocated only when the frame size changes, so a run of same-size frames
    // reuses it.
    if (pic.data.size() != size) pic.data.assign(size, 0);
    uint8_t *out = pic.data.data();
    const size_t widths[3] = {w, cw, cw};
    const size_t heights[3] = {h, ch, ch};
    // Each row copies only the visible width and drops linesize padding, so Y, U and V end up back
    // to back.
    for (int plane = 0; plane < 3; ++plane) {
      for (size_t row = 0; row < heights[plane]; ++row) {
        std::memcpy(out, f.data[plane] + row * static_cast<size_t>(f.linesize[plane]), widths[plane]);
        out += widths[plane];
      }
    }
    pic.size = static_cast<uint32_t>(size);
    pic.width = f.width;
    pic.height = f.height;
    // When the frame carries no pts, the decoder's best-effort timestamp is used instead.
    pic.pts = static_cast<uint64_t>(f.pts == AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts);
    pic.ready = true;
    ready.push_back(static_cast<size_t>(idx));
    return 0;
  }

  // Takes every picture the decoder has ready.
  int32_t Drain() {
    for (;;) {
      const int rc = avcodec_receive_frame(ctx, frame);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
      if (rc < 0) return HB_ERR_MEDIA_CODEC;
      const int32_t stored = Store(*frame);
      av_frame_unref(frame);
      if (stored != 0) return stored;
    }
  }
};

using Channels = ChannelTable<VdecChannel, HB_VDEC_MAX_CHN_NUM, &SystemState::vdec_started>;
using ChannelPtr = Channels::Ptr;

// A null pointer fails, as does anything other than H.264 frame mode with YUV420P output, a
// nonzero stream buffer size and count, and 1 to 32 picture buffers.
bool ValidAttr(const VDEC_CHN_ATTR_S *attr) {
  return attr != nullptr && attr->enType == PT_H264 && attr->enMode == VIDEO_MODE_FRAME &&
         attr->enPixelFormat == HB_PIXEL_FORMAT_YUV420P && attr->u32StreamBufSize > 0 &&
         attr->u32StreamBufCnt > 0 && attr->u32FrameBufCnt > 0 &&
         attr->u32FrameBufCnt <= kMaxFrameBufs;
}

}  // namespace

int VdecLiveChannels() { return Channels::Live(); }

// Counts, across all channels, the pictures given out by GetFrame and not yet released.
int VdecHeldFrames() {
  return Channels::Sum([](const VdecChannel &ch) {
    int n = 0;
    for (auto &pic : ch.pictures) n += pic.held ? 1 : 0;
    return n;
  });
}

}  // namespace hbmedia

using hbmedia::ChannelPtr;
using hbmedia::Channels;

extern "C" {

int32_t HB_VDEC_Module_Init(void) {
  HB_SEAM("HB_VDEC_Module_Init");
  return Channels::ModuleInit();
}

int32_t HB_VDEC_Module_Uninit(void) {
  HB_SEAM("HB_VDEC_Module_Uninit");
  return Channels::ModuleUninit();
}

// The decoder is opened before the channel is registered, so a channel that fails Open is never
// added to the table.
int32_t HB_VDEC_CreateChn(VDEC_CHN VdChn, const VDEC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VDEC_CreateChn");
  if (!Channels::Valid(VdChn) || !hbmedia::ValidAttr(pstAttr)) return HB_ERR_MEDIA_INVALID_PARAM;
  auto ch = std::make_shared<hbmedia::VdecChannel>();
  ch->attr = *pstAttr;
  const int32_t opened = ch->Open();
  if (opened != 0) return opened;
  return Channels::Add(VdChn, std::move(ch));
}

// Refused while receiving. A new buffer count replaces every slot, so it is refused while any slot
// is ready or held, since queued indices and handed-out pointers point into those slots. Changing
// attributes never reopens the decoder.
int32_t HB_VDEC_SetChnAttr(VDEC_CHN VdChn, const VDEC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VDEC_SetChnAttr");
  if (!hbmedia::ValidAttr(pstAttr)) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VdChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->receiving) return HB_ERR_MEDIA_NOT_PERM;
  if (pstAttr->u32FrameBufCnt != ch->pictures.size()) {
    for (auto &pic : ch->pictures) {
      if (pic.held || pic.ready) return HB_ERR_MEDIA_NOT_PERM;
    }
    ch->pictures.assign(pstAttr->u32FrameBufCnt, hbmedia::Picture());
  }
  ch->attr = *pstAttr;
  return 0;
}

int32_t HB_VDEC_GetChnAttr(VDEC_CHN VdChn, VDEC_CHN_ATTR_S *pstAttr) {
  HB_SEAM("HB_VDEC_GetChnAttr");
  return Channels::GetAttr(VdChn, pstAttr);
}

int32_t HB_VDEC_StartRecvStream(VDEC_CHN VdChn) {
  HB_SEAM("HB_VDEC_StartRecvStream");
  return Channels::SetReceiving(VdChn, true);
}

int32_t HB_VDEC_StopRecvStream(VDEC_CHN VdChn) {
  HB_SEAM("HB_VDEC_StopRecvStream");
  return Channels::SetReceiving(VdChn, false);
}

// Flushes the decoder's internal state and frees every queued picture. Held pictures stay held
// until they are released.
int32_t HB_VDEC_ResetChn(VDEC_CHN VdChn) {
  HB_SEAM("HB_VDEC_ResetChn");
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VdChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  avcodec_flush_buffers(ch->ctx);
  for (size_t idx : ch->ready) ch->pictures[idx].ready = false;
  ch->ready.clear();
  return 0;
}

int32_t HB_VDEC_DestroyChn(VDEC_CHN VdChn) {
  HB_SEAM("HB_VDEC_DestroyChn");
  return Channels::Destroy(VdChn);
}

int32_t HB_VDEC_SendStream(VDEC_CHN VdChn, const VIDEO_STREAM_S *pstStream, int32_t s32MilliSec) {
  HB_SEAM("HB_VDEC_SendStream");
  (void)s32MilliSec;  // decoding is synchronous: nothing to wait for
  if (pstStream == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  const VIDEO_PACK_S &pack = pstStream->pstPack;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VdChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (!ch->receiving) return HB_ERR_MEDIA_NOT_PERM;
  // A null or empty pack is accepted only as a stream-end marker.
  if ((pack.vir_ptr == nullptr || pack.size == 0) && !pack.stream_end) return HB_ERR_MEDIA_INVALID_PARAM;
  if (pack.size > ch->attr.u32StreamBufSize) return HB_ERR_MEDIA_INVALID_PARAM;
  if (pack.size > 0 && ch->attr.bExternalBitStreamBuf && !hbmedia::InsideAllocation(pack.vir_ptr, pack.size)) {
    return HB_ERR_MEDIA_INVALID_PARAM;  // external stream buffers come from HB_SYS_Alloc
  }
  // Checked before feeding the decoder, so the picture this packet yields has a slot to land in.
  if (ch->FreePicture() < 0) return HB_ERR_MEDIA_BUSY;
  hbmedia::RecordSentStream(VdChn, pack);
  if (pack.size > 0) {
    // The bytes are copied into a packet buffer owned by libavcodec, so the caller's memory is not
    // read after this call returns.
    if (av_new_packet(ch->pkt, static_cast<int>(pack.size)) < 0) return HB_ERR_MEDIA_NOMEM;
    std::memcpy(ch->pkt->data, pack.vir_ptr, pack.size);
    ch->pkt->pts = static_cast<int64_t>(pack.pts);
    const int rc = avcodec_send_packet(ch->ctx, ch->pkt);
    av_packet_unref(ch->pkt);
    if (rc == AVERROR(EAGAIN)) return HB_ERR_MEDIA_BUSY;
    if (rc < 0) return HB_ERR_MEDIA_CODEC;
  }
  const int32_t drained = ch->Drain();
  if (drained != 0) return drained;
  if (pack.stream_end) {
    // The null packet switches the decoder to draining, and the second Drain collects the pictures
    // it delayed.
    avcodec_send_packet(ch->ctx, nullptr);
    const int32_t rest = ch->Drain();
    avcodec_flush_buffers(ch->ctx);  // ready for a new stream
    if (rest != 0) return rest;
  }
  return 0;
}

// Gives out the oldest ready picture and marks it held. Its plane pointers point into the slot's
// own buffer, which stays valid until ReleaseFrame, because Store writes only to free slots.
int32_t HB_VDEC_GetFrame(VDEC_CHN VdChn, VIDEO_FRAME_S *pstFrameInfo, int32_t s32MilliSec) {
  HB_SEAM("HB_VDEC_GetFrame");
  (void)s32MilliSec;  // a picture not ready now never comes without another packet
  if (pstFrameInfo == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VdChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  if (ch->ready.empty()) return HB_ERR_MEDIA_NO_DATA;
  const size_t idx = ch->ready.front();
  ch->ready.pop_front();
  hbmedia::Picture &pic = ch->pictures[idx];
  pic.ready = false;
  pic.held = true;
  VIDEO_FRAME_PACK_S &out = pstFrameInfo->stVFrame;
  std::memset(&out, 0, sizeof(out));
  // For 640x480, luma is 307200 and chroma is 320x240 = 76800, so U starts at offset 307200 and V
  // at 384000.
  const size_t luma = static_cast<size_t>(pic.width) * static_cast<size_t>(pic.height);
  const size_t chroma = ((static_cast<size_t>(pic.width) + 1) / 2) * ((static_cast<size_t>(pic.height) + 1) / 2);
  char *base = reinterpret_cast<char *>(pic.data.data());
  out.width = pic.width;
  out.height = pic.height;
  out.pix_format = HB_PIXEL_FORMAT_YUV420P;
  // The stride equals the width because Store packs rows without padding.
  out.stride = pic.width;
  out.vstride = pic.height;
  out.vir_ptr[0] = base;
  out.vir_ptr[1] = base + luma;
  out.vir_ptr[2] = base + luma + chroma;
  for (int i = 0; i < 3; ++i) out.phy_ptr[i] = reinterpret_cast<uintptr_t>(out.vir_ptr[i]);
  out.size = pic.size;
  out.pts = pic.pts;
  out.frame_idx = static_cast<uint32_t>(idx);
  return 0;
}

// Matches only the Y plane pointer against held slots. A second release of the same frame finds
// nothing held and returns UNEXIST.
int32_t HB_VDEC_ReleaseFrame(VDEC_CHN VdChn, const VIDEO_FRAME_S *pstFrameInfo) {
  HB_SEAM("HB_VDEC_ReleaseFrame");
  if (pstFrameInfo == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
  int32_t code = 0;
  ChannelPtr ch = Channels::Find(VdChn, code);
  if (!ch) return code;
  std::lock_guard<std::mutex> lock(ch->mu);
  for (auto &pic : ch->pictures) {
    if (pic.held && reinterpret_cast<const char *>(pic.data.data()) == pstFrameInfo->stVFrame.vir_ptr[0]) {
      pic.held = false;
      return 0;
    }
  }
  return HB_ERR_MEDIA_UNEXIST;
}

}  // extern "C"
