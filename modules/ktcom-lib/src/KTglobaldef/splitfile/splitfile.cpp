/*
 * Provides buffered log files that are rotated by size or time and written by one background
 * thread. Producers pass finished line buffers to AddStream, which only queues them. Each
 * BaseSplitFile registers with FileThread when constructed, and that thread calls Check. Check
 * drains a bounded number of lines into m_WriteBuffer, writes them on a 100 ms timer or when the
 * buffer passes MaxWriteLen, and then rotates or flushes the open FILE. m_FileMutex guards the
 * buffer and the FILE. CloseFile, TryCloseFile and CrashWrite take that mutex to write out
 * everything still queued. CircularFile numbers the rotated copies with a counter kept in a hidden
 * .num file.
 */
#include "KTglobaldef/splitfile/splitfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../fd_write.h"
#include "KTglobaldef/log/logfile.h"

namespace TovraneSpace {

// An existing path returns true at once, so the recursion climbs only until it reaches an existing
// ancestor, then creates each missing level with mode 0755 on the way back down.
bool CreateFullDir(const std::string& path) {
    if (access(path.c_str(), F_OK) == 0) return true;
    size_t pos = path.rfind('/');
    if (pos == std::string::npos) return false;
    if (!CreateFullDir(path.substr(0, pos))) return false;
    return mkdir(path.c_str(), 0755) == 0;
}

BaseSplitFile::BaseSplitFile()
    : m_WriteTimer("TimerM_WriteFile", 100), m_FlushTimer("TimerM_FlushFile", 1000),
      m_Que(kSplitFileQueueSize) {
    // From construction until the destructor unregisters it, every file is polled by the file
    // thread.
    FileThread::Instance().Register(this);
}

BaseSplitFile::~BaseSplitFile() {
    // Unregister takes the list lock that the file thread holds while calling Check, so after this
    // call no Check runs on the object being destroyed.
    FileThread::Instance().Unregister(this);
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
}

void BaseSplitFile::SetClock(const FuncGetTimer& clock) {
    m_WriteTimer.SetClock(clock);
    m_FlushTimer.SetClock(clock);
}

// AddStream takes ownership of the buffer. On success the queue owns it; on a full queue it is
// freed. Either way the caller's pointer is nulled, so the same buffer cannot be sent twice.
bool BaseSplitFile::AddStream(BaseBuffer*& buf) {
    if (buf == nullptr) return false;
    if (m_Que.Put(buf)) {
        buf = nullptr;
        return true;
    }
    FreeStream(buf);
    buf = nullptr;
    return false;
}

void BaseSplitFile::Check() {
    std::lock_guard<std::mutex> lock(m_FileMutex);
    // At most kSplitFileLinesPerPass lines are drained per pass, so one busy file cannot hold the
    // thread and the lock for long.
    for (size_t i = 0; i < kSplitFileLinesPerPass; ++i) {
        BaseBuffer* line = m_Que.Pop();
        if (line == nullptr) break;
        m_WriteBuffer.append(line->GetData(), line->Length());
        FreeStream(line);
    }
    if (m_WriteBuffer.Length() > 0) {
        // The buffer is normally written once per 100 ms tick. A buffer past MaxWriteLen is
        // written early and the tick restarted, so the next regular write again waits a full
        // interval.
        if (m_WriteTimer.Check()) {
            WriteFile();
        } else if (m_WriteBuffer.Length() > MaxWriteLen) {
            WriteFile();
            m_WriteTimer.Reset();
        }
    }
    if (m_fp == nullptr) return;
    // The position in the append-mode file serves as its size. After a rotation the FILE is null,
    // and the next WriteFile opens a fresh file under the current name.
    if (SplitTimeCheck() || FileSizeCheck(ftell(m_fp))) {
        SplitFile();
    } else if (m_FlushTimer.Check()) {
        fflush(m_fp);
    }
}

void BaseSplitFile::WriteFile() {
    // The file is opened lazily on the first write, and its folder is created if that first open
    // fails.
    if (m_fp == nullptr) {
        const std::string name = GetCurFileName();
        m_fp = fopen(name.c_str(), "ab");
        if (m_fp == nullptr) {
            size_t pos = name.rfind('/');
            const std::string dir = pos == std::string::npos ? name : name.substr(0, pos);
            CreateFullDir(dir);
            m_fp = fopen(name.c_str(), "ab");
            if (m_fp == nullptr) CreateFullDir(dir);
        }
        if (m_fp == nullptr) {
            // With no file open, the pending text is dropped, so the buffer does not grow while
            // the folder cannot be written.
            m_WriteBuffer.Reset();
            return;
        }
        // The opened name is kept in a fixed array so CrashWrite can reopen the file with a raw
        // descriptor.
        snprintf(m_OpenName, sizeof(m_OpenName), "%s", name.c_str());
    }
    const uint8_t* data = m_WriteBuffer.GetData();
    const size_t len = m_WriteBuffer.Length();
    size_t done = 0;
    // There are up to kSplitFileWriteRetries + 1 fwrite calls, each continuing after the bytes
    // already taken; clearerr lets the next attempt proceed after a short write.
    for (int attempt = 0; attempt <= kSplitFileWriteRetries && done < len; ++attempt) {
        done += fwrite(data + done, 1, len - done, m_fp);
        if (done < len) clearerr(m_fp);
    }
    // A write that still falls short is reported on stdout, and the rest is discarded with the
    // buffer.
    if (done < len) {
        printf("file write error, file=%s, len=%lu, written=%lu\n", GetCurFileName().c_str(),
               static_cast<unsigned long>(len), static_cast<unsigned long>(done));
        fflush(stdout);
    }
    m_WriteBuffer.Reset();
}

// On rotation the closed current file takes the name of the hidden numbered copy chosen by
// GetNewFileName, replacing the copy that had that number.
void BaseSplitFile::SplitFile() {
    if (m_fp == nullptr) return;
    fclose(m_fp);
    m_fp = nullptr;
    const std::string newName = GetNewFileName();
    const std::string curName = GetCurFileName();
    remove(newName.c_str());
    rename(curName.c_str(), newName.c_str());
}

void BaseSplitFile::CloseFileLocked() {
    // The buffer is written first, then each queued line one at a time, so every line AddStream
    // accepted reaches the file before it closes.
    if (m_WriteBuffer.Length() > 0) WriteFile();
    for (;;) {
        BaseBuffer* line = m_Que.Pop();
        if (line == nullptr) break;
        m_WriteBuffer.append(line->GetData(), line->Length());
        FreeStream(line);
        WriteFile();
    }
    if (m_fp != nullptr) {
        fclose(m_fp);
        m_fp = nullptr;
    }
}

void BaseSplitFile::CloseFile() {
    std::lock_guard<std::mutex> lock(m_FileMutex);
    CloseFileLocked();
}

bool BaseSplitFile::TryCloseFile(unsigned waitMs) {
    // Polled with try_lock: the caller may be a signal handler on a thread that
    // itself holds the lock, so it must never wait without a bound.
    for (unsigned waited = 0;; ++waited) {
        if (m_FileMutex.try_lock()) break;
        // waitMs counts 1 ms sleeps, so a value of 500 gives up with false after about half a
        // second.
        if (waited >= waitMs) return false;
        usleep(1000);
    }
    std::lock_guard<std::mutex> lock(m_FileMutex, std::adopt_lock);
    CloseFileLocked();
    return true;
}

// Crash path: if the FILE is open it is flushed; otherwise the last opened name is reopened as a
// raw descriptor. Then the buffer and the queued lines are written through WriteAllFd, draining
// the queue with TryPop.
bool BaseSplitFile::CrashWrite(unsigned waitMs) {
    for (unsigned waited = 0;; ++waited) {
        if (m_FileMutex.try_lock()) break;
        if (waited >= waitMs) return false;
        usleep(1000);
    }
    std::lock_guard<std::mutex> lock(m_FileMutex, std::adopt_lock);
    int fd = -1;
    bool own = false;
    if (m_fp != nullptr) {
        fflush(m_fp);
        fd = fileno(m_fp);
    } else if (m_OpenName[0] != '\0') {
        fd = open(m_OpenName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        own = fd >= 0;
    }
    // If no file was ever opened, there is nowhere to write, but the call still returns true
    // because the lock was taken.
    if (fd < 0) return true;
    if (m_WriteBuffer.Length() > 0) {
        WriteAllFd(fd, m_WriteBuffer.GetData(), m_WriteBuffer.Length());
        m_WriteBuffer.Reset();
    }
    BaseBuffer* line = nullptr;
    while (m_Que.TryPop(line)) {
        if (line != nullptr) WriteAllFd(fd, line->GetData(), line->Length());
    }
    if (own) close(fd);
    return true;
}

std::string CircularFile::GetCurFileName() { return GetPath() + "/" + GetName(); }

std::string CircularFile::GetNumFileName() { return GetPath() + "/." + GetName() + ".num"; }

std::string CircularFile::GetNewFileName() {
    return GetPath() + "/." + GetName() + "." + std::to_string(GetNextFileNum());
}

// The counter is stored as a raw uint32 in the .num file so it survives restarts; when that file
// is missing, the in-memory count is used. Example: stored 5 with a maximum of 5 gives 6 > 5, so 1
// is written back and used.
uint32_t CircularFile::GetNextFileNum() {
    const std::string numName = GetNumFileName();
    FILE* fp = fopen(numName.c_str(), "r");
    if (fp != nullptr) {
        uint32_t num = 0;
        // A short read resets the count, so the next number becomes 1.
        if (fread(&num, 1, sizeof(num), fp) < sizeof(num)) {
            printf("file read error\n");
            fflush(stdout);
            m_FileNum = 0;
        } else {
            m_FileNum = num;
        }
        fclose(fp);
    }
    m_FileNum += 1;
    // 0 only after a counter of 0xffffffff wrapped.
    if (m_FileNum == 0 || m_FileNum > GetMaxFileNum()) m_FileNum = 1;
    fp = fopen(numName.c_str(), "w");
    if (fp != nullptr) {
        if (fwrite(&m_FileNum, 1, sizeof(m_FileNum), fp) < sizeof(m_FileNum)) {
            printf("file write error\n");
            fflush(stdout);
        }
        fclose(fp);
    }
    return m_FileNum;
}

}  // namespace TovraneSpace
