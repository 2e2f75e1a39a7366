/*
 * Tests the log formatters, the timed recursive mutex wrappers and ThreadWake. Log tests swap in
 * CaptureSink, which formats each call and stores its level and text under a mutex, then check the
 * source prefix, the level, the cut at 8091 characters and the return to standard output on a null
 * sink. Timed-lock tests replace the sleep function with RecordingSleep, so waits take no time and
 * their lengths are recorded, while Holder keeps the mutex busy on another thread. ThreadWake
 * tests check that signals merge into one wake consumed by the next Wait, and that Wait counts
 * ready sockets beside the wake.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common_log.h"
#include "socket_log.h"
#include "thread_mutex.h"
#include "thread_wake.h"

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A sink that keeps every line it receives.
struct Captured {
    // The level is stored as an int, converted from wenkm_log_level_t.
    int level;
    std::string text;
};
std::mutex g_captured_mutex;
std::vector<Captured> g_captured;

void CaptureSink(wenkm_log_level_t level, const char* format, ...) {
    // This buffer is larger than 8091, so any cut the tests see comes from the library, not from
    // this sink.
    char buffer[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_captured_mutex);
    g_captured.push_back({static_cast<int>(level), buffer});
}

class LogSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_captured.clear();
        SocketRegisterLogImageFunc(&CaptureSink);
    }
    // A null sink sends output back to standard output, as the third test checks.
    void TearDown() override { SocketRegisterLogImageFunc(nullptr); }
};

TEST_F(LogSinkTest, LinesCarryTheSourcePrefixAndGoToTheSinkAtLevelOne) {
    // __LINE__ + 1 is the line of the WENKM_LOG call. The function name in the prefix is TestBody,
    // the method gtest generates for a TEST_F body.
    const int line = __LINE__ + 1;
    WENKM_LOG("[WENKM]value %d\n", 7);
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_EQ(g_captured[0].level, LOG_LEVEL_NORMAL);
    const std::string expected =
        std::string("[") + __FILE__ + ", TestBody, " + std::to_string(line) + "] [WENKM]value 7\n";
    EXPECT_EQ(g_captured[0].text, expected);
}

TEST_F(LogSinkTest, BothFormattersShareTheSinkAndCutLongTextAt8091) {
    const std::string longer(10000, 'q');
    // Each formatter gets 10000 characters, and both reach the sink cut to 8091.
    _Wenkmlog(LOG_LEVEL_NORMAL, "%s", longer.c_str());
    _Socketlog(LOG_LEVEL_WARNING, "%s", longer.c_str());
    ASSERT_EQ(g_captured.size(), 2u);
    EXPECT_EQ(g_captured[0].text, std::string(8091, 'q'));
    EXPECT_EQ(g_captured[1].text, std::string(8091, 'q'));
    EXPECT_EQ(g_captured[1].level, LOG_LEVEL_WARNING);
}

TEST_F(LogSinkTest, NullSinkSendsBothFormattersToStandardOutputAgain) {
    SocketRegisterLogImageFunc(nullptr);
    testing::internal::CaptureStdout();
    _Wenkmlog(LOG_LEVEL_NORMAL, "one %d", 1);
    _Socketlog(LOG_LEVEL_NORMAL, "two %d", 2);
    const std::string out = testing::internal::GetCapturedStdout();
    // On the standard output path each line ends with a newline, although neither format has one.
    EXPECT_EQ(out, "one 1\ntwo 2\n");
    EXPECT_TRUE(g_captured.empty());
}

// ---- Timed locks -----------------------------------------------------------------

std::vector<int> g_sleeps;
// Called after each recorded sleep with the number of sleeps so far, starting at 1.
std::function<void(int)> g_on_sleep;

void RecordingSleep(int ms) {
    g_sleeps.push_back(ms);
    if (g_on_sleep) g_on_sleep(static_cast<int>(g_sleeps.size()));
}

// Holds a mutex on another thread until told to let go.
class Holder {
public:
    // The constructor returns only once the thread holds m. The thread then waits for release_,
    // unlocks, and sets released_.
    explicit Holder(pthread_mutex_t* m) : thread_([this, m] {
        pthread_mutex_lock(m);
        {
            std::unique_lock<std::mutex> lock(mu_);
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return release_; });
        }
        pthread_mutex_unlock(m);
        std::lock_guard<std::mutex> lock(mu_);
        released_ = true;
        cv_.notify_all();
    }) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return held_; });
    }
    // Waits until the unlock has happened, so the caller's next lock attempt finds the mutex free.
    void Release() {
        std::unique_lock<std::mutex> lock(mu_);
        release_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
    }
    // Works whether or not Release ran: it sets release_ and joins.
    ~Holder() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            release_ = true;
            cv_.notify_all();
        }
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false, release_ = false, released_ = false;
    std::thread thread_;
};

class TimedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ThreadMutexCreate(&mutex_, "test"), WENKM_OK);
        g_sleeps.clear();
        g_on_sleep = nullptr;
        // The previous sleep function is kept so TearDown can restore it.
        previous_ = ThreadMutexSetSleepFunc(&RecordingSleep);
    }
    void TearDown() override {
        ThreadMutexSetSleepFunc(previous_);
        g_on_sleep = nullptr;
        EXPECT_EQ(ThreadMutexDestory(&mutex_), WENKM_OK);
    }
    pthread_mutex_t mutex_;
    ThreadMutexSleepFunc previous_ = nullptr;
};

// The expected sleeps double from 1, and each one is taken only while it is below the limit. A
// limit of 5 gives 1, 2 and 4; 8 is not below 5, so the lock fails after four tries. A limit of
// 2000 stops after 1024, which makes 12 tries.
TEST_F(TimedLockTest, HeldMutexIsTriedWithDoublingSleepsUntilTheLimit) {
    struct Case {
        int limit;
        std::vector<int> sleeps;
    };
    const std::vector<Case> cases = {
        {0, {}},
        {1, {}},
        {2, {1}},
        {5, {1, 2, 4}},
        {2000, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}},  // 12 tries
    };
    // The holder keeps the mutex for every case, so every try fails.
    Holder holder(&mutex_);
    for (const Case& c : cases) {
        g_sleeps.clear();
        EXPECT_EQ(ThreadMutexLock(&mutex_, c.limit), WENKM_LOCK_THREAD_MUTEX_FAILD) << "limit " << c.limit;
        EXPECT_EQ(g_sleeps, c.sleeps) << "limit " << c.limit;
    }
}

TEST_F(TimedLockTest, MutexFreedDuringTheWaitIsTaken) {
    Holder holder(&mutex_);
    g_on_sleep = [&holder](int count) {
        // Releasing inside the third sleep lets the try after it succeed, so the sleeps stop at 1,
        // 2, 4.
        if (count == 3) holder.Release();
    };
    EXPECT_EQ(ThreadMutexLock(&mutex_, 2000), WENKM_OK);
    EXPECT_EQ(g_sleeps, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(ThreadMutexUnLock(&mutex_), WENKM_OK);
}

TEST_F(TimedLockTest, FreeAndRecursiveLocks) {
    // The same thread takes the mutex three times, with each limit, and never sleeps.
    EXPECT_EQ(ThreadMutexLock(&mutex_, 0), WENKM_OK);
    EXPECT_EQ(ThreadMutexLock(&mutex_, 2000), WENKM_OK);
    EXPECT_EQ(ThreadMutexLock(&mutex_, WENKM_WAIT_FOREVER), WENKM_OK);
    EXPECT_TRUE(g_sleeps.empty());
    // Three unlocks are needed before another thread gets it.
    for (int i = 0; i < 3; ++i) {
        int other = -1;
        std::thread([&] {
            // Another thread's trylock gives EBUSY until the third unlock.
            other = pthread_mutex_trylock(&mutex_);
            if (other == 0) pthread_mutex_unlock(&mutex_);
        }).join();
        EXPECT_EQ(other, EBUSY) << "after " << i << " unlocks";
        EXPECT_EQ(ThreadMutexUnLock(&mutex_), WENKM_OK);
    }
    int other = -1;
    std::thread([&] {
        other = pthread_mutex_trylock(&mutex_);
        if (other == 0) pthread_mutex_unlock(&mutex_);
    }).join();
    EXPECT_EQ(other, 0);
}

TEST(TimedLock, NullMutex) {
    // Each call has its own error code for a null mutex.
    EXPECT_EQ(ThreadMutexCreate(nullptr, "x"), WENKM_CREATE_THREAD_MUTEX_FAILD);
    EXPECT_EQ(ThreadMutexLock(nullptr, 10), WENKM_UNINT_THREAD_MUTEX);
    EXPECT_EQ(ThreadMutexUnLock(nullptr), WENKM_UNLOCK_THREAD_MUTEX_FAILD);
    EXPECT_EQ(ThreadMutexDestory(nullptr), WENKM_DESTORY_THREAD_MUTEX_FAILD);
}

}  // namespace

// ---- Wake of a waiting thread -------------------------------------------------------------

constexpr int kForever = 3600 * 1000;  // a wait that only a wake or a ready socket ends

TEST(ThreadWakeTest, AWakeEndsOneWaitAndIsConsumedByIt) {
    ThreadWake wake;
    // Wait uses the slot after the sockets for its wake, and that slot's revents reports it; with
    // zero sockets this is fds[0].
    struct pollfd fds[1];
    // Signalled before the wait: the wait ends at once, and two signals are one wake.
    wake.Signal();
    wake.Signal();
    // Two signals before the wait end it at once as a single wake.
    EXPECT_EQ(wake.Wait(fds, 0, kForever), 0);
    EXPECT_NE(fds[0].revents, 0);
    EXPECT_EQ(wake.Wait(fds, 0, 0), 0);
    EXPECT_EQ(fds[0].revents, 0) << "the wake was left pending";
    // Signalled from another thread while (or just before) this one waits.
    for (int round = 0; round < 20; ++round) {
        // The signal may land before or during the wait, and both orders must end it.
        std::thread waker([&] { wake.Signal(); });
        EXPECT_EQ(wake.Wait(fds, 0, kForever), 0) << round;
        waker.join();
    }
}

TEST(ThreadWakeTest, TheWaitReportsTheReadySocketsBesideTheWake) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int quiet[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    ThreadWake wake;
    struct pollfd fds[3] = {{quiet[0], POLLIN, 0}, {pair[0], POLLIN, 0}, {}};
    EXPECT_EQ(wake.Wait(fds, 2, 0), 0);
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    // The return counts ready sockets, not the wake.
    EXPECT_EQ(wake.Wait(fds, 2, kForever), 1);
    EXPECT_EQ(fds[0].revents, 0);
    EXPECT_EQ(fds[1].revents, POLLIN);
    // A wake beside a ready socket is consumed too, and the socket still counts.
    wake.Signal();
    EXPECT_EQ(wake.Wait(fds, 2, kForever), 1);
    // The unread byte keeps pair[0] ready, so the count stays 1 after the wake has been consumed;
    // fds[2] shows no wake is left.
    EXPECT_EQ(wake.Wait(fds, 2, 0), 1);
    EXPECT_EQ(fds[2].revents, 0);
    // A peer that closed ends the wait like bytes do.
    close(quiet[1]);
    // With a count of 1, only quiet[0] is polled; the closed peer makes it ready.
    EXPECT_EQ(wake.Wait(fds, 1, kForever), 1);
    EXPECT_NE(fds[0].revents & (POLLIN | POLLHUP), 0);
    for (int fd : {pair[0], pair[1], quiet[0]}) close(fd);
}
