// Task executors (selection order, cancel, delete, a real worker with concurrent
// producers and between tasks) and the timing statistics (band means, empty periods, the double
// buffer, the stat lines of PalkCounter and of an executor).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"
#include "counter/palkcounter.h"
#include "taskexecutor.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

// Runs the worker step on the test's own thread.
class StepExecutor : public TaskExecutor {
public:
    explicit StepExecutor(const std::string& name) : TaskExecutor(name) {}
    bool Step() { return Run(1); }
};

struct Journal {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
};

class JournalTask : public BaseTask {
public:
    JournalTask(Journal& j, std::string name, bool ready, bool* destroyed = nullptr)
        : m_J(j), m_Name(std::move(name)), m_Ready(ready), m_Destroyed(destroyed) {}
    ~JournalTask() override {
        if (m_Destroyed) *m_Destroyed = true;
    }
    void Proc() override { m_J.Add(m_Name + ".Proc"); }
    void End() override { m_J.Add(m_Name + ".End"); }
    bool IsReady() override { return m_Ready.load(); }

    Journal& m_J;
    std::string m_Name;
    std::atomic<bool> m_Ready;
    bool* m_Destroyed;
};

// The report of one finished period of a counter.
template <typename C>
std::string Report(C& counter) {
    counter.OutStatPer(0);
    std::ostringstream out;
    EXPECT_TRUE(counter.OutStat(out));
    return out.str();
}

TEST(TaskExecutor, ReadyTasksRunInInsertionOrderAndWaitingOnesKeepTheirPlace) {
    Journal j;
    StepExecutor ex("Thread_TaskTest");
    JournalTask a(j, "A", false), b(j, "B", true), c(j, "C", true);
    ASSERT_TRUE(ex.PutIn(&a));
    ASSERT_TRUE(ex.PutIn(&b));
    ASSERT_TRUE(ex.PutIn(&c));
    EXPECT_EQ(ex.Size(), 3u);
    EXPECT_TRUE(ex.Step());
    EXPECT_TRUE(ex.Step());
    EXPECT_TRUE(ex.Step());  // only A waits, not ready: nothing runs, still true
    EXPECT_EQ(ex.Size(), 1u);
    a.m_Ready = true;
    EXPECT_TRUE(ex.Step());
    EXPECT_EQ(j.events, (std::vector<std::string>{"B.Proc", "B.End", "C.Proc", "C.End", "A.Proc", "A.End"}));
    EXPECT_EQ(ex.Size(), 0u);
    // Three work steps were timed.
    const std::string report = Report(ex.Counter());
    EXPECT_TRUE(fwtest::Like(report, ",name=Thread_TaskTest,time=*,num=3,all=*.@,low=*.@,middle=0,high=*.@")) << report;
}

TEST(TaskExecutor, CancelledTaskEndsWithoutProcAndIsDeleted) {
    Journal j;
    StepExecutor ex("Thread_TaskCancel");
    bool destroyed = false;
    auto* t = new JournalTask(j, "X", false, &destroyed);
    t->m_Delete = true;
    ASSERT_TRUE(ex.PutIn(t));
    ex.Step();
    EXPECT_TRUE(j.events.empty());
    t->m_Cancel = true;
    ex.Step();
    EXPECT_EQ(j.events, (std::vector<std::string>{"X.End"}));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ex.Size(), 0u);
    // No work step ran, so no sample.
    EXPECT_TRUE(fwtest::Like(Report(ex.Counter()), ",name=Thread_TaskCancel,time=*,num=0,all=0,low=0,middle=0,high=0"));
}

TEST(TaskExecutor, TaskWithoutDeleteIsKeptAndCanBePutInAgain) {
    Journal j;
    StepExecutor ex("Thread_TaskKeep");
    bool destroyed = false;
    JournalTask t(j, "K", true, &destroyed);
    ASSERT_TRUE(ex.PutIn(&t));
    ex.Step();
    EXPECT_FALSE(destroyed);
    ASSERT_TRUE(ex.PutIn(&t));
    ex.Step();
    EXPECT_EQ(j.events, (std::vector<std::string>{"K.Proc", "K.End", "K.Proc", "K.End"}));
    EXPECT_FALSE(destroyed);
}

// Tasks left queued at the program's end (the worker stopped): the self-deleting ones are
// deleted unrun; the others are their owners'.
TEST(TaskExecutor, DroppedTasksAreDeletedOnlyWhenTheyDeleteThemselves) {
    Journal j;
    bool ownedDestroyed = false, queuedDestroyed = false;
    JournalTask owned(j, "O", false, &ownedDestroyed);
    StepExecutor ex("Thread_TaskLeft");
    auto* queued = new JournalTask(j, "Q", false, &queuedDestroyed);
    queued->m_Delete = true;
    ASSERT_TRUE(ex.PutIn(queued));
    ASSERT_TRUE(ex.PutIn(&owned));
    ex.DropTasks();
    EXPECT_EQ(ex.Size(), 0u);
    EXPECT_TRUE(queuedDestroyed);
    EXPECT_FALSE(ownedDestroyed);
    EXPECT_TRUE(j.events.empty());
}

TEST(TaskExecutor, NullTaskIsRefused) {
    StepExecutor ex("Thread_TaskNull");
    EXPECT_FALSE(ex.PutIn(nullptr));
    EXPECT_EQ(ex.Size(), 0u);
    EXPECT_TRUE(ex.Step());  // nothing to run, nothing dereferenced
}

// A task that is not the executor's to delete may be freed as a consequence of its End
// (its owner ends with it): the executor does not touch it afterwards.
TEST(TaskExecutor, TaskFreedByItsOwnEndIsNotTouchedAfterwards) {
    // The task lives inside the object its End frees.
    struct Holder {
        Holder() : task(this) {}
        struct Task : public BaseTask {
            explicit Task(Holder* h) : m_H(h) {}
            void Proc() override {}
            void End() override { delete m_H; }
            bool IsReady() override { return true; }
            Holder* m_H;
        } task;
    };
    StepExecutor ex("Thread_TaskOwned");
    auto* holder = new Holder();
    ASSERT_TRUE(ex.PutIn(&holder->task));
    EXPECT_TRUE(ex.Step());  // under ASan a read of the freed task fails here
    EXPECT_EQ(ex.Size(), 0u);
}

// The real worker thread with two producers: every task runs once, each producer's
// tasks in the order it put them in.
TEST(TaskExecutor, WorkerRunsTasksFromConcurrentProducers) {
    Journal j;
    TaskExecutor ex("Thread_TaskWorker");
    ASSERT_TRUE(ex.Init().IsSussess());
    ex.ResetWatchDog();
    ex.Start();
    constexpr int kPer = 200;
    std::atomic<int> ended{0};
    class CountingTask : public JournalTask {
    public:
        CountingTask(Journal& j, std::string n, std::atomic<int>& e) : JournalTask(j, std::move(n), true), m_E(e) {}
        void End() override {
            JournalTask::End();
            ++m_E;
        }
        std::atomic<int>& m_E;
    };
    auto produce = [&](const std::string& prefix) {
        for (int i = 0; i < kPer; ++i) {
            auto* t = new CountingTask(j, prefix + std::to_string(i), ended);
            t->m_Delete = true;
            ex.PutIn(t);
        }
    };
    std::thread p1(produce, "p"), p2(produce, "q");
    p1.join();
    p2.join();
    for (int i = 0; i < 30000 && ended.load() < 2 * kPer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ex.PreExit();
    ex.Exit();
    ASSERT_EQ(ended.load(), 2 * kPer);
    int nextP = 0, nextQ = 0;
    for (const std::string& e : j.events) {
        if (e.size() < 4 || e.compare(e.size() - 4, 4, ".End") != 0) continue;
        const int n = std::stoi(e.substr(1, e.size() - 5));
        if (e[0] == 'p') EXPECT_EQ(n, nextP++);
        else EXPECT_EQ(n, nextQ++);
    }
    EXPECT_EQ(nextP, kPer);
    EXPECT_EQ(nextQ, kPer);
}

// The real worker between tasks: one put into an idle executor runs, one that becomes
// ready only through its own flag (no PutIn to wake the worker) runs too, and a stop
// reaches a worker asleep on its empty list.
TEST(TaskExecutor, IdleWorkerTakesNewTasksSeesLateReadinessAndStops) {
    Journal j;
    TaskExecutor ex("Thread_TaskIdle");
    ASSERT_TRUE(ex.Init().IsSussess());
    ex.ResetWatchDog();
    ex.Start();
    auto ended = [&](const std::string& name) {
        return fwtest::WaitFor([&] {
            std::lock_guard<std::mutex> lock(j.mutex);
            return std::find(j.events.begin(), j.events.end(), name + ".End") != j.events.end();
        });
    };
    JournalTask first(j, "first", true);
    ASSERT_TRUE(ex.PutIn(&first));
    ASSERT_TRUE(ended("first"));
    // The list is empty again: the worker sleeps until the next PutIn.
    JournalTask late(j, "late", false);
    ASSERT_TRUE(ex.PutIn(&late));
    EXPECT_EQ(ex.Size(), 1u);
    late.m_Ready = true;
    ASSERT_TRUE(ended("late"));
    EXPECT_EQ(ex.Size(), 0u);
    ex.PreExit();
    ex.Exit();
    EXPECT_EQ(j.events, (std::vector<std::string>{"first.Proc", "first.End", "late.Proc", "late.End"}));
}

class FixedRate : public CounterRate<unsigned long> {
public:
    FixedRate(const std::string& name, uint32_t rate) : CounterRate<unsigned long>(name), m_Fixed(rate) {}
    uint32_t GetRate() override { return m_Fixed; }
    uint32_t m_Fixed;
};

struct BandCase {
    const char* name;
    uint32_t rate;
    std::vector<unsigned long> samples;
    const char* tail;  // after ",time=<ms>"
};

TEST(Counter, BandMeans) {
    std::vector<unsigned long> oneToHundred;
    for (unsigned long v = 100; v >= 1; --v) oneToHundred.push_back(v);  // arrival order is not sorted
    std::vector<unsigned long> ten(10, 4);
    const BandCase cases[] = {
        {"1..100 rate 2", 2, oneToHundred, ",num=100,all=50.5,low=1.5,middle=50.0,high=99.0"},
        {"no samples", 2, {}, ",num=0,all=0,low=0,middle=0,high=0"},
        {"one sample", 2, {7}, ",num=1,all=7.0,low=7.0,middle=0,high=0"},
        {"three samples", 2, {9, 1, 5}, ",num=3,all=5.0,low=1.0,middle=0,high=7.0"},
        {"rate 0", 0, {1, 2, 3, 4}, ",num=4,all=2.5,low=1.0,middle=2.0,high=3.5"},
        {"rate 150", 150, ten, ",num=10,all=4.0,low=4.0,middle=0,high=0"},
        {"mean in single precision", 2, {1, 2, 2}, ",num=3,all=1.7,low=1.0,middle=0,high=2.0"},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        FixedRate counter("T", c.rate);
        for (unsigned long v : c.samples) counter.Count(v);
        const std::string text = Report(counter);
        EXPECT_TRUE(fwtest::Like(text, std::string(",name=T,time=*") + c.tail)) << text;
    }
}

TEST(Counter, DoubleBufferKeepsPeriodsApart) {
    FixedRate counter("D", 2);
    counter.Count(10);
    counter.OutStatPer(0);  // period 1 ends and waits
    counter.Count(20);      // period 2
    counter.OutStatPer(0);  // no switch while a report waits
    counter.Count(30);
    std::ostringstream first;
    ASSERT_TRUE(counter.OutStat(first));
    EXPECT_TRUE(fwtest::Like(first.str(), ",name=D,time=*,num=1,all=10.0,low=10.0,middle=0,high=0")) << first.str();
    std::ostringstream none;
    EXPECT_FALSE(counter.OutStat(none));
    EXPECT_TRUE(none.str().empty());
    const std::string second = Report(counter);
    EXPECT_TRUE(fwtest::Like(second, ",name=D,time=*,num=2,all=25.0,low=20.0,middle=0,high=30.0")) << second;
    // A long period is not over after a moment.
    counter.OutStatPer(3600);
    std::ostringstream early;
    EXPECT_FALSE(counter.OutStat(early));
}

// Samples from several threads while the reporter switches periods: none is lost.
TEST(Counter, ConcurrentSamplesAllCounted) {
    FixedRate counter("C", 2);
    std::atomic<bool> stop{false};
    unsigned long reported = 0;
    std::thread reporter([&] {
        while (!stop) {
            counter.OutStatPer(0);
            std::ostringstream out;
            if (counter.OutStat(out)) {
                const std::string s = out.str();
                const size_t at = s.find(",num=");
                reported += std::stoul(s.substr(at + 5));
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) counter.Count(1);
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reporter.join();
    for (int i = 0; i < 2; ++i) {
        counter.OutStatPer(0);
        std::ostringstream out;
        if (counter.OutStat(out)) reported += std::stoul(out.str().substr(out.str().find(",num=") + 5));
    }
    EXPECT_EQ(reported, 6000u);
}

// The configured rate and period reach PalkCounter; its lines go to the stat file.
TEST(Counter, PalkCounterWritesStatLines) {
    fwtest::ScopedLogRoot root;
    ASSERT_TRUE(GetIntConfig().SetValue("/Counter/printsec", 0));
    ASSERT_TRUE(GetIntConfig().SetValue("/Counter/DelayRate", 2));
    PalkCounter& pc = PalkCounter::Instance();
    EXPECT_EQ(pc.GetName(), "PalkCounter");
    EXPECT_TRUE(pc.Init().IsSussess());
    pc.SecLoop();  // an earlier period (empty) is reported and a new one starts
    pc.SecLoop();
    for (unsigned long v = 1; v <= 100; ++v) pc.m_Framelive.Count(v);
    pc.SecLoop();  // the period with the samples ends
    pc.SecLoop();  // and is reported; the next (empty) one ends
    pc.SecLoop();  // the empty one is reported

    TaskExecutor ex("Thread_TaskFuse");
    ex.Counter().Count(12);
    ex.SecLoop();
    ex.SecLoop();
    fwtest::DrainLogs();
    const std::string stat = fwtest::ReadFile(root.FilePath("stat"));
    EXPECT_NE(stat.find(",name=Framelive,"), std::string::npos) << stat;
    bool full = false, empty = false, fuse = false;
    std::istringstream in(stat);
    for (std::string line; std::getline(in, line);) {
        full |= fwtest::Like(line, "@@@@@@@@@@@@@@.@@@,name=Framelive,time=*,num=100,all=50.5,low=1.5,middle=50.0,high=99.0");
        empty |= fwtest::Like(line, "@@@@@@@@@@@@@@.@@@,name=Framelive,time=*,num=0,all=0,low=0,middle=0,high=0");
        fuse |= fwtest::Like(line, "@@@@@@@@@@@@@@.@@@,name=Thread_TaskFuse,time=*,num=1,all=12.0,low=12.0,middle=0,high=0");
    }
    EXPECT_TRUE(full) << stat;
    EXPECT_TRUE(empty) << stat;
    EXPECT_TRUE(fuse) << stat;
    GetIntConfig().SetValue("/Counter/printsec", 60);
}

TEST(Counter, KeysAreRegisteredWithDefaults) {
    std::list<std::string> keys;
    GetIntConfig().Keys(keys);
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/Counter/DelayRate"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "/Counter/printsec"), keys.end());
}

}  // namespace
