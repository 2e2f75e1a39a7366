// Channel table and module state shared by the decoder and encoder parts of the stand-in
// (not part of its interface).
#ifndef PALK_X3_HB_MEDIA_CHANNELS_H
#define PALK_X3_HB_MEDIA_CHANNELS_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hb_media.h"
#include "hb_media_internal.h"

namespace hbmedia {

// The channels of one module (`kCount` slots) and its started flag `kStarted` in System().
// `Channel` has a mutex `mu`, its attributes `attr` and a flag `receiving`.
template <typename Channel, int kCount, bool SystemState::*kStarted>
class ChannelTable {
 public:
  using Ptr = std::shared_ptr<Channel>;

  static bool Valid(int chn) { return chn >= 0 && chn < kCount; }

  // Looks up an existing channel; fills `code` when there is none.
  static Ptr Find(int chn, int32_t &code) {
    if (!Valid(chn)) {
      code = HB_ERR_MEDIA_INVALID_PARAM;
      return nullptr;
    }
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (!(System().*kStarted)) {
      code = HB_ERR_MEDIA_NOT_INIT;
      return nullptr;
    }
    Ptr ch = Slot(chn);
    code = ch ? 0 : HB_ERR_MEDIA_UNEXIST;
    return ch;
  }

  // Starts the module once the video pool runs.
  static int32_t ModuleInit() {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (!System().pool_started) return HB_ERR_MEDIA_NOT_INIT;
    if (System().*kStarted) return HB_ERR_MEDIA_NOT_PERM;
    System().*kStarted = true;
    return 0;
  }

  // Stops the module and destroys every channel.
  static int32_t ModuleUninit() {
    std::vector<Ptr> gone;  // released outside the lock
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (!(System().*kStarted)) return HB_ERR_MEDIA_NOT_INIT;
    for (int i = 0; i < kCount; ++i) {
      if (Slot(i)) gone.push_back(std::move(Slot(i)));
    }
    System().*kStarted = false;
    return 0;
  }

  // Puts a new channel into its free slot (`chn` already checked).
  static int32_t Add(int chn, Ptr ch) {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (!(System().*kStarted)) return HB_ERR_MEDIA_NOT_INIT;
    if (Slot(chn)) return HB_ERR_MEDIA_EXIST;
    Slot(chn) = std::move(ch);
    return 0;
  }

  static int32_t Destroy(int chn) {
    if (!Valid(chn)) return HB_ERR_MEDIA_INVALID_PARAM;
    Ptr gone;  // released outside the lock
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (!(System().*kStarted)) return HB_ERR_MEDIA_NOT_INIT;
    if (!Slot(chn)) return HB_ERR_MEDIA_UNEXIST;
    gone = std::move(Slot(chn));
    return 0;
  }

  template <typename Attr>
  static int32_t GetAttr(int chn, Attr *out) {
    if (out == nullptr) return HB_ERR_MEDIA_INVALID_PARAM;
    int32_t code = 0;
    Ptr ch = Find(chn, code);
    if (!ch) return code;
    std::lock_guard<std::mutex> lock(ch->mu);
    *out = ch->attr;
    return 0;
  }

  static int32_t SetReceiving(int chn, bool receiving) {
    int32_t code = 0;
    Ptr ch = Find(chn, code);
    if (!ch) return code;
    std::lock_guard<std::mutex> lock(ch->mu);
    ch->receiving = receiving;
    return 0;
  }

  static int Live() {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    int n = 0;
    for (int i = 0; i < kCount; ++i) n += Slot(i) ? 1 : 0;
    return n;
  }

  // Sums `count(channel)` over the live channels, each under its own lock.
  template <typename Count>
  static int Sum(Count count) {
    std::vector<Ptr> channels;
    {
      std::lock_guard<std::mutex> lock(GlobalMutex());
      for (int i = 0; i < kCount; ++i) {
        if (Slot(i)) channels.push_back(Slot(i));
      }
    }
    int n = 0;
    for (auto &ch : channels) {
      std::lock_guard<std::mutex> lock(ch->mu);
      n += count(*ch);
    }
    return n;
  }

 private:
  static Ptr &Slot(int chn) {
    static auto *table = new Ptr[kCount];
    return table[chn];
  }
};

}  // namespace hbmedia

#endif  // PALK_X3_HB_MEDIA_CHANNELS_H
