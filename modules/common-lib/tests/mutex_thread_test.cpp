/*
 * Tests LinuxMutex timed and recursive locking and LinuxThread start-up. Holder keeps the mutex
 * busy from a second thread, handing off through its own std::mutex and condition variable. The
 * fixture creates the mutex before each test and installs RecordSleep as its sleep function, so
 * the test sees each pause a timed Lock asks for; RecordSleep can also release a Holder on the
 * second pause so a waiting Lock succeeds at a known attempt. TearDown removes the sleep function
 * and destroys the mutex.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "osal/linux_mutex.h"
#include "osal/linux_thread.h"

namespace {

// Another thread holds a LinuxMutex until told to let go.
class Holder {
public:
    // The constructor returns only once the worker holds m, so the test's own Lock calls find it
    // busy; the worker then waits for release_, unlocks, and sets released_ only after the unlock.
    explicit Holder(LinuxMutex& m) : m_(m) {
        thread_ = std::thread([this] {
            EXPECT_EQ(m_.Lock(LinuxMutex::XXX_WAIT_INFINITE), XXX_OK);
            {
                std::unique_lock<std::mutex> lk(mu_);
                held_ = true;
                cv_.notify_all();
                cv_.wait(lk, [this] { return release_; });
            }
            EXPECT_EQ(m_.Unlock(), XXX_OK);
            std::lock_guard<std::mutex> lk(mu_);
            released_ = true;
            cv_.notify_all();
        });
        std::unique_lock<std::mutex> lk(mu_);
        cv_.wait(lk, [this] { return held_; });
    }
    // Blocks until the worker has unlocked, so on return the mutex is free for the caller's next
    // attempt.
    void ReleaseAndWait() {
        std::unique_lock<std::mutex> lk(mu_);
        release_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return released_; });
    }
    // Releases here too, so the worker finishes and join returns whether or not ReleaseAndWait
    // ran.
    ~Holder() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            release_ = true;
            cv_.notify_all();
        }
        thread_.join();
    }

private:
    LinuxMutex& m_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false, release_ = false, released_ = false;
};

std::vector<uint32_t> g_sleeps;
Holder* g_release_on_second_sleep = nullptr;

// Records each requested pause in milliseconds without sleeping; on the second one it releases the
// registered Holder, so the mutex is free by the next attempt.
void RecordSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    if (g_release_on_second_sleep != nullptr && g_sleeps.size() == 2) {
        g_release_on_second_sleep->ReleaseAndWait();
    }
}

// 1, 2, 4 ... (Count values).
std::vector<uint32_t> Doublings(int Count) {
    std::vector<uint32_t> v;
    // Doublings(32) ends at 1 << 31, the largest power of two a uint32_t holds.
    for (int i = 0; i < Count; ++i) v.push_back(uint32_t(1) << i);
    return v;
}

class MutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mutex_.Create(nullptr), XXX_OK);
        g_sleeps.clear();
        g_release_on_second_sleep = nullptr;
        LinuxMutex::SetSleepFunction(&RecordSleep);
    }
    void TearDown() override {
        LinuxMutex::SetSleepFunction(nullptr);
        EXPECT_EQ(mutex_.Destroy(), XXX_OK);
    }
    LinuxMutex mutex_;
};

TEST_F(MutexTest, TimedLockAttemptSequenceOnABusyMutex) {
    Holder holder(mutex_);
    struct Case {
        long_t timeout;
        std::vector<uint32_t> sleeps;
    };
    // The expected lists follow one rule: pauses double from 1 ms and a pause of d ms is taken
    // only when d is below the timeout. So 0, 1 and a negative timeout try once with no pause, 16
    // stops after 8, and 17 adds 16.
    const Case cases[] = {
        {0, {}}, {1, {}}, {-5, {}}, {2, {1}}, {3, {1, 2}}, {10, {1, 2, 4, 8}}, {16, {1, 2, 4, 8}},
        {17, {1, 2, 4, 8, 16}},
        // One below "infinite" is a timed wait like any other: 1, 2, 4 ... 2^31 ms.
        {0xFFFFFFFEL, Doublings(32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        g_sleeps.clear();
        // Each case fails with XXX_E_MUTEX_LOCK because the Holder keeps the mutex throughout.
        EXPECT_EQ(mutex_.Lock(c.timeout), XXX_E_MUTEX_LOCK);
        EXPECT_EQ(g_sleeps, c.sleeps);
    }
}

TEST_F(MutexTest, TimedLockSucceedsWhenTheHolderLetsGo) {
    Holder holder(mutex_);
    // The release happens during the second pause, so the lock is taken on the third attempt after
    // pauses of 1 and 2 ms.
    g_release_on_second_sleep = &holder;
    EXPECT_EQ(mutex_.Lock(100), XXX_OK);
    EXPECT_EQ(g_sleeps, (std::vector<uint32_t>{1, 2}));
    // Cleared before the Holder goes out of scope so RecordSleep never reaches a destroyed object.
    g_release_on_second_sleep = nullptr;
    EXPECT_EQ(mutex_.Unlock(), XXX_OK);
}

TEST_F(MutexTest, RecursiveOnOneThreadExclusiveAcrossThreads) {
    // The owning thread can lock again, even with a zero timeout, while another thread's Lock(0)
    // fails at once; three Unlocks match the three Locks before a different thread can take it.
    EXPECT_EQ(mutex_.Lock(LinuxMutex::XXX_WAIT_INFINITE), XXX_OK);
    EXPECT_EQ(mutex_.Lock(LinuxMutex::XXX_WAIT_INFINITE), XXX_OK);
    EXPECT_EQ(mutex_.Lock(0), XXX_OK);
    auto other = std::async(std::launch::async, [this] { return mutex_.Lock(0); });
    EXPECT_EQ(other.get(), XXX_E_MUTEX_LOCK);
    EXPECT_EQ(mutex_.Unlock(), XXX_OK);
    EXPECT_EQ(mutex_.Unlock(), XXX_OK);
    EXPECT_EQ(mutex_.Unlock(), XXX_OK);
    auto again = std::async(std::launch::async, [this] {
        XXX_RESULT r = mutex_.Lock(0);
        // The other thread unlocks what it took so TearDown destroys an unheld mutex.
        if (r == XXX_OK) mutex_.Unlock();
        return r;
    });
    EXPECT_EQ(again.get(), XXX_OK);
}

TEST(MutexBase, BaseAnswersNotImplemented) {
    // Subclasses that override nothing get the base answers, XXX_E_NOT_IMPLEMENTED.
    struct Bare : BaseMutex {};
    Bare b;
    EXPECT_EQ(b.Create(nullptr), XXX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(b.Lock(0), XXX_E_NOT_IMPLEMENTED);
    struct BareThread : BaseThread {};
    BareThread t;
    EXPECT_EQ(t.Start(), XXX_E_NOT_IMPLEMENTED);
}

struct WorkerState {
    std::promise<long_t> id;
};

// Sends the id of the thread it runs on back through the promise in arg.
void_t* Worker(void_t* arg) {
    static_cast<WorkerState*>(arg)->id.set_value(LinuxThread::GetCurrentId());
    return nullptr;
}

TEST(LinuxThreadTest, StartsDetachedWorkers) {
    LinuxThread t;
    EXPECT_EQ(t.Stop(), XXX_E_THREAD_CANCEL);  // nothing started yet
    for (size_t stack : {size_t(0), size_t(256 * 1024)}) {
        WorkerState state;
        auto f = state.id.get_future();
        ASSERT_EQ(t.Create(nullptr, stack, &Worker, &state), XXX_OK);
        ASSERT_EQ(t.Start(), XXX_OK);
        // get waits until the worker has run, so its id can be compared and Destroy comes after
        // it.
        long_t id = f.get();
        EXPECT_NE(id, LinuxThread::GetCurrentId());
        EXPECT_GT(id, 0);
        EXPECT_EQ(t.Destroy(), XXX_OK);
    }
    EXPECT_EQ(LinuxThread::GetCurrentId(), static_cast<long_t>(syscall(SYS_gettid)));
    EXPECT_EQ(t.Pause(), static_cast<XXX_RESULT>(XXX_E_NOT_SUPPORTED));
    EXPECT_EQ(t.Resume(), XXX_E_NOT_SUPPORTED);

    LinuxThread tiny;
    WorkerState unused;
    // Create accepts a 1-byte stack size; only Start rejects it.
    ASSERT_EQ(tiny.Create("x", 1, &Worker, &unused), XXX_OK);
    EXPECT_EQ(tiny.Start(), XXX_E_THREAD_ATTR_SET);  // below the smallest stack
}

}  // namespace
