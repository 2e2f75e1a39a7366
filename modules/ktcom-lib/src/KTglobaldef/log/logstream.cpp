#include "KTglobaldef/log/logstream.h"

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"

namespace TovraneSpace {

LogFile& LogStream::LogRunFile() { return GetRunLogFile(); }
LogFile& Debugstream::LogRunFile() { return GetDbgLogFile(); }
LogFile& StatStream::LogRunFile() { return GetStatLogFile(); }

LogStream::LogStream() {
    LogRunFile().SetMaxFilesize(GetIntConfig().Get(GetLogConfigKeys().runSize));
}

LogStream::~LogStream() {
    CpyDebug();
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
}

void LogStream::Flush() {
    CpyDebug();
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
    ReNew();
}

// The debug switch is always on, so every run line is copied to the dbg file. The
// control block is deliberately not consulted here: logging must not attach (or
// create) the shared segment in processes that only log.
void LogStream::CpyDebug() {
    BaseBuffer* copy = CopyBuffer();
    if (copy != nullptr) Debugstream::LogRunFile().AddStream(copy);
}

Debugstream::Debugstream() {
    LogRunFile().SetMaxFilesize(GetIntConfig().Get(GetLogConfigKeys().dbgSize));
}

Debugstream::~Debugstream() {
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
}

void Debugstream::Flush() {
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
    ReNew();
}

StatStream::StatStream() {
    LogRunFile().SetMaxFilesize(GetIntConfig().Get(GetLogConfigKeys().statSize));
}

StatStream::~StatStream() {
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
}

void StatStream::Flush() {
    BaseBuffer* buf = Release();
    LogRunFile().AddStream(buf);
    ReNew();
}

}  // namespace TovraneSpace
