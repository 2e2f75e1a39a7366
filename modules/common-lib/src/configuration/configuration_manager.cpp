/*
 * Holds the top-level set of named configurations and routes typed reads and writes through
 * configuration, module and record names, given either separately or as one path split at its
 * first two slashes. An empty configuration name means the active configuration or, without one,
 * the first. Save serializes everything into an owned text buffer in two passes, measure then
 * write, and Load rebuilds the list from the buffer Save stored. The active configuration is a raw
 * pointer into the owned list and is cleared whenever the list is.
 */
#include "configuration/configuration_manager.h"

#include <cstring>
#include <string>

#include "configuration/configuration_text.h"
#include "configuration/configuration_tree.h"

using namespace configuration_text;
using namespace configuration_tree;

namespace {

// Each path part must be shorter than this so it fits with its terminator; WithPath allocates the
// three buffers on the heap for each call.
constexpr size_t kPathPartBuffer = 4096;

// Splits a path into its three parts (zero-filled buffers of kPathPartBuffer).
struct PathParts {
    char configuration[kPathPartBuffer];
    char module[kPathPartBuffer];
    char record[kPathPartBuffer];
};

}  // namespace

ConfigurationManager::ConfigurationManager() : m_ConfigurationsBufferLength(0), m_ActiveConfiguration(nullptr) {}

ConfigurationManager::~ConfigurationManager() = default;

const char_t* ConfigurationManager::GetName() const { return TextOf(m_Name); }

void_t ConfigurationManager::_Reset() {
    // The active pointer is cleared before the list it points into, so it never names a destroyed
    // configuration.
    m_ActiveConfiguration = nullptr;
    m_Configurations.clear();
}

XXX_RESULT ConfigurationManager::GetConfiguration(int32_t Index, Configuration** Result) {
    return ChildAt(m_Configurations, Index, Result);
}

XXX_RESULT ConfigurationManager::GetConfiguration(const char_t* Name, Configuration** Result) {
    return ChildNamed(m_Configurations, Name, Result);
}

XXX_RESULT ConfigurationManager::SetActiveConfiguration(int32_t Index) {
    Configuration* found = nullptr;
    XXX_RESULT rc = GetConfiguration(Index, &found);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    // Only a configuration the lookup found becomes active; on failure the previous choice stays.
    m_ActiveConfiguration = found;
    return XXX_OK;
}

XXX_RESULT ConfigurationManager::SetActiveConfiguration(const char_t* Name) {
    Configuration* found = nullptr;
    XXX_RESULT rc = GetConfiguration(Name, &found);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    m_ActiveConfiguration = found;
    return XXX_OK;
}

XXX_RESULT ConfigurationManager::_GetConfiguration(const char_t* Name, Configuration** Result) {
    if (m_Configurations.empty()) {
        return XXX_E_NO_DATA;
    }
    // Example: with configurations "a" and "b" and none active, a null or empty name yields "a"; a
    // non-empty name goes through the name lookup and its failure is returned as is.
    if (Name != nullptr && Name[0] != '\0') {
        return GetConfiguration(Name, Result);
    }
    *Result = m_ActiveConfiguration != nullptr ? m_ActiveConfiguration : m_Configurations.front().GetPtr();
    return XXX_OK;
}

// Resolves configuration, then module, then record, stopping at the first failure and returning
// its code.
XXX_RESULT ConfigurationManager::_FindRecord(const char_t* ConfigurationName, const char_t* ModuleName,
                                             const char_t* RecordName, ModuleRecord** Record) {
    Configuration* configuration = nullptr;
    XXX_RESULT rc = _GetConfiguration(ConfigurationName, &configuration);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    ConfigurationModule* module = nullptr;
    rc = configuration->GetModule(ModuleName, &module);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return module->FindRecord(RecordName, Record);
}

XXX_RESULT ConfigurationManager::GetValue(const char_t* ConfigurationName, const char_t* ModuleName,
                                          const char_t* RecordName, int32_t Type, uint8_t* Value, int32_t* Length) {
    ModuleRecord* record = nullptr;
    XXX_RESULT rc = _FindRecord(ConfigurationName, ModuleName, RecordName, &record);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return record->GetValue(Type, Value, Length);
}

XXX_RESULT ConfigurationManager::SetValue(const char_t* ConfigurationName, const char_t* ModuleName,
                                          const char_t* RecordName, int32_t Type, const uint8_t* Value,
                                          int32_t Length) {
    ModuleRecord* record = nullptr;
    XXX_RESULT rc = _FindRecord(ConfigurationName, ModuleName, RecordName, &record);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return record->SetValue(Type, Value, Length);
}

XXX_RESULT ConfigurationManager::GetIntegerValue(const char_t* C, const char_t* M, const char_t* R, int32_t* Value) {
    if (Value == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // The length offered is the size of the local int32_t; the caller's Value is written only on
    // success and left untouched on failure.
    int32_t length = sizeof(int32_t);
    int32_t v = 0;
    XXX_RESULT rc = GetValue(C, M, R, RECORD_TYPE_VALUE_INTEGER, reinterpret_cast<uint8_t*>(&v), &length);
    if (XXX_SUCCEEDED(rc)) {
        *Value = v;
    }
    return rc;
}

XXX_RESULT ConfigurationManager::SetIntegerValue(const char_t* C, const char_t* M, const char_t* R, int32_t Value) {
    return SetValue(C, M, R, RECORD_TYPE_VALUE_INTEGER, reinterpret_cast<const uint8_t*>(&Value), sizeof(Value));
}

XXX_RESULT ConfigurationManager::GetDoubleValue(const char_t* C, const char_t* M, const char_t* R, double_t* Value) {
    if (Value == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // Same pattern as the integer getter, with a double temporary sized by sizeof(double).
    int32_t length = sizeof(double);
    double v = 0;
    XXX_RESULT rc = GetValue(C, M, R, RECORD_TYPE_VALUE_DOUBLE, reinterpret_cast<uint8_t*>(&v), &length);
    if (XXX_SUCCEEDED(rc)) {
        *Value = v;
    }
    return rc;
}

XXX_RESULT ConfigurationManager::SetDoubleValue(const char_t* C, const char_t* M, const char_t* R, double_t Value) {
    return SetValue(C, M, R, RECORD_TYPE_VALUE_DOUBLE, reinterpret_cast<const uint8_t*>(&Value), sizeof(Value));
}

XXX_RESULT ConfigurationManager::GetStringValue(const char_t* C, const char_t* M, const char_t* R, char_t* Value,
                                                int32_t* Length) {
    // No null check here: Value and Length go straight to the record's GetValue, which decides how
    // Length is read and updated.
    return GetValue(C, M, R, RECORD_TYPE_VALUE_STRING, reinterpret_cast<uint8_t*>(Value), Length);
}

XXX_RESULT ConfigurationManager::SetStringValue(const char_t* C, const char_t* M, const char_t* R,
                                                const char_t* Value, int32_t Length) {
    return SetValue(C, M, R, RECORD_TYPE_VALUE_STRING, reinterpret_cast<const uint8_t*>(Value), Length);
}

XXX_RESULT ConfigurationManager::_ParseConfigurationItemPath(const char_t* Path, size_t PathLength,
                                                             char_t* ConfigurationName, size_t ConfigurationNameLength,
                                                             char_t* ModuleName, size_t ModuleNameLength,
                                                             char_t* RecordName, size_t RecordNameLength) {
    if (Path == nullptr || ConfigurationName == nullptr || ModuleName == nullptr || RecordName == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // The path ends at PathLength bytes or at its first zero byte, whichever comes first.
    const std::string path(Path, strnlen(Path, PathLength));
    const size_t first = path.find('/');
    if (first == std::string::npos) {
        return XXX_E_FAIL;
    }
    // Example: "cfg/mod/rec/x" splits at the first two slashes into "cfg", "mod" and "rec/x";
    // later slashes stay in the record, and empty parts such as those of "//rec" are accepted
    // here.
    const size_t second = path.find('/', first + 1);
    if (second == std::string::npos) {
        return XXX_E_FAIL;
    }
    const std::string configuration = path.substr(0, first);
    const std::string module = path.substr(first + 1, second - first - 1);
    const std::string record = path.substr(second + 1);
    // Each limit includes the terminator, so a part exactly as long as its buffer is rejected;
    // nothing is copied unless all three fit.
    if (configuration.size() >= ConfigurationNameLength || module.size() >= ModuleNameLength ||
        record.size() >= RecordNameLength) {
        return XXX_E_INVALID_ARGUMENT;
    }
    std::memcpy(ConfigurationName, configuration.c_str(), configuration.size() + 1);
    std::memcpy(ModuleName, module.c_str(), module.size() + 1);
    std::memcpy(RecordName, record.c_str(), record.size() + 1);
    return XXX_OK;
}

namespace {

// Shared front end of the path overloads: allocates zero-filled part buffers, splits Path with the
// given parser and hands the three names to call, whose result is returned.
template <typename Call>
XXX_RESULT WithPath(const char_t* Path, Call call,
                    XXX_RESULT (*parse)(const char_t*, size_t, char_t*, size_t, char_t*, size_t, char_t*, size_t)) {
    if (Path == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    SafePtr<PathParts> parts(new (std::nothrow) PathParts());
    if (parts.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    // The parser's failure code is returned as is, before call runs; for a path with fewer than
    // two slashes that is XXX_E_FAIL.
    XXX_RESULT rc = parse(Path, std::strlen(Path), parts->configuration, kPathPartBuffer, parts->module,
                          kPathPartBuffer, parts->record, kPathPartBuffer);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    return call(parts->configuration, parts->module, parts->record);
}

}  // namespace

// Path form: once the path splits, the separately named overload does the lookup and conversion.
XXX_RESULT ConfigurationManager::GetIntegerValue(const char_t* Path, int32_t* Value) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return GetIntegerValue(c, m, r, Value); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::SetIntegerValue(const char_t* Path, int32_t Value) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return SetIntegerValue(c, m, r, Value); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::GetDoubleValue(const char_t* Path, double_t* Value) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return GetDoubleValue(c, m, r, Value); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::SetDoubleValue(const char_t* Path, double_t Value) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return SetDoubleValue(c, m, r, Value); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::GetStringValue(const char_t* Path, char_t* Value, int32_t* Length) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return GetStringValue(c, m, r, Value, Length); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::SetStringValue(const char_t* Path, const char_t* Value, int32_t Length) {
    return WithPath(
        Path, [&](const char* c, const char* m, const char* r) { return SetStringValue(c, m, r, Value, Length); },
        &_ParseConfigurationItemPath);
}

XXX_RESULT ConfigurationManager::Serialize(uint8_t* Buffer, int32_t* Length) {
    if (Length == nullptr) {
        return XXX_E_INVALID_ARGUMENT;
    }
    // written is the running byte count passed to every nested configuration's SerializeInto; a
    // null Buffer is accepted, which Save uses to get the length first.
    size_t written = 0;
    if (!ElementNameFits(GetName())) {
        return XXX_E_FORMAT;
    }
    XXX_RESULT rc = SerializeElement(std::string("<cd_configurations name=") + GetName() + ">\r\n", m_Configurations,
                                     "</cd_configurations>\r\n", Buffer, &written,
                                     [&](Configuration& configuration) { return configuration.SerializeInto(Buffer, &written); });
    if (XXX_FAILED(rc)) {
        return rc;
    }
    // The public length is int32_t, so a larger text is reported as XXX_E_FORMAT rather than
    // truncated.
    if (written > static_cast<size_t>(INT32_MAX)) {
        return XXX_E_FORMAT;
    }
    *Length = static_cast<int32_t>(written);
    return XXX_OK;
}

XXX_RESULT ConfigurationManager::Save() {
    int32_t length = 0;
    // First pass only measures; the second writes into a buffer of that length plus one.
    XXX_RESULT rc = Serialize(nullptr, &length);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    // One extra zero byte keeps the text readable by Load.
    SafePtr<unsigned char, DefaultObjectsDeleter> text(new (std::nothrow) unsigned char[static_cast<size_t>(length) + 1]);
    if (text.GetPtr() == nullptr) {
        return XXX_E_OUT_OF_MEMORY;
    }
    int32_t written = 0;
    rc = Serialize(text.GetPtr(), &written);
    if (XXX_FAILED(rc)) {
        return rc;
    }
    // The terminator goes right after the written bytes, and the stored length excludes it.
    text.GetPtr()[written] = 0;
    // The old buffer is replaced only after both passes succeeded, so a failed Save keeps the last
    // saved text.
    m_ConfigurationsBuffer = std::move(text);
    m_ConfigurationsBufferLength = static_cast<uint32_t>(written);
    return XXX_OK;
}

XXX_RESULT ConfigurationManager::Load() {
    if (m_ConfigurationsBuffer.GetPtr() == nullptr || m_ConfigurationsBufferLength == 0) {
        return XXX_E_NO_DATA;
    }
    // Clearing first means a format error leaves no configurations and no active choice; the name
    // keeps its old value until the head parses.
    _Reset();
    // Work on a zero-terminated copy, so that no search runs past the text.
    const char* raw = reinterpret_cast<const char*>(m_ConfigurationsBuffer.GetPtr());
    // The copy ends at the stored length or at an earlier zero byte.
    const std::string copy(raw, strnlen(raw, m_ConfigurationsBufferLength));
    const char* text = copy.c_str();

    // The set opening and then its name marker are located; the name runs to the first '>' after
    // it, and configurations are read between that '>' and the set's closing tag.
    const char* set = Find(text, kSetOpen);
    const char* name = Find(set, kName);
    if (name == nullptr) {
        return XXX_E_FORMAT;
    }
    name += Len(kName);
    const char* name_end = std::strchr(name, '>');
    if (name_end == nullptr) {
        return XXX_E_FORMAT;
    }
    const char* end = Find(name_end, kSetClose);
    if (end == nullptr) {
        return XXX_E_FORMAT;
    }
    if (!AssignText(m_Name, name, static_cast<size_t>(name_end - name))) {
        return XXX_E_OUT_OF_MEMORY;
    }
    return LoadElements(name_end, end, kConfigurationOpen, kConfigurationClose, m_Configurations,
                        [](Configuration& configuration, const uint8_t* text, ptrdiff_t size) {
                            // Each configuration's byte range goes to Configuration::Load with its
                            // size as the stream length.
                            return configuration.Load(text, static_cast<uint32_t>(size));
                        });
}
