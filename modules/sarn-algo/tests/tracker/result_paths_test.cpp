// Result and debug paths, the sensor directory check and result files.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "utils/Tessan/result_paths.h"

namespace {

namespace fs = std::filesystem;

// Every string leaf of the paths object.
void leaves(const Json::Value& node, std::vector<std::string>& out) {
    // Recurses into every member that is not a string and collects the string leaves in
    // getMemberNames order, the same order the printed lines are checked against.
    for (const std::string& name : node.getMemberNames()) {
        if (node[name].isString()) {
            out.push_back(node[name].asString());
        } else {
            leaves(node[name], out);
        }
    }
}

// Counts every file and directory below dir, at any depth. Zero means path_init created nothing.
size_t entries_below(const std::string& dir) {
    size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

// Without debugging, path_init returns only the root and three folders and creates none. Each
// folder is joined as root + "/name/" with no trimming of separators, so the doubled slash carries
// through.
TEST(ResultPaths, WithoutDebuggingNothingIsCreated) {
    TempDir dir;
    const std::string root = dir.path() + "/cpp_result//";  // an empty data name doubles the separator
    const Json::Value paths = path_init(root, false, true);
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths["root_path"].asString(), root);
    EXPECT_EQ(paths["image"].asString(), root + "/image/");
    EXPECT_EQ(paths["kdu_1_middle_result"].asString(), root + "/kdu_1_middle_result/");
    EXPECT_EQ(paths["kdu_2_middle_result"].asString(), root + "/kdu_2_middle_result/");
    EXPECT_EQ(entries_below(dir.path()), 0u);
}

// The second pass on the same root must not throw. It prints the same "creating directory" line
// for each of the 53 leaves, even though they already exist.
TEST(ResultPaths, WithDebuggingTwiceOnOneRoot) {
    TempDir dir;
    const std::string root = dir.path() + "/run/";  // as the tracker passes it
    for (int pass = 0; pass < 2; ++pass) {
        // Capture starts before path_init so that its printed lines can be compared with the
        // leaves.
        testing::internal::CaptureStdout();
        const Json::Value paths = path_init(root, true, false);
        const std::string printed = testing::internal::GetCapturedStdout();
        std::vector<std::string> all;
        leaves(paths, all);
        ASSERT_EQ(all.size(), 53u) << pass;
        std::string expected;
        for (const std::string& leaf : all) {
            EXPECT_EQ(leaf.back(), '/') << leaf;
            EXPECT_EQ(leaf.compare(0, root.size(), root), 0) << leaf;
            EXPECT_TRUE(fs::is_directory(leaf)) << leaf;
            expected += "creating directory " + leaf + "\n";
        }
        EXPECT_EQ(printed, expected) << pass;  // one line per leaf, in member order
    }
    // Nested members join their keys as path segments under the root. Key names such as
    // "image_precoessing" are used as they stand.
    const Json::Value paths = path_init(root, true, false);
    EXPECT_EQ(paths["object_extract"]["kdu_2"]["haar"]["integral_image1"].asString(),
              root + "/object_extract/kdu_2/haar/integral_image1/");
    EXPECT_EQ(paths["image_precoessing"]["kdu_1"]["body_clip_fore_disp"].asString(),
              root + "/image_precoessing/kdu_1/body_clip_fore_disp/");
    EXPECT_EQ(paths["buggage_track"]["tessan_result"].asString(), root + "/buggage_track/tessan_result/");
    EXPECT_EQ(paths["input"]["info"].asString(), root + "/input/info/");
}

// The root is a regular file, so no directory can be made below it. The printed output is captured
// and thrown away, which also ends the capture.
TEST(ResultPaths, DirectoryThatCannotBeMadeThrows) {
    TempDir dir;
    std::ofstream(dir.file("file")) << "x";
    testing::internal::CaptureStdout();
    EXPECT_THROW(path_init(dir.file("file"), true, false), fs::filesystem_error);
    testing::internal::GetCapturedStdout();
}

// config_check is true only when all seven files exist. Three sampled absences and a missing
// directory give false.
TEST(ConfigCheck, AllSevenFilesOrNot) {
    const std::vector<std::string> files = {"axis.yml",         "parameters.xml",    "track_params.yml",
                                            "initialize_params.yml", "background.bmp", "region_params.yml",
                                            "axis_forward.yml"};
    const struct {
        const char* name;
        const char* missing;  // nullptr: all present
        bool expected;
    } cases[] = {
        {"all seven", nullptr, true},
        {"without axis.yml", "axis.yml", false},
        {"without axis_forward.yml", "axis_forward.yml", false},
        {"without background.bmp", "background.bmp", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const std::string& f : files) {
            if (c.missing == nullptr || f != c.missing) {
                // The files are empty, so only their presence is under test.
                std::ofstream(dir.file(f)) << "";
            }
        }
        EXPECT_EQ(config_check(dir.path()), c.expected) << c.name;
    }
    EXPECT_FALSE(config_check("/nonexistent-sensor-dir"));
}

// The existing file is longer than the new JSON, so the read-back parse passes only if the old
// content was truncated rather than partly overwritten.
TEST(SaveResult, WritesTheStreamFormAndReplaces) {
    TempDir dir;
    Json::Value item;
    item["id"] = 3;
    item["list"].append(1.5);
    std::ofstream(dir.file("r.json")) << "old content that is longer than the new one ......................";
    save_rst(item, dir.path(), "r.json");
    std::ifstream in(dir.file("r.json"));
    Json::Value back;
    in >> back;
    EXPECT_EQ(back, item);
    // A folder that does not exist: nothing written, nothing thrown.
    save_rst(item, dir.file("none"), "r.json");
    // save_rst neither creates the missing folder nor throws.
    EXPECT_FALSE(fs::exists(dir.file("none")));
}

}  // namespace
