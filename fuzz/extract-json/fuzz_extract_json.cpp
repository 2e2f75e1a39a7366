// Feeds arbitrary text to the extraction-result reader. Whatever it accepts must
// write back to text that it accepts again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/TrackLog.h"
#include "track/algoapi/tessan/FrameDetectResultJson.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_open_print = false;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    frame_detect_result_t result;
    if (!frame_detect_result_deserialize(text, result)) {
        if (!result.head_list.empty() || !result.buggage_list.empty()) {
            abort();
        }
        return 0;
    }
    const std::string written = frame_detect_result_serialize(result);
    frame_detect_result_t again;
    if (!frame_detect_result_deserialize(written, again) || again.head_list.size() != result.head_list.size() ||
        again.buggage_list.size() != result.buggage_list.size()) {
        abort();
    }
    return 0;
}
