/*
 * Handles stop and crash signals, and writes crash dumps using only work meant to be done inside a
 * signal handler. A stop signal is recorded in an atomic and clears the container's run flag;
 * TakeStopSignal later hands the number over once. PrepareCrashDump must run before any crash. It
 * fixes the dump and backup paths, allocates the demangling buffer, caches the UTC offset and runs
 * backtrace once, so SigAppCore only formats into static buffers and writes with plain system
 * calls. Each dump block is a local time stamp and pid line, one line per stack frame, and a blank
 * line.
 */
#include "KTglobaldef/appsignal.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "KTglobaldef/initcontainer.h"
#include "fd_write.h"
#include "KTglobaldef/log/logfile.h"

namespace TovraneSpace {

const int SignalsCore[kSignalsCoreNum] = {SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

namespace {

// Holds the latest stop signal number until TakeStopSignal swaps it back to 0.
std::atomic<int> g_StopSignal{0};
// Set first thing in SigAppCore and read through CrashInProgress.
std::atomic<bool> g_Crashing{false};
static_assert(std::atomic<int>::is_always_lock_free, "stop flag must be lock-free");

constexpr int kMaxFrames = 50;
constexpr size_t kPathCap = 4096 + 16;
constexpr size_t kNameCap = 8192;
constexpr size_t kLineCap = 32768;

// Made by PrepareCrashDump; the handler only reads them (and the demangling buffer,
// which __cxa_demangle may enlarge).
char g_DumpPath[kPathCap];
char g_BakPath[kPathCap];
char g_Mangled[kNameCap];
char g_Line[kLineCap];
char g_Symbol[kNameCap];
char* g_Demangled = nullptr;
size_t g_DemangledLen = 0;
// Refreshed once a second by the main loop, so a daylight-saving change reaches it.
std::atomic<long> g_GmtOff{0};
static_assert(std::atomic<long>::is_always_lock_free, "offset must be lock-free");

// Bounded appending into a character buffer that always stays terminated.
struct Out {
    char* buf;
    size_t cap;
    size_t len = 0;
    Out(char* b, size_t c) : buf(b), cap(c) { if (cap > 0) buf[0] = '\0'; }
    void Put(const char* s, size_t n) {
        if (cap == 0) return;
        // One byte is always kept for the terminator, and longer input is cut. For example, cap 8
        // with 5 bytes used accepts 2 more.
        size_t room = cap - 1 - len;
        if (n > room) n = room;
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void Put(const char* s) { Put(s, strlen(s)); }
    // "0x" and lowercase hexadecimal digits, as printf's %#lx and %p write them.
    void Hex(uintptr_t v) {
        // Digits are made least significant first and then written in reverse; zero still gives
        // one digit, "0x0".
        char tmp[2 + 2 * sizeof(uintptr_t)];
        int n = 0;
        do {
            tmp[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        Put("0x");
        for (int i = n - 1; i >= 0; --i) Put(&tmp[i], 1);
    }
    // Width is a minimum number of digits, padded with leading zeros: 7 with width 2 gives "07",
    // and 2024 with width 2 stays "2024".
    void Num(uint64_t v, int width) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 24);
        while (n < width && n < 24) tmp[n++] = '0';
        char rev[24];
        for (int i = 0; i < n; ++i) rev[i] = tmp[n - 1 - i];
        Put(rev, static_cast<size_t>(n));
    }
};

// Days since 1970-01-01 to year, month, day (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // The epoch is moved to March 1 of year 0 so leap days fall at the end of a year. An era is a
    // 400-year cycle of 146097 days, and the negative branch makes the division round down. Trace
    // for z 0: z becomes 719468, era 4, doe 135080, yoe 369, y 1969, doy 306, mp 10, d 1, m 1, and
    // y becomes 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

// Formats one frame as module(symbol+offset) [address], for example "lib.so(f+0x10) [0x1010]" for
// symbol f at 0x1000 and address 0x1010. With no module name, only "[address]" is written. An
// address below the base is written with "-". A frame with no symbol, in a module loaded at base
// 0, gets empty parentheses.
size_t FormatSymbolText(char* out, size_t cap, void* addr) {
    Out o(out, cap);
    Dl_info info;
    memset(&info, 0, sizeof(info));
    struct link_map* map = nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    if (dladdr1(addr, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0') {
        // Without a symbol the offset is taken from the module's load address.
        uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_saddr);
        if (info.dli_sname == nullptr) base = map != nullptr ? static_cast<uintptr_t>(map->l_addr) : 0;
        o.Put(info.dli_fname);
        o.Put("(");
        if (info.dli_sname != nullptr) o.Put(info.dli_sname);
        if (info.dli_sname != nullptr || base != 0) {
            if (a >= base) {
                o.Put("+");
                if (a - base == 0) o.Put("0"); else o.Hex(a - base);
            } else {
                o.Put("-");
                o.Hex(base - a);
            }
        }
        o.Put(") [");
    } else {
        o.Put("[");
    }
    if (a == 0) o.Put("(nil)"); else o.Hex(a);
    o.Put("]");
    return o.len;
}

// This does only atomic stores, so it can serve as a signal handler; the signal number waits for
// TakeStopSignal.
void SigAppExit(int sig) {
    g_StopSignal.store(sig);
    InitContainer::Instance().m_AppRun.store(false);
}

int TakeStopSignal() { return g_StopSignal.exchange(0); }

// _exit skips atexit handlers and static destructors, so the log file thread is asked to flush
// first; the exit status is 255.
void FatalExit() {
    FileThread::Instance().ForceFlush();
    _exit(255);
}

// Writes YYYYMMDDhhmmss.mmm in local time from wall milliseconds and a cached offset, without
// calling localtime. For example, wallMSec 1500 with offset 3600 gives secs 3601, days 0 and rem
// 3601, which is "19700101010001.500". The buffer must hold 32 bytes, and a year before 0 prints
// as 0000.
size_t FormatStampSafe(char* buf, uint64_t wallMSec, long gmtOffSec) {
    const int64_t secs = static_cast<int64_t>(wallMSec / 1000) + gmtOffSec;
    const uint64_t ms = wallMSec % 1000;
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // Integer division truncates toward zero, so a negative count is moved to the previous day
    // with a positive remainder: secs -1 gives days -1 and rem 86399.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    Out o(buf, 32);
    o.Num(static_cast<uint64_t>(y < 0 ? 0 : y), 4);
    o.Num(m, 2);
    o.Num(d, 2);
    o.Num(static_cast<uint64_t>(rem / 3600), 2);
    o.Num(static_cast<uint64_t>(rem % 3600 / 60), 2);
    o.Num(static_cast<uint64_t>(rem % 60), 2);
    o.Put(".");
    o.Num(ms, 3);
    return o.len;
}

// Splits "module(name+offset)rest" and writes "module : demangled+offset rest" when the name
// demangles. Otherwise it writes the pieces back with the name as it was. For example,
// "a.out(_Z3foov+0x10) [0x1]" at index 2 becomes "\tstack dump [2]  a.out : foo()+0x10 [0x1]".
// Text without '(' before '+' before ')' is copied as it stands.
size_t FormatDumpFrame(char* out, size_t cap, int index, const char* symbol) {
    Out o(out, cap);
    o.Put("\tstack dump [");
    o.Num(static_cast<uint64_t>(index < 0 ? 0 : index), 1);
    o.Put("]  ");
    if (symbol == nullptr) symbol = "";
    // The last "(" and "+" before the first ")".
    const char* open = nullptr;
    const char* plus = nullptr;
    const char* close = nullptr;
    for (const char* p = symbol; *p != '\0'; ++p) {
        if (*p == '(') open = p;
        else if (*p == '+') plus = p;
        else if (*p == ')') {
            close = p;
            break;
        }
    }
    if (close == nullptr || open == nullptr || plus == nullptr || open > plus) {
        o.Put(symbol);
        o.Put("\n");
        return o.len;
    }
    const char* module = symbol;
    const size_t moduleLen = static_cast<size_t>(open - symbol);
    const char* name = open + 1;
    const size_t nameLen = static_cast<size_t>(plus - name);
    const char* offset = plus + 1;
    const size_t offsetLen = static_cast<size_t>(close - offset);
    const char* rest = close + 1;

    const char* demangled = nullptr;
    // An empty name, as in "lib.so(+0x5)", and a name too long for g_Mangled are written without
    // demangling.
    if (nameLen > 0 && nameLen < kNameCap) {
        memcpy(g_Mangled, name, nameLen);
        g_Mangled[nameLen] = '\0';
        int status = -1;
        // The buffer was made in advance; should a name not fit, the library
        // enlarges it and answers the new one, which is kept for the next frame.
        char* res = abi::__cxa_demangle(g_Mangled, g_Demangled, &g_DemangledLen, &status);
        if (res != nullptr) g_Demangled = res;
        if (status == 0 && res != nullptr) demangled = res;
    }
    o.Put(module, moduleLen);
    if (demangled != nullptr) {
        o.Put(" : ");
        o.Put(demangled);
    } else {
        o.Put(name, nameLen);
    }
    o.Put("+");
    o.Put(offset, offsetLen);
    o.Put(rest);
    o.Put("\n");
    return o.len;
}

// The paths are built with Out, so a very long executable path is cut at kPathCap. The backup path
// is the dump path plus ".bak". A second call keeps the demangling buffer it already has.
void PrepareCrashDump(const std::string& exeFull) {
    Out dump(g_DumpPath, kPathCap);
    dump.Put(exeFull.c_str());
    dump.Put(".dump");
    Out bak(g_BakPath, kPathCap);
    bak.Put(g_DumpPath);
    bak.Put(".bak");
    if (g_Demangled == nullptr) {
        g_DemangledLen = 64 * 1024;
        g_Demangled = static_cast<char*>(malloc(g_DemangledLen));
        if (g_Demangled == nullptr) g_DemangledLen = 0;
    }
    RefreshCrashDumpLocalTime();
    // The first back-trace loads the unwinder's library; later ones only read it.
    void* frames[4];
    backtrace(frames, 4);
}

// A failed conversion leaves the previous offset in place; WriteCrashBlock reads whatever value is
// stored last.
void RefreshCrashDumpLocalTime() {
    time_t now = time(nullptr);
    struct tm tmLocal;
    if (localtime_r(&now, &tmLocal) != nullptr) g_GmtOff.store(tmLocal.tm_gmtoff);
}

const char* GetCrashDumpPath() { return g_DumpPath; }

namespace {
// Frames of the crash handler's own back-trace (taken in the handler, so that frame 0
// is the handler itself).
void* g_Frames[kMaxFrames];

// Returns false without writing when PrepareCrashDump never ran, because the path is empty, or
// when the file cannot be opened. A dump larger than kCrashDumpMaxSize is first renamed over the
// backup, so at most two dump files exist.
bool WriteCrashBlock(void* const* frames, int n) {
    if (g_DumpPath[0] == '\0') return false;
    struct stat st;
    if (stat(g_DumpPath, &st) == 0 && st.st_size > kCrashDumpMaxSize) rename(g_DumpPath, g_BakPath);
    const int fd = open(g_DumpPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;

    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // Example: tv_sec 10 and tv_nsec 250000000 give 10250 ms.
    const uint64_t wallMs = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    {
        Out o(g_Line, kLineCap);
        char stamp[32];
        o.Put(stamp, FormatStampSafe(stamp, wallMs, g_GmtOff.load()));
        o.Put(" pid=");
        o.Num(static_cast<uint64_t>(getpid()), 1);
        o.Put("\n");
        WriteAllFd(fd, g_Line, o.len);
    }

    for (int i = 0; i < n; ++i) {
        // FormatDumpFrame reads g_Symbol while it writes g_Line, so these must stay two different
        // buffers.
        FormatSymbolText(g_Symbol, kNameCap, frames[i]);
        WriteAllFd(fd, g_Line, FormatDumpFrame(g_Line, kLineCap, i, g_Symbol));
    }
    WriteAllFd(fd, "\n", 1);
    close(fd);
    return true;
}
}  // namespace

// Writes a block for the caller's own stack, outside any signal; the frames go on the local stack
// instead of g_Frames.
bool WriteCrashDump() {
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    return WriteCrashBlock(frames, n);
}

bool CrashInProgress() { return g_Crashing.load(); }

void SigAppCore(int sig, siginfo_t* /*info*/, void* /*context*/) {
    // The stamp stops first: should the rest of this handler hang (demangling
    // allocates inside the C++ library), the supervisor still restarts the process.
    g_Crashing.store(true);
    // The default action is restored before anything else, so the raise at the end, or a second
    // fault inside this handler, ends the process with the original signal.
    struct sigaction dfl;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    const int frames = backtrace(g_Frames, kMaxFrames);
    // When no dump could be written, the handler returns without flushing or raising, with the
    // default action already in place.
    if (!WriteCrashBlock(g_Frames, frames)) return;
    FileThread::Instance().CrashFlush();
    raise(sig);
}

}  // namespace TovraneSpace
