/*
 * Finds the data root from PALK_DATA_ROOT or the default, and joins relative paths onto it without
 * producing doubled slashes.
 */
#include "osal/data_root.h"

#include <cstdlib>

namespace palk {

std::string DataRoot() {
    const char* env = std::getenv("PALK_DATA_ROOT");
    if (env == nullptr || env[0] == '\0') {
        return "/userdata";
    }
    std::string root(env);
    // Trailing slashes are removed but a lone "/" is kept: "/tmp/x//" gives "/tmp/x", and "///"
    // gives "/".
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

std::string DataPath(const std::string& rel) {
    std::string root = DataRoot();
    size_t start = 0;
    while (start < rel.size() && rel[start] == '/') {
        ++start;
    }
    // "", "/" or "//" as rel give the root itself.
    if (start == rel.size()) {
        return root;
    }
    // With root "/", "/" + "log" avoids a doubled slash.
    if (root == "/") {
        return "/" + rel.substr(start);
    }
    return root + "/" + rel.substr(start);
}

}  // namespace palk
