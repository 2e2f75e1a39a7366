#pragma once

#include <functional>
#include <string>

namespace fwtest {

// A fresh directory under the system temp folder; removed by RemoveTree.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
size_t CountLines(const std::string& text);

// Whole-text match where '@' stands for one digit and '*' for one or more digits.
bool Like(const std::string& text, const std::string& pattern);

// Polls pred every 20 ms; false when it is still false after 60 s (a hang guard, not a
// speed check).
bool WaitFor(const std::function<bool()>& pred);

// A system.json with every key the framework and the timing statistics register; "@LOG@"
// stands for the log path.
extern const char* const kSystemJsonTemplate;

// Writes every queued log line and closes the three log files.
void DrainLogs();

// Points the log root ("/logconfig/path") at a fresh temp folder and the application
// type at "palk" for one test; the log files are drained before and after. Afterwards
// the root points at a folder that is never created, so late lines are discarded.
class ScopedLogRoot {
public:
    ScopedLogRoot();
    ~ScopedLogRoot();
    const std::string& Root() const { return m_Root; }
    // <root>/palk/palk.<kind>
    std::string FilePath(const std::string& kind) const;

private:
    std::string m_Root;
};

// Sets (or unsets, with nullptr) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string m_Name, m_Old;
    bool m_Had = false;
};

}  // namespace fwtest
