// Timers on a fake clock, stopwatches, the sequence counter, components and
// registration, and watchdogged worker threads.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/basektthread.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/log/logstream.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

struct FakeClock {
    std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(0);
    FuncGetTimer Fn() const {
        auto n = now;
        return [n] { return n->load(); };
    }
    void Set(uint64_t v) { *now = v; }
};

// Fires at the interval, not one tick before; restarted at the firing poll, so the
// next firing is one interval later.
TEST(Timer, FiresAtTheIntervalBoundary) {
    struct Case {
        bool seconds;
        uint64_t start, interval;
    };
    const Case cases[] = {{false, 50000, 1000}, {true, 1000, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds ? "SecTimer" : "MSecTimer");
        FakeClock clock;
        clock.Set(c.start);
        SecTimer sec("Timer_Test", c.interval);
        MSecTimer msec("TimerM_Test", c.interval);
        CheckTimer& t = c.seconds ? static_cast<CheckTimer&>(sec) : static_cast<CheckTimer&>(msec);
        t.SetClock(clock.Fn());
        t.Reset();
        for (uint64_t fired = c.start + c.interval; fired <= c.start + 2 * c.interval; fired += c.interval) {
            clock.Set(fired - 1);
            EXPECT_FALSE(t.Check()) << fired - 1;
            clock.Set(fired);
            EXPECT_TRUE(t.Check()) << fired;
        }
    }
}

TEST(Timer, NewTimerFiresAtOnceAndZeroIntervalNever) {
    FakeClock clock;
    clock.Set(123456);
    MSecTimer fresh("fresh", 1000);
    fresh.SetClock(clock.Fn());
    EXPECT_TRUE(fresh.Check());  // start time 0
    MSecTimer never("never", 0);
    never.SetClock(clock.Fn());
    for (uint64_t v : {0ull, 1000ull, 1000000ull}) {
        clock.Set(v);
        EXPECT_FALSE(never.Check());
    }
}

TEST(Timer, ClockGoingBackRestartsTheTimer) {
    FakeClock clock;
    clock.Set(5000);
    MSecTimer t("back", 100);
    t.SetClock(clock.Fn());
    t.Reset();
    clock.Set(4000);
    EXPECT_EQ(t.CalInterval(), 0u);
    EXPECT_FALSE(t.Check());
    clock.Set(4099);
    EXPECT_FALSE(t.Check());  // counted from 4000 now
    clock.Set(4100);
    EXPECT_TRUE(t.Check());
}

// A copy (constructed or assigned) keeps the name, the interval and the start time;
// it reads the real clock again, so the test gives it the fake one.
TEST(Timer, CopyKeepsNameIntervalAndStart) {
    FakeClock clock;
    clock.Set(5000);
    MSecTimer a("copy", 250);
    a.SetClock(clock.Fn());
    a.Reset();
    MSecTimer constructed(a);
    MSecTimer assigned("other", 1);
    assigned = a;
    for (MSecTimer* b : {&constructed, &assigned}) {
        b->SetClock(clock.Fn());
        EXPECT_EQ(b->GetName(), "copy");
        EXPECT_EQ(b->GetInterval(), 250u);
        clock.Set(5249);
        EXPECT_EQ(b->CalInterval(), 249u);
        EXPECT_FALSE(b->Check());
        clock.Set(5250);
        EXPECT_TRUE(b->Check());
        clock.Set(5000);
        b->SetClock(clock.Fn());
        *b = a;  // back to a's start for the next one
    }
}

TEST(Timer, StopwatchNeverRunsBackwards) {
    MSecDelay d("d");
    const uint64_t a = d.CalInterval();
    const uint64_t b = d.CalInterval();
    EXPECT_LE(a, b);
}

// Each clock's seconds lie between its milliseconds read just before and just after.
TEST(Clock, SecondsAndMillisecondsAgree) {
    const uint64_t clockBefore = GetCurClockMSec();
    const uint64_t clockSec = GetCurClockSec();
    const uint64_t clockAfter = GetCurClockMSec();
    EXPECT_LE(clockBefore / 1000, clockSec);
    EXPECT_LE(clockSec, clockAfter / 1000);
    const uint64_t wallBefore = GetCurMSec();
    const uint64_t wallSec = GetCurSec();
    const uint64_t wallAfter = GetCurMSec();
    EXPECT_LE(wallBefore / 1000, wallSec);
    EXPECT_LE(wallSec, wallAfter / 1000);
}

TEST(Clock, NextSeqIsUniqueAcrossThreads) {
    const uint64_t before = GetNextSeq();
    std::vector<uint64_t> a, b;
    std::thread t1([&] { for (int i = 0; i < 1000; ++i) a.push_back(GetNextSeq()); });
    std::thread t2([&] { for (int i = 0; i < 1000; ++i) b.push_back(GetNextSeq()); });
    t1.join();
    t2.join();
    std::set<uint64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    ASSERT_EQ(all.size(), 2000u);
    // The only caller in the test program, so the numbers are the 2000 that follow.
    EXPECT_EQ(*all.begin(), before + 1);
    EXPECT_EQ(*all.rbegin(), before + 2000);
}

TEST(ErrorRecord, SourceAloneIsSuccess) {
    KTErrorDef e(ErrorGlobal);
    EXPECT_TRUE(e.IsSussess());
    KTErrorDef f(ErrorNetWork, 7, "x");
    EXPECT_FALSE(f.IsSussess());
    e.Copy(f);
    EXPECT_EQ(e.m_ErrorSrc, ErrorNetWork);
    EXPECT_EQ(e.m_ErrorNo, 7u);
    EXPECT_EQ(e.m_ErrorInfo, "x");
}

class PlainComponent : public BaseInit {
public:
    explicit PlainComponent(const std::string& n) : BaseInit(n) {}
    KTErrorDef Init() override { return KTErrorDef(); }
    void Exit() override {}
};

TEST(Component, DefaultsNeverAskForRestart) {
    PlainComponent c("plain");
    EXPECT_TRUE(c.DogTimeOut());
    EXPECT_FALSE(c.IsRestart());
    EXPECT_EQ(c.GetName(), "plain");
}

TEST(Component, RegistrationOrderAndLoaderIgnored) {
    static PlainComponent a("a"), b("b"), c("c");
    InitContainer& ic = InitContainer::Instance();
    const size_t before = ic.GetInitList().size();
    RegisterInit ra(a);
    FuncRegisterInit fn = [&] {
        ic.Register(&b);
        ic.Register(&c);
    };
    RegisterInit rf(fn);
    RegisterInit rl(ConfigLoad::Instance());  // the loader is driven apart
    ASSERT_EQ(ic.GetInitList().size(), before + 3);
    auto it = ic.GetInitList().begin();
    std::advance(it, before);
    EXPECT_EQ(*it++, &a);
    EXPECT_EQ(*it++, &b);
    EXPECT_EQ(*it++, &c);
    EXPECT_EQ(ic.GetAllList().size(), ic.GetInitList().size());
    FuncRegisterInit empty;
    EXPECT_THROW({ RegisterInit r(empty); }, std::bad_function_call);
}

TEST(ComponentDeathTest, NullRegistrationAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(InitContainer::Instance().Register(nullptr), "");
}

TEST(Component, ContainerPaths) {
    InitContainer& ic = InitContainer::Instance();
    EXPECT_EQ(ic.GetExeName(), "framework_timer_thread_test");
    EXPECT_EQ(ic.GetConfigPath(), ic.GetExePath() + "/../config");
    EXPECT_EQ(ic.GetExeFull(), ic.GetExePath() + "/" + ic.GetExeName());
    EXPECT_TRUE(ic.m_AppRun.load());
}

// A worker component whose Run is scripted by the test.
class Worker : public BaseKTThread {
public:
    Worker(uint32_t n, bool busy = false) : BaseKTThread("Thread_Test", 30, true, n), m_Busy(busy) {}
    ~Worker() override {
        PreExit();
        Exit();
    }
    std::atomic<int> calls{0};
    int failSpawnAt = 0;  // worker number whose creation fails (0: none)

protected:
    bool Run(uint32_t) override {
        ++calls;
        return m_Busy;
    }
    std::thread SpawnWorker(std::function<void()> body) override {
        if (++m_Spawned == failSpawnAt) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return BaseKTThread::SpawnWorker(std::move(body));
    }

private:
    bool m_Busy;
    int m_Spawned = 0;
};

class ThreadTest : public testing::Test {
protected:
    fwtest::ScopedLogRoot root;
};

TEST_F(ThreadTest, PreExitBeforeStartNeverRuns) {
    Worker w(2);
    ASSERT_TRUE(w.Init().IsSussess());
    w.PreExit();
    w.Exit();
    EXPECT_EQ(w.calls.load(), 0);
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    EXPECT_NE(run.find("#Thread Start OK, name=Thread_Test1\n"), std::string::npos);
    EXPECT_NE(run.find("#Thread Start OK, name=Thread_Test2\n"), std::string::npos);
}

TEST_F(ThreadTest, BusyRunIsCalledAgainAtOnce) {
    Worker w(1, true);
    ASSERT_TRUE(w.Init().IsSussess());
    w.ResetWatchDog();
    w.Start();
    while (w.calls.load() < 1000) std::this_thread::yield();
    w.PreExit();
    w.Exit();
    EXPECT_GE(w.calls.load(), 1000);
}

TEST_F(ThreadTest, FailedThreadCreationIsAnErrorRecord) {
    Worker w(3);
    w.failSpawnAt = 2;
    KTErrorDef err = w.Init();
    EXPECT_FALSE(err.IsSussess());
    EXPECT_EQ(err.m_ErrorSrc, ErrorGlobal);
    EXPECT_EQ(err.m_ErrorInfo, "thread create error");
    w.PreExit();
    w.Exit();  // the first worker, created before the failure, is joined
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    EXPECT_NE(run.find("LogError"), std::string::npos);
    EXPECT_NE(run.find("Thread Start failed, name=Thread_Test2"), std::string::npos);
}

TEST_F(ThreadTest, WatchdogBoundariesOnAFakeClock) {
    FakeClock clock;
    clock.Set(10000);
    Worker w(2);
    w.SetWatchClock(clock.Fn());
    w.ResetWatchDog();  // both workers' timers start at 10000; no threads needed
    clock.Set(10029);
    EXPECT_FALSE(w.DogTimeOut());
    clock.Set(10030);
    // Both stuck: the first call reports worker 1 only, the next one worker 2.
    EXPECT_TRUE(w.DogTimeOut());
    EXPECT_TRUE(w.DogTimeOut());
    EXPECT_FALSE(w.DogTimeOut());
    EXPECT_TRUE(w.IsRestart());
    // A worker renewing its timer is not reported.
    w.ResetWatchDog(1);
    w.ResetWatchDog(2);
    w.ResetWatchDog(3);  // beyond the thread count: nothing
    clock.Set(10059);
    EXPECT_FALSE(w.DogTimeOut());
    fwtest::DrainLogs();
    const std::string run = fwtest::ReadFile(root.FilePath("run"));
    const size_t first = run.find("#ThreadDog Thread_Test1 lost\n");
    const size_t second = run.find("#ThreadDog Thread_Test2 lost\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

// Clearing the process's run flag ends every worker, started or not. The flag is set again
// when the test leaves, whatever happened in it, so that the tests after it (in any order)
// find it as the process starts.
TEST_F(ThreadTest, ClearedRunFlagEndsWorkers) {
    struct RunFlagRestored {
        ~RunFlagRestored() { InitContainer::Instance().m_AppRun = true; }
    } restored;
    ASSERT_TRUE(InitContainer::Instance().m_AppRun.load());
    Worker waiting(1);
    Worker working(1);
    ASSERT_TRUE(waiting.Init().IsSussess());
    ASSERT_TRUE(working.Init().IsSussess());
    working.Start();
    ASSERT_TRUE(fwtest::WaitFor([&] { return working.calls.load() >= 3; }));
    InitContainer::Instance().UserExit();
    // Without PreExit, only the cleared flag ends them: the joins return.
    std::atomic<bool> joined{false};
    std::thread exits([&] {
        waiting.Exit();
        working.Exit();
        joined = true;
    });
    const bool ended = fwtest::WaitFor([&] { return joined.load(); });
    if (!ended) {
        waiting.PreExit();  // let a worker that ignores the flag go, so that the test ends
        working.PreExit();
    }
    exits.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(waiting.calls.load(), 0);
}

}  // namespace
