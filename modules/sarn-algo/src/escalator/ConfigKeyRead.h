#pragma once

// One key read of the escalator configuration readers, shared by their sources.

#include <opencv2/core.hpp>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

// Runs `call`, a typed key read (opencv_get_config_*_value) that returns whether the
// key was present. A key that is absent, or whose node OpenCV refuses to convert
// (the exception is printed), logs the call's own text as a soft assertion and
// clears `result`; the reader goes on with its next key.
#define ESCALATOR_READ_KEY(result, call) \
    escalator_read_key((result), [&]() -> bool { return (call); }, #call, __FILE__, __LINE__)

template <typename Read>
inline void escalator_read_key(bool& in_out_result, Read read, const char* in_text, const char* in_file,
                               unsigned in_line) {
    bool present = false;
    try {
        present = read();
    } catch (const cv::Exception& e) {
        print_exception(e);
    }
    if (!present) {
        track_assert_impl_log(in_text, in_file, in_line, true);
        in_out_result = false;
    }
}
