/*
 * Loads and checks the RTSP server's JSON settings. ReadRtspServerSettings reads the file up to a
 * size limit and passes the text to ParseRtspServerSettings. That function parses strictly, checks
 * every key and writes *Settings only when all of them pass. Error texts are prefixed with the
 * path, and for channel errors with the channel index. RtspServerConfig keeps one parsed copy for
 * video-type lookups, and resets that copy to defaults when a load fails.
 */
#include <json/json.h>

#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include "KTglobaldef/log/logstream.h"
#include "rtsp_server.h"

using TovraneSpace::streamEndl;

namespace rtspcomponent {

namespace {

// A channel list may hold at most this many entries.
constexpr Json::ArrayIndex kMaxChannels = 64;
// The file may be at most 1048576 bytes long.
constexpr size_t kMaxFileBytes = 1 << 20;

// Only JSON integers pass. A number written with a fraction, such as 80.5, is a real value, and
// "8554" is a string, so both are refused.
bool IsInteger(const Json::Value& Value) {
    return Value.type() == Json::intValue || Value.type() == Json::uintValue;
}

// Reads an optional integer key within [Low, High] into *Out.
bool ReadInteger(const Json::Value& Object, const char* Key, int64_t Low, int64_t High, int32_t* Out,
                 std::string* Error) {
    // A missing key leaves *Out at its default and counts as success.
    if (!Object.isMember(Key)) return true;
    const Json::Value& v = Object[Key];
    // Both bounds are inclusive: for port, 65535 passes and 65536 fails. isInt64 also refuses
    // unsigned values too large for int64 before they are compared.
    if (!IsInteger(v) || !v.isInt64() || v.asInt64() < Low || v.asInt64() > High) {
        *Error = std::string("\"") + Key + "\" is not a whole number from " + std::to_string(Low) + " to " +
                 std::to_string(High);
        return false;
    }
    *Out = static_cast<int32_t>(v.asInt64());
    return true;
}

}  // namespace

bool ParseRtspServerSettings(const std::string& Text, RtspServerSettings* Settings, std::string* Error) {
    Json::CharReaderBuilder builder;
    // The parse runs in strict mode, with nesting limited to 32 levels; the test's 64 nested
    // brackets go past this limit.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(Text.data(), Text.data() + Text.size(), &root, &errors);
    } catch (const std::exception& e) {  // jsoncpp throws past its nesting limit
        errors = e.what();
    }
    if (!parsed) {
        *Error = "not JSON: " + errors;
        return false;
    }
    if (!root.isObject()) {
        *Error = "not a JSON object";
        return false;
    }
    // Results are collected in a local copy, so on any error *Settings stays as it was.
    RtspServerSettings s;
    if (root.isMember("address")) {
        if (!root["address"].isString() || root["address"].asString().empty()) {
            *Error = "\"address\" is not a non-empty text";
            return false;
        }
        s.Address = root["address"].asString();
    }
    if (!ReadInteger(root, "port", 0, 65535, &s.Port, Error)) return false;
    if (!ReadInteger(root, "max_sessions", 0, 65535, &s.MaxSessions, Error)) return false;
    // A missing key reads as a null value, which fails the array check just as a wrong type does.
    const Json::Value& channels = root["channels"];
    if (!channels.isArray() || channels.empty() || channels.size() > kMaxChannels) {
        *Error = "\"channels\" is not a list of 1 to " + std::to_string(kMaxChannels) + " channels";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < channels.size(); ++i) {
        const Json::Value& c = channels[i];
        const std::string where = "channel " + std::to_string(i) + ": ";
        // The mount must start with '/' and be at least two characters long, so "/" alone is
        // refused and "/a" passes. The object check comes first, so a non-object entry is never
        // indexed.
        if (!c.isObject() || !c["mount"].isString() || c["mount"].asString().size() < 2 ||
            c["mount"].asString()[0] != '/') {
            *Error = where + "\"mount\" is not a path like \"/live/0\"";
            return false;
        }
        RtspChannelSettings channel;
        channel.Mount = c["mount"].asString();
        // An absent video_type keeps the struct's default. The error from ReadInteger gets the
        // channel prefix added.
        if (!ReadInteger(c, "video_type", 0, 1, &channel.VideoType, Error)) {
            *Error = where + *Error;
            return false;
        }
        // Each mount is compared with those accepted before it, which is at most 63 comparisons
        // per channel.
        for (const RtspChannelSettings& other : s.Channels) {
            if (other.Mount == channel.Mount) {
                *Error = where + "mount " + channel.Mount + " is used twice";
                return false;
            }
        }
        s.Channels.push_back(channel);
    }
    *Settings = s;
    return true;
}

bool ReadRtspServerSettings(const std::string& Path, RtspServerSettings* Settings, std::string* Error) {
    std::ifstream file(Path, std::ios::binary);
    if (!file) {
        *Error = Path + ": cannot be read";
        return false;
    }
    std::string text;
    char chunk[4096];
    // The last chunk is usually short and makes read fail, so gcount is checked so that its bytes
    // are still appended. The size is checked after each chunk, so reading stops at most one chunk
    // past the limit.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        text.append(chunk, static_cast<size_t>(file.gcount()));
        if (text.size() > kMaxFileBytes) {
            *Error = Path + ": longer than " + std::to_string(kMaxFileBytes) + " bytes";
            return false;
        }
    }
    if (!ParseRtspServerSettings(text, Settings, Error)) {
        *Error = Path + ": " + *Error;
        return false;
    }
    return true;
}

RtspServerConfig::RtspServerConfig(const std::string& ConfigPath) : m_ConfigPath(ConfigPath) {}

RtspServerConfig::~RtspServerConfig() = default;

// On failure it logs the error and resets to default settings, so a failed load keeps no channels
// from an earlier load.
bool RtspServerConfig::LoadConfig() {
    std::string error;
    RtspServerSettings settings;
    if (!ReadRtspServerSettings(m_ConfigPath, &settings, &error)) {
        LogError << "RtspServerConfig, LoadConfig failed: " << error << streamEndl;
        m_Settings = RtspServerSettings();
        return false;
    }
    m_Settings = settings;
    return true;
}

// Returns -1 for any channel outside the loaded list, including every channel after a failed load.
int32_t RtspServerConfig::GetChnVideoType(int32_t Channel) {
    if (Channel < 0 || static_cast<size_t>(Channel) >= m_Settings.Channels.size()) return -1;
    return m_Settings.Channels[static_cast<size_t>(Channel)].VideoType;
}

}  // namespace rtspcomponent
