#include "frame_form_type.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "KTglobaldef/kttimer.h"

namespace {

std::atomic<MSecClockReader> g_WallClock{nullptr};
std::atomic<MSecClockReader> g_MonotonicClock{nullptr};
std::atomic<MSecPause> g_Pause{nullptr};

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

void PipelinePause(uint64_t Milliseconds) {
    MSecPause pause = g_Pause.load();
    if (pause != nullptr) {
        pause(Milliseconds);
        return;
    }
    timespec rest{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000};
    // A sleep interrupted by a signal is resumed for what is left.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void SetPipelinePause(MSecPause Pause) { g_Pause.store(Pause); }

uint64_t SlaveFrameTimeOnOurClock(uint64_t ReceiveTime, uint64_t SlaveSendTime, uint64_t SlaveFrameTime) {
    // The two boards' clocks need not agree, so the slave's stamps are not compared with
    // ours; only their difference is used: how long the slave held its frame before it
    // sent the result. Taken off our receive time, that leaves when the slave's sensor
    // frame arrived, on our clock, as the alignment compares it with our own frames'
    // arrival. A slave slower than the frame period would otherwise be paired frames
    // late. A difference that cannot be a holding time (a stamp missing, a frame stamped
    // after its send, or one held past a form's time-out) leaves the receive time.
    if (SlaveFrameTime == 0 || SlaveSendTime < SlaveFrameTime) return ReceiveTime;
    const uint64_t held = SlaveSendTime - SlaveFrameTime;
    if (held > kSlaveResultMaxHoldMs || held > ReceiveTime) return ReceiveTime;
    return ReceiveTime - held;
}
