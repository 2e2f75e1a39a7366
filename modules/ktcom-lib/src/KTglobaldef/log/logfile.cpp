#include "KTglobaldef/log/logfile.h"

#include <unistd.h>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/log/logstream.h"

namespace TovraneSpace {

const LogConfigKeys& GetLogConfigKeys() {
    static const LogConfigKeys keys = {
        ConfigRegister("/logconfig/path", std::string("/userdata/log"), false),
        ConfigRegister("/logconfig/MaxNum", 5, false),
        ConfigRegister("/logconfig/runsize", 20971520, false),
        ConfigRegister("/logconfig/dbgsize", 209715200, false),
        ConfigRegister("/logconfig/statsize", 20971520, false),
    };
    return keys;
}

LogFile::LogFile(const std::string& kind) : m_Name(kind) {}

// Whatever is still queued or buffered is written before the file goes away.
LogFile::~LogFile() { CloseFile(); }

void LogFile::FreeStream(BaseBuffer*& buf) { LineStream::FreeBuffer(buf); }

std::string LogFile::GetName() { return std::string(GetAppName()) + "." + m_Name; }

std::string LogFile::GetPath() {
    return GetStringConfig().Get(GetLogConfigKeys().path) + "/" + GetAppName();
}

uint32_t LogFile::GetMaxFileNum() {
    return static_cast<uint32_t>(GetIntConfig().Get(GetLogConfigKeys().maxNum));
}

namespace {
// The three files live together so that they are built in one fixed order. The line
// pool and the keys are reached first, so they outlive the files at exit.
struct LogFiles {
    LogFiles() : pool(GetLineBufferPool()), keys(GetLogConfigKeys()), dbg("dbg"), run("run"), stat("stat") {}
    ObjectPool<LineBuffer>& pool;
    const LogConfigKeys& keys;
    LogFile dbg;
    LogFile run;
    LogFile stat;
};

LogFiles& GetLogFiles() {
    static LogFiles files;
    return files;
}
}  // namespace

LogFile& GetDbgLogFile() { return GetLogFiles().dbg; }
LogFile& GetRunLogFile() { return GetLogFiles().run; }
LogFile& GetStatLogFile() { return GetLogFiles().stat; }

FileThread& FileThread::Instance() {
    static FileThread instance;
    return instance;
}

FileThread::FileThread() : BaseKTThread("Thread_File", 30, true, 1) {}

void FileThread::Register(BaseSplitFile* file) {
    std::lock_guard<std::mutex> lock(m_ListMutex);
    m_fileList.push_back(file);
}

void FileThread::Unregister(BaseSplitFile* file) {
    std::lock_guard<std::mutex> lock(m_ListMutex);
    m_fileList.remove(file);
}

bool FileThread::Run(uint32_t /*index*/) {
    {
        std::lock_guard<std::mutex> lock(m_ListMutex);
        for (BaseSplitFile* f : m_fileList) f->Check();
    }
    usleep(100 * 1000);
    return false;
}

void FileThread::SecLoop() {
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (BaseSplitFile* f : m_fileList) {
        StatStream() << streamTime << std::string(",Name=") << f->GetName() << std::string(",QueNum=")
                     << static_cast<unsigned long>(f->GetQueNum()) << streamEndl;
    }
}

void FileThread::Exit() {
    BaseKTThread::Exit();
    CloseAll();
}

void FileThread::CloseAll() {
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (BaseSplitFile* f : m_fileList) f->CloseFile();
}

void FileThread::ForceFlush() {
    // No list lock here: the list only changes at start-up (and when a test's own file
    // goes away), and this path must not block behind a stuck file thread.
    for (BaseSplitFile* f : m_fileList) f->TryCloseFile(500);
}

void FileThread::CrashFlush() {
    for (BaseSplitFile* f : m_fileList) f->CrashWrite(200);
}

namespace {
// Before main: the keys with their defaults, the three files (dbg, run, stat) and
// the file thread's registration with the init container.
struct LogStartup {
    LogStartup() {
        GetLogFiles();
        static RegisterInit reg(&FileThread::Instance());
    }
} g_LogStartup;
}  // namespace

}  // namespace TovraneSpace
