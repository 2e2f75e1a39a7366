// Named world regions of a sensor directory.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "temp_dir.h"
#include "utils/Tessan/Region_Tessan.h"

namespace {

// Every key of region_params.yml with a value of its own (key index + 1), except the
// moving region, which the tests place themselves.
std::map<std::string, int> all_keys() {
    // Seven regions of four parts each take the values 1 to 28 in this order, and the eight
    // handrail keys take 29 to 36. Because every value differs, each field assertion shows which
    // key the field was read from.
    const char* regions[] = {"moving", "gate", "falldown", "child", "babystroller", "no_new_head", "buggage"};
    const char* parts[] = {"center_x", "center_y", "width", "height"};
    std::map<std::string, int> keys;
    int value = 1;
    for (const char* r : regions) {
        for (const char* p : parts) {
            keys[std::string("escalator_") + r + "_region_" + p] = value++;
        }
    }
    for (const char* side : {"left", "right"}) {
        for (const char* point : {"point1", "point2"}) {
            for (const char* axis : {"x", "y"}) {
                keys[std::string("escalator_handrail_") + side + "_" + point + "_" + axis] = value++;
            }
        }
    }
    // The height 201 is odd, so integer halving gives x from 0 to 200 and not half steps. The
    // width 50 gives y from -25 to 25.
    keys["escalator_moving_region_center_x"] = 100;
    keys["escalator_moving_region_center_y"] = 0;
    keys["escalator_moving_region_width"] = 50;
    keys["escalator_moving_region_height"] = 201;
    return keys;
}

// Every value is written as an integer. The file is closed when fs goes out of scope.
void write_regions(const std::string& path, const std::map<std::string, int>& keys) {
    cv::FileStorage fs(path, cv::FileStorage::WRITE);
    for (const auto& k : keys) {
        fs << k.first << k.second;
    }
}

class RegionTest : public LogCaptureTest {
protected:
    TempDir dir;
};

// Every bound is inclusive. (200, 25, -60) is inside, while 0.5 past x, y or z puts a point
// outside.
TEST_F(RegionTest, MovingRegionBoundsOnBothSides) {
    write_regions(dir.file("region_params.yml"), all_keys());
    Region_Tessan region(dir.path());
    // x from 0 to 200 (201 / 2 is 100), y from -25 to 25, z at least -60.
    const struct {
        cv::Point3d p;
        bool inside;
    } cases[] = {
        {{200, 25, -60}, true},   {{200.5, 0, 0}, false},  {{100, 0, -60.5}, false}, {{0, -25, 0}, true},
        {{-0.5, 0, 0}, false},    {{100, 25.5, 0}, false}, {{100, -25.5, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(region.is_in_range(c.p, "moving", "world"), c.inside) << c.p;
        // The entrance region has no key, so the detection range is the moving region.
        EXPECT_EQ(region.is_in_detection_range(c.p, "world"), c.inside) << c.p;
    }
    EXPECT_EQ(log(), "");
}

// Reads through read_region_config_from_file directly instead of the constructor. The entrance and
// passenger-flow fields have no keys here; they stay zero and the read still succeeds.
TEST_F(RegionTest, EveryKeyLandsInItsField) {
    const std::map<std::string, int> keys = all_keys();
    write_regions(dir.file("region_params.yml"), keys);
    cv::FileStorage fs(dir.file("region_params.yml"), cv::FileStorage::READ);
    escalator_region_t r;
    ASSERT_TRUE(read_region_config_from_file(fs, r));
    EXPECT_EQ(r.gate_region.center_x, keys.at("escalator_gate_region_center_x"));
    EXPECT_EQ(r.falldown_region.width, keys.at("escalator_falldown_region_width"));
    EXPECT_EQ(r.child_region.height, keys.at("escalator_child_region_height"));
    EXPECT_EQ(r.babystroller_region.center_y, keys.at("escalator_babystroller_region_center_y"));
    EXPECT_EQ(r.no_new_head_region.center_x, keys.at("escalator_no_new_head_region_center_x"));
    EXPECT_EQ(r.buggage_region.height, keys.at("escalator_buggage_region_height"));
    // A handrail point is built as cv::Point(x key, y key).
    EXPECT_EQ(r.stretch_head_config.left_point1, cv::Point(keys.at("escalator_handrail_left_point1_x"),
                                                           keys.at("escalator_handrail_left_point1_y")));
    EXPECT_EQ(r.stretch_head_config.right_point2, cv::Point(keys.at("escalator_handrail_right_point2_x"),
                                                            keys.at("escalator_handrail_right_point2_y")));
    EXPECT_EQ(r.entrance_region.width, 0);
    EXPECT_EQ(r.passenger_flow_config.x_end_location, 0.0);
}

// Only some names are accepted. Every other name, even the empty one, returns false for any point
// and logs "is_in_range region_name invalid:" followed by the name and a newline.
TEST_F(RegionTest, NamesOutsideTheTableAreRefused) {
    write_regions(dir.file("region_params.yml"), all_keys());
    Region_Tessan region(dir.path());
    // Gate and child are read, but not offered by name.
    const cv::Point3d gate_centre(region.m_escalator_region.gate_region.center_x,
                                  region.m_escalator_region.gate_region.center_y, 0);
    for (const char* name : {"gate", "child", "luggage", ""}) {
        // The log is cleared each round, so each refusal is compared on its own.
        clear_log();
        EXPECT_FALSE(region.is_in_range(gate_centre, name, "world")) << name;
        EXPECT_EQ(log(), std::string("is_in_range region_name invalid:") + name + "\n");
    }
    const cv::Point3d buggage_centre(region.m_escalator_region.buggage_region.center_x,
                                     region.m_escalator_region.buggage_region.center_y, 0);
    // The luggage region is reached only through its own method, which accepts its centre.
    EXPECT_TRUE(region.is_in_buggage_detection_range(buggage_centre, "world"));
}

// A single missing key makes the whole read fail, but the fields that were read, including the
// moving region, keep their values.
TEST_F(RegionTest, FileLackingOnlyTheLuggageHeight) {
    std::map<std::string, int> keys = all_keys();
    keys.erase("escalator_buggage_region_height");
    write_regions(dir.file("region_params.yml"), keys);
    cv::FileStorage fs(dir.file("region_params.yml"), cv::FileStorage::READ);
    escalator_region_t r;
    EXPECT_FALSE(read_region_config_from_file(fs, r));
    // One assertion line, naming the read.
    EXPECT_NE(log().find(", expression:opencv_get_config_int_value(in_config_file, \"escalator_buggage_region_height\", "
                         "in_out_region_params.buggage_region.height), line:"),
              std::string::npos)
        << log();
    // "failed.\n" is 8 characters, so its first occurrence must end the log.
    EXPECT_EQ(log().find("failed.\n"), log().size() - 8);
    EXPECT_EQ(r.buggage_region.height, 0);
    EXPECT_EQ(r.buggage_region.center_x, keys.at("escalator_buggage_region_center_x"));
    EXPECT_EQ(r.buggage_region.width, keys.at("escalator_buggage_region_width"));
    EXPECT_EQ(r.moving_region.height, 201);

    // The luggage range then holds only points with x equal to its centre.
    Region_Tessan region(dir.path());
    // With height 0 the luggage range along x shrinks to the centre itself, so the centre is
    // inside and cx + 0.01 is not.
    const double cx = region.m_escalator_region.buggage_region.center_x;
    const double cy = region.m_escalator_region.buggage_region.center_y;
    EXPECT_TRUE(region.is_in_buggage_detection_range({cx, cy, 0}, "world"));
    EXPECT_FALSE(region.is_in_buggage_detection_range({cx + 0.01, cy, 0}, "world"));
}

// With no file, or a file that does not parse, the constructor does not throw. Every region stays
// zero, and the log names the open call, the read call and the luggage height key.
TEST_F(RegionTest, MissingOrDamagedFileLeavesEveryRegionZero) {
    const struct {
        const char* name;
        const char* content;  // nullptr: no file
    } cases[] = {
        {"no file", nullptr},
        {"not YAML", "%YAML:1.0\n---\nescalator_moving_region_center_x: [1, 2\n"},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case makes sure the "no file" case really has no
        // region_params.yml.
        TempDir d;
        if (c.content != nullptr) {
            // The text is written raw because the sequence in it is left unclosed, which
            // FileStorage could not produce.
            FILE* f = fopen(d.file("region_params.yml").c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs(c.content, f);
            fclose(f);
        }
        clear_log();
        Region_Tessan region(d.path());
        EXPECT_EQ(region.m_escalator_region.moving_region.height, 0) << c.name;
        // Zero regions: only x = 0, y = 0 exactly.
        EXPECT_TRUE(region.is_in_range({0, 0, 0}, "moving", "world")) << c.name;
        EXPECT_FALSE(region.is_in_range({0.01, 0, 0}, "moving", "world")) << c.name;
        EXPECT_NE(log().find("opencv_open_config_file(region_config_path, cv::FileStorage::READ, region_config_file)"),
                  std::string::npos)
            << c.name;
        EXPECT_NE(log().find("read_region_config_from_file(region_config_file, m_escalator_region)"), std::string::npos)
            << c.name;
        EXPECT_NE(log().find("\"escalator_buggage_region_height\""), std::string::npos) << c.name;
    }
}

}  // namespace
