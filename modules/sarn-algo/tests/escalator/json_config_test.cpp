// The JSON threshold documents: loading, and the lookup that reads 0 for what is
// missing or not a number without changing the document.

#include <cfloat>
#include <climits>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/HeadExtractor.h"
#include "escalator/EscalatorUtils.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// Tests the JSON threshold loaders and lookups, config_number, config_number_int,
// config_number_float and algo_config_number. The fixture writes text into a temporary directory
// with write_file and passes the path to init_event_config or init_algo_config, which fill the
// globals g_event_config and g_algo_config. TearDown resets both globals, so a loaded document
// cannot reach a later test. A lookup takes a section, or nullptr for a key directly under
// "config", plus a key. The tests compare the document before and after the lookups to show that a
// read adds no members, which a non-const Json::Value operator[] would do.
class JsonConfigTest : public LogCaptureTest {
protected:
    // Both globals go back to null after each test, so a document loaded here cannot affect a test
    // that expects none.
    void TearDown() override {
        g_event_config = Json::Value();
        g_algo_config = Json::Value();
        LogCaptureTest::TearDown();
    }
    // The full path is returned so the test can hand it to a loader and also build expected
    // messages from it.
    std::string write_file(const std::string& name, const std::string& text) {
        const std::string path = m_dir.file(name);
        // The temporary stream is flushed and closed at the end of this statement, before any
        // loader opens the file.
        std::ofstream(path) << text;
        return path;
    }
    TempDir m_dir;
};

// Each member targets one lookup edge: a fraction at the top level, a string and an array where
// numbers belong, a section that is a number, a misspelled section, values outside int range, a
// boolean, and 1e300, which is outside float range.
const char kEventConfig[] = R"({
  "config": {
    "fps": 12.9,
    "Stay": { "track_conf_threshold": 0.5 },
    "Congestion": { "people_allowed_lose": "two", "detection_duration_ratio": [1], "track_conf_threshold": 1e300 },
    "Babystroller": 7,
    "Retrograde_typo": { "smooth_window_size": 5 },
    "Big": { "above": 3e10, "below": -3e10, "negative": -2.7, "unsigned": 4000000000, "flag": true }
  }
})";

TEST_F(JsonConfigTest, LookupReadsNumbersAndZeroForAnythingElseWithoutChangingTheDocument) {
    ASSERT_TRUE(init_event_config(write_file("event.json", kEventConfig)));
    // This deep copy is kept to show at the end that no lookup inserted anything.
    const Json::Value before = g_event_config;
    struct {
        const char* section;
        const char* key;
        double number;
        int integer;
    } cases[] = {
        {nullptr, "fps", 12.9, 12},
        {"Stay", "track_conf_threshold", 0.5, 0},
        {"Retrograde", "smooth_window_size", 0, 0},          // no such section
        {"Retrograde", "escalator_speed", 0, 0},
        {"Congestion", "people_allowed_lose", 0, 0},         // text where a number belongs
        {"Congestion", "detection_duration_ratio", 0, 0},    // array
        {"Babystroller", "list_size", 0, 0},                 // section is a number
        {"Big", "above", 3e10, INT_MAX},                     // saturated
        {"Big", "below", -3e10, INT_MIN},
        {"Big", "negative", -2.7, -2},                       // toward zero
        {"Big", "unsigned", 4e9, INT_MAX},
        {"Big", "flag", 0, 0},                               // a boolean is not a number
        {nullptr, "Stay", 0, 0},                             // an object
        {"Stay", "missing", 0, 0},
    };
    // The double lookup must return the stored number and the int lookup the truncated and clamped
    // value. For example, 12.9 reads 12, -2.7 reads -2, 0.5 reads 0, 3e10 and 4e9 read INT_MAX,
    // and -3e10 reads INT_MIN.
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.section ? tc.section : "-") + "/" + tc.key);
        EXPECT_DOUBLE_EQ(config_number(g_event_config, tc.section, tc.key), tc.number);
        EXPECT_EQ(config_number_int(g_event_config, tc.section, tc.key), tc.integer);
    }
    EXPECT_FLOAT_EQ(config_number_float(g_event_config, "Stay", "track_conf_threshold"), 0.5f);
    // 1e300 does not fit in a float, so the float lookup clamps it to FLT_MAX.
    EXPECT_EQ(config_number_float(g_event_config, "Congestion", "track_conf_threshold"), FLT_MAX);
    EXPECT_EQ(g_event_config, before);
    // The lookups in the "Retrograde" section asked for a section that does not exist; this check
    // shows they did not create it.
    EXPECT_FALSE(g_event_config["config"].isMember("Retrograde"));
}

// A null document, an array, a bare number, a "config" that is not an object, and a document
// without "config" all read 0.
TEST_F(JsonConfigTest, DocumentNeverLoadedOrNotAnObjectReadsZero) {
    for (const char* text : {"", "[1, 2]", "5", "{\"config\": 3}", "{\"other\": {\"fps\": 3}}"}) {
        SCOPED_TRACE(text);
        Json::Value doc;
        // The empty text is not parsed, so doc stays a null value, the state of a document that
        // was never loaded.
        if (*text != '\0') {
            // Every text except "" is valid JSON here, so the parse result is not checked.
            Json::Reader().parse(text, doc);
        }
        const Json::Value before = doc;
        EXPECT_EQ(config_number(doc, nullptr, "fps"), 0);
        EXPECT_EQ(config_number_int(doc, "Retrograde", "smooth_window_size"), 0);
        EXPECT_EQ(doc, before);
    }
}

// algo_config_number reads only g_algo_config: the same section and key read 0 from
// g_event_config, which is not loaded in this test.
TEST_F(JsonConfigTest, AlgorithmLookupReadsTheAlgorithmDocument) {
    ASSERT_TRUE(init_algo_config(write_file("algo.json", R"({"config": {"ObjExtractor": {"roundness_threshold": 0.75}}})")));
    EXPECT_DOUBLE_EQ(algo_config_number("ObjExtractor", "roundness_threshold"), 0.75);
    EXPECT_EQ(algo_config_number("ObjExtractor", "missing"), 0);
    EXPECT_EQ(config_number(g_event_config, "ObjExtractor", "roundness_threshold"), 0);
}

TEST_F(JsonConfigTest, LoadersReportAFileTheyCannotReadOrParse) {
    struct {
        const char* name;
        bool create;
        const char* text;
        const char* printed;
    } cases[] = {{"missing.json", false, "", "Error opening file, file path: "},
                 {"broken.json", true, "{\"config\": ", "Error parsing json, file path: "}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // In the missing-file case, the path is built inside the directory but no file is written.
        const std::string path = tc.create ? write_file(tc.name, tc.text) : m_dir.file(tc.name);
        clear_log();
        // The failure messages go to standard output, which the log capture does not see, so
        // stdout is captured separately.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(init_event_config(path));
        EXPECT_FALSE(init_algo_config(path));
        const std::string out = testing::internal::GetCapturedStdout();
        // The same message appears twice, once from each loader, and each copy is followed by the
        // path and a newline.
        EXPECT_EQ(out, std::string(tc.printed) + path + "\n" + tc.printed + path + "\n");
        // The log records the failing expression together with a line number, which shows which of
        // the two reads failed.
        EXPECT_NE(log().find("expression:read_json_file(event_config_file_path, g_event_config), line:"),
                  std::string::npos)
            << log();
        EXPECT_NE(log().find("expression:read_json_file(algo_config_file_path, g_algo_config), line:"),
                  std::string::npos)
            << log();
    }
}

}  // namespace
