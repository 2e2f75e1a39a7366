// The shared-memory control block: layout, create / attach / too-small-recreate on a
// key of the test's own, record operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/control_key_file.h"
#include "KTglobaldef/kttimer.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

// These checks pin the shared byte layout. There are 1024 bytes of common flags, then a 4-byte
// count at offset 1024, then records starting at 1028. With five records, 1028 + 5 * 1024 = 6148,
// and the 9-byte ControlTimeItem shows that the structures are packed.
TEST(ControlBlockLayout, SizesAndOffsets) {
    EXPECT_EQ(sizeof(AppControlAll), 6148u);
    EXPECT_EQ(sizeof(AppControlComm), 1024u);
    EXPECT_EQ(sizeof(AppControlData), 1024u);
    EXPECT_EQ(sizeof(ControlTimeItem), 9u);
    EXPECT_EQ(offsetof(AppControlAll, m_AppControlComm), 0u);
    EXPECT_EQ(offsetof(AppControlAll, m_Num), 1024u);
    EXPECT_EQ(offsetof(AppControlAll, m_AppControlData), 1028u);
    EXPECT_EQ(offsetof(AppControlComm, m_NotWatchApp), 0u);
    EXPECT_EQ(offsetof(AppControlComm, m_NotDog), 1u);
    EXPECT_EQ(offsetof(AppControlComm, m_Reserved), 2u);
    EXPECT_EQ(offsetof(AppControlData, m_Pid), 0u);
    EXPECT_EQ(offsetof(AppControlData, m_StartSec), 8u);
    EXPECT_EQ(offsetof(AppControlData, m_DogLast), 16u);
    EXPECT_EQ(offsetof(AppControlData, m_Dog), 24u);
    EXPECT_EQ(offsetof(AppControlData, m_DebugLog), 32u);
    EXPECT_EQ(offsetof(ControlTimeItem, m_Flag), 8u);
    // m_DebugLog starts at 32 and its 9-byte item ends at 41, so m_NotHibernation follows it
    // directly.
    EXPECT_EQ(offsetof(AppControlData, m_NotHibernation), 41u);
    EXPECT_EQ(offsetof(AppControlData, m_Reserved), 42u);
    EXPECT_EQ(kControlShmCreateSize, 1048576u);
    EXPECT_EQ(kControlShmMinSize, 24592u);
    EXPECT_EQ(kControlShmMode, 0660);
    EXPECT_STREQ(AppNames[AppPalk], "palk");
    EXPECT_STREQ(AppNames[Appvrd], "vrd");
}

// IsStart treats a stamp 0 to 99 ms old as alive. 10100 is 100 ms after the stamp, so it is not
// alive, and a now earlier than the stamp also counts as not alive.
TEST(ControlBlockRecords, StampAgeAndDebugSwitch) {
    AppControlData d{};
    d.m_Dog = 10000;
    EXPECT_TRUE(d.IsStart(10000));
    EXPECT_TRUE(d.IsStart(10099));
    EXPECT_FALSE(d.IsStart(10100));
    EXPECT_FALSE(d.IsStart(9999));  // a stamp in the future
    // Stamping writes this process's pid and the current clock, so the no-argument IsStart right
    // afterwards sees a live record.
    d.ResetWatchDog();
    EXPECT_EQ(static_cast<uint64_t>(d.m_Pid), static_cast<uint64_t>(getpid()));
    EXPECT_TRUE(d.IsStart());

    // A set flag is valid for less than 1800 s after being set, and clearing the flag makes it
    // invalid at once.
    ControlTimeItem item{};
    item.SetFlag(true);
    const uint64_t set = item.m_Sec;
    EXPECT_TRUE(item.IsValid(set + 1799));
    EXPECT_FALSE(item.IsValid(set + 1800));
    EXPECT_FALSE(item.IsValid(set - 1));  // set "later than now"
    item.SetFlag(false);
    EXPECT_FALSE(item.IsValid(item.m_Sec));
}

// Each test gets its own key from a fresh key file named through the environment variable. Any
// segment under that key is removed before and after the test, so no segment belonging to a
// running program is touched.
class ControlSegment : public testing::Test {
protected:
    void SetUp() override {
        dir = fwtest::MakeTempDir("shm");
        keyFile = dir + "/key";
        // WriteUnusedControlKeyFile writes a file whose ftok key has no segment yet.
        ASSERT_TRUE(WriteUnusedControlKeyFile(keyFile)) << strerror(errno);
        env = std::make_unique<fwtest::ScopedEnv>(kControlShmKeyFileEnv, keyFile.c_str());
        // The expected output lines compare against this key, so the code under test derives its
        // key the same way, with project id 1.
        key = ftok(keyFile.c_str(), 1);
        ASSERT_NE(key, -1);
        RemoveSegment();
    }
    void TearDown() override {
        RemoveSegment();
        env.reset();
        fwtest::RemoveTree(dir);
    }
    void RemoveSegment() {
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    size_t SegmentSize(int id) {
        struct shmid_ds ds {};
        if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
        return ds.shm_segsz;
    }
    // Formats the key the way the control block prints it: eight hex digits after 0x.
    std::string Hex() {
        char buf[16];
        snprintf(buf, sizeof(buf), "0x%08x", static_cast<unsigned>(key));
        return buf;
    }

    std::string dir, keyFile;
    std::unique_ptr<fwtest::ScopedEnv> env;
    key_t key = -1;
};

// A fresh key creates, resets and attaches the block, printing one line for each step in that
// order.
TEST_F(ControlSegment, CreatesResetsAndAttaches) {
    testing::internal::CaptureStdout();
    auto ac = std::make_unique<AppControl>();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ac->IsOK());
    const std::string id = std::to_string(ac->GetShmId());
    EXPECT_EQ(out, "AppControl shm create ok. key=" + Hex() + ", shmID=" + id + "\n" +
                       "AppControl Reset data. key=" + Hex() + ", shmID=" + id + "\n" +
                       "AppControl OK. key=" + Hex() + ", shmID=" + id + "\n");
    EXPECT_EQ(SegmentSize(ac->GetShmId()), kControlShmCreateSize);
    struct shmid_ds ds {};
    ASSERT_EQ(shmctl(ac->GetShmId(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
    // After a reset the count is 5, and every record 0 to 4 has a zero pid and a zero stamp.
    EXPECT_EQ(ac->GetNum(), 5u);
    for (uint32_t t = 0; t < AppMax; ++t) {
        AppControlData* d = ac->GetData(t);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(static_cast<uint64_t>(d->m_Pid), 0u);
        EXPECT_EQ(static_cast<uint64_t>(d->m_Dog), 0u);
    }
    // An index at or above the count gives null.
    EXPECT_EQ(ac->GetData(5), nullptr);
    // Records are 1024 bytes apart, so record 4 starts 4096 bytes after record 0, and 4096 + 1028
    // = 5124.
    EXPECT_EQ(reinterpret_cast<char*>(ac->GetData(4)) - reinterpret_cast<char*>(ac->GetData(0)) + 1028,
              5124);
    // A record never stamped is as old as the monotonic clock.
    const uint64_t before = GetCurClockMSec();
    // With m_Dog at 0, the age equals the clock itself, so it is at least the reading taken just
    // before.
    const uint64_t age = ac->GetAppDogTimeOut(AppPalk);
    EXPECT_GE(age, before);
    EXPECT_TRUE(ac->NeedWatchApp());
    EXPECT_TRUE(ac->NeedDogApp());
    EXPECT_TRUE(ac->SetDog(false));
    EXPECT_FALSE(ac->NeedDogApp());
    EXPECT_TRUE(ac->SetWatchApp(false));
    EXPECT_FALSE(ac->NeedWatchApp());
    // InitDaemon turns both switches back on.
    ac->InitDaemon();
    EXPECT_TRUE(ac->NeedWatchApp() && ac->NeedDogApp());
    EXPECT_TRUE(ac->IsDebug());

    // Stamp as palk; a second accessor attaches the same block unchanged.
    const uint32_t oldType = g_AppType;
    // ResetWatchDog stamps the record of g_AppType, so the global is switched to palk and then
    // restored.
    g_AppType = AppPalk;
    ac->ResetWatchDog();
    g_AppType = oldType;
    EXPECT_LT(ac->GetAppDogTimeOut(AppPalk), 100u);
    testing::internal::CaptureStdout();
    // The segment already exists at full size, so this accessor attaches without a reset and
    // prints only the OK line.
    AppControl second;
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out2, "AppControl OK. key=" + Hex() + ", shmID=" + id + "\n");
    ASSERT_TRUE(second.IsOK());
    EXPECT_EQ(static_cast<uint64_t>(second.GetData(AppPalk)->m_Pid), static_cast<uint64_t>(getpid()));
}

// A key file whose key already names a block (a block left by a killed instance, or one
// whose key file shares the inode's low bits) is replaced by one with a key of its own.
TEST_F(ControlSegment, AKeyFileInUseIsReplacedByAnUnusedOne) {
    // A segment already present under the current key makes that key file stale.
    const int stale = shmget(key, kControlShmMinSize, IPC_CREAT | IPC_EXCL | kControlShmMode);
    ASSERT_GE(stale, 0) << strerror(errno);
    // Rewriting the key file must give a different key whose lookup fails with ENOENT.
    ASSERT_TRUE(WriteUnusedControlKeyFile(keyFile)) << strerror(errno);
    const key_t fresh = ftok(keyFile.c_str(), 1);
    ASSERT_NE(fresh, -1);
    EXPECT_NE(fresh, key);
    EXPECT_EQ(shmget(fresh, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    {
        AppControl control;
        EXPECT_NE(control.GetShmId(), stale);
        // The accessor's own segment is removed here because the fixture removes only the segment
        // under the old key.
        if (control.GetShmId() >= 0) shmctl(control.GetShmId(), IPC_RMID, nullptr);
    }
    shmctl(stale, IPC_RMID, nullptr);
    // No candidate is left beside it.
    size_t files = 0;
    // Only the key file remains in the folder, so the rewrite leaves no extra candidate files.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A folder that cannot be written to gives false with errno set.
    EXPECT_FALSE(WriteUnusedControlKeyFile(dir + "/no-such-folder/key"));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ControlSegment, TooSmallIsRemovedAndRecreated) {
    // The segment is one byte under the minimum size, with 0600 permissions, so the accessor must
    // remove it and create a full-size one.
    int small = shmget(key, kControlShmMinSize - 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(small, 0);
    testing::internal::CaptureStdout();
    AppControl ac;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ac.IsOK());
    EXPECT_EQ(out.rfind("AppControl shm size error, remove. key=" + Hex() + ", shmID=" + std::to_string(small) +
                            "\nAppControl shm create ok.",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("AppControl Reset data."), std::string::npos);
    EXPECT_EQ(SegmentSize(ac.GetShmId()), kControlShmCreateSize);
    EXPECT_EQ(ac.GetNum(), 5u);
}

TEST_F(ControlSegment, MinimumSizeIsAttachedWithoutReset) {
    // Exactly the minimum size is accepted as it is: the block is attached and not reset, so the
    // count of 3 written below survives.
    int id = shmget(key, kControlShmMinSize, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    void* p = shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    static_cast<AppControlAll*>(p)->m_Num = 3;  // not reset: keeps what it holds
    shmdt(p);
    testing::internal::CaptureStdout();
    AppControl ac;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ac.IsOK());
    EXPECT_EQ(out, "AppControl OK. key=" + Hex() + ", shmID=" + std::to_string(id) + "\n");
    EXPECT_EQ(ac.GetNum(), 3u);
    EXPECT_NE(ac.GetData(2), nullptr);
    EXPECT_EQ(ac.GetData(3), nullptr);  // beyond m_Num
}

// A key file that does not exist makes ftok fail. Nothing is attached and records are null, yet
// IsDebug still reports true.
TEST(ControlSegmentKey, MissingKeyFileIsNotAttached) {
    fwtest::ScopedEnv env(kControlShmKeyFileEnv, "/nonexistent-palk-key-file");
    testing::internal::CaptureStdout();
    AppControl ac;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ac.IsOK());
    EXPECT_EQ(out.rfind("AppControl ftok error=", 0), 0u);
    EXPECT_TRUE(ac.IsDebug());  // also when not attached
    EXPECT_EQ(ac.GetData(AppPalk), nullptr);
}

// An empty variable falls back to /dev/null as the key path.
TEST(ControlSegmentKey, EmptyEnvironmentMeansDevNull) {
    fwtest::ScopedEnv env(kControlShmKeyFileEnv, "");
    EXPECT_STREQ(AppControl::KeyFilePath(), "/dev/null");
}

}  // namespace
