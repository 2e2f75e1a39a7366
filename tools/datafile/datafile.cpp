#include "datafile.h"

#include "fastlz.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace palk {
namespace datafile {

namespace {

// Big-endian reader over a byte range; a read past the end is a caller bug, so
// every caller checks the size first.
struct BE {
    const uint8_t* p;
    uint64_t u(size_t off, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p[off + i];
        return v;
    }
    uint16_t u16(size_t off) const { return uint16_t(u(off, 2)); }
    int16_t i16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u32(size_t off) const { return uint32_t(u(off, 4)); }
    int32_t i32(size_t off) const { return int32_t(u32(off)); }
    uint64_t u64(size_t off) const { return u(off, 8); }
    float f32(size_t off) const {
        uint32_t bits = u32(off);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    double f64(size_t off) const {
        uint64_t bits = u64(off);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
};

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

std::string FieldText(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

bool Expect(const Record& r, int16_t main, int16_t sub, std::string* error) {
    if (r.header.main_type != main || r.header.sub_type != sub) {
        return Fail(error, "record is " + KindName(r.header.main_type, r.header.sub_type) +
                               ", not " + KindName(main, sub));
    }
    return true;
}

bool IsImageSubType(int16_t sub) {
    return (sub >= kLeftCorrectGrayImage && sub <= kDepthImage) || sub == kExtraRgbImage;
}

std::string Hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Checks one record's payload against its kind: the sizes its fields give and
// that every reserved field is zero. Returns an empty text when all is well.
std::string CheckPayload(const Record& r) {
    std::string err;
    const int16_t main = r.header.main_type, sub = r.header.sub_type;
    if (main == kMainBase) {
        if (IsImageSubType(sub)) {
            ImagePayload p;
            if (!DecodeImage(r, &p, &err)) return err;
            if (p.reserved1 || p.reserved2[0] || p.reserved2[1] || p.reserved3) return "reserved image fields are not zero";
            return "";
        }
        if (sub == kEscalatorWorkStatus) {
            return r.payload_size <= 16 ? "" : "work status of " + std::to_string(r.payload_size) + " bytes (at most 16)";
        }
        return "unknown base sub type " + std::to_string(sub);
    }
    if (main != kMainExtent) return "unknown main type " + std::to_string(main);
    switch (sub) {
        case kObjectTrackConfig: {
            TrackConfigPayload p;
            if (!DecodeTrackConfig(r, &p, &err)) return err;
            return p.reserved1 ? "reserved configuration field is not zero" : "";
        }
        case kObjectTrackObjectInfo: {
            TrackObjectsPayload p;
            if (!DecodeTrackObjects(r, &p, &err)) return err;
            return (p.reserved1 || p.reserved2) ? "reserved tracked-object fields are not zero" : "";
        }
        case kDeepLearningObjectInfo: {
            DetectionPayload p;
            if (!DecodeDetections(r, &p, &err)) return err;
            if (p.reserved1 || p.reserved2) return "reserved detection fields are not zero";
            for (size_t i = 0; i < p.boxes.size(); ++i) {
                if (p.boxes[i].reserved[0] || p.boxes[i].reserved[1]) {
                    return "reserved bytes of box " + std::to_string(i) + " are not zero";
                }
            }
            return "";
        }
        case kAlarmInfo: {
            AlarmPayload p;
            if (!DecodeAlarm(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved alarm fields are not zero";
        }
        case kRemoteControlOperation: {
            RemoteCommandPayload p;
            if (!DecodeRemoteCommand(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved command fields are not zero";
        }
        case kEscalatorOperation: {
            EscalatorOperationPayload p;
            if (!DecodeEscalatorOperation(r, &p, &err)) return err;
            return p.reserved ? "reserved operation field is not zero" : "";
        }
        case kTimerOperation: {
            TimerOperationPayload p;
            if (!DecodeTimerOperation(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved timer fields are not zero";
        }
        case kObjectTrackMonitorInputSN: {
            MonitorInputPayload p;
            if (!DecodeMonitorInput(r, &p, &err)) return err;
            return (p.reserved1 || p.reserved2) ? "reserved frame-pair fields are not zero" : "";
        }
        default:
            return "unknown extent sub type " + std::to_string(sub);
    }
}

}  // namespace

std::string KindName(int16_t main, int16_t sub) {
    static const char* const kBase[] = {
        "LeftCorrectGrayImage", "RightCorrectGrayImage", "LeftCorrectYuvImage", "RightCorrectYuvImage",
        "LeftCorrectH264Image", "RightCorrectH264Image", "LeftCorrectRgbImage", "RightCorrectRgbImage",
        "DepthImage", "EscalatorWorkStatus", "ExtraRgbImage"};
    static const char* const kExtent[] = {
        "ObjectTrackConfig", "ObjectTrackObjectInfo", "DeepLearningObjectInfo", "AlarmInfo",
        "RemoteControlOperation", "EscalatorOperation", "TimerOperation", "ObjectTrackMonitorInputSN"};
    if (main == kMainBase && sub >= 0 && sub < kBaseEnd) return kBase[sub];
    if (main == kMainExtent && sub >= 0 && sub < kExtentEnd) return kExtent[sub];
    return "unknown(" + std::to_string(main) + "/" + std::to_string(sub) + ")";
}

ParsedFile Parse(const uint8_t* data, size_t size) {
    ParsedFile pf;
    auto problem = [&pf](const std::string& s) { pf.problems.push_back(s); };
    if (size < kHeaderSize) {
        problem("file is " + std::to_string(size) + " bytes, shorter than the 208-byte header");
        return pf;
    }
    BE be{data};
    pf.header_present = true;
    FileHeader& h = pf.header;
    h.magic.assign(reinterpret_cast<const char*>(data), 8);
    h.version.assign(reinterpret_cast<const char*>(data + 8), 8);
    h.total_length = be.u64(16);
    h.model_name1 = FieldText(data + 24, kModelNameSize);
    h.model_name2 = FieldText(data + 88, kModelNameSize);
    h.record_count = be.u64(192);
    h.index_offset = be.u64(200);
    if (h.magic != kMagic) problem("magic is not \"qelvohdr\"");
    if (h.version != kVersion) problem("format version is not \"20220704\"");
    for (int m = 0; m < 2; ++m) {
        const uint8_t* f = data + 24 + 64 * m;
        size_t len = (m == 0 ? h.model_name1 : h.model_name2).size();
        if (len < kModelNameSize && !AllZero(f + len, kModelNameSize - len)) {
            problem("model name " + std::to_string(m + 1) + " has bytes after its terminator");
        }
    }
    if (!AllZero(data + 152, 40)) problem("reserved header bytes 152 to 191 are not zero");

    pf.closed = h.total_length != 0 && h.index_offset != 0;
    if (!pf.closed) {
        problem("file was not closed (total length " + std::to_string(h.total_length) + ", index offset " +
                std::to_string(h.index_offset) + ")");
    }
    bool index_in_file = pf.closed && h.index_offset >= kHeaderSize && h.index_offset <= size;
    if (pf.closed && !index_in_file) {
        problem("index offset " + std::to_string(h.index_offset) + " lies outside the records area (208 to " +
                std::to_string(size) + ")");
    }

    // Records, from 208 up to the index (or the end of an unfinished file).
    const uint64_t end = index_in_file ? h.index_offset : size;
    uint64_t pos = kHeaderSize;
    while (pos < end) {
        if (end - pos < kRecordHeaderSize) {
            problem("record at " + std::to_string(pos) + ": header cut short (" + std::to_string(end - pos) +
                    " bytes before " + (index_in_file ? "the index" : "the end") + ")");
            break;
        }
        Record r;
        r.offset = pos;
        r.header.main_type = be.i16(pos);
        r.header.sub_type = be.i16(pos + 2);
        r.header.reserved1 = be.i32(pos + 4);
        r.header.time = be.u64(pos + 8);
        r.header.length = be.u32(pos + 16);
        r.header.reserved2 = be.i32(pos + 20);
        if (r.header.length > end - pos - kRecordHeaderSize) {
            problem("record at " + std::to_string(pos) + ": payload of " + std::to_string(r.header.length) +
                    " bytes runs past " + (index_in_file ? "the index" : "the end of the file"));
            break;
        }
        r.payload = data + pos + kRecordHeaderSize;
        r.payload_size = r.header.length;
        const std::string where = "record " + std::to_string(pf.records.size()) + " at " + std::to_string(pos) + ": ";
        if (r.header.reserved1 || r.header.reserved2) problem(where + "reserved header fields are not zero");
        std::string err = CheckPayload(r);
        if (!err.empty()) problem(where + err);
        pf.records.push_back(r);
        pos += kRecordHeaderSize + r.header.length;
    }

    if (!index_in_file) return pf;

    // Index and end tag.
    const uint64_t room = (size - h.index_offset) / kIndexEntrySize;
    uint64_t n = h.record_count;
    if (n != pf.records.size()) {
        problem("record count " + std::to_string(n) + " differs from the " + std::to_string(pf.records.size()) +
                " records found");
    }
    if (n > room) {
        problem("index of " + std::to_string(n) + " entries runs past the end of the file");
        n = room;
    }
    for (uint64_t i = 0; i < n; ++i) {
        size_t off = size_t(h.index_offset + i * kIndexEntrySize);
        pf.index.push_back(IndexEntry{be.u64(off), be.u64(off + 8)});
    }
    for (size_t i = 0; i < pf.index.size() && i < pf.records.size(); ++i) {
        if (pf.index[i].file_offset != pf.records[i].offset) {
            problem("index entry " + std::to_string(i) + " points at " + std::to_string(pf.index[i].file_offset) +
                    ", record " + std::to_string(i) + " is at " + std::to_string(pf.records[i].offset));
        }
        if (pf.index[i].time != pf.records[i].header.time) {
            problem("index entry " + std::to_string(i) + " time " + std::to_string(pf.index[i].time) +
                    " differs from its record's " + std::to_string(pf.records[i].header.time));
        }
    }
    if (n == h.record_count) {
        uint64_t tag = h.index_offset + n * kIndexEntrySize;
        if (size - tag >= kEndTagSize && std::memcmp(data + tag, kEndTag, kEndTagSize) == 0) {
            pf.has_end_tag = true;
        } else {
            problem("end tag \"qelvomar\" missing at " + std::to_string(tag));
        }
        uint64_t expect = tag + kEndTagSize;
        if (h.total_length != expect) {
            problem("total length " + std::to_string(h.total_length) + " differs from index offset + 16 x count + 8 = " +
                    std::to_string(expect));
        }
    }
    if (h.total_length != size) {
        problem("total length " + std::to_string(h.total_length) + " differs from the file's " + std::to_string(size) +
                " bytes");
    }
    return pf;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(error, "cannot open " + path);
    f.seekg(0, std::ios::end);
    std::streamoff len = f.tellg();
    if (len < 0) return Fail(error, "cannot size " + path);
    f.seekg(0);
    bytes->resize(size_t(len));
    if (len > 0 && !f.read(reinterpret_cast<char*>(bytes->data()), len)) return Fail(error, "cannot read " + path);
    return true;
}

bool DecodeImage(const Record& r, ImagePayload* out, std::string* error) {
    if (r.header.main_type != kMainBase || !IsImageSubType(r.header.sub_type)) {
        return Fail(error, "record is " + KindName(r.header.main_type, r.header.sub_type) + ", not an image");
    }
    if (r.payload_size < 56) return Fail(error, "image record of " + std::to_string(r.payload_size) + " bytes (at least 56)");
    BE be{r.payload};
    ImagePayload p;
    p.channel = be.i16(0);
    p.type = be.i16(2);
    p.width = be.i16(4);
    p.height = be.i16(6);
    p.bit_width = be.i16(8);
    p.quality = be.i16(10);
    p.reserved1 = be.i32(12);
    p.timestamp = be.u64(16);
    p.sequence = be.u64(24);
    p.reserved2[0] = be.u64(32);
    p.reserved2[1] = be.u64(40);
    p.reserved3 = be.i32(48);
    p.data_length = be.i32(52);
    if (p.data_length < 0 || uint64_t(p.data_length) + 56 != r.payload_size) {
        return Fail(error, "image data length " + std::to_string(p.data_length) + " does not match the record length " +
                               std::to_string(r.payload_size) + " - 56");
    }
    p.data = r.payload + 56;
    *out = p;
    return true;
}

bool DecodeDetections(const Record& r, DetectionPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kDeepLearningObjectInfo, error)) return false;
    if (r.payload_size < 24) return Fail(error, "detection record of " + std::to_string(r.payload_size) + " bytes (at least 24)");
    BE be{r.payload};
    DetectionPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.reserved2 = be.i32(4);
    p.sequence = be.u64(8);
    p.count = be.u64(16);
    if (p.count > (r.payload_size - 24) / 40 || 24 + 40 * p.count != r.payload_size) {
        return Fail(error, "detection record of " + std::to_string(r.payload_size) + " bytes for " +
                               std::to_string(p.count) + " boxes (24 + 40 each)");
    }
    for (uint64_t i = 0; i < p.count; ++i) {
        size_t o = size_t(24 + 40 * i);
        DetectionBox b;
        b.left = be.i32(o);
        b.top = be.i32(o + 4);
        b.right = be.i32(o + 8);
        b.bottom = be.i32(o + 12);
        b.type = be.i32(o + 16);
        b.confidence = be.f32(o + 20);
        b.reserved[0] = be.u64(o + 24);
        b.reserved[1] = be.u64(o + 32);
        p.boxes.push_back(b);
    }
    *out = std::move(p);
    return true;
}

bool DecodeTrackObjects(const Record& r, TrackObjectsPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kObjectTrackObjectInfo, error)) return false;
    if (r.payload_size < 16) return Fail(error, "tracked-object record of " + std::to_string(r.payload_size) + " bytes (at least 16)");
    BE be{r.payload};
    TrackObjectsPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.reserved2 = be.i32(4);
    p.count = be.u64(8);
    if (p.count > (r.payload_size - 16) / 48 || 16 + 48 * p.count != r.payload_size) {
        return Fail(error, "tracked-object record of " + std::to_string(r.payload_size) + " bytes for " +
                               std::to_string(p.count) + " objects (16 + 48 each)");
    }
    for (uint64_t i = 0; i < p.count; ++i) {
        size_t o = size_t(16 + 48 * i);
        TrackObject t;
        t.id = int64_t(be.u64(o));
        t.x = be.f32(o + 8);
        t.y = be.f32(o + 12);
        t.w = be.f32(o + 16);
        t.h = be.f32(o + 20);
        t.vx = be.f64(o + 24);
        t.vy = be.f64(o + 32);
        t.height = be.i32(o + 40);
        t.type = be.i32(o + 44);
        p.objects.push_back(t);
    }
    *out = std::move(p);
    return true;
}

bool DecodeTrackConfig(const Record& r, TrackConfigPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kObjectTrackConfig, error)) return false;
    if (r.payload_size < 8) return Fail(error, "configuration record of " + std::to_string(r.payload_size) + " bytes (at least 8)");
    BE be{r.payload};
    TrackConfigPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.data_length = be.i32(4);
    if (p.data_length < 0 || uint64_t(p.data_length) + 8 != r.payload_size) {
        return Fail(error, "configuration data length " + std::to_string(p.data_length) +
                               " does not match the record length " + std::to_string(r.payload_size) + " - 8");
    }
    p.data = r.payload + 8;
    *out = p;
    return true;
}

bool DecodeAlarm(const Record& r, AlarmPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kAlarmInfo, error)) return false;
    if (r.payload_size != 64) return Fail(error, "alarm record of " + std::to_string(r.payload_size) + " bytes (64)");
    BE be{r.payload};
    AlarmPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.reserved2 = be.i32(4);
    p.trigger_alarm_type = be.i16(8);
    p.current_alarm_type = be.i16(10);
    p.alarm_action = be.i16(12);
    p.voice_index = be.i16(14);
    p.trigger_time = be.u64(16);
    p.reserved_zero = p.reserved1 == 0 && p.reserved2 == 0 && AllZero(r.payload + 24, 40);
    *out = p;
    return true;
}

bool DecodeRemoteCommand(const Record& r, RemoteCommandPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kRemoteControlOperation, error)) return false;
    if (r.payload_size != 32) return Fail(error, "command record of " + std::to_string(r.payload_size) + " bytes (32)");
    BE be{r.payload};
    out->operation_type = be.i16(0);
    out->reserved_zero = AllZero(r.payload + 2, 30);
    return true;
}

bool DecodeEscalatorOperation(const Record& r, EscalatorOperationPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kEscalatorOperation, error)) return false;
    if (r.payload_size != 8) return Fail(error, "operation record of " + std::to_string(r.payload_size) + " bytes (8)");
    BE be{r.payload};
    out->channel = be.i16(0);
    out->operation_type = be.i16(2);
    out->reserved = be.i32(4);
    return true;
}

bool DecodeTimerOperation(const Record& r, TimerOperationPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kTimerOperation, error)) return false;
    if (r.payload_size != 16) return Fail(error, "timer record of " + std::to_string(r.payload_size) + " bytes (16)");
    BE be{r.payload};
    out->channel = be.i16(0);
    out->timer_type = be.i16(2);
    out->operation_type = be.i16(4);
    out->reserved1 = be.i16(6);
    out->reserved_zero = AllZero(r.payload + 6, 10);
    return true;
}

bool DecodeMonitorInput(const Record& r, MonitorInputPayload* out, std::string* error) {
    if (!Expect(r, kMainExtent, kObjectTrackMonitorInputSN, error)) return false;
    if (r.payload_size != 24) return Fail(error, "frame-pair record of " + std::to_string(r.payload_size) + " bytes (24)");
    BE be{r.payload};
    out->channel1_sn = be.u64(0);
    out->channel2_sn = be.u64(8);
    out->reserved1 = be.i32(16);
    out->reserved2 = be.i32(20);
    return true;
}

std::string DescribePayload(const Record& r) {
    std::ostringstream os;
    std::string err;
    const int16_t main = r.header.main_type, sub = r.header.sub_type;
    if (main == kMainBase && IsImageSubType(sub)) {
        ImagePayload p;
        if (!DecodeImage(r, &p, &err)) return "bad: " + err;
        os << "channel " << p.channel << " type " << p.type << " " << p.width << "x" << p.height << "x"
           << p.bit_width << " quality " << p.quality << " timestamp " << p.timestamp << " seq " << p.sequence
           << " data " << p.data_length << " bytes";
        return os.str();
    }
    if (main == kMainBase && sub == kEscalatorWorkStatus) {
        os << "status";
        for (size_t i = 0; i < r.payload_size; ++i) {
            char b[4];
            std::snprintf(b, sizeof(b), " %02x", r.payload[i]);
            os << b;
        }
        return os.str();
    }
    if (main == kMainExtent) {
        switch (sub) {
            case kObjectTrackConfig: {
                TrackConfigPayload p;
                if (!DecodeTrackConfig(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " config " << p.data_length << " bytes";
                return os.str();
            }
            case kObjectTrackObjectInfo: {
                TrackObjectsPayload p;
                if (!DecodeTrackObjects(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " objects " << p.count;
                for (const auto& t : p.objects) {
                    os << " [id " << t.id << " " << t.x << "," << t.y << " " << t.w << "x" << t.h << " v " << t.vx
                       << "," << t.vy << " height " << t.height << " type " << t.type << "]";
                }
                return os.str();
            }
            case kDeepLearningObjectInfo: {
                DetectionPayload p;
                if (!DecodeDetections(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " seq " << p.sequence << " boxes " << p.count;
                for (const auto& b : p.boxes) {
                    os << " [" << b.left << "," << b.top << "," << b.right << "," << b.bottom << " type " << b.type
                       << " conf " << b.confidence << "]";
                }
                return os.str();
            }
            case kAlarmInfo: {
                AlarmPayload p;
                if (!DecodeAlarm(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " trigger " << p.trigger_alarm_type << " current "
                   << p.current_alarm_type << " action " << p.alarm_action << " voice " << p.voice_index
                   << " time " << p.trigger_time;
                return os.str();
            }
            case kRemoteControlOperation: {
                RemoteCommandPayload p;
                if (!DecodeRemoteCommand(r, &p, &err)) return "bad: " + err;
                os << "operation " << p.operation_type;
                return os.str();
            }
            case kEscalatorOperation: {
                EscalatorOperationPayload p;
                if (!DecodeEscalatorOperation(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " operation " << p.operation_type;
                return os.str();
            }
            case kTimerOperation: {
                TimerOperationPayload p;
                if (!DecodeTimerOperation(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " timer " << p.timer_type << " operation " << p.operation_type;
                return os.str();
            }
            case kObjectTrackMonitorInputSN: {
                MonitorInputPayload p;
                if (!DecodeMonitorInput(r, &p, &err)) return "bad: " + err;
                os << "channel1 sn " << p.channel1_sn << " channel2 sn " << p.channel2_sn;
                return os.str();
            }
            default:
                break;
        }
    }
    return "payload " + std::to_string(r.payload_size) + " bytes (kind " + Hex(uint16_t(main)) + "/" +
           Hex(uint16_t(sub)) + ")";
}

bool ExtractRecord(const Record& r, std::vector<uint8_t>* out, std::string* error) {
    std::string err;
    if (r.header.main_type == kMainBase && IsImageSubType(r.header.sub_type)) {
        ImagePayload p;
        if (!DecodeImage(r, &p, error)) return false;
        if (r.header.sub_type != kDepthImage) {
            out->assign(p.data, p.data + p.data_length);
            return true;
        }
        // The uncompressed size is not stored: it follows from the sub-header.
        if (p.width <= 0 || p.height <= 0 || p.bit_width <= 0 || p.bit_width > 64) {
            return Fail(error, "disparity record with size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                   "x" + std::to_string(p.bit_width) + " cannot be unpacked");
        }
        size_t expect = size_t(p.width) * size_t(p.height) * size_t((p.bit_width + 7) / 8);
        // A FastLZ block grows by at most 255 bytes per stored byte: a size beyond
        // that cannot be right, nor can one beyond what a block length can say;
        // both are refused before anything is allocated.
        if (expect > size_t(p.data_length) * 256 + 64 || expect > size_t(INT32_MAX)) {
            return Fail(error, "disparity data of " + std::to_string(p.data_length) + " bytes cannot unpack to " +
                                   std::to_string(expect) + " bytes");
        }
        out->assign(expect, 0);
        int n = p.data_length > 0 ? fastlz_decompress(p.data, p.data_length, out->data(), int(expect)) : 0;
        if (n != int(expect)) {
            out->clear();
            return Fail(error, "disparity data does not unpack to " + std::to_string(expect) + " bytes");
        }
        return true;
    }
    if (r.header.main_type == kMainExtent && r.header.sub_type == kObjectTrackConfig) {
        TrackConfigPayload p;
        if (!DecodeTrackConfig(r, &p, error)) return false;
        out->assign(p.data, p.data + p.data_length);
        return true;
    }
    out->assign(r.payload, r.payload + r.payload_size);
    return true;
}

}  // namespace datafile
}  // namespace palk
