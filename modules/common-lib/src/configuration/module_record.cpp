/*
 * Holds one setting of the configuration tree. Load parses a record's text into a name, a type
 * word and either a value or nested child records. GetValue and SetValue convert between the
 * stored value text and an int32, a double or raw string bytes. SerializeInto writes the record
 * back as indented lines ending in "\r\n". The value is kept only as text with its byte count, and
 * the level given to Load fixes both the indent and each child's level.
 */
#include "configuration/module_record.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration/configuration_text.h"
#include "configuration/configuration_tree.h"

using namespace configuration_text;
using namespace configuration_tree;

namespace {

// Indexed by RECORD_TYPE_VALUE, so the order must match the enum values 0 to 3. Load turns a word
// into its index and SerializeInto turns the index back into the word.
const char* const kTypeWords[] = {"integer", "double", "string", "container"};

// Length of a scalar record's line for a value of `value_size` bytes.
size_t ScalarLineLength(int32_t level, const char* name, RECORD_TYPE_VALUE type, size_t value_size) {
    // Mirrors the scalar line built in SerializeInto: the indent of 2*(level+2) spaces, the tag
    // and attribute texts, the value, the value terminator and 2 bytes for "\r\n". At level 1 the
    // indent alone is 6 bytes.
    return static_cast<size_t>(2 * (level + 2)) + Len("<record name=") + std::strlen(name) + Len(" type=") +
           std::strlen(kTypeWords[type]) + Len(" value=") + value_size + Len(kValueEnd) + 2;
}

}  // namespace

// The level starts at 0, which SerializeInto rejects with XXX_E_FORMAT until Load sets a level of
// 1 or more.
ModuleRecord::ModuleRecord()
    : m_Type(RECORD_TYPE_VALUE_INTEGER), m_RecordValueLength(0), m_RecordHierarchicalNumber(0) {}

ModuleRecord::~ModuleRecord() = default;

const char_t* ModuleRecord::GetName() const { return TextOf(m_Name); }

const char_t* ModuleRecord::GetValueText() const {
    return m_RecordValue.GetPtr() == nullptr ? nullptr : reinterpret_cast<const char_t*>(m_RecordValue.GetPtr());
}

XXX_RESULT ModuleRecord::GetRecord(int32_t Index, ModuleRecord** Record) {
    return ChildAt(m_Records, Index, Record);
}

XXX_RESULT ModuleRecord::GetRecord(const char_t* Name, ModuleRecord** Record) {
    return ChildNamed(m_Records, Name, Record);
}

XXX_RESULT ModuleRecord::FindRecord(const char_t* Name, ModuleRecord** Record) {
    return FindRecordPath(*this, Name, Record);
}

// The checks run in a fixed order. A container gives XXX_E_NOT_SUPPORTED, a type mismatch
// XXX_E_INVALID_ARGUMENT, and a missing value XXX_E_NO_DATA, all before the output pointers are
// checked.
XXX_RESULT ModuleRecord::GetValue(int32_t Type, uint8_t* Value, int32_t* Length) {
    if (Type == RECORD_TYPE_VALUE_CONTAINER) {
        return XXX_E_NOT_SUPPORTED;
    }
    if (Type != static_cast<int32_t>(m_Type)) {
        return XXX_E_INVALID_ARGUMENT;
    }
    if (m_RecordValue.GetPtr() == nullptr || m_RecordValueLength == 0) {
        return XXX_E_NO_DATA;
    }
    if (Value == nullptr || Length == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const char* text = reinterpret_cast<const char*>(m_RecordValue.GetPtr());
    switch (m_Type) {
        case RECORD_TYPE_VALUE_INTEGER: {
            // strtol reads the leading decimal digits, so "12abc" gives 12 and text with no digits
            // gives 0. A long outside the int32 range is narrowed by the cast.
            const int32_t number = static_cast<int32_t>(std::strtol(text, nullptr, 10));
            // memcpy lets Value point at any alignment.
            std::memcpy(Value, &number, sizeof(number));
            *Length = sizeof(number);
            return XXX_OK;
        }
        case RECORD_TYPE_VALUE_DOUBLE: {
            const double number = std::strtod(text, nullptr);
            std::memcpy(Value, &number, sizeof(number));
            *Length = sizeof(number);
            return XXX_OK;
        }
        case RECORD_TYPE_VALUE_STRING:
            // The incoming *Length is the capacity. For example, a capacity of 3 against the value
            // "abcd" fails and writes nothing; no terminator is ever copied.
            if (*Length < 0 || *Length < m_RecordValueLength) {
                return XXX_E_INVALID_ARGUMENT;
            }
            std::memcpy(Value, text, static_cast<size_t>(m_RecordValueLength));
            *Length = m_RecordValueLength;
            return XXX_OK;
        default:
            return XXX_E_NOT_SUPPORTED;
    }
}

bool ModuleRecord::ValueFitsTextForm(const char* Text, size_t Size) const {
    return ValueFits(Text, Size) &&
           ScalarLineLength(m_RecordHierarchicalNumber, GetName(), m_Type, Size) <= kMaxLineLength;
}

XXX_RESULT ModuleRecord::SetValue(int32_t Type, const uint8_t* Value, int32_t Length) {
    // Unlike GetValue, a type mismatch here gives XXX_E_NOT_SUPPORTED.
    if (Type == RECORD_TYPE_VALUE_CONTAINER || Type != static_cast<int32_t>(m_Type)) {
        return XXX_E_NOT_SUPPORTED;
    }
    if (Value == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    std::string text;
    char number[512];
    switch (m_Type) {
        case RECORD_TYPE_VALUE_INTEGER: {
            int32_t v = 0;
            // For integer and double, Length is not consulted: exactly 4 or 8 bytes are read from
            // Value.
            std::memcpy(&v, Value, sizeof(v));
            std::snprintf(number, sizeof(number), "%d", v);
            text = number;
            break;
        }
        case RECORD_TYPE_VALUE_DOUBLE: {
            double v = 0;
            std::memcpy(&v, Value, sizeof(v));
            // The length is measured first because "%f" of a large double can exceed any fixed
            // buffer; 1e300 prints 301 digits before ".000000". For 2.5, n is 8 ("2.500000").
            int n = std::snprintf(nullptr, 0, "%f", v);
            if (n < 0) {
                return XXX_E_INVALID_ARGUMENT;
            }
            // One extra byte gives snprintf room for its terminator, which the next resize drops
            // again.
            text.resize(static_cast<size_t>(n) + 1);
            std::snprintf(&text[0], text.size(), "%f", v);
            text.resize(static_cast<size_t>(n));
            break;
        }
        case RECORD_TYPE_VALUE_STRING:
            if (Length < 0) {
                return XXX_E_INVALID_ARGUMENT;
            }
            text.assign(reinterpret_cast<const char*>(Value), static_cast<size_t>(Length));
            break;
        default:
            return XXX_E_NOT_SUPPORTED;
    }
    // The check runs before anything is stored, so a refused value leaves the old one in place.
    if (!ValueFitsTextForm(text.data(), text.size())) {
        return XXX_E_INVALID_ARGUMENT;
    }
    SafePtr<unsigned char, DefaultObjectsDeleter> copy;
    if (!AssignText(copy, text.data(), text.size())) {
        return XXX_E_OUT_OF_MEMORY;
    }
    // The copy is made before the old value is replaced, so on XXX_E_OUT_OF_MEMORY the record is
    // unchanged.
    m_RecordValue = std::move(copy);
    m_RecordValueLength = static_cast<int32_t>(text.size());
    return XXX_OK;
}

// Rejects a level outside 1 to kMaxRecordLevel, an unknown type or a name that does not fit. A
// container writes its opening line, then each child through the same Buffer and Written, so
// output appends in order, then its closing line.
XXX_RESULT ModuleRecord::SerializeInto(uint8_t* Buffer, size_t* Written) {
    const int32_t level = m_RecordHierarchicalNumber;
    if (level < 1 || level > kMaxRecordLevel || m_Type > RECORD_TYPE_VALUE_CONTAINER || !RecordNameFits(GetName())) {
        return XXX_E_FORMAT;
    }
    const std::string indent(static_cast<size_t>(2 * (level + 2)), ' ');
    if (m_Type == RECORD_TYPE_VALUE_CONTAINER) {
        return SerializeElement(indent + "<record name=" + GetName() + " type=container>\r\n", m_Records,
                                indent + "</record>\r\n", Buffer, Written,
                                [&](ModuleRecord& child) { return child.SerializeInto(Buffer, Written); });
    }
    // A scalar without a value is written with an empty value.
    const char* value = GetValueText();
    const size_t size = value == nullptr ? 0 : static_cast<size_t>(m_RecordValueLength);
    if (value == nullptr) {
        value = "";
    }
    if (!ValueFits(value, size)) {
        return XXX_E_FORMAT;
    }
    std::string line = indent + "<record name=" + GetName() + " type=" + kTypeWords[m_Type] + " value=";
    // Appending by count keeps the value's exact bytes without relying on a terminator.
    line.append(value, size);
    line += "></record>\r\n";
    return EmitLine(line, Buffer, Written) ? XXX_OK : XXX_E_FORMAT;
}

XXX_RESULT ModuleRecord::Serialize(uint8_t* Buffer, int32_t* Length) {
    return SerializeCounted(Length, [&](size_t* written) { return SerializeInto(Buffer, written); });
}

XXX_RESULT ModuleRecord::Load(const uint8_t* Stream, int32_t Length, int32_t RecordHierarchicalNumber) {
    // The level is stored before the argument checks, so even a failed Load changes it.
    m_RecordHierarchicalNumber = RecordHierarchicalNumber;
    if (Stream == nullptr || Length <= 0) {
        return XXX_E_INVALID_ARGUMENT;
    }
    if (RecordHierarchicalNumber < 1 || RecordHierarchicalNumber > kMaxRecordLevel) {
        return XXX_E_FORMAT;
    }
    // Everything of the record lies inside its own text: attributes are never
    // taken from the records that follow it.
    const char* text = Chars(Stream);
    // The record's text ends at Length or at the first zero byte, whichever comes first.
    const char* own_end = text + strnlen(text, static_cast<size_t>(Length));
    const char* open = FindBefore(text, own_end, kRecordOpen);
    const char* name = FindBefore(open, own_end, kName);
    if (name == nullptr) {
        return XXX_E_FORMAT;
    }
    name += Len(kName);
    const char* space = name < own_end ? static_cast<const char*>(std::memchr(name, ' ', static_cast<size_t>(own_end - name))) : nullptr;
    if (space == nullptr) {
        return XXX_E_FORMAT;
    }
    const char* type = FindBefore(space, own_end, kType);
    if (type == nullptr) {
        return XXX_E_FORMAT;
    }
    type += Len(kType);
    // The type word ends at a space or '>', because "container>" closes its tag while a scalar's
    // word is followed by " value=". A word reaching own_end is rejected.
    const size_t word_size = std::strcspn(type, " >");
    if (type + word_size >= own_end) {
        return XXX_E_FORMAT;
    }
    const std::string word(type, word_size);
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        if (word == kTypeWords[i]) {
            found = i;
        }
    }
    if (found < 0) {
        return XXX_E_FORMAT;
    }
    const char* word_end = type + word_size;
    // From here on the record is modified. A later failure, such as a missing value, leaves the
    // new name and type with the value and children already cleared.
    if (!AssignText(m_Name, name, static_cast<size_t>(space - name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    m_Type = static_cast<RECORD_TYPE_VALUE>(found);
    m_Records.clear();
    m_RecordValue = nullptr;
    m_RecordValueLength = 0;

    if (m_Type != RECORD_TYPE_VALUE_CONTAINER) {
        const char* value = FindBefore(word_end, own_end, kValue);
        if (value == nullptr) {
            return XXX_E_FORMAT;
        }
        value += Len(kValue);
        const char* value_end = FindBefore(value, own_end, kValueEnd);
        if (value_end == nullptr) {
            return XXX_E_FORMAT;
        }
        const size_t size = static_cast<size_t>(value_end - value);
        if (size > static_cast<size_t>(INT32_MAX)) {
            return XXX_E_FORMAT;
        }
        if (!AssignText(m_RecordValue, value, size)) {
            return XXX_E_OUT_OF_MEMORY;
        }
        m_RecordValueLength = static_cast<int32_t>(size);
        return XXX_OK;
    }

    // A container: its direct children, found by counting nesting depth.
    const char* child = FindBefore(word_end, own_end, kRecordOpen);
    if (child == nullptr) {
        return XXX_OK;  // an empty container: what follows it is not its own
    }
    // Depth 1 means inside this container only; each record open adds 1 and each close subtracts
    // 1. Depth starts at 2 because both this container's tag and its first child's tag have been
    // passed. When depth falls back to 1, one direct child has ended and child_start..cursor is
    // its text. When it reaches 0, this container's own close was found. For example, with
    // children a and b: a closes (1, added), b opens (2), b closes (1, added), the container
    // closes (0, done).
    int depth = 2;
    const char* child_start = child;
    const char* cursor = child + Len(kRecordOpen);
    for (;;) {
        const char* next_open = Find(cursor, kRecordOpen);
        const char* next_close = Find(cursor, kRecordClose);
        if (next_close == nullptr) {
            return XXX_E_FORMAT;
        }
        if (next_open != nullptr && next_open < next_close) {
            if (depth == 1) {
                child_start = next_open;
            }
            ++depth;
            cursor = next_open + Len(kRecordOpen);
            continue;
        }
        --depth;
        cursor = next_close + Len(kRecordClose);
        if (depth == 1) {
            const ptrdiff_t size = cursor - child_start;
            if (size > INT32_MAX) {
                return XXX_E_FORMAT;
            }
            // The child is loaded one level deeper. Its error code is returned as is, and children
            // added before it stay in m_Records.
            XXX_RESULT rc = AddRecord(m_Records, reinterpret_cast<const uint8_t*>(child_start), static_cast<int32_t>(size),
                                      m_RecordHierarchicalNumber + 1);
            if (XXX_FAILED(rc)) {
                return rc;
            }
        } else if (depth == 0) {
            return XXX_OK;
        }
    }
}
