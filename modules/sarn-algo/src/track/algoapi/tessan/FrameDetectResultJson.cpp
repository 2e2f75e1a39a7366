/*
 * Converts one frame's head and luggage extraction lists to and from JSON text through JsonCpp's
 * StyledWriter and Reader, with the deprecation warnings of those classes silenced around them.
 * The conversion of single objects is left to obj_extract_result_to_json and
 * json_to_obj_extract_result.
 */
#include "track/algoapi/tessan/FrameDetectResultJson.h"

#include <exception>

#include <json/json.h>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

std::string frame_detect_result_serialize(const frame_detect_result_t& in_frame_detect_result) {
    Json::Value root;
    root["head_list"] = obj_extract_result_to_json(in_frame_detect_result.head_list);
    root["buggage_list"] = obj_extract_result_to_json(in_frame_detect_result.buggage_list);
    Json::StyledWriter writer;
    return writer.write(root);
}

bool frame_detect_result_deserialize(const std::string& json_string, frame_detect_result_t& out_frame_detect_result) {
    std::string failure;
    try {
        Json::Value root;
        Json::Reader reader;
        // The third argument keeps the comments found in the text.
        if (!reader.parse(json_string, root, true)) {
            failure = "not JSON: " + reader.getFormattedErrorMessages();
        } else if (!root.isObject()) {
            failure = "the root is not an object";
        } else {
            // Both lists are converted into locals before either output list is touched, so a
            // throw while converting the luggage list leaves the output unchanged until the
            // clearing below.
            std::vector<obj_extract_t> heads = json_to_obj_extract_result(root["head_list"]);
            std::vector<obj_extract_t> buggages = json_to_obj_extract_result(root["buggage_list"]);
            out_frame_detect_result.head_list.swap(heads);
            out_frame_detect_result.buggage_list.swap(buggages);
            return true;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Every failure ends here: a parse error, a root that is not an object, or a caught exception.
    out_frame_detect_result.head_list.clear();
    out_frame_detect_result.buggage_list.clear();
    track_log("frame_detect_result_deserialize refused %zu bytes: %s\n", json_string.size(), failure.c_str());
    return false;
}

#pragma GCC diagnostic pop
