// The frame-form manager on the stage fakes: resources, the packet entry and recording,
// the scan, the hung decode's exit, registration, the alignment, the report and the
// board-to-board results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <set>
#include <thread>

#include "KTglobaldef/initcontainer.h"
#include "KTglobaldef/kttimer.h"
#include "fastlz.h"
#include "frame_form_fuse_task.h"
#include "frame_form_manager.h"
#include "frame_form_send_task.h"
#include "frame_form_test_util.h"
#include "counter/palkcounter.h"
#include "palklog.h"

namespace {

using fftest::Line;
using fftest::Matching;

FrameFormManager& Manager() { return FrameFormManager::Instance(); }

// One sensor packet: head and payload.
std::vector<uint8_t> Packet(uint32_t type, uint32_t sequence, const std::vector<uint8_t>& payload,
                            uint8_t quality = 0, uint32_t tsLow = 0, uint32_t tsHigh = 0) {
    std::vector<uint8_t> p(32 + payload.size());
    tagImageFrame head{};
    head.PacketLength = static_cast<uint32_t>(p.size());
    head.ImageType = type;
    head.ImageSequence = sequence;
    head.ImageWidth = type == IMAGE_TYPE_DEPTH ? 240 : 640;
    head.ImageHeight = type == IMAGE_TYPE_DEPTH ? 320 : 480;
    head.TimeStampLow = tsLow;
    head.TimeStampHigh = tsHigh;
    head.ImageQuality = quality;
    memcpy(p.data(), &head, 32);
    if (!payload.empty()) memcpy(p.data() + 32, payload.data(), payload.size());
    return p;
}

bool Feed(int32_t channel, const std::vector<uint8_t>& packet) {
    return Manager().ProcessImage(channel, 0, reinterpret_cast<const tagImageFrame*>(packet.data()),
                                  static_cast<int32_t>(packet.size()));
}

const std::vector<uint8_t> kH264 = {0, 0, 0, 1, 0x65, 7, 7};

// Runs every ready or cancelled task of the executors on the test's thread, as their
// workers would, until none is left to take.
void Pump() {
    for (size_t ran = 1; ran > 0;) {
        ran = 0;
        for (TaskExecutor* ex : FrameFormManager::TaskExecutors()) ran += ex->RunReadyTasks();
    }
}

struct BoardSetup {
    int32_t channels = 1;
    int32_t workMode = PalkWorkMode_SingleMode;
    bool slave = false;
    KTSTM* kt = nullptr;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { fffake::Reset(); }
    void TearDown() override {
        Drain();
        Manager().DeinitResource();
        fffake::Reset();
    }
    bool Init(const BoardSetup& s) {
        void* handle = nullptr;
        return Manager().InitResource(true, &recorder, false, "/algo", "/model", s.channels, &handle, 640, 480,
                                      s.workMode, s.slave, s.kt);
    }
    // Forgets the learned alignment (two channels).
    void ForgetAlignment() {
        Manager().ResetFrameAlign("test", true);
        FrameFormFuse none;
        EXPECT_FALSE(Manager().GetFramesFuse(nullptr, none));
    }
    // Ends every form: cancelled, their tasks ended, timed out and freed.
    void Drain() {
        for (int ch = 0; ch < 2; ++ch) Manager().GetContainer(ch).CancelAllForm();
        Pump();
        clocks.Advance(100000);
        const int32_t channels = Manager().GetChannelNumber();
        for (int i = 0; i < 4; ++i) Manager().ScanPass();
        // Forms of channels beyond the active ones are left by the scan.
        for (int ch = channels; ch < 2; ++ch) {
            std::list<FrameForm*> a, b;
            Manager().GetContainer(ch).GetTimeOut(a, b);
            for (FrameForm* f : a) Manager().DeleteFrameForm(f);
        }
        Manager().FrameFormFree();
        Manager().FrameFormFree();
    }
    // A form of the channel whose extraction is ready, its H.264 frame stored at wall time ts.
    FrameForm* ReadyForm(int32_t channel, uint32_t id, uint64_t ts) {
        fftest::g_Wall = ts;
        const std::vector<uint8_t> packet = Packet(IMAGE_TYPE_H264, id, kH264);
        FrameForm* form = Manager().SetH264Image(channel, reinterpret_cast<const tagImageFrame*>(packet.data()),
                                                 packet.data() + 32, packet.size() - 32);
        EXPECT_NE(form, nullptr);
        if (form != nullptr) form->m_MonitorFrameDetectReadyFlag = true;
        return form;
    }
    FrameForm* Find(int32_t channel, uint64_t id, bool markReady = false) {
        // The container offers no lookup; the scan's time-out list sees every form with data.
        const uint64_t now = fftest::g_Mono;
        fftest::g_Mono = now + 1000000;
        std::list<FrameForm*> all, hung;
        Manager().GetContainer(channel).GetTimeOut(all, hung);
        fftest::g_Mono = now;
        for (FrameForm* f : all) {
            if (f->m_FrameID == id) {
                if (markReady) f->m_MonitorFrameDetectReadyFlag = true;
                return f;
            }
        }
        return nullptr;
    }
    std::vector<Line> Lines() { return fftest::LinesOf(logs); }

    fwtest::ScopedLogRoot logs;
    fftest::ScriptedClocks clocks;
    DataCollecter recorder;
};

TEST_F(ManagerTest, RegistersTheExecutorsAndItselfInOrder) {
    std::vector<std::string> names;
    for (TovraneSpace::BaseInit* c : TovraneSpace::InitContainer::Instance().GetInitList()) names.push_back(c->GetName());
    const std::vector<std::string> expected = {
        "Thread_TaskDecode0", "Thread_TaskInference0", "Thread_TaskMonitor0", "Thread_TaskRTSP0",
        "Thread_TaskDecode1", "Thread_TaskInference1", "Thread_TaskMonitor1", "Thread_TaskRTSP1",
        "Thread_TaskFuse",    "Thread_TaskSetFrameDetectResultFinish",        "Thread_FrameFormScan"};
    auto first = std::find(names.begin(), names.end(), expected[0]);
    ASSERT_NE(first, names.end());
    EXPECT_EQ(std::vector<std::string>(first, std::min(names.end(), first + 11)), expected);
}

TEST_F(ManagerTest, ChannelAndSensorCounts) {
    const struct {
        BoardSetup setup;
        int32_t channels;
        int sensors;
    } rows[] = {
        {{1, PalkWorkMode_SingleMode, false}, 1, 1}, {{2, PalkWorkMode_SingleMode, false}, 2, 2},
        {{1, PalkWorkMode_MasterMode, true}, 2, 1},  {{1, PalkWorkMode_MasterMode, false}, 1, 1},
        {{2, PalkWorkMode_MasterMode, true}, 2, 1},  {{2, PalkWorkMode_MasterMode, false}, 2, 1},
        {{1, PalkWorkMode_SlaveMode, true}, 1, 1},
    };
    for (const auto& row : rows) {
        fffake::Reset();
        ASSERT_TRUE(Init(row.setup));
        EXPECT_EQ(Manager().GetChannelNumber(), row.channels);
        EXPECT_EQ(fffake::Fake().resourceCalls.at(0), "tracker init /algo '' " + std::to_string(row.sensors));
        Manager().DeinitResource();
    }
    const auto& calls = fffake::Fake().resourceCalls;
    const std::vector<std::string> twoChannelStart = {
        "decoder module init", "decoder init 0 640x480", "classifier init /model 0 640x480",
        "decoder init 1 640x480", "classifier init /model 1 640x480"};
    fffake::Reset();
    ASSERT_TRUE(Init({2}));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 6), twoChannelStart);
    EXPECT_EQ(calls[6], "rtsp server " + TovraneSpace::InitContainer::Instance().GetConfigPath() + "/rtsp_server.json");
    EXPECT_EQ(Matching(Lines(), "init resource finish").size(), std::size(rows) + 1);
}

TEST_F(ManagerTest, InitResourceFailures) {
    const struct {
        const char* name;
        std::function<void(fffake::World&)> script;
        std::string line;
    } rows[] = {
        {"tracker throws", [](fffake::World& w) { w.trackerInitThrows = true; },
         "App error code: E2107, init_failed: monitor failed, error msg:node is null"},
        {"tracker throws another exception", [](fffake::World& w) { w.trackerInitThrowsOther = true; },
         "App error code: E2107, init_failed: monitor failed, error msg:kernel refused"},
        {"tracker refuses", [](fffake::World& w) { w.trackerInitResult = false; }, "init_failed: monitor failed"},
        {"decoder module", [](fffake::World& w) { w.decoderModuleResult = -1; }, "init_failed: decoder module failed"},
        {"decoder", [](fffake::World& w) { w.decoderInitResult = 5; }, "init_failed: decoder failed"},
        {"classifier", [](fffake::World& w) { w.classifierInitResult = INT32_MIN; },
         "init_failed: object classifier failed"},
        {"rtsp init", [](fffake::World& w) { w.rtspInitResult = 1; }, "init_failed: init rtsp server failed"},
        {"rtsp config", [](fffake::World& w) { w.rtspLoadResult = false; },
         "init_failed: load rtsp server config failed"},
        {"rtsp start", [](fffake::World& w) { w.rtspStartResult = 2; }, "init_failed: start rtsp server failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fwtest::ScopedLogRoot rowLogs;
        fffake::Reset();
        row.script(fffake::Fake());
        EXPECT_FALSE(Init({1}));
        EXPECT_EQ(fftest::NotDebug(fftest::LinesOf(rowLogs)), (std::vector<Line>{{"LogError", row.line}}));
        // The release takes down what exists, the RTSP objects included.
        fffake::Fake().resourceCalls.clear();
        Manager().DeinitResource();
        const auto& calls = fffake::Fake().resourceCalls;
        const bool rtsp = std::string(row.name).rfind("rtsp", 0) == 0;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rtsp server deleted"), rtsp ? 1 : 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "rtsp stop"), rtsp ? 1 : 0);
    }
}

// Packets in turn on a one-channel manager: which form each reaches, whether it queues a new
// form's four tasks, and what it hands the recorder.
TEST_F(ManagerTest, ProcessImageTable) {
    ASSERT_TRUE(Init({1}));
    std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint8_t>((i / 240) % 17);
    // The compression buffer takes a payload n when n + n / 20 + 1 bytes fit in it: 998643
    // is the largest. The payloads near it hardly compress.
    constexpr size_t kLargestRecorded = 998643;
    static_assert(kLargestRecorded + kLargestRecorded / 20 + 1 == FRAME_FORM_COMPRESS_BUFFER_SIZE, "the bound");
    std::vector<uint8_t> fits(kLargestRecorded), tooLarge(kLargestRecorded + 1);
    uint32_t noise = 12345;
    for (uint8_t& b : tooLarge) b = static_cast<uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    std::copy(tooLarge.begin(), tooLarge.begin() + static_cast<std::ptrdiff_t>(fits.size()), fits.begin());
    const std::vector<uint8_t> nothing;

    enum Record { kNoRecord, kDepthRecord, kH264Record };
    const struct {
        const char* name;
        int32_t channel;
        uint32_t type, id;
        const std::vector<uint8_t>* payload;
        int32_t frameSize;  // 0: the whole packet
        size_t forms;       // channel 0's forms afterwards
        bool newForm;       // a new form, its four tasks queued
        Record record;
        const char* line;   // a warning it writes, or null
    } rows[] = {
        {"disparity of a new frame id", 0, IMAGE_TYPE_DEPTH, 41, &depth, 0, 1, true, kDepthRecord, nullptr},
        {"its H.264 frame: the same form", 0, IMAGE_TYPE_H264, 41, &kH264, 0, 1, false, kH264Record, nullptr},
        {"type 1", 0, 1, 42, &kH264, 0, 1, false, kNoRecord, nullptr},
        {"type 2", 0, 2, 42, &kH264, 0, 1, false, kNoRecord, nullptr},
        {"type 4", 0, 4, 42, &kH264, 0, 1, false, kNoRecord, nullptr},
        {"the inactive channel 1", 1, IMAGE_TYPE_H264, 43, &kH264, 0, 1, false, kNoRecord, nullptr},
        {"frame size 31", 0, IMAGE_TYPE_H264, 44, &nothing, 31, 1, false, kNoRecord,
         "frame size 31 is below the packet head"},
        {"frame size 32: a head alone", 0, IMAGE_TYPE_H264, 44, &nothing, 32, 2, true, kH264Record, nullptr},
        {"the largest disparity recorded", 0, IMAGE_TYPE_DEPTH, 45, &fits, 0, 3, true, kDepthRecord, nullptr},
        {"one byte more: stored, not recorded", 0, IMAGE_TYPE_DEPTH, 46, &tooLarge, 0, 4, true, kNoRecord,
         "does not fit the compression buffer, not recorded"},
    };
    const auto executors = FrameFormManager::TaskExecutors();
    size_t queued = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t quality = static_cast<uint8_t>(row.id % 7);
        const uint32_t low = 0x89ABCDEF + row.id, high = row.id % 3;
        const std::vector<uint8_t> packet = Packet(row.type, row.id, *row.payload, quality, low, high);
        const size_t records = fffake::Fake().imageRecords.size();
        const size_t warnings = row.line != nullptr ? Matching(Lines(), row.line).size() : 0;
        EXPECT_TRUE(Manager().ProcessImage(row.channel, 0, reinterpret_cast<const tagImageFrame*>(packet.data()),
                                           row.frameSize != 0 ? row.frameSize : static_cast<int32_t>(packet.size())));
        EXPECT_EQ(Manager().GetContainer(0).Size(), row.forms);
        EXPECT_EQ(Manager().GetContainer(1).Size(), 0u);
        queued += row.newForm ? 1 : 0;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(executors[i]->Size(), queued) << i;
        if (row.newForm) {
            FrameForm* form = Find(0, row.id);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->m_RefNum.load(), 4u);  // the unqueued fifth task's reference dropped
            EXPECT_EQ(form->m_DepthFrameReadyFlag.load(), row.type == IMAGE_TYPE_DEPTH);
        }
        if (row.line != nullptr) {
            EXPECT_EQ(Matching(Lines(), row.line).size(), warnings + 1);
        }

        const auto& all = fffake::Fake().imageRecords;
        ASSERT_EQ(all.size(), records + (row.record != kNoRecord ? 1 : 0));
        if (row.record == kNoRecord) continue;
        const fffake::ImageRecord& r = all.back();
        EXPECT_EQ(r.channel, 0);
        EXPECT_EQ(r.mainType, eMDT_Base);
        EXPECT_EQ(r.bitWidth, 8);
        EXPECT_EQ(r.quality, quality);
        EXPECT_EQ(r.sequence, row.id);
        EXPECT_EQ(r.timestamp, low + (static_cast<uint64_t>(high) << 32));
        if (row.record == kH264Record) {
            EXPECT_EQ(r.subType, eBSDT_LeftCorrectH264Image);
            EXPECT_EQ(r.type, 4);
            EXPECT_EQ(r.width, 640);
            EXPECT_EQ(r.height, 480);
            EXPECT_EQ(r.data, *row.payload);
        } else {
            EXPECT_EQ(r.subType, eBSDT_DepthImage);
            EXPECT_EQ(r.type, 8);
            EXPECT_EQ(r.width, 240);
            EXPECT_EQ(r.height, 320);
            std::vector<uint8_t> back(row.payload->size() + 16);
            EXPECT_EQ(fastlz_decompress(r.data.data(), static_cast<int>(r.data.size()), back.data(),
                                        static_cast<int>(back.size())),
                      static_cast<int>(row.payload->size()));
            back.resize(row.payload->size());
            EXPECT_TRUE(back == *row.payload);
        }
    }
}

TEST_F(ManagerTest, DecodeFailuresCountPerChannel) {
    ASSERT_TRUE(Init({2}));
    Manager().UpdateDecodeFailedTimes(1, false);
    Manager().UpdateDecodeFailedTimes(1, false);
    EXPECT_EQ(Manager().GetDecodeFailedTimes(1), 2);
    EXPECT_EQ(Manager().GetDecodeFailedTimes(0), 0);
    Manager().UpdateDecodeFailedTimes(1, true);
    EXPECT_EQ(Manager().GetDecodeFailedTimes(1), 0);
}

// A timed-out form with a task still queued is cancelled; its last end deletes it. One
// without references is deleted by the scan at once.
TEST_F(ManagerTest, ScanCancelsReferencedFormsAndDeletesFreeOnes) {
    ASSERT_TRUE(Init({1}));
    std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 1);
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, 7, depth)));  // its tasks wait for an H.264 frame
    FrameForm* form = Find(0, 7);
    ASSERT_NE(form, nullptr);
    clocks.Advance(2999);
    Manager().ScanPass();
    EXPECT_FALSE(form->IsCancle());
    clocks.Advance(1);
    Manager().ScanPass();
    EXPECT_TRUE(form->IsCancle());
    EXPECT_EQ(Manager().GetContainer(0).Size(), 1u);
    Pump();  // the cancelled tasks end without running; the last end deletes
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "TaskEnd cancel,info=FrameForm:{Channel:0,FrameID:7,").size(), 1u);
    EXPECT_EQ(Matching(lines, "task_trace: frame form decode").size(), 0u);
}

// A timed-out form that nothing references any more (its tasks ended, no partner came on
// channel 1) is unmapped by the scan itself.
TEST_F(ManagerTest, ScanDeletesAnUnreferencedFormAtOnce) {
    ASSERT_TRUE(Init({2}));
    ForgetAlignment();
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, 8, std::vector<uint8_t>(FRAME_FORM_DEPTH_SIZE, 1))));
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, 8, kH264)));
    Pump();
    FrameForm* form = Find(0, 8);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->m_RefNum.load(), 0u);
    clocks.Advance(2999);
    Manager().ScanPass();
    EXPECT_EQ(Manager().GetContainer(0).Size(), 1u);
    clocks.Advance(1);
    Manager().ScanPass();
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    EXPECT_FALSE(form->IsCancle());
    EXPECT_TRUE(Matching(Lines(), "ERROR, delete frame form failed").empty());
}

// Scan passes one second apart on the scripted clocks, every second one a free pass: a form
// unmapped just after a free pass is destroyed by the second free pass after it, four
// seconds later; one unmapped just before a free pass, two seconds later; neither by the
// pass that collects it.
TEST_F(ManagerTest, TheSecondFreePassAfterTheUnmappingDestroysAForm) {
    ASSERT_TRUE(Init({1}));
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 1);
    // Unmaps a new form of the id: its tasks are cancelled and the last end deletes it.
    auto unmap = [&](uint32_t id) {
        EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, id, depth)));
        FrameForm* form = Find(0, id);
        EXPECT_NE(form, nullptr);
        if (form != nullptr) form->CancelTask();
        Pump();
        EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    };
    auto nextPass = [&] {
        clocks.Advance(1000);
        Manager().ScanPass();
    };
    const int64_t none = FrameForm::Alive();
    // Which passes free is found with a first form: the pass that destroys it is a free pass.
    unmap(1);
    Manager().ScanPass();
    for (int i = 0; i < 4 && FrameForm::Alive() != none; ++i) nextPass();
    ASSERT_EQ(FrameForm::Alive(), none);

    unmap(2);  // just after a free pass
    const uint64_t unmappedAfter = fftest::g_Mono;
    nextPass();
    clocks.Advance(1000);
    unmap(3);  // just before a free pass
    const uint64_t unmappedBefore = fftest::g_Mono;
    Manager().ScanPass();  // the free pass that collects both
    EXPECT_EQ(FrameForm::Alive(), none + 2);
    nextPass();
    EXPECT_EQ(FrameForm::Alive(), none + 2);
    nextPass();  // the next free pass destroys them
    EXPECT_EQ(FrameForm::Alive(), none);
    EXPECT_EQ(fftest::g_Mono - unmappedAfter, 4000u);
    EXPECT_EQ(fftest::g_Mono - unmappedBefore, 2000u);
}

// The wall clock of one test: the first reading on the receive thread while armed runs the
// scripted scan passes (the moment the form stores its packet), then the scripted value.
std::atomic<bool> g_ScanWhileStoring{false};
std::function<void()> g_Scan;
uint64_t WallThatScans() {
    if (g_ScanWhileStoring.exchange(false)) g_Scan();
    return fftest::ScriptedWall();
}

// A packet whose form is found while the form's last step waits for it: the form times out
// while the receive thread stores the packet, its tasks are cancelled and end, and free
// passes run. The receive thread holds a reference from the container's lock on, so the
// form is neither unmapped nor freed under it; its release then ends the cancelled form,
// which later free passes destroy.
TEST_F(ManagerTest, AFormIsNotFreedWhileAPacketIsStoredIntoIt) {
    ASSERT_TRUE(Init({1}));
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, 9, kH264)));
    Pump();  // decode, inference and live video end; the monitor step waits for the disparity
    FrameForm* form = Find(0, 9);
    ASSERT_NE(form, nullptr);
    const int64_t alive = FrameForm::Alive();
    int64_t aliveWhileStoring = -1;
    size_t mappedWhileStoring = 0;
    g_Scan = [&] {
        clocks.Advance(3000);
        Manager().ScanPass();  // timed out: cancelled
        Pump();                // the cancelled step ends
        for (int i = 0; i < 4; ++i) {
            clocks.Advance(1000);
            Manager().ScanPass();  // two free passes among them
        }
        aliveWhileStoring = FrameForm::Alive();
        mappedWhileStoring = Manager().GetContainer(0).Size();
    };
    SetPipelineClocks(WallThatScans, fftest::ScriptedMono);
    g_ScanWhileStoring = true;
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, 9, std::vector<uint8_t>(FRAME_FORM_DEPTH_SIZE, 1))));
    SetPipelineClocks(fftest::ScriptedWall, fftest::ScriptedMono);
    ASSERT_FALSE(g_ScanWhileStoring.load());  // the scan ran while the packet was stored
    EXPECT_EQ(aliveWhileStoring, alive);
    EXPECT_EQ(mappedWhileStoring, 1u);

    // Released, the cancelled form ended; the next free passes destroy it.
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    for (int i = 0; i < 4; ++i) {
        clocks.Advance(1000);
        Manager().ScanPass();
    }
    EXPECT_EQ(FrameForm::Alive(), alive - 1);
    EXPECT_EQ(Matching(Lines(), "TaskEnd cancel,info=FrameForm:{Channel:0,FrameID:9,").size(), 1u);
}

// A chosen form carries the fusion's reference from its choice on: a time-out before its
// fuse task runs cancels its tasks but leaves it mapped; the fuse task fuses and unmaps it.
TEST_F(ManagerTest, TheScanNeverUnmapsAChosenForm) {
    ASSERT_TRUE(Init({1}));
    FrameForm* form = ReadyForm(0, 50, 300);
    FrameFormFuse fuse;
    ASSERT_TRUE(Manager().GetFramesFuse(form, fuse));
    EXPECT_EQ(fuse.m_FrameForm[0], form);
    clocks.Advance(3000);
    Manager().ScanPass();
    EXPECT_TRUE(form->IsCancle());
    Pump();  // the cancelled tasks end; the fusion's reference is left
    EXPECT_EQ(form->m_RefNum.load(), 1u);
    Manager().ScanPass();
    EXPECT_EQ(Manager().GetContainer(0).Size(), 1u);
    Manager().PutTaskExecutorFuse(new FrameFormFuseTask(fuse));
    Pump();
    ASSERT_EQ(fffake::Fake().fuseCalls.size(), 1u);
    EXPECT_EQ(fffake::Fake().fuseCalls[0].sequence1, 50);
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    EXPECT_TRUE(Matching(Lines(), "ERROR, delete frame form failed").empty());
}

// A decode hanging on channel 1 ends the process with status 255 and the E2004 line.
TEST_F(ManagerTest, HungDecodeEndsTheProcess) {
    EXPECT_EXIT(
        {
            Init({2});
            fffake::Fake().decode = [](const uint8_t* in, int32_t size, uint8_t* out, uint32_t* outSize) -> int32_t {
                if (in[size - 1] == 0x77) {
                    fftest::g_Mono += 2000;
                    Manager().ScanPass();  // the scan, while channel 1's decoder hangs
                }
                memset(out, 0, FRAME_FORM_YUV_SIZE);
                *outSize = FRAME_FORM_YUV_SIZE;
                return 0;
            };
            Feed(0, Packet(IMAGE_TYPE_H264, 5, kH264));  // channel 0 decodes first and is healthy
            Feed(1, Packet(IMAGE_TYPE_H264, 77, {0, 0, 0, 1, 0x65, 0x77}));
            Pump();
            exit(0);
        },
        ::testing::ExitedWithCode(255), "");
    fwtest::DrainLogs();
    const auto lines = fftest::ParseLines(fwtest::ReadFile(logs.FilePath("run")));
    EXPECT_EQ(Matching(lines, "App error code: E2004"),
              (std::vector<Line>{{"LogError", "App error code: E2004, channel: 1, sn: 77, exit app"}}));
}

// The scan's pause, counted: a test waits for whole scan passes instead of time.
std::mutex g_ScanMutex;
std::condition_variable g_ScanCv;
uint64_t g_ScanPauses = 0;
void CountedPause(uint64_t) {
    {
        std::lock_guard<std::mutex> lock(g_ScanMutex);
        ++g_ScanPauses;
    }
    g_ScanCv.notify_all();
    std::this_thread::yield();
}
// Waits until the scan has paused `passes` more times.
bool WaitForScanPasses(uint64_t passes) {
    std::unique_lock<std::mutex> lock(g_ScanMutex);
    const uint64_t target = g_ScanPauses + passes;
    return g_ScanCv.wait_for(lock, std::chrono::minutes(1), [&] { return g_ScanPauses >= target; });
}

// Two channels fed from two threads while the ten executors and the scan run: forms are
// fused, dropped and timed out, and every one ends and is unmapped exactly once.
TEST_F(ManagerTest, TwoChannelsUnderRunningThreads) {
    ASSERT_TRUE(Init({2}));
    ForgetAlignment();
    SetPipelinePause(CountedPause);
    std::vector<TaskExecutor*> executors = FrameFormManager::TaskExecutors();
    for (TaskExecutor* ex : executors) {
        ASSERT_TRUE(ex->Init().IsSussess());
        ex->ResetWatchDog();
        ex->Start();
    }
    ASSERT_TRUE(Manager().Init().IsSussess());
    Manager().ResetWatchDog();
    Manager().Start();

    // The frame-life statistic takes one sample per unmapped form: start from an empty period.
    auto lifeSamples = [] {
        auto& life = TovraneSpace::PalkCounter::Instance().m_Framelive;
        life.OutStatPer(0);
        std::ostringstream out;
        if (!life.OutStat(out)) return std::string("none");
        const std::string text = out.str();
        const size_t num = text.find(",num=");
        return text.substr(num + 5, text.find(',', num + 1) - num - 5);
    };
    lifeSamples();
    const int64_t aliveBefore = FrameForm::Alive();
    constexpr uint32_t kFrames = 150;
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 5);
    auto feed = [&](int32_t channel) {
        for (uint32_t id = 1; id <= kFrames; ++id) {
            // Channel 1 misses every 7th frame, whose channel-0 form then waits for its time-out.
            if (channel == 1 && id % 7 == 0) continue;
            Feed(channel, Packet(IMAGE_TYPE_DEPTH, id, depth));
            Feed(channel, Packet(IMAGE_TYPE_H264, id, kH264));
        }
    };
    std::thread c0(feed, 0), c1(feed, 1);
    c0.join();
    c1.join();
    // Every form has run its steps: 150 + 129 extractions.
    ASSERT_TRUE(fffake::WaitUntil([](fffake::World& w) { return w.trackerCalls.size() == 279; }));
    // Everything left times out and goes.
    clocks.Advance(10000);
    for (int i = 0; i < 40 && Manager().GetContainer(0).Size() + Manager().GetContainer(1).Size() > 0; ++i) {
        ASSERT_TRUE(WaitForScanPasses(1));
    }
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    EXPECT_EQ(Manager().GetContainer(1).Size(), 0u);
    Manager().DeinitResource();
    Manager().PreExit();
    for (TaskExecutor* ex : executors) ex->PreExit();
    Manager().Exit();
    for (TaskExecutor* ex : executors) ex->Exit();
    SetPipelinePause(nullptr);
    Manager().FrameFormFree();
    Manager().FrameFormFree();

    // Each form was unmapped once, as many frame-life samples as forms, and destroyed.
    EXPECT_EQ(lifeSamples(), "279");
    EXPECT_EQ(FrameForm::Alive(), aliveBefore);
    // Pairs were fused and reported, each form at most once.
    const auto& sns = fffake::Fake().inputSNs;
    EXPECT_GT(sns.size(), 0u);
    std::set<uint64_t> fused0;
    for (const auto& p : sns) EXPECT_TRUE(fused0.insert(p.first).second) << p.first;
}

// DeinitResource waits for a running decode before it releases anything, and no step
// starts afterwards.
TEST_F(ManagerTest, DeinitResourceReleasesNothingUnderARunningStep) {
    ASSERT_TRUE(Init({1}));
    std::mutex m;
    std::condition_variable cv;
    bool inDecode = false, release = false;
    fffake::Fake().decode = [&](const uint8_t*, int32_t, uint8_t* out, uint32_t* outSize) -> int32_t {
        std::unique_lock<std::mutex> lock(m);
        inDecode = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        memset(out, 0, FRAME_FORM_YUV_SIZE);
        *outSize = FRAME_FORM_YUV_SIZE;
        return 0;
    };
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, 3, kH264)));
    EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, 4, kH264)));
    FrameForm* first = Find(0, 3);
    FrameForm* second = Find(0, 4);
    // The decode executor's worker, running the first form's decode.
    std::thread worker([] {
        BaseTask* task = FrameFormManager::TaskExecutors()[0]->GetTask();
        task->Proc();
        task->End();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inDecode; });
    }
    fffake::Fake().resourceCalls.clear();
    std::thread stopper([] { Manager().DeinitResource(); });
    // DeinitResource has begun: it cancels the waiting tasks first.
    while (!second->IsCancle()) std::this_thread::yield();
    EXPECT_TRUE(fffake::Fake().resourceCalls.empty());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    worker.join();
    stopper.join();
    EXPECT_TRUE(first->m_RgbFrameReadyFlag.load());
    const auto calls = fffake::Fake().resourceCalls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "decoder deinit"), 1);
    // A step taken after the release does not run: the second form's decode is skipped.
    inDecode = false;
    BaseTask* task = FrameFormManager::TaskExecutors()[0]->GetTask();
    ASSERT_NE(task, nullptr);
    task->m_Cancel = false;
    task->Proc();
    task->End();
    EXPECT_FALSE(inDecode);
    EXPECT_EQ(fffake::Fake().decodeCalls, 1);
}

// ---- Alignment ----

class AlignmentTest : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        ASSERT_TRUE(Init({2}));
        ForgetAlignment();
        m_SetUpLines = ManagerTest::Lines().size();
    }
    // The lines written after the set-up.
    std::vector<Line> Lines() {
        std::vector<Line> all = ManagerTest::Lines();
        return std::vector<Line>(all.begin() + static_cast<std::ptrdiff_t>(m_SetUpLines), all.end());
    }
    size_t m_SetUpLines = 0;
    // Offers the pair (id0 at ts0, id1 at ts1) and returns what the alignment did: "pair",
    // "drop0", "drop1" or "none", releasing what it chose.
    std::string Offer(uint32_t id0, uint64_t ts0, uint32_t id1, uint64_t ts1) {
        FrameForm* f0 = ReadyForm(0, id0, ts0);
        FrameForm* f1 = ReadyForm(1, id1, ts1);
        FrameFormFuse fuse;
        const bool paired = Manager().GetFramesFuse(f0, fuse);
        std::string what = "none";
        if (paired) {
            EXPECT_EQ(fuse.m_FrameForm[0], f0);
            EXPECT_EQ(fuse.m_FrameForm[1], f1);
            EXPECT_EQ(f0->m_RefNum.load(), 5u);  // four queued tasks and the fusion's
            fuse.Free();
            what = "pair";
        } else if (f0->m_MonitorFuseReadyFlag && !f1->m_MonitorFuseReadyFlag) {
            what = "drop0";
        } else if (f1->m_MonitorFuseReadyFlag && !f0->m_MonitorFuseReadyFlag) {
            what = "drop1";
        }
        EXPECT_EQ(f0->m_RefNum.load(), 4u);
        EXPECT_EQ(f1->m_RefNum.load(), 4u);
        // Whatever is left over is consumed, so that each offer starts clean.
        Manager().GetContainer(0).ClearAllForm();
        Manager().GetContainer(1).ClearAllForm();
        return what;
    }
    // The offset learned (10), then `pairs` matched pairs ready at once (ids 200 and 190 on,
    // 10 ms apart); the last form of channel 0.
    FrameForm* LearnThenReadyPairs(uint32_t pairs) {
        EXPECT_EQ(Offer(100, 1000, 90, 1000), "pair");
        FrameForm* last = nullptr;
        for (uint32_t i = 0; i < pairs; ++i) {
            last = ReadyForm(0, 200 + i, 2000 + 10 * i);
            ReadyForm(1, 190 + i, 2000 + 10 * i);
        }
        return last;
    }
};

TEST_F(AlignmentTest, LearnDropJumpAndCorrect) {
    EXPECT_EQ(Offer(1000, 5000, 990, 5000), "pair");
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
    EXPECT_EQ(Offer(1005, 6000, 994, 5990), "drop1");   // diff 11: the older form goes
    EXPECT_EQ(Offer(1006, 6100, 995, 6100), "drop0");   // equal time stamps: channel 0's
    EXPECT_EQ(Offer(1007, 6200, 997, 6200), "pair");
    EXPECT_EQ(Offer(1100, 7000, 1026, 7000), "none");   // 74 - 10 = 64: reset
    EXPECT_EQ(Offer(2000, 8000, 1998, 8000), "pair");   // learns anew
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 2);
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "Delete frame, kdu: channel: "),
              (std::vector<Line>{
                  {"LogWarn", "Delete frame, kdu: channel: 1, sn: 1005, buf size: 2, 2, frame seq diff: 11, target: 10"},
                  {"LogWarn", "Delete frame, kdu: channel: 0, sn: 1006, buf size: 3, 3, frame seq diff: 11, target: 10"}}));
    EXPECT_EQ(Matching(lines, "Frame sync reset 2.").size(), 1u);
}

TEST_F(AlignmentTest, TwentyDropsResetAndForget) {
    EXPECT_EQ(Offer(100, 1000, 90, 1000), "pair");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Offer(200 + i, 2000 + i, 189 + i, 1990 + i), "drop1") << i;
    EXPECT_EQ(Offer(300, 3000, 290, 3000), "none");  // the 21st call resets
    EXPECT_EQ(Matching(Lines(), "Frame sync reset by [times of frame delete].").size(), 1u);
    EXPECT_EQ(Offer(301, 3100, 300, 3100), "pair");  // offset forgotten: learns 1
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 1);
}

TEST_F(AlignmentTest, RequestedResetKeepsTheOffsetUnlessAskedToClean) {
    EXPECT_EQ(Offer(100, 1000, 90, 1000), "pair");
    for (int i = 0; i < 19; ++i) EXPECT_EQ(Offer(200 + i, 2000 + i, 189 + i, 1990 + i), "drop1");
    Manager().ResetFrameAlign("kdu connection", false);
    EXPECT_EQ(Offer(300, 3000, 290, 3000), "none");
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
    EXPECT_EQ(Offer(301, 3100, 291, 3100), "pair");
    // A request that asks to clean forgets the offset: the next pair learns anew.
    Manager().ResetFrameAlign("device connection", true);
    EXPECT_EQ(Offer(400, 4000, 395, 4000), "none");
    EXPECT_EQ(Offer(401, 4100, 396, 4100), "pair");
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 5);
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "Frame sync reset by [align].").size(), 2u);
    EXPECT_EQ(Matching(lines, "ResetFrameAlign, reset frame align by kdu connection").size(), 1u);
    EXPECT_EQ(Matching(lines, "ResetFrameAlign, reset frame align by device connection").size(), 1u);
}

// The window: 50 matched pairs of one time difference (channel 0 minus channel 1), then a
// 51st of another. Its mean over the last 50 (49 of the first and the 51st) moves the
// offset by one frame when it lies beyond ±30.0 ms, with its "ATCF" line; the 51st pair is
// fused either way. Each row learns anew (offset 10) on ids of its own, from a pair of one
// moment (the 51st pair takes its place in the window).
TEST_F(AlignmentTest, TheFullWindowCorrectsTheOffsetBeyondThirty) {
    const struct {
        int64_t first, last;
        int64_t seqDiff;   // the offset after the 51st pair
        const char* mean;  // as its line prints it; null: no correction
    } rows[] = {
        {40, 40, 9, "4.000000e+01"},       {30, 31, 9, "3.002000e+01"},   {30, 30, 10, nullptr},
        {25, 30, 10, nullptr},             {-30, -30, 10, nullptr},       {-30, -31, 11, "-3.002000e+01"},
        {-40, -40, 11, "-4.000000e+01"},
    };
    uint32_t base = 1000;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.first << " then " << row.last);
        ForgetAlignment();
        const size_t before = Matching(Lines(), "ATCF").size();
        const uint64_t t = 100000 + 10 * base;  // channel 1's time of the row's first pair
        for (uint32_t i = 0; i < 50; ++i) {
            const uint64_t ts0 = t + 100 * i + (i == 0 ? 0 : row.first);
            EXPECT_EQ(Offer(base + i, ts0, base - 10 + i, t + 100 * i), "pair") << i;
        }
        EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
        const uint64_t ts1 = t + 5000, ts0 = ts1 + row.last;
        EXPECT_EQ(Offer(base + 50, ts0, base + 40, ts1), "pair");
        EXPECT_EQ(Manager().GetFrameSeqDiff(), row.seqDiff);
        const auto atcf = Matching(Lines(), "ATCF");
        if (row.mean == nullptr) {
            EXPECT_EQ(atcf.size(), before);
        } else {
            ASSERT_EQ(atcf.size(), before + 1);
            std::ostringstream line;
            const bool over = row.seqDiff < 10;
            line << (over ? "ATCF1, " : "ATCF2, ") << base + 50 << ", " << base + 40 << ", " << ts0 << ", " << ts1
                 << ", " << row.seqDiff << ", " << row.mean << ", " << (over ? "3.000000e+01" : "-3.000000e+01");
            EXPECT_EQ(atcf.back(), (Line{"LogWarn", line.str()}));
        }
        base += 1000;
    }
}

// After a reset one channel's forms can be ready before the other's first: the offset is
// learned from the pair of one moment, the older forms before it dropped one per call.
TEST_F(AlignmentTest, TheOffsetIsLearnedFromAPairOfOneMoment) {
    // The master's frames from its fifth on (1004 at 1200 ms), the slave's from its first
    // (5000 at 1005 ms), 50 ms apart on both.
    std::vector<FrameForm*> master, slave;
    for (uint32_t i = 4; i < 8; ++i) master.push_back(ReadyForm(0, 1000 + i, 1000 + 50 * i));
    for (uint32_t i = 0; i < 8; ++i) slave.push_back(ReadyForm(1, 5000 + i, 1005 + 50 * i));
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (int call = 0; call < 20; ++call) {
        FrameFormFuse fuse;
        if (Manager().GetFramesFuse(master[0], fuse)) {
            pairs.emplace_back(fuse.m_FrameForm[0]->m_FrameID, fuse.m_FrameForm[1]->m_FrameID);
            fuse.Free();
        }
    }
    EXPECT_EQ(pairs, (std::vector<std::pair<uint64_t, uint64_t>>{{1004, 5004}, {1005, 5005}, {1006, 5006}, {1007, 5007}}));
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 1004 - 5004);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(slave[i]->m_MonitorFuseReadyFlag.load()) << i;
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "Delete frame before sync"),
              (std::vector<Line>{
                  {"LogWarn", "Delete frame before sync, kdu: channel: 1, sn: 5000, frame seq diff: -3996, time diff: 195"},
                  {"LogWarn", "Delete frame before sync, kdu: channel: 1, sn: 5001, frame seq diff: -3997, time diff: 145"},
                  {"LogWarn", "Delete frame before sync, kdu: channel: 1, sn: 5002, frame seq diff: -3998, time diff: 95"},
                  {"LogWarn", "Delete frame before sync, kdu: channel: 1, sn: 5003, frame seq diff: -3999, time diff: 45"}}));
    EXPECT_TRUE(Matching(lines, "Frame sync reset").empty());
}

// Two channels whose frames never come within the window's 30 ms of each other: after 19
// drops the pair at hand teaches the offset, before the drops could reset the alignment.
TEST_F(AlignmentTest, ChannelsNeverOfOneMomentStillLearnAnOffset) {
    for (uint32_t i = 0; i < 19; ++i) {
        EXPECT_EQ(Offer(100 + i, 1040 + 100 * i, 90 + i, 1000 + 100 * i), "drop1") << i;
    }
    EXPECT_EQ(Offer(200, 3040, 190, 3000), "pair");
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
    // The older form goes, whichever channel it is on; a pair exactly 30 ms apart is of
    // one moment.
    ForgetAlignment();
    EXPECT_EQ(Offer(300, 5000, 290, 5040), "drop0");
    EXPECT_EQ(Offer(301, 5130, 291, 5100), "pair");
    EXPECT_TRUE(Matching(Lines(), "Frame sync reset by [times of frame delete]").empty());
}

// Two channels, channel 1 without a ready form: no pair, no line, nothing consumed.
TEST_F(AlignmentTest, NoPartnerChangesNothing) {
    EXPECT_EQ(Offer(100, 1000, 90, 1000), "pair");
    FrameForm* alone = ReadyForm(0, 101, 1100);
    const size_t lines = Lines().size();
    FrameFormFuse fuse;
    EXPECT_FALSE(Manager().GetFramesFuse(alone, fuse));
    EXPECT_EQ(fuse.m_FrameForm[0], nullptr);
    EXPECT_FALSE(alone->m_MonitorFuseReadyFlag.load());
    EXPECT_EQ(alone->m_RefNum.load(), 4u);
    EXPECT_EQ(Lines().size(), lines);
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
    FrameForm* partner = ReadyForm(1, 91, 1100);
    EXPECT_TRUE(Manager().GetFramesFuse(alone, fuse));
    EXPECT_EQ(fuse.m_FrameForm[0], alone);
    EXPECT_EQ(fuse.m_FrameForm[1], partner);
    fuse.Free();
}

// Four executors ending forms at once all ask for pairs: every ready pair is handed out
// once, none twice, and each is a matched one.
TEST_F(AlignmentTest, ConcurrentCallersNeverShareAForm) {
    constexpr uint32_t kPairs = 200;
    FrameForm* any = LearnThenReadyPairs(kPairs);
    std::vector<std::vector<FrameFormFuse>> taken(4);
    std::vector<std::thread> callers;
    for (auto& mine : taken) {
        callers.emplace_back([&mine, any] {
            for (;;) {
                FrameFormFuse fuse;
                if (!Manager().GetFramesFuse(any, fuse)) return;
                mine.push_back(fuse);
            }
        });
    }
    for (auto& c : callers) c.join();
    std::set<FrameForm*> seen;
    size_t pairs = 0;
    for (auto& mine : taken) {
        for (FrameFormFuse& fuse : mine) {
            ++pairs;
            EXPECT_EQ(fuse.m_FrameForm[0]->m_FrameID - fuse.m_FrameForm[1]->m_FrameID, 10u);
            EXPECT_TRUE(seen.insert(fuse.m_FrameForm[0]).second);
            EXPECT_TRUE(seen.insert(fuse.m_FrameForm[1]).second);
            fuse.Free();
        }
    }
    EXPECT_EQ(pairs, kPairs);
    EXPECT_TRUE(Matching(Lines(), "Delete frame").empty());
}

// Four executors ending forms at once, each choosing a pair and queuing its fusion: the
// fuse tasks stand in the fuse executor in the order the pairs were chosen, the oldest
// first, so that the tracker and the controller get the frames in time order.
TEST_F(AlignmentTest, ConcurrentCallersQueueTheirFusionsInTheOrderChosen) {
    constexpr uint32_t kPairs = 400;
    FrameForm* any = LearnThenReadyPairs(kPairs);
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([any] {
            while (Manager().FuseChosenFrames(any)) {
            }
        });
    }
    for (auto& c : callers) c.join();
    // Taken out in queue order, then put back for the fixture's end to run.
    TaskExecutor* fuse = FrameFormManager::TaskExecutors()[8];
    std::vector<BaseTask*> queued;
    while (BaseTask* task = fuse->GetTask()) queued.push_back(task);
    std::vector<uint64_t> order;
    for (BaseTask* task : queued) {
        const auto* pair = dynamic_cast<FrameFormFuseTask*>(task);
        ASSERT_NE(pair, nullptr);
        order.push_back(pair->m_FrameFormFuse.m_FrameForm[0]->m_FrameID);
        fuse->PutIn(task);
    }
    ASSERT_EQ(order.size(), kPairs);
    size_t outOfOrder = 0;
    for (size_t i = 0; i < order.size(); ++i) outOfOrder += order[i] != 200 + i;
    EXPECT_EQ(outOfOrder, 0u) << "fusions queued in another order than chosen";
}

// Sensor counters far apart (3,000,000,000) pair normally: the offset is kept in 64 bits.
TEST_F(AlignmentTest, CountersFarApartPairNormally) {
    EXPECT_EQ(Offer(3000000100u, 1000, 100, 1000), "pair");
    EXPECT_EQ(Manager().GetFrameSeqDiff(), 3000000000ll);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(Offer(3000000100u + i, 1000 + 50 * i, 100 + i, 1000 + 50 * i), "pair");
    EXPECT_TRUE(Matching(Lines(), "Frame sync reset").empty());
}

TEST_F(ManagerTest, OneChannelFusesEveryReadyFormInTimestampOrder) {
    ASSERT_TRUE(Init({1}));
    ReadyForm(0, 3, 300);
    ReadyForm(0, 1, 500);
    ReadyForm(0, 2, 100);
    std::vector<uint64_t> order;
    FrameFormFuse fuse;
    while (Manager().GetFramesFuse(nullptr, fuse)) {
        EXPECT_EQ(fuse.m_FrameForm[1], nullptr);
        order.push_back(fuse.m_FrameForm[0]->m_FrameID);
        fuse.Free();
        fuse = FrameFormFuse();
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{2, 3, 1}));
}

// ---- The report ----

obj_tracking_result_t TrackLine(int id, int length, bool post, double h, double ph, double x0, double x1) {
    obj_tracking_result_t l;
    l.BASE.id = id;
    l.BASE.length.total = length;
    l.EVENT.POST_PROCESS.enable = post;
    l.FEATURE.prob = {0.1, 0.75};
    obj_extract_rect_t r;
    r.x_min = x0;
    r.y_min = -0.5;
    r.x_max = x1;
    r.y_max = 40.99;
    l.FEATURE.rect = {r};
    l.FEATURE.location.kf_corr = {cv::Point2d(1, 1), cv::Point2d(120.7, -33.2)};
    l.FEATURE.height.val = {h};
    l.FEATURE.height.stable = {h + 1};
    l.EVENT.POST_PROCESS.height.val = {ph};
    l.EVENT.POST_PROCESS.height.stable = {ph + 1};
    return l;
}

// One report from a table of hand-built tracking lines: which lines it carries (heads
// first, each kind in its order) and how each entry is filled.
TEST(Report, PacksTheQualifyingLines) {
    auto without = [](obj_tracking_result_t l, const std::function<void(obj_tracking_result_t&)>& empty) {
        empty(l);
        return l;
    };
    const obj_tracking_result_t head = TrackLine(11, 5, true, 170, 171.9, 12.9, 20);
    const obj_tracking_result_t bag = TrackLine(12, 6, true, 55.5, 999, -0.5, 3);
    const struct {
        const char* name;
        bool luggage;
        obj_tracking_result_t line;
        int32_t id;  // the reported ID; 0: left out
    } rows[] = {
        {"head of 5 frames", false, head, 12},
        {"head of 4 frames", false, TrackLine(7, 4, true, 170, 171, 0, 1), 0},
        {"head, post-processing off", false, TrackLine(8, 9, false, 170, 171, 0, 1), 0},
        {"head id 1073741823 wraps", false, TrackLine(1073741823, 5, true, 170, 171, 0, 1), 1},
        {"head id 1073741822, the highest", false, TrackLine(1073741822, 5, true, 170, 171, 0, 1), 1073741823},
        {"head, no box", false, without(head, [](auto& l) { l.FEATURE.rect.clear(); }), 0},
        {"head, no position", false, without(head, [](auto& l) { l.FEATURE.location.kf_corr.clear(); }), 0},
        {"head, no confidence", false, without(head, [](auto& l) { l.FEATURE.prob.clear(); }), 0},
        {"head, no post-processed height", false,
         without(head, [](auto& l) { l.EVENT.POST_PROCESS.height.val.clear(); }), 0},
        {"head, no post-processed stable height", false,
         without(head, [](auto& l) { l.EVENT.POST_PROCESS.height.stable.clear(); }), 0},
        {"head, no tracking height: not read", false, without(head, [](auto& l) { l.FEATURE.height.val.clear(); }),
         12},
        {"luggage id 0", true, TrackLine(0, 6, true, 55.5, 999, -0.5, 3), 1073741824},
        {"luggage id 1073741822, the highest", true, TrackLine(1073741822, 5, true, 1, 1, 0, 1), 2147483646},
        {"luggage of 4 frames", true, TrackLine(9, 4, true, 1, 1, 0, 1), 0},
        {"luggage, no tracking height", true, without(bag, [](auto& l) { l.FEATURE.height.val.clear(); }), 0},
        {"luggage, no post-processed height: not read", true,
         without(bag, [](auto& l) { l.EVENT.POST_PROCESS.height.val.clear(); }), 1073741836},
    };
    FrameFormSendTaskData data;
    data.ChannelNum = 1;
    data.FrameID[0] = 812;
    data.FrameID[1] = 99;  // one channel: not reported
    data.FrameQuality[0] = 1;
    data.FrameQuality[1] = 2;
    std::vector<const char*> expected[2];
    std::vector<int32_t> ids[2];
    for (const auto& row : rows) {
        (row.luggage ? data.FuseTrackResult.buggage_tracking_line : data.FuseTrackResult.head_tracking_line)
            .push_back(row.line);
        if (row.id != 0) {
            expected[row.luggage].push_back(row.name);
            ids[row.luggage].push_back(row.id);
        }
    }
    uint8_t* buffer = nullptr;
    data.PackSendTaskData(buffer);
    const auto* info = reinterpret_cast<const PALKTFrameInfo*>(buffer);
    EXPECT_EQ(info->FrameID1, 812);
    EXPECT_EQ(info->FrameID2, 0);
    EXPECT_EQ(info->FrameQuality1, 1);
    EXPECT_EQ(info->FrameQuality2, 0);
    ASSERT_EQ(info->ObjCount, static_cast<int32_t>(ids[0].size() + ids[1].size()));
    int32_t entry = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (size_t i = 0; i < ids[kind].size(); ++i, ++entry) {
            SCOPED_TRACE(expected[kind][i]);
            const PALKTObjInfo& o = info->ObjList[entry];
            EXPECT_EQ(o.ID, ids[kind][i]);
            EXPECT_EQ(o.Type, kind == 0 ? PALKTObjType_Head : PALKTObjType_Buggage);
            EXPECT_EQ(o.X, 120);   // 120.7
            EXPECT_EQ(o.Y, -33);   // -33.2
            EXPECT_EQ(o.TopLeftY, 0);  // -0.5
            EXPECT_EQ(o.RightBottomY, 40);  // 40.99
            EXPECT_EQ(o.Confidence, 0.75);
        }
    }
    // Heights: a head's from the post-processed history, luggage's from the tracking one;
    // box edges truncated toward zero.
    const PALKTObjInfo& first = info->ObjList[0];
    EXPECT_EQ(first.Height, 171);  // 171.9
    EXPECT_EQ(first.StableHeight, 172);
    EXPECT_EQ(first.TopLeftX, 12);  // 12.9
    EXPECT_EQ(first.RightBottomX, 20);
    const PALKTObjInfo& luggage = info->ObjList[ids[0].size()];
    EXPECT_EQ(luggage.Height, 55);  // 55.5
    EXPECT_EQ(luggage.StableHeight, 56);
    EXPECT_EQ(luggage.TopLeftX, 0);  // -0.5
    delete[] buffer;

    // Two channels: the second frame's id and quality; no line qualifying, ObjCount 0.
    data.ChannelNum = 2;
    data.FuseTrackResult = track_result_t();
    data.FuseTrackResult.head_tracking_line = {rows[1].line};
    data.PackSendTaskData(buffer);
    info = reinterpret_cast<const PALKTFrameInfo*>(buffer);
    EXPECT_EQ(info->FrameID2, 99);
    EXPECT_EQ(info->FrameQuality2, 2);
    EXPECT_EQ(info->ObjCount, 0);
    delete[] buffer;
    EXPECT_EQ(PalkReportSize(3), 24u + 3 * 48u);
}

TEST(Report, LogForm) {
    fwtest::ScopedLogRoot logs;
    std::vector<uint8_t> buffer(PalkReportSize(2));
    auto* info = reinterpret_cast<PALKTFrameInfo*>(buffer.data());
    *info = PALKTFrameInfo{12, 7, 1, 0, 2};
    info->ObjList[0].ID = 3;
    info->ObjList[1].ID = 4;
    const PALKTFrameInfo* none = nullptr;
    LogInfo << "a=" << static_cast<const PALKTFrameInfo*>(info) << streamEndl;
    info->ObjCount = 0;
    LogInfo << "b=" << static_cast<const PALKTFrameInfo*>(info) << streamEndl;
    LogInfo << "c=" << none << streamEndl;
    const auto lines = fftest::LinesOf(logs);
    EXPECT_EQ(Matching(lines, "a=").at(0).message,
              "a=PALKTFrameInfo:{ID1:12,ID2:7,Quality1:1,Quality2:0,ObjCount:2,ObjList:[{,ID:3},{,ID:4},]}");
    EXPECT_EQ(Matching(lines, "b=").at(0).message,
              "b=PALKTFrameInfo:{ID1:12,ID2:7,Quality1:1,Quality2:0,ObjCount:0,ObjList:[]}");
    EXPECT_EQ(Matching(lines, "c=").at(0).message, "c=PALKTFrameInfo=nullptr");
}

// A fused form goes through the fuse task (tracker, recorder) and the send task, in queue
// order on the fuse executor, and is unmapped when the pair is freed.
TEST_F(ManagerTest, FuseThenSendInQueueOrder) {
    ASSERT_TRUE(Init({1}));
    fffake::Fake().trackResult.head_tracking_line = {TrackLine(5, 5, true, 170, 171, 0, 1)};
    FrameForm* c = ReadyForm(0, 21, 300);
    FrameForm* d = ReadyForm(0, 22, 400);
    c->m_FrameQuality = 3;
    for (FrameForm* f : {c, d}) {
        f->m_DepthFrameReadyFlag = true;
        f->m_X3ObjInfoReadyFlag = true;
        f->m_RgbFrameReadyFlag = true;
    }
    Pump();
    std::vector<std::string> seen;
    for (const Line& l : Lines()) {
        for (const char* m : {"task_trace: frame form fuse, ", "task_trace: frame form send to A7"}) {
            if (l.message.rfind(m, 0) == 0) seen.push_back(l.message);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"task_trace: frame form fuse, 0_21 ", "task_trace: frame form fuse, 0_22 ",
                                              "task_trace: frame form send to A7",
                                              "task_trace: frame form send to A7"}));
    ASSERT_EQ(fffake::Fake().fuseCalls.size(), 2u);
    EXPECT_EQ(fffake::Fake().fuseCalls[0].results, 1u);
    EXPECT_EQ(fffake::Fake().fuseCalls[0].sequence1, 21);
    EXPECT_EQ(fffake::Fake().fuseCalls[0].sequence2, 0);
    EXPECT_EQ(fffake::Fake().inputSNs, (std::vector<std::pair<uint64_t, uint64_t>>{{21, 0}, {22, 0}}));
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    const auto sends = Matching(Lines(), "send to A7, ret=3, info=PALKTFrameInfo:{ID1:21,ID2:0,Quality1:3,");
    EXPECT_EQ(sends.size(), 1u);
}

// ---- Board to board ----

TEST_F(ManagerTest, MasterTakesTheSlavesResults) {
    ASSERT_TRUE(Init({1, PalkWorkMode_MasterMode, false}));
    EXPECT_FALSE(Manager().ProcessFrameDetectResult(5, 1, 1000, "heads:1"));
    EXPECT_EQ(Matching(Lines(), "ProcessFrameDetectResult, under 1 kdu mode, not process result").size(), 1u);
    Manager().DeinitResource();

    ASSERT_TRUE(Init({1, PalkWorkMode_MasterMode, true}));
    const uint64_t stored = fftest::g_Mono;
    EXPECT_TRUE(Manager().ProcessFrameDetectResult(5, 2, 123, "heads:2"));
    EXPECT_FALSE(Manager().ProcessFrameDetectResult(5, 9, 456, "heads:3"));  // repeated: refused
    EXPECT_TRUE(Manager().ProcessFrameDetectResult(6, 1, 99999999999ull, "not json"));
    EXPECT_EQ(FrameFormManager::TaskExecutors()[9]->Size(), 2u);  // one result-finish task per id
    FrameForm* five = Find(1, 5);
    FrameForm* six = Find(1, 6);
    ASSERT_TRUE(five && six);
    EXPECT_EQ(five->m_RefNum.load(), 1u);
    EXPECT_EQ(five->m_FrameQuality.load(), 2);
    EXPECT_EQ(five->m_Timestamp.load(), 123u);
    EXPECT_EQ(five->m_MonitorFrameDetectResult.head_list.size(), 2u);
    EXPECT_TRUE(six->m_MonitorFrameDetectResult.head_list.empty());  // refused text: no objects
    EXPECT_TRUE(six->m_MonitorFrameDetectReadyFlag.load());           // ... and the pair goes on
    // Whatever time stamp came, the forms time out 3000 ms after they were stored.
    EXPECT_FALSE(five->IsTimeOut(stored + 2999));
    EXPECT_TRUE(five->IsTimeOut(stored + 3000));
    EXPECT_FALSE(six->IsTimeOut(stored + 2999));
    EXPECT_TRUE(six->IsTimeOut(stored + 3000));
    EXPECT_EQ(Matching(Lines(), "repeated result refused").size(), 1u);
}

// Forms of a slave ended on several threads reach a master's result client as whole
// messages, one per form, a failed extraction included.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<uint64_t, std::string>> messages;  // frame id, text
    std::vector<std::pair<uint64_t, uint64_t>> stamps;       // the message's send time, the frame's stamp
    int bad = 0;
    // Waits up to a minute for `count` messages.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::minutes(1), [&] { return messages.size() >= count; });
    }
};

void OnResult(int status, unsigned, unsigned, unsigned, unsigned long Timestamp, unsigned, const char*,
              unsigned BodyLength, const char* Body, void* UserData) {
    auto* r = static_cast<Received*>(UserData);
    std::lock_guard<std::mutex> lock(r->mutex);
    if (status != 0) {
        ++r->bad;
    } else {
        KTTMFrameDetectBodyFormat head;
        memcpy(&head, Body, sizeof(head));
        r->messages.emplace_back(head.FrameID, std::string(Body + 24, BodyLength - 25));
        r->stamps.emplace_back(Timestamp, head.Timestamp);
    }
    r->cv.notify_all();
}

void OnClose(void*) {}

// A slave's result server and a master's result client connected to it, on loopback.
struct ResultLink {
    KTSTM server;
    Received received;
    KTCTM client;
    // Starts both and waits (up to a minute) until the server has accepted the client.
    bool Connect() {
        if (server.Init(0, "127.0.0.1") != 0) return false;
        if (client.Init("127.0.0.1", server.GetLocalPort(), OnClose, OnResult, &received) != 0) return false;
        if (client.ConnectServer() != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (server.GetClientCount() != 1) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(ManagerTest, SlaveResultsReachTheMasterWhole) {
    ResultLink link;
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(Init({1, PalkWorkMode_SlaveMode, false, &link.server}));
    fffake::Fake().detectResult.head_list.resize(2);

    constexpr uint32_t kForms = 40;
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 1);
    for (uint32_t id = 1; id <= kForms; ++id) {
        // Every 5th form has no disparity image: its extraction fails, it is sent anyway.
        if (id % 5 != 0) Feed(0, Packet(IMAGE_TYPE_DEPTH, id, depth));
        Feed(0, Packet(IMAGE_TYPE_H264, id, kH264));
    }
    for (uint32_t id = 5; id <= kForms; id += 5) {
        FrameForm* f = Find(0, id);
        f->m_DepthFrameReadyFlag = true;  // let the monitor step run and fail
    }
    // Four threads run channel 0's four executors, as their workers would, until every form
    // has been sent and unmapped.
    std::vector<std::thread> workers;
    for (size_t e = 0; e < 4; ++e) {
        workers.emplace_back([e] {
            TaskExecutor* ex = FrameFormManager::TaskExecutors()[e];
            while (Manager().GetContainer(0).Size() > 0) {
                if (ex->RunReadyTasks() == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& w : workers) w.join();
    ASSERT_TRUE(link.received.WaitFor(kForms));
    link.client.Deinit();
    link.server.Deinit();
    EXPECT_EQ(link.received.bad, 0);
    std::set<uint64_t> ids;
    for (const auto& msg : link.received.messages) {
        ids.insert(msg.first);
        EXPECT_EQ(msg.second, msg.first % 5 == 0 ? "heads:0" : "heads:2") << msg.first;
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(kForms));
    EXPECT_EQ(link.received.messages.size(), static_cast<size_t>(kForms));
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
}

// A master pairs its own form with the slave's result: the report carries both frame ids
// and qualities; the tracker is handed both results in channel order. A text the tracker
// refuses gives a result without objects, and the pair goes on all the same.
TEST_F(ManagerTest, MasterReportsBothFrames) {
    ASSERT_TRUE(Init({1, PalkWorkMode_MasterMode, true}));
    const struct {
        const char* text;
        size_t heads;
    } rows[] = {{"heads:1", 1}, {"not json", 0}};
    uint32_t id = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ForgetAlignment();
        fffake::Fake().fuseCalls.clear();
        const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 2);
        EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, id, depth, 4)));
        EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, id, kH264, 4)));
        EXPECT_TRUE(Manager().ProcessFrameDetectResult(id - 10, 7, fftest::g_Wall + 5, row.text));
        Pump();
        ASSERT_EQ(fffake::Fake().fuseCalls.size(), 1u);
        const fffake::FuseCall& call = fffake::Fake().fuseCalls[0];
        EXPECT_EQ(call.results, 2u);
        EXPECT_EQ(call.heads, (std::vector<size_t>{0, row.heads}));
        EXPECT_EQ(call.sequence1, static_cast<int>(id));
        EXPECT_EQ(call.sequence2, static_cast<int>(id - 10));
        EXPECT_EQ(Manager().GetFrameSeqDiff(), 10);
        const std::string info = "ID1:" + std::to_string(id) + ",ID2:" + std::to_string(id - 10);
        EXPECT_EQ(Matching(Lines(), "send to A7, ret=3, info=PALKTFrameInfo:{" + info +
                                        ",Quality1:4,Quality2:7,ObjCount:0,ObjList:[]}")
                      .size(),
                  1u);
        EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
        // The slave's form was fused before its result-finish task had ended, so the pair's
        // free found it still referenced; it leaves with its time-out.
        EXPECT_EQ(Matching(Lines(), "ERROR, delete frame form failed, channel: 1, frame id: " + std::to_string(id - 10) +
                                        ", ref num is not 0, is:1")
                      .size(),
                  1u);
        clocks.Advance(3000);
        Manager().ScanPass();
        EXPECT_EQ(Manager().GetContainer(1).Size(), 0u);
        id += 100;
    }
}

TEST_F(ManagerTest, SlaveSendsEveryEndedForm) {
    KTSTM server;
    ASSERT_EQ(server.Init(0, "127.0.0.1"), 0);
    ASSERT_TRUE(Init({1, PalkWorkMode_SlaveMode, false, &server}));
    FrameForm* form = ReadyForm(0, 31, 100);
    form->m_MonitorFrameDetectReadyFlag = false;  // a failed extraction is sent all the same
    form->m_DepthFrameReadyFlag = true;
    form->m_X3ObjInfoReadyFlag = true;
    form->m_RgbFrameReadyFlag = true;
    Pump();
    EXPECT_EQ(Manager().GetContainer(0).Size(), 0u);
    const auto lines = Lines();
    EXPECT_EQ(Matching(lines, "task_trace: send frame detect result, end, 0_31").size(), 1u);
    EXPECT_FALSE(Manager().SendFrameDetectResult(nullptr));
    EXPECT_EQ(Matching(Lines(), "SendFrameDetectResult, input frame form is null, not process").size(), 1u);
    // A send the link fails is still answered true.
    server.Deinit();
    FrameForm* late = ReadyForm(0, 32, 200);
    EXPECT_TRUE(Manager().SendFrameDetectResult(late));
    EXPECT_EQ(Matching(Lines(), "KTSTM, SendData failed").size(), 1u);
}

// The slave's wall clock in the clock-step test: the system's (which the link stamps its
// sends with), read g_SlaveWallShift ms off.
std::atomic<int64_t> g_SlaveWallShift{0};
uint64_t SlaveWall() { return TovraneSpace::GetCurMSec() + static_cast<uint64_t>(g_SlaveWallShift.load()); }

// The controller sets the boards' clocks. A slave's clock set forward 2 s while it holds a
// frame moves neither the master's frame-id offset nor a pair. The slave holds each frame
// `hold` ms: its wall clock reads `hold` ms before the send's when the H.264 frame is
// stored, and 2 s earlier still for the frame held across the step, while the monotonic
// clock moves on by `hold`. The master receives each result `hold` ms after its own frame
// of the same moment, and takes it as its receive callback does.
TEST_F(ManagerTest, ASlaveClockSetWhileAFrameIsHeldMovesNoPair) {
    constexpr uint32_t kFrames = 54, kStepped = 50;  // the step comes with the window full
    constexpr int64_t kStep = 2000;
    auto holdOf = [](uint32_t i) -> uint64_t { return i == kStepped ? 400 : 100 + 20 * (i % 3); };

    ResultLink link;
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(Init({1, PalkWorkMode_SlaveMode, false, &link.server}));
    SetPipelineClocks(SlaveWall, fftest::ScriptedMono);
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint64_t hold = holdOf(i);
        g_SlaveWallShift = -static_cast<int64_t>(hold) - (i == kStepped ? kStep : 0);
        FrameForm* form = ReadyForm(0, 10 + i, 0);  // (the scripted wall clock is not read)
        ASSERT_NE(form, nullptr);
        form->m_DepthFrameReadyFlag = true;
        form->m_X3ObjInfoReadyFlag = true;
        form->m_RgbFrameReadyFlag = true;
        fftest::g_Mono += hold;
        g_SlaveWallShift = 0;
        Pump();  // the form ends and its result is sent
    }
    const bool all = link.received.WaitFor(kFrames);
    SetPipelineClocks(fftest::ScriptedWall, fftest::ScriptedMono);
    link.client.Deinit();
    link.server.Deinit();
    Manager().DeinitResource();
    ASSERT_TRUE(all);

    ASSERT_TRUE(Init({1, PalkWorkMode_MasterMode, true}));
    ForgetAlignment();
    const size_t linesBefore = Lines().size();
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 2);
    const uint64_t t0 = 1700000000000ull;
    for (uint32_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const uint64_t ours = t0 + 50 * i;  // our own frame of the moment arrives
        fftest::g_Wall = ours;
        EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_DEPTH, 1000 + i, depth)));
        EXPECT_TRUE(Feed(0, Packet(IMAGE_TYPE_H264, 1000 + i, kH264)));
        const auto& sent = link.received.stamps[i];  // the send time, the frame's stamp
        // The first pair teaches the offset: it is received after the holding time the
        // slave sent, so that the real time between the slave's two readings of its clock
        // (the link reads its own) cannot part it from its moment on a busy machine.
        const uint64_t held = i == 0 ? sent.first - sent.second : holdOf(i);
        const uint64_t frameTime = SlaveFrameTimeOnOurClock(ours + held, sent.first, sent.second);
        const auto& message = link.received.messages[i];
        EXPECT_TRUE(Manager().ProcessFrameDetectResult(message.first, 1, frameTime, message.second));
        Pump();
        EXPECT_EQ(Manager().GetFrameSeqDiff(), 990);
        fftest::g_Mono += 3000;  // the slave's fused form leaves with its time-out
        Manager().ScanPass();
    }
    const auto& calls = fffake::Fake().fuseCalls;
    ASSERT_EQ(calls.size(), static_cast<size_t>(kFrames));
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(calls[i].sequence1, static_cast<int>(1000 + i)) << i;
        EXPECT_EQ(calls[i].sequence2, static_cast<int>(10 + i)) << i;
    }
    const auto all_lines = Lines();
    const std::vector<Line> lines(all_lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), all_lines.end());
    EXPECT_TRUE(Matching(lines, "Delete frame").empty());
    EXPECT_TRUE(Matching(lines, "ATCF").empty());
}

}  // namespace
