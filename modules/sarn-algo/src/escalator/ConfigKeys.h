#pragma once

// Key reads and writes shared by the escalator configuration readers and writers.

#include <opencv2/core.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "utils/Tessan/config_read.h"

// Reads `key` into `target` with the typed reader of `type` (bool, int, double or
// mat; an OpenCV exception while converting the node is printed and counts as an
// absent key). An absent key logs the read as the soft assertion
// "opencv_get_config_<type>_value(in_config_file, "<key>", <target>)", keeps the
// target and clears `result`; the reader goes on with its next key. The storage
// must be named in_config_file where the macro is used.
#define ESCALATOR_READ_KEY(result, type, key, target)                                                         \
    do {                                                                                                     \
        if (!tessan_get_config_##type##_value(in_config_file, key, target)) {                                \
            track_assert_impl_log("opencv_get_config_" #type "_value(in_config_file, " #key ", " #target ")", \
                                  __FILE__, __LINE__, true);                                                 \
            (result) = false;                                                                                \
        }                                                                                                    \
    } while (0)

// A switch is stored as the integer 1 or 0.
inline void write_config_switch(cv::FileStorage& out_file, const char* in_key, bool in_value) {
    cv::write(out_file, in_key, in_value ? 1 : 0);
}
