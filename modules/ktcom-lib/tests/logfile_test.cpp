// Log files: size rotation into hidden numbered files with tiny sizes, the counter
// file, directory creation, write pacing, short writes and ForceFlush racing the
// file thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logfile.h"
#include "KTglobaldef/log/logstream.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

BaseBuffer* Line(const std::string& text) {
    BaseBuffer* b = GetLineBufferPool().GetObject();
    b->append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return b;
}

std::string Bytes(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

void SetMaxNum(int n) { GetIntConfig().SetValue("/logconfig/MaxNum", n); }

class RotationTest : public testing::Test {
protected:
    void SetUp() override {
        SetMaxNum(3);
        file.SetClock([this] { return now.load(); });
        file.SetMaxFilesize(10);
    }
    void TearDown() override { SetMaxNum(5); }

    // Queues one line and runs one pass of the file thread 100 ms later.
    void Pass(const std::string& text) {
        BaseBuffer* b = Line(text);
        ASSERT_TRUE(file.AddStream(b));
        EXPECT_EQ(b, nullptr);
        now += 100;
        file.Check();
    }
    std::string Dir() const { return root.Root() + "/palk"; }

    fwtest::ScopedLogRoot root;
    std::atomic<uint64_t> now{1000000};
    LogFile file{"rot"};
};

TEST_F(RotationTest, RingOfNumberedFilesAndCounter) {
    EXPECT_EQ(file.GetCurFileName(), Dir() + "/palk.rot");
    EXPECT_EQ(file.GetNumFileName(), Dir() + "/.palk.rot.num");
    Pass("first line\n");  // 11 bytes >= 10: rotated in the same pass
    EXPECT_FALSE(fwtest::FileExists(Dir() + "/palk.rot"));
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.1"), "first line\n");
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.num"), Bytes(1));
    Pass("short\n");  // 6 bytes: stays
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "short\n");
    Pass("more\n");  // 11 bytes now
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.2"), "short\nmore\n");
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.num"), Bytes(2));
    Pass("third file\n");
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.num"), Bytes(3));
    Pass("wraps to 1\n");  // MaxNum 3: the oldest is overwritten
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.1"), "wraps to 1\n");
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/.palk.rot.num"), Bytes(1));
    EXPECT_FALSE(fwtest::FileExists(Dir() + "/.palk.rot.4"));
}

TEST_F(RotationTest, CounterFileStates) {
    ASSERT_TRUE(CreateFullDir(Dir()));
    SetMaxNum(5);
    std::ofstream(file.GetNumFileName(), std::ios::binary) << Bytes(3);
    EXPECT_EQ(file.GetNextFileNum(), 4u);
    std::ofstream(file.GetNumFileName(), std::ios::binary) << std::string("\x02\x00", 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(file.GetNextFileNum(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file read error\n");
    std::ofstream(file.GetNumFileName(), std::ios::binary) << Bytes(0xffffffffu);
    EXPECT_EQ(file.GetNextFileNum(), 1u);
    SetMaxNum(0);
    EXPECT_EQ(file.GetNextFileNum(), 1u);
    EXPECT_EQ(file.GetNextFileNum(), 1u);
    EXPECT_EQ(fwtest::ReadFile(file.GetNumFileName()), Bytes(1));
}

TEST_F(RotationTest, WritesArePacedAndCloseDoesNotRotate) {
    file.SetMaxFilesize(1 << 30);
    Pass("a\n");  // a new file's timers fire at once: written and flushed
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "a\n");
    BaseBuffer* b = Line("b\n");
    file.AddStream(b);
    now += 50;
    file.Check();  // 50 ms: held in the write buffer
    now += 50;
    file.Check();  // 100 ms: handed to the file, flushed a second after the last flush
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "a\n");
    now += 899;  // 999 ms after the last flush
    file.Check();
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "a\n");
    now += 1;
    file.Check();
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "a\nb\n");
    file.SetMaxFilesize(1);
    b = Line("queued at exit\n");
    file.AddStream(b);
    file.CloseFile();  // writes everything, never rotates
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "a\nb\nqueued at exit\n");
    EXPECT_FALSE(fwtest::FileExists(Dir() + "/.palk.rot.1"));
}

TEST_F(RotationTest, MissingDirectoriesAndUnreachableRoot) {
    file.SetMaxFilesize(1 << 30);
    Pass("made\n");
    file.CloseFile();
    EXPECT_EQ(fwtest::ReadFile(Dir() + "/palk.rot"), "made\n");  // <root>/palk was created

    GetStringConfig().SetValue("/logconfig/path", "/nonexistent-palk-top/log");
    Pass("lost\n");
    file.CloseFile();
    EXPECT_FALSE(fwtest::FileExists("/nonexistent-palk-top"));
    EXPECT_FALSE(CreateFullDir("/nonexistent-palk-top/log"));
    EXPECT_FALSE(CreateFullDir("relative"));
    GetStringConfig().SetValue("/logconfig/path", root.Root());
}

// A file whose writes fail part-way: retried a bounded number of times, then reported.
class FullDeviceFile : public BaseSplitFile {
public:
    void FreeStream(BaseBuffer*& buf) override { LineStream::FreeBuffer(buf); }
    std::string GetName() override { return "full"; }
    std::string GetNewFileName() override { return "/dev/full.unused"; }
    bool SplitTimeCheck() override { return false; }
    bool FileSizeCheck(long) override { return false; }
    std::string GetCurFileName() override { return "/dev/full"; }
};

TEST(ShortWrite, IsRetriedThenReported) {
    FullDeviceFile f;
    for (int i = 0; i < 5; ++i) {
        BaseBuffer* b = Line(std::string(4000, 'x'));
        f.AddStream(b);
    }
    testing::internal::CaptureStdout();
    f.Check();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("file write error, file=/dev/full, len=20000, written=", 0), 0u) << out;
    testing::internal::CaptureStdout();
    f.CloseFile();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.GetQueNum(), 0u);
}

// ForceFlush (the fatal-signal path) while the file thread drains the same files:
// every line lands exactly once.
TEST(ForceFlush, RacesTheFileThreadSafely) {
    fwtest::ScopedLogRoot root;
    FileThread& ft = FileThread::Instance();
    ASSERT_TRUE(ft.Init().IsSussess());
    ft.ResetWatchDog();
    ft.Start();
    constexpr int kLines = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kLines; ++i) {
            Debugstream() << "line " << i << streamEndl;
            if (i % 64 == 0) std::this_thread::yield();
        }
        done = true;
    });
    while (!done) {
        ft.ForceFlush();
        std::this_thread::yield();
    }
    writer.join();
    ft.ForceFlush();
    ft.PreExit();
    ft.Exit();
    const std::string dbg = fwtest::ReadFile(root.FilePath("dbg"));
    EXPECT_EQ(fwtest::CountLines(dbg), static_cast<size_t>(kLines + 1));  // + the thread's start line
    EXPECT_NE(dbg.find("line 0\n"), std::string::npos);
    EXPECT_NE(dbg.find("line " + std::to_string(kLines - 1) + "\n"), std::string::npos);
}

}  // namespace
