/*
 * Test helpers for the configuration store. TextStore keeps the store's text in memory instead of
 * a file, so a test can load a string and read back what Save produced. GoldenText is the
 * canonical written form that other tests compare bytes against.
 */
#pragma once

#include <cstring>
#include <string>

#include "configuration/configuration_manager.h"

namespace palk_test {

// A configuration store kept in memory.
class TextStore : public ConfigurationManager {
public:
    XXX_RESULT Close() override { return XXX_OK; }
    XXX_RESULT Flush() override { return XXX_OK; }

    // Hands the base class a fresh copy of the text with its length, then parses that copy with
    // Load.
    XXX_RESULT LoadText(const std::string& text) {
        unsigned char* copy = new unsigned char[text.size() + 1];
        std::memcpy(copy, text.data(), text.size());
        // The zero byte sits past the counted length, so a reader that stops at a zero byte ends
        // here.
        copy[text.size()] = 0;
        m_ConfigurationsBuffer = copy;
        m_ConfigurationsBufferLength = static_cast<uint32_t>(text.size());
        return Load();
    }

    // The text Save writes ("" when it fails).
    std::string Saved() {
        // Returning "" on failure lets tests compare saved text directly. A real save always holds
        // at least the set's two tag lines.
        if (XXX_FAILED(Save())) {
            return std::string();
        }
        // Save leaves its output in the buffer GetText returns. The length comes from
        // GetTextLength, not from a terminator.
        return std::string(reinterpret_cast<const char*>(GetText()), GetTextLength());
    }
};

// The canonical text of a small store: every kind of record, nested containers,
// an empty value and a value holding spaces.
inline std::string GoldenText() {
    // Lines end with \r\n and indent by two spaces per level. Doubles print with six decimals, and
    // the title keeps its double space.
    return "<cd_configurations name=palk>\r\n"
           "  <configuration name=default>\r\n"
           "    <module name=common>\r\n"
           "      <record name=work_mode type=integer value=1></record>\r\n"
           "      <record name=ratio type=double value=0.500000></record>\r\n"
           "      <record name=title type=string value=a b  c></record>\r\n"
           "      <record name=net type=container>\r\n"
           "        <record name=ip type=string value=127.0.0.1></record>\r\n"
           "        <record name=inner type=container>\r\n"
           "          <record name=port type=integer value=8000></record>\r\n"
           "        </record>\r\n"
           "      </record>\r\n"
           "      <record name=empty type=string value=></record>\r\n"
           "    </module>\r\n"
           "    <module name=heartbeat>\r\n"
           "      <record name=daemon_port type=integer value=9000></record>\r\n"
           "    </module>\r\n"
           "  </configuration>\r\n"
           "  <configuration name=second>\r\n"
           "    <module name=common>\r\n"
           "      <record name=work_mode type=integer value=2></record>\r\n"
           "    </module>\r\n"
           "  </configuration>\r\n"
           "  <configuration name=third>\r\n"
           "  </configuration>\r\n"
           "</cd_configurations>\r\n";
}

}  // namespace palk_test
