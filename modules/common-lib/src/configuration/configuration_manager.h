#pragma once

#include <vector>

#include "configuration/configuration.h"

// The configuration store: configurations of modules of typed records, read from
// and written to the tag-like text form. A concrete manager supplies the storage
// (FileConfigurationManager). No locking: one thread at a time.
class ConfigurationManager {
public:
    ConfigurationManager();
    virtual ~ConfigurationManager();
    ConfigurationManager(const ConfigurationManager&) = delete;
    ConfigurationManager& operator=(const ConfigurationManager&) = delete;

    virtual XXX_RESULT Close() = 0;
    // Parses the text buffer into the tree (the old tree is discarded first; after
    // malformed text the tree stays empty). No text: XXX_E_NO_DATA, tree unchanged.
    virtual XXX_RESULT Load();
    // Writes the tree into the text buffer in the canonical layout; on failure the
    // previous text stays.
    virtual XXX_RESULT Save();
    virtual XXX_RESULT Flush() = 0;

    const char_t* GetName() const;
    uint32_t GetConfigurationNumber() const { return static_cast<uint32_t>(m_Configurations.size()); }
    XXX_RESULT GetConfiguration(int32_t Index, Configuration** Result);
    XXX_RESULT GetConfiguration(const char_t* Name, Configuration** Result);
    XXX_RESULT SetActiveConfiguration(int32_t Index);
    XXX_RESULT SetActiveConfiguration(const char_t* Name);

    // A null or empty configuration name selects the active configuration, or the
    // first one when none is active. RecordName may be a "/"-separated path.
    XXX_RESULT GetValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                        int32_t Type, uint8_t* Value, int32_t* Length);
    XXX_RESULT SetValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                        int32_t Type, const uint8_t* Value, int32_t Length);

    XXX_RESULT GetIntegerValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                               int32_t* Value);
    XXX_RESULT SetIntegerValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                               int32_t Value);
    XXX_RESULT GetDoubleValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                              double_t* Value);
    XXX_RESULT SetDoubleValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                              double_t Value);
    // *Length: in, the capacity of Value (pass the buffer size minus 1 to keep room
    // for a terminator); out, the text's length. No terminator is written. A value
    // that does not fit gives XXX_E_INVALID_ARGUMENT and changes nothing.
    XXX_RESULT GetStringValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                              char_t* Value, int32_t* Length);
    XXX_RESULT SetStringValue(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                              const char_t* Value, int32_t Length);

    // By one path "configuration/module/record" (the record part may hold further
    // "/"). Fewer than two "/": XXX_E_FAIL; a part of 4096 bytes or more:
    // XXX_E_INVALID_ARGUMENT.
    XXX_RESULT GetIntegerValue(const char_t* Path, int32_t* Value);
    XXX_RESULT SetIntegerValue(const char_t* Path, int32_t Value);
    XXX_RESULT GetDoubleValue(const char_t* Path, double_t* Value);
    XXX_RESULT SetDoubleValue(const char_t* Path, double_t Value);
    XXX_RESULT GetStringValue(const char_t* Path, char_t* Value, int32_t* Length);
    XXX_RESULT SetStringValue(const char_t* Path, const char_t* Value, int32_t Length);

    // The whole text (null Buffer: its length only).
    XXX_RESULT Serialize(uint8_t* Buffer, int32_t* Length);

    // The current text (after Load's input or the last Save).
    const uint8_t* GetText() const { return m_ConfigurationsBuffer.GetPtr(); }
    uint32_t GetTextLength() const { return m_ConfigurationsBufferLength; }

protected:
    SafePtr<unsigned char, DefaultObjectsDeleter> m_ConfigurationsBuffer;
    uint32_t m_ConfigurationsBufferLength;

private:
    XXX_RESULT _GetConfiguration(const char_t* Name, Configuration** Result);
    XXX_RESULT _FindRecord(const char_t* ConfigurationName, const char_t* ModuleName, const char_t* RecordName,
                           ModuleRecord** Record);
    void_t _Reset();
    static XXX_RESULT _ParseConfigurationItemPath(const char_t* Path, size_t PathLength, char_t* ConfigurationName,
                                                  size_t ConfigurationNameLength, char_t* ModuleName,
                                                  size_t ModuleNameLength, char_t* RecordName,
                                                  size_t RecordNameLength);

    SafePtr<unsigned char, DefaultObjectsDeleter> m_Name;
    std::vector<SafePtr<Configuration, DefaultObjectDeleter>> m_Configurations;
    Configuration* m_ActiveConfiguration;
};
