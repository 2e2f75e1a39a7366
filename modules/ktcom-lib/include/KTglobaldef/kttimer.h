#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace TovraneSpace {

// Wall clock (time of day).
uint64_t GetCurSec();
uint64_t GetCurMSec();
// Monotonic clock (time since boot, never set back).
uint64_t GetCurClockSec();
uint64_t GetCurClockMSec();

// Local-time stamps into a caller buffer of at least 128 bytes (at most 128 written).
constexpr size_t TIME_FORMAT_SIZE = 128;
void GetFormatMSecTimeStr(char* buf);  // "%4d%02d%02d%02d%02d%02d.%03lu"
void GetFormatSecTimeStr(char* buf);   // "%4d%02d%02d%02d%02d%02d"
void GetFormatDateStr(char* buf);      // "%4d%02d%02d"
// The same from a given wall-clock value in milliseconds (for tests and dumps).
void FormatMSecTimeStr(char* buf, uint64_t wallMSec);

// Process-wide sequence number: 1, 2, 3, ... one per call.
uint64_t GetNextSeq();

using FuncGetTimer = std::function<uint64_t()>;

// Interval timer on a clock. Interval 0 never fires. Not started by construction
// (start time 0), so the first Check normally fires at once.
class CheckTimer {
public:
    CheckTimer(const std::string& name, int64_t interval);
    CheckTimer(const CheckTimer& other);
    CheckTimer& operator=(const CheckTimer& other);
    virtual ~CheckTimer() = default;

    void Reset();
    uint64_t CalInterval();
    bool Check();
    void SetInterval(uint64_t interval) { m_Interval = interval; }
    uint64_t GetInterval() const { return m_Interval; }
    const std::string& GetName() const { return m_Name; }

    // Replaces the clock (tests drive timers from a fake clock). Set before sharing.
    void SetClock(FuncGetTimer clock) { m_GetTime = std::move(clock); }

protected:
    FuncGetTimer m_GetTime;
    std::string m_Name;

private:
    uint64_t m_Interval;
    std::atomic<uint64_t> m_PreTime{0};
};

// Whole seconds of the monotonic clock.
class SecTimer : public CheckTimer {
public:
    SecTimer(const std::string& name, uint64_t intervalSec);
    SecTimer(const SecTimer& other);
    SecTimer& operator=(const SecTimer& other);
};

// Milliseconds of the monotonic clock.
class MSecTimer : public CheckTimer {
public:
    MSecTimer(const std::string& name, uint64_t intervalMSec);
    MSecTimer(const MSecTimer& other);
    MSecTimer& operator=(const MSecTimer& other);
};

// Named stopwatch on the monotonic millisecond clock; starts at construction.
// Printed into log lines as name=<ms>ms (followed by a space).
class MSecDelay {
public:
    explicit MSecDelay(const std::string& name);
    void Reset();
    uint64_t CalInterval();
    const std::string& GetName() const { return m_Name; }

private:
    std::string m_Name;
    std::atomic<uint64_t> m_PreTime{0};
};

}  // namespace TovraneSpace
