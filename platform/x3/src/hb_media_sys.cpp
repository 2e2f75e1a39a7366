// Media system, video pool, contiguous memory and the test seam of the stand-in.
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "hb_media.h"
#include "hb_media_internal.h"
#include "hb_media_test.h"

namespace hbmedia {
namespace {

// These are the names FailNthCall and CallCount accept, covering both the media and the
// accelerator libraries. SeamEnter itself counts whatever name HB_SEAM passes without checking
// this list.
const char *const kFunctions[] = {
    "HB_SYS_Init", "HB_SYS_Exit", "HB_SYS_Alloc", "HB_SYS_Free", "HB_SYS_CacheFlush",
    "HB_VP_SetConfig", "HB_VP_Init", "HB_VP_Exit",
    "HB_VDEC_Module_Init", "HB_VDEC_Module_Uninit", "HB_VDEC_CreateChn", "HB_VDEC_SetChnAttr",
    "HB_VDEC_GetChnAttr", "HB_VDEC_StartRecvStream", "HB_VDEC_StopRecvStream",
    "HB_VDEC_ResetChn", "HB_VDEC_DestroyChn", "HB_VDEC_SendStream", "HB_VDEC_GetFrame",
    "HB_VDEC_ReleaseFrame",
    "HB_VENC_Module_Init", "HB_VENC_Module_Uninit", "HB_VENC_CreateChn", "HB_VENC_GetRcParam",
    "HB_VENC_SetChnAttr", "HB_VENC_GetChnAttr", "HB_VENC_StartRecvFrame",
    "HB_VENC_StopRecvFrame", "HB_VENC_DestroyChn", "HB_VENC_SendFrame", "HB_VENC_GetStream",
    "HB_VENC_ReleaseStream",
    "hbDNNInitializeFromFiles", "hbDNNGetModelNameList", "hbDNNGetModelHandle",
    "hbDNNGetInputCount", "hbDNNGetOutputCount", "hbDNNGetInputTensorProperties",
    "hbDNNGetOutputTensorProperties", "hbSysAllocCachedMem", "hbSysFreeMem", "hbDNNRelease",
    "hbSysFlushMem", "hbDNNInfer", "hbDNNWaitTaskDone", "hbDNNReleaseTask",
};

// Per-function call counts, scripted failures and records of what callers passed, all read and
// written under GlobalMutex(). Reset empties every field but leaves System() flags and live
// allocations as they are.
struct Seam {
  std::map<std::string, unsigned> calls;
  // function -> (call number at which to fail -> code)
  std::map<std::string, std::map<unsigned, int32_t>> failures;
  std::vector<uint32_t> alloc_sizes;
  std::vector<hbmedia_test::SentStream> sent_streams;
  std::vector<hbmedia_test::SentFrame> sent_frames;
};

Seam &TheSeam() {
  static Seam *seam = new Seam();  // lives until exit, used from static destructors too
  return *seam;
}

// The kind lets FreeBlock refuse one library's attempt to free the other's buffer. The length
// bounds the ranges InsideAllocation accepts.
struct Block {
  uint32_t len;
  BlockKind kind;
};

// Live allocations: start address -> block.
std::map<uintptr_t, Block> &Allocations() {
  static auto *allocs = new std::map<uintptr_t, Block>();
  return *allocs;
}

// Takes GlobalMutex().
void *AllocBlockLocked(uint32_t len, BlockKind kind) {
  // Its callers already hold GlobalMutex(): AllocBlock locks first and HB_SYS_Alloc calls it
  // inside its own lock. The nothrow form gives nullptr on shortage, and callers turn that into
  // nullptr or HB_ERR_MEDIA_NOMEM. Every block is 64-byte aligned, and FreeBlock must release it
  // with the same alignment.
  void *p = ::operator new(len, std::align_val_t(64), std::nothrow);
  if (p == nullptr) return nullptr;
  Allocations()[reinterpret_cast<uintptr_t>(p)] = {len, kind};
  return p;
}

bool KnownFunction(const std::string &name) {
  for (const char *f : kFunctions) {
    if (name == f) return true;
  }
  return false;
}

}  // namespace

std::mutex &GlobalMutex() {
  static auto *mu = new std::mutex();
  return *mu;
}

SystemState &System() {
  static auto *state = new SystemState();
  return *state;
}

int32_t SeamEnter(const char *function) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Seam &seam = TheSeam();
  // The call is counted before any failure is looked up, so failed calls count too. Numbers start
  // at 1: the first call of a function is call 1.
  const unsigned n = ++seam.calls[function];
  auto it = seam.failures.find(function);
  if (it == seam.failures.end()) return 0;
  auto hit = it->second.find(n);
  if (hit == it->second.end()) return 0;
  const int32_t code = hit->second;
  // Erasing the entry makes each scripted failure fire once; the next call with the same number
  // can no longer occur anyway.
  it->second.erase(hit);
  return code;
}

bool InsideAllocation(const void *p, size_t len) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  const auto addr = reinterpret_cast<uintptr_t>(p);
  auto &allocs = Allocations();
  // upper_bound gives the first block starting after addr, so only its predecessor can contain
  // addr. Blocks never overlap because they are live heap allocations.
  auto it = allocs.upper_bound(addr);
  if (it == allocs.begin()) return false;
  --it;
  // The len test comes first so that the unsigned subtraction cannot wrap. Example: a block at
  // 1000 of 64 bytes takes p = 1060 with len 4 (60 <= 60) but refuses len 5 (60 <= 59 fails). An
  // empty range at its end, p = 1064 with len 0, passes.
  return addr >= it->first && len <= it->second.len && addr - it->first <= it->second.len - len;
}

void *AllocBlock(uint32_t len, BlockKind kind) {
  // A zero length is refused before locking, so no block of size 0 ever enters the table.
  if (len == 0) return nullptr;
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return AllocBlockLocked(len, kind);
}

bool FreeBlock(void *p, BlockKind kind) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto &allocs = Allocations();
  auto it = allocs.find(reinterpret_cast<uintptr_t>(p));
  // A pointer of the other kind is refused and stays live, so its owner can still free it.
  if (p == nullptr || it == allocs.end() || it->second.kind != kind) return false;
  allocs.erase(it);
  ::operator delete(p, std::align_val_t(64));
  return true;
}

int LiveBlocks(BlockKind kind) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  int n = 0;
  for (const auto &a : Allocations()) n += a.second.kind == kind ? 1 : 0;
  return n;
}

void RecordSentStream(VDEC_CHN chn, const VIDEO_PACK_S &pack) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  TheSeam().sent_streams.push_back({chn, pack});
}

void RecordSentFrame(VENC_CHN chn, const VIDEO_FRAME_PACK_S &frame) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  TheSeam().sent_frames.push_back({chn, frame});
}

}  // namespace hbmedia

using hbmedia::GlobalMutex;
using hbmedia::SeamEnter;
using hbmedia::System;


extern "C" {

int32_t HB_SYS_Init(void) {
  HB_SEAM("HB_SYS_Init");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (System().sys_started) return HB_ERR_MEDIA_NOT_PERM;
  System().sys_started = true;
  return 0;
}

int32_t HB_SYS_Exit(void) {
  HB_SEAM("HB_SYS_Exit");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (!System().sys_started) return HB_ERR_MEDIA_NOT_INIT;
  // The pool must be stopped first. Clearing pool_configured means that after a new HB_SYS_Init
  // the pool needs HB_VP_SetConfig again before HB_VP_Init.
  if (System().pool_started) return HB_ERR_MEDIA_NOT_PERM;
  System().sys_started = false;
  System().pool_configured = false;
  return 0;
}

int32_t HB_SYS_Alloc(uint64_t *paddr, void **vaddr, uint32_t len) {
  HB_SEAM("HB_SYS_Alloc");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  // The size is recorded before any check, so rejected calls (null pointers, zero length, system
  // not started) also appear in AllocSizes.
  hbmedia::TheSeam().alloc_sizes.push_back(len);
  if (paddr == nullptr || vaddr == nullptr || len == 0) return HB_ERR_MEDIA_INVALID_PARAM;
  if (!System().sys_started) return HB_ERR_MEDIA_NOT_INIT;
  void *p = hbmedia::AllocBlockLocked(len, hbmedia::BlockKind::Media);
  if (p == nullptr) return HB_ERR_MEDIA_NOMEM;
  *vaddr = p;
  *paddr = reinterpret_cast<uintptr_t>(p);  // the stand-in maps memory one to one
  return 0;
}

int32_t HB_SYS_Free(uint64_t paddr, void *vaddr) {
  HB_SEAM("HB_SYS_Free");
  // The pair must be exactly what HB_SYS_Alloc returned, with paddr equal to the address. A
  // mismatch, an unknown pointer or an accelerator buffer all give HB_ERR_MEDIA_UNEXIST.
  if (paddr != reinterpret_cast<uintptr_t>(vaddr) ||
      !hbmedia::FreeBlock(vaddr, hbmedia::BlockKind::Media)) {
    return HB_ERR_MEDIA_UNEXIST;
  }
  return 0;
}

int32_t HB_SYS_CacheFlush(uint64_t paddr, void *vaddr, uint32_t len) {
  HB_SEAM("HB_SYS_CacheFlush");
  if (vaddr == nullptr || paddr != reinterpret_cast<uintptr_t>(vaddr) ||
      !hbmedia::InsideAllocation(vaddr, len)) {
    return HB_ERR_MEDIA_INVALID_PARAM;
  }
  return 0;  // the stand-in's memory is coherent
}

int32_t HB_VP_SetConfig(VP_CONFIG_S *VpConfig) {
  HB_SEAM("HB_VP_SetConfig");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  // Parameters are checked before the system state, so a bad configuration reports
  // HB_ERR_MEDIA_INVALID_PARAM even before HB_SYS_Init.
  if (VpConfig == nullptr || VpConfig->u32MaxPoolCnt == 0 ||
      VpConfig->u32MaxPoolCnt > HB_VP_MAX_POOLS) {
    return HB_ERR_MEDIA_INVALID_PARAM;
  }
  if (!System().sys_started) return HB_ERR_MEDIA_NOT_INIT;
  if (System().pool_started) return HB_ERR_MEDIA_NOT_PERM;
  System().pool_config = *VpConfig;
  System().pool_configured = true;
  return 0;
}

int32_t HB_VP_Init(void) {
  HB_SEAM("HB_VP_Init");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  // The required order is HB_SYS_Init, then HB_VP_SetConfig, then HB_VP_Init.
  if (!System().sys_started || !System().pool_configured) return HB_ERR_MEDIA_NOT_INIT;
  if (System().pool_started) return HB_ERR_MEDIA_NOT_PERM;
  System().pool_started = true;
  return 0;
}

int32_t HB_VP_Exit(void) {
  HB_SEAM("HB_VP_Exit");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (!System().pool_started) return HB_ERR_MEDIA_NOT_INIT;
  // The decoder and encoder modules start only while the pool runs (ChannelTable::ModuleInit), so
  // both must be uninitialised before the pool can stop.
  if (System().vdec_started || System().venc_started) return HB_ERR_MEDIA_NOT_PERM;
  System().pool_started = false;
  return 0;
}

}  // extern "C"

namespace hbmedia_test {

void Reset() {
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    hbmedia::Seam &seam = hbmedia::TheSeam();
    // Clearing the counts makes call numbers restart at 1, so failures scripted before a Reset are
    // discarded with them.
    seam.calls.clear();
    seam.failures.clear();
    seam.alloc_sizes.clear();
    seam.sent_streams.clear();
    seam.sent_frames.clear();
  }
  hbmedia::VencClearScripts();
  hbmedia::DnnClearSeam();
}

void FailNthCall(const std::string &function, unsigned n, int32_t code) {
  if (!hbmedia::KnownFunction(function)) {
    throw std::invalid_argument("not a media library function: " + function);
  }
  // SeamEnter treats code 0 as no failure, and call number 0 would aim at a call already made.
  if (n == 0 || code == 0) throw std::invalid_argument("call number and code must be non-zero");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  hbmedia::Seam &seam = hbmedia::TheSeam();
  // n counts from the calls made so far. With 3 calls recorded, n = 2 makes call 5 fail. Scripting
  // the same call twice keeps the last code.
  seam.failures[function][seam.calls[function] + n] = code;
}

unsigned CallCount(const std::string &function) {
  if (!hbmedia::KnownFunction(function)) {
    throw std::invalid_argument("not a media library function: " + function);
  }
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto &calls = hbmedia::TheSeam().calls;
  auto it = calls.find(function);
  // A function never called reads as 0, and no map entry is added for it.
  return it == calls.end() ? 0 : it->second;
}

int LiveAllocations() { return hbmedia::LiveBlocks(hbmedia::BlockKind::Media); }
int LiveDnnBuffers() { return hbmedia::LiveBlocks(hbmedia::BlockKind::Dnn); }

int LiveChannels() { return hbmedia::VdecLiveChannels() + hbmedia::VencLiveChannels(); }
int LiveHeldFrames() { return hbmedia::VdecHeldFrames(); }
int LiveHeldStreams() { return hbmedia::VencHeldStreams(); }

bool SystemStarted() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return System().sys_started;
}
bool PoolStarted() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return System().pool_started;
}
bool VdecModuleStarted() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return System().vdec_started;
}
bool VencModuleStarted() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return System().venc_started;
}

std::vector<uint32_t> AllocSizes() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  // The record is copied while the lock is held, so the caller's vector stays unchanged by later
  // calls.
  return hbmedia::TheSeam().alloc_sizes;
}

std::vector<SentStream> SentStreams() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return hbmedia::TheSeam().sent_streams;
}

std::vector<SentFrame> SentFrames() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return hbmedia::TheSeam().sent_frames;
}

VP_CONFIG_S PoolConfig() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return System().pool_config;
}

void ScriptEncoderPackets(VENC_CHN channel, const std::vector<std::vector<uint8_t>> &packets) {
  hbmedia::VencScriptPackets(channel, packets);
}

}  // namespace hbmedia_test
