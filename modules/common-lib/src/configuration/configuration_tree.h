#pragma once

// Helpers shared by the levels of the configuration tree (manager, configuration,
// module, container record): looking up children, walking record paths, writing an
// element around its children and reading an element's name.

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "configuration/configuration_text.h"

namespace configuration_tree {

template <typename T>
using Children = std::vector<SafePtr<T, DefaultObjectDeleter>>;

template <typename T>
XXX_RESULT ChildAt(Children<T>& children, int32_t Index, T** Result) {
    if (Result == nullptr || Index < 0 || static_cast<size_t>(Index) >= children.size()) {
        return XXX_E_INVALID_ARGUMENT;
    }
    *Result = children[static_cast<size_t>(Index)].GetPtr();
    return XXX_OK;
}

template <typename T>
XXX_RESULT ChildNamed(Children<T>& children, const char_t* Name, T** Result) {
    if (Name == nullptr || Result == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    for (auto& child : children) {
        if (std::strcmp(child->GetName(), Name) == 0) {
            *Result = child.GetPtr();
            return XXX_OK;
        }
    }
    return XXX_E_INVALID_ARGUMENT;
}

// Follows a "/"-separated path from `owner` (a module or a container record) through
// container records; each segment before the last is shorter than 4096 bytes.
template <typename Owner, typename Record>
XXX_RESULT FindRecordPath(Owner& owner, const char_t* Name, Record** Result) {
    constexpr size_t kMaxSegment = 4095;
    if (Name == nullptr || Result == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const char* slash = std::strchr(Name, '/');
    if (slash == nullptr) {
        return owner.GetRecord(Name, Result);
    }
    const size_t size = static_cast<size_t>(slash - Name);
    if (size > kMaxSegment) {
        return XXX_E_INVALID_ARGUMENT;
    }
    const std::string segment(Name, size);
    Record* child = nullptr;
    XXX_RESULT rc = owner.GetRecord(segment.c_str(), &child);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return child->FindRecord(slash + 1, Result);
}

// Writes `open_line`, each child through `write_child(child)`, then `close_line`.
template <typename T, typename WriteChild>
XXX_RESULT SerializeElement(const std::string& open_line, Children<T>& children, const std::string& close_line,
                            uint8_t* Buffer, size_t* Written, WriteChild write_child) {
    if (!configuration_text::EmitLine(open_line, Buffer, Written)) {
        return XXX_E_FORMAT;
    }
    for (auto& child : children) {
        XXX_RESULT rc = write_child(*child.GetPtr());
        if (XXX_FAILED(rc)) {
            return rc;
        }
    }
    return configuration_text::EmitLine(close_line, Buffer, Written) ? XXX_OK : XXX_E_FORMAT;
}

// Runs `serialize_into(&written)` and reports the count of bytes in *Length.
template <typename Length, typename Write>
XXX_RESULT SerializeCounted(Length* length, Write serialize_into) {
    if (length == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    size_t written = 0;
    XXX_RESULT rc = serialize_into(&written);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    *length = static_cast<Length>(written);
    return XXX_OK;
}

// Loads one record of nesting level `level` from [Stream, Stream + Length) and
// appends it to `records`.
template <typename Record>
XXX_RESULT AddRecord(Children<Record>& records, const uint8_t* Stream, int32_t Length, int32_t level) {
    SafePtr<Record, DefaultObjectDeleter> record(new (std::nothrow) Record());
    if (record.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    XXX_RESULT rc = record->Load(Stream, Length, level);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    records.push_back(std::move(record));
    return XXX_OK;
}

// Where the name and the closing tag of an element lie.
struct ElementHead {
    const char* name = nullptr;      // first byte of the name
    const char* name_end = nullptr;  // the '>' after it
    const char* end = nullptr;       // the closing tag
};

// Reads the head of the element of `length` bytes at `stream` that opens with
// `open_tag`: the name lies inside the element's own text, the closing tag
// `close_tag` somewhere after it. False when either is missing.
inline bool ReadElementHead(const uint8_t* stream, size_t length, const char* open_tag, const char* close_tag,
                            ElementHead* head) {
    using namespace configuration_text;
    const char* text = Chars(stream);
    const char* own_end = text + strnlen(text, length);
    const char* open = FindBefore(text, own_end, open_tag);
    const char* name = FindBefore(open, own_end, kName);
    if (name == nullptr) {
        return false;
    }
    name += Len(kName);
    const char* name_end = name < own_end ? static_cast<const char*>(std::memchr(name, '>', static_cast<size_t>(own_end - name))) : nullptr;
    if (name_end == nullptr) {
        return false;
    }
    const char* end = Find(name_end, close_tag);
    if (end == nullptr) {
        return false;
    }
    head->name = name;
    head->name_end = name_end;
    head->end = end;
    return true;
}

// Loads each element [open_tag ... close_tag] that starts in [pos, end) into a new
// child through `load(child, begin, size)`; elements that do not load are left out.
template <typename T, typename Load>
XXX_RESULT LoadElements(const char* pos, const char* end, const char* open_tag, const char* close_tag,
                        Children<T>& children, Load load) {
    const size_t close_size = std::strlen(close_tag);
    while (pos < end) {
        const char* element = configuration_text::FindBefore(pos, end, open_tag);
        if (element == nullptr) {
            break;
        }
        const char* close = configuration_text::Find(element, close_tag);
        if (close == nullptr) {
            break;
        }
        const char* element_end = close + close_size;
        SafePtr<T, DefaultObjectDeleter> entry(new (std::nothrow) T());
        if (entry.GetPtr() == nullptr) {
            return XXX_E_OUT_OF_MEMORY;
        }
        if (XXX_SUCCEEDED(load(*entry.GetPtr(), reinterpret_cast<const uint8_t*>(element), element_end - element))) {
            children.push_back(std::move(entry));
        }
        pos = element_end;
    }
    return XXX_OK;
}

}  // namespace configuration_tree
