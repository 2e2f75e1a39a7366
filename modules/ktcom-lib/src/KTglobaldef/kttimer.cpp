/*
 * Supplies the wall-clock and monotonic clock readings, and the timers built on them. Wall-clock
 * readings feed the log time stamps. Timers measure intervals on the monotonic clock through a
 * reader function, m_GetTime, held by each timer. SecTimer and MSecTimer set that reader in their
 * constructors and set it again after a copy or an assignment. CheckTimer::Check fires at most
 * once per interval for a caller that polls it, and MSecDelay only measures the time since its
 * last Reset.
 */
#include "KTglobaldef/kttimer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace TovraneSpace {

// Wall-clock seconds since the Unix epoch; this value jumps when the system time is set, unlike
// the Clock readers below.
uint64_t GetCurSec() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec);
}

// Example: tv_sec 5 and tv_usec 123456 give 5 * 1000 + 123 = 5123 ms.
uint64_t GetCurMSec() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

// Monotonic seconds are not moved by changes to the system time, which is why the timers measure
// intervals with them.
uint64_t GetCurClockSec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec);
}

uint64_t GetCurClockMSec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

namespace {
// localtime_r fills a struct owned by the caller, so threads calling this at the same time share
// no static buffer.
struct tm LocalTm(uint64_t sec) {
    time_t t = static_cast<time_t>(sec);
    struct tm tmv;
    localtime_r(&t, &tmv);
    return tmv;
}
}  // namespace

// buf must hold TIME_FORMAT_SIZE bytes. Example: wallMSec 1700000000042 gives the cached 14-digit
// local time of second 1700000000, followed by ".042".
void FormatMSecTimeStr(char* buf, uint64_t wallMSec) {
    // Every log line begins with this stamp: the calendar part is formatted once per
    // second and thread, only the milliseconds for each call.
    thread_local uint64_t cachedSec = UINT64_MAX;
    thread_local char cachedText[TIME_FORMAT_SIZE];
    thread_local size_t cachedLength = 0;
    const uint64_t sec = wallMSec / 1000;
    if (sec != cachedSec) {
        struct tm t = LocalTm(sec);
        const int n = snprintf(cachedText, sizeof(cachedText), "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900,
                               t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        // snprintf returns the length it wanted, so the stored length is clamped to what the
        // buffer holds; a negative result leaves the calendar part empty.
        cachedLength = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(cachedText) - 1);
        cachedSec = sec;
    }
    const unsigned ms = static_cast<unsigned>(wallMSec % 1000);
    memcpy(buf, cachedText, cachedLength);
    char* p = buf + cachedLength;
    // The four suffix characters and the terminator must fit. For example, 14 + 5 = 19 bytes; when
    // they don't fit, only the terminator is written.
    if (cachedLength + 5 <= TIME_FORMAT_SIZE) {
        p[0] = '.';
        // The digits are written by hand so the suffix always has three of them: ms 42 gives '0',
        // '4', '2'.
        p[1] = static_cast<char>('0' + ms / 100);
        p[2] = static_cast<char>('0' + ms / 10 % 10);
        p[3] = static_cast<char>('0' + ms % 10);
        p += 4;
    }
    *p = '\0';
}

void GetFormatMSecTimeStr(char* buf) { FormatMSecTimeStr(buf, GetCurMSec()); }

void GetFormatSecTimeStr(char* buf) {
    struct tm t = LocalTm(GetCurSec());
    snprintf(buf, TIME_FORMAT_SIZE, "%4d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void GetFormatDateStr(char* buf) {
    struct tm t = LocalTm(GetCurSec());
    snprintf(buf, TIME_FORMAT_SIZE, "%4d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// A process-wide counter guarded by a mutex: the first call returns 1, and each later call returns
// one more.
uint64_t GetNextSeq() {
    static std::mutex mtx;
    static uint64_t seq = 0;
    std::lock_guard<std::mutex> lock(mtx);
    return ++seq;
}

CheckTimer::CheckTimer(const std::string& name, int64_t interval)
    : m_Name(name), m_Interval(static_cast<uint64_t>(interval)) {}

// std::atomic has no copy constructor, so the stored start time is copied through load().
CheckTimer::CheckTimer(const CheckTimer& other)
    : m_GetTime(other.m_GetTime), m_Name(other.m_Name), m_Interval(other.m_Interval),
      m_PreTime(other.m_PreTime.load()) {}

CheckTimer& CheckTimer::operator=(const CheckTimer& other) {
    if (this != &other) {
        m_GetTime = other.m_GetTime;
        m_Name = other.m_Name;
        m_Interval = other.m_Interval;
        m_PreTime = other.m_PreTime.load();
    }
    return *this;
}

namespace {

// Time from the stored start to now; a clock that went back restarts the count at now.
uint64_t ElapsedSince(std::atomic<uint64_t>& pre_time, uint64_t now) {
    const uint64_t pre = pre_time.load();
    if (now < pre) {
        // Example: pre 5000 and now 4000 set the start to 4000 and return 0, so the next interval
        // counts from the jump.
        pre_time = now;
        return 0;
    }
    return now - pre;
}

}  // namespace

void CheckTimer::Reset() { m_PreTime = m_GetTime(); }

uint64_t CheckTimer::CalInterval() {
    return ElapsedSince(m_PreTime, m_GetTime());
}

bool CheckTimer::Check() {
    // An interval of 0 turns the timer off: Check never fires.
    if (m_Interval == 0) return false;
    // Example: interval 1000 and last reset at 5000. At 5999 the result is false; at 6000 it is
    // true and the start moves to now, so missed intervals are not made up.
    if (CalInterval() < m_Interval) return false;
    Reset();
    return true;
}

SecTimer::SecTimer(const std::string& name, uint64_t intervalSec)
    : CheckTimer(name, static_cast<int64_t>(intervalSec)) {
    // The base constructor cannot choose the clock, so the seconds reader is set here.
    m_GetTime = GetCurClockSec;
}
// The base copy takes the other object's reader; it is put back to the seconds clock here.
SecTimer::SecTimer(const SecTimer& other) : CheckTimer(other) { m_GetTime = GetCurClockSec; }
SecTimer& SecTimer::operator=(const SecTimer& other) {
    CheckTimer::operator=(other);
    m_GetTime = GetCurClockSec;
    return *this;
}

MSecTimer::MSecTimer(const std::string& name, uint64_t intervalMSec)
    : CheckTimer(name, static_cast<int64_t>(intervalMSec)) {
    m_GetTime = GetCurClockMSec;
}
MSecTimer::MSecTimer(const MSecTimer& other) : CheckTimer(other) { m_GetTime = GetCurClockMSec; }
MSecTimer& MSecTimer::operator=(const MSecTimer& other) {
    CheckTimer::operator=(other);
    m_GetTime = GetCurClockMSec;
    return *this;
}

// Counting starts at construction, so a delay created just before a step measures that step
// without a Reset.
MSecDelay::MSecDelay(const std::string& name) : m_Name(name), m_PreTime(GetCurClockMSec()) {}

void MSecDelay::Reset() { m_PreTime = GetCurClockMSec(); }

uint64_t MSecDelay::CalInterval() {
    return ElapsedSince(m_PreTime, GetCurClockMSec());
}

}  // namespace TovraneSpace
