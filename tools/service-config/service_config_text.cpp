/*
 * Builds the detection service's configuration text from a flat list of leaf records.
 * DefaultRecords supplies the starting list, and Drop, SetType and SetValue edit it in place.
 * ApplyEdit maps one command-line option onto one of those edits, and Compose turns the list into
 * nested module and container elements. A record's path carries the nesting: the first segment
 * names the module, the last names the leaf, and any segments between name containers. Compose
 * follows list order, so records of one module or container must sit next to each other to share
 * one element; SetValue inserts new records beside their relatives for this reason.
 */
#include "service_config_text.h"

#include <algorithm>
#include <utility>

namespace service_config {

namespace {

// Cuts at every '/' and keeps empty pieces: "a/b/c" gives {"a","b","c"}, "a" gives {"a"}, "a/"
// gives {"a",""}, and "" gives {""}.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        const size_t slash = path.find('/', from);
        parts.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return parts;
}

// True only for a strict descendant. The path must be longer than the container, begin with it,
// and have '/' right after it. "stream_center/kdu_config_1/kdu_ip" is inside
// "stream_center/kdu_config_1". "stream_center/kdu_config_10/x" is not, because '0' follows the
// prefix. A path equal to the container is not inside it either.
bool Inside(const std::string& path, const std::string& container) {
    return path.size() > container.size() && path.compare(0, container.size(), container) == 0 &&
           path[container.size()] == '/';
}

// Two blanks per level, so level 3 gives six blanks.
std::string Indent(size_t level) { return std::string(level * 2, ' '); }

}  // namespace

// List order is file order: Compose writes records in this sequence and groups adjacent ones into
// modules and containers.
std::vector<Record> DefaultRecords() {
    std::vector<Record> r = {
        {"common_config/netcard_name", "string", "lo"},
        {"common_config/application_name", "string", "palk"},
        {"common_config/local_heartbeat_socket_addr", "string", "127.0.0.1"},
        {"common_config/local_heartbeat_socket_port", "integer", "0"},
        {"common_config/daemon_listen_socket_addr", "string", "127.0.0.1"},
        {"common_config/daemon_listen_socket_port", "integer", "19500"},
        {"common_config/local_heartbeat_interval_in_second", "integer", "1"},
        {"control_center/serial_number", "string", "PALK-0001"},
        {"control_center/vendor_name", "string", "tovrane"},
        {"control_center/save_infer_image", "integer", "0"},
        {"control_center/log_level", "integer", "1"},
        {"control_center/test_mode", "integer", "0"},
        {"stream_center/local_network_config/local_ip", "string", "127.0.0.1"},
        {"stream_center/local_network_config/local_stip_port", "integer", "18000"},
        {"stream_center/kdu_number", "integer", "1"},
        {"stream_center/kdu_config_1/kdu_ip", "string", "127.0.0.1"},
        {"stream_center/kdu_config_1/kdu_stip_port", "integer", "18100"},
        {"stream_center/kdu_config_1/kdu_btm_port", "integer", "18200"},
        {"stream_center/kdu_config_1/terminal_type", "integer", "0"},
        {"stream_center/kdu_config_1/mute_audio", "integer", "0"},
        {"stream_center/palk_bstm_port", "integer", "18300"},
        {"stream_center/work_mode", "integer", "0"},
        {"stream_center/master_slave_config/slave_ip", "string", "127.0.0.1"},
        {"stream_center/master_slave_config/slave_port", "integer", "18400"},
        {"stream_center/master_slave_config/slave_connected", "integer", "0"},
        {"stream_center/data_collecter/enable_data_collect", "integer", "0"},
        {"stream_center/data_collecter/file_root_name", "string", "/userdata/data_collecter/palk.dat"},
        {"stream_center/data_collecter/buffer_size_in_megabyte", "integer", "16"},
        {"stream_center/data_collecter/save_file_interval_in_second", "integer", "600"},
        {"stream_center/data_collecter/start_time", "string", "0:0"},
        {"stream_center/data_collecter/end_time", "string", "0:0"},
        {"stream_center/support_low_level_alarm_cover_area_alarm", "integer", "0"},
        {"stream_center/audio_device_name", "string", "default"},
        {"stream_center/audio_format", "integer", "1"},
        {"stream_center/audio_sampling_frequency", "integer", "16000"},
        {"stream_center/audio_channel", "integer", "1"},
        {"stream_center/audio_file_number", "integer", "2"},
        {"stream_center/audio_file_list/audio_file1", "string", "alarm_1.wav"},
        {"stream_center/audio_file_list/audio_file2", "string", "alarm_2.wav"},
        {"stream_center/audio_repeat_times/audio_type1", "integer", "1"},
        {"stream_center/audio_repeat_times/audio_type2", "integer", "2"},
    };
    static const char* const kTimers[22] = {
        "timer_timeout_baby_stroller_phase_iii", "timer_timeout_fall_down_phase_i",
        "timer_timeout_fall_down_phase_ii",      "timer_timeout_exit_stack_phase_iii",
        "timer_timeout_wrong_direction",         "timer_timeout_strentch_head_phase_ii",
        "timer_timeout_entrance_stack_phase_ii", "timer_timeout_exit_stack_phase_ii",
        "timer_timeout_child_stay",              "timer_timeout_child_phase_i",
        "timer_timeout_child_phase_ii",          "timer_timeout_entrance_stack_phase_i",
        "timer_timeout_exit_stack_phase_i",      "timer_timeout_strentch_head_phase_i",
        "timer_timeout_entrance_stay_phase_i",   "timer_timeout_entrance_stay_phase_ii",
        "timer_timeout_exit_stay_phase_i",       "timer_timeout_exit_stay_phase_ii",
        "timer_timeout_baby_stroller_phase_i",   "timer_timeout_baby_stroller_phase_ii",
        "timer_timeout_luggage_phase_i",         "timer_timeout_luggage_phase_ii",
    };
    // Appends 22 timer leaves under one container, each holding its slot number k + 5. The first
    // name gets 5 and the last gets 26.
    for (int k = 0; k < 22; ++k) {
        r.push_back({std::string("stream_center/alarm_event_timer_timeout_in_second/") + kTimers[k], "integer",
                     std::to_string(k + 5)});
    }
    return r;
}

// Matches the exact path and also everything inside it as a container. Dropping
// "stream_center/kdu_config_1" removes its five leaves. Success is judged only by whether the list
// got shorter.
bool Drop(std::vector<Record>& records, const std::string& path) {
    const size_t before = records.size();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const Record& r) { return r.Path == path || Inside(r.Path, path); }),
                  records.end());
    return records.size() != before;
}

// Changes only the first record whose path matches exactly; containers are not records, so a
// container path finds nothing.
bool SetType(std::vector<Record>& records, const std::string& path, const std::string& type) {
    for (Record& r : records) {
        if (r.Path == path) {
            r.Type = type;
            return true;
        }
    }
    return false;
}

void SetValue(std::vector<Record>& records, const std::string& path, const std::string& value) {
    for (Record& r : records) {
        if (r.Path == path) {
            r.Value = value;
            return;
        }
    }
    // Behind the last record that shares the longest container prefix.
    std::string container = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    size_t at = records.size();
    // Widens the container one segment per pass until some record lies inside it. For
    // "control_center/new_flag", the last record inside "control_center" is test_mode at index 11,
    // so the new record goes to index 12, ahead of the stream_center records. For
    // "stream_center/kdu_config_2/x", nothing lies inside kdu_config_2, so the search widens to
    // "stream_center". An unknown module finds nothing and stops at its single segment, so the
    // record is appended.
    while (!container.empty()) {
        for (size_t i = records.size(); i-- > 0;) {
            if (Inside(records[i].Path, container)) {
                at = i + 1;
                break;
            }
        }
        if (at != records.size() || container.find('/') == std::string::npos) break;
        container = container.substr(0, container.rfind('/'));
    }
    // New records are always typed "string"; a later "--type" edit can change that.
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), Record{path, "string", value});
}

bool ApplyEdit(std::vector<Record>& records, const std::string& option, const std::string& argument,
               std::string* error) {
    // Writes the reason only when the caller passed somewhere to put it, and always yields false,
    // so "call || fail(...)" returns false with the reason set.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    // "--drop" takes a bare path, with no '=' split, and without the module/record check applied
    // below.
    if (option == "--drop") {
        return Drop(records, argument) || fail("no record " + argument);
    }
    // Splits at the first '=', so a value may itself hold '=' or be empty ("a/b=" sets an empty
    // value). A leading '=' leaves no path and is refused.
    const size_t eq = argument.find('=');
    if (eq == std::string::npos || eq == 0) return fail(option + " needs PATH=VALUE");
    const std::string path = argument.substr(0, eq);
    const std::string value = argument.substr(eq + 1);
    if (path.find('/') == std::string::npos) return fail("a path is <module>/<record>: " + path);
    // Only these three type names are accepted; other text is rejected before the record is looked
    // up.
    if (option == "--type") {
        if (value != "integer" && value != "string" && value != "double") return fail("unknown type " + value);
        return SetType(records, path, value) || fail("no record " + path);
    }
    if (option == "--set") {
        SetValue(records, path, value);
        return true;
    }
    // The option is checked after the argument, so an unknown option with a malformed argument
    // reports the PATH=VALUE message instead.
    return fail("unknown option " + option);
}

std::string Compose(const std::vector<Record>& records) {
    std::string out = "<cd_configurations name=palk>\r\n  <configuration name=default_configuration>\r\n";
    std::string module;
    std::vector<std::string> open;  // containers open inside the module
    // Pops containers until `depth` remain and closes each at the indentation it was opened with.
    // Popping first makes open.size() the closed container's own depth.
    auto close_to = [&](size_t depth) {
        while (open.size() > depth) {
            open.pop_back();
            out += Indent(3 + open.size()) + "</record>\r\n";
        }
    };
    for (const Record& r : records) {
        std::vector<std::string> parts = Split(r.Path);
        // A path without '/' has no leaf under a module and is left out of the text.
        if (parts.size() < 2) continue;
        // A new module first closes every open container and the previous module. A module that
        // appears again after another one is therefore written as a second module element.
        if (parts[0] != module) {
            close_to(0);
            if (!module.empty()) out += "    </module>\r\n";
            module = parts[0];
            out += "    <module name=" + module + ">\r\n";
        }
        // The segments between module and leaf are the containers this leaf needs. Containers
        // shared with the open stack stay open; deeper ones are closed and the rest opened. After
        // "stream_center/kdu_config_1/mute_audio", open is {kdu_config_1}. For
        // "stream_center/palk_bstm_port", common is 0, so kdu_config_1 closes at six blanks before
        // the leaf is written at the same level.
        const std::vector<std::string> containers(parts.begin() + 1, parts.end() - 1);
        size_t common = 0;
        while (common < open.size() && common < containers.size() && open[common] == containers[common]) ++common;
        close_to(common);
        for (size_t i = common; i < containers.size(); ++i) {
            out += Indent(3 + open.size()) + "<record name=" + containers[i] + " type=container>\r\n";
            open.push_back(containers[i]);
        }
        // Type and value are written as they stand, with no quoting, into an element that is
        // opened and closed on one line.
        out += Indent(3 + open.size()) + "<record name=" + parts.back() + " type=" + r.Type + " value=" + r.Value +
               "></record>\r\n";
    }
    // Closes whatever the last record left open, then the last module if any record was written.
    close_to(0);
    if (!module.empty()) out += "    </module>\r\n";
    out += "  </configuration>\r\n</cd_configurations>\r\n";
    return out;
}

std::string ComposeWith(const std::vector<std::pair<std::string, std::string>>& edits) {
    std::vector<Record> records = DefaultRecords();
    for (const auto& e : edits) {
        // Each edit's result is ignored. A failing edit leaves the list as it was, and the
        // following edits still apply, in order.
        ApplyEdit(records, e.first, e.second, nullptr);
    }
    return Compose(records);
}

}  // namespace service_config
