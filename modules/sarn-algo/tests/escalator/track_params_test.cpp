// Event tracking parameters file: write and read back, the master print switch of
// "escalator_open_log", absent keys and cut paths.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "escalator/EscalatorUtils.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace {

// Every field of the file set from `seed`; `on` decides the first switch and the
// others alternate, so a switch written under the wrong key shows.
void fill_track_config(bool on, int seed, escalator_track_config_t& c, track_core_config_t& core) {
    // `next` returns the current switch and then flips it, so the first call yields `on` and later
    // calls alternate.
    bool s = on;
    auto next = [&s]() { s = !s; return !s; };
    // Paths carry the seed, and the mask path holds a space and a colon, which the write and read
    // must keep.
    snprintf(core.background_path, sizeof(core.background_path), "/data/bg_%d.bmp", seed);
    snprintf(core.mask_path, sizeof(core.mask_path), "/data/mask %d: x.bmp", seed);
    c.stay_config.detect_stay = next();
    c.stack_config.detect_stack = next();
    c.retrograde_config.detect_retrograde = next();
    c.stretch_head_config.detect_stretch_head = next();
    c.luggage_config.detect_luggage = next();
    c.babystroller_config.detect_babystroller = next();
    c.falldown_config.detect_falldown = next();
    c.child_config.detect_child = next();
    escalator_event_sequence_config_t& q = c.sequence_config;
    event_priority_level_t* priorities[] = {
        &q.priority_level_entrance_stay, &q.priority_level_exit_stay, &q.priority_level_entrance_stack,
        &q.priority_level_exit_stack,    &q.priority_level_retrograde, &q.priority_level_stretch_head,
        &q.priority_level_luggage,       &q.priority_level_babystroller, &q.priority_level_falldown,
        &q.priority_level_child};
    // Priorities run from seed upward in list order, so retrograde, the fifth, gets seed + 4.
    int n = 0;
    for (event_priority_level_t* p : priorities) {
        *p = static_cast<event_priority_level_t>(seed + n++);  // beyond HIGH too: no range check
    }
    // The remaining numbers differ from each other and from the priorities, so a value read into
    // the wrong field shows; phase iii is negative to check that the sign survives.
    c.stay_config.duration_phase_i = seed + 20;
    c.stack_config.duration = seed + 21;
    c.stack_config.passenger_count_phase_i = seed + 22;
    c.stack_config.passenger_count_phase_ii = seed + 23;
    c.stack_config.passenger_count_phase_iii = -(seed + 24);
    c.babystroller_config.detect_direction = next();
    c.luggage_config.detect_direction = next();
    c.child_config.height_threshold = seed + 25;
    c.child_config.stay_duration = seed + 26;
    // A fraction of 0.25 and an offset of 1e-7 check that doubles are written with enough digits
    // to read back equal.
    q.last_duration = seed + 0.25;
    q.silent_duration = seed + 1e-7;
    c.event_log_config.open_log = next();
    snprintf(c.event_log_config.log_dir_path, sizeof(c.event_log_config.log_dir_path), "/log/events-%d/", seed);
    c.event_log_config.max_image_count = seed + 27;
    escalator_log_config_t& l = c.log_config;
    // The fourteen log switches continue the alternation; open_log is among them, so callers that
    // need printing on set it afterwards.
    bool* switches[] = {&l.open_log, &l.open_basic_log, &l.open_tracker_log, &l.open_falldown_log,
                        &l.open_stretch_head_log, &l.open_babystroller_log, &l.open_luggage_log,
                        &l.open_child_log, &l.open_retrograde_log, &l.open_stay_log, &l.open_congestion_log,
                        &l.open_speed_log, &l.open_error_log, &l.open_other_log};
    for (bool* b : switches) {
        *b = next();
    }
}

// Compares every track field; the two core paths are checked by the callers.
void expect_same_track_config(const escalator_track_config_t& a, const escalator_track_config_t& b) {
    EXPECT_EQ(a.stay_config.detect_stay, b.stay_config.detect_stay);
    EXPECT_EQ(a.stack_config.detect_stack, b.stack_config.detect_stack);
    EXPECT_EQ(a.retrograde_config.detect_retrograde, b.retrograde_config.detect_retrograde);
    EXPECT_EQ(a.stretch_head_config.detect_stretch_head, b.stretch_head_config.detect_stretch_head);
    EXPECT_EQ(a.luggage_config.detect_luggage, b.luggage_config.detect_luggage);
    EXPECT_EQ(a.babystroller_config.detect_babystroller, b.babystroller_config.detect_babystroller);
    EXPECT_EQ(a.falldown_config.detect_falldown, b.falldown_config.detect_falldown);
    EXPECT_EQ(a.child_config.detect_child, b.child_config.detect_child);
    const escalator_event_sequence_config_t& p = a.sequence_config;
    const escalator_event_sequence_config_t& q = b.sequence_config;
    EXPECT_EQ(p.priority_level_entrance_stay, q.priority_level_entrance_stay);
    EXPECT_EQ(p.priority_level_exit_stay, q.priority_level_exit_stay);
    EXPECT_EQ(p.priority_level_entrance_stack, q.priority_level_entrance_stack);
    EXPECT_EQ(p.priority_level_exit_stack, q.priority_level_exit_stack);
    EXPECT_EQ(p.priority_level_retrograde, q.priority_level_retrograde);
    EXPECT_EQ(p.priority_level_stretch_head, q.priority_level_stretch_head);
    EXPECT_EQ(p.priority_level_luggage, q.priority_level_luggage);
    EXPECT_EQ(p.priority_level_babystroller, q.priority_level_babystroller);
    EXPECT_EQ(p.priority_level_falldown, q.priority_level_falldown);
    EXPECT_EQ(p.priority_level_child, q.priority_level_child);
    EXPECT_EQ(a.stay_config.duration_phase_i, b.stay_config.duration_phase_i);
    EXPECT_EQ(a.stack_config.duration, b.stack_config.duration);
    EXPECT_EQ(a.stack_config.passenger_count_phase_i, b.stack_config.passenger_count_phase_i);
    EXPECT_EQ(a.stack_config.passenger_count_phase_ii, b.stack_config.passenger_count_phase_ii);
    EXPECT_EQ(a.stack_config.passenger_count_phase_iii, b.stack_config.passenger_count_phase_iii);
    EXPECT_EQ(a.babystroller_config.detect_direction, b.babystroller_config.detect_direction);
    EXPECT_EQ(a.luggage_config.detect_direction, b.luggage_config.detect_direction);
    EXPECT_EQ(a.child_config.height_threshold, b.child_config.height_threshold);
    EXPECT_EQ(a.child_config.stay_duration, b.child_config.stay_duration);
    EXPECT_DOUBLE_EQ(p.last_duration, q.last_duration);
    EXPECT_DOUBLE_EQ(p.silent_duration, q.silent_duration);
    EXPECT_EQ(a.event_log_config.open_log, b.event_log_config.open_log);
    EXPECT_STREQ(a.event_log_config.log_dir_path, b.event_log_config.log_dir_path);
    EXPECT_EQ(a.event_log_config.max_image_count, b.event_log_config.max_image_count);
    const escalator_log_config_t& l = a.log_config;
    const escalator_log_config_t& m = b.log_config;
    EXPECT_EQ(l.open_log, m.open_log);
    EXPECT_EQ(l.open_basic_log, m.open_basic_log);
    EXPECT_EQ(l.open_tracker_log, m.open_tracker_log);
    EXPECT_EQ(l.open_falldown_log, m.open_falldown_log);
    EXPECT_EQ(l.open_stretch_head_log, m.open_stretch_head_log);
    EXPECT_EQ(l.open_babystroller_log, m.open_babystroller_log);
    EXPECT_EQ(l.open_luggage_log, m.open_luggage_log);
    EXPECT_EQ(l.open_child_log, m.open_child_log);
    EXPECT_EQ(l.open_retrograde_log, m.open_retrograde_log);
    EXPECT_EQ(l.open_stay_log, m.open_stay_log);
    EXPECT_EQ(l.open_congestion_log, m.open_congestion_log);
    EXPECT_EQ(l.open_speed_log, m.open_speed_log);
    EXPECT_EQ(l.open_error_log, m.open_error_log);
    EXPECT_EQ(l.open_other_log, m.open_other_log);
}

// Fixture with a temporary directory for the files and the standard output captured during the
// last read.
class TrackParamsTest : public LogCaptureTest {
protected:
    // Reads `path` into track and core, capturing what goes to standard output.
    bool read(const std::string& path, escalator_track_config_t& track, track_core_config_t& core) {
        // The reader takes both the path and an opened storage, so the storage is opened here
        // first.
        cv::FileStorage storage(path, cv::FileStorage::READ);
        EXPECT_TRUE(storage.isOpened()) << path;
        // The closed-print line goes to standard output, not to the captured log, so it is caught
        // separately.
        testing::internal::CaptureStdout();
        bool ok = read_track_config_from_file(path, storage, track, core);
        m_stdout = testing::internal::GetCapturedStdout();
        return ok;
    }
    // A complete file with the master switch on.
    std::string complete_file() {
        escalator_track_config_t track;
        track_core_config_t core;
        fill_track_config(true, 1, track, core);
        // Forces the master switch on, so reading this file keeps printing on.
        track.log_config.open_log = true;
        std::string path = m_dir.file("track_params.yml");
        EXPECT_TRUE(write_track_params(path, track, core));
        return path;
    }

    TempDir m_dir;
    std::string m_stdout;
};

// Printed to standard output once a file's escalator_open_log turns printing off.
const char kClosedLine[] = "confit has closed printf, no output at all.\n";

TEST_F(TrackParamsTest, WrittenFileReadsBackEveryField) {
    struct {
        const char* name;
        const char* file;
        bool first_switch;
        int seed;
    } cases[] = {{"switches from on", "track_params.yml", true, 3},
                 {"switches from off", "track_params.yml", false, 100},
                 {"xml file", "track_params.xml", true, -7}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        escalator_track_config_t written;
        track_core_config_t written_core;
        fill_track_config(tc.first_switch, tc.seed, written, written_core);
        const std::string path = m_dir.file(tc.file);
        ASSERT_TRUE(write_track_params(path, written, written_core));
        // 48 keys: 2 paths, 8 detect switches, 10 priorities, 5 stay and stack numbers, 2
        // directions, 2 child numbers, 2 sequence durations, 3 event-log entries and 14 log
        // switches; an xml name must work like a yml one.
        EXPECT_EQ(config_keys(path).size(), 48u);

        escalator_track_config_t back;
        track_core_config_t back_core;
        // Printing is switched on before each read, so afterwards log_open_print shows the file's
        // own master switch and the closed line appears only when that switch is off.
        log_open_print = true;
        EXPECT_TRUE(read(path, back, back_core));
        expect_same_track_config(written, back);
        EXPECT_STREQ(back_core.background_path, written_core.background_path);
        EXPECT_STREQ(back_core.mask_path, written_core.mask_path);
        EXPECT_EQ(log_open_print, written.log_config.open_log);
        EXPECT_EQ(m_stdout, written.log_config.open_log ? "" : kClosedLine);
    }
}

// With escalator_open_log 0 the read still fails on the absent escalator_open_other_log key, yet
// nothing reaches the log, neither the assertion nor a category or plain line; only the closed
// line is printed. Written back as 1, the same file logs the assertion and the category line.
TEST_F(TrackParamsTest, OpenLogZeroSilencesEveryLibraryLine) {
    const std::string path = complete_file();
    // A later key absent: its assertion would be printed while the switch is on.
    rewrite_config(path, {"escalator_open_log", "escalator_open_other_log"},
                   [](cv::FileStorage& f) { cv::write(f, "escalator_open_log", 0); });
    // The "other" category is switched on, so the master switch alone explains the silence.
    escalator_log_config_t categories;
    categories.open_other_log = true;
    escalator_init_log(categories);

    escalator_track_config_t track;
    track_core_config_t core;
    EXPECT_FALSE(read(path, track, core));
    EXPECT_EQ(m_stdout, kClosedLine);
    EXPECT_FALSE(log_open_print);
    escalator_track_log(ESCALATOR_LOG_TYPE_OTHER, "category line\n");
    track_log("plain line\n");
    EXPECT_EQ(log(), "");

    // The same file with the switch on prints the assertion and the category line.
    rewrite_config(path, {"escalator_open_log"}, [](cv::FileStorage& f) { cv::write(f, "escalator_open_log", 1); });
    EXPECT_FALSE(read(path, track, core));
    EXPECT_EQ(m_stdout, "");
    escalator_track_log(ESCALATOR_LOG_TYPE_OTHER, "category line\n");
    EXPECT_NE(log().find("expression:opencv_get_config_bool_value(in_config_file, \"escalator_open_other_log\", "
                         "in_out_track_config.log_config.open_other_log)"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("category line\n"), std::string::npos);
}

// Without escalator_open_log the record's own open_log is kept and becomes log_open_print; held
// on, the assertion appears twice, held off, once, and the closed line is printed only when held
// off.
TEST_F(TrackParamsTest, AbsentOpenLogAssertsTwiceAndKeepsTheRecordsSwitch) {
    const std::string path = complete_file();
    rewrite_config(path, {"escalator_open_log"});
    const std::string assertion =
        "expression:opencv_get_config_bool_value(in_config_file, \"escalator_open_log\", "
        "in_out_track_config.log_config.open_log)";
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "record held on" : "record held off");
        clear_log();
        log_open_print = true;
        escalator_track_config_t track;
        track.log_config.open_log = held;
        track_core_config_t core;
        EXPECT_FALSE(read(path, track, core));
        EXPECT_EQ(track.log_config.open_log, held);
        EXPECT_EQ(log_open_print, held);
        // The first assertion is printed under the switch as it was; the second
        // only when the record keeps it on.
        EXPECT_EQ(count_of(log(), assertion), held ? 2u : 1u) << log();
        EXPECT_EQ(m_stdout, held ? "" : kClosedLine);
    }
}

// For each removed key the field keeps its preset value and one assertion naming that read call is
// logged, while the other fields take the seed-1 values: retrograde 5, entrance stay 1, silent
// duration 1 + 1e-7, the event directory "/log/events-1/" and detect_stay true, the first
// alternating switch.
TEST_F(TrackParamsTest, AbsentKeyKeepsItsFieldAndLogsTheReadCall) {
    struct {
        const char* key;
        const char* expression;
    } cases[] = {
        {"escalator_priority_retrograde",
         "opencv_get_config_int_value(in_config_file, \"escalator_priority_retrograde\", retrogradew_priority)"},
        {"escalator_priority_entrance_stay",
         "opencv_get_config_int_value(in_config_file, \"escalator_priority_entrance_stay\", "
         "entrance_stay_priority)"},
        {"escalator_sequence_silent_duration",
         "opencv_get_config_double_value(in_config_file, \"escalator_sequence_silent_duration\", "
         "in_out_track_config.sequence_config.silent_duration)"},
        {"escalator_log_event_dir_path",
         "opencv_get_config_string_value(in_config_file, \"escalator_log_event_dir_path\", "
         "in_out_track_config.event_log_config.log_dir_path, "
         "sizeof(in_out_track_config.event_log_config.log_dir_path))"},
        {"escalator_detect_stay",
         "opencv_get_config_bool_value(in_config_file, \"escalator_detect_stay\", "
         "in_out_track_config.stay_config.detect_stay)"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.key);
        const std::string copy = m_dir.file(std::string(tc.key) + ".yml");
        // complete_file writes track_params.yml each time; renaming it to a per-key name gives
        // every case its own complete file before one key is removed.
        ASSERT_EQ(rename(complete_file().c_str(), copy.c_str()), 0);
        rewrite_config(copy, {tc.key});
        clear_log();
        escalator_track_config_t track;
        // Presets that no file value equals, so a kept value can be told apart from a read one.
        track.sequence_config.priority_level_retrograde = static_cast<event_priority_level_t>(42);
        track.sequence_config.priority_level_entrance_stay = static_cast<event_priority_level_t>(43);
        track.sequence_config.silent_duration = 4.5;
        strcpy(track.event_log_config.log_dir_path, "kept");
        track.stay_config.detect_stay = false;
        track_core_config_t core;
        EXPECT_FALSE(read(copy, track, core));
        EXPECT_EQ(count_of(log(), std::string("expression:") + tc.expression + ", line:"), 1u) << log();
        EXPECT_EQ(count_of(log(), "failed.\n"), 1u) << log();
        // tc.key and cases[i].key are compared as pointers, which match only in that very case.
        EXPECT_EQ(track.sequence_config.priority_level_retrograde, tc.key == cases[0].key ? 42 : 1 + 4);
        EXPECT_EQ(track.sequence_config.priority_level_entrance_stay, tc.key == cases[1].key ? 43 : 1);
        EXPECT_DOUBLE_EQ(track.sequence_config.silent_duration, tc.key == cases[2].key ? 4.5 : 1 + 1e-7);
        EXPECT_STREQ(track.event_log_config.log_dir_path, tc.key == cases[3].key ? "kept" : "/log/events-1/");
        EXPECT_EQ(track.stay_config.detect_stay, tc.key == cases[4].key ? false : true);
    }
}

// Lengths 254 and 255 read back whole, while 256 and 300 are cut to 255 characters; removing both
// path keys empties the two fields, logs nothing and still lets the read succeed.
TEST_F(TrackParamsTest, PathsAreCutTo255AndEmptyWhenAbsent) {
    const std::string path = complete_file();
    const std::string long_path = "/" + std::string(299, 'p');
    for (size_t length : {size_t(254), size_t(255), size_t(256), size_t(300)}) {
        SCOPED_TRACE(length);
        // Replaces the background path with the first `length` characters of a 300-character path.
        rewrite_config(path, {"background_image_path"}, [&](cv::FileStorage& f) {
            cv::write(f, "background_image_path", long_path.substr(0, length));
        });
        escalator_track_config_t track;
        track_core_config_t core;
        EXPECT_TRUE(read(path, track, core));
        EXPECT_EQ(std::string(core.background_path), long_path.substr(0, std::min<size_t>(length, 255)));
    }
    rewrite_config(path, {"background_image_path", "mask_image_path"});
    escalator_track_config_t track;
    track_core_config_t core;
    strcpy(core.background_path, "old");
    strcpy(core.mask_path, "old");
    clear_log();
    EXPECT_TRUE(read(path, track, core));
    EXPECT_STREQ(core.background_path, "");
    EXPECT_STREQ(core.mask_path, "");
    EXPECT_EQ(log(), "");
}

// A file with only an unrelated key gives 47 failures: each of the 46 track keys fails once and
// escalator_open_log, held on by the record, fails a second time, while the two absent paths add
// none. Every track field keeps its value and the paths are emptied.
TEST_F(TrackParamsTest, StorageWithoutKeysMakes47AssertionsAndKeepsFields) {
    const std::string path = m_dir.file("other.yml");
    {
        cv::FileStorage f(path, cv::FileStorage::WRITE);
        cv::write(f, "unrelated", 1);
    }
    escalator_track_config_t track;
    track_core_config_t core;
    fill_track_config(true, 9, track, core);
    track.log_config.open_log = true;
    const escalator_track_config_t before = track;
    EXPECT_FALSE(read(path, track, core));
    EXPECT_EQ(count_of(log(), "failed.\n"), 47u);
    expect_same_track_config(before, track);
    EXPECT_STREQ(core.background_path, "");
    EXPECT_STREQ(core.mask_path, "");
}

// A path inside a directory that does not exist cannot be opened for writing, so the write fails
// and logs the open-call assertion.
TEST_F(TrackParamsTest, UnwritableFileFailsWithTheOpenAssertion) {
    escalator_track_config_t track;
    track_core_config_t core;
    EXPECT_FALSE(write_track_params(m_dir.file("missing/track_params.yml"), track, core));
    EXPECT_NE(log().find("expression:opencv_open_config_file(config_file_path, cv::FileStorage::WRITE, "
                         "track_config_file), line:"),
              std::string::npos)
        << log();
}

}  // namespace
