#include "frame_form_type.h"

#include <atomic>

#include "KTglobaldef/kttimer.h"

namespace {

std::atomic<MSecClockReader> g_WallClock{nullptr};
std::atomic<MSecClockReader> g_MonotonicClock{nullptr};

}  // namespace

uint64_t GetTime() {
    MSecClockReader reader = g_WallClock.load();
    return reader != nullptr ? reader() : TovraneSpace::GetCurMSec();
}

uint64_t GetMonotonicTime() {
    MSecClockReader reader = g_MonotonicClock.load();
    return reader != nullptr ? reader() : TovraneSpace::GetCurClockMSec();
}

void SetPipelineClocks(MSecClockReader Wall, MSecClockReader Monotonic) {
    g_WallClock.store(Wall);
    g_MonotonicClock.store(Monotonic);
}
