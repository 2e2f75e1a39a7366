#pragma once

#include <istream>
#include <list>
#include <string>

#include <json/json.h>

#include "KTglobaldef/baseinit.h"

namespace TovraneSpace {

// Reads the registered JSON files (comments allowed, each one object), merges their
// top-level members and fills the registries with the values of the declared keys.
class ConfigLoad : public BaseInit {
public:
    static ConfigLoad& Instance();

    ConfigLoad();
    ~ConfigLoad() override;

    void RegisterJsonFile(const std::string& jsonfile);
    KTErrorDef Init() override;
    void Exit() override {}

protected:
    KTErrorDef LoadJson();
    // Parses one JSON text and merges its top-level members into the document.
    KTErrorDef MergeJsonStream(std::istream& in);
    bool GetJsonByKey(const std::string& key, Json::Value& value);
    KTErrorDef UpdateConfig();

    std::list<std::string> m_JsonfileList;
    Json::Value m_jsonValue;
};

}  // namespace TovraneSpace
