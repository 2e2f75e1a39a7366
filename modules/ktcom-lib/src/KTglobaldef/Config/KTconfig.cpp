/*
 * Keeps one function-local static registry for each value type: int, double, string and list of
 * strings. Each registry is built on first use, whatever order static objects start in. Each
 * ConfigRegister overload passes its key to the registry that matches its default's type.
 * ConfigCheckLoad empties the caller's list, then lets the four registries add to it in a fixed
 * order: int, double, string, list.
 */
#include "KTglobaldef/Config/KTconfig.h"

namespace TovraneSpace {

IntConfig& GetIntConfig() {
    static IntConfig cfg;
    return cfg;
}
DoubleConfig& GetDoubleConfig() {
    static DoubleConfig cfg;
    return cfg;
}
StringConfig& GetStringConfig() {
    static StringConfig cfg;
    return cfg;
}
VecStringConfig& GetVecStringConfig() {
    static VecStringConfig cfg;
    return cfg;
}

size_t ConfigRegister(const std::string& key, const int& def, bool restart) {
    return GetIntConfig().Register(key, def, restart);
}
size_t ConfigRegister(const std::string& key, const double& def, bool restart) {
    return GetDoubleConfig().Register(key, def, restart);
}
size_t ConfigRegister(const std::string& key, const std::string& def, bool restart) {
    return GetStringConfig().Register(key, def, restart);
}
size_t ConfigRegister(const std::string& key, const std::vector<std::string>& def, bool restart) {
    return GetVecStringConfig().Register(key, def, restart);
}

void ConfigCheckLoad(std::list<std::string>& notLoad) {
    notLoad.clear();
    GetIntConfig().CheckLoad(notLoad);
    GetDoubleConfig().CheckLoad(notLoad);
    GetStringConfig().CheckLoad(notLoad);
    GetVecStringConfig().CheckLoad(notLoad);
}

}  // namespace TovraneSpace
