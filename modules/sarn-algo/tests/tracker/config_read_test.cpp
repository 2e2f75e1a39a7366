// Typed reads of alg_config.json values and the YAML reads that catch OpenCV's errors.

#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "temp_dir.h"
#include "utils/Tessan/config_read.h"

namespace {

class ConfigReadTest : public LogCaptureTest {};

// Parses JSON text and fails the current test with the reader's errors when the text is invalid;
// the root is returned either way.
Json::Value parse(const std::string& text) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
    return root;
}

// The message of the std::runtime_error a read throws ("" when it does not throw,
// "other" for any other exception).
template <typename Read>
std::string refusal(Read&& read) {
    // Runs the read and turns the outcome into a string, so a table of cases can compare messages
    // rather than exception types.
    try {
        read();
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (...) {
        return "other";
    }
    return "";
}

// A real read as an integer is truncated toward zero (2.9 gives 2, -2.9 gives -2), true reads as
// 1, and a number read as a boolean is true unless it is 0.
TEST_F(ConfigReadTest, ConversionsJsoncppMakesStay) {
    const Json::Value c = parse(R"({"i": 7, "r": 2.9, "neg": -2.9, "b": true, "n": 0.5, "zero": 0,
                                     "s": "text", "list": [1, 2.5, -3], "ints": [1, 2.9]})");
    EXPECT_EQ(config_int(c, "i"), 7);
    EXPECT_EQ(config_int(c, "r"), 2);     // a real read as an integer is truncated
    EXPECT_EQ(config_int(c, "neg"), -2);
    EXPECT_EQ(config_int(c, "b"), 1);
    EXPECT_DOUBLE_EQ(config_double(c, "i"), 7.0);
    EXPECT_TRUE(config_bool(c, "n"));      // a number as a boolean
    EXPECT_FALSE(config_bool(c, "zero"));
    EXPECT_EQ(config_string(c, "s"), "text");
    EXPECT_EQ(config_double_array(c, "list"), (std::vector<double>{1, 2.5, -3}));
    EXPECT_EQ(config_int_array(c, "ints"), (std::vector<int>{1, 2}));
    EXPECT_EQ(config_member(c, "list").size(), 3u);
}

// Each refused read must throw a runtime_error whose message holds the key in double quotes. For
// arrays that is the array's key, even when only one element is at fault. 3000000000 and
// -2147483649 lie outside the int range, while 2147483647 is accepted.
TEST_F(ConfigReadTest, UnconvertibleValuesAreRefusedNamingTheirKey) {
    const Json::Value c = parse(R"({"HaarFilter": {"division_num": "four"}, "big": 3000000000,
                                     "small": -2147483649, "max": 2147483647, "obj": {"a": 1},
                                     "arr": [1], "num": 3, "mixed": [1, "x"], "nested": [[1]]})");
    const Json::Value haar = config_member(c, "HaarFilter");
    const struct {
        const char* name;
        std::function<void()> read;
        const char* key;  // nullptr: the read succeeds
    } cases[] = {
        {"text as integer", [&] { config_int(haar, "division_num"); }, "division_num"},
        {"text as number", [&] { config_double(haar, "division_num"); }, "division_num"},
        {"text as boolean", [&] { config_bool(haar, "division_num"); }, "division_num"},
        {"one beyond int", [&] { config_int(c, "big"); }, "big"},
        {"one below int", [&] { config_int(c, "small"); }, "small"},
        {"int maximum", [&] { config_int(c, "max"); }, nullptr},
        {"object as integer", [&] { config_int(c, "obj"); }, "obj"},
        {"array as text", [&] { config_string(c, "arr"); }, "arr"},
        {"number as array", [&] { config_double_array(c, "num"); }, "num"},
        {"object as array", [&] { config_int_array(c, "obj"); }, "obj"},
        {"text element", [&] { config_double_array(c, "mixed"); }, "mixed"},
        {"array element", [&] { config_int_array(c, "nested"); }, "nested"},
        {"member of an array", [&] { config_int(c["arr"], "x"); }, "x"},
        {"member of a number", [&] { config_member(c["num"], "x"); }, "x"},
    };
    for (const auto& t : cases) {
        const std::string message = refusal(t.read);
        if (t.key == nullptr) {
            EXPECT_EQ(message, "") << t.name;
        } else {
            EXPECT_NE(message.find(std::string("\"") + t.key + "\""), std::string::npos) << t.name << ": " << message;
        }
    }
}

// An absent key and an explicit null are refused alike with "node is null", after a "config
// invalid:" line in the log. Indexing a const Json::Value by an absent name yields a null value,
// so a missing parent takes the same path.
TEST_F(ConfigReadTest, MissingKeyIsTheNodeCheck) {
    const Json::Value c = parse(R"({"a": 1, "nothing": null})");
    for (const char* key : {"b", "nothing"}) {
        clear_log();
        EXPECT_EQ(refusal([&] { config_int(c, key); }), "node is null") << key;
        EXPECT_NE(log().find("config invalid:\n"), std::string::npos);
    }
    // A missing parent is a missing node as well.
    EXPECT_EQ(refusal([&] { config_int(c["absent"], "x"); }), "node is null");
}

class YamlReadTest : public LogCaptureTest {
protected:
    TempDir dir;
};

// The file is cut 9 characters past "data:", inside the matrix, so OpenCV raises while parsing it.
// The open then reports failure, leaves the storage closed, and logs both the exception and the
// path. A missing file fails without any exception line.
TEST_F(YamlReadTest, TruncatedFileCountsAsNotOpened) {
    {
        cv::FileStorage fs(dir.file("axis.yml"), cv::FileStorage::WRITE);
        fs << "baseline" << 60.0;
        fs << "Pl_320" << cv::Mat::eye(3, 4, CV_64F);
    }
    std::string text;
    {
        std::ifstream in(dir.file("axis.yml"));
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    {
        std::ofstream out(dir.file("axis.yml"), std::ios::trunc);
        out << text.substr(0, text.find("data:") + 9);  // cut inside the matrix
    }
    cv::FileStorage fs;
    EXPECT_FALSE(tessan_open_config_file(dir.file("axis.yml"), cv::FileStorage::READ, fs));
    EXPECT_FALSE(fs.isOpened());
    EXPECT_NE(log().find("opencv exception caught:"), std::string::npos);
    EXPECT_NE(log().find("opencv_open_config_file failed, file path:" + dir.file("axis.yml")), std::string::npos);

    // A missing file: the landed reader's line, no exception.
    clear_log();
    EXPECT_FALSE(tessan_open_config_file(dir.file("none.yml"), cv::FileStorage::READ, fs));
    EXPECT_EQ(log().find("opencv exception caught:"), std::string::npos);
}

// Reading a string as a matrix raises inside OpenCV. The read catches the error, returns false and
// leaves the target as it was, which the 1 x 1 matrix of ones shows.
TEST_F(YamlReadTest, NodeOfTheWrongKindCountsAsMissing) {
    {
        cv::FileStorage fs(dir.file("axis.yml"), cv::FileStorage::WRITE);
        fs << "Pl_320" << "not a matrix";
        fs << "good" << cv::Mat::eye(2, 3, CV_64F);
        fs << "seven" << 7;
        fs << "real" << 2.5;
        fs << "flag" << 1;
    }
    cv::FileStorage fs;
    ASSERT_TRUE(tessan_open_config_file(dir.file("axis.yml"), cv::FileStorage::READ, fs));
    cv::Mat kept = cv::Mat::ones(1, 1, CV_64F);
    EXPECT_FALSE(tessan_get_config_mat_value(fs, "Pl_320", kept));
    EXPECT_NE(log().find("opencv exception caught:"), std::string::npos);
    ASSERT_EQ(kept.total(), 1u);
    EXPECT_EQ(kept.at<double>(0, 0), 1.0);

    cv::Mat good;
    EXPECT_TRUE(tessan_get_config_mat_value(fs, "good", good));
    // cv::Size is width by height, so the matrix of 2 rows and 3 columns is Size(3, 2).
    EXPECT_EQ(good.size(), cv::Size(3, 2));
    int seven = 0;
    double real = 0;
    bool flag = false;
    EXPECT_TRUE(tessan_get_config_int_value(fs, "seven", seven));
    EXPECT_TRUE(tessan_get_config_double_value(fs, "real", real));
    EXPECT_TRUE(tessan_get_config_bool_value(fs, "flag", flag));
    EXPECT_EQ(seven, 7);
    EXPECT_EQ(real, 2.5);
    EXPECT_TRUE(flag);
    // A missing key stays silent and leaves the value.
    clear_log();
    EXPECT_FALSE(tessan_get_config_int_value(fs, "absent", seven));
    EXPECT_EQ(seven, 7);
    EXPECT_EQ(log(), "");
}

}  // namespace
