/*
 * Tests the timer task queue. Synchronize(now) runs every task due at or before now, with equal
 * times in insertion order. A release callback runs once when a task runs, is unscheduled or is
 * still queued at Deinitialize. Stale handles must be refused. SetUp initializes each fixture
 * queue, and TearDown deinitializes it unless the test already did. Callbacks append strings to a
 * Log, so run and release order compare as lists.
 */
#include "command_pipeline/timer_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "osal/cross_platform_utils.h"

namespace {

// Records what ran, in order.
struct Log {
    std::vector<std::string> events;
};

// Argument for one-argument tasks: which log to append to, and under what name.
struct Tag {
    Log* log;
    std::string name;
};

void Run1(void_t* a) {
    Tag* t = static_cast<Tag*>(a);
    t->log->events.push_back("run " + t->name);
}
void Release1(void_t* a) {
    Tag* t = static_cast<Tag*>(a);
    t->log->events.push_back("release " + t->name);
}
void Run2(void_t* a, void_t* b) {
    static_cast<Log*>(a)->events.push_back("run2 " + *static_cast<std::string*>(b));
}
void Release2(void_t* a, void_t* b) {
    static_cast<Log*>(a)->events.push_back("release2 " + *static_cast<std::string*>(b));
}
void Run3(void_t* a, void_t* b, void_t* c) {
    static_cast<Log*>(a)->events.push_back("run3 " + *static_cast<std::string*>(b) + *static_cast<std::string*>(c));
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(queue_.Initialize(), XXX_OK); }
    // deinitialized_ marks tests that called Deinitialize themselves, so it is not called again.
    void TearDown() override {
        if (!deinitialized_) {
            EXPECT_EQ(queue_.Deinitialize(), XXX_OK);
        }
    }
    // Schedules Run1 at absolute time t. release=false leaves the task without a release callback.
    TASK_HANDLE At(uint64_t t, Tag* tag, bool release = true) {
        return queue_.Schedule2(t, 0, &Run1, release ? &Release1 : nullptr, tag);
    }
    TimerTaskQueue queue_;
    Log log_;
    bool deinitialized_ = false;
};

// Due times 100 and 200 are interleaved, so runs must come out sorted by time with insertion order
// kept among ties.
TEST_F(QueueTest, TimeOrderEqualTimesFirstInFirstOut) {
    Tag a{&log_, "a"}, b{&log_, "b"}, c{&log_, "c"}, d{&log_, "d"}, e{&log_, "e"};
    At(200, &a, false);
    At(100, &b, false);
    At(200, &c, false);
    At(100, &d, false);
    At(200, &e, false);
    EXPECT_EQ(queue_.Synchronize(99), XXX_OK);
    EXPECT_TRUE(log_.events.empty());
    EXPECT_EQ(queue_.Synchronize(199), XXX_OK);  // 200 is 1 later: stays
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run b", "run d"}));
    EXPECT_EQ(queue_.Synchronize(200), XXX_OK);  // equal time runs
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run b", "run d", "run a", "run c", "run e"}));
    EXPECT_EQ(queue_.GetTaskNumber(), 0u);
    EXPECT_EQ(queue_.Synchronize(1000), XXX_OK);  // empty queue
}

// ran logs its run and then its release. cancelled is released by Unschedule, and pending by
// Deinitialize.
TEST_F(QueueTest, ReleaseRunsExactlyOncePerTask) {
    Tag ran{&log_, "ran"}, cancelled{&log_, "cancelled"}, pending{&log_, "pending"};
    At(10, &ran);
    TASK_HANDLE h = At(20, &cancelled);
    At(30, &pending);
    EXPECT_EQ(queue_.Synchronize(10), XXX_OK);
    EXPECT_EQ(queue_.Unschedule(h), XXX_OK);
    // Unschedule clears the handle it was given.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(queue_.Deinitialize(), XXX_OK);
    deinitialized_ = true;
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run ran", "release ran", "release cancelled", "release pending"}));

    // A queue that is merely destroyed deletes its tasks without releasing them.
    Log quiet;
    Tag q{&quiet, "q"};
    {
        TimerTaskQueue other;
        ASSERT_EQ(other.Initialize(), XXX_OK);
        other.Schedule2(5, 0, &Run1, &Release1, &q);
    }
    EXPECT_TRUE(quiet.events.empty());
}

// A handle to a task that already ran must be refused, even if a new task reuses the freed memory.
TEST_F(QueueTest, StaleHandlesNeverReachAnotherTask) {
    Tag first{&log_, "first"}, second{&log_, "second"};
    TASK_HANDLE h1 = At(10, &first, false);
    TASK_HANDLE copy = h1;
    EXPECT_EQ(queue_.Synchronize(10), XXX_OK);  // first ran: its handle is stale
    // The next task is allocated right away, possibly at the same address as the
    // first; the stale handle must still not name it.
    TASK_HANDLE h2 = At(20, &second, false);
    EXPECT_NE(h2, h1);
    EXPECT_EQ(queue_.Unschedule(copy), XXX_E_FAIL);
    EXPECT_EQ(copy, h1);  // left as it was
    // Rescheduling a stale handle returns XXX_OK without touching any queued task.
    EXPECT_EQ(queue_.Reschedule2(copy, 1), XXX_OK);  // not queued: nothing moves
    EXPECT_EQ(queue_.GetTaskNumber(), 1u);
    EXPECT_EQ(queue_.Synchronize(19), XXX_OK);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run first"}));
    TASK_HANDLE h2copy = h2;
    EXPECT_EQ(queue_.Unschedule(h2), XXX_OK);
    EXPECT_EQ(h2, nullptr);
    EXPECT_EQ(queue_.Unschedule(h2), XXX_E_FAIL);      // null now
    EXPECT_EQ(queue_.Unschedule(h2copy), XXX_E_FAIL);  // already unscheduled
    EXPECT_EQ(queue_.Synchronize(100), XXX_OK);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run first"}));
}

// Rescheduling a to 30 puts it behind c, so a moved task goes after tasks already due at that
// time.
TEST_F(QueueTest, RescheduleMovesBehindEqualTimes) {
    Tag a{&log_, "a"}, b{&log_, "b"}, c{&log_, "c"};
    TASK_HANDLE ha = At(10, &a, false);
    At(20, &b, false);
    At(30, &c, false);
    EXPECT_EQ(queue_.Reschedule2(ha, 30), XXX_OK);  // after c, which is due at 30 too
    EXPECT_EQ(queue_.Synchronize(25), XXX_OK);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run b"}));
    EXPECT_EQ(queue_.Synchronize(30), XXX_OK);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run b", "run c", "run a"}));
}

// Schedule1 takes a delay from now in microseconds; one hour is far enough ahead never to run here
// until Reschedule1 sets its delay to 0. Now is read with MonotonicMicroseconds.
TEST_F(QueueTest, RelativeScheduleAndArgumentForms) {
    std::string x = "x", y = "y";
    TASK_HANDLE h0 = queue_.Schedule1(0, &Run2, &Release2, &log_, &x);
    ASSERT_NE(h0, nullptr);
    TASK_HANDLE later = queue_.Schedule1(3600ull * 1000000ull, &Run3, nullptr, &log_, &x, &y);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(queue_.Synchronize(MonotonicMicroseconds()), XXX_OK);
    EXPECT_EQ(log_.events, (std::vector<std::string>{"run2 x", "release2 x"}));
    EXPECT_EQ(queue_.Reschedule1(later, 0), XXX_OK);
    EXPECT_EQ(queue_.Synchronize(MonotonicMicroseconds()), XXX_OK);
    EXPECT_EQ(log_.events.back(), "run3 xy");
    DELAY_TASK_FUNCTION1 none = nullptr;
    // A null run function yields a null handle.
    EXPECT_EQ(queue_.Schedule1(0, none, nullptr, nullptr), nullptr);
}

// A task that schedules its successor from inside its own run, as the recorder's
// file-closing task does; the successor is due at once but runs next time.
struct Chain {
    TimerTaskQueue* queue;
    int runs = 0;
};
// Each run schedules the next step. The new task is due at 0 ≤ 5, yet it waits for the next
// Synchronize.
void ChainStep(void_t* a) {
    Chain* c = static_cast<Chain*>(a);
    ++c->runs;
    c->queue->Schedule2(0, 0, &ChainStep, nullptr, c);
}

TEST_F(QueueTest, TaskMayScheduleOnTheSameQueue) {
    Chain chain{&queue_};
    queue_.Schedule2(0, 0, &ChainStep, nullptr, &chain);
    EXPECT_EQ(queue_.Synchronize(5), XXX_OK);
    EXPECT_EQ(chain.runs, 1);
    EXPECT_EQ(queue_.Synchronize(5), XXX_OK);
    EXPECT_EQ(chain.runs, 2);
}

// Atomic, because Count runs on the pump thread.
std::atomic<int> g_counter{0};
void Count(void_t*) { g_counter.fetch_add(1); }

// Four producers schedule 200 tasks each and unschedule every fifth (40 each). Unschedules that
// lose the race to a run still leave a count, so the total lies between 640 and 800.
TEST_F(QueueTest, SeveralThreadsScheduleWhileOnePumps) {
    g_counter = 0;
    std::atomic<bool> done{false};
    std::thread pump([&] {
        while (!done.load()) queue_.Synchronize(1000);
        // One more pass after done runs the tasks scheduled after the loop's last pass; all due
        // times (0..6) are at or before 1000.
        queue_.Synchronize(1000);
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TASK_HANDLE h = queue_.Schedule2(static_cast<uint64_t>(i % 7), 0, &Count, nullptr, nullptr);
                if (i % 5 == 0) queue_.Unschedule(h);  // may already have run
            }
        });
    }
    for (auto& p : producers) p.join();
    done = true;
    pump.join();
    EXPECT_EQ(queue_.GetTaskNumber(), 0u);
    EXPECT_GE(g_counter.load(), 4 * 160);
    EXPECT_LE(g_counter.load(), 4 * 200);
}

}  // namespace
