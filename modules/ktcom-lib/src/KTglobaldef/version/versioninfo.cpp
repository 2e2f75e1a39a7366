/*
 * Keeps a process-wide table from component name to version string. RegVersionInfo objects fill
 * the table through the singleton, and GetVersion reads one entry, giving "unknown" for a name not
 * registered. ToText renders every entry as a quoted key-value pair inside braces, in the map's
 * iteration order, and SaveFile writes that text to a path.
 */
#include "KTglobaldef/version/versioninfo.h"

#include <cstdio>

namespace TovraneSpace {

VersionInfo& VersionInfo::Instance() {
    static VersionInfo instance;
    return instance;
}

// Registering a name again replaces its earlier version.
void VersionInfo::RegVersion(const std::string& name, const std::string& version) {
    m_Map[name] = version;
}

std::string VersionInfo::GetVersion(const std::string& name) const {
    auto it = m_Map.find(name);
    return it == m_Map.end() ? std::string("unknown") : it->second;
}

namespace {
// Only double quotes and backslashes are escaped, each by a preceding backslash.
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}
}  // namespace

std::string VersionInfo::ToText() const {
    std::string text = "{\n";
    // An empty table still gives a blank line between the braces.
    if (m_Map.empty()) text += "\n";
    size_t i = 0;
    for (const auto& kv : m_Map) {
        text += "\"" + Escape(kv.first) + "\":\"" + Escape(kv.second) + "\"";
        // A comma follows every entry except the last.
        if (++i < m_Map.size()) text += ",";
        text += "\n";
    }
    text += "}\n";
    return text;
}

void VersionInfo::SaveFile(const std::string& path) const {
    FILE* fp = fopen(path.c_str(), "w");
    if (fp == nullptr) return;
    const std::string text = ToText();
    fwrite(text.data(), 1, text.size(), fp);
    fflush(fp);
    fclose(fp);
}

RegVersionInfo::RegVersionInfo(const std::string& name, const std::string& version) {
    VersionInfo::Instance().RegVersion(name, version);
}

}  // namespace TovraneSpace
