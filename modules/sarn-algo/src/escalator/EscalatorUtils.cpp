#include "escalator/EscalatorUtils.h"

#include <cstdarg>
#include <cstdio>

Json::Value g_algo_config;

static escalator_log_config_t escalator_log_config;

bool get_type_log_status(escalator_log_type_t log_type) {
    const escalator_log_config_t& c = escalator_log_config;
    switch (static_cast<int>(log_type)) {
    case ESCALATOR_LOG_TYPE_BASIC: return c.open_basic_log;
    case ESCALATOR_LOG_TYPE_TRACK: return c.open_tracker_log;
    case ESCALATOR_LOG_TYPE_FALLDOWN: return c.open_falldown_log;
    case ESCALATOR_LOG_TYPE_STRETCH_HEAD: return c.open_stretch_head_log;
    case ESCALATOR_LOG_TYPE_BABYSTROLLER: return c.open_babystroller_log;
    case ESCALATOR_LOG_TYPE_LUGGAGE: return c.open_luggage_log;
    case ESCALATOR_LOG_TYPE_CHILD: return c.open_child_log;
    case ESCALATOR_LOG_TYPE_RETROGRADE: return c.open_retrograde_log;
    case ESCALATOR_LOG_TYPE_STAY: return c.open_stay_log;
    case ESCALATOR_LOG_TYPE_CONGESTION: return c.open_congestion_log;
    case ESCALATOR_LOG_TYPE_SPEED: return c.open_speed_log;
    case ESCALATOR_LOG_TYPE_ERROR: return c.open_error_log;
    case ESCALATOR_LOG_TYPE_OTHER: return c.open_other_log;
    default: return false;
    }
}

void escalator_track_log(escalator_log_type_t log_type, const char* format, ...) {
    if (!log_open_print || !get_type_log_status(log_type) || format == nullptr) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    track_log("%s", line);
}

void escalator_init_log(const escalator_log_config_t& in_log_config) {
    escalator_log_config = in_log_config;
}
