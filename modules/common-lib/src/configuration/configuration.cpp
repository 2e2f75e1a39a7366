/*
 * Reads and writes one configuration element: Load takes its name and then each nested module
 * element from a byte range, and SerializeInto writes the opening tag, every module in order and
 * the closing tag through a byte count shared with the caller.
 */
#include "configuration/configuration.h"

#include <cstring>
#include <string>

#include "configuration/configuration_text.h"
#include "configuration/configuration_tree.h"

using namespace configuration_text;
using namespace configuration_tree;

Configuration::Configuration() = default;

Configuration::~Configuration() = default;

const char_t* Configuration::GetName() const { return TextOf(m_Name); }

XXX_RESULT Configuration::GetModule(int32_t Index, ConfigurationModule** Module) {
    return ChildAt(m_Modules, Index, Module);
}

XXX_RESULT Configuration::GetModule(const char_t* Name, ConfigurationModule** Module) {
    return ChildNamed(m_Modules, Name, Module);
}

XXX_RESULT Configuration::SerializeInto(uint8_t* Buffer, size_t* Written) {
    // A name that fails this check stops serialization before anything is counted or written.
    if (!ElementNameFits(GetName())) {
        return XXX_E_FORMAT;
    }
    return SerializeElement(std::string("  <configuration name=") + GetName() + ">\r\n", m_Modules,
                            "  </configuration>\r\n", Buffer, Written,
                            [&](ConfigurationModule& module) { return module.SerializeInto(Buffer, Written); });
}

XXX_RESULT Configuration::Serialize(uint8_t* Buffer, uint32_t* Length) {
    return SerializeCounted(Length, [&](size_t* written) { return SerializeInto(Buffer, written); });
}

XXX_RESULT Configuration::Load(const uint8_t* Stream, uint32_t Length) {
    if (Stream == nullptr || Length == 0) {
        return XXX_E_INVALID_ARGUMENT;
    }
    ElementHead head;
    if (!ReadElementHead(Stream, static_cast<size_t>(Length), kConfigurationOpen, kConfigurationClose, &head)) {
        return XXX_E_FORMAT;
    }
    if (!AssignText(m_Name, head.name, static_cast<size_t>(head.name_end - head.name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    // Old modules go only after the head parsed and the name was stored, so a head that fails to
    // parse leaves the object unchanged.
    m_Modules.clear();
    return LoadElements(head.name_end, head.end, kModuleOpen, kModuleClose, m_Modules,
                        [](ConfigurationModule& module, const uint8_t* text, ptrdiff_t size) {
                            // Module::Load takes an int32_t length, so a larger module text is
                            // rejected instead of being cast down.
                            return size <= INT32_MAX ? module.Load(text, static_cast<int32_t>(size)) : XXX_E_FORMAT;
                        });
}
