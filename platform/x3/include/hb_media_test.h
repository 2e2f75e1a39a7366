// Test seam of the media and accelerator library stand-ins: scripted failures, call counts, records of
// what was passed, and the count of live allocations.
#ifndef PALK_X3_HB_MEDIA_TEST_H
#define PALK_X3_HB_MEDIA_TEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "hb_dnn.h"
#include "hb_media.h"

namespace hbmedia_test {

// Clears scripted failures, call counts, records and scripted packets. Live state
// (started modules, channels, allocations) is kept.
void Reset();

// The n-th call (1 = the next one) of the named function from now on fails with `code`
// and does nothing else. Several failures may be armed. Throws std::invalid_argument for
// a name that is not a function of the library.
void FailNthCall(const std::string &function, unsigned n, int32_t code = HB_ERR_MEDIA_INJECTED);

// Calls of the named function since the last Reset (failed ones included).
unsigned CallCount(const std::string &function);

// Buffers from HB_SYS_Alloc not yet freed.
int LiveAllocations();
// Accelerator library (hb_dnn.h): buffers from hbSysAllocCachedMem not yet freed, packages
// not released, tasks not released.
int LiveDnnBuffers();
int LiveDnnPackages();
int LiveDnnTasks();
// While on, hbDNNGetModelNameList succeeds with an empty list. Reset turns it off.
void ForceEmptyModelNameList(bool on);
// While on, hbDNNInfer keeps a copy of the bytes of input 0 (its tensor's size) that it ran
// on. Reset turns it off and drops the copy.
void KeepInferInput(bool on);
std::vector<uint8_t> LastInferInput();
// Channels that exist (decoder and encoder), pictures and packets handed out and not released.
int LiveChannels();
int LiveHeldFrames();
int LiveHeldStreams();
// Whether the media system, the pool, the decoder and encoder modules are started.
bool SystemStarted();
bool PoolStarted();
bool VdecModuleStarted();
bool VencModuleStarted();

// Sizes asked of HB_SYS_Alloc since the last Reset, in order (failed calls included).
std::vector<uint32_t> AllocSizes();

// Records passed to HB_VDEC_SendStream / HB_VENC_SendFrame since the last Reset (only
// calls that got past the scripted failures).
struct SentStream {
  VDEC_CHN channel;
  VIDEO_PACK_S pack;
};
std::vector<SentStream> SentStreams();
struct SentFrame {
  VENC_CHN channel;
  VIDEO_FRAME_PACK_S frame;
};
std::vector<SentFrame> SentFrames();

// The last VP_CONFIG_S accepted by HB_VP_SetConfig.
VP_CONFIG_S PoolConfig();

// In place of the encoder's own output, each following frame sent to the channel yields
// the next of these packets (as they stand), until they are used up.
void ScriptEncoderPackets(VENC_CHN channel, const std::vector<std::vector<uint8_t>> &packets);

}  // namespace hbmedia_test

#endif  // PALK_X3_HB_MEDIA_TEST_H
