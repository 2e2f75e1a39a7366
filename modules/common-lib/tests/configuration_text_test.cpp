/*
 * Tests for reading and writing the configuration text. The reader skips text outside the tags and
 * accepts any whitespace between them. The writer always produces one canonical layout, and what
 * it writes reads back to the same bytes. The malformed-input table shows how much of a broken
 * text is kept: a broken set tag fails the whole load with XXX_E_FORMAT and leaves nothing, while
 * other breaks drop only the affected module or end the scan and keep what came before. The last
 * test shows the writer refusing names and values that would not read back unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_test_util.h"

namespace {

using palk_test::GoldenText;
using palk_test::TextStore;

// The same store as GoldenText in another layout: no line breaks, tabs, other text
// between elements, attributes followed by extra spaces.
std::string OtherLayout() {
    // The reader ignores text before the set tag, a comment, tabs, newlines and extra spaces after
    // attributes.
    return "junk before <cd_configurations name=palk>\t<!-- note --><configuration name=default>"
           "<module name=common>\n\t<record name=work_mode type=integer value=1></record>"
           "<record name=ratio type=double value=0.500000></record> text "
           "<record name=title type=string value=a b  c></record>"
           "<record name=net type=container><record name=ip type=string value=127.0.0.1></record>"
           "<record name=inner type=container>  <record name=port type=integer value=8000></record></record>"
           "</record><record name=empty   type=string   value=></record></module>"
           "<module name=heartbeat><record name=daemon_port type=integer value=9000></record></module>"
           "</configuration><configuration name=second><module name=common>"
           "<record name=work_mode type=integer value=2></record></module></configuration>"
           "<configuration name=third></configuration></cd_configurations> trailing";
}

TEST(ConfigurationText, GoldenCanonicalBytes) {
    TextStore store;
    ASSERT_EQ(store.LoadText(OtherLayout()), XXX_OK);
    // Reading the loose layout and writing it out yields exactly the golden bytes.
    EXPECT_EQ(store.Saved(), GoldenText());
    int32_t length = 0;
    // With a null buffer, Serialize only reports the length the text needs. A null length pointer
    // is refused.
    ASSERT_EQ(store.Serialize(nullptr, &length), XXX_OK);
    EXPECT_EQ(static_cast<size_t>(length), GoldenText().size());
    EXPECT_EQ(store.Serialize(nullptr, nullptr), XXX_E_INVALID_ARGUMENT);

    // The canonical text reads back to the same tree and writes the same bytes.
    TextStore again;
    ASSERT_EQ(again.LoadText(GoldenText()), XXX_OK);
    EXPECT_EQ(again.Saved(), GoldenText());
    EXPECT_STREQ(again.GetName(), "palk");
    EXPECT_EQ(again.GetConfigurationNumber(), 3u);
    char title[32] = {};
    int32_t len = sizeof(title) - 1;
    ASSERT_EQ(again.GetStringValue("default/common/title", title, &len), XXX_OK);
    EXPECT_EQ(std::string(title, len), "a b  c");
    int32_t port = 0;
    ASSERT_EQ(again.GetIntegerValue("default/common/net/inner/port", &port), XXX_OK);
    EXPECT_EQ(port, 8000);
    len = sizeof(title) - 1;
    // The empty value still reads as no data after the round trip.
    EXPECT_EQ(again.GetStringValue("default/common/empty", title, &len), XXX_E_NO_DATA);
    ModuleRecord* inner = nullptr;
    Configuration* c = nullptr;
    ConfigurationModule* m = nullptr;
    ASSERT_EQ(again.GetConfiguration("default", &c), XXX_OK);
    ASSERT_EQ(c->GetModule("common", &m), XXX_OK);
    ASSERT_EQ(m->FindRecord("net/inner", &inner), XXX_OK);
    EXPECT_EQ(inner->GetType(), RECORD_TYPE_VALUE_CONTAINER);
    // GetRecordHierarchicalNumber is 2 for inner, which sits inside net. GetRecordNumber counts
    // only its direct child, port.
    EXPECT_EQ(inner->GetRecordHierarchicalNumber(), 2);
    EXPECT_EQ(inner->GetRecordNumber(), 1u);
    int32_t part = 0;
    // A record serializes alone with the indentation of its place in the whole text: eight spaces
    // for inner and ten for port.
    ASSERT_EQ(inner->Serialize(nullptr, &part), XXX_OK);
    EXPECT_EQ(part, static_cast<int32_t>(std::string("        <record name=inner type=container>\r\n"
                                                     "          <record name=port type=integer value=8000></record>\r\n"
                                                     "        </record>\r\n")
                                             .size()));
}

TEST(ConfigurationText, EmptySetWritesTwoLines) {
    TextStore store;
    ASSERT_EQ(store.LoadText("<cd_configurations name=empty></cd_configurations>"), XXX_OK);
    EXPECT_EQ(store.GetConfigurationNumber(), 0u);
    const std::string text = store.Saved();
    // An empty set still writes its opening and closing tags on two lines, and that text loads
    // again with zero configurations.
    EXPECT_EQ(text, "<cd_configurations name=empty>\r\n</cd_configurations>\r\n");
    TextStore again;
    ASSERT_EQ(again.LoadText(text), XXX_OK);
    EXPECT_EQ(again.GetConfigurationNumber(), 0u);
    int32_t v = 0;
    EXPECT_EQ(again.GetIntegerValue("a/b/c", &v), XXX_E_NO_DATA);
}

struct MalformedCase {
    const char* what;
    std::string text;
    XXX_RESULT result;
    // "configuration:module,module;configuration:..." of what was read.
    std::string shape;
};

// Builds the shape from the configurations, their modules and each module's direct record count.
// For example, "a:m(1)" is configuration a holding module m with one record, and a configuration
// with no modules gives "a:".
std::string Shape(TextStore& store) {
    std::string out;
    for (uint32_t i = 0; i < store.GetConfigurationNumber(); ++i) {
        Configuration* c = nullptr;
        store.GetConfiguration(static_cast<int32_t>(i), &c);
        if (!out.empty()) out += ";";
        out += std::string(c->GetName()) + ":";
        for (uint32_t j = 0; j < c->GetModuleNumber(); ++j) {
            ConfigurationModule* m = nullptr;
            c->GetModule(static_cast<int32_t>(j), &m);
            if (j) out += ",";
            out += std::string(m->GetName()) + "(" + std::to_string(m->GetRecordNumber()) + ")";
        }
    }
    return out;
}

const std::string kGood = "<record name=g type=integer value=7></record>";

// Set, Conf and Mod wrap inner text in the set, configuration and module tags with no whitespace,
// so cases can build texts of any shape in one expression.
std::string Set(const std::string& inner) { return "<cd_configurations name=s>" + inner + "</cd_configurations>"; }
std::string Conf(const std::string& name, const std::string& inner) {
    return "<configuration name=" + name + ">" + inner + "</configuration>";
}
std::string Mod(const std::string& name, const std::string& inner) {
    return "<module name=" + name + ">" + inner + "</module>";
}

TEST(ConfigurationText, MalformedInputTable) {
    std::string deep;
    // 70 nested containers go past the reader's nesting limit; the limit's exact value is not
    // checked here.
    for (int i = 0; i < 70; ++i) deep += "<record name=d type=container>";
    deep += kGood;
    for (int i = 0; i < 70; ++i) deep += "</record>";
    // A broken set tag fails the load with XXX_E_FORMAT and an empty shape. A broken part inside a
    // configuration or module drops that module or ends the scan there, and the load still returns
    // XXX_OK.
    const MalformedCase cases[] = {
        {"no closing set tag", "<cd_configurations name=s>" + Conf("c", Mod("m", kGood)), XXX_E_FORMAT, ""},
        {"no opening set tag", Conf("c", Mod("m", kGood)) + "</cd_configurations>", XXX_E_FORMAT, ""},
        {"set without name", "<cd_configurations><configuration></configuration></cd_configurations>", XXX_E_FORMAT,
         ""},
        {"a module's name is never taken from the module after it",
         Set(Conf("c", "<module></module>" + Mod("ok", kGood))), XXX_OK, "c:ok(1)"},
        {"set name without >", "<cd_configurations name=s", XXX_E_FORMAT, ""},
        {"unknown type word drops its module",
         Set(Conf("c", Mod("bad", "<record name=x type=float value=1></record>" + kGood) + Mod("ok", kGood))), XXX_OK,
         "c:ok(1)"},
        {"record without value drops its module",
         Set(Conf("c", Mod("bad", "<record name=x type=integer></record>") + Mod("ok", kGood))), XXX_OK, "c:ok(1)"},
        {"record name without space", Set(Conf("c", Mod("bad", "<record name=x></record>") + Mod("ok", kGood))),
         XXX_OK, "c:ok(1)"},
        {"configuration without name", Set(Conf("a", Mod("m", kGood)) + "<configuration></configuration>"), XXX_OK,
         "a:m(1)"},
        {"unclosed configuration ends the scan",
         Set(Conf("a", Mod("m", kGood)) + "<configuration name=b>" + Mod("m", kGood)), XXX_OK, "a:m(1)"},
        {"unclosed module ends the configuration's scan", Set(Conf("a", Mod("m", kGood) + "<module name=n>" + kGood)),
         XXX_OK, "a:m(1)"},
        {"unclosed nested record keeps what came before",
         Set(Conf("a", Mod("m", kGood + "<record name=c type=container>" + kGood))), XXX_OK, "a:m(1)"},
        {"empty container keeps the records after it",
         Set(Conf("a", Mod("m", "<record name=c type=container></record>" + kGood + kGood))), XXX_OK, "a:m(3)"},
        {"nesting beyond the limit drops the module", Set(Conf("a", Mod("m", deep) + Mod("n", kGood))), XXX_OK,
         "a:n(1)"},
        {"configurations after the set's end are not read", Set(Conf("a", "")) + Conf("b", ""), XXX_OK, "a:"},
        {"zero byte ends the text", std::string("<cd_configurations name=s>\0</cd_configurations>", 47), XXX_E_FORMAT,
         ""},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TextStore store;
        // Each case loads into a store that already holds old/m. An empty shape after a failure
        // therefore shows that the load cleared the earlier tree instead of keeping it.
        ASSERT_EQ(store.LoadText(Set(Conf("old", Mod("m", kGood)))), XXX_OK);
        EXPECT_EQ(store.LoadText(c.text), c.result);
        EXPECT_EQ(Shape(store), c.shape);
        // Only successful loads are round-tripped: their saved text must load and save back to the
        // same bytes.
        if (c.result == XXX_OK) {
            // What was read writes out and reads back the same.
            std::string text = store.Saved();
            ASSERT_FALSE(text.empty());
            TextStore again;
            ASSERT_EQ(again.LoadText(text), XXX_OK);
            EXPECT_EQ(again.Saved(), text);
        }
    }
    TextStore empty;
    // An empty text counts as no data rather than a format error, and Load with no text gives the
    // same.
    EXPECT_EQ(empty.LoadText(""), XXX_E_NO_DATA);
    EXPECT_EQ(empty.Load(), XXX_E_NO_DATA);
}

TEST(ConfigurationText, EmptyContainerRoundTrip) {
    TextStore store;
    // An empty container keeps its open and close tags on separate lines, and the record after it
    // stays its sibling, not its child.
    ASSERT_EQ(store.LoadText(Set(Conf("a", Mod("m", "<record name=c type=container></record>" + kGood)))), XXX_OK);
    const std::string expected =
        "<cd_configurations name=s>\r\n"
        "  <configuration name=a>\r\n"
        "    <module name=m>\r\n"
        "      <record name=c type=container>\r\n"
        "      </record>\r\n"
        "      <record name=g type=integer value=7></record>\r\n"
        "    </module>\r\n"
        "  </configuration>\r\n"
        "</cd_configurations>\r\n";
    EXPECT_EQ(store.Saved(), expected);
    TextStore again;
    ASSERT_EQ(again.LoadText(expected), XXX_OK);
    int32_t g = 0;
    EXPECT_EQ(again.GetIntegerValue("a/m/g", &g), XXX_OK);
    EXPECT_EQ(g, 7);
    ModuleRecord* c = nullptr;
    Configuration* conf = nullptr;
    ConfigurationModule* mod = nullptr;
    again.GetConfiguration(0, &conf);
    conf->GetModule(0, &mod);
    ASSERT_EQ(mod->GetRecord("c", &c), XXX_OK);
    // c comes back as a container with no records, while g stays a direct record of m.
    EXPECT_EQ(c->GetRecordNumber(), 0u);
}

TEST(ConfigurationText, WriterRefusesWhatCouldNotBeReadBack) {
    // A value read from a text that the reader found but could not write back
    // unchanged makes Save fail and keeps the previous text.
    TextStore store;
    ASSERT_EQ(store.LoadText(Set(Conf("a", Mod("m", kGood)))), XXX_OK);
    const std::string before = store.Saved();
    // The reader ends the value at the first "></record>", so the value holds "x</module>y", and
    // the module still counts one record.
    ASSERT_EQ(store.LoadText(Set(Conf("a", Mod("m", "<record name=v type=string value=x</module>y></record>")))),
              XXX_OK);
    EXPECT_EQ(Shape(store), "a:m(1)");
    // Writing that value back would place a closing module tag inside the text, so Save fails with
    // XXX_E_FORMAT and GetText still holds the loaded text.
    EXPECT_EQ(store.Save(), XXX_E_FORMAT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(store.GetText()), store.GetTextLength()),
              Set(Conf("a", Mod("m", "<record name=v type=string value=x</module>y></record>"))));
    (void)before;

    // Names and values whose last bytes would form a tag with what the writer puts
    // after them.
    const std::string risky[] = {
        Set("<configuration name=x</configuration>" + Mod("m", kGood) + "</configuration>"),
        Set(Conf("a", "<module name=x</module>" + kGood + "</module>")),
        Set(Conf("a", Mod("m", "<record name=v type=string value=x</module></record>"))),
    };
    // In each text, a name or value ends with "x</configuration" or "x</module", so the '>' the
    // writer puts after it would complete a closing tag. Every such text loads as one
    // configuration, yet Save must refuse it.
    for (const std::string& text : risky) {
        TextStore s;
        ASSERT_EQ(s.LoadText(text), XXX_OK) << text;
        ASSERT_EQ(s.GetConfigurationNumber(), 1u) << text;
        EXPECT_EQ(s.Save(), XXX_E_FORMAT) << text;
    }
}

}  // namespace
