#include "configuration/configuration_module.h"

#include <cstring>
#include <string>

#include "configuration/configuration_text.h"

using namespace configuration_text;

namespace {
constexpr size_t kMaxSegment = 4095;
}

ConfigurationModule::ConfigurationModule() = default;

ConfigurationModule::~ConfigurationModule() = default;

const char_t* ConfigurationModule::GetName() const { return TextOf(m_Name); }

XXX_RESULT ConfigurationModule::GetRecord(int32_t Index, ModuleRecord** Record) {
    if (Record == nullptr || Index < 0 || static_cast<size_t>(Index) >= m_Records.size()) {
        return XXX_E_INVALID_ARGUMENT;
    }
    *Record = m_Records[static_cast<size_t>(Index)].GetPtr();
    return XXX_OK;
}

XXX_RESULT ConfigurationModule::GetRecord(const char_t* Name, ModuleRecord** Record) {
    if (Name == nullptr || Record == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    for (auto& record : m_Records) {
        if (std::strcmp(record->GetName(), Name) == 0) {
            *Record = record.GetPtr();
            return XXX_OK;
        }
    }
    return XXX_E_INVALID_ARGUMENT;
}

XXX_RESULT ConfigurationModule::FindRecord(const char_t* Name, ModuleRecord** Record) {
    if (Name == nullptr || Record == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const char* slash = std::strchr(Name, '/');
    if (slash == nullptr) {
        return GetRecord(Name, Record);
    }
    const size_t size = static_cast<size_t>(slash - Name);
    if (size > kMaxSegment) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const std::string segment(Name, size);
    ModuleRecord* record = nullptr;
    XXX_RESULT rc = GetRecord(segment.c_str(), &record);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return record->FindRecord(slash + 1, Record);
}

XXX_RESULT ConfigurationModule::SerializeInto(uint8_t* Buffer, size_t* Written) {
    if (!ElementNameFits(GetName()) ||
        !EmitLine(std::string("    <module name=") + GetName() + ">\r\n", Buffer, Written)) {
        return XXX_E_FORMAT;
    }
    for (auto& record : m_Records) {
        XXX_RESULT rc = record->SerializeInto(Buffer, Written);
        if (XXX_FAILED(rc)) {
            return rc;
        }
    }
    return EmitLine("    </module>\r\n", Buffer, Written) ? XXX_OK : XXX_E_FORMAT;
}

XXX_RESULT ConfigurationModule::Serialize(uint8_t* Buffer, int32_t* Length) {
    if (Length == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    size_t written = 0;
    XXX_RESULT rc = SerializeInto(Buffer, &written);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    *Length = static_cast<int32_t>(written);
    return XXX_OK;
}

XXX_RESULT ConfigurationModule::_AddRecord(const uint8_t* Stream, int32_t Length) {
    SafePtr<ModuleRecord, DefaultObjectDeleter> record(new (std::nothrow) ModuleRecord());
    if (record.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    XXX_RESULT rc = record->Load(Stream, Length, 1);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    m_Records.push_back(std::move(record));
    return XXX_OK;
}

XXX_RESULT ConfigurationModule::Load(const uint8_t* Stream, int32_t Length) {
    if (Stream == nullptr || Length <= 0) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // The name lies inside the element's own text.
    const char* text = Chars(Stream);
    const char* own_end = text + strnlen(text, static_cast<size_t>(Length));
    const char* open = FindBefore(text, own_end, kModuleOpen);
    const char* name = FindBefore(open, own_end, kName);
    if (name == nullptr) {
        return XXX_E_FORMAT;
    }
    name += Len(kName);
    const char* name_end = name < own_end ? static_cast<const char*>(std::memchr(name, '>', static_cast<size_t>(own_end - name))) : nullptr;
    if (name_end == nullptr) {
        return XXX_E_FORMAT;
    }
    const char* end = Find(name_end, kModuleClose);
    if (end == nullptr) {
        return XXX_E_FORMAT;
    }
    if (!AssignText(m_Name, name, static_cast<size_t>(name_end - name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    m_Records.clear();

    const char* pos = name_end;
    while (pos < end) {
        const char* record = FindBefore(pos, end, kRecordOpen);
        if (record == nullptr) {
            return XXX_OK;
        }
        const char* close = Find(record, kRecordClose);
        if (close == nullptr) {
            return XXX_OK;
        }
        const char* record_end = nullptr;
        if (FindBefore(record + Len(kRecordOpen), close, kRecordOpen) == nullptr) {
            record_end = close + Len(kRecordClose);
        } else {
            // Holds records: its own opening and the first inner opening make depth 2.
            const char* inner = Find(record + Len(kRecordOpen), kRecordOpen);
            int depth = 2;
            const char* cursor = inner + Len(kRecordOpen);
            while (record_end == nullptr) {
                const char* next_open = Find(cursor, kRecordOpen);
                const char* next_close = Find(cursor, kRecordClose);
                if (next_close == nullptr) {
                    return XXX_OK;  // unclosed: not added, the module keeps what it has
                }
                if (next_open != nullptr && next_open < next_close) {
                    ++depth;
                    cursor = next_open + Len(kRecordOpen);
                } else {
                    --depth;
                    cursor = next_close + Len(kRecordClose);
                    if (depth == 0) {
                        record_end = cursor;
                    }
                }
            }
        }
        const ptrdiff_t size = record_end - record;
        if (size > INT32_MAX) {
            return XXX_E_FORMAT;
        }
        XXX_RESULT rc = _AddRecord(reinterpret_cast<const uint8_t*>(record), static_cast<int32_t>(size));
        if (XXX_FAILED(rc)) {
            return rc;
        }
        pos = record_end;
    }
    return XXX_OK;
}
