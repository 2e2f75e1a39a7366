/*
 * Helpers for the framework tests: temp folders, file reading, a digit-pattern matcher and a
 * polling wait. ScopedLogRoot moves the log root to a fresh folder for one test. It drains the
 * logs before each change of path, so lines land in the folder that was current when they were
 * queued. ScopedEnv saves an environment variable and restores it on scope exit.
 */
#include "test_util.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <chrono>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/log/logfile.h"

namespace fs = std::filesystem;
using namespace TovraneSpace;

namespace fwtest {

std::string MakeTempDir(const std::string& tag) {
    std::string tmpl = (fs::temp_directory_path() / ("palk_fw_" + tag + "_XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    // Failure is an exception, not an empty path.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Errors are ignored, so a missing path is not an error.
    fs::remove_all(path, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A missing or empty file gives "".
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

size_t CountLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// '*' takes digits greedily with no backtracking, so a '*' followed directly by '@' or another '*'
// can never match. For example, "x=12ms" matches "x=*ms". The whole text must be used up.
bool Like(const std::string& text, const std::string& pattern) {
    size_t t = 0;
    for (char p : pattern) {
        if (p == '@') {
            if (t >= text.size() || !isdigit(static_cast<unsigned char>(text[t]))) return false;
            ++t;
        } else if (p == '*') {
            if (t >= text.size() || !isdigit(static_cast<unsigned char>(text[t]))) return false;
            while (t < text.size() && isdigit(static_cast<unsigned char>(text[t]))) ++t;
        } else {
            if (t >= text.size() || text[t] != p) return false;
            ++t;
        }
    }
    return t == text.size();
}

bool WaitFor(const std::function<bool()>& pred) {
    // 3000 polls × 20 ms is about 60 s. The final call checks once more after the last sleep.
    for (int i = 0; i < 3000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

const char* const kSystemJsonTemplate = R"({
    "logconfig": { "path": "@LOG@", "MaxNum": 5, "runsize": 20971520,
                   "dbgsize": 209715200, "statsize": 20971520 },
    "Counter": { "DelayRate": 2, "printsec": 60 }
})";

void DrainLogs() { FileThread::Instance().CloseAll(); }

namespace {
void SetLogPath(const std::string& path) {
    GetStringConfig().SetValue("/logconfig/path", path);
}
}  // namespace

ScopedLogRoot::ScopedLogRoot() {
    g_AppType = AppPalk;
    // The first drain writes earlier lines toward a folder that is never created, so no other
    // test's lines reach the new folder. AppPalk gives the "palk" folder and file names that
    // FilePath builds.
    SetLogPath("/nonexistent-palk-test-root/log");
    DrainLogs();
    m_Root = MakeTempDir("log");
    SetLogPath(m_Root);
}

ScopedLogRoot::~ScopedLogRoot() {
    // Draining before the path changes puts this test's lines in its own folder before that folder
    // is removed.
    DrainLogs();
    SetLogPath("/nonexistent-palk-test-root/log");
    RemoveTree(m_Root);
}

std::string ScopedLogRoot::FilePath(const std::string& kind) const {
    return m_Root + "/palk/palk." + kind;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_Name(name) {
    // The old value is copied into m_Old, because setenv may change what getenv returned.
    const char* old = getenv(name);
    m_Had = old != nullptr;
    if (m_Had) m_Old = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_Had) setenv(m_Name.c_str(), m_Old.c_str(), 1); else unsetenv(m_Name.c_str());
}

}  // namespace fwtest
