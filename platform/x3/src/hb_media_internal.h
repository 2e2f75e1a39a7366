// Shared state of the media library stand-in (not part of its interface).
#ifndef PALK_X3_HB_MEDIA_INTERNAL_H
#define PALK_X3_HB_MEDIA_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hb_media.h"

namespace hbmedia {

// Lock of the library's process-wide state (modules, allocations, seam, channel tables).
std::mutex &GlobalMutex();

// Counts a call of `function` and returns the scripted failure code of this call, or 0.
int32_t SeamEnter(const char *function);

// State of the process-wide parts, read and written under GlobalMutex().
struct SystemState {
  bool sys_started = false;
  bool pool_configured = false;
  bool pool_started = false;
  bool vdec_started = false;
  bool venc_started = false;
  VP_CONFIG_S pool_config{};
};
SystemState &System();

// True when [p, p + len) lies inside one live buffer (HB_SYS_Alloc or hbSysAllocCachedMem).
// Takes GlobalMutex().
bool InsideAllocation(const void *p, size_t len);

// Buffers of the media library and of the accelerator library share one table; each
// library frees only its own. All three take GlobalMutex().
enum class BlockKind { Media, Dnn };
void *AllocBlock(uint32_t len, BlockKind kind);  // nullptr when len is 0 or memory is short
bool FreeBlock(void *p, BlockKind kind);         // false: not a live block of that kind
int LiveBlocks(BlockKind kind);

// Clears the accelerator library's seam settings and records (hbmedia_test::Reset).
void DnnClearSeam();

// Seam records (take GlobalMutex()).
void RecordSentStream(VDEC_CHN chn, const VIDEO_PACK_S &pack);
void RecordSentFrame(VENC_CHN chn, const VIDEO_FRAME_PACK_S &frame);

// Channel counters kept by the decoder and encoder parts for the seam.
int VdecLiveChannels();
int VdecHeldFrames();
int VencLiveChannels();
int VencHeldStreams();
void VencScriptPackets(VENC_CHN chn, const std::vector<std::vector<uint8_t>> &packets);
void VencClearScripts();

}  // namespace hbmedia

// First statement of every library function: counts the call and returns a scripted failure.
#define HB_SEAM(name)                                         \
  do {                                                        \
    const int32_t seam_code = ::hbmedia::SeamEnter(name);     \
    if (seam_code != 0) return seam_code;                     \
  } while (0)

#endif  // PALK_X3_HB_MEDIA_INTERNAL_H
