/*
 * Declares the module level of the tree: a name and an owned, ordered list of records, with lookup
 * by index, name or "/"-path and a round trip through Load and Serialize.
 */
#pragma once

#include <vector>

#include "configuration/module_record.h"

// A named group of records inside a configuration.
class ConfigurationModule {
public:
    ConfigurationModule();
    ~ConfigurationModule();
    ConfigurationModule(const ConfigurationModule&) = delete;
    ConfigurationModule& operator=(const ConfigurationModule&) = delete;

    const char_t* GetName() const;
    uint32_t GetRecordNumber() const { return static_cast<uint32_t>(m_Records.size()); }
    XXX_RESULT GetRecord(int32_t Index, ModuleRecord** Record);
    XXX_RESULT GetRecord(const char_t* Name, ModuleRecord** Record);
    // A "/"-separated path through containers (each segment shorter than 4096 bytes).
    XXX_RESULT FindRecord(const char_t* Name, ModuleRecord** Record);

    XXX_RESULT Serialize(uint8_t* Buffer, int32_t* Length);
    XXX_RESULT Load(const uint8_t* Stream, int32_t Length);

private:
    // Configuration calls SerializeInto to write each module straight into its own buffer and
    // running count.
    friend class Configuration;
    XXX_RESULT SerializeInto(uint8_t* Buffer, size_t* Written);

    SafePtr<unsigned char, DefaultObjectsDeleter> m_Name;
    std::vector<SafePtr<ModuleRecord, DefaultObjectDeleter>> m_Records;
};
