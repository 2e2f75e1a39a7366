/*
 * Reads the registered JSON files into one merged document and copies the values found there into
 * the four typed registries. Init runs LoadJson and then UpdateConfig, and stops at the first
 * nonzero error. RegisterJsonFile must therefore be called before Init, and files are read in the
 * order they were registered. Values are found by walking slash-separated key paths from the
 * merged root. A value whose type the converter refuses leaves that registry entry untouched.
 */
#include "KTglobaldef/Config/configload.h"

#include <climits>
#include <fstream>
#include <functional>
#include <memory>

#include "KTglobaldef/Config/KTconfig.h"

namespace TovraneSpace {

ConfigLoad& ConfigLoad::Instance() {
    static ConfigLoad instance;
    return instance;
}

ConfigLoad::ConfigLoad() : BaseInit("ConfigLoad") {}

ConfigLoad::~ConfigLoad() = default;

void ConfigLoad::RegisterJsonFile(const std::string& jsonfile) { m_JsonfileList.push_back(jsonfile); }

KTErrorDef ConfigLoad::Init() {
    KTErrorDef err = LoadJson();
    if (err.m_ErrorNo != 0) return err;
    err = UpdateConfig();
    if (err.m_ErrorNo != 0) return err;
    return KTErrorDef(ErrorDef, 0, "");
}

KTErrorDef ConfigLoad::MergeJsonStream(std::istream& in) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::string errs;
    Json::Value root;
    bool ok = false;
    // A throw from the parser is handled the same way as a false result: both give the format
    // error below.
    try {
        ok = Json::parseFromStream(builder, in, &root, &errs);
    } catch (const std::exception&) {
        ok = false;
    }
    // The file must hold one object: anything else has no members to merge.
    if (!ok || !root.isObject()) return KTErrorDef(ErrorGlobal, 3, "json config file format err");
    // The merge is shallow, by top-level member. A later file replaces an earlier value of the
    // same name, unless the earlier value is an object, which fails the merge. For example, two
    // files that both hold "log":{...} are refused, while two files that both hold "level":3 keep
    // the later one. Members merged before the clash stay in m_jsonValue.
    for (const std::string& name : root.getMemberNames()) {
        if (m_jsonValue.isObject() && m_jsonValue.isMember(name) && m_jsonValue[name].isObject()) {
            return KTErrorDef(ErrorGlobal, 3, "json config file key repeat");
        }
        m_jsonValue[name] = root[name];
    }
    return KTErrorDef(ErrorDef, 0, "");
}

KTErrorDef ConfigLoad::LoadJson() {
    for (const std::string& path : m_JsonfileList) {
        std::ifstream in(path);
        // A file that cannot be opened stops the loop: later files are not read, and what earlier
        // files merged stays.
        if (!in.is_open()) return KTErrorDef(ErrorGlobal, 3, "Config not exist");
        KTErrorDef err = MergeJsonStream(in);
        if (err.m_ErrorNo != 0) return err;
    }
    return KTErrorDef(ErrorDef, 0, "");
}

namespace {
// One step of a key path: the member `name` of `cur`, which must be a non-empty
// object holding it as a non-null value.
bool Step(const Json::Value*& cur, const std::string& name) {
    if (!cur->isObject() || cur->size() == 0) return false;
    const Json::Value* next = cur->find(name.data(), name.data() + name.size());
    if (next == nullptr || next->isNull()) return false;
    cur = next;
    return true;
}

// Conversions the JSON library performs without refusing (it throws otherwise).
bool ToInt(const Json::Value& v, int& out) {
    if (v.isBool()) {
        out = v.asBool() ? 1 : 0;
        return true;
    }
    if (v.isInt()) {  // integral and in range, whatever its stored form
        out = v.asInt();
        return true;
    }
    if (v.isDouble()) {
        const double d = v.asDouble();
        // The range check comes before the cast because converting an out-of-range double to int
        // is undefined. For example, 3.9 gives 3, -2.5 gives -2, and 3e10 is refused.
        if (d >= static_cast<double>(INT_MIN) && d <= static_cast<double>(INT_MAX)) {
            out = static_cast<int>(d);  // toward zero
            return true;
        }
    }
    return false;
}

bool ToDouble(const Json::Value& v, double& out) {
    if (v.isNumeric() || v.isBool()) {
        out = v.asDouble();
        return true;
    }
    return false;
}

bool ToString(const Json::Value& v, std::string& out) {
    if (v.isString() || v.isNumeric() || v.isBool()) {
        out = v.asString();
        return true;
    }
    return false;
}

bool ToStringList(const Json::Value& v, std::vector<std::string>& out) {
    out.clear();
    if (!v.isArray() && !v.isObject()) return true;  // anything else: an empty list
    // Iterating an object yields its member values, so {"a":"x","b":"y"} becomes the list x, y in
    // the library's member order. One element the converter refuses fails the whole list.
    for (const Json::Value& e : v) {
        std::string s;
        if (e.isNull()) {
            s.clear();  // the library converts null to an empty text
        } else if (!ToString(e, s)) {
            return false;
        }
        out.push_back(s);
    }
    return true;
}

template <typename T, typename Conv>
void Fill(ComConfig<T>& reg, Conv conv,
          const std::function<bool(const std::string&, Json::Value&)>& lookup) {
    // Every registered key is looked up. A key absent from the document is skipped, so the
    // registry keeps whatever it held before.
    std::list<std::string> keys;
    reg.Keys(keys);
    for (const std::string& key : keys) {
        Json::Value value;
        if (!lookup(key, value)) continue;
        T converted{};
        if (!conv(value, converted)) continue;  // refused: the key stays missing
        reg.SetValue(key, converted);
    }
}
}  // namespace

// The first character of the key is skipped, whatever it is. The rest is split on '/', so
// "/log/level" walks member "log" and then member "level". A key shorter than 2 characters, a
// trailing '/', or a missing, null or empty-object step gives false.
bool ConfigLoad::GetJsonByKey(const std::string& key, Json::Value& value) {
    if (key.size() < 2) return false;
    const Json::Value* cur = &m_jsonValue;
    std::string segment;
    for (size_t i = 1; i < key.size(); ++i) {
        if (key[i] == '/') {
            if (!Step(cur, segment)) return false;
            segment.clear();
        } else {
            segment.push_back(key[i]);
        }
    }
    if (segment.empty()) return false;
    if (!Step(cur, segment)) return false;
    value = *cur;
    return true;
}

// Lookups that find nothing and refused conversions are not errors, so this always returns
// success.
KTErrorDef ConfigLoad::UpdateConfig() {
    auto lookup = [this](const std::string& key, Json::Value& v) { return GetJsonByKey(key, v); };
    Fill(GetIntConfig(), ToInt, lookup);
    Fill(GetDoubleConfig(), ToDouble, lookup);
    Fill(GetStringConfig(), ToString, lookup);
    Fill(GetVecStringConfig(), ToStringList, lookup);
    return KTErrorDef(ErrorDef, 0, "");
}

}  // namespace TovraneSpace
