// libFuzzer target: the system.json loader (parse, merge, key lookup, conversion).
#include <cstddef>
#include <cstdint>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"

using namespace TovraneSpace;

namespace {

// Wraps ConfigLoad so that one fuzz input drives two merges, the config update and a key lookup,
// in that order.
class FuzzLoader : public ConfigLoad {
public:
    // The texts are merged in order, and the first merge whose error number is nonzero ends the
    // call. UpdateConfig runs only when both merges succeeded.
    KTErrorDef Feed(const std::string& a, const std::string& b) {
        std::istringstream first(a);
        KTErrorDef err = MergeJsonStream(first);
        if (err.m_ErrorNo != 0) return err;
        std::istringstream second(b);
        err = MergeJsonStream(second);
        if (err.m_ErrorNo != 0) return err;
        return UpdateConfig();
    }
    bool Lookup(const std::string& key) {
        Json::Value v;
        return GetJsonByKey(key, v);
    }
};

// Registers int, double, string and string-vector keys, so that merged JSON meets a registered key
// of each type. The static flag keeps later inputs from registering the same keys again.
void RegisterKeys() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const char* k : {"/logconfig/MaxNum", "/logconfig/runsize", "/a", "/a/b", "/a/b/c", "/Counter/printsec"}) {
        ConfigRegister(k, 0, false);
    }
    for (const char* k : {"/a/d", "/x", "/Counter/DelayRate"}) ConfigRegister(k, 0.0, false);
    for (const char* k : {"/logconfig/path", "/a/s", "/s"}) ConfigRegister(k, std::string(), false);
    for (const char* k : {"/a/v", "/v"}) ConfigRegister(k, std::vector<std::string>(), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RegisterKeys();
    const std::string text(reinterpret_cast<const char*>(data), size);
    // An optional second file after a form feed; the tail's first line is also a key path.
    const size_t split = text.find('\f');
    // With no form feed, split is npos, so first takes the whole input and second becomes the
    // empty object "{}".
    const std::string first = text.substr(0, split);
    const std::string second = split == std::string::npos ? "{}" : text.substr(split + 1);
    FuzzLoader loader;
    loader.Feed(first, second);
    // The key path is everything before the tail's first newline, or the whole tail when it has
    // none. With no form feed, the path looked up is "{}".
    loader.Lookup(second.substr(0, second.find('\n')));
    std::list<std::string> missing;
    ConfigCheckLoad(missing);
    return 0;
}
