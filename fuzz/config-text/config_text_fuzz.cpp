// Reads arbitrary bytes as configuration text. Whatever is read must write out in
// the canonical layout (or be refused by the writer), and what was written must read
// back to the same tree, that is, write out to the very same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "configuration/configuration_manager.h"

namespace {

class TextStore : public ConfigurationManager {
public:
    XXX_RESULT Close() override { return XXX_OK; }
    XXX_RESULT Flush() override { return XXX_OK; }

    XXX_RESULT LoadBytes(const uint8_t* data, size_t size) {
        unsigned char* copy = new unsigned char[size + 1];
        if (size != 0) {
            std::memcpy(copy, data, size);
        }
        copy[size] = 0;
        m_ConfigurationsBuffer = copy;
        m_ConfigurationsBufferLength = static_cast<uint32_t>(size);
        return Load();
    }

    bool Saved(std::string* text) {
        if (XXX_FAILED(Save())) {
            return false;
        }
        text->assign(reinterpret_cast<const char*>(GetText()), GetTextLength());
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    TextStore first;
    if (XXX_FAILED(first.LoadBytes(data, size))) {
        return 0;
    }
    // Exercise the lookups on whatever was read.
    int32_t number = 0;
    double real = 0;
    char text[64];
    int32_t length = sizeof(text) - 1;
    first.GetIntegerValue("//a", &number);
    first.GetDoubleValue("", "", "a/b", &real);
    first.GetStringValue("/a/b", text, &length);

    std::string written;
    if (!first.Saved(&written)) {
        return 0;
    }
    TextStore second;
    if (XXX_FAILED(second.LoadBytes(reinterpret_cast<const uint8_t*>(written.data()), written.size()))) {
        std::abort();
    }
    std::string again;
    if (!second.Saved(&again) || again != written) {
        std::abort();
    }
    return 0;
}
