#pragma once
// Reader of the recorder's data files ("DAT" files); their layout, shared with the
// recorder, is in data_file_format.h.
//
// The parser never trusts a length from the file: everything is checked against
// the bytes that are there, so damaged and unfinished files give a report with
// the problems found instead of a crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data_file_format.h"

namespace palk {
namespace datafile {

struct FileHeader {
    std::string magic;    // 8 bytes as stored
    std::string version;  // 8 bytes as stored
    uint64_t total_length = 0;
    std::string model_name1;  // up to the first zero byte (64 characters at most)
    std::string model_name2;
    uint64_t record_count = 0;
    uint64_t index_offset = 0;
};

struct RecordHeader {
    int16_t main_type = 0;
    int16_t sub_type = 0;
    int32_t reserved1 = 0;
    uint64_t time = 0;  // milliseconds since the epoch
    uint32_t length = 0;
    int32_t reserved2 = 0;
};

struct Record {
    uint64_t offset = 0;  // of the record header in the file
    RecordHeader header;
    const uint8_t* payload = nullptr;  // points into the parsed bytes
    size_t payload_size = 0;           // == header.length
};

struct IndexEntry {
    uint64_t time = 0;
    uint64_t file_offset = 0;
};

struct ParsedFile {
    bool header_present = false;  // at least 208 bytes
    FileHeader header;
    bool closed = false;        // the header's length fields were written
    bool has_end_tag = false;
    std::vector<Record> records;     // walked from offset 208
    std::vector<IndexEntry> index;   // read from the header's index offset
    std::vector<std::string> problems;  // every broken invariant, one line each
    bool ok() const { return problems.empty(); }
};

// Parses a whole file held in memory. `data` must stay alive while the result's
// records are used.
ParsedFile Parse(const uint8_t* data, size_t size);

// Reads a file into `bytes`; false with `error` set when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Payloads -----------------------------------------------------------------

struct ImagePayload {
    int16_t channel = 0, type = 0, width = 0, height = 0, bit_width = 0, quality = 0;
    int32_t reserved1 = 0;
    uint64_t timestamp = 0, sequence = 0;
    uint64_t reserved2[2] = {0, 0};
    int32_t reserved3 = 0;
    int32_t data_length = 0;
    const uint8_t* data = nullptr;
};

struct DetectionBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0, type = 0;
    float confidence = 0;
    uint64_t reserved[2] = {0, 0};
};
struct DetectionPayload {
    int16_t channel = 0, reserved1 = 0;
    int32_t reserved2 = 0;
    uint64_t sequence = 0;
    uint64_t count = 0;
    std::vector<DetectionBox> boxes;
};

struct TrackObject {
    int64_t id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    double vx = 0, vy = 0;
    int32_t height = 0, type = 0;
};
struct TrackObjectsPayload {
    int16_t channel = 0, reserved1 = 0;
    int32_t reserved2 = 0;
    uint64_t count = 0;
    std::vector<TrackObject> objects;
};

struct TrackConfigPayload {
    int16_t channel = 0, reserved1 = 0;
    int32_t data_length = 0;
    const uint8_t* data = nullptr;
};

struct AlarmPayload {
    int16_t channel = 0, reserved1 = 0;
    int32_t reserved2 = 0;
    int16_t trigger_alarm_type = 0, current_alarm_type = 0, alarm_action = 0, voice_index = 0;
    uint64_t trigger_time = 0;
    bool reserved_zero = true;
};

struct RemoteCommandPayload { int16_t operation_type = 0; bool reserved_zero = true; };
struct EscalatorOperationPayload { int16_t channel = 0, operation_type = 0; int32_t reserved = 0; };
struct TimerOperationPayload { int16_t channel = 0, timer_type = 0, operation_type = 0, reserved1 = 0; bool reserved_zero = true; };
struct MonitorInputPayload { uint64_t channel1_sn = 0, channel2_sn = 0; int32_t reserved1 = 0, reserved2 = 0; };

// Each decoder checks the record's kind and that the payload has exactly the size
// its fields say; false with `error` set otherwise.
bool DecodeImage(const Record& r, ImagePayload* out, std::string* error);
bool DecodeDetections(const Record& r, DetectionPayload* out, std::string* error);
bool DecodeTrackObjects(const Record& r, TrackObjectsPayload* out, std::string* error);
bool DecodeTrackConfig(const Record& r, TrackConfigPayload* out, std::string* error);
bool DecodeAlarm(const Record& r, AlarmPayload* out, std::string* error);
bool DecodeRemoteCommand(const Record& r, RemoteCommandPayload* out, std::string* error);
bool DecodeEscalatorOperation(const Record& r, EscalatorOperationPayload* out, std::string* error);
bool DecodeTimerOperation(const Record& r, TimerOperationPayload* out, std::string* error);
bool DecodeMonitorInput(const Record& r, MonitorInputPayload* out, std::string* error);

// Kind name of a record ("DepthImage", "DeepLearningObjectInfo", ...), or "unknown".
std::string KindName(int16_t main_type, int16_t sub_type);

// One line describing a record's payload (its fields), or the decode error.
std::string DescribePayload(const Record& r);

// What a user gets out of one record: the image bytes of an image record (a
// disparity record decompressed to Width x Height x BitWidth/8 bytes), the
// configuration bytes of a configuration record, the payload itself otherwise.
bool ExtractRecord(const Record& r, std::vector<uint8_t>* out, std::string* error);

}  // namespace datafile
}  // namespace palk
