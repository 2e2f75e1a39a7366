/*
 * Tests for lookup and update on the configuration store. Records are found either by three names
 * (configuration, module, record) or by one slash path. The tests cover which configuration an
 * empty or null name means, which error each kind of wrong path or type gives, how values are
 * stored as text, how string reads respect the caller's capacity, and which strings are refused
 * because the text form could not carry them. StoreTest loads GoldenText before each test, so
 * every test starts from the same tree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config_test_util.h"

namespace {

using palk_test::GoldenText;
using palk_test::TextStore;

class StoreTest : public ::testing::Test {
protected:
    // ASSERT here stops the test if the golden text fails to load, so no check ever runs on an
    // empty store.
    void SetUp() override { ASSERT_EQ(store_.LoadText(GoldenText()), XXX_OK); }
    TextStore store_;
};

TEST(ConfigurationModel, EmptyStoreAnswersNoData) {
    TextStore store;
    int32_t v = 0;
    double d = 0;
    char s[8];
    int32_t len = 7;
    // With nothing loaded, every lookup by name or path answers XXX_E_NO_DATA, even one with a
    // null configuration name.
    EXPECT_EQ(store.GetIntegerValue("a", "b", "c", &v), XXX_E_NO_DATA);
    EXPECT_EQ(store.GetIntegerValue(nullptr, "b", "c", &v), XXX_E_NO_DATA);
    EXPECT_EQ(store.GetDoubleValue("", "", "", &d), XXX_E_NO_DATA);
    EXPECT_EQ(store.GetStringValue("x/y/z", s, &len), XXX_E_NO_DATA);
    EXPECT_EQ(store.SetIntegerValue("x/y/z", 1), XXX_E_NO_DATA);
    Configuration* c = nullptr;
    // Lookup by index differs: index 0 is out of range for zero configurations, so it is an
    // argument error rather than no data.
    EXPECT_EQ(store.GetConfiguration(0, &c), XXX_E_INVALID_ARGUMENT);
}

TEST_F(StoreTest, ActiveConfigurationSelection) {
    int32_t mode = 0;
    // An empty name, a null name and a path with an empty first part all pick the active
    // configuration, which is the first one after a load.
    ASSERT_EQ(store_.GetIntegerValue("", "common", "work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 1);  // the first configuration
    ASSERT_EQ(store_.GetIntegerValue(nullptr, "common", "work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(store_.GetIntegerValue("/common/work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 1);
    Configuration* c = nullptr;
    // Indices run 0..2 for three configurations, so -1 and 3 are refused, and so is an unknown
    // name.
    EXPECT_EQ(store_.GetConfiguration(-1, &c), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetConfiguration(3, &c), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.SetActiveConfiguration(3), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.SetActiveConfiguration("nope"), XXX_E_INVALID_ARGUMENT);
    ASSERT_EQ(store_.SetActiveConfiguration(1), XXX_OK);
    ASSERT_EQ(store_.GetIntegerValue("", "common", "work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 2);
    ASSERT_EQ(store_.SetActiveConfiguration(2), XXX_OK);  // "third": no modules
    // The active configuration has no module named common, so this lookup fails as an argument
    // error, not as no data.
    EXPECT_EQ(store_.GetIntegerValue("", "common", "work_mode", &mode), XXX_E_INVALID_ARGUMENT);
    ASSERT_EQ(store_.SetActiveConfiguration("default"), XXX_OK);
    // An explicit configuration name bypasses the active choice.
    ASSERT_EQ(store_.GetIntegerValue("second", "common", "work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 2);
    // A new Load forgets the choice.
    ASSERT_EQ(store_.SetActiveConfiguration(1), XXX_OK);
    ASSERT_EQ(store_.LoadText(GoldenText()), XXX_OK);
    ASSERT_EQ(store_.GetIntegerValue("", "common", "work_mode", &mode), XXX_OK);
    EXPECT_EQ(mode, 1);
}

TEST_F(StoreTest, TypeRulesAndFailuresChangeNothing) {
    double d = -1;
    int32_t i = -1;
    // Reading an integer record as a double is refused and leaves the output untouched. Writing is
    // refused with a different code, XXX_E_NOT_SUPPORTED.
    EXPECT_EQ(store_.GetDoubleValue("default/common/work_mode", &d), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(store_.SetDoubleValue("default/common/work_mode", 2.5), XXX_E_NOT_SUPPORTED);
    uint8_t buf[16];
    int32_t len = sizeof(buf);
    // Containers hold records rather than values, so raw get and set on them are not supported.
    EXPECT_EQ(store_.GetValue("default", "common", "net", RECORD_TYPE_VALUE_CONTAINER, buf, &len),
              XXX_E_NOT_SUPPORTED);
    EXPECT_EQ(store_.SetValue("default", "common", "net", RECORD_TYPE_VALUE_CONTAINER, buf, 1), XXX_E_NOT_SUPPORTED);
    // Every kind of wrong path gives XXX_E_INVALID_ARGUMENT and leaves i at -1: a container, a
    // missing record, module or configuration, or a null record name.
    EXPECT_EQ(store_.GetIntegerValue("default/common/net", &i), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetIntegerValue("default/common/missing", &i), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetIntegerValue("default/nomodule/work_mode", &i), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetIntegerValue("nope/common/work_mode", &i), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetIntegerValue("default", "common", nullptr, &i), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(i, -1);
    // An empty string value reads as no data, and the length is left as given.
    EXPECT_EQ(store_.GetStringValue("default/common/empty", reinterpret_cast<char*>(buf), &len), XXX_E_NO_DATA);
    EXPECT_EQ(len, static_cast<int32_t>(sizeof(buf)));
}

TEST_F(StoreTest, SetValueTextForms) {
    ASSERT_EQ(store_.SetIntegerValue("default/common/work_mode", -5), XXX_OK);
    ASSERT_EQ(store_.SetDoubleValue("default/common/ratio", 0.1), XXX_OK);
    ASSERT_EQ(store_.SetStringValue("default/common/net/ip", "10.0.0.2", 8), XXX_OK);
    Configuration* c = nullptr;
    ConfigurationModule* m = nullptr;
    ModuleRecord* r = nullptr;
    ASSERT_EQ(store_.GetConfiguration("default", &c), XXX_OK);
    ASSERT_EQ(c->GetModule("common", &m), XXX_OK);
    ASSERT_EQ(m->GetRecord("work_mode", &r), XXX_OK);
    // Integers are stored as plain decimal text and doubles with six decimals, so 0.1 becomes
    // 0.100000.
    EXPECT_STREQ(r->GetValueText(), "-5");
    ASSERT_EQ(m->GetRecord("ratio", &r), XXX_OK);
    EXPECT_STREQ(r->GetValueText(), "0.100000");
    double d = 0;
    ASSERT_EQ(store_.SetDoubleValue("default/common/ratio", 1.23456789), XXX_OK);
    ASSERT_EQ(store_.GetDoubleValue("default/common/ratio", &d), XXX_OK);
    // Six decimals round 1.23456789 to 1.234568, and that rounded text is what reads back.
    EXPECT_DOUBLE_EQ(d, 1.234568);
    // Records can also be taken by index in file order: 0 is work_mode and 1 is ratio.
    ASSERT_EQ(m->GetRecord(1, &r), XXX_OK);
    EXPECT_STREQ(r->GetName(), "ratio");
    EXPECT_EQ(m->GetRecord(99, &r), XXX_E_INVALID_ARGUMENT);

    // Integers read the way strtol reads them, without a range check.
    TextStore s;
    ASSERT_EQ(s.LoadText("<cd_configurations name=n><configuration name=c><module name=m>"
                         "<record name=a type=integer value= 42abc></record>"
                         "<record name=b type=integer value=xyz></record>"
                         "<record name=d type=double value=2.5e3></record>"
                         "</module></configuration></cd_configurations>"),
              XXX_OK);
    int32_t v = -1;
    ASSERT_EQ(s.GetIntegerValue("c/m/a", &v), XXX_OK);
    // Leading space is skipped and parsing stops at the first non-digit, so " 42abc" gives 42,
    // while "xyz" has no digits and gives 0 with success.
    EXPECT_EQ(v, 42);
    ASSERT_EQ(s.GetIntegerValue("c/m/b", &v), XXX_OK);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(s.GetDoubleValue("c/m/d", &d), XXX_OK);
    // Double text accepts exponent form, so 2.5e3 reads as 2500.
    EXPECT_EQ(d, 2500.0);
}

TEST_F(StoreTest, StringReadHonoursTheCallersCapacity) {
    char buf[16];
    std::memset(buf, '#', sizeof(buf));
    // "a b  c" is 6 bytes: capacity 5 is refused and nothing is written.
    int32_t len = 5;
    // A capacity of 5 is below the value's 6 bytes, so the read is refused before any byte is
    // written and *Length keeps 5.
    EXPECT_EQ(store_.GetStringValue("default/common/title", buf, &len), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '#'));
    len = -1;
    EXPECT_EQ(store_.GetStringValue("default/common/title", buf, &len), XXX_E_INVALID_ARGUMENT);
    // Exactly fitting: the bytes without a terminator, *Length the text's length.
    len = 6;
    ASSERT_EQ(store_.GetStringValue("default", "common", "title", buf, &len), XXX_OK);
    EXPECT_EQ(len, 6);
    // Exactly 6 bytes are written without a terminator, so buf[6] still holds the '#' fill.
    EXPECT_EQ(std::string(buf, 7), "a b  c#");
    // The callers' convention: buffer size minus 1, so the terminator always fits.
    char small[7] = {};
    // small has 7 bytes. Passing 6 lets the value fill bytes 0..5 and leaves small[len] for the
    // caller's terminator.
    len = sizeof(small) - 1;
    ASSERT_EQ(store_.GetStringValue("default/common/title", small, &len), XXX_OK);
    small[len] = '\0';
    EXPECT_STREQ(small, "a b  c");
    EXPECT_EQ(store_.GetStringValue("default/common/title", nullptr, &len), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.GetStringValue("default/common/title", buf, nullptr), XXX_E_INVALID_ARGUMENT);
}

TEST_F(StoreTest, PathsAndOverlongParts) {
    int32_t v = 0;
    // A path needs three parts. Paths with one or two parts give XXX_E_FAIL, a code distinct from
    // the lookup failures below.
    EXPECT_EQ(store_.GetIntegerValue("default/work_mode", &v), XXX_E_FAIL);
    EXPECT_EQ(store_.GetIntegerValue("nothing", &v), XXX_E_FAIL);
    EXPECT_EQ(store_.GetIntegerValue(static_cast<const char*>(nullptr), &v), XXX_E_INVALID_ARGUMENT);
    // Extra parts after a scalar record cannot descend, so they fail like a missing name.
    EXPECT_EQ(store_.GetIntegerValue("default/common/work_mode/deeper", &v), XXX_E_INVALID_ARGUMENT);  // through a scalar
    EXPECT_EQ(store_.GetIntegerValue("default/common/net/inner/port/x", &v), XXX_E_INVALID_ARGUMENT);
    ASSERT_EQ(store_.GetIntegerValue("default/common/net/inner/port", &v), XXX_OK);

    // A path part of 4096 bytes is refused, while one of 4095 bytes passes the length check and
    // then fails only because no such name exists. Both cases give XXX_E_INVALID_ARGUMENT.
    const std::string big(4096, 'a');
    const std::string fits(4095, 'a');
    struct Case {
        std::string path;
        XXX_RESULT result;
    };
    const Case cases[] = {
        {big + "/common/work_mode", XXX_E_INVALID_ARGUMENT},
        {"default/" + big + "/work_mode", XXX_E_INVALID_ARGUMENT},
        {"default/common/" + big, XXX_E_INVALID_ARGUMENT},
        {"default/common/" + big + "/port", XXX_E_INVALID_ARGUMENT},
        {fits + "/common/work_mode", XXX_E_INVALID_ARGUMENT},  // fits, but no such configuration
        {"default/" + fits + "/work_mode", XXX_E_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store_.GetIntegerValue(c.path.c_str(), &v), c.result);
        // Set follows the same path rules as Get and returns the same codes.
        EXPECT_EQ(store_.SetIntegerValue(c.path.c_str(), 3), c.result);
    }
    // By three names, a record-path segment of 4096 bytes is refused before lookup.
    EXPECT_EQ(store_.GetIntegerValue("default", "common", (big + "/port").c_str(), &v), XXX_E_INVALID_ARGUMENT);
    // By three names, the record name may itself be a slash path into nested containers.
    ASSERT_EQ(store_.GetIntegerValue("default", "common", "net/inner/port", &v), XXX_OK);
    EXPECT_EQ(v, 8000);
}

TEST_F(StoreTest, StringsTheTextFormCannotCarryAreRefused) {
    const std::string before = store_.Saved();
    // Each of these would break the text form: a zero byte ends the text, tag-like pieces would
    // open or close elements on reading, and 4100 bytes is over the length limit.
    const std::string bad[] = {
        std::string("a\0b", 3), "x></record>", "x></record", "<record name=y", "</module>", "</cd_configurations>",
        std::string(4100, 'v'),
    };
    for (const std::string& s : bad) {
        EXPECT_EQ(store_.SetStringValue("default/common/title", s.data(), static_cast<int32_t>(s.size())),
                  XXX_E_INVALID_ARGUMENT)
            << s.substr(0, 20);
    }
    EXPECT_EQ(store_.SetStringValue("default/common/title", "x", -1), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(store_.SetStringValue("default/common/title", nullptr, 0), XXX_E_INVALID_ARGUMENT);
    // Refused writes leave the store unchanged, down to the bytes of its saved text.
    EXPECT_EQ(store_.Saved(), before);
    // Spaces, '>' and line breaks are carried.
    const std::string odd = "a > b\r\nc >";
    ASSERT_EQ(store_.SetStringValue("default/common/title", odd.data(), static_cast<int32_t>(odd.size())), XXX_OK);
    TextStore again;
    ASSERT_EQ(again.LoadText(store_.Saved()), XXX_OK);
    char buf[32];
    int32_t len = sizeof(buf) - 1;
    ASSERT_EQ(again.GetStringValue("default/common/title", buf, &len), XXX_OK);
    EXPECT_EQ(std::string(buf, len), odd);
    // The reloaded store must also save to the very same bytes.
    EXPECT_EQ(again.Saved(), store_.Saved());
}

TEST_F(StoreTest, DuplicateNamesReachTheFirst) {
    TextStore s;
    ASSERT_EQ(s.LoadText("<cd_configurations name=n><configuration name=c><module name=m>"
                         "<record name=a type=integer value=1></record>"
                         "<record name=a type=integer value=2></record>"
                         "</module></configuration></cd_configurations>"),
              XXX_OK);
    int32_t v = 0;
    ASSERT_EQ(s.GetIntegerValue("c/m/a", &v), XXX_OK);
    // With two records named a, lookup takes the first in file order.
    EXPECT_EQ(v, 1);
}

}  // namespace
