#pragma once

#include <list>
#include <string>
#include <vector>

#include "KTglobaldef/Config/comconfig.h"

namespace TovraneSpace {

// The four process-wide registries, created on first use (declarations from static
// initialisers of any source file work in any order).
IntConfig& GetIntConfig();
DoubleConfig& GetDoubleConfig();
StringConfig& GetStringConfig();
VecStringConfig& GetVecStringConfig();

// Declares a key with its default; the answer is the index to read it by.
size_t ConfigRegister(const std::string& key, const int& def, bool restart);
size_t ConfigRegister(const std::string& key, const double& def, bool restart);
size_t ConfigRegister(const std::string& key, const std::string& def, bool restart);
size_t ConfigRegister(const std::string& key, const std::vector<std::string>& def,
                            bool restart);
// A literal default is a string, not a bool.
inline size_t ConfigRegister(const std::string& key, const char* def, bool restart) {
    return ConfigRegister(key, std::string(def), restart);
}

// Keys no JSON file supplied: integer, double, string, string-list registries in turn,
// each in byte-wise key order. The list is cleared first.
void ConfigCheckLoad(std::list<std::string>& notLoad);

}  // namespace TovraneSpace
