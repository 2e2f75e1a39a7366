#pragma once

// Helpers of the detection service's tests: a configuration store opened from
// palk-config text, and the messages of the run log.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "load_common_configuration.h"
#include "service_config_text.h"
#include "test_util.h"

namespace servicetest {

using Edits = std::vector<std::pair<std::string, std::string>>;

// A store opened and loaded from `text` written as the default file in `dir` (the
// user file is made from it). Null when Open or Load fails.
inline ConfigurationManagerPtr StoreFromText(const std::string& dir, const std::string& text) {
    const std::string def = dir + "/default_palk_config.xml";
    const std::string user = dir + "/user_palk_config.xml";
    fwtest::RemoveTree(user);
    {
        FILE* f = fopen(def.c_str(), "wb");
        if (f == nullptr) return ConfigurationManagerPtr(nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    ConfigurationManagerPtr store(new FileConfigurationManager());
    if (XXX_FAILED(store->Open(def.c_str(), user.c_str())) || XXX_FAILED(store->Load())) {
        return ConfigurationManagerPtr(nullptr);
    }
    return store;
}

// The message part (behind "#") of every line of a log file text, in order.
inline std::vector<std::string> Messages(const std::string& fileText) {
    std::vector<std::string> out;
    std::istringstream in(fileText);
    for (std::string line; std::getline(in, line);) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) out.push_back(line.substr(hash + 1));
    }
    return out;
}

// The messages that begin with `prefix`.
inline std::vector<std::string> MessagesStartingWith(const std::string& fileText, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& m : Messages(fileText)) {
        if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m);
    }
    return out;
}

inline bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

}  // namespace servicetest
