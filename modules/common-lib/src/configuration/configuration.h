/*
 * Declares a configuration that owns its name text and an ordered list of modules, reachable by
 * position or by name.
 */
#pragma once

#include <vector>

#include "configuration/configuration_module.h"

// A named set of modules.
class Configuration {
public:
    Configuration();
    ~Configuration();
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;

    const char_t* GetName() const;
    uint32_t GetModuleNumber() const { return static_cast<uint32_t>(m_Modules.size()); }
    XXX_RESULT GetModule(int32_t Index, ConfigurationModule** Module);
    XXX_RESULT GetModule(const char_t* Name, ConfigurationModule** Module);

    XXX_RESULT Serialize(uint8_t* Buffer, uint32_t* Length);
    XXX_RESULT Load(const uint8_t* Stream, uint32_t Length);

private:
    // Lets the manager serialize each configuration into its own buffer and running count through
    // the private SerializeInto.
    friend class ConfigurationManager;
    XXX_RESULT SerializeInto(uint8_t* Buffer, size_t* Written);

    SafePtr<unsigned char, DefaultObjectsDeleter> m_Name;
    std::vector<SafePtr<ConfigurationModule, DefaultObjectDeleter>> m_Modules;
};
