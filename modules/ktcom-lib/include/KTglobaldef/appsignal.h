#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace TovraneSpace {

// The crash signals, in ascending order: SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS.
constexpr int kSignalsCoreNum = 5;
extern const int SignalsCore[kSignalsCoreNum];

// Dump files beyond this size are moved to "<dump>.bak" before the next crash block.
constexpr long kCrashDumpMaxSize = 5242880;

// SIGUSR1: records the signal and clears the container's run flag, nothing else
// (the main loop writes the log line).
void SigAppExit(int sig);
// The signal SigAppExit recorded since the last call, 0 when none.
int TakeStopSignal();

// Ends the process on a fatal condition so that the supervisor restarts it: the log
// queues are written out first (each file's lock waited for a bounded time), then
// _exit(255), the status exit(-1) gives, without running static destructors under
// live threads. Log the reason before calling it.
[[noreturn]] void FatalExit();

// Crash signals: appends a block to the dump file next to the executable, writes out
// the log files and raises the signal again with its default action.
void SigAppCore(int sig, siginfo_t* info, void* context);
// True once the crash handler has begun; the main loop then no longer stamps.
bool CrashInProgress();

// Everything the crash handler needs, made before it can run: the dump and ".bak"
// paths from the executable's full path, the demangling buffer, the local-time offset,
// and one back-trace so that its library is loaded.
void PrepareCrashDump(const std::string& exeFull);
// Re-reads the local-time offset of the dump's time line (the main loop calls it once
// a second, so a daylight-saving change is followed).
void RefreshCrashDumpLocalTime();
// The dump file's path ("" before PrepareCrashDump).
const char* GetCrashDumpPath();

// Appends one crash block (time line with pid, frames, empty line) to the dump file,
// moving an oversized file to ".bak" first. False when the dump file cannot be opened.
// The handler's body without the log flush and the re-raise; the back-trace is taken
// here, so its frame 0 is this function (the handler's own dump begins with the handler).
bool WriteCrashDump();

// The symbol text of a code address, as backtrace_symbols writes it
// ("module(name+0xoff) [0xaddr]", "module(+0xoff) [0xaddr]" or "[0xaddr]"), made
// without allocating. Answers the length written (cut to cap - 1).
size_t FormatSymbolText(char* out, size_t cap, void* addr);

// One frame line of a dump ("\tstack dump [i]  ..." and a newline) from the symbol
// text of a frame, into out (at most cap bytes, always terminated). Answers
// the length written.
size_t FormatDumpFrame(char* out, size_t cap, int index, const char* symbol);

// "%4d%02d%02d%02d%02d%02d.%03lu" of a wall-clock time in milliseconds shifted by a
// local-time offset in seconds, without locale, time-zone lock or allocation. buf
// holds at least 32 bytes.
size_t FormatStampSafe(char* buf, uint64_t wallMSec, long gmtOffSec);

}  // namespace TovraneSpace
