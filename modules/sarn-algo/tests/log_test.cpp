// Logging switches, soft assertions, JSON node check, version and the core records.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/CoreTypes.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

class TrackLogTest : public LogCaptureTest {};

TEST_F(TrackLogTest, LinesReachTheSinkUnchangedAndLongTextIsCut) {
    // A doubled percent sign reaches the sink as one, and the newline passes through unchanged.
    track_log("value %d%%\n", 100);
    EXPECT_EQ(log(), "value 100%\n");

    clear_log();
    std::string long_text(600, 'x');
    track_log("%s", long_text.c_str());
    // Of 600 characters only the first 511 arrive, with no newline added.
    EXPECT_EQ(log(), std::string(511, 'x'));
}

TEST_F(TrackLogTest, SoftAssertionWritesFileExpressionLine) {
    track_assert_impl_log("a > b", "src/x.cpp", 42, true);
    // With its last argument true, the assertion writes file, expression and line in this fixed
    // layout.
    EXPECT_EQ(log(), "file:src/x.cpp, expression:a > b, line:42 failed.\n");

    clear_log();
    track_assert_impl_log("a > b", "src/x.cpp", 42, false);
    // With false, or through the plain track_assert_impl, nothing is written.
    track_assert_impl("a > b", "src/x.cpp", 42);
    EXPECT_EQ(log(), "");

    int value = 3;
    // The macros return the condition itself; the silent form never logs, and the logging form
    // logs only when the condition is false.
    EXPECT_TRUE(TRACK_ASSERT_LOG(value == 3));
    EXPECT_FALSE(TRACK_ASSERT_SILENT(value == 4));
    EXPECT_EQ(log(), "");
    EXPECT_FALSE(TRACK_ASSERT_LOG(value == 4));
    EXPECT_NE(log().find("expression:value == 4, line:"), std::string::npos);
}

TEST_F(TrackLogTest, MasterSwitchSilencesEverythingButTheStackPrint) {
    escalator_log_config_t all;
    all.open_other_log = true;
    escalator_init_log(all);
    // With log_open_print off, even a category that is switched on and a logging assertion produce
    // nothing.
    log_open_print = false;
    track_log("hidden\n");
    escalator_track_log(ESCALATOR_LOG_TYPE_OTHER, "hidden\n");
    track_assert_impl_log("x", "f", 1, true);
    EXPECT_EQ(log(), "");

    testing::internal::CaptureStdout();
    // The stack trace goes to standard output whatever the master switch says, and it ends with a
    // newline.
    print_stacktrace();
    std::string stack = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(stack.empty());
    EXPECT_EQ(stack.back(), '\n');
}

TEST_F(TrackLogTest, EscalatorCategoriesFollowTheirSwitches) {
    // Until the switches are set, every category is silent while track_log prints.
    for (int type = 0; type <= 12; ++type) {
        // SetUp passed a default escalator configuration, which leaves all 13 categories 0..12
        // off.
        escalator_track_log(static_cast<escalator_log_type_t>(type), "t%d\n", type);
    }
    EXPECT_EQ(log(), "");

    // Indexed by category value: the loop below expects only the type equal to the index to be on,
    // so this order must follow the enumeration.
    bool escalator_log_config_t::*switches[13] = {
        &escalator_log_config_t::open_basic_log,       &escalator_log_config_t::open_tracker_log,
        &escalator_log_config_t::open_falldown_log,    &escalator_log_config_t::open_stretch_head_log,
        &escalator_log_config_t::open_babystroller_log, &escalator_log_config_t::open_luggage_log,
        &escalator_log_config_t::open_child_log,       &escalator_log_config_t::open_retrograde_log,
        &escalator_log_config_t::open_stay_log,        &escalator_log_config_t::open_congestion_log,
        &escalator_log_config_t::open_speed_log,       &escalator_log_config_t::open_error_log,
        &escalator_log_config_t::open_other_log};
    for (int on = 0; on <= 12; ++on) {
        escalator_log_config_t config;
        config.*switches[on] = true;
        escalator_init_log(config);
        clear_log();
        // Type 13 is one past the last category and must stay off.
        for (int type = 0; type <= 13; ++type) {
            EXPECT_EQ(get_type_log_status(static_cast<escalator_log_type_t>(type)), type == on) << on << " " << type;
            escalator_track_log(static_cast<escalator_log_type_t>(type), "t%d ", type);
        }
        EXPECT_EQ(log(), "t" + std::to_string(on) + " ");
    }

    // open_log alone enables no category; 13 and -1 are never on.
    escalator_log_config_t everything;
    everything.open_log = true;
    escalator_init_log(everything);
    EXPECT_FALSE(get_type_log_status(ESCALATOR_LOG_TYPE_BASIC));
    for (int i = 0; i < 13; ++i) {
        everything.*switches[i] = true;
    }
    escalator_init_log(everything);
    EXPECT_FALSE(get_type_log_status(static_cast<escalator_log_type_t>(13)));
    EXPECT_FALSE(get_type_log_status(static_cast<escalator_log_type_t>(-1)));
    clear_log();
    // Once the category is on, formatting works the same as in track_log.
    escalator_track_log(ESCALATOR_LOG_TYPE_OTHER, "%d%%\n", 50);
    EXPECT_EQ(log(), "50%\n");
}

TEST_F(TrackLogTest, NullSinkInstallsPrintf) {
    // A null sink falls back to printing on standard output; fflush pushes buffered text out
    // before the capture is read.
    obj_track_log_init(nullptr);
    testing::internal::CaptureStdout();
    track_log("to stdout %s\n", "ok");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout ok\n");
}

// Two threads log through the default sink while a third writes straight to the same file,
// as standard error does when both go to one log: every line must come out whole.
TEST_F(TrackLogTest, StandardOutputLinesStayWholeAcrossThreads) {
    TempDir dir;
    const std::string path = dir.file("stdout.txt");
    // Buffered output is flushed before standard output is pointed at the file, so none of it
    // lands there.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    // O_APPEND makes every write go to the current end of the file, so the raw writer and the
    // loggers never overwrite each other.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, STDOUT_FILENO), STDOUT_FILENO);
    // Installs the default printing sink, as the null-sink test shows.
    obj_track_log_init(nullptr);

    const int kLines = 2000;
    const std::string body(150, '.');
    auto logger = [&](char tag) {
        for (int i = 0; i < kLines; ++i) {
            // Tag and index make each of the 4000 logged lines unique, so a line split or merged
            // with another cannot match the expected set.
            track_log("%c%d%s%c\n", tag, i, body.c_str(), tag);
        }
    };
    auto raw_writer = [&]() {
        const std::string raw = "raw" + body + "raw\n";
        for (int i = 0; i < kLines; ++i) {
            ASSERT_EQ(write(STDOUT_FILENO, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        }
    };
    std::thread a(logger, 'a');
    std::thread b(logger, 'b');
    std::thread c(raw_writer);
    a.join();
    b.join();
    c.join();
    // Flushed before the descriptor is restored, so the last logged lines still reach the file.
    fflush(stdout);
    ASSERT_EQ(dup2(saved, STDOUT_FILENO), STDOUT_FILENO);
    close(saved);
    close(file);

    std::ifstream in(path);
    std::string line;
    std::set<std::string> expected;
    for (char tag : {'a', 'b'}) {
        for (int i = 0; i < kLines; ++i) {
            expected.insert(tag + std::to_string(i) + body + tag);
        }
    }
    const std::string raw = "raw" + body + "raw";
    int logged = 0;
    int raw_lines = 0;
    std::vector<std::string> broken;
    while (std::getline(in, line)) {
        if (line == raw) {
            ++raw_lines;
        } else if (expected.erase(line) == 1) {
            ++logged;
        } else if (broken.size() < 3) {
            broken.push_back(line);
        }
    }
    EXPECT_TRUE(broken.empty()) << "first broken line: " << (broken.empty() ? "" : broken.front());
    EXPECT_EQ(logged, 2 * kLines);
    EXPECT_EQ(raw_lines, kLines);
}

TEST_F(TrackLogTest, CheckNodeCopiesPresentNodesAndThrowsOnMissingOnes) {
    Json::Value root;
    root["config"]["threshold"] = 2.5;
    // A present node comes back as a value equal to it, with no log output.
    Json::Value copy = JsonWrapper::check_node(root["config"]["threshold"]);
    EXPECT_EQ(copy, Json::Value(2.5));
    EXPECT_EQ(log(), "");

    for (int explicit_null = 0; explicit_null < 2; ++explicit_null) {
        clear_log();
        if (explicit_null) {
            // The first pass reads a member never assigned, the second one set to null; both must
            // throw, log the header line and print a stack.
            root["config"]["nothing"] = Json::Value();
        }
        testing::internal::CaptureStdout();
        try {
            JsonWrapper::check_node(root["config"]["nothing"]);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "node is null");
        }
        std::string stack = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log(), "config invalid:\n");
        EXPECT_FALSE(stack.empty());
    }
}

TEST(VersionTest, VersionIsExportedAndFixed) {
    EXPECT_EQ(VersionPrinter::get_version(), "v2.0.2022121933");
    EXPECT_EQ(VersionPrinter::get_version().size(), 15u);
    // dlsym with RTLD_DEFAULT searches the loaded objects, so this finds get_version only if it is
    // exported under its C++ symbol name.
    void* symbol = dlsym(RTLD_DEFAULT, "_ZN14VersionPrinter11get_versionB5cxx11Ev");
    EXPECT_NE(symbol, nullptr);
}

TEST(AlgoConfigTest, StartsNullAndReadsMissingMembersAsZero) {
    // g_algo_config starts empty; reading absent members through a copy yields null values, which
    // asDouble turns into 0.0.
    EXPECT_TRUE(g_algo_config.isNull());
    Json::Value config = g_algo_config;
    EXPECT_EQ(config["config"]["ObjExtractor"]["roundness_threshold"].asDouble(), 0.0);
}

TEST(CoreRecordsTest, EnumerationsAndDefaults) {
    EXPECT_EQ(CNN_OBJECT_TYPE_END, CNN_OBJECT_TYPE_WHEELCHAIR);
    EXPECT_EQ(CNN_OBJECT_TYPE_BEGIN, CNN_OBJECT_TYPE_BACKGROUND);
    int classes = 0;
    // The loop counts END - BEGIN + 1 = 7 values, from background to wheelchair.
    for (int t = CNN_OBJECT_TYPE_BEGIN; t <= CNN_OBJECT_TYPE_END; ++t) {
        ++classes;
    }
    EXPECT_EQ(classes, 7);
    EXPECT_EQ(OBJECT_FILTER_STATUS_SEARCH_LINE_FAILED, 2);
    EXPECT_EQ(OBJECT_FILTER_STATUS_BABYSTROLLER_FAILED, 6);
    EXPECT_EQ(OBJECT_SOURCE_BOTH, 3);
    EXPECT_EQ(CNN_FILTER_REASON_HAAR_FEATURE_INVALID, 4);

    track_core_config_t config;
    EXPECT_EQ(config.cnn_cost_threshold, 60.0);
    EXPECT_EQ(config.background_path[0], '\0');
    EXPECT_FALSE(config.transformer_config.inited);
}

TEST(CoreRecordsTest, CopiesShareMatricesButNotContours) {
    inner_cnn_object_t source;
    source.contour = {cv::Point(1, 2), cv::Point(3, 4)};
    source.prob = 0.75;
    inner_cnn_object_t copy = source;
    // Changing the copy's contour leaves the source's two points alone, so contours are copied
    // element by element.
    copy.contour[0] = cv::Point(9, 9);
    copy.contour.push_back(cv::Point(5, 5));
    EXPECT_EQ(source.contour.size(), 2u);
    EXPECT_EQ(source.contour[0], cv::Point(1, 2));
    EXPECT_EQ(copy.prob, 0.75);

    kdu_intrinsic_config_t intrinsic;
    intrinsic.disparity_left_intrinsic = cv::Mat::eye(3, 3, CV_64F);
    kdu_intrinsic_config_t shared = intrinsic;
    // cv::Mat copies share their pixel buffer, so writing through the copy changes the original's
    // matrix too.
    shared.disparity_left_intrinsic.at<double>(0, 2) = 160;
    EXPECT_EQ(intrinsic.disparity_left_intrinsic.at<double>(0, 2), 160);
}

}  // namespace
