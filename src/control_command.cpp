/*
 * Carries out the board's control commands: setting the wall clock, and rebooting, which
 * UpgradeControl defers by one second on the parameter set's task queue. The member SetSystemTime
 * sets the clock by running the date and hwclock programs. The free SetSystemTime sets it through
 * a clock setter. That setter is process-wide state behind g_ClockSetterMutex: SetClockSetter
 * replaces it and SetClock reads it on each call.
 */
#include "control_command.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "KTglobaldef/KTlog.h"
#include "deep_learning_process_server.h"
#include "osal/command_runner.h"

using namespace TovraneSpace;

namespace {

// Guards g_ClockSetter; while that function is empty, SetClock falls back to settimeofday.
std::mutex g_ClockSetterMutex;
ClockSetterFunction g_ClockSetter;

// Copies the setter under the lock and calls it after releasing the lock, so a slow setter, or one
// that calls SetClockSetter itself, does not hold the mutex. errno is read right after
// settimeofday fails.
int SetClock(const timeval& time) {
    ClockSetterFunction setter;
    {
        std::lock_guard<std::mutex> lock(g_ClockSetterMutex);
        setter = g_ClockSetter;
    }
    if (setter) return setter(time);
    return settimeofday(&time, nullptr) == 0 ? 0 : errno;
}

// Fails when the value changes on its way into time_t and back, as a value above the range of a
// 32-bit time_t would, or when localtime_r cannot break it up.
bool LocalTime(uint64_t second, std::tm& out) {
    const time_t t = static_cast<time_t>(second);
    if (static_cast<uint64_t>(t) != second) return false;
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace

void SetClockSetter(ClockSetterFunction Setter) {
    std::lock_guard<std::mutex> lock(g_ClockSetterMutex);
    g_ClockSetter = std::move(Setter);
}

XXX_RESULT ControlCommand::SetSystemTime(int32_t /*TimeZone*/, uint32_t Second, uint32_t /*Microsecond*/) {
    std::tm tm {};
    if (!LocalTime(Second, tm)) {
        LogError << "SetSystemTime, cannot break time " << Second << " into local time" << streamEndl;
        return XXX_E_FAIL;
    }
    char text[1024];
    snprintf(text, sizeof(text), "%02d%02d%02d%02d%04d.%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_year + 1900, tm.tm_sec);
    const palk::CommandResult date = palk::RunCommand({"date", text});
    if (!date.Succeeded()) {
        LogError << "SetSystemTime, date result=" << date.wait_status << streamEndl;
    }
    // hwclock -w copies the system time to the hardware clock. It runs even when date failed; the
    // return value needs both programs to succeed.
    const palk::CommandResult hwclock = palk::RunCommand({"hwclock", "-w"});
    LogInfo << "SetSystemTime, system result=" << hwclock.wait_status << streamEndl;
    return date.Succeeded() && hwclock.Succeeded() ? XXX_OK : XXX_E_FAIL;
}

XXX_RESULT ControlCommand::GetFWVersion(char_t* /*VersionInfo*/, int32_t /*VersionBufferSize*/) { return XXX_OK; }

XXX_RESULT ControlCommand::UpgradeControl(VrdRunParameterSet* ParameterSet, int32_t /*UpgradeCommand*/,
                                          const uint8_t* /*SelfDefined*/, uint32_t /*SelfDefinedLength*/,
                                          uint8_t* /*SelfDefinedReplyData*/, uint32_t* SelfDefinedReplyDataLength) {
    if (SelfDefinedReplyDataLength != nullptr) *SelfDefinedReplyDataLength = 0;
    if (ParameterSet == nullptr || ParameterSet->TaskQueue == nullptr) {
        LogError << "UpgradeControl, no task queue to schedule the reboot" << streamEndl;
        return XXX_OK;
    }
    // The null argument fills the release-callback slot. ParameterSet is handed to RebootMachine,
    // which does not read it.
    ParameterSet->TaskQueue->Schedule1(1000000, static_cast<DELAY_TASK_FUNCTION1>(RebootMachine), nullptr,
                                       ParameterSet);
    return XXX_OK;
}

void StartApp(void_t* /*Param*/) {}

void StopApp(void_t* /*Param*/) {}

void RebootMachine(void_t* /*Param*/) {
    const palk::CommandResult result = palk::RunCommand({"reboot"});
    LogInfo << "RebootMachine, system result=" << result.wait_status << streamEndl;
}

XXX_RESULT SetSystemTime(int32_t /*TimeZone*/, uint64_t Second, uint32_t Microsecond) {
    // The value is taken in milliseconds here: only 0 to 999 pass, and 250 becomes tv_usec 250000
    // below.
    if (Microsecond >= 1000) {
        LogError << "SetSystemTime, millisecond out of range:" << Microsecond << streamEndl;
        return XXX_E_FAIL;
    }
    std::tm tm {};
    if (!LocalTime(Second, tm)) {
        LogError << "SetSystemTime, cannot break time " << static_cast<unsigned long>(Second) << " into local time"
                 << streamEndl;
        return XXX_E_FAIL;
    }
    char text[4096];
    // This text only goes to the log; the clock itself is set through SetClock.
    snprintf(text, sizeof(text), "date %04d-%02d-%02d %02d:%02d:%02d.%03u", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Microsecond);
    timeval time {};
    time.tv_sec = static_cast<time_t>(Second);
    time.tv_usec = static_cast<suseconds_t>(Microsecond) * 1000;
    const int error = SetClock(time);
    LogInfo << "SetSystemTime, set time:" << text << streamEndl;
    if (error != 0) {
        LogError << "SetSystemTime, failed to set the clock, errno=" << error << streamEndl;
        return XXX_E_FAIL;
    }
    return XXX_OK;
}
