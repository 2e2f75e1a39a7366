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

// True when [p, p + len) lies inside one live HB_SYS_Alloc buffer. Takes GlobalMutex().
bool InsideAllocation(const void *p, size_t len);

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
