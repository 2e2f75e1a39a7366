#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "KTglobaldef/basektthread.h"
#include "KTglobaldef/splitfile/splitfile.h"

namespace TovraneSpace {

// Indices of the log configuration keys ("/logconfig/path", "/logconfig/MaxNum",
// "/logconfig/runsize", "/logconfig/dbgsize", "/logconfig/statsize"), registered on
// first use.
struct LogConfigKeys {
    size_t path;
    size_t maxNum;
    size_t runSize;
    size_t dbgSize;
    size_t statSize;
};
const LogConfigKeys& GetLogConfigKeys();

// One of the three log files: "run", "dbg" or "stat", in
// <"/logconfig/path">/<app>/<app>.<kind>, rotated by size.
class LogFile : public CircularFile {
public:
    explicit LogFile(const std::string& kind);
    ~LogFile() override;

    void FreeStream(BaseBuffer*& buf) override;
    std::string GetName() override;
    bool FileSizeCheck(long size) override { return size >= m_MaxFileSize.load(std::memory_order_relaxed); }
    std::string GetPath() override;
    uint32_t GetMaxFileNum() override;

    void SetMaxFilesize(long size) { m_MaxFileSize.store(size, std::memory_order_relaxed); }
    long GetMaxFilesize() const { return m_MaxFileSize.load(std::memory_order_relaxed); }

private:
    std::string m_Name;
    // Written by every stream constructor, read by the file thread.
    std::atomic<long> m_MaxFileSize{20971520};
};

// The three log files, created together in the order dbg, run, stat (the order in
// which they register with the file thread).
LogFile& GetDbgLogFile();
LogFile& GetRunLogFile();
LogFile& GetStatLogFile();

// "Thread_File": drains the log queues every 100 ms; one stat line per file each second.
class FileThread : public BaseKTThread {
public:
    static FileThread& Instance();

    void Register(BaseSplitFile* file);
    void Unregister(BaseSplitFile* file);
    void SecLoop() override;
    void Exit() override;
    // Writes and closes every file without stopping the worker (fatal-signal path):
    // a file whose lock stays busy is skipped.
    void ForceFlush();
    // The crash handler's flush: CrashWrite on every file (no allocation, no lock
    // waited for without bound).
    void CrashFlush();
    // Writes and closes every file (the lock is waited for).
    void CloseAll();

protected:
    bool Run(uint32_t index) override;

private:
    FileThread();
    std::list<BaseSplitFile*> m_fileList;
    std::mutex m_ListMutex;
};

}  // namespace TovraneSpace
