#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>

#include "KTglobaldef/kttimer.h"
#include "KTglobaldef/stream/ktbuffer.h"

namespace TovraneSpace {

// Bounded FIFO queue.
template <typename T>
class ListQue {
public:
    explicit ListQue(size_t size) : m_Size(size) {}
    ListQue(const ListQue&) = delete;
    ListQue& operator=(const ListQue&) = delete;

    bool Put(const T& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_Num >= m_Size) return false;
        m_Que.push_back(e);
        ++m_Num;
        return true;
    }
    // The oldest element, or a value-initialised T (null) when empty.
    T Pop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_Que.empty()) return T();
        T e = m_Que.front();
        m_Que.pop_front();
        --m_Num;
        return e;
    }
    // Pop that never waits: false when the queue is empty or its lock is busy
    // (fatal-signal path).
    bool TryPop(T& out) {
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_Que.empty()) return false;
        out = m_Que.front();
        m_Que.pop_front();
        --m_Num;
        return true;
    }
    bool empty() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_Que.empty();
    }
    // Read without the lock (statistics).
    size_t Num() const { return m_Num.load(std::memory_order_relaxed); }

private:
    size_t m_Size;
    std::atomic<size_t> m_Num{0};
    std::list<T> m_Que;
    std::mutex m_mutex;
};

constexpr size_t kSplitFileQueueSize = 4096;
constexpr size_t kSplitFileLinesPerPass = 128;
constexpr size_t MaxWriteLen = 1048576;
// A short fwrite is retried this many times before the rest is given up.
constexpr int kSplitFileWriteRetries = 3;

// A queued, buffered file that can be split (rotated). Lines arrive from any thread
// through AddStream; the file thread calls Check; CloseFile writes everything pending.
// One lock per file serialises Check, CloseFile and ForceFlush on the write buffer
// and the file handle.
class BaseSplitFile {
public:
    BaseSplitFile();
    BaseSplitFile(const BaseSplitFile&) = delete;
    BaseSplitFile& operator=(const BaseSplitFile&) = delete;
    virtual ~BaseSplitFile();

    virtual void FreeStream(BaseBuffer*& buf) = 0;
    virtual std::string GetName() = 0;
    virtual void Check();
    virtual std::string GetNewFileName() = 0;
    virtual bool SplitTimeCheck() = 0;
    virtual bool FileSizeCheck(long size) = 0;
    virtual std::string GetCurFileName() = 0;

    // Queues a finished line; a full queue (4096 lines) drops it (buffer back to the
    // pool) and answers false. The pointer is taken over in every case.
    bool AddStream(BaseBuffer*& buf);
    void CloseFile();
    // CloseFile that gives up (answers false) when the file lock is not free within
    // waitMs, so a fatal-signal path never blocks for good on a stuck writer.
    bool TryCloseFile(unsigned waitMs);
    size_t GetQueNum() const { return m_Que.Num(); }
    // Fatal-signal path: writes what is buffered and queued straight to the file with
    // write(2), without allocating and without waiting on any lock (the file lock is
    // polled for at most waitMs, the queue lock only tried); line buffers are not
    // given back. A file never opened is left alone. False when the file lock stayed busy.
    bool CrashWrite(unsigned waitMs);

    // Drives both pacing timers from another clock (tests).
    void SetClock(const FuncGetTimer& clock);

protected:
    void WriteFile();   // file lock held
    void SplitFile();   // file lock held
    void CloseFileLocked();

    MSecTimer m_WriteTimer;
    MSecTimer m_FlushTimer;
    FileWriteBuffer m_WriteBuffer;
    FILE* m_fp = nullptr;
    // Name of the file last opened, kept for the fatal-signal path.
    char m_OpenName[1024] = {0};
    ListQue<BaseBuffer*> m_Que;
    std::mutex m_FileMutex;
};

// Rotates into hidden numbered files 1..MaxNum, remembering the last number in a
// 4-byte counter file.
class CircularFile : public BaseSplitFile {
public:
    std::string GetNewFileName() override;
    bool SplitTimeCheck() override { return false; }
    std::string GetCurFileName() override;
    virtual std::string GetPath() = 0;
    virtual uint32_t GetMaxFileNum() = 0;

    std::string GetNumFileName();
    uint32_t GetNextFileNum();

protected:
    uint32_t m_FileNum = 0;
};

// Creates a path and its missing parents (mode 0755); never creates the top-level
// directory (the part before the first '/').
bool CreateFullDir(const std::string& path);

}  // namespace TovraneSpace
