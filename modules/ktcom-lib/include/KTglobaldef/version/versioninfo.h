#pragma once

#include <map>
#include <string>

namespace TovraneSpace {

// Process-wide registry of module names and versions, written as a small JSON file.
class VersionInfo {
public:
    static VersionInfo& Instance();

    void RegVersion(const std::string& name, const std::string& version);
    // "unknown" for a name never announced.
    std::string GetVersion(const std::string& name) const;
    // "{", one "name":"version" line per pair in byte-wise name order (all but the
    // last followed by a comma), "}"; quotes and backslashes are escaped. Nothing
    // happens when the file cannot be opened.
    void SaveFile(const std::string& path) const;
    // The text SaveFile writes.
    std::string ToText() const;

private:
    std::map<std::string, std::string> m_Map;
};

class RegVersionInfo {
public:
    RegVersionInfo(const std::string& name, const std::string& version);
};

}  // namespace TovraneSpace
