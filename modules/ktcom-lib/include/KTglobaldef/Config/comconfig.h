#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace TovraneSpace {

// One key of a registry: its 1-based index into the value vector and whether the
// JSON files supplied a value.
template <typename CfgType>
class ComConfigItem {
public:
    ComConfigItem() = default;
    ComConfigItem(size_t index, const CfgType& /*def*/, bool restart)
        : m_Restart(restart), m_Load(false), m_Index(index) {}
    ComConfigItem(const ComConfigItem&) = default;
    ComConfigItem& operator=(const ComConfigItem&) = default;

    bool m_Restart = false;
    bool m_Load = false;
    size_t m_Index = 0;
};

// Typed registry of configuration keys with defaults, read by index without locks
// (written only during start-up).
template <typename CfgType>
class ComConfig {
public:
    size_t Register(const std::string& key, const CfgType& def, bool restart) {
        m_Vec.push_back(def);
        const size_t index = m_Vec.size();
        m_Map[key] = ComConfigItem<CfgType>(index, def, restart);
        return index;
    }

    // Unchecked: pass an index that Register returned.
    const CfgType& Get(size_t index) const { return m_Vec[index - 1]; }

    bool SetValue(const std::string& key, const CfgType& value) {
        auto it = m_Map.find(key);
        if (it == m_Map.end()) return false;
        m_Vec[it->second.m_Index - 1] = value;
        it->second.m_Load = true;
        return true;
    }

    void Keys(std::list<std::string>& keys) const {
        keys.clear();
        for (const auto& kv : m_Map) keys.push_back(kv.first);
    }

    void CheckLoad(std::list<std::string>& notLoad) const {
        for (const auto& kv : m_Map) {
            if (!kv.second.m_Load) notLoad.push_back(kv.first);
        }
    }

private:
    std::vector<CfgType> m_Vec;
    std::map<std::string, ComConfigItem<CfgType>> m_Map;
};

using IntConfig = ComConfig<int>;
using DoubleConfig = ComConfig<double>;
using StringConfig = ComConfig<std::string>;
using VecStringConfig = ComConfig<std::vector<std::string>>;

}  // namespace TovraneSpace
