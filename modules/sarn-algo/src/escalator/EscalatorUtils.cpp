/*
 * Provides the escalator module's category-filtered logging, the readable names of event types and
 * statuses, the reader and writer of the event tracking parameters file, and the loaders of the
 * two process-wide JSON threshold documents. escalator_init_log stores the fourteen category
 * switches in a file-level record. get_type_log_status consults that record, and
 * escalator_track_log and the list printers ask it before writing anything.
 * read_track_config_from_file fills the tracking record from an OpenCV storage and sets the
 * library's master print switch log_open_print on the way. write_track_params writes the same keys
 * back through one callback into a fresh storage, so that a file it writes reads back into equal
 * fields.
 */
#include "escalator/EscalatorUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/JsonUtils.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"
#include "escalator/ConfigKeys.h"

// Holds the parsed algorithm thresholds for the whole process; only init_algo_config replaces it,
// and every reader of it sees the last successfully parsed file.
Json::Value g_algo_config;
// Holds the parsed event thresholds for the whole process; only init_event_config replaces it.
Json::Value g_event_config;

// Has static storage, so every switch starts false and each category stays silent until
// escalator_init_log copies a record in; one record is shared by every caller in the process.
static escalator_log_config_t escalator_log_config;

// Only the category switch is consulted here; the master switch log_open_print is checked by
// escalator_track_log and by the foundations' printers.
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

// The master switch is tested before the category so that a closed master switch costs one load; a
// null format is dropped rather than passed to vsnprintf.
void escalator_track_log(escalator_log_type_t log_type, const char* format, ...) {
    if (!log_open_print || !get_type_log_status(log_type) || format == nullptr) {
        return;
    }
    // Formatted text longer than 511 characters is cut to fit, since vsnprintf always
    // zero-terminates within the buffer.
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // A negative count means an encoding error; the line is dropped instead of printing a buffer
    // whose content is undefined.
    if (n < 0) {
        return;
    }
    // The finished text goes through "%s" so that a percent sign produced by the arguments is
    // printed as-is rather than read as a new conversion.
    track_log("%s", line);
}

// Replaces every category switch at once; it does not touch log_open_print, which
// read_track_config_from_file sets.
void escalator_init_log(const escalator_log_config_t& in_log_config) {
    escalator_log_config = in_log_config;
}

// ---- Event names and list printers -------------------------------------------------

namespace {

// 32 characters hold "Unknown(" plus the longest int, such as -2147483648, plus ")" and the
// terminator, so the text is never cut.
std::string unknown_name(int in_value) {
    char text[32];
    snprintf(text, sizeof(text), "Unknown(%d)", in_value);
    return text;
}

}  // namespace

std::string event_type_to_string(escalator_event_type_t in_type) {
    switch (static_cast<int>(in_type)) {
    case ESCALATOR_EVENT_TYPE_BABY_STROLLER: return "BabyStroller";
    case ESCALATOR_EVENT_TYPE_FALL_DOWN: return "Falldown";
    case ESCALATOR_EVENT_TYPE_ENTRANCE_STACK: return "EntranceStack";
    case ESCALATOR_EVENT_TYPE_EXIT_STACK: return "ExitStack";
    case ESCALATOR_EVENT_TYPE_WRONG_DIRECTION: return "WrongDirection";
    case ESCALATOR_EVENT_TYPE_STRETCH_HEAD: return "StretchHead";
    case ESCALATOR_EVENT_TYPE_ENTRANCE_STAY: return "EntranceStay";
    case ESCALATOR_EVENT_TYPE_EXIT_STAY: return "ExitStay";
    case ESCALATOR_EVENT_TYPE_LUGGAGE: return "Luggage";
    case ESCALATOR_EVENT_TYPE_CHILD: return "Child";
    default: return unknown_name(static_cast<int>(in_type));
    }
}

// Every phase gets the same name, whatever its value.
std::string event_phase_to_string(escalator_event_phase_t /*in_phase*/) {
    return "None";
}

std::string event_status_to_string(escalator_event_status_t in_status) {
    switch (static_cast<int>(in_status)) {
    case ESCALATOR_EVENT_STATUS_START: return "Start";
    case ESCALATOR_EVENT_STATUS_RUNNING: return "Running";
    case ESCALATOR_EVENT_STATUS_FINISH: return "Finish";
    default: return unknown_name(static_cast<int>(in_status));
    }
}

// Runs the foundations' printer only while this category's switch is on; the list is not copied or
// changed.
void escalator_print_cnn_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                     const std::vector<cnn_object_t>& in_list) {
    if (get_type_log_status(in_log_type)) {
        print_cnn_object_list(in_list_name, in_list);
    }
}

void escalator_print_inner_cnn_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                           const std::vector<inner_cnn_object_t>& in_list) {
    if (get_type_log_status(in_log_type)) {
        print_inner_cnn_object_list(in_list_name, in_list);
    }
}

void escalator_print_object_list(escalator_log_type_t in_log_type, const std::string& in_list_name,
                                 const std::vector<ObjMeta>& in_list) {
    if (get_type_log_status(in_log_type)) {
        print_object_list(in_list_name, in_list);
    }
}

// ---- Event tracking parameters file ---------------------------------------------

namespace {

// A path key: the text cut to the buffer, or empty when the key is absent (a node
// that is not a text reads as empty too).
void read_path_key(const cv::FileStorage& in_config_file, const char* in_key, char (&out_path)[256]) {
    // A reader that fails leaves the buffer unspecified, so it is cleared explicitly, and a
    // missing path reads as an empty string rather than whatever the record held.
    if (!opencv_get_config_string_value(in_config_file, in_key, out_path, sizeof(out_path))) {
        out_path[0] = '\0';
    }
}

// A zero-terminated text of a fixed buffer, even when the buffer is full.
template <size_t N>
std::string buffer_text(const char (&in_buffer)[N]) {
    // strnlen stops at N, so a buffer filled to the last byte without a terminator still yields at
    // most N characters instead of running past it.
    return std::string(in_buffer, strnlen(in_buffer, N));
}

}  // namespace

bool read_track_config_from_file(const std::string& /*in_config_file_path*/, const cv::FileStorage& in_config_file,
                                 escalator_track_config_t& in_out_track_config,
                                 track_core_config_t& in_out_core_config) {
    // The two image paths are read before result exists, so a missing path never makes the
    // function fail.
    read_path_key(in_config_file, "background_image_path", in_out_core_config.background_path);
    read_path_key(in_config_file, "mask_image_path", in_out_core_config.mask_path);

    // Every key below is attempted even after one fails, so a file missing one key still fills all
    // the others; result only reports whether any was missing.
    bool result = true;
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_stay",
                       in_out_track_config.stay_config.detect_stay);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_stack",
                       in_out_track_config.stack_config.detect_stack);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_retrograde",
                       in_out_track_config.retrograde_config.detect_retrograde);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_stretch_head",
                       in_out_track_config.stretch_head_config.detect_stretch_head);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_luggage",
                       in_out_track_config.luggage_config.detect_luggage);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_babystroller",
                       in_out_track_config.babystroller_config.detect_babystroller);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_falldown",
                       in_out_track_config.falldown_config.detect_falldown);
    ESCALATOR_READ_KEY(result, bool, "escalator_detect_child",
                       in_out_track_config.child_config.detect_child);

    // Priorities are kept as the file's numbers, without a range check.
    escalator_event_sequence_config_t& sequence = in_out_track_config.sequence_config;
    // The enumeration fields cannot be read directly as int, so each priority is copied to an int
    // seeded with the current value; an absent key leaves the int unchanged and the cast back
    // stores the old priority again.
    int entrance_stay_priority = sequence.priority_level_entrance_stay;
    int exit_stay_priority = sequence.priority_level_exit_stay;
    int entrance_stack_priority = sequence.priority_level_entrance_stack;
    int exit_stack_priority = sequence.priority_level_exit_stack;
    int retrogradew_priority = sequence.priority_level_retrograde;
    int stretch_head_priority = sequence.priority_level_stretch_head;
    int luggage_priority = sequence.priority_level_luggage;
    int babystroller_priority = sequence.priority_level_babystroller;
    int falldown_priority = sequence.priority_level_falldown;
    int child_priority = sequence.priority_level_child;
    ESCALATOR_READ_KEY(result, int, "escalator_priority_entrance_stay",
                       entrance_stay_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_exit_stay",
                       exit_stay_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_entrance_stack",
                       entrance_stack_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_exit_stack",
                       exit_stack_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_retrograde",
                       retrogradew_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_stretch_head",
                       stretch_head_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_luggage",
                       luggage_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_babystroller",
                       babystroller_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_falldown",
                       falldown_priority);
    ESCALATOR_READ_KEY(result, int, "escalator_priority_child",
                       child_priority);
    // The casts write each number back into the enumeration as read, so a value such as 7 that
    // names no level is stored unchanged.
    sequence.priority_level_entrance_stay = static_cast<event_priority_level_t>(entrance_stay_priority);
    sequence.priority_level_exit_stay = static_cast<event_priority_level_t>(exit_stay_priority);
    sequence.priority_level_entrance_stack = static_cast<event_priority_level_t>(entrance_stack_priority);
    sequence.priority_level_exit_stack = static_cast<event_priority_level_t>(exit_stack_priority);
    sequence.priority_level_retrograde = static_cast<event_priority_level_t>(retrogradew_priority);
    sequence.priority_level_stretch_head = static_cast<event_priority_level_t>(stretch_head_priority);
    sequence.priority_level_luggage = static_cast<event_priority_level_t>(luggage_priority);
    sequence.priority_level_babystroller = static_cast<event_priority_level_t>(babystroller_priority);
    sequence.priority_level_falldown = static_cast<event_priority_level_t>(falldown_priority);
    sequence.priority_level_child = static_cast<event_priority_level_t>(child_priority);

    ESCALATOR_READ_KEY(result, int, "escalator_stay_duration_phase_i",
                       in_out_track_config.stay_config.duration_phase_i);
    ESCALATOR_READ_KEY(result, int, "escalator_stack_duration",
                       in_out_track_config.stack_config.duration);
    ESCALATOR_READ_KEY(result, int, "escalator_stack_passenger_count_phase_i",
                       in_out_track_config.stack_config.passenger_count_phase_i);
    ESCALATOR_READ_KEY(result, int, "escalator_stack_passenger_count_phase_ii",
                       in_out_track_config.stack_config.passenger_count_phase_ii);
    ESCALATOR_READ_KEY(result, int, "escalator_stack_passenger_count_phase_iii",
                       in_out_track_config.stack_config.passenger_count_phase_iii);
    ESCALATOR_READ_KEY(result, bool, "escalator_babystroller_detect_direction",
                       in_out_track_config.babystroller_config.detect_direction);
    ESCALATOR_READ_KEY(result, bool, "escalator_luggage_detect_direction",
                       in_out_track_config.luggage_config.detect_direction);
    ESCALATOR_READ_KEY(result, int, "escalator_child_height_threshold",
                       in_out_track_config.child_config.height_threshold);
    ESCALATOR_READ_KEY(result, int, "escalator_child_stay_duration",
                       in_out_track_config.child_config.stay_duration);
    // The two sequencer durations are read as double, unlike the integer stay and congestion
    // settings above.
    ESCALATOR_READ_KEY(result, double, "escalator_sequence_last_duration",
                       in_out_track_config.sequence_config.last_duration);
    ESCALATOR_READ_KEY(result, double, "escalator_sequence_silent_duration",
                       in_out_track_config.sequence_config.silent_duration);
    ESCALATOR_READ_KEY(result, bool, "escalator_log_event",
                       in_out_track_config.event_log_config.open_log);
    // A text node never throws; another kind of node reads as empty.
    if (!opencv_get_config_string_value(in_config_file, "escalator_log_event_dir_path",
                                        in_out_track_config.event_log_config.log_dir_path,
                                        sizeof(in_out_track_config.event_log_config.log_dir_path))) {
        // Reports with the same soft-assertion logger as the key macro and marks the result false,
        // but the reading continues with the next key.
        track_assert_impl_log(
            "opencv_get_config_string_value(in_config_file, \"escalator_log_event_dir_path\", "
            "in_out_track_config.event_log_config.log_dir_path, "
            "sizeof(in_out_track_config.event_log_config.log_dir_path))",
            __FILE__, __LINE__, true);
        result = false;
    }
    ESCALATOR_READ_KEY(result, int, "escalator_log_event_max_image_count",
                       in_out_track_config.event_log_config.max_image_count);

    // The master print switch follows the file from here on, also for the
    // assertions of the keys that follow.
    ESCALATOR_READ_KEY(result, bool, "escalator_open_log",
                       in_out_track_config.log_config.open_log);
    // log_open_print follows the field even when the key was absent, in which case it takes the
    // value the record held on entry.
    log_open_print = in_out_track_config.log_config.open_log;
    if (!log_open_print) {
        // This notice goes straight to standard output because track_log is already silenced by
        // the switch that was just cleared.
        fputs("confit has closed printf, no output at all.\n", stdout);
        fflush(stdout);
    }
    // The second read of the same key stores the same value again; when the key is absent it only
    // logs once more and leaves result false.
    ESCALATOR_READ_KEY(result, bool, "escalator_open_log",
                       in_out_track_config.log_config.open_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_basic_log",
                       in_out_track_config.log_config.open_basic_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_tracker_log",
                       in_out_track_config.log_config.open_tracker_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_falldown_log",
                       in_out_track_config.log_config.open_falldown_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_stretch_head_log",
                       in_out_track_config.log_config.open_stretch_head_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_babystroller_log",
                       in_out_track_config.log_config.open_babystroller_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_luggage_log",
                       in_out_track_config.log_config.open_luggage_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_child_log",
                       in_out_track_config.log_config.open_child_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_retrograde_log",
                       in_out_track_config.log_config.open_retrograde_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_stay_log",
                       in_out_track_config.log_config.open_stay_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_congestion_log",
                       in_out_track_config.log_config.open_congestion_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_speed_log",
                       in_out_track_config.log_config.open_speed_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_error_log",
                       in_out_track_config.log_config.open_error_log);
    ESCALATOR_READ_KEY(result, bool, "escalator_open_other_log",
                       in_out_track_config.log_config.open_other_log);
    // True only when every key after the two image paths was present and every text key read.
    return result;
}

bool write_track_params(const std::string& config_file_path, const escalator_track_config_t& in_track_config,
                        const track_core_config_t& in_core_config) {
    // The keys are written in the order the reader reads them, so a written file carries every key
    // the reader attempts.
    const escalator_track_config_t& c = in_track_config;
    // The callback receives the storage only when the file could be opened for writing; everything
    // written inside ends up in one file.
    const bool written = opencv_write_config_file(config_file_path, [&](cv::FileStorage& track_config_file) {
        cv::FileStorage& f = track_config_file;
        // buffer_text bounds each fixed text buffer, so an unterminated path is written as at most
        // its buffer length.
        cv::write(f, "background_image_path", buffer_text(in_core_config.background_path));
        cv::write(f, "mask_image_path", buffer_text(in_core_config.mask_path));
        write_config_switch(f, "escalator_detect_stay", c.stay_config.detect_stay);
        write_config_switch(f, "escalator_detect_stack", c.stack_config.detect_stack);
        write_config_switch(f, "escalator_detect_retrograde", c.retrograde_config.detect_retrograde);
        write_config_switch(f, "escalator_detect_stretch_head", c.stretch_head_config.detect_stretch_head);
        write_config_switch(f, "escalator_detect_luggage", c.luggage_config.detect_luggage);
        write_config_switch(f, "escalator_detect_babystroller", c.babystroller_config.detect_babystroller);
        write_config_switch(f, "escalator_detect_falldown", c.falldown_config.detect_falldown);
        write_config_switch(f, "escalator_detect_child", c.child_config.detect_child);
        const escalator_event_sequence_config_t& s = c.sequence_config;
        // Priorities are stored as plain ints, the form the reader's int keys expect back.
        cv::write(f, "escalator_priority_entrance_stay", static_cast<int>(s.priority_level_entrance_stay));
        cv::write(f, "escalator_priority_exit_stay", static_cast<int>(s.priority_level_exit_stay));
        cv::write(f, "escalator_priority_entrance_stack", static_cast<int>(s.priority_level_entrance_stack));
        cv::write(f, "escalator_priority_exit_stack", static_cast<int>(s.priority_level_exit_stack));
        cv::write(f, "escalator_priority_retrograde", static_cast<int>(s.priority_level_retrograde));
        cv::write(f, "escalator_priority_stretch_head", static_cast<int>(s.priority_level_stretch_head));
        cv::write(f, "escalator_priority_luggage", static_cast<int>(s.priority_level_luggage));
        cv::write(f, "escalator_priority_babystroller", static_cast<int>(s.priority_level_babystroller));
        cv::write(f, "escalator_priority_falldown", static_cast<int>(s.priority_level_falldown));
        cv::write(f, "escalator_priority_child", static_cast<int>(s.priority_level_child));
        cv::write(f, "escalator_stay_duration_phase_i", c.stay_config.duration_phase_i);
        cv::write(f, "escalator_stack_duration", c.stack_config.duration);
        cv::write(f, "escalator_stack_passenger_count_phase_i", c.stack_config.passenger_count_phase_i);
        cv::write(f, "escalator_stack_passenger_count_phase_ii", c.stack_config.passenger_count_phase_ii);
        cv::write(f, "escalator_stack_passenger_count_phase_iii", c.stack_config.passenger_count_phase_iii);
        write_config_switch(f, "escalator_babystroller_detect_direction", c.babystroller_config.detect_direction);
        write_config_switch(f, "escalator_luggage_detect_direction", c.luggage_config.detect_direction);
        cv::write(f, "escalator_child_height_threshold", c.child_config.height_threshold);
        cv::write(f, "escalator_child_stay_duration", c.child_config.stay_duration);
        cv::write(f, "escalator_sequence_last_duration", s.last_duration);
        cv::write(f, "escalator_sequence_silent_duration", s.silent_duration);
        write_config_switch(f, "escalator_log_event", c.event_log_config.open_log);
        cv::write(f, "escalator_log_event_dir_path", buffer_text(c.event_log_config.log_dir_path));
        cv::write(f, "escalator_log_event_max_image_count", c.event_log_config.max_image_count);
        const escalator_log_config_t& l = c.log_config;
        write_config_switch(f, "escalator_open_log", l.open_log);
        write_config_switch(f, "escalator_open_basic_log", l.open_basic_log);
        write_config_switch(f, "escalator_open_tracker_log", l.open_tracker_log);
        write_config_switch(f, "escalator_open_falldown_log", l.open_falldown_log);
        write_config_switch(f, "escalator_open_stretch_head_log", l.open_stretch_head_log);
        write_config_switch(f, "escalator_open_babystroller_log", l.open_babystroller_log);
        write_config_switch(f, "escalator_open_luggage_log", l.open_luggage_log);
        write_config_switch(f, "escalator_open_child_log", l.open_child_log);
        write_config_switch(f, "escalator_open_retrograde_log", l.open_retrograde_log);
        write_config_switch(f, "escalator_open_stay_log", l.open_stay_log);
        write_config_switch(f, "escalator_open_congestion_log", l.open_congestion_log);
        write_config_switch(f, "escalator_open_speed_log", l.open_speed_log);
        write_config_switch(f, "escalator_open_error_log", l.open_error_log);
        write_config_switch(f, "escalator_open_other_log", l.open_other_log);
    });
    // A file that cannot be written is reported with a soft assertion and a false result; nothing
    // in the passed records changes.
    if (!written) {
        track_assert_impl_log("opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, track_config_file)",
                              __FILE__, __LINE__, true);
        return false;
    }
    return true;
}

// ---- JSON thresholds -------------------------------------------------------------

bool init_algo_config(const std::string& algo_config_file_path) {
    // The parsed document replaces g_algo_config only through read_json_file; the result is the
    // success of that read, logged as a soft assertion on failure.
    return TRACK_ASSERT_LOG(read_json_file(algo_config_file_path, g_algo_config));
}

bool init_event_config(const std::string& event_config_file_path) {
    // Fills g_event_config the same way init_algo_config fills g_algo_config.
    return TRACK_ASSERT_LOG(read_json_file(event_config_file_path, g_event_config));
}
