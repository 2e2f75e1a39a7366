#pragma once

// Files around the tracker: the directories of saved results and intermediate
// images, the completeness check of a sensor configuration directory and the
// writing of one JSON result.

#include <string>

#include <json/json.h>

// The paths object below `path` (every leaf a directory path ending in "/", joined
// as text): without `debug` "root_path", "image", "kdu_1_middle_result" and
// "kdu_2_middle_result", nothing created; with `debug` also the input, image
// processing, extraction and tracking folders of both sensors, each printed
// ("creating directory <path>") and created with its parents (existing ones are
// accepted; a directory that cannot be made throws std::filesystem's error).
// `remove_old` has no effect.
Json::Value path_init(const std::string& path, bool debug, bool remove_old);

// Whether the sensor configuration directory holds axis.yml, parameters.xml,
// track_params.yml, initialize_params.yml, background.bmp, region_params.yml and
// axis_forward.yml (tested in that order, stopping at the first absent one).
bool config_check(const std::string& path);

// Writes `item` in jsoncpp's stream form to path + "/" + file_name, replacing the
// file; a file that cannot be opened is left unwritten, unreported.
void save_rst(const Json::Value& item, const std::string& path, const std::string& file_name);
