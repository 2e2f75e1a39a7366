/*
 * Tests the reader against DAT files built byte by byte here. PutBE and SetBE write big-endian
 * fields. FileBuilder lays out the 208-byte header and the records, and on Close it adds the
 * index, the end tag and the header's length fields. The payload helpers produce image and
 * detection sub-headers. Parse, the decoders and ExtractRecord run on sound files, on single-field
 * damage, on every prefix and on random byte changes, and one test runs the built tool in a child
 * process with its standard output and error sent to one file.
 */
#include "datafile.h"

#include "fastlz.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

using namespace palk::datafile;
using Bytes = std::vector<uint8_t>;

namespace {

// Appends the n low bytes of x, most significant first: PutBE(v, 0x0102, 2) appends 01 02.
void PutBE(Bytes& v, uint64_t x, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
// Overwrites n bytes at off in place; v must already hold at least off + n bytes.
void SetBE(Bytes& v, size_t off, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v[off + i] = uint8_t(x >> (8 * (n - 1 - i)));
}

// Writes files the way the format describes, independently of the recorder.
struct FileBuilder {
    // Zeroed header followed by the records; it stays in the unfinished form (length fields zero,
    // no index, no end tag) because Close works on a copy.
    Bytes b;
    // Each entry takes b.size() before the record is appended, which is the offset of that
    // record's header.
    std::vector<std::pair<uint64_t, uint64_t>> index;  // time, offset
    // The 16-byte literal fills the 8-byte magic and 8-byte version fields; everything else in the
    // header stays zero until Close.
    FileBuilder() {
        b.assign(SARN_FILE_HEADER_SIZE, 0);
        std::memcpy(b.data(), "qelvohdr20220704", 16);
    }
    // Writes the 24-byte record header (main 2, sub 2, reserved 4, time 8, length 4, reserved 4)
    // and then the payload. Negative kinds are stored in two's complement through the uint16_t
    // casts.
    void Add(int16_t main, int16_t sub, uint64_t time, const Bytes& payload) {
        index.push_back({time, b.size()});
        PutBE(b, uint16_t(main), 2);
        PutBE(b, uint16_t(sub), 2);
        PutBE(b, 0, 4);
        PutBE(b, time, 8);
        PutBE(b, payload.size(), 4);
        PutBE(b, 0, 4);
        b.insert(b.end(), payload.begin(), payload.end());
    }
    // Total length is the index offset plus 16 bytes per index entry plus the 8-byte end tag: with
    // no records, 208 + 0 + 8 = 216. Model names longer than 64 bytes are cut; shorter ones keep
    // the zero bytes after them as terminator.
    Bytes Close(const std::string& m1 = "", const std::string& m2 = "") {
        Bytes f = b;
        uint64_t index_offset = f.size();
        SetBE(f, 16, index_offset + 16 * index.size() + 8, 8);
        std::memcpy(f.data() + 24, m1.data(), std::min<size_t>(m1.size(), 64));
        std::memcpy(f.data() + 88, m2.data(), std::min<size_t>(m2.size(), 64));
        SetBE(f, 192, index.size(), 8);
        SetBE(f, 200, index_offset, 8);
        for (auto& e : index) {
            PutBE(f, e.first, 8);
            PutBE(f, e.second, 8);
        }
        f.insert(f.end(), SARN_FILE_END_TAG, SARN_FILE_END_TAG + 8);
        return f;
    }
};

// Builds the 56-byte image sub-header followed by the data: six 2-byte fields (bit width 8,
// quality 77), 4 reserved, timestamp, sequence, two 8-byte reserved fields, 4 reserved, then the
// data length at offset 52.
Bytes ImagePayloadBytes(int16_t sub, int16_t w, int16_t h, const Bytes& data) {
    Bytes p;
    PutBE(p, 0, 2);  // channel
    PutBE(p, uint16_t(sub), 2);
    PutBE(p, uint16_t(w), 2);
    PutBE(p, uint16_t(h), 2);
    PutBE(p, 8, 2);
    PutBE(p, 77, 2);
    PutBE(p, 0, 4);
    PutBE(p, 123456789, 8);
    PutBE(p, 42, 8);
    PutBE(p, 0, 8);
    PutBE(p, 0, 8);
    PutBE(p, 0, 4);
    PutBE(p, data.size(), 4);
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// Builds a 24-byte header (channel 1, sequence, box count) plus 40 bytes per box. The box fields
// are offset by the box number, so box 1 has left 11, and two boxes give a payload of 24 + 80 =
// 104 bytes.
Bytes DetectionPayloadBytes(uint64_t seq, int boxes) {
    Bytes p;
    PutBE(p, 1, 2);
    PutBE(p, 0, 2);
    PutBE(p, 0, 4);
    PutBE(p, seq, 8);
    PutBE(p, boxes, 8);
    for (int i = 0; i < boxes; ++i) {
        for (int v : {10, 20, 30, 40, 2}) PutBE(p, uint32_t(v + i), 4);
        PutBE(p, 0x3F800000, 4);  // 1.0f
        PutBE(p, 0, 8);
        PutBE(p, 0, 8);
    }
    return p;
}

// Holds four records: an H.264 image with 5 data bytes, a detection with two boxes, one with none
// (a 24-byte payload), and a 24-byte monitor-input record.
Bytes SoundFile() {
    FileBuilder fb;
    fb.Add(eMDT_Base, eBSDT_LeftCorrectH264Image, 1000, ImagePayloadBytes(4, 640, 480, Bytes{0, 0, 0, 1, 0x67}));
    fb.Add(eMDT_Extent, eESDT_DeepLearningObjectInfo, 1001, DetectionPayloadBytes(42, 2));
    fb.Add(eMDT_Extent, eESDT_DeepLearningObjectInfo, 1002, DetectionPayloadBytes(43, 0));
    Bytes sn;
    PutBE(sn, 7, 8);
    // All ones, so a decoder that drops the high bytes or sign-extends fails the channel2_sn
    // check.
    PutBE(sn, uint64_t(-1), 8);
    PutBE(sn, 0, 8);
    fb.Add(eMDT_Extent, eESDT_ObjectTrackMonitorInputSN, 1003, sn);
    return fb.Close("model_1.0", "");
}

}  // namespace

// An empty closed file is the 208-byte header plus the 8-byte end tag, so both the index offset
// and the total length follow from the header size.
TEST(DataFileReader, EmptyClosedFileIs216Bytes) {
    Bytes f = FileBuilder().Close();
    ASSERT_EQ(f.size(), 216u);
    ParsedFile pf = Parse(f.data(), f.size());
    EXPECT_TRUE(pf.ok()) << pf.problems[0];
    EXPECT_TRUE(pf.closed);
    EXPECT_TRUE(pf.has_end_tag);
    EXPECT_EQ(pf.header.index_offset, 208u);
    EXPECT_EQ(pf.header.total_length, 216u);
    EXPECT_TRUE(pf.records.empty());
}

TEST(DataFileReader, SoundFileListsEveryRecord) {
    Bytes f = SoundFile();
    ParsedFile pf = Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok()) << pf.problems[0];
    EXPECT_EQ(pf.header.model_name1, "model_1.0");
    EXPECT_EQ(pf.header.model_name2, "");
    ASSERT_EQ(pf.records.size(), 4u);
    ASSERT_EQ(pf.index.size(), 4u);
    // The first record must begin right after the 208-byte header.
    EXPECT_EQ(pf.records[0].offset, 208u);
    ImagePayload img;
    ASSERT_TRUE(DecodeImage(pf.records[0], &img, nullptr));
    EXPECT_EQ(img.width, 640);
    EXPECT_EQ(img.sequence, 42u);
    EXPECT_EQ(img.data_length, 5);
    DetectionPayload det;
    ASSERT_TRUE(DecodeDetections(pf.records[1], &det, nullptr));
    ASSERT_EQ(det.boxes.size(), 2u);
    EXPECT_EQ(det.boxes[1].left, 11);
    EXPECT_EQ(det.boxes[1].confidence, 1.0f);
    ASSERT_TRUE(DecodeDetections(pf.records[2], &det, nullptr));
    EXPECT_EQ(pf.records[2].header.length, 24u);
    EXPECT_TRUE(det.boxes.empty());
    MonitorInputPayload sn;
    ASSERT_TRUE(DecodeMonitorInput(pf.records[3], &sn, nullptr));
    EXPECT_EQ(sn.channel2_sn, uint64_t(-1));
    std::string err;
    // Decoders refuse a record of the wrong kind, here a detection record passed to DecodeImage.
    EXPECT_FALSE(DecodeImage(pf.records[1], &img, &err));
    EXPECT_NE(err.find("not an image"), std::string::npos);
    for (const auto& r : pf.records) EXPECT_EQ(DescribePayload(r).find("bad"), std::string::npos);
}

// Each damage breaks one invariant; the reader names it and keeps going.
TEST(DataFileReader, BrokenInvariantsAreNamed) {
    const Bytes sound = SoundFile();
    // The file ends with the 8-byte end tag, preceded by four 16-byte index entries, so
    // subtracting both gives the index offset.
    const size_t idx = sound.size() - 8 - 4 * 16;  // index offset
    struct Case {
        const char* what;
        size_t offset;
        uint64_t value;
        int width;
        const char* expect;
    };
    // Each case overwrites width big-endian bytes at offset. Record 0 starts at 208 and its
    // payload at 232, so 208 + 24 + 52 is its image data length: 6 against the 5 bytes present.
    // Byte 44 lies inside model name 1 after "model_1.0" and its zero. idx + 16 is the second
    // index entry's time, 999 against the record's 1001. An index offset of 0 reads as an unclosed
    // file.
    const std::vector<Case> cases = {
        {"magic", 0, 'x', 1, "magic"},
        {"version", 8, '3', 1, "version"},
        {"total length", 16, sound.size() + 1, 8, "total length"},
        {"reserved header", 160, 1, 1, "reserved header"},
        {"model name tail", 24 + 20, 'z', 1, "after its terminator"},
        {"record count", 192, 3, 8, "record count"},
        {"index offset", 200, idx - 16, 8, "index"},
        {"record reserved", 208 + 4, 1, 4, "reserved header fields"},
        {"record kind", 208 + 2, 99, 2, "unknown base sub type"},
        {"image data length", 208 + 24 + 52, 6, 4, "image data length"},
        {"record length", 208 + 16, 2000, 4, "runs past"},
        {"index time", idx + 16, 999, 8, "time"},
        {"index offset entry", idx + 8, 209, 8, "points at"},
        {"end tag", sound.size() - 1, 'x', 1, "end tag"},
        {"file not closed", 200, 0, 8, "not closed"},
    };
    // Each case starts from a fresh copy, so the damages never combine; the case passes when any
    // reported problem contains the expected text.
    for (const auto& c : cases) {
        Bytes f = sound;
        SetBE(f, c.offset, c.value, c.width);
        ParsedFile pf = Parse(f.data(), f.size());
        ASSERT_FALSE(pf.ok()) << c.what;
        bool found = false;
        for (const auto& p : pf.problems) found |= p.find(c.expect) != std::string::npos;
        EXPECT_TRUE(found) << c.what << ": " << pf.problems[0];
    }
    // A box whose reserved bytes are set.
    FileBuilder fb;
    Bytes det = DetectionPayloadBytes(1, 1);
    // Box 0 starts at byte 24 of the payload, and its byte 30 is inside the first 8-byte reserved
    // field, after 24 bytes of coordinates, type and confidence.
    det[24 + 30] = 1;
    fb.Add(eMDT_Extent, eESDT_DeepLearningObjectInfo, 5, det);
    Bytes f = fb.Close();
    ParsedFile pf = Parse(f.data(), f.size());
    ASSERT_EQ(pf.problems.size(), 1u);
    EXPECT_NE(pf.problems[0].find("reserved bytes of box 0"), std::string::npos);
}

// An unfinished file (never closed, maybe cut inside a record): the whole
// records are still listed.
TEST(DataFileReader, UnfinishedAndTruncatedFilesAreWalked) {
    FileBuilder fb;
    for (int i = 0; i < 5; ++i) fb.Add(eMDT_Extent, eESDT_DeepLearningObjectInfo, 100 + i, DetectionPayloadBytes(i, i));
    // Records 0 to 4 carry 0 to 4 boxes. The unclosed bytes must yield all five records and only
    // the "not closed" problem.
    Bytes open = fb.b;  // header length fields zero, no index
    ParsedFile pf = Parse(open.data(), open.size());
    EXPECT_FALSE(pf.closed);
    EXPECT_EQ(pf.records.size(), 5u);
    ASSERT_EQ(pf.problems.size(), 1u);
    EXPECT_NE(pf.problems[0].find("not closed"), std::string::npos);

    // Ten bytes are cut from the last record (24 + 4 × 40 = 184 bytes of payload), so it is
    // dropped and a second problem is reported.
    Bytes cut(open.begin(), open.end() - 10);
    pf = Parse(cut.data(), cut.size());
    EXPECT_EQ(pf.records.size(), 4u);
    EXPECT_EQ(pf.problems.size(), 2u);

    // Every prefix of a closed file parses without a fault.
    Bytes closed = fb.Close();
    // Every length from 0 to the full size is parsed, and only the full file may come out without
    // problems.
    for (size_t n = 0; n <= closed.size(); ++n) {
        Bytes prefix(closed.begin(), closed.begin() + n);
        pf = Parse(prefix.data(), prefix.size());
        EXPECT_EQ(pf.ok(), n == closed.size()) << n;
    }
    // Random damage never faults either.
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; ++i) {
        Bytes f = closed;
        for (int k = 0; k < 3; ++k) f[rng() % f.size()] = uint8_t(rng());
        pf = Parse(f.data(), f.size());
        for (const auto& r : pf.records) {
            Bytes out;
            ExtractRecord(r, &out, nullptr);
            DescribePayload(r);
        }
    }
}

// The tool on an unfinished file whose listing is many times stdio's buffer, its standard
// output and error in one file (as tests and scripts collect them): every record line is
// whole, and the problem comes after the listing on a line of its own.
TEST(DataFileTool, ProblemsFollowTheListingWhenBothGoToOneFile) {
    FileBuilder fb;
    const int kRecords = 400;
    // Box counts cycle 0, 1, 2. The file is never closed, so the tool must exit with status 1
    // after reporting exactly one problem.
    for (int i = 0; i < kRecords; ++i) {
        fb.Add(eMDT_Extent, eESDT_DeepLearningObjectInfo, 100 + i, DetectionPayloadBytes(i, i % 3));
    }
    char dir[] = "/tmp/palk_datafile_cli_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string data = std::string(dir) + "/unfinished.dat";
    const std::string out = std::string(dir) + "/listing.txt";
    {
        std::ofstream f(data, std::ios::binary);
        f.write(reinterpret_cast<const char*>(fb.b.data()), std::streamsize(fb.b.size()));
    }
    // The child points both its standard output and standard error at the same file and runs the
    // tool. It exits with 127 if that setup or the exec fails, so the status check below catches
    // it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
        execl(PALK_DATAFILE_TOOL, PALK_DATAFILE_TOOL, data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);

    std::ifstream in(out);
    int records = 0;
    int problems = 0;
    bool problem_seen = false;
    // Record lines must be numbered consecutively from 0 and each must be whole: it ends with
    // "boxes 0" or "]", holds no problem text, and comes before every problem line.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("record ", 0) == 0) {
            // "record I at OFFSET: DeepLearningObjectInfo time ... length 104: ... boxes N [...]"
            const std::string head = "record " + std::to_string(records) + " at ";
            EXPECT_EQ(line.rfind(head, 0), 0u) << line;
            EXPECT_NE(line.find(" length "), std::string::npos) << line;
            const bool no_box = line.size() >= 7 && line.compare(line.size() - 7, 7, "boxes 0") == 0;
            EXPECT_TRUE(no_box || line.back() == ']') << line;
            EXPECT_EQ(line.find("problem:"), std::string::npos) << line;
            EXPECT_FALSE(problem_seen) << "a record after the problems: " << line;
            ++records;
        } else if (line.rfind("problem: ", 0) == 0) {
            EXPECT_NE(line.find("not closed"), std::string::npos) << line;
            problem_seen = true;
            ++problems;
        }
    }
    EXPECT_EQ(records, kRecords);
    EXPECT_EQ(problems, 1);
    std::remove(data.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

TEST(DataFileReader, ExtractsDisparityUnpacked) {
    Bytes image(320 * 240);
    // Each value is i / 240 divided by 4, plus 50 when i % 240 is above 100, which gives at most
    // 79 + 50 = 129, so it fits in a byte. The buffer is the image size plus a twentieth plus 66
    // bytes of room for the compressor's output.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i / 240) / 4 + ((i % 240) > 100 ? 50 : 0));
    Bytes packed(image.size() + image.size() / 20 + 66);
    int n = fastlz_compress_level(2, image.data(), int(image.size()), packed.data());
    ASSERT_GT(n, 0);
    packed.resize(n);
    FileBuilder fb;
    // Width 240 × height 320 × 8 bits gives 76800 bytes, exactly the size of the original image.
    fb.Add(eMDT_Base, eBSDT_DepthImage, 1, ImagePayloadBytes(8, 240, 320, packed));
    Bytes bad = packed;
    bad.resize(bad.size() / 2);
    // Half of the compressed stream fails with "does not unpack"; a width of 0 on the full stream
    // fails earlier with "cannot be unpacked".
    fb.Add(eMDT_Base, eBSDT_DepthImage, 2, ImagePayloadBytes(8, 240, 320, bad));
    fb.Add(eMDT_Base, eBSDT_DepthImage, 3, ImagePayloadBytes(8, 0, 320, packed));
    Bytes f = fb.Close();
    ParsedFile pf = Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok());
    Bytes out;
    std::string err;
    ASSERT_TRUE(ExtractRecord(pf.records[0], &out, &err)) << err;
    EXPECT_EQ(out, image);
    EXPECT_FALSE(ExtractRecord(pf.records[1], &out, &err));
    EXPECT_NE(err.find("does not unpack"), std::string::npos);
    EXPECT_FALSE(ExtractRecord(pf.records[2], &out, &err));
    EXPECT_NE(err.find("cannot be unpacked"), std::string::npos);
}

// Sizes a damaged sub-header claims are refused before anything is allocated: a
// 32767 x 32767 image of 64-bit samples would need 8 GiB. Only the sub-header is
// read, so the record here has no image bytes behind it.
TEST(DataFileReader, DisparityOfImpossibleSizeIsRefusedUnread) {
    struct Case {
        int16_t width, height, bit_width;
        int32_t data_length;
    };
    const Case cases[] = {
        {32767, 32767, 64, 40000000},  // beyond what a block length can say
        {32767, 32767, 8, 1000},       // beyond what 1000 packed bytes can unpack to
    };
    for (const auto& c : cases) {
        Bytes payload = ImagePayloadBytes(8, c.width, c.height, Bytes());
        payload[8] = uint8_t(uint16_t(c.bit_width) >> 8);
        payload[9] = uint8_t(c.bit_width);
        for (int i = 0; i < 4; ++i) payload[52 + i] = uint8_t(uint32_t(c.data_length) >> (24 - 8 * i));
        // The record is built by hand, without Parse. Its payload size claims 56 + data_length
        // bytes while only the 56-byte sub-header exists, so ExtractRecord must refuse from the
        // sub-header fields alone and leave out empty.
        Record r;
        r.header.main_type = eMDT_Base;
        r.header.sub_type = eBSDT_DepthImage;
        r.header.length = uint32_t(56 + c.data_length);
        r.payload = payload.data();
        r.payload_size = r.header.length;
        Bytes out;
        std::string err;
        EXPECT_FALSE(ExtractRecord(r, &out, &err)) << c.bit_width;
        EXPECT_NE(err.find("cannot unpack to"), std::string::npos) << err;
        EXPECT_TRUE(out.empty());
    }
}
