#pragma once

#include <vector>

#include "osal/xxx_memory.h"

enum RECORD_TYPE_VALUE : uint32_t {
    RECORD_TYPE_VALUE_INTEGER = 0,
    RECORD_TYPE_VALUE_DOUBLE = 1,
    RECORD_TYPE_VALUE_STRING = 2,
    RECORD_TYPE_VALUE_CONTAINER = 3,
};

// One named, typed setting: a scalar (its value held as text) or a container of
// further records.
class ModuleRecord {
public:
    ModuleRecord();
    ~ModuleRecord();
    ModuleRecord(const ModuleRecord&) = delete;
    ModuleRecord& operator=(const ModuleRecord&) = delete;

    const char_t* GetName() const;
    RECORD_TYPE_VALUE GetType() const { return m_Type; }
    int32_t GetRecordHierarchicalNumber() const { return m_RecordHierarchicalNumber; }

    uint32_t GetRecordNumber() const { return static_cast<uint32_t>(m_Records.size()); }
    XXX_RESULT GetRecord(int32_t Index, ModuleRecord** Record);
    XXX_RESULT GetRecord(const char_t* Name, ModuleRecord** Record);
    // A "/"-separated path through containers.
    XXX_RESULT FindRecord(const char_t* Name, ModuleRecord** Record);

    // Integer: *Length = 4 and an int32 at Value. Double: *Length = 8 and a double.
    // String: the incoming *Length is the capacity of Value; the value bytes (no
    // terminator) are copied when they fit and *Length becomes their count, else
    // XXX_E_INVALID_ARGUMENT and nothing changes.
    XXX_RESULT GetValue(int32_t Type, uint8_t* Value, int32_t* Length);
    // Integer "%d", double "%f", string: Length bytes. The record keeps its type.
    // A string that the text form could not carry (a zero byte, a tag of the
    // format, "></record>", or a line beyond the writer's limit) is refused with
    // XXX_E_INVALID_ARGUMENT.
    XXX_RESULT SetValue(int32_t Type, const uint8_t* Value, int32_t Length);

    // The record's lines in the canonical layout (null Buffer: measure only).
    XXX_RESULT Serialize(uint8_t* Buffer, int32_t* Length);
    // Reads one record starting at Stream (Length: bytes of its text).
    XXX_RESULT Load(const uint8_t* Stream, int32_t Length, int32_t RecordHierarchicalNumber);

    // The value text (null for a container) and its length.
    const char_t* GetValueText() const;
    int32_t GetValueLength() const { return m_RecordValueLength; }

private:
    XXX_RESULT SerializeInto(uint8_t* Buffer, size_t* Written);
    bool ValueFitsTextForm(const char* Text, size_t Size) const;

    friend class ConfigurationModule;

    SafePtr<unsigned char, DefaultObjectsDeleter> m_Name;
    RECORD_TYPE_VALUE m_Type;
    SafePtr<unsigned char, DefaultObjectsDeleter> m_RecordValue;
    int32_t m_RecordValueLength;
    int32_t m_RecordHierarchicalNumber;
    std::vector<SafePtr<ModuleRecord, DefaultObjectDeleter>> m_Records;
};
