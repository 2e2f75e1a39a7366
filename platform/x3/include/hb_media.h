// Media library of the X3 board as the program uses it: media system, video pool,
// H.264 decoder channels and H.264 encoder channels.
//
// On this machine the library is a stand-in: decoding runs on FFmpeg's libavcodec and
// encoding on libx264, both synchronously. A packet sent to a decoder channel yields
// its picture at once (HB_VDEC_GetFrame never waits: with no picture ready it fails with
// HB_ERR_MEDIA_NO_DATA), and a frame sent to an encoder channel yields its packet at once.
// Every function returns 0 on success and a negative HB_ERR_MEDIA_... code on failure.
// All functions may be called from several threads; one channel is used by one thread
// at a time.
#ifndef PALK_X3_HB_MEDIA_H
#define PALK_X3_HB_MEDIA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HB_BOOL;
#define HB_FALSE 0
#define HB_TRUE 1

// Result codes of the media library.
#define HB_ERR_MEDIA_INVALID_PARAM (-1001)  // null record, bad field, bad channel number
#define HB_ERR_MEDIA_NOT_INIT (-1002)       // media system, pool or module not started
#define HB_ERR_MEDIA_EXIST (-1003)          // channel already created
#define HB_ERR_MEDIA_UNEXIST (-1004)        // channel (or buffer, frame, packet) unknown
#define HB_ERR_MEDIA_NOMEM (-1005)          // allocation failed
#define HB_ERR_MEDIA_NO_DATA (-1006)        // no picture / packet ready
#define HB_ERR_MEDIA_BUSY (-1007)           // all frame or packet buffers are held
#define HB_ERR_MEDIA_NOT_PERM (-1008)       // not allowed in the channel's state
#define HB_ERR_MEDIA_CODEC (-1009)          // the codec refused the data
#define HB_ERR_MEDIA_INJECTED (-1010)       // failure made by the test seam

#define HB_VDEC_MAX_CHN_NUM 32
#define HB_VENC_MAX_CHN_NUM 32
#define HB_VP_MAX_POOLS 16

typedef int32_t VDEC_CHN;
typedef int32_t VENC_CHN;

typedef enum { PT_H264 = 96, PT_H265 = 265, PT_MJPEG = 1002, PT_JPEG = 26 } PAYLOAD_TYPE_E;

typedef enum {
  HB_PIXEL_FORMAT_YUV420P = 0,
  HB_PIXEL_FORMAT_NV12 = 1,
  HB_PIXEL_FORMAT_NV21 = 2,
} PIXEL_FORMAT_E;

// ---------------------------------------------------------------- media system, pool

// Starts / stops the media system.
int32_t HB_SYS_Init(void);
int32_t HB_SYS_Exit(void);
// Allocates `len` bytes of contiguous memory readable by the codecs; fills the physical
// address and the CPU's pointer. Both stay valid until HB_SYS_Free.
int32_t HB_SYS_Alloc(uint64_t *paddr, void **vaddr, uint32_t len);
int32_t HB_SYS_Free(uint64_t paddr, void *vaddr);
// Makes the CPU's writes to [vaddr, vaddr + len) of an allocated buffer visible to the codecs.
int32_t HB_SYS_CacheFlush(uint64_t paddr, void *vaddr, uint32_t len);

typedef struct {
  uint64_t u64BlkSize;
  uint32_t u32BlkCnt;
  uint32_t cacheEnable;
} VP_POOL_CONFIG_S;

typedef struct {
  uint32_t u32MaxPoolCnt;  // 1 .. HB_VP_MAX_POOLS
  VP_POOL_CONFIG_S pubPool[HB_VP_MAX_POOLS];
} VP_CONFIG_S;

// Configures (before HB_VP_Init), starts and stops the video pool.
int32_t HB_VP_SetConfig(VP_CONFIG_S *VpConfig);
int32_t HB_VP_Init(void);
int32_t HB_VP_Exit(void);

// ---------------------------------------------------------------- common records

// One packet of H.264 byte stream (Annex B).
typedef struct {
  char *vir_ptr;
  uint64_t phy_ptr;
  uint32_t size;
  uint64_t pts;
  uint32_t fd;
  uint32_t src_idx;
  HB_BOOL stream_end;
} VIDEO_PACK_S;

typedef struct {
  VIDEO_PACK_S pstPack;
} VIDEO_STREAM_S;

// One planar picture. A stride of 0 means rows without padding (the width).
typedef struct {
  int32_t width;
  int32_t height;
  int32_t pix_format;  // PIXEL_FORMAT_E
  int32_t stride;
  int32_t vstride;
  char *vir_ptr[3];
  uint64_t phy_ptr[3];
  uint32_t size;
  uint64_t pts;
  uint32_t frame_idx;
} VIDEO_FRAME_PACK_S;

typedef struct {
  VIDEO_FRAME_PACK_S stVFrame;
} VIDEO_FRAME_S;

// ---------------------------------------------------------------- decoder

typedef enum { VIDEO_MODE_STREAM = 0, VIDEO_MODE_FRAME = 1 } VIDEO_MODE_E;
typedef enum { VIDEO_DEC_MODE_NORMAL = 0, VIDEO_DEC_MODE_IP = 1, VIDEO_DEC_MODE_I = 2 } VIDEO_DEC_MODE_E;
typedef enum { VIDEO_OUTPUT_ORDER_DISP = 0, VIDEO_OUTPUT_ORDER_DEC = 1 } VIDEO_OUTPUT_ORDER_E;

typedef struct {
  int32_t enDecMode;      // VIDEO_DEC_MODE_E
  int32_t enOutputOrder;  // VIDEO_OUTPUT_ORDER_E
  HB_BOOL bandwidth_Opt;
} VDEC_ATTR_H264_S;

typedef struct {
  int32_t enType;         // PAYLOAD_TYPE_E; only PT_H264 is decoded
  int32_t enMode;         // VIDEO_MODE_E; only VIDEO_MODE_FRAME (one access unit per packet)
  int32_t enPixelFormat;  // PIXEL_FORMAT_E; only HB_PIXEL_FORMAT_YUV420P
  uint32_t u32StreamBufSize;  // largest packet accepted
  uint32_t u32StreamBufCnt;
  HB_BOOL bExternalBitStreamBuf;
  uint32_t u32FrameBufCnt;  // pictures that may be held at once (1 .. 32)
  uint32_t vlc_buf_size;
  VDEC_ATTR_H264_S stAttrH264;
} VDEC_CHN_ATTR_S;

int32_t HB_VDEC_Module_Init(void);
int32_t HB_VDEC_Module_Uninit(void);  // destroys channels still present
int32_t HB_VDEC_CreateChn(VDEC_CHN VdChn, const VDEC_CHN_ATTR_S *pstAttr);
int32_t HB_VDEC_SetChnAttr(VDEC_CHN VdChn, const VDEC_CHN_ATTR_S *pstAttr);
int32_t HB_VDEC_GetChnAttr(VDEC_CHN VdChn, VDEC_CHN_ATTR_S *pstAttr);
int32_t HB_VDEC_StartRecvStream(VDEC_CHN VdChn);
int32_t HB_VDEC_StopRecvStream(VDEC_CHN VdChn);
int32_t HB_VDEC_ResetChn(VDEC_CHN VdChn);
int32_t HB_VDEC_DestroyChn(VDEC_CHN VdChn);
// Decodes one packet (pstPack.size bytes at pstPack.vir_ptr, at most u32StreamBufSize).
int32_t HB_VDEC_SendStream(VDEC_CHN VdChn, const VIDEO_STREAM_S *pstStream, int32_t s32MilliSec);
// Hands out the oldest decoded picture: packed planar 4:2:0 (Y, then U, then V, rows
// without padding) starting at stVFrame.vir_ptr[0], stVFrame.size bytes. Never waits.
int32_t HB_VDEC_GetFrame(VDEC_CHN VdChn, VIDEO_FRAME_S *pstFrameInfo, int32_t s32MilliSec);
int32_t HB_VDEC_ReleaseFrame(VDEC_CHN VdChn, const VIDEO_FRAME_S *pstFrameInfo);

// ---------------------------------------------------------------- encoder

typedef enum {
  HB_H264_PROFILE_UNSPECIFIED = 0,
  HB_H264_PROFILE_BP = 1,
  HB_H264_PROFILE_MP = 2,
  HB_H264_PROFILE_HP = 3,
} HB_H264_PROFILE_E;

typedef enum { HB_H264_LEVEL_UNSPECIFIED = 0 } HB_H264_LEVEL_E;

typedef enum {
  VENC_RC_MODE_H264CBR = 0,
  VENC_RC_MODE_H264VBR = 1,
  VENC_RC_MODE_H264FIXQP = 3,
} VENC_RC_MODE_E;

typedef struct {
  int32_t h264_profile;  // HB_H264_PROFILE_E
  int32_t h264_level;    // HB_H264_LEVEL_E
} VENC_ATTR_H264_S;

typedef struct {
  int32_t enType;  // PAYLOAD_TYPE_E; only PT_H264
  uint32_t u32PicWidth;
  uint32_t u32PicHeight;
  int32_t enPixelFormat;  // only HB_PIXEL_FORMAT_YUV420P
  uint32_t u32FrameBufferCount;
  uint32_t u32BitStreamBufferCount;  // packets that may wait or be held at once (1 .. 64)
  HB_BOOL bExternalFreamBuffer;
  VENC_ATTR_H264_S stAttrH264;
} VENC_ATTR_S;

// Constant bit rate: u32BitRate in kbit/s, u32VbvBufferSize in milliseconds of the rate.
typedef struct {
  uint32_t u32IntraPeriod;  // frames between IDR frames
  uint32_t u32IntraQp;
  uint32_t u32BitRate;
  uint32_t u32FrameRate;
  uint32_t u32InitialRcQp;  // 63: chosen by the rate control
  uint32_t u32VbvBufferSize;
  HB_BOOL bMbLevelRcEnable;
  uint32_t u32MaxIQp;
  uint32_t u32MinIQp;
  uint32_t u32MaxPQp;
  uint32_t u32MinPQp;
  HB_BOOL bQpMapEnable;
} VENC_H264_CBR_S;

// Variable bit rate: constant quality, u32IntraQp as the quality level (0 .. 51).
typedef struct {
  uint32_t u32IntraPeriod;
  uint32_t u32IntraQp;
  uint32_t u32FrameRate;
  HB_BOOL bQpMapEnable;
} VENC_H264_VBR_S;

typedef struct {
  uint32_t u32FrameRate;
  uint32_t u32IntraPeriod;
  uint32_t u32IQp;
  uint32_t u32PQp;
} VENC_H264_FIXQP_S;

typedef struct {
  int32_t enRcMode;  // VENC_RC_MODE_E
  VENC_H264_CBR_S stH264Cbr;
  VENC_H264_VBR_S stH264Vbr;
  VENC_H264_FIXQP_S stH264FixQp;
} VENC_RC_ATTR_S;

typedef struct {
  int32_t s32DecodingRefreshType;
  uint32_t u32GopPresetIdx;
} VENC_GOP_ATTR_S;

typedef struct {
  VENC_ATTR_S stVencAttr;
  VENC_RC_ATTR_S stRcAttr;
  VENC_GOP_ATTR_S stGopAttr;
} VENC_CHN_ATTR_S;

typedef struct {
  int32_t s32RecvPicNum;  // 0 or -1: without limit; otherwise the number of frames accepted
} VENC_RECV_PIC_PARAM_S;

int32_t HB_VENC_Module_Init(void);
int32_t HB_VENC_Module_Uninit(void);  // destroys channels still present
int32_t HB_VENC_CreateChn(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr);
// Fills the rate-control record for the mode set in pstRcParam->enRcMode: the channel's
// own values when it runs in that mode, otherwise the library's defaults for it.
int32_t HB_VENC_GetRcParam(VENC_CHN VeChn, VENC_RC_ATTR_S *pstRcParam);
int32_t HB_VENC_SetChnAttr(VENC_CHN VeChn, const VENC_CHN_ATTR_S *pstAttr);
int32_t HB_VENC_GetChnAttr(VENC_CHN VeChn, VENC_CHN_ATTR_S *pstAttr);
int32_t HB_VENC_StartRecvFrame(VENC_CHN VeChn, const VENC_RECV_PIC_PARAM_S *pstRecvParam);
int32_t HB_VENC_StopRecvFrame(VENC_CHN VeChn);
int32_t HB_VENC_DestroyChn(VENC_CHN VeChn);
// Encodes one picture (planes at stVFrame.vir_ptr[0..2]); its packet is ready at once.
int32_t HB_VENC_SendFrame(VENC_CHN VeChn, VIDEO_FRAME_S *pstFrame, int32_t s32MilliSec);
// Hands out the oldest packet: Annex B byte stream, every key frame preceded by its
// sequence and picture parameter sets. Never waits.
int32_t HB_VENC_GetStream(VENC_CHN VeChn, VIDEO_STREAM_S *pstStream, int32_t s32MilliSec);
int32_t HB_VENC_ReleaseStream(VENC_CHN VeChn, const VIDEO_STREAM_S *pstStream);

#ifdef __cplusplus
}
#endif

#endif  // PALK_X3_HB_MEDIA_H
