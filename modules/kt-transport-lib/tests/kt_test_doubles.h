// Stand-ins for what the detection service registers with the frame-result link: its
// receive and close callbacks of a master board, and a temporary log root.
#ifndef KT_TEST_DOUBLES_H
#define KT_TEST_DOUBLES_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kttest {

struct SlaveResult {
    uint64_t FrameID;
    int32_t Quality;
    uint64_t FrameTimestamp;
    uint64_t SendTimestamp;
    unsigned Seqence;
    unsigned ChannelType;
    std::string Version;
    std::string Json;
};

// What the service's callbacks hand on; passed as the link's user data.
struct SlaveLink {
    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<SlaveResult> results;
    std::atomic<int> closes{0};

    size_t StatusCount();
    std::vector<int> Statuses();
};

void PalkKTTMClientRcvCallback(int status, unsigned CmdType, unsigned ChannelType, unsigned Seqence,
                               unsigned long Timestamp, unsigned Errno, const char* Version, unsigned BodyLength,
                               const char* Body, void* UserData);
void PalkKTTMClientSocketCloseCallback(void* UserData);

// Points the framework's log files at a fresh temporary folder for one test.
class ScopedLogDir {
public:
    ScopedLogDir();
    ~ScopedLogDir();
    // Writes the queued lines and returns the run log's text.
    std::string RunLog() { return ReadLog("run"); }
    // The same for the dbg log.
    std::string DbgLog() { return ReadLog("dbg"); }

private:
    std::string ReadLog(const std::string& Kind);
    std::string m_Dir;
};

}  // namespace kttest

#endif
