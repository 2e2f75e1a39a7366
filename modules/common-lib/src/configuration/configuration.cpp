#include "configuration/configuration.h"

#include <cstring>
#include <string>

#include "configuration/configuration_text.h"

using namespace configuration_text;

Configuration::Configuration() = default;

Configuration::~Configuration() = default;

const char_t* Configuration::GetName() const { return TextOf(m_Name); }

XXX_RESULT Configuration::GetModule(int32_t Index, ConfigurationModule** Module) {
    if (Module == nullptr || Index < 0 || static_cast<size_t>(Index) >= m_Modules.size()) {
        return XXX_E_INVALID_ARGUMENT;
    }
    *Module = m_Modules[static_cast<size_t>(Index)].GetPtr();
    return XXX_OK;
}

XXX_RESULT Configuration::GetModule(const char_t* Name, ConfigurationModule** Module) {
    if (Name == nullptr || Module == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    for (auto& module : m_Modules) {
        if (std::strcmp(module->GetName(), Name) == 0) {
            *Module = module.GetPtr();
            return XXX_OK;
        }
    }
    return XXX_E_INVALID_ARGUMENT;
}

XXX_RESULT Configuration::SerializeInto(uint8_t* Buffer, size_t* Written) {
    if (!ElementNameFits(GetName()) ||
        !EmitLine(std::string("  <configuration name=") + GetName() + ">\r\n", Buffer, Written)) {
        return XXX_E_FORMAT;
    }
    for (auto& module : m_Modules) {
        XXX_RESULT rc = module->SerializeInto(Buffer, Written);
        if (XXX_FAILED(rc)) {
            return rc;
        }
    }
    return EmitLine("  </configuration>\r\n", Buffer, Written) ? XXX_OK : XXX_E_FORMAT;
}

XXX_RESULT Configuration::Serialize(uint8_t* Buffer, uint32_t* Length) {
    if (Length == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    size_t written = 0;
    XXX_RESULT rc = SerializeInto(Buffer, &written);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    *Length = static_cast<uint32_t>(written);
    return XXX_OK;
}

XXX_RESULT Configuration::Load(const uint8_t* Stream, uint32_t Length) {
    if (Stream == nullptr || Length == 0) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // The name lies inside the element's own text.
    const char* text = Chars(Stream);
    const char* own_end = text + strnlen(text, static_cast<size_t>(Length));
    const char* open = FindBefore(text, own_end, kConfigurationOpen);
    const char* name = FindBefore(open, own_end, kName);
    if (name == nullptr) {
        return XXX_E_FORMAT;
    }
    name += Len(kName);
    const char* name_end = name < own_end ? static_cast<const char*>(std::memchr(name, '>', static_cast<size_t>(own_end - name))) : nullptr;
    if (name_end == nullptr) {
        return XXX_E_FORMAT;
    }
    const char* end = Find(name_end, kConfigurationClose);
    if (end == nullptr) {
        return XXX_E_FORMAT;
    }
    if (!AssignText(m_Name, name, static_cast<size_t>(name_end - name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    m_Modules.clear();

    const char* pos = name_end;
    while (pos < end) {
        const char* module = FindBefore(pos, end, kModuleOpen);
        if (module == nullptr) {
            break;
        }
        const char* close = Find(module, kModuleClose);
        if (close == nullptr) {
            break;
        }
        const char* module_end = close + Len(kModuleClose);
        SafePtr<ConfigurationModule, DefaultObjectDeleter> entry(new (std::nothrow) ConfigurationModule());
        if (entry.GetPtr() == nullptr) {
            return XXX_E_OUT_OF_MEMORY;
        }
        const ptrdiff_t size = module_end - module;
        if (size <= INT32_MAX &&
            XXX_SUCCEEDED(entry->Load(reinterpret_cast<const uint8_t*>(module), static_cast<int32_t>(size)))) {
            m_Modules.push_back(std::move(entry));
        }
        pos = module_end;
    }
    return XXX_OK;
}
