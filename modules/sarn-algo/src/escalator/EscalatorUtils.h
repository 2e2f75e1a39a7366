#pragma once

// Logging of the escalator event analysis by category, and the process-wide
// algorithm thresholds.

#include <json/json.h>

#include "core/TrackLog.h"
#include "escalator/EscalatorTypes.h"

// Writes a track_log line while log_open_print and the category's switch are on.
void escalator_track_log(escalator_log_type_t log_type, const char* format, ...) TRACK_PRINTF_FORMAT(2, 3);

// The category switch of log_type; false for values outside the enumeration.
bool get_type_log_status(escalator_log_type_t log_type);

// Replaces the category switches (all off until this runs).
void escalator_init_log(const escalator_log_config_t& in_log_config);

// Thresholds of the older escalator analysis (an object tree under "config");
// null until the escalator analysis loads it.
extern Json::Value g_algo_config;
