/*
 * Reads a recorded data file. Parse checks the big-endian header, walks the records from the end
 * of the header up to the index, and checks each record's payload against its kind through the
 * Decode functions. It then reads the index and the end tag and compares them with what the walk
 * found. Each fault is appended to ParsedFile::problems and parsing continues where the offsets
 * still allow it, so one file can report many problems. Records and decoded payloads point into
 * the caller's buffer, which must outlive them. DescribePayload and ExtractRecord reuse the same
 * Decode functions to print a record and to take out its data.
 */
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
    // Assembles n bytes most significant first. For example, bytes 01 02 at off give 0x0102.
    uint64_t u(size_t off, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | p[off + i];
        return v;
    }
    uint16_t u16(size_t off) const { return uint16_t(u(off, 2)); }
    // The signed value is the two's-complement reading of the unsigned bits, so bytes FF FE give
    // -2.
    int16_t i16(size_t off) const { return int16_t(u16(off)); }
    uint32_t u32(size_t off) const { return uint32_t(u(off, 4)); }
    int32_t i32(size_t off) const { return int32_t(u32(off)); }
    uint64_t u64(size_t off) const { return u(off, 8); }
    float f32(size_t off) const {
        uint32_t bits = u32(off);
        float f;
        // memcpy reinterprets the assembled bits as a float without breaking the type-aliasing
        // rules.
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

// A null error pointer is allowed. The function always returns false, so callers can write "return
// Fail(...)".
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
    // Image kinds are the range from LeftCorrectGrayImage to DepthImage, plus ExtraRgbImage, which
    // is tested separately.
    return (sub >= eBSDT_LeftCorrectGrayImage && sub <= eBSDT_DepthImage) || sub == eBSDT_ExtraRgbImage;
}

std::string Hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Checks one record's payload against its kind: the sizes its fields give and
// that every reserved field is zero. Returns an empty text when all is well.
std::string CheckPayload(const Record& r) {
    // A Decode failure is returned unchanged as the problem text. Reserved fields are checked only
    // after a successful decode.
    std::string err;
    const int16_t main = r.header.main_type, sub = r.header.sub_type;
    if (main == eMDT_Base) {
        if (IsImageSubType(sub)) {
            ImagePayload p;
            if (!DecodeImage(r, &p, &err)) return err;
            if (p.reserved1 || p.reserved2[0] || p.reserved2[1] || p.reserved3) return "reserved image fields are not zero";
            return "";
        }
        if (sub == eBSDT_EscalatorWorkStatus) {
            // Work status has no decoder, so only its size is bounded. Any payload from 0 to the
            // limit passes.
            return r.payload_size <= SARN_ESCALATOR_WORK_STATUS_SIZE ? "" : "work status of " + std::to_string(r.payload_size) + " bytes (at most 16)";
        }
        // A base sub type that is neither an image nor the work status counts as a problem; the
        // record itself is still kept by Parse.
        return "unknown base sub type " + std::to_string(sub);
    }
    if (main != eMDT_Extent) return "unknown main type " + std::to_string(main);
    switch (sub) {
        case eESDT_ObjectTrackConfig: {
            TrackConfigPayload p;
            if (!DecodeTrackConfig(r, &p, &err)) return err;
            return p.reserved1 ? "reserved configuration field is not zero" : "";
        }
        case eESDT_ObjectTrackObjectInfo: {
            TrackObjectsPayload p;
            if (!DecodeTrackObjects(r, &p, &err)) return err;
            return (p.reserved1 || p.reserved2) ? "reserved tracked-object fields are not zero" : "";
        }
        case eESDT_DeepLearningObjectInfo: {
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
        case eESDT_AlarmInfo: {
            AlarmPayload p;
            if (!DecodeAlarm(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved alarm fields are not zero";
        }
        case eESDT_RemoteControlOperation: {
            RemoteCommandPayload p;
            if (!DecodeRemoteCommand(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved command fields are not zero";
        }
        case eESDT_EscalatorOperation: {
            EscalatorOperationPayload p;
            if (!DecodeEscalatorOperation(r, &p, &err)) return err;
            return p.reserved ? "reserved operation field is not zero" : "";
        }
        case eESDT_TimerOperation: {
            TimerOperationPayload p;
            if (!DecodeTimerOperation(r, &p, &err)) return err;
            return p.reserved_zero ? "" : "reserved timer fields are not zero";
        }
        case eESDT_ObjectTrackMonitorInputSN: {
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
    // Both tables are indexed directly by sub type, so their order must match the enum values
    // below eBSDT_End and eESDT_End.
    static const char* const kBase[] = {
        "LeftCorrectGrayImage", "RightCorrectGrayImage", "LeftCorrectYuvImage", "RightCorrectYuvImage",
        "LeftCorrectH264Image", "RightCorrectH264Image", "LeftCorrectRgbImage", "RightCorrectRgbImage",
        "DepthImage", "EscalatorWorkStatus", "ExtraRgbImage"};
    static const char* const kExtent[] = {
        "ObjectTrackConfig", "ObjectTrackObjectInfo", "DeepLearningObjectInfo", "AlarmInfo",
        "RemoteControlOperation", "EscalatorOperation", "TimerOperation", "ObjectTrackMonitorInputSN"};
    // The lower bound keeps a negative sub type from indexing before the start of the table.
    if (main == eMDT_Base && sub >= 0 && sub < eBSDT_End) return kBase[sub];
    if (main == eMDT_Extent && sub >= 0 && sub < eESDT_End) return kExtent[sub];
    return "unknown(" + std::to_string(main) + "/" + std::to_string(sub) + ")";
}

ParsedFile Parse(const uint8_t* data, size_t size) {
    ParsedFile pf;
    auto problem = [&pf](const std::string& s) { pf.problems.push_back(s); };
    // When the file is too short for a header, no header fields are read and nothing else is
    // checked. header_present stays false.
    if (size < SARN_FILE_HEADER_SIZE) {
        problem("file is " + std::to_string(size) + " bytes, shorter than the 208-byte header");
        return pf;
    }
    BE be{data};
    pf.header_present = true;
    FileHeader& h = pf.header;
    // Magic and version are taken as raw bytes of the full tag size, not cut at a zero byte. A
    // zero inside them therefore makes the comparison fail.
    h.magic.assign(reinterpret_cast<const char*>(data + SARN_FILE_MAGIC_OFFSET), SARN_TAG_SIZE);
    h.version.assign(reinterpret_cast<const char*>(data + SARN_FILE_VERSION_OFFSET), SARN_TAG_SIZE);
    h.total_length = be.u64(SARN_FILE_TOTAL_LENGTH_OFFSET);
    h.model_name1 = FieldText(data + SARN_FILE_MODEL_NAME_OFFSET[0], SARN_MODEL_NAME_SIZE);
    h.model_name2 = FieldText(data + SARN_FILE_MODEL_NAME_OFFSET[1], SARN_MODEL_NAME_SIZE);
    h.record_count = be.u64(SARN_FILE_RECORD_COUNT_OFFSET);
    h.index_offset = be.u64(SARN_FILE_INDEX_OFFSET_OFFSET);
    if (h.magic != SARN_FILE_MAGIC) problem("magic is not \"qelvohdr\"");
    if (h.version != SARN_FILE_VERSION) problem("format version is not \"20220704\"");
    for (int m = 0; m < 2; ++m) {
        const uint8_t* f = data + SARN_FILE_MODEL_NAME_OFFSET[m];
        // Uses the length that FieldText found. Every byte after the first zero must also be zero,
        // so stray data after the terminator is reported.
        size_t len = (m == 0 ? h.model_name1 : h.model_name2).size();
        if (len < SARN_MODEL_NAME_SIZE && !AllZero(f + len, SARN_MODEL_NAME_SIZE - len)) {
            problem("model name " + std::to_string(m + 1) + " has bytes after its terminator");
        }
    }
    if (!AllZero(data + SARN_FILE_RESERVED_OFFSET, SARN_FILE_RESERVED_SIZE)) problem("reserved header bytes 152 to 191 are not zero");

    // The file counts as closed only when both the total length and the index offset were written
    // as non-zero.
    pf.closed = h.total_length != 0 && h.index_offset != 0;
    if (!pf.closed) {
        problem("file was not closed (total length " + std::to_string(h.total_length) + ", index offset " +
                std::to_string(h.index_offset) + ")");
    }
    // An index offset equal to size is accepted. Such an index has room for no entries, and the
    // entry check below then trims the count to none.
    bool index_in_file = pf.closed && h.index_offset >= SARN_FILE_HEADER_SIZE && h.index_offset <= size;
    if (pf.closed && !index_in_file) {
        problem("index offset " + std::to_string(h.index_offset) + " lies outside the records area (208 to " +
                std::to_string(size) + ")");
    }

    // Records, from 208 up to the index (or the end of an unfinished file).
    const uint64_t end = index_in_file ? h.index_offset : size;
    // In a file that is not closed, or whose index offset is out of range, the walk runs to the
    // end of the data.
    uint64_t pos = SARN_FILE_HEADER_SIZE;
    while (pos < end) {
        // When fewer bytes than a record header remain, the walk stops, because no later offset
        // can be trusted.
        if (end - pos < SARN_RECORD_HEADER_SIZE) {
            problem("record at " + std::to_string(pos) + ": header cut short (" + std::to_string(end - pos) +
                    " bytes before " + (index_in_file ? "the index" : "the end") + ")");
            break;
        }
        Record r;
        r.offset = pos;
        r.header.main_type = be.i16(pos + SARN_RECORD_MAIN_TYPE_OFFSET);
        r.header.sub_type = be.i16(pos + SARN_RECORD_SUB_TYPE_OFFSET);
        r.header.reserved1 = be.i32(pos + SARN_RECORD_RESERVED1_OFFSET);
        r.header.time = be.u64(pos + SARN_RECORD_TIME_OFFSET);
        r.header.length = be.u32(pos + SARN_RECORD_LENGTH_OFFSET);
        r.header.reserved2 = be.i32(pos + SARN_RECORD_RESERVED2_OFFSET);
        // The length is compared with the remaining room instead of with pos + length. This cannot
        // overflow, since end - pos is already at least the header size here.
        if (r.header.length > end - pos - SARN_RECORD_HEADER_SIZE) {
            problem("record at " + std::to_string(pos) + ": payload of " + std::to_string(r.header.length) +
                    " bytes runs past " + (index_in_file ? "the index" : "the end of the file"));
            break;
        }
        r.payload = data + pos + SARN_RECORD_HEADER_SIZE;
        r.payload_size = r.header.length;
        // Records are numbered from 0 in the order they are found, which is the order used for the
        // index comparison.
        const std::string where = "record " + std::to_string(pf.records.size()) + " at " + std::to_string(pos) + ": ";
        if (r.header.reserved1 || r.header.reserved2) problem(where + "reserved header fields are not zero");
        std::string err = CheckPayload(r);
        if (!err.empty()) problem(where + err);
        // The record is kept even when its checks failed, so that record i still lines up with
        // index entry i.
        pf.records.push_back(r);
        // The next record starts right after this payload, with no padding between records.
        pos += SARN_RECORD_HEADER_SIZE + r.header.length;
    }

    // Without an index inside the file there is nothing to compare it with.
    if (!index_in_file) return pf;

    // Index and end tag.
    const uint64_t room = (size - h.index_offset) / SARN_RECORD_INDEX_SIZE;
    // The declared count is compared with the records actually walked; a mismatch is reported but
    // reading continues.
    uint64_t n = h.record_count;
    if (n != pf.records.size()) {
        problem("record count " + std::to_string(n) + " differs from the " + std::to_string(pf.records.size()) +
                " records found");
    }
    // Only as many entries as fit after the index offset are read. For example, 40 bytes there
    // hold 2 entries of 16 bytes.
    if (n > room) {
        problem("index of " + std::to_string(n) + " entries runs past the end of the file");
        n = room;
    }
    for (uint64_t i = 0; i < n; ++i) {
        size_t off = size_t(h.index_offset + i * SARN_RECORD_INDEX_SIZE);
        // Each entry holds the record's file offset and then its time, both big-endian 64-bit
        // values.
        pf.index.push_back(IndexEntry{be.u64(off), be.u64(off + 8)});
    }
    // Pairs are compared only up to the shorter of the index and the records, so a count mismatch,
    // already reported, never reads past either list.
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
    // The end tag's position is known only when the whole declared index fit in the file.
    if (n == h.record_count) {
        uint64_t tag = h.index_offset + n * SARN_RECORD_INDEX_SIZE;
        // size - tag cannot underflow here, because n entries fit after the index offset, so tag
        // is at most size.
        if (size - tag >= SARN_TAG_SIZE && std::memcmp(data + tag, SARN_FILE_END_TAG, SARN_TAG_SIZE) == 0) {
            pf.has_end_tag = true;
        } else {
            problem("end tag \"qelvomar\" missing at " + std::to_string(tag));
        }
        // For example, an index at offset 1000 with 3 entries puts the tag at 1048, so the total
        // length should be 1056.
        uint64_t expect = tag + SARN_TAG_SIZE;
        if (h.total_length != expect) {
            problem("total length " + std::to_string(h.total_length) + " differs from index offset + 16 x count + 8 = " +
                    std::to_string(expect));
        }
    }
    // This check runs for every file whose index lies inside it, including one whose index was
    // trimmed.
    if (h.total_length != size) {
        problem("total length " + std::to_string(h.total_length) + " differs from the file's " + std::to_string(size) +
                " bytes");
    }
    return pf;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return Fail(error, "cannot open " + path);
    // The file is sized by seeking to its end. tellg returns -1 when that fails.
    f.seekg(0, std::ios::end);
    std::streamoff len = f.tellg();
    if (len < 0) return Fail(error, "cannot size " + path);
    f.seekg(0);
    bytes->resize(size_t(len));
    // An empty file reads nothing and still succeeds, leaving bytes empty.
    if (len > 0 && !f.read(reinterpret_cast<char*>(bytes->data()), len)) return Fail(error, "cannot read " + path);
    return true;
}

bool DecodeImage(const Record& r, ImagePayload* out, std::string* error) {
    if (r.header.main_type != eMDT_Base || !IsImageSubType(r.header.sub_type)) {
        return Fail(error, "record is " + KindName(r.header.main_type, r.header.sub_type) + ", not an image");
    }
    // The first 56 bytes of the payload form the image sub-header. The image data follows them.
    if (r.payload_size < SARN_IMAGE_HEADER_SIZE) return Fail(error, "image record of " + std::to_string(r.payload_size) + " bytes (at least 56)");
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
    // The data length must fill the rest of the record exactly, so a 1000-byte payload needs 944.
    // It is widened to 64 bits before the addition, so a large value cannot wrap.
    if (p.data_length < 0 || uint64_t(p.data_length) + SARN_IMAGE_HEADER_SIZE != r.payload_size) {
        return Fail(error, "image data length " + std::to_string(p.data_length) + " does not match the record length " +
                               std::to_string(r.payload_size) + " - 56");
    }
    // data points into the caller's buffer, and nothing is copied.
    p.data = r.payload + SARN_IMAGE_HEADER_SIZE;
    *out = p;
    return true;
}

bool DecodeDetections(const Record& r, DetectionPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_DeepLearningObjectInfo, error)) return false;
    if (r.payload_size < SARN_DETECTIONS_HEADER_SIZE) return Fail(error, "detection record of " + std::to_string(r.payload_size) + " bytes (at least 24)");
    BE be{r.payload};
    DetectionPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.reserved2 = be.i32(4);
    p.sequence = be.u64(8);
    p.count = be.u64(16);
    // The division test comes first, so 40 * count in the equality cannot overflow. For example, a
    // 104-byte payload fits exactly 2 boxes (24 + 80).
    if (p.count > (r.payload_size - SARN_DETECTIONS_HEADER_SIZE) / SARN_DETECTION_BOX_SIZE ||
        SARN_DETECTIONS_HEADER_SIZE + SARN_DETECTION_BOX_SIZE * p.count != r.payload_size) {
        return Fail(error, "detection record of " + std::to_string(r.payload_size) + " bytes for " +
                               std::to_string(p.count) + " boxes (24 + 40 each)");
    }
    for (uint64_t i = 0; i < p.count; ++i) {
        // Box i starts at byte 24 + 40 * i, right after the 24-byte head.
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
    if (!Expect(r, eMDT_Extent, eESDT_ObjectTrackObjectInfo, error)) return false;
    if (r.payload_size < SARN_TRACK_OBJECTS_HEADER_SIZE) return Fail(error, "tracked-object record of " + std::to_string(r.payload_size) + " bytes (at least 16)");
    BE be{r.payload};
    TrackObjectsPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.reserved2 = be.i32(4);
    p.count = be.u64(8);
    // The same two-step test as for detections applies. For example, a 112-byte payload holds
    // exactly 2 objects (16 + 96).
    if (p.count > (r.payload_size - SARN_TRACK_OBJECTS_HEADER_SIZE) / SARN_TRACK_OBJECT_SIZE ||
        SARN_TRACK_OBJECTS_HEADER_SIZE + SARN_TRACK_OBJECT_SIZE * p.count != r.payload_size) {
        return Fail(error, "tracked-object record of " + std::to_string(r.payload_size) + " bytes for " +
                               std::to_string(p.count) + " objects (16 + 48 each)");
    }
    for (uint64_t i = 0; i < p.count; ++i) {
        size_t o = size_t(16 + 48 * i);
        TrackObject t;
        // The 64-bit id is read unsigned and reinterpreted as signed, so the top bit gives a
        // negative id.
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
    if (!Expect(r, eMDT_Extent, eESDT_ObjectTrackConfig, error)) return false;
    if (r.payload_size < SARN_TRACK_CONFIG_HEADER_SIZE) return Fail(error, "configuration record of " + std::to_string(r.payload_size) + " bytes (at least 8)");
    BE be{r.payload};
    TrackConfigPayload p;
    p.channel = be.i16(0);
    p.reserved1 = be.i16(2);
    p.data_length = be.i32(4);
    // The data length must fill the record after the 8-byte head. For example, a 108-byte payload
    // needs 100.
    if (p.data_length < 0 || uint64_t(p.data_length) + SARN_TRACK_CONFIG_HEADER_SIZE != r.payload_size) {
        return Fail(error, "configuration data length " + std::to_string(p.data_length) +
                               " does not match the record length " + std::to_string(r.payload_size) + " - 8");
    }
    p.data = r.payload + SARN_TRACK_CONFIG_HEADER_SIZE;
    *out = p;
    return true;
}

bool DecodeAlarm(const Record& r, AlarmPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_AlarmInfo, error)) return false;
    // Fixed-size kinds must match their size exactly, not merely reach it.
    if (r.payload_size != SARN_ALARM_INFO_SIZE) return Fail(error, "alarm record of " + std::to_string(r.payload_size) + " bytes (64)");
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
    // The reserved parts are the two head fields and the 40 bytes that follow the trigger time at
    // offset 24, ending at 64.
    p.reserved_zero = p.reserved1 == 0 && p.reserved2 == 0 && AllZero(r.payload + 24, 40);
    *out = p;
    return true;
}

bool DecodeRemoteCommand(const Record& r, RemoteCommandPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_RemoteControlOperation, error)) return false;
    if (r.payload_size != SARN_REMOTE_OPERATION_SIZE) return Fail(error, "command record of " + std::to_string(r.payload_size) + " bytes (32)");
    BE be{r.payload};
    out->operation_type = be.i16(0);
    // All 30 bytes after the 2-byte operation type must be zero.
    out->reserved_zero = AllZero(r.payload + 2, 30);
    return true;
}

bool DecodeEscalatorOperation(const Record& r, EscalatorOperationPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_EscalatorOperation, error)) return false;
    if (r.payload_size != SARN_ESCALATOR_OPERATION_SIZE) return Fail(error, "operation record of " + std::to_string(r.payload_size) + " bytes (8)");
    BE be{r.payload};
    out->channel = be.i16(0);
    out->operation_type = be.i16(2);
    out->reserved = be.i32(4);
    return true;
}

bool DecodeTimerOperation(const Record& r, TimerOperationPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_TimerOperation, error)) return false;
    if (r.payload_size != SARN_TIMER_OPERATION_SIZE) return Fail(error, "timer record of " + std::to_string(r.payload_size) + " bytes (16)");
    BE be{r.payload};
    out->channel = be.i16(0);
    out->timer_type = be.i16(2);
    out->operation_type = be.i16(4);
    out->reserved1 = be.i16(6);
    // Covers bytes 6 to 15, which include the reserved1 field read just above.
    out->reserved_zero = AllZero(r.payload + 6, 10);
    return true;
}

bool DecodeMonitorInput(const Record& r, MonitorInputPayload* out, std::string* error) {
    if (!Expect(r, eMDT_Extent, eESDT_ObjectTrackMonitorInputSN, error)) return false;
    if (r.payload_size != SARN_MONITOR_INPUT_SN_SIZE) return Fail(error, "frame-pair record of " + std::to_string(r.payload_size) + " bytes (24)");
    BE be{r.payload};
    out->channel1_sn = be.u64(0);
    out->channel2_sn = be.u64(8);
    out->reserved1 = be.i32(16);
    // The reserved fields are returned as read. CheckPayload decides whether non-zero values are a
    // problem.
    out->reserved2 = be.i32(20);
    return true;
}

std::string DescribePayload(const Record& r) {
    std::ostringstream os;
    std::string err;
    const int16_t main = r.header.main_type, sub = r.header.sub_type;
    if (main == eMDT_Base && IsImageSubType(sub)) {
        ImagePayload p;
        // A decode failure becomes a line starting with "bad: " instead of an error, so one bad
        // record does not stop a listing.
        if (!DecodeImage(r, &p, &err)) return "bad: " + err;
        os << "channel " << p.channel << " type " << p.type << " " << p.width << "x" << p.height << "x"
           << p.bit_width << " quality " << p.quality << " timestamp " << p.timestamp << " seq " << p.sequence
           << " data " << p.data_length << " bytes";
        return os.str();
    }
    if (main == eMDT_Base && sub == eBSDT_EscalatorWorkStatus) {
        os << "status";
        for (size_t i = 0; i < r.payload_size; ++i) {
            char b[4];
            // Each byte prints as a space and two hex digits. The 4-byte buffer holds those three
            // characters and the NUL.
            std::snprintf(b, sizeof(b), " %02x", r.payload[i]);
            os << b;
        }
        return os.str();
    }
    if (main == eMDT_Extent) {
        switch (sub) {
            case eESDT_ObjectTrackConfig: {
                TrackConfigPayload p;
                if (!DecodeTrackConfig(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " config " << p.data_length << " bytes";
                return os.str();
            }
            case eESDT_ObjectTrackObjectInfo: {
                TrackObjectsPayload p;
                if (!DecodeTrackObjects(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " objects " << p.count;
                for (const auto& t : p.objects) {
                    os << " [id " << t.id << " " << t.x << "," << t.y << " " << t.w << "x" << t.h << " v " << t.vx
                       << "," << t.vy << " height " << t.height << " type " << t.type << "]";
                }
                return os.str();
            }
            case eESDT_DeepLearningObjectInfo: {
                DetectionPayload p;
                if (!DecodeDetections(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " seq " << p.sequence << " boxes " << p.count;
                for (const auto& b : p.boxes) {
                    os << " [" << b.left << "," << b.top << "," << b.right << "," << b.bottom << " type " << b.type
                       << " conf " << b.confidence << "]";
                }
                return os.str();
            }
            case eESDT_AlarmInfo: {
                AlarmPayload p;
                if (!DecodeAlarm(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " trigger " << p.trigger_alarm_type << " current "
                   << p.current_alarm_type << " action " << p.alarm_action << " voice " << p.voice_index
                   << " time " << p.trigger_time;
                return os.str();
            }
            case eESDT_RemoteControlOperation: {
                RemoteCommandPayload p;
                if (!DecodeRemoteCommand(r, &p, &err)) return "bad: " + err;
                os << "operation " << p.operation_type;
                return os.str();
            }
            case eESDT_EscalatorOperation: {
                EscalatorOperationPayload p;
                if (!DecodeEscalatorOperation(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " operation " << p.operation_type;
                return os.str();
            }
            case eESDT_TimerOperation: {
                TimerOperationPayload p;
                if (!DecodeTimerOperation(r, &p, &err)) return "bad: " + err;
                os << "channel " << p.channel << " timer " << p.timer_type << " operation " << p.operation_type;
                return os.str();
            }
            case eESDT_ObjectTrackMonitorInputSN: {
                MonitorInputPayload p;
                if (!DecodeMonitorInput(r, &p, &err)) return "bad: " + err;
                os << "channel1 sn " << p.channel1_sn << " channel2 sn " << p.channel2_sn;
                return os.str();
            }
            default:
                break;
        }
    }
    // Unknown kinds print their size and kind in hex. The cast to uint16_t makes a negative value
    // such as -1 print as 0xffff.
    return "payload " + std::to_string(r.payload_size) + " bytes (kind " + Hex(uint16_t(main)) + "/" +
           Hex(uint16_t(sub)) + ")";
}

bool ExtractRecord(const Record& r, std::vector<uint8_t>* out, std::string* error) {
    std::string err;
    if (r.header.main_type == eMDT_Base && IsImageSubType(r.header.sub_type)) {
        ImagePayload p;
        if (!DecodeImage(r, &p, error)) return false;
        if (r.header.sub_type != eBSDT_DepthImage) {
            // Non-depth images are returned exactly as stored, without their sub-header.
            out->assign(p.data, p.data + p.data_length);
            return true;
        }
        // The uncompressed size is not stored: it follows from the sub-header.
        if (p.width <= 0 || p.height <= 0 || p.bit_width <= 0 || p.bit_width > 64) {
            // Refuses sizes that give no pixels or more than 64 bits per pixel before any size is
            // computed.
            return Fail(error, "disparity record with size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                   "x" + std::to_string(p.bit_width) + " cannot be unpacked");
        }
        // Bits per pixel are rounded up to whole bytes. For example, 640 x 480 at 16 bits gives
        // 614,400 bytes, and 12 bits also gives 2 bytes per pixel.
        size_t expect = size_t(p.width) * size_t(p.height) * size_t((p.bit_width + 7) / 8);
        // A FastLZ block grows by at most 255 bytes per stored byte: a size beyond
        // that cannot be right, nor can one beyond what a block length can say;
        // both are refused before anything is allocated.
        if (expect > size_t(p.data_length) * 256 + 64 || expect > size_t(INT32_MAX)) {
            return Fail(error, "disparity data of " + std::to_string(p.data_length) + " bytes cannot unpack to " +
                                   std::to_string(expect) + " bytes");
        }
        out->assign(expect, 0);
        // expect is at least 1 here, so empty data yields 0 and always fails the size check below.
        int n = p.data_length > 0 ? fastlz_decompress(p.data, p.data_length, out->data(), int(expect)) : 0;
        // Any result other than exactly the expected size is refused, and the partly filled output
        // is cleared.
        if (n != int(expect)) {
            out->clear();
            return Fail(error, "disparity data does not unpack to " + std::to_string(expect) + " bytes");
        }
        return true;
    }
    if (r.header.main_type == eMDT_Extent && r.header.sub_type == eESDT_ObjectTrackConfig) {
        TrackConfigPayload p;
        if (!DecodeTrackConfig(r, &p, error)) return false;
        // Configuration records yield their data without the 8-byte head.
        out->assign(p.data, p.data + p.data_length);
        return true;
    }
    // Every other kind, the work status included, is returned as its raw payload.
    out->assign(r.payload, r.payload + r.payload_size);
    return true;
}

}  // namespace datafile
}  // namespace palk
