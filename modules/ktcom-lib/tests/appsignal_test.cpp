// Crash dump pieces in-process: the frame lines, the time line, the ".bak" boundary,
// and the stop handler's flag.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sstream>
#include <string>

#include "KTglobaldef/appsignal.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/log/logfile.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

struct FrameCase {
    const char* symbol;
    const char* line;
};

TEST(CrashDump, FrameLines) {
    const FrameCase cases[] = {
        // A C++ function: module, " : ", demangled name, "+", offset, rest.
        {"/opt/palk/bin/palk(_ZN3Foo3barEi+0x1a) [0x55d0]", "\tstack dump [3]  /opt/palk/bin/palk : Foo::bar(int)+0x1a [0x55d0]\n"},
        // No function name: the module immediately followed by "+" and the offset.
        {"/lib/libc.so.6(+0x29d90) [0x7f00]", "\tstack dump [3]  /lib/libc.so.6+0x29d90 [0x7f00]\n"},
        // A name that is not mangled: written without a separator.
        {"/opt/palk/bin/palk(main+0x10) [0x1234]", "\tstack dump [3]  /opt/palk/bin/palkmain+0x10 [0x1234]\n"},
        // No parentheses: the whole text.
        {"[0xdeadbeef]", "\tstack dump [3]  [0xdeadbeef]\n"},
        // "(" after the "+": the whole text.
        {"a+b(c) [0x1]", "\tstack dump [3]  a+b(c) [0x1]\n"},
        // No ")" at all: the whole text.
        {"mod(_Z1fv+0x1", "\tstack dump [3]  mod(_Z1fv+0x1\n"},
    };
    for (const FrameCase& c : cases) {
        char out[512];
        const size_t n = FormatDumpFrame(out, sizeof(out), 3, c.symbol);
        EXPECT_EQ(std::string(out, n), c.line) << c.symbol;
    }
    // A name longer than any buffer is cut, never overrun.
    std::string huge = "m(_Z" + std::string(100000, 'a') + "+0x1) [0x2]";
    char small[64];
    const size_t n = FormatDumpFrame(small, sizeof(small), 12, huge.c_str());
    EXPECT_EQ(n, sizeof(small) - 1);
    EXPECT_EQ(std::string(small, 19), "\tstack dump [12]  m");
}

// The symbol texts are made without backtrace_symbols (which allocates), to the letter
// of what it writes.
TEST(CrashDump, SymbolTextAsBacktraceSymbolsWritesIt) {
    void* frames[24];
    int n = backtrace(frames, 20);
    ASSERT_GT(n, 2);
    frames[n++] = nullptr;
    frames[n++] = reinterpret_cast<void*>(&strlen);
    frames[n++] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&FormatDumpFrame) + 3);
    char** expected = backtrace_symbols(frames, n);
    ASSERT_NE(expected, nullptr);
    for (int i = 0; i < n; ++i) {
        char got[1024];
        FormatSymbolText(got, sizeof(got), frames[i]);
        EXPECT_STREQ(got, expected[i]) << i;
    }
    free(expected);
}

TEST(CrashDump, TimeLineMatchesTheLogStamp) {
    for (uint64_t ms : {0ull, 951782400007ull, 1646384703007ull, 1767225599999ull, 4102444800123ull}) {
        time_t secs = static_cast<time_t>(ms / 1000);
        struct tm local;
        ASSERT_NE(localtime_r(&secs, &local), nullptr);
        char expected[TIME_FORMAT_SIZE];
        FormatMSecTimeStr(expected, ms);
        char got[32];
        const size_t n = FormatStampSafe(got, ms, local.tm_gmtoff);
        EXPECT_EQ(std::string(got, n), expected) << ms;
    }
}

class DumpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Dir = fwtest::MakeTempDir("dump");
        PrepareCrashDump(m_Dir + "/palk");
    }
    void TearDown() override { fwtest::RemoveTree(m_Dir); }
    std::string Dump() const { return m_Dir + "/palk.dump"; }
    void Fill(size_t size) {
        std::ofstream out(Dump(), std::ios::binary);
        out << std::string(size, 'x');
    }
    std::string m_Dir;
};

TEST_F(DumpFileTest, BlockFormat) {
    ASSERT_STREQ(GetCrashDumpPath(), Dump().c_str());
    ASSERT_TRUE(WriteCrashDump());
    const std::string text = fwtest::ReadFile(Dump());
    std::istringstream in(text);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(fwtest::Like(line, "@@@@@@@@@@@@@@.@@@ pid=" + std::to_string(getpid()))) << line;
    int frames = 0;
    while (std::getline(in, line) && !line.empty()) {
        EXPECT_EQ(line.rfind("\tstack dump [" + std::to_string(frames) + "]  ", 0), 0u) << line;
        ++frames;
    }
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, 50);
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(DumpFileTest, OversizeMovesToBakAtTheBoundary) {
    const size_t limit = static_cast<size_t>(kCrashDumpMaxSize);
    Fill(limit);
    ASSERT_TRUE(WriteCrashDump());
    EXPECT_FALSE(fwtest::FileExists(Dump() + ".bak"));
    EXPECT_GT(fwtest::ReadFile(Dump()).size(), limit);  // appended

    Fill(limit + 1);
    {
        std::ofstream old(Dump() + ".bak");
        old << "older";
    }
    ASSERT_TRUE(WriteCrashDump());
    EXPECT_EQ(fwtest::ReadFile(Dump() + ".bak").size(), limit + 1);  // an older ".bak" replaced
    const std::string fresh = fwtest::ReadFile(Dump());
    EXPECT_TRUE(fwtest::Like(fresh.substr(0, 18), "@@@@@@@@@@@@@@.@@@")) << fresh.substr(0, 40);
}

TEST_F(DumpFileTest, UnopenableDumpWritesNothing) {
    PrepareCrashDump(m_Dir + "/missing-dir/palk");
    EXPECT_FALSE(WriteCrashDump());
}

// The stop handler only records the signal and clears the run flag.
TEST(StopSignal, HandlerRecordsAndClearsRunFlag) {
    InitContainer& ic = InitContainer::Instance();
    EXPECT_EQ(TakeStopSignal(), 0);
    SigAppExit(SIGUSR1);
    EXPECT_FALSE(ic.m_AppRun.load());
    EXPECT_EQ(TakeStopSignal(), SIGUSR1);
    EXPECT_EQ(TakeStopSignal(), 0);
    ic.m_AppRun = true;
}

// The crash handler's log flush: straight writes, never an unbounded wait.
class HoldableLogFile : public LogFile {
public:
    using LogFile::LogFile;
    std::mutex& FileLock() { return m_FileMutex; }
};

BaseBuffer* PoolLine(const std::string& text) {
    BaseBuffer* b = GetLineBufferPool().GetObject();
    b->append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return b;
}

TEST(CrashWrite, WritesBufferedAndQueuedLinesAndGivesUpOnABusyLock) {
    fwtest::ScopedLogRoot root;
    // Lines the crash path takes out are not given back to the pool: the test owns them.
    std::vector<std::unique_ptr<LineBuffer>> kept;
    HoldableLogFile f("crash");
    f.SetMaxFilesize(1 << 20);
    BaseBuffer* first = PoolLine("first\n");
    ASSERT_TRUE(f.AddStream(first));
    f.Check();  // opens the file; the line may still sit in the stdio buffer
    for (const char* text : {"second\n", "third\n"}) {
        kept.emplace_back(new LineBuffer());
        kept.back()->append(reinterpret_cast<const uint8_t*>(text), strlen(text));
        BaseBuffer* b = kept.back().get();
        ASSERT_TRUE(f.AddStream(b));
    }

    std::atomic<int> stage{0};
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(f.FileLock());
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
    });
    while (stage.load() != 1) std::this_thread::yield();
    EXPECT_FALSE(f.CrashWrite(5));  // busy: gives up instead of waiting
    EXPECT_EQ(f.GetQueNum(), 2u);
    stage = 2;
    holder.join();

    EXPECT_TRUE(f.CrashWrite(0));
    EXPECT_EQ(f.GetQueNum(), 0u);
    EXPECT_EQ(fwtest::ReadFile(root.FilePath("crash")), "first\nsecond\nthird\n");

    // A file never opened is left alone (opening would allocate).
    HoldableLogFile never("never");
    BaseBuffer* line = PoolLine("queued\n");
    ASSERT_TRUE(never.AddStream(line));
    EXPECT_TRUE(never.CrashWrite(0));
    EXPECT_FALSE(fwtest::FileExists(root.FilePath("never")));
}

TEST(Container, WaitSystem) {
    fwtest::ScopedLogRoot root;
    InitContainer& ic = InitContainer::Instance();
    ic.WaitSystem(0);  // the system has been up for more than 0 s
    ic.m_AppRun = false;
    ic.WaitSystem(INT64_MAX);  // returns at once, without a line
    ic.m_AppRun = true;
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    EXPECT_EQ(fwtest::CountLines(run), 1u) << run;
    EXPECT_NE(run.find("#SystemStart(s)="), std::string::npos) << run;
}

TEST(StopSignal, CrashSignalsInAscendingOrder) {
    const int expected[] = {6, 7, 8, 11, 31};
    for (int i = 0; i < kSignalsCoreNum; ++i) EXPECT_EQ(SignalsCore[i], expected[i]);
}

}  // namespace
