/*
 * Loads one sensor's escalator regions from a YAML file and answers membership queries by region
 * name. The keys come from a table that pairs each key name with an accessor into the region
 * record. Macros build the table, so each entry carries its key, the text of its failure assertion
 * and a lambda returning a reference to the field it fills. read_region_config_from_file walks the
 * table in order; the constructor opens the file, runs that reader and logs a soft assertion for
 * either failure without stopping.
 */
#include "utils/Tessan/Region_Tessan.h"

#include "core/TrackLog.h"
#include "core/utils.h"
#include "utils/Tessan/config_read.h"

namespace {

// An accessor returning a reference to one int of the record, so the reader can write any field
// through the same call.
typedef int& (*region_field_t)(escalator_region_t&);

struct region_key_t {
    const char* key;
    const char* read_expression;  // the soft assertion of a failed read
    region_field_t field;
};

// String-literal concatenation builds the key and the assertion text, with #path turning the field
// path into text; the captureless lambda converts to region_field_t.
#define REGION_KEY(key, path)                                                               \
    region_key_t {                                                                          \
        key, "opencv_get_config_int_value(in_config_file, \"" key "\", in_out_region_params." #path ")", \
            [](escalator_region_t& r) -> int& { return r.path; }                            \
    }

// Four keys per region, in the order centre x, centre y, width, height; the table totals 5 * 4 + 8
// + 2 * 4 = 36 keys.
#define REGION_KEYS(name, field)                                                                  \
    REGION_KEY("escalator_" name "_region_center_x", field.center_x),                             \
        REGION_KEY("escalator_" name "_region_center_y", field.center_y),                         \
        REGION_KEY("escalator_" name "_region_width", field.width),                               \
        REGION_KEY("escalator_" name "_region_height", field.height)

// The keys of region_params.yml in the order they are read.
const region_key_t kRegionKeys[] = {
    REGION_KEYS("moving", moving_region),
    REGION_KEYS("gate", gate_region),
    REGION_KEYS("falldown", falldown_region),
    REGION_KEYS("child", child_region),
    REGION_KEYS("babystroller", babystroller_region),
    REGION_KEY("escalator_handrail_left_point1_x", stretch_head_config.left_point1.x),
    REGION_KEY("escalator_handrail_left_point1_y", stretch_head_config.left_point1.y),
    REGION_KEY("escalator_handrail_left_point2_x", stretch_head_config.left_point2.x),
    REGION_KEY("escalator_handrail_left_point2_y", stretch_head_config.left_point2.y),
    REGION_KEY("escalator_handrail_right_point1_x", stretch_head_config.right_point1.x),
    REGION_KEY("escalator_handrail_right_point1_y", stretch_head_config.right_point1.y),
    REGION_KEY("escalator_handrail_right_point2_x", stretch_head_config.right_point2.x),
    REGION_KEY("escalator_handrail_right_point2_y", stretch_head_config.right_point2.y),
    REGION_KEYS("no_new_head", no_new_head_region),
    REGION_KEYS("buggage", buggage_region),
};

#undef REGION_KEYS
#undef REGION_KEY

}  // namespace

bool read_region_config_from_file(const cv::FileStorage& in_config_file, escalator_region_t& in_out_region_params) {
    bool all_read = true;
    // A failed key does not stop the loop, so one run logs every missing key.
    for (const region_key_t& k : kRegionKeys) {
        if (!tessan_get_config_int_value(in_config_file, k.key, k.field(in_out_region_params))) {
            track_assert_impl_log(k.read_expression, __FILE__, __LINE__, true);
            all_read = false;
        }
    }
    return all_read;
}

// m_escalator_region() value-initialises the record, so fields no key sets, among them
// entrance_region and exit_region used by is_in_range, keep that initial value.
Region_Tessan::Region_Tessan(const std::string& config_path) : m_escalator_region() {
    const std::string region_config_path = config_path + "/region_params.yml";
    cv::FileStorage region_config_file;
    if (!tessan_open_config_file(region_config_path, cv::FileStorage::READ, region_config_file)) {
        track_assert_impl_log("opencv_open_config_file(region_config_path, cv::FileStorage::READ, region_config_file)",
                              __FILE__, __LINE__, true);
    }
    // Reading goes on even when the open failed; the failed reads then surface through this second
    // assertion.
    if (!read_region_config_from_file(region_config_file, m_escalator_region)) {
        track_assert_impl_log("read_region_config_from_file(region_config_file, m_escalator_region)", __FILE__,
                              __LINE__, true);
    }
    region_config_file.release();
}

bool Region_Tessan::is_in_range(const cv::Point3d& point, const std::string& region_name,
                                const std::string& /*mode*/) const {
    // Only these six names are accepted; gate, child and babystroller are read from the file but
    // cannot be asked for here.
    const obj_track_region_t* region = nullptr;
    if (region_name == "entrance") {
        region = &m_escalator_region.entrance_region;
    } else if (region_name == "moving") {
        region = &m_escalator_region.moving_region;
    } else if (region_name == "exit") {
        region = &m_escalator_region.exit_region;
    } else if (region_name == "falldown") {
        region = &m_escalator_region.falldown_region;
    } else if (region_name == "no_new_head") {
        region = &m_escalator_region.no_new_head_region;
    } else if (region_name == "buggage") {
        region = &m_escalator_region.buggage_region;
    } else {
        track_log("%s region_name invalid:%s\n", "is_in_range", region_name.c_str());
        return false;
    }
    return point_is_in_region(point, *region);
}

bool Region_Tessan::is_in_detection_range(const cv::Point3d& point, const std::string& mode) const {
    // Both look-ups run before combining, so a point is tested against both regions every time.
    const bool in_entrance = is_in_range(point, "entrance", mode);
    const bool in_moving = is_in_range(point, "moving", mode);
    return in_entrance || in_moving;
}

bool Region_Tessan::is_in_buggage_detection_range(const cv::Point3d& point, const std::string& mode) const {
    return is_in_range(point, "buggage", mode);
}
