#pragma once

// What the frame form tests share: scripted clocks through the pipeline's seam, the
// outside objects a form is built with (all fakes), and the log lines of a test.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_form.h"
#include "frame_form_fakes.h"
#include "frame_form_type.h"
#include "KTglobaldef/log/logfile.h"
#include "test_util.h"

namespace fftest {

inline std::atomic<uint64_t> g_Wall{0};
inline std::atomic<uint64_t> g_Mono{0};
inline uint64_t ScriptedWall() { return g_Wall.load(); }
inline uint64_t ScriptedMono() { return g_Mono.load(); }

// Both pipeline clocks read from the two values above for one scope.
class ScriptedClocks {
public:
    ScriptedClocks(uint64_t wall = 1700000000000ull, uint64_t mono = 5000000) {
        g_Wall = wall;
        g_Mono = mono;
        SetPipelineClocks(ScriptedWall, ScriptedMono);
    }
    ~ScriptedClocks() { SetPipelineClocks(nullptr, nullptr); }
    // Both clocks move on together, as on a machine nobody sets the clock of.
    void Advance(uint64_t ms) {
        g_Wall += ms;
        g_Mono += ms;
    }
};

// One log line: its level ("LogError", "LogWarn", "LogInfo" or "Debug") and its message.
struct Line {
    std::string level;
    std::string message;
    bool operator==(const Line& o) const { return level == o.level && message == o.message; }
};
inline std::ostream& operator<<(std::ostream& os, const Line& l) { return os << l.level << ": " << l.message; }

inline std::vector<Line> ParseLines(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        const std::string head = line.substr(0, hash);
        std::string level = "Debug";
        for (const char* l : {"LogError", "LogWarn", "LogInfo"}) {
            if (head.find(std::string(" ") + l + " ") != std::string::npos) level = l;
        }
        lines.push_back({level, line.substr(hash + 1)});
    }
    return lines;
}

// Messages that contain `part`.
inline std::vector<Line> Matching(const std::vector<Line>& lines, const std::string& part) {
    std::vector<Line> out;
    for (const Line& l : lines) {
        if (l.message.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
}

// The lines written under one log root (the dbg file holds them all).
inline std::vector<Line> LinesOf(const fwtest::ScopedLogRoot& root) {
    fwtest::DrainLogs();
    return ParseLines(fwtest::ReadFile(root.FilePath("dbg")));
}

// The error, warning and info lines.
inline std::vector<Line> NotDebug(const std::vector<Line>& lines) {
    std::vector<Line> out;
    for (const Line& l : lines) {
        if (l.level != "Debug") out.push_back(l);
    }
    return out;
}

class FrameFormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fffake::Reset();
        FrameFormTaskMonitor::m_LastFrameID[0] = 0;
        FrameFormTaskMonitor::m_LastFrameID[1] = 0;
    }
    void TearDown() override { fffake::Reset(); }

    std::unique_ptr<FrameForm> MakeForm(int32_t channel, uint64_t id, bool save = false) {
        return std::make_unique<FrameForm>(channel, id, decoder, classifier, tracker, serverPtr, 0, save, &recorder);
    }
    // The lines of the dbg file, which holds every line (run lines are copied there).
    std::vector<Line> Lines() { return LinesOf(logs); }

    fwtest::ScopedLogRoot logs;
    ScriptedClocks clocks;
    HorizonVideoDecoder decoder;
    HorizonDnnClassifier classifier;
    TessanTracker tracker;
    rtspcomponent::RtspServer server{"rtsp_server.json"};
    rtspcomponent::RtspServer* serverPtr = &server;
    DataCollecter recorder;
};

}  // namespace fftest
