// Log line streams: formatter table, line format, line limit, queues, pool, and the
// file thread draining lines written from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/log/logstream.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

// Lines and keys from a static initialiser of this file, which runs before the
// framework's own source files have initialised: the pool, the files and the
// registries are built on first use.
struct EarlyUser {
    // Runs during static initialisation. The queue count is read right after one Debugstream line,
    // so a value of 1 shows the line was queued rather than written at once. The index that
    // ConfigRegister returns is the handle that GetIntConfig().Get later reads the value 42 back
    // with.
    EarlyUser() {
        Debugstream() << "logged before main" << streamEndl;
        queued = Debugstream::LogRunFile().GetQueNum();
        keyIndex = ConfigRegister("/early/key", 42, false);
    }
    size_t queued = 0;
    size_t keyIndex = 0;
} g_early;

TEST(StaticInit, LoggingAndRegistrationBeforeMain) {
    EXPECT_EQ(g_early.queued, 1u);
    EXPECT_EQ(GetIntConfig().Get(g_early.keyIndex), 42);
    EXPECT_EQ(GetIntConfig().Get(GetLogConfigKeys().runSize), 20971520);
    EXPECT_EQ(GetStringConfig().Get(GetLogConfigKeys().path), "/userdata/log");
    // The file thread was registered with the container during static initialisation.
    const auto& list = InitContainer::Instance().GetInitList();
    // The list holds component pointers, so the check compares against the address of the
    // FileThread singleton.
    EXPECT_NE(std::find(list.begin(), list.end(), &FileThread::Instance()), list.end());
}

// A line stream that keeps its line: lets a test read what the operators appended.
class TextStream : public LineStream {
public:
    void Flush() override {}
    // Copies Length() bytes rather than reading up to a NUL. It returns "" once the buffer has
    // been moved away by assignment or copy and GetBuffer is null.
    std::string Text() const {
        BaseBuffer* b = GetBuffer();
        if (b == nullptr) return "";
        return std::string(reinterpret_cast<const char*>(b->GetData()), b->Length());
    }
};

// Builds the expected text with the C library's own %f, so the long digit string of 1e38f matches
// what this platform prints.
std::string Printf(const char* fmt, double v) {
    char buf[128];
    snprintf(buf, sizeof(buf), fmt, v);
    return buf;
}

using fwtest::Like;

// Each call formats one value on a fresh stream, so every case starts from an empty line taken
// from the pool.
template <typename T>
std::string Fmt(T&& v) {
    TextStream s;
    s << std::forward<T>(v);
    return s.Text();
}

TEST(LogFormatter, Table) {
    struct Case {
        std::string got;
        std::string want;
    };
    const KTErrorDef err(ErrorGlobal, 3, "Config not exist");
    // Five bytes with a NUL in the middle; the expected "ab" shows the formatter stops at the
    // first NUL.
    const std::string withNul("ab\0cd", 5);
    const uint8_t u8text[] = "raw";
    const int8_t s8text[] = "signed";
    // Both char types print as numbers ('A' gives 65). A float prints in fixed form with six
    // decimals, a double in exponent form, and bools as words. The 1e38f case expects only the
    // first 31 characters of the %f text.
    const std::vector<Case> cases = {
        {Fmt(static_cast<int8_t>(-1)), "-1"},
        {Fmt(static_cast<uint8_t>(200)), "200"},
        {Fmt('A'), "65"},
        {Fmt(static_cast<int16_t>(-300)), "-300"},
        {Fmt(static_cast<uint16_t>(65535)), "65535"},
        {Fmt(INT_MIN), "-2147483648"},
        {Fmt(UINT_MAX), "4294967295"},
        {Fmt(static_cast<int64_t>(LLONG_MIN)), "-9223372036854775808"},
        {Fmt(static_cast<uint64_t>(ULLONG_MAX)), "18446744073709551615"},
        {Fmt(static_cast<unsigned long>(42)), "42"},
        {Fmt(3.5f), "3.500000"},
        {Fmt(3.5), "3.500000e+00"},
        {Fmt(1e38f), Printf("%f", static_cast<double>(1e38f)).substr(0, 31)},
        {Fmt(true), "true"},
        {Fmt(false), "false"},
        {Fmt(err), "errSrc=1,errNo=3,errInfo=Config not exist"},
        {Fmt(withNul), "ab"},
        {Fmt("literal"), "literal"},
        {Fmt(std::string("text")), "text"},
        {Fmt(static_cast<const uint8_t*>(u8text)), "raw"},
        {Fmt(static_cast<const int8_t*>(s8text)), "signed"},
        {Fmt(streamEndl), "\n"},
    };
    // The streamed index names the failing row, since all rows share one EXPECT.
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

TEST(LogFormatter, TimeStampAndStopwatch) {
    // The timestamp is 14 digits, a dot and 3 digits, the same shape FormatMSecTimeStr writes.
    EXPECT_TRUE(Like(Fmt(streamTime), "@@@@@@@@@@@@@@.@@@"));
    MSecDelay delay("InitOneDelay");
    const std::string first = Fmt(delay);
    ASSERT_TRUE(Like(first, "InitOneDelay=*ms "));
    const std::string second = Fmt(delay);
    ASSERT_TRUE(Like(second, "InitOneDelay=*ms "));
    // "InitOneDelay=" is 13 characters, so substr(13) starts at the number, and stoull stops at
    // "ms". The second reading is not smaller than the first, so formatting does not restart the
    // stopwatch.
    EXPECT_GE(std::stoull(second.substr(13)), std::stoull(first.substr(13)));  // not restarted
}

TEST(LogFormatter, FixedTimeStamp) {
    // 4 March 2022 09:05:03.007 local time.
    struct tm t = {};
    t.tm_year = 122;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    // -1 lets mktime decide whether daylight saving applies, so base is the right epoch second for
    // that local time.
    t.tm_isdst = -1;
    const uint64_t base = static_cast<uint64_t>(mktime(&t)) * 1000;
    // The calendar part is kept per second: the rows move within a second, across its
    // end, and back to an earlier second.
    const struct {
        uint64_t ms;
        const char* text;
    } rows[] = {
        {base + 7, "20220304090503.007"},   {base + 999, "20220304090503.999"},
        {base + 1000, "20220304090504.000"}, {base + 61042, "20220304090604.042"},
        {base + 0, "20220304090503.000"},
    };
    // Row base+61042 is 61 s and 42 ms later, which gives 09:06:04.042. The last row goes back to
    // base to show the kept calendar part is rebuilt for an earlier second.
    for (const auto& row : rows) {
        char buf[TIME_FORMAT_SIZE];
        FormatMSecTimeStr(buf, row.ms);
        // The streamed offset from base names the failing row.
        EXPECT_STREQ(buf, row.text) << row.ms - base;
    }
}

// An empty std::string is not appended: a message goes to stdout and the text already in the line
// is kept.
TEST(LogFormatter, EmptyTextIsRefusedWithMessage) {
    TextStream s;
    s << "a";
    testing::internal::CaptureStdout();
    s << std::string();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** KTBuffer adppend null\n");
    EXPECT_EQ(s.Text(), "a");
}

TEST(LogFormatter, LineLimitDropsWholePieces) {
    TextStream s;
    s << std::string(4000, 'x') << std::string(94, 'y');
    EXPECT_EQ(s.Text().size(), 4094u);
    testing::internal::CaptureStdout();
    // 4000 + 94 = 4094 bytes fit, but one more byte does not. The refused piece is echoed after
    // "buf=", then a newline follows.
    s << streamEndl;  // no room left for the newline
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** KTBuffer error len=1, buf=\n\n");
    EXPECT_EQ(s.Text().size(), 4094u);

    TextStream t;
    t << "head:";
    testing::internal::CaptureStdout();
    t << std::string(5000, 'z');
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind at position 0 is a starts-with check. The message echoes the whole 5000-byte piece, so
    // only its start is compared.
    EXPECT_EQ(out.rfind("*** KTBuffer error len=5000, buf=zzz", 0), 0u);
    // A piece that does not fit is dropped whole, never cut. Later pieces that fit are still
    // appended.
    t << "tail";  // smaller pieces still go in
    EXPECT_EQ(t.Text(), "head:tail");
}

// Assignment and copy construction both take the buffer away from the source. Appending to the
// emptied stream afterwards is ignored rather than failing.
TEST(LogFormatter, AssignmentMovesTheBuffer) {
    TextStream a;
    a << "one";
    TextStream b;
    b = a;
    a << "ignored";
    b << "two";
    EXPECT_EQ(a.GetBuffer(), nullptr);
    EXPECT_EQ(b.Text(), "onetwo");
    TextStream c(b);
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(c.Text(), "onetwo");
}

TEST(LinePool, GrowsAndNeverHandsOutOldText) {
    ObjectPool<LineBuffer>& pool = GetLineBufferPool();
    {
        std::list<std::unique_ptr<TextStream>> inFlight;
        // 600 lines alive at once force the pool to grow. Leaving the block returns every buffer
        // to it.
        for (int i = 0; i < 600; ++i) {
            inFlight.push_back(std::make_unique<TextStream>());
            *inFlight.back() << "old text " << i;
        }
    }
    EXPECT_GE(pool.Size(), 600u);
    // 700 streams draw reused buffers, and each must start empty.
    for (int i = 0; i < 700; ++i) {
        TextStream s;
        ASSERT_EQ(s.Text(), "");
    }
    TextStream s;
    s << "copied";
    // CopyBuffer gives a separate buffer with the same text. FreeBuffer takes the pointer by
    // reference and sets it to null.
    BaseBuffer* copy = s.CopyBuffer();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->GetData()), copy->Length()), "copied");
    LineStream::FreeBuffer(copy);
    EXPECT_EQ(copy, nullptr);
}

class LogFileTest : public testing::Test {
protected:
    // Each test gets its own temporary log folder, drained when the test starts and ends.
    fwtest::ScopedLogRoot root;
};

TEST_F(LogFileTest, ErrorLineFormatInRunAndDbg) {
    // The LogError header records the file's base name and the line of the statement, so the
    // number of that next line is kept here.
    const int line = __LINE__ + 1;
    LogError << "ThreadDog" << streamEndl;
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    const std::string dbg = fwtest::ReadFile(root.FilePath("dbg"));
    // A run line is a timestamp, the level name, file:line, '#' and the text.
    EXPECT_TRUE(Like(run, "@@@@@@@@@@@@@@.@@@ LogError logstream_test.cpp:" + std::to_string(line) +
                              "#ThreadDog\n"))
        << run;
    EXPECT_EQ(run, dbg);  // every run line is copied once to the dbg file
    EXPECT_EQ(fwtest::ReadFile(root.FilePath("stat")), "");
}

TEST_F(LogFileTest, StartersGoToTheirFiles) {
    // Warn and Info lines go to run and to dbg. Debug lines go only to dbg, with no level name. A
    // stat line holds only what was streamed, with no header.
    LogWarn << "warn " << 1 << streamEndl;
    LogInfo << "info " << 2u << streamEndl;
    LogDebug << "debug " << 3.5f << streamEndl;
    StatStream() << streamTime << ",stat=" << 4 << streamEndl;
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    const std::string dbg = fwtest::ReadFile(root.FilePath("dbg"));
    const std::string stat = fwtest::ReadFile(root.FilePath("stat"));
    const std::string warn = "@@@@@@@@@@@@@@.@@@ LogWarn logstream_test.cpp:*#warn 1\n";
    const std::string info = "@@@@@@@@@@@@@@.@@@ LogInfo logstream_test.cpp:*#info 2\n";
    const std::string debug = "@@@@@@@@@@@@@@.@@@ logstream_test.cpp:*#debug 3.500000\n";
    EXPECT_TRUE(Like(run, warn + info)) << run;
    EXPECT_TRUE(Like(dbg, warn + info + debug)) << dbg;
    EXPECT_TRUE(Like(stat, "@@@@@@@@@@@@@@.@@@,stat=4\n")) << stat;
}

TEST_F(LogFileTest, FlushEmitsSeveralLinesFromOneStream) {
    {
        Debugstream s;
        s << "first" << streamEndl;
        // Flush emits the first line and starts a fresh one. The destructor emits the second.
        s.Flush();
        s << "second" << streamEndl;
    }
    fwtest::DrainLogs();
    EXPECT_EQ(fwtest::ReadFile(root.FilePath("dbg")), "first\nsecond\n");
}

TEST_F(LogFileTest, FullLineWithoutNewlineRunsIntoTheNext) {
    testing::internal::CaptureStdout();
    // 4094 bytes fill the line, so streamEndl is refused; stdout is captured only to hide that
    // message. The line is still queued without its newline, so in the file it runs into the next
    // one.
    Debugstream() << std::string(4094, 'a') << streamEndl;
    testing::internal::GetCapturedStdout();
    Debugstream() << "next" << streamEndl;
    fwtest::DrainLogs();
    EXPECT_EQ(fwtest::ReadFile(root.FilePath("dbg")), std::string(4094, 'a') + "next\n");
}

TEST_F(LogFileTest, QueueHolds4096LinesPerFile) {
    LogFile& dbg = Debugstream::LogRunFile();
    LogFile& run = LogStream::LogRunFile();
    ASSERT_EQ(dbg.GetQueNum(), 0u);
    // Each file's queue takes 4096 lines. The 4097th is dropped, not queued, and nothing blocks.
    for (int i = 0; i < 4096; ++i) Debugstream() << "line " << i << streamEndl;
    EXPECT_EQ(dbg.GetQueNum(), 4096u);
    Debugstream() << "lost" << streamEndl;  // the 4097th
    EXPECT_EQ(dbg.GetQueNum(), 4096u);
    // The run queue is empty and takes the line, but the dbg copy is dropped because the dbg queue
    // is full.
    LogInfo << "run still accepts" << streamEndl;  // its dbg copy is lost too
    EXPECT_EQ(run.GetQueNum(), 1u);
    fwtest::DrainLogs();
    const std::string text = fwtest::ReadFile(root.FilePath("dbg"));
    EXPECT_EQ(fwtest::CountLines(text), 4096u);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("line 4095\n"), std::string::npos);
    EXPECT_EQ(fwtest::CountLines(fwtest::ReadFile(root.FilePath("run"))), 1u);
}

// The file thread drains lines queued from several threads; its stat lines name each
// file; Exit writes what is still queued.
TEST_F(LogFileTest, FileThreadDrainsConcurrentWriters) {
    FileThread& ft = FileThread::Instance();
    // Init creates the thread, which logs its own "Thread Start OK" line to run and therefore also
    // to dbg; that is the +1 in the counts below.
    ASSERT_TRUE(ft.Init().IsSussess());
    ft.ResetWatchDog();
    ft.Start();
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LogInfo << "writer " << t << " line " << i << streamEndl;
                // Yielding every 100 lines lets the writers interleave.
                if (i % 100 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& w : writers) w.join();
    // SecLoop writes one stat line per log file, in the order dbg, run, stat. PreExit then stops
    // the thread, and Exit writes what is still queued.
    ft.SecLoop();
    ft.PreExit();
    ft.Exit();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    const std::string dbg = fwtest::ReadFile(root.FilePath("dbg"));
    const std::string stat = fwtest::ReadFile(root.FilePath("stat"));
    // The thread's own start line is in run as well.
    EXPECT_NE(run.find("Thread Start OK, name=Thread_File1"), std::string::npos);
    // 4 × 500 + 1 = 2001 lines fit in each 4096-line queue. The counts therefore hold even if the
    // thread drained nothing before Exit.
    EXPECT_EQ(fwtest::CountLines(run), static_cast<size_t>(kThreads * kLines + 1));
    EXPECT_EQ(fwtest::CountLines(dbg), static_cast<size_t>(kThreads * kLines + 1));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_NE(run.find("writer " + std::to_string(t) + " line " + std::to_string(kLines - 1) + "\n"),
                  std::string::npos);
    }
    EXPECT_TRUE(Like(stat, "@@@@@@@@@@@@@@.@@@,Name=palk.dbg,QueNum=*\n"
                           "@@@@@@@@@@@@@@.@@@,Name=palk.run,QueNum=*\n"
                           "@@@@@@@@@@@@@@.@@@,Name=palk.stat,QueNum=*\n"))
        << stat;
}

}  // namespace
