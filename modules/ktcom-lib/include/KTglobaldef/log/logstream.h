#pragma once

// The log line streams. A line is begun with one of the starters
//   LogError / LogWarn / LogInfo   (run file, copied to the dbg file)
//   LogDebug                       (dbg file)
// continued with operator<< and ended with streamEndl:
//   LogInfo << "opened " << name << ", fd=" << fd << streamEndl;
// The line is queued when the statement ends; the file thread writes it.

#include <string>

#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/stream/linestream.h"

namespace TovraneSpace {

class LogFile;

// Run file; every line is copied to the dbg file first.
class LogStream : public LineStream {
public:
    LogStream();
    LogStream(LogStream& other) : LineStream(other) {}
    LogStream(LogStream&& other) : LineStream(other) {}
    LogStream& operator=(LogStream& other) { LineStream::operator=(other); return *this; }
    LogStream& operator=(LogStream&& other) { LineStream::operator=(other); return *this; }
    ~LogStream() override;
    void Flush() override;
    void CpyDebug();
    static LogFile& LogRunFile();
};

// Dbg file.
class Debugstream : public LineStream {
public:
    Debugstream();
    Debugstream(Debugstream& other) : LineStream(other) {}
    Debugstream(Debugstream&& other) : LineStream(other) {}
    Debugstream& operator=(Debugstream& other) { LineStream::operator=(other); return *this; }
    Debugstream& operator=(Debugstream&& other) { LineStream::operator=(other); return *this; }
    ~Debugstream() override;
    void Flush() override;
    static LogFile& LogRunFile();
};

// Stat file.
class StatStream : public LineStream {
public:
    StatStream();
    StatStream(StatStream& other) : LineStream(other) {}
    StatStream(StatStream&& other) : LineStream(other) {}
    StatStream& operator=(StatStream& other) { LineStream::operator=(other); return *this; }
    StatStream& operator=(StatStream&& other) { LineStream::operator=(other); return *this; }
    ~StatStream() override;
    void Flush() override;
    static LogFile& LogRunFile();
};

}  // namespace TovraneSpace

#define KT_LOG_STARTER_(StreamType, level)                                              \
    (TovraneSpace::StreamType() << TovraneSpace::streamTime << (level)                  \
                                << TovraneSpace::GetFileName(__FILE__) << ":"              \
                                << static_cast<int>(__LINE__) << "#")

#define LogError KT_LOG_STARTER_(LogStream, " LogError ")
#define LogWarn KT_LOG_STARTER_(LogStream, " LogWarn ")
#define LogInfo KT_LOG_STARTER_(LogStream, " LogInfo ")
#define LogDebug KT_LOG_STARTER_(Debugstream, " ")

// The line end and time tags are used after every starter; offer them unqualified.
using TovraneSpace::streamEndl;
using TovraneSpace::streamTime;
