#pragma once

// The detection service's configuration file "default_palk_config.xml", composed as
// text: every record the service reads (common settings and daemon heartbeat), with
// values for a single board on this machine, and edits that drop a record, change its
// type or set its value. The text is composed here rather than through the store's
// writer, which refuses lines over 4,095 bytes: tests need longer values.

#include <string>
#include <vector>

namespace service_config {

// One leaf record. Path: "<module>/<record>", the record part may hold "/" for
// records inside container records ("stream_center/kdu_config_1/kdu_ip").
struct Record {
    std::string Path;
    std::string Type;  // "integer", "string" or "double"
    std::string Value;
};

// Every record of the configuration "default_configuration", in file order. The
// alarm-event timers hold their slot numbers (5 to 26); two audio entries.
std::vector<Record> DefaultRecords();

// Removes the record at Path, or every record inside the container Path; false
// when nothing matched.
bool Drop(std::vector<Record>& records, const std::string& path);
// Changes the type of the record at Path; false when there is none.
bool SetType(std::vector<Record>& records, const std::string& path, const std::string& type);
// Sets the value of the record at Path; a record that does not exist is added as a
// string record behind the last record of its container (or of its module).
void SetValue(std::vector<Record>& records, const std::string& path, const std::string& value);

// Applies one edit in the command-line form: "--drop PATH", "--type PATH=TYPE" or
// "--set PATH=VALUE". False, with a reason in `error`, for anything else.
bool ApplyEdit(std::vector<Record>& records, const std::string& option, const std::string& argument,
               std::string* error);

// The whole file text (CR LF line ends, two blanks of indentation per level).
std::string Compose(const std::vector<Record>& records);

// DefaultRecords with the edits applied, composed.
std::string ComposeWith(const std::vector<std::pair<std::string, std::string>>& edits);

}  // namespace service_config
