// JSON configuration registry and loader (case table), and the version registry/file.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/Config/configload.h"
#include "KTglobaldef/version/versioninfo.h"
#include "test_util.h"

using namespace TovraneSpace;

namespace {

class TestLoader : public ConfigLoad {
public:
    using ConfigLoad::GetJsonByKey;
};

// The keys of one case that no file supplied, in the order the check lists them.
std::vector<std::string> Missing(const std::string& prefix) {
    // ConfigCheckLoad lists every registered key that no file supplied, across all registries. The
    // tests share these global registries, so keeping only keys that start with the test's own
    // prefix (such as "/c2/") isolates one case.
    std::list<std::string> all;
    ConfigCheckLoad(all);
    std::vector<std::string> out;
    for (const auto& k : all) {
        // rfind with position 0 can only match at the start, so this is a starts-with test.
        if (k.rfind(prefix, 0) == 0) out.push_back(k);
    }
    return out;
}

class LoaderTest : public testing::Test {
protected:
    void SetUp() override { dir = fwtest::MakeTempDir("cfg"); }
    void TearDown() override { fwtest::RemoveTree(dir); }

    // Writes the texts to files, registers them in order and runs the loader's Init.
    KTErrorDef Load(const std::vector<std::string>& texts, TestLoader& loader) {
        for (const std::string& t : texts) {
            // The pre-increment gives every file in one test its own name. The temporary ofstream
            // is flushed and closed at the end of this statement, before Init reads the file.
            const std::string path = dir + "/f" + std::to_string(++files) + ".json";
            std::ofstream(path) << t;
            loader.RegisterJsonFile(path);
        }
        // Files are read in the order they were registered; RepeatedKeys shows the later file
        // winning for scalars.
        return loader.Init();
    }
    // A fresh loader per call keeps files registered by earlier Load calls from being read again.
    KTErrorDef Load(const std::vector<std::string>& texts) {
        TestLoader loader;
        return Load(texts, loader);
    }

    std::string dir;
    int files = 0;
};

// Every loader failure in these tests has the same source and number (ErrorGlobal, 3) and differs
// only in its text.
void ExpectError(const KTErrorDef& e, const std::string& text) {
    EXPECT_EQ(e.m_ErrorSrc, ErrorGlobal);
    EXPECT_EQ(e.m_ErrorNo, 3u);
    EXPECT_EQ(e.m_ErrorInfo, text);
}

TEST_F(LoaderTest, ValidFileWithComments) {
    // ConfigRegister returns the index that Get takes, and the default can be read before any file
    // is loaded.
    const size_t i = ConfigRegister("/c1/int", 7, false);
    const size_t d = ConfigRegister("/c1/sub/dbl", 0.5, false);
    const size_t s = ConfigRegister("/c1/str", "def", false);
    const size_t v = ConfigRegister("/c1/list", std::vector<std::string>{"x"}, false);
    EXPECT_EQ(GetIntConfig().Get(i), 7);
    EXPECT_EQ(GetStringConfig().Get(s), "def");
    const KTErrorDef e = Load({R"({
        // a line comment
        "c1": { "int": 3, /* a block comment */ "sub": {"dbl": 2.5},
                "str": "text", "list": ["a", "b"] }
    })"});
    EXPECT_TRUE(e.IsSussess());
    // A successful Init still reports a source, ErrorDef.
    EXPECT_EQ(e.m_ErrorSrc, ErrorDef);
    EXPECT_EQ(GetIntConfig().Get(i), 3);
    EXPECT_DOUBLE_EQ(GetDoubleConfig().Get(d), 2.5);
    EXPECT_EQ(GetStringConfig().Get(s), "text");
    EXPECT_EQ(GetVecStringConfig().Get(v), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Missing("/c1/").empty());
}

TEST_F(LoaderTest, MissingKeysInTheStatedOrder) {
    // zint is registered before aint, yet Missing expects aint first. So the check sorts keys
    // within each type and lists ints, then doubles, strings and lists.
    ConfigRegister("/c2/zint", 1, false);
    ConfigRegister("/c2/aint", 1, false);
    ConfigRegister("/c2/str", "s", false);
    ConfigRegister("/c2/dbl", 1.0, false);
    ConfigRegister("/c2/list", std::vector<std::string>{}, false);
    ConfigRegister("/c2/given", 1, false);
    EXPECT_TRUE(Load({R"({"c2": {"given": 4}})"}).IsSussess());
    EXPECT_EQ(Missing("/c2/"),
              (std::vector<std::string>{"/c2/aint", "/c2/zint", "/c2/dbl", "/c2/str", "/c2/list"}));
}

TEST_F(LoaderTest, NoFileRegisteredKeepsDefaults) {
    const size_t i = ConfigRegister("/c3/int", 11, false);
    // With no file registered, Init still succeeds, the default stays and the key counts as
    // missing.
    EXPECT_TRUE(Load({}).IsSussess());
    EXPECT_EQ(GetIntConfig().Get(i), 11);
    EXPECT_EQ(Missing("/c3/"), (std::vector<std::string>{"/c3/int"}));
}

TEST_F(LoaderTest, RepeatedKeys) {
    const size_t inFile = ConfigRegister("/c4/k", 0, false);
    const size_t scalar = ConfigRegister("/c4top", 0, false);
    // The same member twice in one file: the later one counts.
    EXPECT_TRUE(Load({R"({"c4": {"k": 1, "k": 2}})"}).IsSussess());
    EXPECT_EQ(GetIntConfig().Get(inFile), 2);
    // A top-level scalar in two files: the later file wins.
    EXPECT_TRUE(Load({R"({"c4top": 1})", R"({"c4top": 9})"}).IsSussess());
    EXPECT_EQ(GetIntConfig().Get(scalar), 9);
    // A top-level object in two files is refused.
    ExpectError(Load({R"({"c4": {"k": 1}})", R"({"c4": {"k": 2}})"}), "json config file key repeat");
    // A key declared twice: only the later index is filled.
    const size_t first = ConfigRegister("/c4/dup", 5, false);
    const size_t second = ConfigRegister("/c4/dup", 6, false);
    EXPECT_TRUE(Load({R"({"c4": {"dup": 8}})"}).IsSussess());
    EXPECT_EQ(GetIntConfig().Get(first), 5);
    EXPECT_EQ(GetIntConfig().Get(second), 8);
}

TEST_F(LoaderTest, ConversionsAndRefusals) {
    struct IntCase { const char* key; const char* json; bool loaded; int value; };
    // Doubles are truncated toward zero (2.7 gives 2, -2.7 gives -2) and booleans become 1 or 0.
    // Strings, arrays, objects and numbers beyond int range (3e10, 4294967296, -2147483649) are
    // refused: the default stays and the key shows up in Missing.
    const std::vector<IntCase> ints = {
        {"/c5/i1", "2.7", true, 2},           {"/c5/i2", "-2.7", true, -2},
        {"/c5/i3", "true", true, 1},          {"/c5/i4", "false", true, 0},
        {"/c5/i5", "2147483647", true, 2147483647},
        {"/c5/i6", "\"12\"", false, -1},      {"/c5/i7", "[1]", false, -1},
        {"/c5/i8", "{\"a\":1}", false, -1},   {"/c5/i9", "3e10", false, -1},
        {"/c5/ia", "4294967296", false, -1},  {"/c5/ib", "-2147483649", false, -1},
    };
    // Each member name is the key without its four-character "/c5/" prefix, so "/c5/i1" gives
    // "i1". The trailing comma is always followed by the d1 member added below.
    std::string json = R"({"c5": {)";
    std::vector<size_t> intIdx;
    for (const auto& c : ints) {
        // The default -1 marks a key the file did not load.
        intIdx.push_back(ConfigRegister(c.key, -1, false));
        json += std::string("\"") + (c.key + 4) + "\": " + c.json + ",";
    }
    const size_t d1 = ConfigRegister("/c5/d1", 0.0, false);
    const size_t d2 = ConfigRegister("/c5/d2", 0.0, false);
    ConfigRegister("/c5/d3", 0.0, false);
    const size_t s1 = ConfigRegister("/c5/s1", "", false);
    const size_t s2 = ConfigRegister("/c5/s2", "", false);
    const size_t s3 = ConfigRegister("/c5/s3", "", false);
    ConfigRegister("/c5/s4", "", false);
    const size_t v1 = ConfigRegister("/c5/v1", std::vector<std::string>{"keep"}, false);
    const size_t v2 = ConfigRegister("/c5/v2", std::vector<std::string>{}, false);
    const size_t v3 = ConfigRegister("/c5/v3", std::vector<std::string>{}, false);
    ConfigRegister("/c5/v4", std::vector<std::string>{}, false);
    // d3 (a string for a double), s4 (an object for a string) and v4 (a list holding a list) are
    // refused. v1, not a list, still counts as loaded but comes out empty. v2 takes an object's
    // values, and v3 turns mixed scalars into text.
    json += R"("d1": 3, "d2": true, "d3": "1.5",
               "s1": 5, "s2": true, "s3": 2.5, "s4": {"x": 1},
               "v1": "single", "v2": {"a": "x", "b": 1}, "v3": [7, "t", false], "v4": ["ok", [1]]}})";
    EXPECT_TRUE(Load({json}).IsSussess());
    for (size_t k = 0; k < ints.size(); ++k) {
        if (ints[k].loaded) EXPECT_EQ(GetIntConfig().Get(intIdx[k]), ints[k].value) << ints[k].key;
        else EXPECT_EQ(GetIntConfig().Get(intIdx[k]), -1) << ints[k].key;  // default kept
    }
    EXPECT_DOUBLE_EQ(GetDoubleConfig().Get(d1), 3.0);
    EXPECT_DOUBLE_EQ(GetDoubleConfig().Get(d2), 1.0);
    EXPECT_EQ(GetStringConfig().Get(s1), "5");
    EXPECT_EQ(GetStringConfig().Get(s2), "true");
    // Only the start is compared, so the digits written after "2.5" are not pinned.
    EXPECT_EQ(GetStringConfig().Get(s3).rfind("2.5", 0), 0u);
    EXPECT_TRUE(GetVecStringConfig().Get(v1).empty());  // a non-list: empty, and loaded
    EXPECT_EQ(GetVecStringConfig().Get(v2), (std::vector<std::string>{"x", "1"}));
    EXPECT_EQ(GetVecStringConfig().Get(v3), (std::vector<std::string>{"7", "t", "false"}));
    EXPECT_EQ(Missing("/c5/"), (std::vector<std::string>{"/c5/i6", "/c5/i7", "/c5/i8", "/c5/i9", "/c5/ia",
                                                         "/c5/ib", "/c5/d3", "/c5/s4", "/c5/v4"}));
}

TEST_F(LoaderTest, FileErrors) {
    ExpectError(Load({"[1, 2]"}), "json config file format err");
    ExpectError(Load({"42"}), "json config file format err");
    ExpectError(Load({"null"}), "json config file format err");
    ExpectError(Load({""}), "json config file format err");
    ExpectError(Load({"{\"a\": "}), "json config file format err");
    TestLoader loader;
    loader.RegisterJsonFile(dir + "/absent.json");
    ExpectError(loader.Init(), "Config not exist");
}

TEST_F(LoaderTest, KeyPaths) {
    TestLoader loader;
    // The caller's loader is passed so that its parsed JSON can still be queried by path
    // afterwards.
    ASSERT_TRUE(Load({R"({"c7": {"null": null, "empty": {}, "arr": [{"x": 1}], "": {"x": 2},
                                  "v": 3, "obj": {"in": 4}}})"},
                     loader)
                    .IsSussess());
    struct Case { const char* key; bool found; };
    // Empty or slash-ended paths, null values, empty objects and paths through arrays or scalars
    // all fail. "/c7//x" succeeds because the empty segment names the member "". An object such as
    // "/c7/obj" is found too.
    const std::vector<Case> cases = {
        {"", false},          {"/", false},          {"/c7/", false},        {"/c7/v/", false},
        {"/c7/null", false},  {"/c7/empty/x", false}, {"/c7/arr/x", false},  {"/c7/v/x", false},
        {"/c7/missing", false}, {"/c7//x", true},    {"/c7/v", true},        {"/c7/obj/in", true},
        {"/c7/obj", true},
    };
    for (const auto& c : cases) {
        Json::Value v;
        EXPECT_EQ(loader.GetJsonByKey(c.key, v), c.found) << "key '" << c.key << "'";
    }
    Json::Value v;
    ASSERT_TRUE(loader.GetJsonByKey("/c7//x", v));
    EXPECT_EQ(v.asInt(), 2);
    // A null in the file leaves the registered default in place.
    const size_t nul = ConfigRegister("/c7/null", 5, false);
    EXPECT_TRUE(Load({R"({"c7": {"null": null}})"}).IsSussess());
    EXPECT_EQ(GetIntConfig().Get(nul), 5);
}

TEST(Registry, CheckLoadAppendsAndKeysClears) {
    IntConfig reg;
    const size_t b = reg.Register("/b", 1, false);
    const size_t a = reg.Register("/a", 2, true);
    // In a fresh registry the first index handed out is 1, not 0.
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(a, 2u);
    EXPECT_FALSE(reg.SetValue("/none", 3));
    EXPECT_TRUE(reg.SetValue("/b", 4));
    EXPECT_EQ(reg.Get(b), 4);
    std::list<std::string> l{"keep"};
    // CheckLoad appends to the list without clearing it. "/a" is listed but "/b", already set
    // through SetValue, is not. Keys then replaces the contents with all keys in sorted order.
    reg.CheckLoad(l);
    EXPECT_EQ(l, (std::list<std::string>{"keep", "/a"}));
    reg.Keys(l);
    EXPECT_EQ(l, (std::list<std::string>{"/a", "/b"}));
}

TEST(Version, FileText) {
    VersionInfo v;
    // An empty registry still writes the braces with a blank line between them, and an unknown
    // name reads as "unknown".
    EXPECT_EQ(v.ToText(), "{\n\n}\n");
    EXPECT_EQ(v.GetVersion("palk"), "unknown");
    v.RegVersion("b", "2");
    v.RegVersion("a", "0");
    v.RegVersion("a", "1");  // replaced
    // Names sort byte-wise, and 'Z' (0x5A) comes before 'a' (0x61).
    v.RegVersion("Z", "9");  // byte-wise: before "a"
    EXPECT_EQ(v.GetVersion("a"), "1");
    EXPECT_EQ(v.ToText(), "{\n\"Z\":\"9\",\n\"a\":\"1\",\n\"b\":\"2\"\n}\n");
}

TEST(Version, QuotesAndBackslashesAreEscaped) {
    VersionInfo v;
    // Each quote and each backslash, in names and in values alike, is written with a leading
    // backslash.
    v.RegVersion("na\"me", "v\\1\"x");
    EXPECT_EQ(v.ToText(), "{\n\"na\\\"me\":\"v\\\\1\\\"x\"\n}\n");
}

TEST(Version, SaveFileAndUnwritablePath) {
    const std::string dir = fwtest::MakeTempDir("ver");
    // Constructing RegVersionInfo registers into the shared Instance, not into a local object.
    RegVersionInfo reg("fwtest", "1.2.3");
    EXPECT_EQ(VersionInfo::Instance().GetVersion("fwtest"), "1.2.3");
    VersionInfo v;
    const std::string path = dir + "/palk_version.json";
    // The longer old content shows that SaveFile truncates instead of overwriting in place.
    std::ofstream(path) << "old content that is longer than the new one";
    v.RegVersion("palk", "1.0");
    v.SaveFile(path);
    EXPECT_EQ(fwtest::ReadFile(path), "{\n\"palk\":\"1.0\"\n}\n");
    // When the directory is missing, SaveFile neither creates it nor reports anything.
    v.SaveFile(dir + "/missing/palk_version.json");  // nothing, no report
    EXPECT_FALSE(fwtest::FileExists(dir + "/missing"));
    fwtest::RemoveTree(dir);
}

}  // namespace
