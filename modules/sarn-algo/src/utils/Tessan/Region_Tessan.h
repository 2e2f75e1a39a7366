#pragma once

// Named world regions of one sensor, from region_params.yml of its configuration
// directory. Construction never fails: a missing file or key leaves the regions it
// would have set zero (a zero region holds only points at x = 0, y = 0). The
// object holds no state beyond the regions and is read-only after construction.

#include <string>

#include <opencv2/core.hpp>

#include "escalator/EscalatorTypes.h"

// Reads the 36 integer keys of region_params.yml, in file order, into the record.
// A key that is absent (or cannot be read as an integer) leaves its field, logs a
// soft assertion naming the read and makes the result false; reading goes on.
// True when every key was read. Used by the escalator analysis too.
bool read_region_config_from_file(const cv::FileStorage& in_config_file, escalator_region_t& in_out_region_params);

class Region_Tessan {
public:
    // config_path: the sensor configuration directory.
    explicit Region_Tessan(const std::string& config_path);

    // Whether the world point lies in the region of that name ("entrance",
    // "moving", "exit", "falldown", "no_new_head", "buggage"; z at least -60). Any
    // other name logs "is_in_range region_name invalid:<name>" and gives false.
    // `mode` has no effect (callers pass "world").
    bool is_in_range(const cv::Point3d& point, const std::string& region_name, const std::string& mode) const;
    // In the entrance or the moving region.
    bool is_in_detection_range(const cv::Point3d& point, const std::string& mode) const;
    // In the luggage ("buggage") region.
    bool is_in_buggage_detection_range(const cv::Point3d& point, const std::string& mode) const;

    escalator_region_t m_escalator_region;
};
