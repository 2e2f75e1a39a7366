// One extractor, built once on a generated sensor directory under the run's data root,
// takes frame after frame: the empty escalator's disparity with the shapes an input
// describes drawn on it (rectangles and discs of a disparity value) and up to 16
// network boxes of any type and coordinates (negative, inverted, beyond the image).
// Nothing may crash, and every object put out must have status 0 and its list's label.
// The background model carries over from input to input, as it does from frame to
// frame. The input's layout is in extract_frame_input.h.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/TrackLog.h"
#include "extract_frame_input.h"
#include "osal/data_root.h"

namespace {

extract_frame::Rig g_rig;
int g_sequence = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_open_print = false;
    std::string err;
    if (!extract_frame::MakeRig(palk::DataPath("extract-frame"), &g_rig, &err)) {
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const extract_frame::Frame frame = extract_frame::DecodeFrame(data, size, g_rig.empty_disparity);
    std::vector<obj_extract_t> heads;
    std::vector<obj_extract_t> bags;
    g_rig.extractor->update(g_rig.empty_rgb, frame.disparity, frame.boxes, frame.labels, frame.probs, g_sequence++,
                            heads, bags);
    for (const obj_extract_t& o : heads) {
        if (o.obj_extract_result.obj_status != 0 || o.obj_extract_result.label != 1) {
            abort();
        }
    }
    for (const obj_extract_t& o : bags) {
        if (o.obj_extract_result.obj_status != 0 || o.obj_extract_result.label != 2) {
            abort();
        }
    }
    return 0;
}
