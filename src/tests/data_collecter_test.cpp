#include "data_collecter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/appcontrol.h"
#include "KTglobaldef/log/logfile.h"
#include "datafile.h"
#include "fastlz.h"
#include "osal/cross_platform_utils.h"

namespace fs = std::filesystem;
namespace df = palk::datafile;
using Bytes = std::vector<uint8_t>;

namespace {

std::atomic<int64_t> g_now_sec{0};
std::atomic<int64_t> g_now_usec{0};

void FakeClock(timeval* now) {
    now->tv_sec = time_t(g_now_sec.load());
    now->tv_usec = suseconds_t(g_now_usec.load());
}

int64_t LocalTime(int hour, int minute, int second, int day = 13) {
    tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

void SetClock(int hour, int minute, int second) { g_now_sec = LocalTime(hour, minute, second); }

// A clock whose next reading, once armed, waits until the test releases it: holds
// the writer thread inside a file creation (the name is taken from the clock).
struct ClockGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool released = false;
};
ClockGate g_gate;

void GatedClock(timeval* now) {
    {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        if (g_gate.armed) {
            g_gate.armed = false;
            g_gate.held = true;
            g_gate.changed.notify_all();
            g_gate.changed.wait(lock, [] { return g_gate.released; });
        }
    }
    FakeClock(now);
}

void ArmClockGate() {
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.armed = true;
    g_gate.held = false;
    g_gate.released = false;
}

bool WaitClockHeld() {
    std::unique_lock<std::mutex> lock(g_gate.mutex);
    return g_gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_gate.held; });
}

void ReleaseClockGate() {
    std::lock_guard<std::mutex> lock(g_gate.mutex);
    g_gate.armed = false;
    g_gate.released = true;
    g_gate.changed.notify_all();
}

bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {  // at most 20 s, normally a few ms
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

uint64_t BE(const Bytes& b, size_t off, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[off + i];
    return v;
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/palk-recorder-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        queue = DataCollecter::TaskQueuePtr(new TimerTaskQueue());
        ASSERT_EQ(queue->Initialize(), XXX_OK);
        SetClock(12, 0, 0);
        g_now_usec = 0;
        dc.reset(new DataCollecter());
        dc->SetWallClock(&FakeClock);
    }
    void TearDown() override {
        if (dc) {
            dc->Stop();
            dc->Deinit();
            dc.reset();
        }
        queue->Deinitialize();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string Path() const { return dir + "/box7/rec_box7.dat"; }

    XXX_RESULT Init(const char* start = "08:00", const char* end = "08:00", int interval = 300,
                    const char* model1 = "model_1.2", const char* model2 = "", size_t mib = 2) {
        return dc->Init(Path().c_str(), mib, queue, interval, start, end, model1, model2);
    }

    void StartAndWaitForFile() {
        ASSERT_EQ(dc->Start(), XXX_OK);
        ASSERT_TRUE(WaitUntil([&] { return dc->IsSampling(); }));
        ASSERT_FALSE(dc->GetCurrentFileName().empty());
    }

    // Runs every task that is due by now (the rotation task included).
    void Pump() { queue->Synchronize(MonotonicMicroseconds() + 10000ull * 1000000ull); }

    // Waits until the writer thread has completed two more rounds, so that whatever
    // it was going to do about the state before this call is done.
    void WaitForWriterRounds() {
        const uint64_t before = dc->GetWriterPassNumber();
        ASSERT_TRUE(WaitUntil([&] { return dc->GetWriterPassNumber() >= before + 2; }));
    }

    // Forces a rotation and waits until the writer thread has opened the next file and
    // switched sampling on (it names the file first, then turns sampling on).
    void Rotate() {
        std::string before = dc->GetCurrentFileName();
        Pump();
        ASSERT_TRUE(WaitUntil([&] {
            std::string now = dc->GetCurrentFileName();
            return !now.empty() && now != before && dc->IsSampling();
        }));
    }

    std::vector<fs::path> DataFiles() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            if (e.is_regular_file() && e.path().extension() == ".dat") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string dir;
    DataCollecter::TaskQueuePtr queue;
    std::unique_ptr<DataCollecter> dc;
};

}  // namespace

TEST(StrToTime, Table) {
    struct Case {
        const char* text;
        bool ok;
        int hour, minute;
    };
    const Case cases[] = {
        {"8:5", true, 8, 5},    {"08:00", true, 8, 0},  {"0:0", true, 0, 0},     {"23:59", true, 23, 59},
        {"7:30:15", true, 7, 30}, {"24:00", false, 0, 0}, {"12:60", false, 0, 0}, {"12", false, 0, 0},
        {"", false, 0, 0},      {"-1:00", false, 0, 0},
    };
    for (const auto& c : cases) {
        tm t{};
        XXX_RESULT r = StrToTime(c.text, &t);
        EXPECT_EQ(XXX_SUCCEEDED(r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.tm_hour, c.hour) << c.text;
            EXPECT_EQ(t.tm_min, c.minute) << c.text;
        } else {
            EXPECT_EQ(r, XXX_E_FAIL) << c.text;
        }
    }
    EXPECT_EQ(StrToTime(nullptr, nullptr), XXX_E_FAIL);
}

TEST(SaveFloat, BigEndianBits) {
    uint8_t f[4], d[8];
    SaveFloat(f, 1.0f, false);
    SaveDouble(d, 1.0, false);
    EXPECT_EQ(Bytes(f, f + 4), (Bytes{0x3F, 0x80, 0, 0}));
    EXPECT_EQ(Bytes(d, d + 8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RecorderTest, InitRefusesBadArguments) {
    DataCollecter::TaskQueuePtr empty;
    const std::string path = Path();
    struct Case {
        const char* what;
        const char* path;
        size_t mib;
        bool queue;
        int interval;
        const char* start;
        const char* end;
    };
    const Case cases[] = {
        {"null path", nullptr, 1, true, 300, "08:00", "20:00"},
        {"path without folder", "rec.dat", 1, true, 300, "08:00", "20:00"},
        {"zero buffer", path.c_str(), 0, true, 300, "08:00", "20:00"},
        {"no task queue", path.c_str(), 1, false, 300, "08:00", "20:00"},
        {"zero interval", path.c_str(), 1, true, 0, "08:00", "20:00"},
        {"negative interval", path.c_str(), 1, true, -5, "08:00", "20:00"},
        {"bad start", path.c_str(), 1, true, 300, "24:00", "20:00"},
        {"bad end", path.c_str(), 1, true, 300, "08:00", "12:60"},
        {"start after end", path.c_str(), 1, true, 300, "20:00", "08:00"},
    };
    for (const auto& c : cases) {
        DataCollecter d;
        EXPECT_EQ(d.Init(c.path, c.mib, c.queue ? queue : empty, c.interval, c.start, c.end, "m", ""),
                  XXX_E_INVALID_ARGUMENT)
            << c.what;
        EXPECT_EQ(d.Start(), XXX_E_FAIL) << c.what;
        // A refusal leaves nothing behind: the next good Init succeeds.
        EXPECT_EQ(d.Init(path.c_str(), 1, queue, 300, "08:00", "20:00", "m", ""), XXX_OK) << c.what;
        d.Deinit();
    }
    // A long interval is kept in 64 bits.
    DataCollecter d;
    EXPECT_EQ(d.Init(path.c_str(), 1, queue, 3000, "08:00", "20:00", "m", ""), XXX_OK);
    EXPECT_EQ(d.Stop(), XXX_OK);  // without Start: nothing to do
    d.Deinit();
}

// An empty file: header, index offset 208, total length 216, end tag; the path
// follows the date and hour of its opening; model names of 64 characters fill the
// field, longer ones are not stored.
TEST_F(RecorderTest, EmptyFileGoldenBytes) {
    const std::string name64(64, 'a'), name65(65, 'b');
    ASSERT_EQ(Init("08:00", "08:00", 300, name64.c_str(), name65.c_str()), XXX_OK);
    StartAndWaitForFile();
    EXPECT_EQ(dc->GetCurrentFileName(), dir + "/box7/2026-12-13/12/rec_box7_2026-12-13_12_00_00.dat");
    EXPECT_EQ(dc->Start(), XXX_OK);  // a second Start changes nothing
    ASSERT_EQ(dc->Stop(), XXX_OK);
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    Bytes f = ReadFile(files[0]);
    ASSERT_EQ(f.size(), 216u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "qelvohdr20220704");
    EXPECT_EQ(BE(f, 16, 8), 216u);
    EXPECT_EQ(std::string(f.begin() + 24, f.begin() + 88), name64);
    EXPECT_EQ(Bytes(f.begin() + 88, f.begin() + 192), Bytes(104, 0));  // name 2 and reserved
    EXPECT_EQ(BE(f, 192, 8), 0u);
    EXPECT_EQ(BE(f, 200, 8), 208u);
    EXPECT_EQ(std::string(f.begin() + 208, f.end()), "qelvomar");
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    EXPECT_TRUE(pf.ok());
}

// Every writer, then Stop: the reader finds every invariant holding and every
// field as written.
TEST_F(RecorderTest, EveryRecordKindRoundTrips) {
    ASSERT_EQ(Init(), XXX_OK);
    ASSERT_EQ(dc->SetTestModeShiftTime(1, tagShiftTime{10, 500000}), XXX_OK);
    EXPECT_EQ(dc->SetTestModeShiftTime(4, tagShiftTime{1, 0}), XXX_E_INVALID_ARGUMENT);
    StartAndWaitForFile();
    g_now_usec = 123456;

    Bytes depth(320 * 240);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = uint8_t((i / 240) / 3 + ((i % 240) > 120 ? 40 : 0));
    Bytes packed(std::max<size_t>(66, depth.size() + depth.size() / 20));
    int packed_size = fastlz_compress_level(2, depth.data(), int(depth.size()), packed.data());
    ASSERT_GT(packed_size, 0);
    const Bytes h264 = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f};
    const Bytes config = {'{', '}', 0};
    const uint8_t status[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    EXPECT_EQ(dc->WriteImage(0, eMDT_Base, eBSDT_DepthImage, 8, 240, 320, 8, 90, 0x1122334455ull, 77, packed_size,
                             packed.data()),
              XXX_OK);
    EXPECT_EQ(dc->WriteImage(1, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 640, 480, 8, 91, 5, 78, int32_t(h264.size()),
                             h264.data()),
              XXX_OK);
    EXPECT_EQ(dc->WriteEscalatorWorkStatusData(status, 16), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackConfigData(2, config.data(), uint32_t(config.size())), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackObjectInfoData(3, {{-5, 1.0f, 2.5f, 3.0f, 4.0f, 1.0, -0.5, 1700, 1}}), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackObjectInfoData(0, {}), XXX_OK);
    tagSarnDeepLearningObjectInfo box{10, 20, 110, 220, 2, 0.75f, {0xDEAD, 0xBEEF}};
    EXPECT_EQ(dc->WriteDeepLearningObjectInfoData(1, 4242, {box, box}), XXX_OK);
    EXPECT_EQ(dc->WriteDeepLearningObjectInfoData(1, 4243, {}), XXX_OK);
    EXPECT_EQ(dc->WriteAlarmInfo(2, 1, 2, 3, 4, 99999), XXX_OK);
    EXPECT_EQ(dc->WriteRemoteEscalatorCommand(7), XXX_OK);
    EXPECT_EQ(dc->WriteEscalatorOperation(3, 6), XXX_OK);
    EXPECT_EQ(dc->WriteTimerOperationData(1, 2, 3), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(100, uint64_t(int64_t(-2))), XXX_OK);
    ASSERT_EQ(dc->Stop(), XXX_OK);

    auto files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    Bytes f = ReadFile(files[0]);
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok()) << pf.problems[0];
    EXPECT_EQ(pf.header.model_name1, "model_1.2");
    ASSERT_EQ(pf.records.size(), 13u);
    EXPECT_EQ(pf.header.total_length, f.size());

    const uint64_t t0 = uint64_t(g_now_sec.load()) * 1000 + 123;
    const uint64_t t1 = uint64_t(g_now_sec.load() + 10) * 1000 + 623;  // shifted channel 1
    std::string err;
    df::ImagePayload img;
    ASSERT_TRUE(df::DecodeImage(pf.records[0], &img, &err)) << err;
    EXPECT_EQ(pf.records[0].header.sub_type, eBSDT_DepthImage);
    EXPECT_EQ(pf.records[0].header.time, t0);
    EXPECT_EQ(img.width, 240);
    EXPECT_EQ(img.height, 320);
    EXPECT_EQ(img.quality, 90);
    EXPECT_EQ(img.timestamp, 0x1122334455ull);
    EXPECT_EQ(img.sequence, 77u);
    Bytes out;
    ASSERT_TRUE(df::ExtractRecord(pf.records[0], &out, &err)) << err;
    EXPECT_EQ(out, depth);
    ASSERT_TRUE(df::DecodeImage(pf.records[1], &img, &err));
    EXPECT_EQ(pf.records[1].header.time, t1);
    EXPECT_EQ(img.channel, 1);
    EXPECT_EQ(Bytes(img.data, img.data + img.data_length), h264);
    EXPECT_EQ(Bytes(pf.records[2].payload, pf.records[2].payload + 16), Bytes(status, status + 16));
    df::TrackConfigPayload cfg;
    ASSERT_TRUE(df::DecodeTrackConfig(pf.records[3], &cfg, &err));
    EXPECT_EQ(cfg.channel, 2);
    EXPECT_EQ(Bytes(cfg.data, cfg.data + cfg.data_length), config);

    df::TrackObjectsPayload objs;
    ASSERT_TRUE(df::DecodeTrackObjects(pf.records[4], &objs, &err));
    ASSERT_EQ(objs.objects.size(), 1u);
    EXPECT_EQ(objs.objects[0].id, -5);
    EXPECT_EQ(objs.objects[0].y, 2.5f);
    EXPECT_EQ(objs.objects[0].vy, -0.5);
    EXPECT_EQ(objs.objects[0].height, 1700);
    // 1.0f and 1.0 as stored on disk.
    const size_t obj = pf.records[4].offset + 24 + 16;
    EXPECT_EQ(Bytes(f.begin() + obj + 8, f.begin() + obj + 12), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + obj + 24, f.begin() + obj + 32), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pf.records[5].header.length, 16u);

    df::DetectionPayload det;
    ASSERT_TRUE(df::DecodeDetections(pf.records[6], &det, &err));
    EXPECT_EQ(det.sequence, 4242u);
    ASSERT_EQ(det.boxes.size(), 2u);
    EXPECT_EQ(det.boxes[1].bottom, 220);
    EXPECT_EQ(det.boxes[1].confidence, 0.75f);
    EXPECT_EQ(det.boxes[1].reserved[0], 0u);  // the caller's reserved values are not stored
    EXPECT_EQ(pf.records[7].header.length, 24u);

    df::AlarmPayload alarm;
    ASSERT_TRUE(df::DecodeAlarm(pf.records[8], &alarm, &err));
    EXPECT_EQ(alarm.voice_index, 4);
    EXPECT_EQ(alarm.trigger_time, 99999u);
    df::RemoteCommandPayload remote;
    ASSERT_TRUE(df::DecodeRemoteCommand(pf.records[9], &remote, &err));
    EXPECT_EQ(remote.operation_type, 7);
    df::EscalatorOperationPayload op;
    ASSERT_TRUE(df::DecodeEscalatorOperation(pf.records[10], &op, &err));
    EXPECT_EQ(op.channel, 3);
    EXPECT_EQ(op.operation_type, 6);
    df::TimerOperationPayload timer;
    ASSERT_TRUE(df::DecodeTimerOperation(pf.records[11], &timer, &err));
    EXPECT_EQ(timer.operation_type, 3);
    df::MonitorInputPayload sn;
    ASSERT_TRUE(df::DecodeMonitorInput(pf.records[12], &sn, &err));
    EXPECT_EQ(sn.channel1_sn, 100u);
    EXPECT_EQ(sn.channel2_sn, uint64_t(int64_t(-2)));
}

// Writers refuse with 0x80000006 before Init, before Start, after Start until the
// first file is open (a start outside the window opens none), and after Stop.
TEST_F(RecorderTest, WritersReportSamplingOff) {
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 2), DATA_COLLECTER_E_SAMPLING_OFF);
    ASSERT_EQ(Init("08:00", "20:00"), XXX_OK);
    EXPECT_EQ(dc->WriteRemoteEscalatorCommand(1), DATA_COLLECTER_E_SAMPLING_OFF);
    SetClock(7, 0, 0);
    ASSERT_EQ(dc->Start(), XXX_OK);
    WaitForWriterRounds();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 2), DATA_COLLECTER_E_SAMPLING_OFF);
    Pump();  // a rotation outside the window opens nothing
    WaitForWriterRounds();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 2), DATA_COLLECTER_E_SAMPLING_OFF);
    EXPECT_TRUE(DataFiles().empty());
    SetClock(8, 0, 0);
    Rotate();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 2), XXX_OK);
    ASSERT_EQ(dc->Stop(), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 2), DATA_COLLECTER_E_SAMPLING_OFF);
    EXPECT_EQ(dc->WriteImage(0, eMDT_Base, eBSDT_DepthImage, 8, 1, 1, 8, 0, 0, 0, 1, (const uint8_t*)"x"),
              DATA_COLLECTER_E_SAMPLING_OFF);
    // Start again after Stop: sampling stays off until the new file is open.
    StartAndWaitForFile();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(3, 4), XXX_OK);
}

// Window 08:00 to 20:00: the end minute is recorded through its 59th second.
TEST_F(RecorderTest, DailyWindow) {
    ASSERT_EQ(Init("08:00", "20:00"), XXX_OK);
    StartAndWaitForFile();
    struct Case {
        int h, m, s;
        bool recorded;
    };
    const Case cases[] = {{20, 0, 59, true}, {20, 1, 0, false}, {7, 59, 59, false}, {8, 0, 0, true}, {23, 0, 0, false}};
    uint64_t sn = 0;
    std::vector<uint64_t> expected;
    for (const auto& c : cases) {
        SetClock(c.h, c.m, c.s);
        ++sn;
        EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(sn, 0), XXX_OK) << c.h << ":" << c.m << ":" << c.s;
        if (c.recorded) expected.push_back(sn);
    }
    ASSERT_EQ(dc->Stop(), XXX_OK);
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    Bytes f = ReadFile(files[0]);
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok());
    std::vector<uint64_t> got;
    for (const auto& r : pf.records) {
        df::MonitorInputPayload p;
        ASSERT_TRUE(df::DecodeMonitorInput(r, &p, nullptr));
        got.push_back(p.channel1_sn);
    }
    EXPECT_EQ(got, expected);
}

// Rotation closes the file and opens the next; a name already taken (same second)
// gets a number before the extension and the earlier file is left as it was.
TEST_F(RecorderTest, RotationCreatesExclusively) {
    const fs::path folder = fs::path(dir) / "box7/2026-12-13/12";
    fs::create_directories(folder);
    const fs::path taken = folder / "rec_box7_2026-12-13_12_00_00.dat";
    std::ofstream(taken) << "precious";
    ASSERT_EQ(Init("08:00", "08:00", 1), XXX_OK);
    StartAndWaitForFile();
    EXPECT_EQ(dc->GetCurrentFileName(), (folder / "rec_box7_2026-12-13_12_00_00_1.dat").string());
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 0), XXX_OK);
    Rotate();
    EXPECT_EQ(dc->GetCurrentFileName(), (folder / "rec_box7_2026-12-13_12_00_00_2.dat").string());
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(2, 0), XXX_OK);
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(3, 0), XXX_OK);
    SetClock(13, 5, 9);
    Rotate();
    EXPECT_EQ(dc->GetCurrentFileName(), dir + "/box7/2026-12-13/13/rec_box7_2026-12-13_13_05_09.dat");
    ASSERT_EQ(dc->Stop(), XXX_OK);

    std::string text;
    std::getline(std::ifstream(taken), text);
    EXPECT_EQ(text, "precious");
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 4u);
    std::vector<size_t> counts;
    for (const auto& p : files) {
        if (p == taken) continue;
        Bytes f = ReadFile(p);
        df::ParsedFile pf = df::Parse(f.data(), f.size());
        EXPECT_TRUE(pf.ok()) << p << ": " << (pf.ok() ? "" : pf.problems[0]);
        counts.push_back(pf.records.size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 0}));
}

// A record that cannot fit is refused whole, counted, and leaves no trace; bad
// channels and over-long work states are refused.
TEST_F(RecorderTest, OversizeAndBadRecordsAreRefused) {
    ASSERT_EQ(Init("08:00", "08:00", 300, "m", "", 1), XXX_OK);
    StartAndWaitForFile();
    Bytes big((1 << 20) - 24 - 56 + 1);  // one byte more than the whole buffer
    EXPECT_EQ(dc->WriteImage(0, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 640, 480, 8, 0, 0, 1, int32_t(big.size()),
                             big.data()),
              XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(dc->GetDroppedRecordNumber(), 1u);
    EXPECT_EQ(dc->WriteImage(4, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 1, 1, 8, 0, 0, 1, 1, big.data()),
              XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(dc->WriteImage(-1, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 1, 1, 8, 0, 0, 1, 1, big.data()),
              XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(dc->WriteImage(0, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 1, 1, 8, 0, 0, 1, -1, big.data()),
              XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(dc->WriteEscalatorOperation(4, 1), XXX_E_INVALID_ARGUMENT);
    uint8_t status[17] = {};
    EXPECT_EQ(dc->WriteEscalatorWorkStatusData(status, 17), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(dc->WriteEscalatorWorkStatusData(status, 16), XXX_OK);
    // Records of 0.6 MiB: each fits the buffer, but two do not fit at once unless the
    // writer thread has swapped in between; either way nothing is stored in part.
    Bytes part(600 * 1024, 0x5A);
    int stored = 1;
    for (int i = 0; i < 4; ++i) {
        XXX_RESULT r = dc->WriteImage(0, eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 1, 1, 8, 0, 0, uint64_t(i),
                                      int32_t(part.size()), part.data());
        EXPECT_TRUE(r == XXX_OK || r == XXX_E_OUT_OF_MEMORY) << std::hex << r;
        stored += r == XXX_OK;
    }
    ASSERT_EQ(dc->Stop(), XXX_OK);
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    Bytes f = ReadFile(files[0]);
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok()) << pf.problems[0];
    EXPECT_EQ(int(pf.records.size()), stored);
}

// When no file can be created, writers say so until a file is open again.
TEST_F(RecorderTest, CreationFailureIsReported) {
    fs::create_directories(dir + "/box7");
    std::ofstream(dir + "/box7/2026-12-13") << "not a folder";
    ASSERT_EQ(Init(), XXX_OK);
    ASSERT_EQ(dc->Start(), XXX_OK);
    ASSERT_TRUE(WaitUntil([&] { return dc->IsSampling(); }));
    EXPECT_TRUE(dc->GetCurrentFileName().empty());
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 0), XXX_E_FILE_CREATE);
    fs::remove(dir + "/box7/2026-12-13");
    Rotate();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(2, 0), XXX_OK);
    ASSERT_EQ(dc->Stop(), XXX_OK);
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 1u);
    Bytes f = ReadFile(files[0]);
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    ASSERT_TRUE(pf.ok());
    EXPECT_EQ(pf.records.size(), 1u);
}

// A close that fails (here: the file-size limit stops the index) leaves that file
// unfinished, with a zero index offset, and recording goes on into a new file.
TEST_F(RecorderTest, FailedCloseStartsNewFile) {
    ASSERT_EQ(Init(), XXX_OK);
    StartAndWaitForFile();
    const std::string first = dc->GetCurrentFileName();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 0), XXX_OK);  // 48 bytes: the file ends at 256

    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Rotate();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_NE(dc->GetCurrentFileName(), first);
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(2, 0), XXX_OK);
    ASSERT_EQ(dc->Stop(), XXX_OK);

    Bytes f = ReadFile(first);
    ASSERT_EQ(f.size(), 256u);
    df::ParsedFile pf = df::Parse(f.data(), f.size());
    EXPECT_FALSE(pf.closed);
    EXPECT_EQ(pf.header.index_offset, 0u);
    EXPECT_EQ(pf.records.size(), 1u);  // still readable from 208
    auto files = DataFiles();
    ASSERT_EQ(files.size(), 2u);
    const fs::path second = files[0] == fs::path(first) ? files[1] : files[0];
    Bytes g = ReadFile(second);
    pf = df::Parse(g.data(), g.size());
    EXPECT_TRUE(pf.ok());
    EXPECT_EQ(pf.records.size(), 1u);
}

// Writers on several threads, rotations and a Stop in the middle of it all:
// every record a writer was told is stored is in exactly one sound file.
TEST_F(RecorderTest, ConcurrentWritersLoseNothing) {
    ASSERT_EQ(Init("08:00", "08:00", 1, "m", "", 1), XXX_OK);
    // Clock values worked out before the threads start (mktime is not reentrant
    // with respect to the time-zone state).
    std::vector<int64_t> times;
    for (int i = 0; i < 5; ++i) times.push_back(LocalTime(12, 0, i + 1));
    StartAndWaitForFile();
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0}, refused{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            Bytes data(1000 + 500 * t, uint8_t(t));
            std::list<tagSarnDeepLearningObjectInfo> boxes(size_t(t + 1), tagSarnDeepLearningObjectInfo{1, 2, 3, 4, 5, 0.5f, {0, 0}});
            for (uint64_t i = 0; !stop.load(); ++i) {
                XXX_RESULT r;
                switch (i % 3) {
                    case 0:
                        r = dc->WriteImage(int16_t(t), eMDT_Base, eBSDT_LeftCorrectH264Image, 4, 640, 480, 8, 0, i, i,
                                           int32_t(data.size()), data.data());
                        break;
                    case 1:
                        r = dc->WriteDeepLearningObjectInfoData(int16_t(t), i, boxes);
                        break;
                    default:
                        r = dc->WriteObjectTrackMonitorInputSN(i, uint64_t(t));
                        break;
                }
                if (r == XXX_OK) {
                    stored++;
                } else {
                    EXPECT_TRUE(r == XXX_E_OUT_OF_MEMORY || r == DATA_COLLECTER_E_SAMPLING_OFF) << std::hex << r;
                    refused++;
                    if (r == DATA_COLLECTER_E_SAMPLING_OFF) std::this_thread::yield();
                }
            }
        });
    }
    // Every file gets records: each step waits for new ones before it goes on.
    auto wait_for_records = [&] {
        const int before = stored.load();
        EXPECT_TRUE(WaitUntil([&] { return stored.load() > before; }));
    };
    for (int i = 0; i < 5; ++i) {
        wait_for_records();
        g_now_sec = times[size_t(i)];  // a new name for every file
        Rotate();
    }
    wait_for_records();
    ASSERT_EQ(dc->Stop(), XXX_OK);  // writers still running
    const int refused_before = refused.load();
    EXPECT_TRUE(WaitUntil([&] { return refused.load() > refused_before; }));  // writers ran after Stop
    stop = true;
    for (auto& w : writers) w.join();

    size_t total = 0;
    for (const auto& p : DataFiles()) {
        Bytes f = ReadFile(p);
        df::ParsedFile pf = df::Parse(f.data(), f.size());
        EXPECT_TRUE(pf.ok()) << p << ": " << (pf.ok() ? "" : pf.problems[0]);
        total += pf.records.size();
    }
    EXPECT_EQ(total, size_t(stored.load()));
    EXPECT_GT(stored.load(), 0);
}

// A Stop that comes while the writer thread creates the next file (held here in
// the clock reading that names it) leaves sampling off: writers say so, and every
// record reported as written is in a file.
TEST_F(RecorderTest, StopDuringFileCreationEndsSampling) {
    ASSERT_EQ(Init(), XXX_OK);
    StartAndWaitForFile();
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(1, 0), XXX_OK);
    ArmClockGate();
    dc->SetWallClock(&GatedClock);
    std::thread pump([&] { Pump(); });  // the rotation: close, then create the next file
    std::thread stopper;
    struct Finish {
        std::thread& pump;
        std::thread& stopper;
        ~Finish() {
            ReleaseClockGate();
            if (pump.joinable()) pump.join();
            if (stopper.joinable()) stopper.join();
        }
    } finish{pump, stopper};
    ASSERT_TRUE(WaitClockHeld());
    stopper = std::thread([&] { EXPECT_EQ(dc->Stop(), XXX_OK); });
    ASSERT_TRUE(WaitUntil([&] { return !dc->IsSampling(); }));
    // Stop switches sampling off and asks the writer to end under the recorder's
    // lock: once this call has had the lock, both are done.
    dc->GetCurrentFileName();
    ReleaseClockGate();
    stopper.join();
    pump.join();

    EXPECT_FALSE(dc->IsSampling());
    EXPECT_EQ(dc->WriteObjectTrackMonitorInputSN(2, 0), DATA_COLLECTER_E_SAMPLING_OFF);
    size_t records = 0;
    for (const auto& p : DataFiles()) {
        Bytes f = ReadFile(p);
        df::ParsedFile pf = df::Parse(f.data(), f.size());
        EXPECT_TRUE(pf.ok()) << p;
        records += pf.records.size();
    }
    EXPECT_EQ(records, 1u);
}

// Init's refusals are written to the run log with the application error number.
TEST_F(RecorderTest, InitErrorsAreLogged) {
    TovraneSpace::g_AppType = TovraneSpace::AppPalk;
    const std::string logs = dir + "/log";
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", logs);
    TovraneSpace::FileThread::Instance().CloseAll();
    const std::string path = Path();
    DataCollecter a, b, c, d;
    EXPECT_EQ(a.Init(path.c_str(), 1, queue, 0, "08:00", "20:00", "m", ""), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(b.Init(path.c_str(), 1, queue, 300, "24:00", "20:00", "m", ""), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(c.Init(path.c_str(), 1, queue, 300, "20:00", "08:00", "m", ""), XXX_E_INVALID_ARGUMENT);
    EXPECT_EQ(d.Init(path.c_str(), 1, queue, 300, "12", "20:00", "m", ""), XXX_E_INVALID_ARGUMENT);
    TovraneSpace::FileThread::Instance().CloseAll();
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", "/nonexistent-palk-test-root/log");
    Bytes run = ReadFile(logs + "/palk/palk.run");
    const std::string text(run.begin(), run.end());
    for (const char* line : {
             " LogError data_collecter.cpp:",
             "#Init App error code: E2106, input DAT args error\n",
             "#StrToTime, hour(24) is invalid\n",
             "#Init App error code: E2106, DAT limit time is invalid:[24:00][20:00]\n",
             "#Init App error code: E2106, DAT start time(20:00) should less than or equal to end time(08:00), "
             "init failed\n",
             "#StrToTime, cannot get time(min) from string\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
    }
}

// The thread that pumps the queue takes every due task before running any: a
// rotation task taken behind a slow task cannot be unscheduled any more. Stop waits
// for it, so the recorder may be destroyed as soon as Stop and Deinit return.
TEST_F(RecorderTest, StopWaitsForARotationTaskAlreadyTaken) {
    ASSERT_EQ(Init("08:00", "08:00", 1), XXX_OK);
    StartAndWaitForFile();
    std::atomic<bool> slow_started{false};
    std::atomic<bool> release_slow{false};
    struct Slow {
        std::atomic<bool>* started;
        std::atomic<bool>* release;
    } slow{&slow_started, &release_slow};
    // Due before the rotation task, so the pump runs it first.
    ASSERT_NE(queue->Schedule2(0, 0,
                               [](void_t* a) {
                                   auto* s = static_cast<Slow*>(a);
                                   s->started->store(true);
                                   while (!s->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                               },
                               nullptr, &slow),
              nullptr);
    std::thread pump([&] { Pump(); });
    ASSERT_TRUE(WaitUntil([&] { return slow_started.load(); }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_EQ(dc->Stop(), XXX_OK);
        dc->Deinit();
        dc.reset();  // the taken rotation task must not run on a freed recorder
        stopped = true;
    });
    // Give Stop time to finish were it not waiting (only ordering, nothing asserted).
    for (int i = 0; i < 20 && !stopped.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release_slow = true;
    pump.join();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(queue->GetTaskNumber(), 0u);  // the chain ended with Stop
    EXPECT_EQ(DataFiles().size(), 1u);
}
