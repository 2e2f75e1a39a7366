#pragma once

// Logging of the escalator event analysis by category, its event tracking
// parameters file and the loaders of the process-wide JSON thresholds.
//
// The readers and writers return bool, report each failed step with a soft
// assertion and never throw.

#include <string>

#include <opencv2/core.hpp>

#include "core/CoreTypes.h"
#include "core/TrackLog.h"
#include "core/config.h"
#include "escalator/EscalatorTypes.h"

// Writes a track_log line while log_open_print and the category's switch are on.
void escalator_track_log(escalator_log_type_t log_type, const char* format, ...) TRACK_PRINTF_FORMAT(2, 3);

// The category switch of log_type; false for values outside the enumeration.
bool get_type_log_status(escalator_log_type_t log_type);

// Replaces the category switches (all off until this runs).
void escalator_init_log(const escalator_log_config_t& in_log_config);

// ---- Event tracking parameters file ---------------------------------------------
//
// One flat mapping of 48 keys: the background and mask image paths, the detect
// switches, the event priorities, the stay, congestion and child settings, the
// sequencer durations, the event-log settings and the fourteen log switches.
// Switches are stored as the integers 1 and 0.

// Fills in_out_track_config and the two image paths of in_out_core_config from an
// open storage (in_config_file_path is not used). The paths are cut to 255
// characters and become empty when absent, without affecting the result. Every
// other key is attempted: an absent one keeps its field, logs its soft assertion
// and makes the result false. "escalator_open_log" sets the library's master print
// switch log_open_print (printing "confit has closed printf, no output at all.\n"
// on standard output when it turns it off) and is then read a second time.
bool read_track_config_from_file(const std::string& in_config_file_path, const cv::FileStorage& in_config_file,
                                 escalator_track_config_t& in_out_track_config,
                                 track_core_config_t& in_out_core_config);

// Creates or replaces the whole file in one rename, so a reader sees the old file
// or the new one; false (with a soft assertion, the old file untouched) when it
// cannot be written.
bool write_track_params(const std::string& config_file_path, const escalator_track_config_t& in_track_config,
                        const track_core_config_t& in_core_config);

// Parse a JSON file into g_algo_config / g_event_config (replacing what it held);
// false with a soft assertion when the file cannot be opened or parsed.
bool init_algo_config(const std::string& algo_config_file_path);
bool init_event_config(const std::string& event_config_file_path);
