/*
 * Builds the JSON map of result directories below a root path and, in debug mode only, creates
 * every directory it names. It also checks that a configuration directory holds seven fixed files,
 * and writes one JSON value to a file. path_init fills the object by joining strings and hands it
 * to create_leaves, which recurses through nested objects and creates each string leaf. The
 * returned paths object is the only state and belongs to the caller.
 */
#include "utils/Tessan/result_paths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Depth of the deepest leaf of the paths object.
constexpr int kPathDepth = 4;

// Each name is both a key of the debug paths object and a directory name below input,
// image_precoessing and object_extract.
const char* const kSensors[] = {"kdu_1", "kdu_2"};

// Creates every leaf directory, walking members in the object's order.
void create_leaves(const Json::Value& node, int depth) {
    // Recursion stops past depth 4, the deepest object path_init builds:
    // object_extract/kdu_1/prefilter is entered at depth 4 and its string leaves are still
    // created, while an object one level deeper would be skipped silently.
    if (depth > kPathDepth) {
        return;
    }
    for (const std::string& name : node.getMemberNames()) {
        const Json::Value& value = node[name];
        // Strings are created and objects descended into; numbers, arrays, null and other value
        // types are ignored.
        if (value.isString()) {
            printf("creating directory %s\n", value.asCString());
            // The overload without an error_code throws std::filesystem::filesystem_error on
            // failure and returns false, without error, for a directory that already exists.
            std::filesystem::create_directories(value.asString());
        } else if (value.isObject()) {
            create_leaves(value, depth + 1);
        }
    }
}

}  // namespace

Json::Value path_init(const std::string& path, bool debug, bool /*remove_old*/) {
    Json::Value paths(Json::objectValue);
    paths["root_path"] = path;
    paths["image"] = path + "/image/";
    paths["kdu_1_middle_result"] = path + "/kdu_1_middle_result/";
    paths["kdu_2_middle_result"] = path + "/kdu_2_middle_result/";
    if (!debug) {
        return paths;
    }
    // Non-const operator[] creates the intermediate objects ("input", then the sensor key) on
    // first use, so no explicit object setup is needed.
    paths["input"]["info"] = path + "/input/info/";
    for (const char* kdu : kSensors) {
        const std::string k = kdu;
        for (const char* leaf : {"rgb", "disp", "dnn"}) {
            paths["input"][k][leaf] = path + "/input/" + k + "/" + leaf + "/";
        }
        for (const char* leaf : {"updated_disp", "mog_background", "dilated_background", "fore_disp",
                                 "body_clip_fore_disp", "original_background"}) {
            paths["image_precoessing"][k][leaf] = path + "/image_precoessing/" + k + "/" + leaf + "/";
        }
        Json::Value& extract = paths["object_extract"][k];
        const std::string base = path + "/object_extract/" + k + "/";
        for (const char* leaf : {"body", "head"}) {
            extract["prefilter"][leaf] = base + "prefilter/" + leaf + "/";
            extract["cnn_extract"][leaf] = base + "cnn_extract/" + leaf + "/";
        }
        for (const char* leaf : {"integral_image1", "integral_image2"}) {
            extract["haar"][leaf] = base + "haar/" + leaf + "/";
        }
        extract["head_fore_extract"] = base + "head_fore_extract/";
        for (const char* leaf : {"cost", "result"}) {
            extract["head_fusion"][leaf] = base + "head_fusion/" + leaf + "/";
            extract["human_fusion"][leaf] = base + "human_fusion/" + leaf + "/";
        }
        extract["buggage"]["result"] = base + "buggage/result/";
    }
    for (const char* track : {"head_track", "buggage_track"}) {
        for (const char* leaf : {"cost", "result", "tessan_result"}) {
            paths[track][leaf] = path + "/" + track + "/" + leaf + "/";
        }
    }
    create_leaves(paths, 1);
    return paths;
}

bool config_check(const std::string& path) {
    for (const char* file : {"/axis.yml", "/parameters.xml", "/track_params.yml", "/initialize_params.yml",
                             "/background.bmp", "/region_params.yml", "/axis_forward.yml"}) {
        std::error_code ec;
        // The error_code overload reports a path it cannot inspect as absent instead of throwing,
        // so that case also yields false.
        if (!std::filesystem::exists(path + file, ec)) {
            return false;
        }
    }
    return true;
}

void save_rst(const Json::Value& item, const std::string& path, const std::string& file_name) {
    // trunc empties an existing file first, so a shorter result leaves no tail of the previous
    // one.
    std::ofstream file(path + "/" + file_name, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        return;
    }
    file << item;
    file.close();
}
