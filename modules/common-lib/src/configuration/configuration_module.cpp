/*
 * Reads and writes one module element of the configuration text. Load finds the element's name and
 * closing tag, then cuts the body into top-level record elements, pairing nested record tags by
 * depth, and hands each slice to a new record at level 1. SerializeInto writes the opening line,
 * then each record into the same buffer and running count, then the closing line. Serialize adds
 * the byte count, and a null buffer only counts. Lookups by index, name or path go through the
 * shared tree helpers.
 */
#include "configuration/configuration_module.h"

#include <cstring>
#include <string>

#include "configuration/configuration_text.h"
#include "configuration/configuration_tree.h"

using namespace configuration_text;
using namespace configuration_tree;

ConfigurationModule::ConfigurationModule() = default;

ConfigurationModule::~ConfigurationModule() = default;

const char_t* ConfigurationModule::GetName() const { return TextOf(m_Name); }

XXX_RESULT ConfigurationModule::GetRecord(int32_t Index, ModuleRecord** Record) {
    return ChildAt(m_Records, Index, Record);
}

XXX_RESULT ConfigurationModule::GetRecord(const char_t* Name, ModuleRecord** Record) {
    return ChildNamed(m_Records, Name, Record);
}

XXX_RESULT ConfigurationModule::FindRecord(const char_t* Name, ModuleRecord** Record) {
    return FindRecordPath(*this, Name, Record);
}

XXX_RESULT ConfigurationModule::SerializeInto(uint8_t* Buffer, size_t* Written) {
    // A name holding '>' or a tag would end early or open another element when read back, so it is
    // refused before any byte is written.
    if (!ElementNameFits(GetName())) {
        return XXX_E_FORMAT;
    }
    return SerializeElement(std::string("    <module name=") + GetName() + ">\r\n", m_Records, "    </module>\r\n",
                            Buffer, Written,
                            [&](ModuleRecord& record) { return record.SerializeInto(Buffer, Written); });
}

XXX_RESULT ConfigurationModule::Serialize(uint8_t* Buffer, int32_t* Length) {
    return SerializeCounted(Length, [&](size_t* written) { return SerializeInto(Buffer, written); });
}

XXX_RESULT ConfigurationModule::Load(const uint8_t* Stream, int32_t Length) {
    if (Stream == nullptr || Length <= 0) {
        return XXX_E_INVALID_ARGUMENT;
    }
    ElementHead head;
    if (!ReadElementHead(Stream, static_cast<size_t>(Length), kModuleOpen, kModuleClose, &head)) {
        return XXX_E_FORMAT;
    }
    // The name runs from after "name=" to the first '>': for "<module name=net>" it is "net", 3
    // bytes. On any earlier failure the old name and records stay.
    if (!AssignText(m_Name, head.name, static_cast<size_t>(head.name_end - head.name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    m_Records.clear();

    const char* end = head.end;
    const char* pos = head.name_end;
    // Scanning stops at the first "</module>" after the name.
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
        // If no other "<record" starts before the first "</record>", this is a plain value record
        // that ends at that closing tag.
        if (FindBefore(record + Len(kRecordOpen), close, kRecordOpen) == nullptr) {
            record_end = close + Len(kRecordClose);
        } else {
            // Holds records: its own opening and the first inner opening make depth 2.
            const char* inner = Find(record + Len(kRecordOpen), kRecordOpen);
            // For "<record a><record b></record></record>": depth 2 after b opens, 1 after the
            // first close, 0 after the second, so the record ends after the outer close.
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
        // AddRecord takes an int32_t length.
        if (size > INT32_MAX) {
            return XXX_E_FORMAT;
        }
        // A record that fails to load stops the whole load with its error, and records already
        // added stay.
        XXX_RESULT rc = AddRecord(m_Records, reinterpret_cast<const uint8_t*>(record), static_cast<int32_t>(size), 1);
        if (XXX_FAILED(rc)) {
            return rc;
        }
        pos = record_end;
    }
    return XXX_OK;
}
