/*
 * Implements the test doubles. The receive and close callbacks record what the link hands them
 * into the SlaveLink passed as user data, and ScopedLogDir moves the framework's log files into a
 * temporary folder. The receive callback appends each status under the link's mutex before
 * decoding the body. StatusCount and Statuses take the same mutex, so they see every call.
 */
#include "kt_test_doubles.h"

#include "KTTransportModule.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/log/logfile.h"

namespace kttest {

size_t SlaveLink::StatusCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses.size();
}

std::vector<int> SlaveLink::Statuses() {
    std::lock_guard<std::mutex> lock(mutex);
    return statuses;
}

void PalkKTTMClientRcvCallback(int status, unsigned CmdType, unsigned ChannelType, unsigned Seqence,
                               unsigned long Timestamp, unsigned /*Errno*/, const char* Version, unsigned BodyLength,
                               const char* Body, void* UserData) {
    auto* link = static_cast<SlaveLink*>(UserData);
    std::lock_guard<std::mutex> lock(link->mutex);
    link->statuses.push_back(status);
    // A nonzero status comes with no body to decode; only the status is kept.
    if (status != 0) {
        LogError << "PalkKTTMClientRcvCallback, receive abnormal status:" << status << ", skip" << streamEndl;
        return;
    }
    if (CmdType != KTTMMsgType_FrameDetectResult) {
        LogError << "PalkKTTMClientRcvCallback, unknown command type:" << CmdType << ", not process" << streamEndl;
        return;
    }
    SlaveResult r{};
    // Body fields are copied as they arrive: the frame ID at 0, the quality at 8, and the
    // timestamp at 16, after four bytes of padding.
    memcpy(&r.FrameID, Body, 8);
    memcpy(&r.Quality, Body + 8, 4);
    memcpy(&r.FrameTimestamp, Body + 16, 8);
    r.SendTimestamp = Timestamp;
    r.Seqence = Seqence;
    r.ChannelType = ChannelType;
    r.Version.assign(Version, 32);
    // The text's length is explicit: the body holds 24 bytes, the text and its NUL.
    r.Json.assign(Body + 24, BodyLength - 25);
    link->results.push_back(r);
}

void PalkKTTMClientSocketCloseCallback(void* UserData) {
    LogWarn << "PalkKTTMClientSocketCloseCallback, socket close" << streamEndl;
    // closes is atomic, so tests can poll it without taking the mutex.
    ++static_cast<SlaveLink*>(UserData)->closes;
}

ScopedLogDir::ScopedLogDir() {
    char pattern[] = "/tmp/kt_link_test_XXXXXX";
    // mkdtemp replaces the X's and creates the folder; the pattern must be a writable array.
    m_Dir = mkdtemp(pattern);
    TovraneSpace::g_AppType = TovraneSpace::AppPalk;
    // Open log files are closed before the path changes.
    TovraneSpace::FileThread::Instance().CloseAll();
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", m_Dir);
}

ScopedLogDir::~ScopedLogDir() {
    TovraneSpace::FileThread::Instance().CloseAll();
    // Restores the same root that GlobalLogRoot sets, then removes the folder; any error is left
    // in ec and ignored.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-test-root/log"));
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
}

std::string ScopedLogDir::ReadLog(const std::string& Kind) {
    // Closing first writes the queued lines, so the file m_Dir/palk/palk.run or palk.dbg is
    // complete when read.
    TovraneSpace::FileThread::Instance().CloseAll();
    std::ifstream in(m_Dir + "/palk/palk." + Kind);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kttest
