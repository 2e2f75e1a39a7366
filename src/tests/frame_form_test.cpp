// The frame form (construction, printers, time-out tests, box conversion) and its work
// steps on the fakes: decode and colour conversion, inference and the debug image,
// extraction, live video, and the setters.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <libyuv/convert_argb.h>
#include <opencv2/imgcodecs.hpp>

#include "frame_form_test_util.h"
#include "osal/data_root.h"

// OpenCV's image writer registers GDAL's drivers on first use, and GDAL takes two mutexes
// of its own in both orders while doing so; nothing of ours is involved.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

using fftest::FrameFormFixture;
using fftest::Line;
using fftest::Matching;

// Sets only the id and the world-relative position, the fields the printer and the tracker tables
// read; every other member keeps what obj_extract_t's default construction gives.
obj_extract_t Obj(int id, double x, double y, double z) {
    obj_extract_t o;
    o.id = id;
    o.obj_extract_result.world_relative_location = cv::Point3d(x, y, z);
    return o;
}

// The four rectangle values are passed in left, top, right, bottom order and land in Rect in that
// same brace order, which ConvertObjectList later copies field by field.
tagVrdObjectInfo Box(VrdObjectType type, double conf, int left, int top, int right, int bottom) {
    tagVrdObjectInfo b;
    b.Type = type;
    b.Confidence = conf;
    b.Rect = {left, top, right, bottom};
    return b;
}

// A picture whose three planes differ, so swapping the chroma planes shows.
std::vector<uint8_t> Picture() {
    // The buffer is filled from a fixed-seed mt19937, so every run gets the same luma bytes. The
    // plane from the V offset to the U offset is then overwritten with 40..46 and the plane from
    // the U offset to the end with 196..200. Because the two ranges never overlap, swapping the
    // chroma planes in any conversion changes the output.
    std::vector<uint8_t> p(FRAME_FORM_YUV_SIZE);
    std::mt19937 rng(7);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(rng());
    for (size_t i = FRAME_FORM_YUV_V_OFFSET; i < FRAME_FORM_YUV_U_OFFSET; ++i) p[i] = static_cast<uint8_t>(40 + i % 7);
    for (size_t i = FRAME_FORM_YUV_U_OFFSET; i < p.size(); ++i) p[i] = static_cast<uint8_t>(200 - i % 5);
    return p;
}

// Converts with the standard I420 layout for 640x480. The luma stride is 640, each chroma stride
// is 320, and each output row is 1920 bytes (640 pixels times 3). The caller chooses which offset
// is passed as U, so the tests can compare both plane orders.
std::vector<uint8_t> ToRaw(const std::vector<uint8_t>& yuv, size_t uOffset, size_t vOffset) {
    std::vector<uint8_t> rgb(FRAME_FORM_RGB_SIZE);
    libyuv::I420ToRAW(yuv.data(), 640, yuv.data() + uOffset, 320, yuv.data() + vOffset, 320, rgb.data(), 1920, 640,
                      480);
    return rgb;
}

// Starts with the four-byte start code. The fakes only compare these bytes, so their content
// matters only as an identity check on what reaches the decoder and the server.
const std::vector<uint8_t> kH264 = {0, 0, 0, 1, 0x65, 1, 2, 3};

// Adds nothing to FrameFormFixture, which supplies MakeForm, the clocks, the fakes' decoder,
// server and recorder, and the captured log lines.
class FrameFormTest : public FrameFormFixture {};

// Five references match the five tasks listed at the end of this test, one per task end.
TEST_F(FrameFormTest, NewFormHoldsFiveReferencesAndItsInfoText) {
    auto form = MakeForm(0, 7);
    EXPECT_EQ(form->m_RefNum.load(), 5u);
    EXPECT_EQ(form->m_InfoStr, "0_7");
    EXPECT_EQ(form->m_FrameQuality.load(), 0);
    EXPECT_EQ(form->m_Timestamp.load(), 0u);
    EXPECT_EQ(form->m_GenerateTimestamp.load(), 0u);
    EXPECT_FALSE(form->m_DepthFrameReadyFlag || form->m_H264FrameReadyFlag || form->m_RgbFrameReadyFlag ||
                 form->m_X3ObjInfoReadyFlag || form->m_MonitorFrameDetectReadyFlag || form->m_MonitorFuseReadyFlag);
    EXPECT_FALSE(form->IsCancle());
    // The frame id is printed as an unsigned decimal in full, so the largest uint64_t gives all
    // twenty digits.
    EXPECT_EQ(MakeForm(1, 18446744073709551615ull)->m_InfoStr, "1_18446744073709551615");

    // Counting: 5, then AddRef gives 6, DelRef(3) gives 3, and DelRef() gives 2; DelRef with an
    // argument drops that many references at once.
    form->AddRef();
    form->DelRef(3);
    form->DelRef();
    EXPECT_EQ(form->m_RefNum.load(), 2u);
    // Cancelling marks every task cancelled but leaves m_Delete false, so the form, not the
    // executor, still owns the task objects.
    form->CancelTask();
    EXPECT_TRUE(form->IsCancle());
    for (BaseTask* t : std::vector<BaseTask*>{&form->m_TaskDecode, &form->m_TaskInference, &form->m_TaskMonitor,
                                              &form->m_TaskRTSP, &form->m_TaskSetFrameDetectResultFinish}) {
        EXPECT_TRUE(t->m_Cancel.load());
        EXPECT_FALSE(t->m_Delete);
    }
}

TEST_F(FrameFormTest, PrinterGivesTheFormAndItsObjects) {
    // A null pointer prints a fixed text rather than being dereferenced.
    EXPECT_EQ(FrameFormText(nullptr), "FrameForm:nullptr");

    auto shown = MakeForm(0, 812);
    shown->m_FrameQuality = 1;
    shown->m_Timestamp = 1000;
    shown->m_MonitorFrameDetectResult.head_list.push_back(Obj(5, 0.12, 1.5, 1.7));
    // The lists are shown once the extraction has published them.
    EXPECT_EQ(FrameFormText(shown.get()),
              "FrameForm:{Channel:0,FrameID:812,FrameQuality:1,Timestamp:1000,heads:[],buggages:[]}");
    // Setting the ready flag is what makes the head list appear. Positions print with six
    // decimals, and each object is followed by a comma, even the last one.
    shown->m_MonitorFrameDetectReadyFlag = true;
    EXPECT_EQ(FrameFormText(shown.get()),
              "FrameForm:{Channel:0,FrameID:812,FrameQuality:1,Timestamp:1000,heads:[{id:5,x:0.120000,y:1.500000,"
              "z:1.700000},],buggages:[]}");
    shown->m_MonitorFrameDetectResult.buggage_list.push_back(Obj(-2, -1.0, 0.0, 0.25));
    EXPECT_EQ(FrameFormText(shown.get()),
              "FrameForm:{Channel:0,FrameID:812,FrameQuality:1,Timestamp:1000,heads:[{id:5,x:0.120000,y:1.500000,"
              "z:1.700000},],buggages:[{id:-2,x:-1.000000,y:0.000000,z:0.250000},]}");

    // A form holding only a disparity image keeps Timestamp at 0, since only the H.264 setter
    // stamps it.
    auto depthOnly = MakeForm(1, 9);
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 3);
    depthOnly->SetDepthImage(0, depth.data(), depth.size());
    EXPECT_EQ(FrameFormText(depthOnly.get()),
              "FrameForm:{Channel:1,FrameID:9,FrameQuality:0,Timestamp:0,heads:[],buggages:[]}");

    // Into a log line, through the stream operators.
    const FrameForm* none = nullptr;
    // The stream operators for const FrameForm* and obj_extract_t write the same text as
    // FrameFormText. A null pointer goes through the same path and prints "nullptr", and the
    // object alone prints without braces.
    LogInfo << "a=" << static_cast<const FrameForm*>(depthOnly.get()) << ";b=" << none << ";o="
            << Obj(5, 0.12, 1.5, 1.7) << streamEndl;
    EXPECT_EQ(Matching(Lines(), "a=").at(0).message,
              "a=FrameForm:{Channel:1,FrameID:9,FrameQuality:0,Timestamp:0,heads:[],buggages:[]};b=FrameForm:nullptr;"
              "o=id:5,x:0.120000,y:1.500000,z:1.700000");
}

// The output vector already holds one default element; the two boxes are appended after it. The
// shoulder bag maps to the luggage type and the head to the head type, and each rectangle side
// goes to the field of the same name.
TEST_F(FrameFormTest, ConvertObjectListKeepsNumbersAndAppends) {
    std::vector<cnn_object_t> out(1);
    FrameForm::ConvertObjectList({Box(eDOT_ShoulderBag, 0.75, 10, 20, 30, 40), Box(eDOT_Head, 0.5, 1, 2, 3, 4)}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, CNN_OBJECT_TYPE_BACKGROUND);  // not cleared
    EXPECT_EQ(out[1].type, CNN_OBJECT_TYPE_LUGGAGE);
    EXPECT_EQ(out[1].confidence, 0.75);
    EXPECT_EQ(out[1].top, 20);
    EXPECT_EQ(out[1].left, 10);
    EXPECT_EQ(out[1].bottom, 40);
    EXPECT_EQ(out[1].right, 30);
    EXPECT_EQ(out[2].type, CNN_OBJECT_TYPE_HEAD);
}

// The time-out tests run on the monotonic stamp of the first data: the boundary on both
// sides, and a wall-clock step of an hour either way changes nothing.
TEST_F(FrameFormTest, TimeOutRunsOnTheMonotonicClockFromTheFirstData) {
    // Without any stored image there is no first-data stamp, so even a million milliseconds later
    // the form does not time out.
    auto empty = MakeForm(0, 1);
    EXPECT_FALSE(empty->IsTimeOut(fftest::g_Mono + 1000000));  // no data: never

    // t is the monotonic time at the first data, because SetDepthImage is called before the clocks
    // move.
    const uint64_t t = fftest::g_Mono;
    auto form = MakeForm(0, 2);
    const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 1);
    form->SetDepthImage(3, depth.data(), depth.size());
    // The generation stamp records the wall clock at the first data, alongside the monotonic stamp
    // the time-out uses.
    EXPECT_EQ(form->m_GenerateTimestamp.load(), fftest::g_Wall.load());
    // A later H.264 frame does not move the first-data stamp.
    clocks.Advance(500);
    form->SetH264Image(kH264.data(), kH264.size());
    EXPECT_EQ(form->m_Timestamp.load(), fftest::g_Wall.load());
    EXPECT_EQ(form->m_GenerateTimestamp.load(), fftest::g_Wall.load() - 500);

    const int64_t hour = 3600 * 1000;
    const struct {
        uint64_t now;
        bool timedOut;
    } table[] = {{t - 1, false}, {t, false}, {t + 1, false}, {t + 2999, false}, {t + 3000, true}, {t + 90000, true}};
    // The steps accumulate: unchanged, then one hour back, then one hour forward to the starting
    // wall time. Identical results on each pass show the wall clock takes no part.
    for (int64_t wallStep : {int64_t(0), -hour, hour}) {
        fftest::g_Wall = static_cast<uint64_t>(static_cast<int64_t>(fftest::g_Wall.load()) + wallStep);
        for (const auto& row : table) {
            EXPECT_EQ(form->IsTimeOut(row.now), row.timedOut) << "now t+" << int64_t(row.now - t) << " wall step "
                                                              << wallStep;
        }
    }
}

// A decode in progress is hung at 2000 ms of the monotonic clock, whatever the wall clock
// does, and never once the colour image is ready. The checks run inside the decoder.
TEST_F(FrameFormTest, DecodeTimeOutRunsOnTheMonotonicClockWhileTheDecoderRuns) {
    // The H.264 frame is stored but no decode has started, so there is no start stamp to measure
    // from.
    auto form = MakeForm(1, 44);
    form->SetH264Image(kH264.data(), kH264.size());
    EXPECT_FALSE(form->IsDecodeTimeout(fftest::g_Mono + 100000));  // no decode running

    // The fake decoder runs inside DecodeH264Image2RgbImage without moving the monotonic clock, so
    // the decode start stamp equals d.
    const uint64_t d = fftest::g_Mono;
    const int64_t hour = 3600 * 1000;
    std::vector<std::string> wrong;
    fffake::Fake().decode = [&](const uint8_t*, int32_t, uint8_t*, uint32_t* size) {
        // The wall clock is stepped by 0, minus one hour, then plus two hours, cumulatively, while
        // the decode is still marked as running.
        for (int64_t wallStep : {int64_t(0), -hour, 2 * hour}) {
            fftest::g_Wall = static_cast<uint64_t>(static_cast<int64_t>(fftest::g_Wall.load()) + wallStep);
            const struct {
                uint64_t now;
                bool hung;
            } table[] = {{d, false}, {d + 1999, false}, {d + 2000, true}, {d + 60000, true}};
            for (const auto& row : table) {
                if (form->IsDecodeTimeout(row.now) != row.hung) wrong.push_back(std::to_string(row.now - d));
            }
        }
        *size = FRAME_FORM_YUV_SIZE;
        return 0;
    };
    ASSERT_TRUE(form->DecodeH264Image2RgbImage());
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows wrong, first at d+" << wrong[0];
    // Once the colour image is ready, IsDecodeTimeout stays false even past the limit.
    EXPECT_FALSE(form->IsDecodeTimeout(d + 2000));
    EXPECT_FALSE(form->IsDecodeTimeout(d + 60000));
    // Two hung rows times three wall steps gives six true calls, each of which logged one line.
    const auto hungLines = Matching(Lines(), "frame form decode timeout, channel: 1, sn: 44, decode start time: ");
    ASSERT_EQ(hungLines.size(), 6u);
    EXPECT_EQ(hungLines[0].level, "LogError");
}

struct DecodeRow {
    const char* name;
    bool storeH264;
    int32_t result;
    int64_t outSize;  // -1: the decoder leaves the out-size untouched
    FrameFormDecodeResult expected;
    std::vector<std::pair<int32_t, bool>> counts;  // UpdateDecodeFailedTimes calls
    // Compared with every non-debug line the row produced, in order, so an extra warning fails the
    // row.
    std::vector<Line> errorLines;
};

// The decode task on the fakes: result, flag, failure count and lines.
TEST_F(FrameFormTest, DecodeStepTable) {
    // The size rows bracket the exact value. The YUV array is 640x480 luma plus two 320x240 chroma
    // planes: 307200 + 76800 + 76800 = 460800 bytes. Both 460799 and 460801 fail, so only an exact
    // match is accepted.
    const std::string head = "channel: 0, image sn: 21, ";
    const std::vector<DecodeRow> rows = {
        {"decoded", true, 0, FRAME_FORM_YUV_SIZE, FrameFormDecodeResult::Done, {{0, true}}, {}},
        {"decoder failure", true, -1, 777, FrameFormDecodeResult::Failed, {{0, false}},
         {{"LogError", head + "frame size: 777, Decode failed"}, {"LogError", "App error code: E2005"}}},
        {"short picture", true, 0, 460799, FrameFormDecodeResult::Failed, {{0, false}},
         {{"LogError", head + "decode yuv size(460799) error, Decode failed"}, {"LogError", "App error code: E2005"}}},
        {"long picture", true, 0, 460801, FrameFormDecodeResult::Failed, {{0, false}},
         {{"LogError", head + "decode yuv size(460801) error, Decode failed"}, {"LogError", "App error code: E2005"}}},
        {"waiting for SPS", true, 0, -1, FrameFormDecodeResult::WaitingForSps, {}, {}},
        {"no H.264 frame", false, 0, FRAME_FORM_YUV_SIZE, FrameFormDecodeResult::Failed, {{0, false}},
         {{"LogError", head + "ptr is invalid"}}},
    };
    const std::vector<uint8_t> picture = Picture();
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own log root and reset fakes, so lines and decode counts from earlier
        // rows cannot leak into the comparisons.
        fwtest::ScopedLogRoot rowLogs;
        fffake::Reset();
        fffake::Fake().decode = [&](const uint8_t* in, int32_t inSize, uint8_t* out, uint32_t* outSize) {
            EXPECT_EQ(std::vector<uint8_t>(in, in + inSize), kH264);
            // The form sets the out-size to 0 before every call. The "waiting for SPS" row relies
            // on that: a successful return with the size left at 0 means no picture yet, and it
            // records neither a failure count nor an error line.
            EXPECT_EQ(*outSize, 0u);  // preset to 0 over the 460,800-byte array
            if (row.outSize >= 0) {
                memcpy(out, picture.data(), picture.size());
                *outSize = static_cast<uint32_t>(row.outSize);
            }
            return row.result;
        };
        auto form = MakeForm(0, 21);
        if (row.storeH264) form->SetH264Image(kH264.data(), kH264.size());
        form->m_TaskDecode.Proc();

        EXPECT_EQ(form->m_RgbFrameReadyFlag.load(), row.expected == FrameFormDecodeResult::Done);
        // The decode start stamp is cleared after the step in every outcome, so a finished or
        // failed decode never reads as hung.
        EXPECT_EQ(form->m_DecodeStartTimestamp.load(), 0u);
        EXPECT_EQ(fffake::Fake().decodeCounts, row.counts);
        const auto lines = fftest::LinesOf(rowLogs);
        EXPECT_EQ(fftest::NotDebug(lines), row.errorLines);
        // The trace line reports ret=1 only for a finished decode; waiting for an SPS reports 0,
        // like a failure.
        EXPECT_EQ(Matching(lines, "DecodeH264Image2RgbImage, ret=" +
                                      std::string(row.expected == FrameFormDecodeResult::Done ? "1" : "0") +
                                      ",info=FrameForm:{Channel:0,FrameID:21,")
                      .size(),
                  1u);
        EXPECT_EQ(Matching(lines, "task_trace: frame form decode, 0_21").size(), 1u);
        EXPECT_EQ(Matching(lines, "waits for a sequence parameter set").size(),
                  row.expected == FrameFormDecodeResult::WaitingForSps ? 1u : 0u);
    }
}

// The colour image is I420ToRAW of the picture with the last plane passed as U.
TEST_F(FrameFormTest, ColourConversionPassesTheLastPlaneAsU) {
    // Exactly one of the two plane orders reproduces the form's image. The disjoint chroma values
    // from Picture guarantee that the other order differs.
    const std::vector<uint8_t> picture = Picture();
    fffake::Fake().picture = picture;
    auto form = MakeForm(0, 3);
    form->SetH264Image(kH264.data(), kH264.size());
    ASSERT_TRUE(form->DecodeH264Image2RgbImage());
    ASSERT_EQ(form->m_RgbFrameForm.ImageSize, FRAME_FORM_RGB_SIZE);
    const std::vector<uint8_t> rgb(form->m_RgbFrameForm.ImagePtr, form->m_RgbFrameForm.ImagePtr + FRAME_FORM_RGB_SIZE);
    EXPECT_TRUE(rgb == ToRaw(picture, FRAME_FORM_YUV_U_OFFSET, FRAME_FORM_YUV_V_OFFSET));
    EXPECT_FALSE(rgb == ToRaw(picture, FRAME_FORM_YUV_V_OFFSET, FRAME_FORM_YUV_U_OFFSET));
}

// Inference: failures, no boxes, and what the recorder is handed.
TEST_F(FrameFormTest, InferenceStepTable) {
    const struct {
        const char* name;
        bool decoded;
        XXX_RESULT result;
        std::vector<tagVrdObjectInfo> boxes;
        bool flag;
        std::vector<Line> errorLines;
    } rows[] = {
        {"two boxes", true, 0, {Box(eDOT_Head, 0.875, 1, 2, 3, 4), Box(eDOT_ShoulderBag, 0.3, 5, 6, 7, 8)}, true, {}},
        {"nothing found", true, 0, {}, true, {}},
        {"detector failure", true, INT32_MIN, {Box(eDOT_Head, 0.9, 1, 2, 3, 4)}, false,
         {{"LogError", "channel: 1, image sn: 5, Inference failed"}, {"LogError", "App error code: E2009"}}},
        {"no colour image", false, 0, {}, false, {{"LogError", "channel: 1, image sn: 5, ptr is invalid"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fwtest::ScopedLogRoot rowLogs;
        fffake::Reset();
        fffake::Fake().inferenceResult = row.result;
        fffake::Fake().boxes = row.boxes;
        auto form = MakeForm(1, 5);
        if (row.decoded) {
            form->SetH264Image(kH264.data(), kH264.size());
            ASSERT_TRUE(form->DecodeH264Image2RgbImage());
        }
        form->m_TaskInference.Proc();
        EXPECT_EQ(form->m_X3ObjInfoReadyFlag.load(), row.flag);
        const auto lines = fftest::LinesOf(rowLogs);
        EXPECT_EQ(fftest::NotDebug(lines), row.errorLines);
        const auto& calls = fffake::Fake().recorderCalls;
        // Every failing row must leave the recorder untouched.
        if (!row.flag) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].channel, 1);
        EXPECT_EQ(calls[0].sequence, 5u);
        // The recorder receives each box's rectangle unchanged, its type as int32_t, and its
        // confidence narrowed to float, hence the float cast in the comparison.
        ASSERT_EQ(calls[0].boxes.size(), row.boxes.size());
        for (size_t i = 0; i < row.boxes.size(); ++i) {
            EXPECT_EQ(calls[0].boxes[i].Left, row.boxes[i].Rect.Left);
            EXPECT_EQ(calls[0].boxes[i].Top, row.boxes[i].Rect.Top);
            EXPECT_EQ(calls[0].boxes[i].Right, row.boxes[i].Rect.Right);
            EXPECT_EQ(calls[0].boxes[i].Bottom, row.boxes[i].Rect.Bottom);
            EXPECT_EQ(calls[0].boxes[i].ObjectType, static_cast<int32_t>(row.boxes[i].Type));
            EXPECT_EQ(calls[0].boxes[i].Confidence, static_cast<float>(row.boxes[i].Confidence));
        }
        EXPECT_EQ(Matching(lines, "channel: 1, image sn: 5, inference object count:" +
                                      std::to_string(row.boxes.size()))
                      .size(),
                  1u);
        if (!row.boxes.empty()) {
            // Only the "two boxes" row has boxes; this matches the per-box line for the second
            // box, with indices counting from 0.
            EXPECT_EQ(Matching(lines, "1_5, inference object: index:1, type:4, conf:").size(), 1u);
        }
    }
}

// Extraction: the tracker's input, the short disparity image, the tracker's refusal.
TEST_F(FrameFormTest, MonitorStepTable) {
    const struct {
        const char* name;
        uint64_t id;
        size_t depthSize;  // 0: no disparity image
        bool trackerResult;
        bool called;
        bool flag;
        std::vector<Line> errorLines;
    } rows[] = {
        {"extracted", 77, FRAME_FORM_DEPTH_SIZE, true, true, true, {}},
        {"frame id above 32 bits", 4294967301ull, FRAME_FORM_DEPTH_SIZE, true, true, true, {}},
        {"longer disparity payload", 78, FRAME_FORM_DEPTH_SIZE + 1, true, true, true, {}},
        {"short disparity payload", 79, FRAME_FORM_DEPTH_SIZE - 1, true, false, false,
         {{"LogError", "channel: 0, image sn: 79, depth image size(76799) is below 76800, not do frame_detect"}}},
        {"tracker refuses", 80, FRAME_FORM_DEPTH_SIZE, false, true, false,
         {{"LogWarn", "info: 0_80, not do frame_detect"}}},
        {"no disparity image", 81, 0, true, false, false, {{"LogError", "channel: 0, image sn: 81, ptr is invalid"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fwtest::ScopedLogRoot rowLogs;
        fffake::Reset();
        FrameFormTaskMonitor::m_LastFrameID[0] = 0;  // no frame-gap line in this table
        fffake::Fake().keepImages = true;
        // The detector's single body box reaches the tracker converted to the CNN body type.
        fffake::Fake().boxes = {Box(eDOT_Body, 0.5, 10, 20, 30, 40)};
        fffake::Fake().frameDetectResult = row.trackerResult;
        // The tracker's published result has one head and one luggage object, which the count and
        // per-object log lines below must report.
        fffake::Fake().detectResult.head_list = {Obj(3, 1.0, 2.0, 3.0)};
        fffake::Fake().detectResult.buggage_list = {Obj(4, 4.0, 5.0, 6.0)};
        auto form = MakeForm(0, row.id);
        std::vector<uint8_t> depth(row.depthSize);
        // i*31 wraps modulo 256, giving a pattern where a shifted or truncated copy would not
        // compare equal.
        for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint8_t>(i * 31);
        if (row.depthSize > 0) form->SetDepthImage(2, depth.data(), depth.size());
        form->SetH264Image(kH264.data(), kH264.size());
        ASSERT_TRUE(form->DecodeH264Image2RgbImage());
        ASSERT_TRUE(form->InferenceRgbImage());
        form->m_TaskMonitor.Proc();

        EXPECT_EQ(form->m_MonitorFrameDetectReadyFlag.load(), row.flag);
        const auto lines = fftest::LinesOf(rowLogs);
        EXPECT_EQ(fftest::NotDebug(lines), row.errorLines);
        const auto& calls = fffake::Fake().trackerCalls;
        // Short or missing disparity is rejected before the tracker is called; a refusing tracker
        // is called but publishes nothing.
        ASSERT_EQ(calls.size(), row.called ? 1u : 0u);
        if (!row.called) continue;
        EXPECT_EQ(calls[0].sensor, 0);
        EXPECT_EQ(calls[0].frameIndex, static_cast<int>(row.id & 0xFFFFFFFFu));
        ASSERT_EQ(calls[0].boxes.size(), 1u);
        EXPECT_EQ(calls[0].boxes[0].type, CNN_OBJECT_TYPE_BODY);
        // A longer payload is accepted, but the tracker gets only its first FRAME_FORM_DEPTH_SIZE
        // bytes.
        EXPECT_EQ(calls[0].disparity, std::vector<uint8_t>(depth.begin(), depth.begin() + FRAME_FORM_DEPTH_SIZE));
        EXPECT_EQ(calls[0].rgb, std::vector<uint8_t>(form->m_RgbFrameForm.ImagePtr,
                                                     form->m_RgbFrameForm.ImagePtr + FRAME_FORM_RGB_SIZE));
        const std::string info = "info: 0_" + std::to_string(row.id);
        EXPECT_EQ(Matching(lines, info + ", algo_info, frame_detect_info, count, head:1, luggage: 1").size(), 1u);
        EXPECT_EQ(Matching(lines, info + ", algo_info, frame_detect_info, head object, index: 0, id: 3, pos: (").size(),
                  1u);
        EXPECT_EQ(
            Matching(lines, info + ", algo_info, frame_detect_info, buggage object, index: 0, id: 4, pos: (").size(),
            1u);
        EXPECT_EQ(Matching(lines, info + ", frame_detect spent: ").size(), 1u);
    }
}

// An exception out of the tracker (OpenCV refusing a value inside the extraction) fails
// that frame with a line: no result is published, and whatever the tracker had filled in
// is dropped.
TEST_F(FrameFormTest, TrackerExceptionFailsTheFrameOnly) {
    // The fake tracker throws with this message after the head list below has been set as its
    // result.
    fffake::Fake().frameDetectThrows = "kernel refused";
    fffake::Fake().detectResult.head_list = {Obj(3, 1.0, 2.0, 3.0)};
    auto form = MakeForm(0, 90);
    std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 1);
    form->SetDepthImage(2, depth.data(), depth.size());
    form->SetH264Image(kH264.data(), kH264.size());
    ASSERT_TRUE(form->DecodeH264Image2RgbImage());
    ASSERT_TRUE(form->InferenceRgbImage());
    // The exception is caught inside MonitorFrameDetect and turned into a false return; nothing
    // propagates to the caller.
    EXPECT_FALSE(form->MonitorFrameDetect());
    EXPECT_FALSE(form->m_MonitorFrameDetectReadyFlag.load());
    // The head list stays empty although the fake had a head ready, so nothing from the failed
    // call is published.
    EXPECT_TRUE(form->m_MonitorFrameDetectResult.head_list.empty());
    // The exception gives one error line carrying its message, followed by the same warning a
    // refusing tracker produces.
    const std::vector<Line> expected = {{"LogError", "info: 0_90, frame_detect failed, error msg:kernel refused"},
                                        {"LogWarn", "info: 0_90, not do frame_detect"}};
    EXPECT_EQ(fftest::NotDebug(Lines()), expected);
}

// The debug detection image carries the boxes; the tracker gets the colour image as decoded.
TEST_F(FrameFormTest, DebugImageIsDrawnOnACopy) {
    const std::string dir = palk::DataPath("log");
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/infer_image1.bmp";
    // The old file is removed first so that its presence afterwards reflects only this run.
    std::filesystem::remove(path);
    const std::vector<uint8_t> picture = Picture();
    fffake::Fake().picture = picture;
    fffake::Fake().keepImages = true;
    fffake::Fake().boxes = {Box(eDOT_Head, 0.9, 100, 120, 200, 220)};

    // The non-saving form runs first; the file must still be absent after it and present after the
    // saving form.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "saving form" : "form without saving");
        fffake::Fake().trackerCalls.clear();
        // The third argument of MakeForm selects whether the form saves the inference image.
        auto form = MakeForm(1, 30, save);
        EXPECT_EQ(form->SavesInferImage(), save);
        const std::vector<uint8_t> depth(FRAME_FORM_DEPTH_SIZE, 9);
        form->SetDepthImage(1, depth.data(), depth.size());
        form->SetH264Image(kH264.data(), kH264.size());
        ASSERT_TRUE(form->DecodeH264Image2RgbImage());
        ASSERT_TRUE(form->InferenceRgbImage());
        ASSERT_TRUE(form->MonitorFrameDetect());
        EXPECT_EQ(std::filesystem::exists(path), save);

        const std::vector<uint8_t> decoded = ToRaw(picture, FRAME_FORM_YUV_U_OFFSET, FRAME_FORM_YUV_V_OFFSET);
        ASSERT_EQ(fffake::Fake().trackerCalls.size(), 1u);
        // Both the tracker and the detector receive the undrawn decoded image, so the boxes are
        // drawn only on the saved copy.
        EXPECT_TRUE(fffake::Fake().trackerCalls[0].rgb == decoded);
        EXPECT_TRUE(fffake::Fake().inferenceImage == decoded);
    }
    // Read after the loop, so this is the file written by the saving form.
    const cv::Mat bmp = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(bmp.rows, 480);
    ASSERT_EQ(bmp.cols, 640);
    ASSERT_EQ(bmp.type(), CV_8UC3);
    const std::vector<uint8_t> decoded = ToRaw(picture, FRAME_FORM_YUV_U_OFFSET, FRAME_FORM_YUV_V_OFFSET);
    // On the box's edges: red; well inside and outside it: the decoded pixels.
    for (const cv::Point& p : {cv::Point(100, 120), cv::Point(150, 120), cv::Point(200, 170), cv::Point(150, 220)}) {
        EXPECT_EQ(bmp.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 255)) << p;
    }
    for (const cv::Point& p : {cv::Point(150, 170), cv::Point(10, 10), cv::Point(639, 479)}) {
        // Three bytes per pixel in rows of 640, so pixel (x, y) starts at (y*640 + x)*3.
        const uint8_t* d = decoded.data() + (p.y * 640 + p.x) * 3;
        EXPECT_EQ(bmp.at<cv::Vec3b>(p), cv::Vec3b(d[0], d[1], d[2])) << p;
    }
}

// A second image of a kind the form holds is dropped: the first copy and quality stay.
TEST_F(FrameFormTest, SecondImageOfAKindIsNotStored) {
    auto form = MakeForm(0, 12);
    const std::vector<uint8_t> first(FRAME_FORM_DEPTH_SIZE, 1), second(FRAME_FORM_DEPTH_SIZE + 5, 2);
    form->SetDepthImage(4, first.data(), first.size());
    // The second copy differs in both size and quality (9); quality staying at 4 shows the whole
    // call was ignored.
    form->SetDepthImage(9, second.data(), second.size());
    EXPECT_EQ(form->m_FrameQuality.load(), 4);

    form->SetH264Image(kH264.data(), kH264.size());
    const uint64_t stored = form->m_Timestamp;
    // The second H.264 frame arrives 40 ms later; the unchanged timestamp shows that the first
    // store's stamp is kept.
    clocks.Advance(40);
    const std::vector<uint8_t> otherH264 = {0, 0, 0, 1, 0x41, 9};
    form->SetH264Image(otherH264.data(), otherH264.size());
    EXPECT_EQ(form->m_Timestamp.load(), stored);

    fffake::Fake().keepImages = true;
    ASSERT_TRUE(form->DecodeH264Image2RgbImage());
    ASSERT_TRUE(form->InferenceRgbImage());
    ASSERT_TRUE(form->MonitorFrameDetect());
    ASSERT_TRUE(form->RTSPSendH264Image());
    // The steps downstream work on the first copies: the first disparity image and the first H.264
    // frame.
    EXPECT_EQ(fffake::Fake().trackerCalls.at(0).disparity, first);
    EXPECT_EQ(fffake::Fake().sends.at(0).data, kH264);
    const auto lines = Lines();
    // A dropped copy is reported once, as a warning rather than an error.
    EXPECT_EQ(Matching(lines, "channel: 0, image sn: 12, depth image already stored, second copy dropped"),
              (std::vector<Line>{{"LogWarn", "channel: 0, image sn: 12, depth image already stored, second copy dropped"}}));
    EXPECT_EQ(Matching(lines, "channel: 0, image sn: 12, h264 image already stored, second copy dropped").size(), 1u);
}

TEST_F(FrameFormTest, LiveVideoStepHandsTheFrameToTheServer) {
    auto form = MakeForm(1, 8);
    form->SetH264Image(kH264.data(), kH264.size());
    // Proc sends once with the fake's default result. The direct call then gets -3 and returns
    // false, but the attempt is still recorded, giving two sends.
    form->m_TaskRTSP.Proc();
    fffake::Fake().sendResult = -3;
    EXPECT_FALSE(form->RTSPSendH264Image());
    ASSERT_EQ(fffake::Fake().sends.size(), 2u);
    EXPECT_EQ(fffake::Fake().sends[0].data, kH264);
    // Media type 0 and the form's channel, 1, are handed to the server with the frame bytes.
    EXPECT_EQ(fffake::Fake().sends[0].mediaType, 0);
    EXPECT_EQ(fffake::Fake().sends[0].channel, 1);
    // Without a server (the manager has not made one, or has released it) nothing is sent.
    serverPtr = nullptr;
    // With a null server pointer no send is attempted and the call returns false.
    EXPECT_FALSE(form->RTSPSendH264Image());
    EXPECT_EQ(fffake::Fake().sends.size(), 2u);
    // Three send attempts were made, yet this line is matched exactly once, and the test pins that
    // count.
    EXPECT_EQ(Matching(Lines(), "RTSPSendH264Image, info=FrameForm:{Channel:1,FrameID:8,").size(), 1u);
}

}  // namespace
