// HorizonDnnClassifier on the accelerator stand-in: Init and its failures, the configuration
// file, decoding and suppression from replayed tensors, the timing statistics.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "dnn_model_file.h"
#include "dnn_test_fixture.h"
#include "hb_media_test.h"
#include "horizon_dnn_classifier.h"
#include "horizon_dnn_classifier_access.h"
#include "model_writer.h"
#include "osal/file_md5.h"
#include "test_util.h"

namespace {

using Access = HorizonDnnClassifierTestAccess;
using palk::model::ConfigValues;
using palk::model::NetworkShape;
// Return code of a call that hbmedia_test::FailNthCall makes fail; the expected log lines quote it
// in decimal.
constexpr int32_t kInjected = HB_ERR_MEDIA_INJECTED;
// The value Init and Inference are expected to return on every failure checked below.
constexpr XXX_RESULT kFail = -2147483648LL;

// One cell of output 0: tx, ty, tw, th, objectness, four class scores.
struct Cell {
    // Position in the flattened grid of all three strides; Tensor puts the cell's nine floats at
    // index × 9.
    int index;
    float v[9];
};

// Only the input size is set; everything else in the shape keeps its defaults.
NetworkShape Shape(int w, int h) {
    NetworkShape s;
    s.inputWidth = w;
    s.inputHeight = h;
    return s;
}

std::vector<uint8_t> Tensor(const NetworkShape& shape, const std::vector<Cell>& cells) {
    // One zeroed row of nine floats per grid cell, so every cell not listed has zero objectness
    // and scores and yields nothing. For 64 × 64 that is 84 cells, 756 floats, 3,024 bytes.
    std::vector<float> f(static_cast<size_t>(palk::model::GridCellCount(shape)) * 9, 0.0f);
    for (const Cell& c : cells) std::memcpy(&f[c.index * 9], c.v, sizeof(c.v));
    std::vector<uint8_t> bytes(f.size() * 4);
    // The floats are copied byte for byte, in host order.
    std::memcpy(bytes.data(), f.data(), bytes.size());
    return bytes;
}

// A blue-green-red 640 × 480 frame with a gradient, so that scaling shows.
std::vector<uint8_t> Frame() {
    // Three bytes per pixel, rows top to bottom, with no padding between rows.
    std::vector<uint8_t> f(640 * 480 * 3);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            uint8_t* p = &f[(y * 640 + x) * 3];
            // The casts wrap modulo 256, e.g. x = 300 gives 44, so the gradient repeats across the
            // width.
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y * 3);
        }
    }
    return f;
}

// The decoding steps as written: single precision up to the centre and size, double after.
struct Corners {
    double x0, y0, x1, y1;
};
Corners ReferenceCorners(const GridAndStride& g, const float* v, double scale, int w, int h) {
    // Example: cell 3000 at stride 8 is column 56, row 46; with tx = 0.5 the centre is (56 + 0.5)
    // × 8 = 452, and with tw = ln 5 the width is 5 × 8 = 40.
    const float cx = (g.Grid0 + v[0]) * g.Stride;
    const float cy = (g.Grid1 + v[1]) * g.Stride;
    const float bw = std::exp(v[2]) * g.Stride;
    const float bh = std::exp(v[3]) * g.Stride;
    // Dividing by the scale takes corners back to frame pixels: for the cell above, (452 − 20) /
    // 0.8 = 540 and (452 + 20) / 0.8 = 590.
    Corners c{static_cast<double>(cx - bw / 2) / scale, static_cast<double>(cy - bh / 2) / scale,
              static_cast<double>(cx + bw / 2) / scale, static_cast<double>(cy + bh / 2) / scale};
    // Clamping keeps a box inside the frame but may leave it with zero width or height; for the
    // cell above with ty = 0.5 the centre row is 372 and the bottom, (372 + 20) / 0.8 = 490,
    // becomes 480.
    c.x0 = std::max(std::min(c.x0, double(w)), 0.0);
    c.x1 = std::max(std::min(c.x1, double(w)), 0.0);
    c.y0 = std::max(std::min(c.y0, double(h)), 0.0);
    c.y1 = std::max(std::min(c.y1, double(h)), 0.0);
    return c;
}

// The cells of output 0 of the replayed model that fuzz_dnn_model found (kept in its seed
// corpus: a mode byte, then model.bin): infinite and not-a-number scores, sizes and
// corners, at their indices; empty when the seed cannot be read.
std::vector<Cell> FuzzFoundCells() {
    // The seed starts with a mode byte, which is skipped before parsing.
    std::ifstream in(std::string(PALK_DNN_MODEL_CORPUS) + "/replay-nan-outputs", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    hbdnn::ModelFile model;
    std::string error;
    // A short, unparsable or replay-free seed gives an empty list, which DecodingTable turns into
    // a failed assertion.
    if (bytes.size() < 2 || !hbdnn::ParseModel(bytes.data() + 1, bytes.size() - 1, &model, &error) ||
        model.replaySets.empty()) {
        return {};
    }
    const std::vector<uint8_t>& set = model.replaySets[0];
    std::vector<Cell> cells;
    // Splits the first replay set into 36-byte cells; a trailing part shorter than a cell is
    // ignored.
    for (size_t at = 0; at + sizeof(Cell::v) <= set.size(); at += sizeof(Cell::v)) {
        Cell c{static_cast<int>(at / sizeof(Cell::v)), {}};
        std::memcpy(c.v, &set[at], sizeof(c.v));
        // Keeps a cell if any float compares unequal to zero; a not-a-number value always does,
        // while a negative zero counts as zero.
        if (std::any_of(std::begin(c.v), std::end(c.v), [](float f) { return f != 0.0f; })) cells.push_back(c);
    }
    return cells;
}

// Grid cell `index` of a width × height input with strides 8, 16, 32.
GridAndStride GridCell(int width, int height, int index) {
    // Cells are numbered stride by stride, each stride row by row. For 512 × 512: 0–4,095 at
    // stride 8 (64 × 64), 4,096–5,119 at stride 16, 5,120–5,375 at stride 32; cell 5300 is 5300 −
    // 4096 − 1024 = 180, column 4, row 11, stride 32.
    for (int s : {8, 16, 32}) {
        // Integer division drops a partial cell at each stride, as
        // GridOfAnInputThatIsNoMultipleOf32 checks.
        const int n = (width / s) * (height / s);
        if (index < n) return {index % (width / s), index / (width / s), s};
        index -= n;
    }
    // An index past the last cell gives stride 0.
    return {0, 0, 0};
}

class ClassifierTest : public DnnFixture {
protected:
    // Builds one output tensor per set, wraps them in a replay model and writes it with the given
    // thresholds; each Inference then gets the next set in turn, as
    // ReplayedTensorsComeInTurnAndStartOver shows.
    void WriteReplay(const NetworkShape& shape, const std::vector<std::vector<Cell>>& sets,
                     const ConfigValues& values = ConfigValues()) {
        std::vector<std::vector<uint8_t>> tensors;
        for (const auto& s : sets) tensors.push_back(Tensor(shape, s));
        hbdnn::ModelFile m;
        std::string error;
        // A failed ASSERT here returns only from WriteReplay, not from the calling test, which
        // goes on with whatever the directory already holds.
        ASSERT_TRUE(palk::model::ReplayModel(shape, tensors, &m, &error)) << error;
        WriteModel(m, values);
    }
    void WriteText(const std::string& name, const std::string& text) {
        // Replaces the file's whole contents; the stream closes at the end of the statement.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    }

    // A fresh copy per test, in blue-green-red order as the colour conversion in the first Init
    // test expects.
    std::vector<uint8_t> frame = Frame();
};

// Checks the digest helpers against the lowercase hex that md5sum prints.
TEST(Md5, DigestsAsMd5sumPrintsThem) {
    // Reference digests of the empty input and of "abc".
    EXPECT_EQ(palk::Md5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(palk::Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    const std::string d = fwtest::MakeTempDir("md5");
    std::ofstream(d + "/f") << "abc";
    // Preset so that the failing calls below can be shown to leave the out value alone.
    std::string hex = "unchanged";
    ASSERT_TRUE(palk::FileMd5Hex(d + "/f", &hex));
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
    hex = "unchanged";
    // FileMd5Hex fails both on a directory and on a missing file.
    EXPECT_FALSE(palk::FileMd5Hex(d, &hex));  // a directory cannot be read
    EXPECT_FALSE(palk::FileMd5Hex(d + "/absent", &hex));
    EXPECT_EQ(hex, "unchanged");
    fwtest::RemoveTree(d);
}

TEST_F(ClassifierTest, InitSucceedsAndScalesTheFrameIntoTheTopLeftCorner) {
    WriteReplay(Shape(512, 512), {{}});
    hbmedia_test::KeepInferInput(true);
    HorizonDnnClassifier c;
    // Arguments after the directory: channel index, frame width, frame height.
    ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
    // 512 / 640 = 0.8, so the 480 rows of the frame fill 384 rows of the 512 × 512 input.
    EXPECT_DOUBLE_EQ(Access::Scale(c), 0.8);
    // 64² + 32² + 16² = 4,096 + 1,024 + 256 cells for strides 8, 16, 32.
    EXPECT_EQ(Access::GridCells(c), 5376u);
    // One input buffer and one output buffer for this one-input, one-output model.
    EXPECT_EQ(hbmedia_test::LiveDnnBuffers(), 2);
    EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 1);

    std::vector<HorizonXYXYObject> out;
    std::vector<tagVrdObjectInfo> infos;
    // The replayed set is all zeros, so nothing passes the thresholds.
    ASSERT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, infos), 0);
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(out.empty());
    const std::vector<uint8_t> input = hbmedia_test::LastInferInput();
    ASSERT_EQ(input.size(), 512u * 512u * 3u);
    cv::Mat scaled, rgb;
    // The expected input: the frame resized linearly to 512 × 384, then turned from blue-green-red
    // to red-green-blue.
    cv::resize(cv::Mat(480, 640, CV_8UC3, frame.data()), scaled, cv::Size(512, 384), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(scaled, rgb, cv::COLOR_BGR2RGB);
    ASSERT_TRUE(rgb.isContinuous());
    EXPECT_EQ(0, std::memcmp(input.data(), rgb.data, 512 * 384 * 3));
    // The 128 rows below the scaled frame hold the value 114 in every channel.
    EXPECT_EQ(std::vector<uint8_t>(input.begin() + 512 * 384 * 3, input.end()),
              std::vector<uint8_t>(512 * 128 * 3, 114));
    // The inference's task is gone once Inference returns.
    EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);

    EXPECT_EQ(c.Deinit(), 0);
    // Both buffers are freed and the model released exactly once.
    EXPECT_EQ(hbmedia_test::CallCount("hbSysFreeMem"), 2u);
    EXPECT_EQ(hbmedia_test::CallCount("hbDNNRelease"), 1u);
    EXPECT_EQ(c.Deinit(), 0);  // releases nothing twice
    EXPECT_EQ(hbmedia_test::CallCount("hbSysFreeMem"), 2u);
    EXPECT_EQ(hbmedia_test::CallCount("hbDNNRelease"), 1u);

    const std::string log = RunLog();
    EXPECT_NE(log.find("LogInfo horizon_dnn_classifier.cpp:"), std::string::npos) << log;
    // The expected line is matched as the classifier writes it, "ImageHeight480" included.
    EXPECT_NE(log.find("#Init, ModelConfigPath: " + dir + ", ChannelIndex: 0, ImageWidth: 640, ImageHeight480\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("#HorizonDnnClassifier init succeeded\n"), std::string::npos);
    EXPECT_EQ(log.find("LogError"), std::string::npos) << log;
}

TEST_F(ClassifierTest, GridOfAnInputThatIsNoMultipleOf32) {
    WriteReplay(Shape(500, 500), {{}});
    HorizonDnnClassifier c;
    ASSERT_EQ(c.Init(dir.c_str(), 1, 640, 480), 0);
    // 500 / 8 = 62, 500 / 16 = 31, 500 / 32 = 15 by integer division.
    EXPECT_EQ(Access::GridCells(c), 5030u);  // 62² + 31² + 15²
    // Not 0.8 here: 500 / 640 = 0.78125.
    EXPECT_DOUBLE_EQ(Access::Scale(c), 500.0 / 640.0);
    c.Deinit();
}

// Model files for the Init table: two inputs and two outputs where a row needs them.
hbdnn::ModelFile ReplayOf(std::vector<hbdnn::TensorDesc> inputs, std::vector<hbdnn::TensorDesc> outputs) {
    hbdnn::ModelFile m;
    m.kind = hbdnn::ModelKind::Replay;
    m.name = "table";
    m.inputs = std::move(inputs);
    m.outputs = std::move(outputs);
    // Every model in the table carries one zeroed replay set as long as all its output descriptors
    // together.
    uint64_t bytes = 0;
    for (const auto& t : m.outputs) bytes += hbdnn::TensorBytes(t);
    m.replaySets = {std::vector<uint8_t>(bytes, 0)};
    return m;
}

// Each row breaks Init at one step, by an injected call failure, an empty name list or a
// descriptor Init rejects, then checks the return value, what was released and the logged line.
TEST_F(ClassifierTest, InitFailuresReleaseWhatWasTakenAndLogTheirLine) {
    // Strides 8, 16, 32 on 64 × 64 give 8² + 4² + 2² = 64 + 16 + 4 = 84 cells.
    const NetworkShape shape = Shape(64, 64);  // 84 cells
    const hbdnn::TensorDesc image = palk::model::ImageInput(shape);
    const hbdnn::TensorDesc grid = palk::model::GridOutput(shape);
    hbdnn::TensorDesc layout1 = image;
    layout1.layout = 1;
    hbdnn::TensorDesc oneChannel = image;
    // The last dimension counts channels; 1 where three are needed.
    oneChannel.dims[3] = 1;
    hbdnn::TensorDesc shortInput = image;  // [1, 64, 64] counted: 4,096 bytes for 12,288
    shortInput.numDimensions = 3;
    hbdnn::TensorDesc byteOutput = grid;
    byteOutput.type = HB_DNN_IMG_TYPE_RGB;
    hbdnn::TensorDesc shortOutput = grid;
    // 83 cells × 9 floats × 4 bytes = 2,988 bytes, 36 short of the 3,024 that 84 cells need.
    shortOutput.dims[1] = 83;
    const hbdnn::ModelFile plain = ReplayOf({image}, {grid});
    const hbdnn::ModelFile twoByTwo = ReplayOf({image, image}, {grid, grid});

    struct Row {
        const char* name;
        hbdnn::ModelFile model;
        // failCall is which call of failFunction, counting from 1, is made to fail.
        const char* failFunction;  // nullptr: none
        unsigned failCall;
        bool emptyNames;
        std::string line;
        // freed follows how far allocation got: input 1 memory fails on the second allocation and
        // frees the first input, output 1 memory fails on the fourth, after two inputs and output
        // 0, and frees three. released is 1 once the model was loaded, 0 when loading itself
        // fails.
        unsigned freed;  // hbSysFreeMem calls the failure makes
        unsigned released;
    };
    // kInjected in decimal, as the log lines write return codes.
    const std::string code = std::to_string(kInjected);
    const std::vector<Row> rows = {
        {"load", plain, "hbDNNInitializeFromFiles", 1, false,
         ", hbDNNInitializeFromFiles failed, return code: " + code, 0, 0},
        {"name list", plain, "hbDNNGetModelNameList", 1, false,
         ", hbDNNGetModelNameList failed, return code: " + code, 0, 1},
        {"empty name list", plain, nullptr, 0, true, ", hbDNNGetModelNameList failed, model count: 0", 0, 1},
        {"model handle", plain, "hbDNNGetModelHandle", 1, false,
         ", hbDNNGetModelHandle failed, return code: " + code, 0, 1},
        {"input count", plain, "hbDNNGetInputCount", 1, false,
         ", hbDNNGetInputCount or hbDNNGetOutputCount failed, return code: " + code + "/0", 0, 1},
        {"output count", plain, "hbDNNGetOutputCount", 1, false,
         ", hbDNNGetInputCount or hbDNNGetOutputCount failed, return code: 0/" + code, 0, 1},
        {"input 1 properties", twoByTwo, "hbDNNGetInputTensorProperties", 2, false,
         ", hbDNNGetInputTensorProperties failed, return code: " + code, 1, 1},
        {"input 1 memory", twoByTwo, "hbSysAllocCachedMem", 2, false,
         ", input hbSysAllocCachedMem failed, return code: " + code, 1, 1},
        {"layout 1", ReplayOf({layout1}, {grid}), nullptr, 0, false, ", unknown tensor layout: 1", 1, 1},
        {"output 1 properties", twoByTwo, "hbDNNGetOutputTensorProperties", 2, false,
         ", hbDNNGetOutputTensorProperties failed, return code: " + code, 3, 1},
        {"output 1 memory", twoByTwo, "hbSysAllocCachedMem", 4, false,
         ", output hbSysAllocCachedMem failed, return code: " + code, 3, 1},
        {"one channel", ReplayOf({oneChannel}, {grid}), nullptr, 0, false, ", input 0 channels: 1, expected: 3", 1,
         1},
        {"short input", ReplayOf({shortInput}, {grid}), nullptr, 0, false,
         ", input 0 buffer size: 4096, expected at least: 12288 (64 x 64 x 3)", 1, 1},
        {"byte output", ReplayOf({image}, {byteOutput}), nullptr, 0, false,
         ", output 0 tensor type: 4, expected: 14", 2, 1},
        {"short output", ReplayOf({image}, {shortOutput}), nullptr, 0, false,
         ", output 0 buffer size: 2988, expected at least: 3024 (84 cells x 9 floats)", 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteModel(row.model);
        // Resets the test layer before this row's failure is armed; the counts compared below are
        // this row's alone.
        hbmedia_test::Reset();
        if (row.failFunction != nullptr) hbmedia_test::FailNthCall(row.failFunction, row.failCall);
        // Set on every row, so the empty name list of one row does not carry into the next.
        hbmedia_test::ForceEmptyModelNameList(row.emptyNames);
        // The log so far; only what this row adds is searched below.
        const std::string before = RunLog();
        HorizonDnnClassifier c;
        // Channel 1, so the failure lines below start with "channel: 1".
        EXPECT_EQ(c.Init(dir.c_str(), 1, 640, 480), kFail);
        // Whatever step failed, no buffer, package or task may stay live.
        EXPECT_EQ(hbmedia_test::LiveDnnBuffers(), 0);
        EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 0);
        EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);
        EXPECT_EQ(hbmedia_test::CallCount("hbSysFreeMem"), row.freed);
        EXPECT_EQ(hbmedia_test::CallCount("hbDNNRelease"), row.released);
        // A Deinit after a failed Init returns 0 and frees nothing more.
        EXPECT_EQ(c.Deinit(), 0);  // nothing is released twice
        EXPECT_EQ(hbmedia_test::CallCount("hbSysFreeMem"), row.freed);
        EXPECT_EQ(hbmedia_test::CallCount("hbDNNRelease"), row.released);
        const std::string log = RunLog().substr(before.size());
        EXPECT_NE(log.find(" LogError horizon_dnn_classifier.cpp:"), std::string::npos) << log;
        EXPECT_NE(log.find("#Init, channel: 1" + row.line + "\n"), std::string::npos) << log;
        // The success line must not appear after a failure.
        EXPECT_EQ(log.find("init succeeded"), std::string::npos) << log;
    }
}

// Each row starts from a valid model and configuration, changes one thing, and expects either
// success or one ReadConfig failure line.
TEST_F(ClassifierTest, ConfigurationRows) {
    WriteReplay(Shape(64, 64), {{}});
    std::string md5;
    // Digest of the model just written; the valid configuration carries it in lowercase.
    ASSERT_TRUE(palk::FileMd5Hex(dir + "/model.bin", &md5));
    std::string upper = md5;
    // The same digest in capitals, to show that the comparison does not ignore case.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string cfg = dir + "/config.json";
    const std::string model = dir + "/model.bin";
    // Four per-class score thresholds and four overlap thresholds, checked after each successful
    // Init.
    const std::string thresholds = "\"x3_threshold\": [0.1, 0.2, 0.3, 0.4], \"nms_iou_threshold\": [0.5, 0.6, 0.7, 0.8]";

    struct Row {
        const char* name;
        std::function<void()> prepare;
        // Expected failure text after the "#"; a '*' ends the part that must match, since parser
        // messages go on beyond it.
        std::string line;  // "" : Init succeeds
    };
    // The inner lambda is stored in rows and runs later, so it copies text instead of referring to
    // the outer call's parameter, which is gone by then.
    auto config = [&](const std::string& text) { return [&, text] { WriteText("config.json", text); }; };
    const std::vector<Row> rows = {
        {"absent config", [&] { std::filesystem::remove(cfg); },
         "ReadConfig, config file(" + cfg + "), not exist"},
        {"absent model", [&] { std::filesystem::rename(model, model + ".away"); },
         "ReadConfig, model file(" + model + "), not exist"},
        {"empty config", config(""), "ReadConfig, config file(" + cfg + "), fread size is error"},
        {"config is a directory", [&] { std::filesystem::remove(cfg); std::filesystem::create_directory(cfg); },
         "ReadConfig, config file(" + cfg + "), fread size is error"},
        {"not JSON", config("{ nope"), "ReadConfig, config file(" + cfg + "), parse failed, errors: * Line 1"},
        {"no config object", config("{\"other\": 1}"),
         "ReadConfig, model file(" + model + "), md5 not correct, model md5: " + md5 + ", model md5 in config file: \n"},
        {"no model_md5", config("{\"config\": {" + thresholds + "}}"),
         "ReadConfig, model file(" + model + "), md5 not correct, model md5: " + md5 + ", model md5 in config file: \n"},
        {"uppercase md5", config("{\"config\": {\"model_md5\": \"" + upper + "\", " + thresholds + "}}"),
         "ReadConfig, model file(" + model + "), md5 not correct, model md5: " + md5 +
             ", model md5 in config file: " + upper + "\n"},
        {"model is a directory",
         [&] {
             std::filesystem::remove(model);
             std::filesystem::create_directory(model);
         },
         "ReadConfig, command(" + model + "), cannot get result"},
        {"text threshold", config("{\"config\": {\"model_md5\": \"" + md5 + "\", \"x3_threshold\": [\"0.5\"]}}"),
         "ReadConfig, config file(" + cfg + "), get value failed, errors: "},
        {"config is an array", config("{\"config\": [1, 2]}"),
         "ReadConfig, config file(" + cfg + "), get value failed, errors: "},
        {"three thresholds",
         config("{\"config\": {\"model_md5\": \"" + md5 +
                "\", \"x3_threshold\": [0.1, 0.2, 0.3], \"nms_iou_threshold\": [0.5]}}"),
         ""},
        {"five thresholds",
         config("{\"config\": {\"model_md5\": \"" + md5 + "\", " + thresholds + ", \"extra\": true}}"), ""},
    };
    // Read once, before any row renames, deletes or replaces model.bin, so each row can restore
    // it.
    const std::vector<uint8_t> modelBytes = [&] {
        std::ifstream in(model, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Start from a valid directory.
        std::filesystem::remove_all(cfg);
        std::filesystem::remove_all(model);
        std::filesystem::remove(model + ".away");
        std::ofstream(model, std::ios::binary).write(reinterpret_cast<const char*>(modelBytes.data()),
                                                     static_cast<std::streamsize>(modelBytes.size()));
        // The valid configuration every row starts from; prepare then breaks one thing.
        WriteText("config.json", "{\"config\": {\"model_md5\": \"" + md5 + "\", " + thresholds + "}}");
        row.prepare();
        const std::string before = RunLog();
        HorizonDnnClassifier c;
        const XXX_RESULT r = c.Init(dir.c_str(), 0, 640, 480);
        const std::string log = RunLog().substr(before.size());
        // Rows whose line is empty must pass Init and log no error.
        if (row.line.empty()) {
            EXPECT_EQ(r, 0) << log;
            EXPECT_EQ(log.find("LogError"), std::string::npos) << log;
            // Missing thresholds read as 0: three scores leave the fourth at 0, one overlap value
            // leaves the other three at 0.
            if (std::string(row.name) == "three thresholds") {
                const double prob[4] = {0.1, 0.2, 0.3, 0.0}, iou[4] = {0.5, 0.0, 0.0, 0.0};
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(Access::ProbThreshold(c, k), prob[k]) << k;
                    EXPECT_EQ(Access::IouThreshold(c, k), iou[k]) << k;
                }
            } else {
                // Four values each, and an unknown key next to them is ignored.
                const double prob[4] = {0.1, 0.2, 0.3, 0.4}, iou[4] = {0.5, 0.6, 0.7, 0.8};
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(Access::ProbThreshold(c, k), prob[k]) << k;
                    EXPECT_EQ(Access::IouThreshold(c, k), iou[k]) << k;
                }
            }
            c.Deinit();
            continue;
        }
        EXPECT_EQ(r, kFail);
        const std::string pattern = "#" + row.line;
        // Only the text before the '*' is looked for.
        if (row.line.find('*') != std::string::npos) {
            EXPECT_NE(log.find(pattern.substr(0, pattern.find('*'))), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(pattern), std::string::npos) << log;
        }
        // Every failure is reported twice: first by ReadConfig, then by Init.
        EXPECT_NE(log.find("#Init, channel: 0, ReadConfig failed\n"), std::string::npos) << log;
        // A failed configuration read leaves no model package loaded.
        EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 0);
    }
}

// The description is there (it can be looked at) but cannot be opened, whoever runs the
// test: a socket, which no one can open as a file (root included), stands in its place.
TEST_F(ClassifierTest, ConfigFileThatCannotBeOpened) {
    WriteReplay(Shape(64, 64), {{}});
    const std::string cfg = dir + "/config.json";
    // The socket's own path must fit its address; the description is a link to it.
    char folder[] = "/tmp/palk-cfg-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string socketPath = std::string(folder) + "/s";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding creates the socket file at socketPath.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
    std::filesystem::remove(cfg);
    // The link makes config.json exist to a lookup while opening it fails, so ReadConfig gets past
    // the existence check and fails at fopen.
    std::filesystem::create_symlink(socketPath, cfg);

    HorizonDnnClassifier c;
    EXPECT_EQ(c.Init(dir.c_str(), 0, 640, 480), kFail);
    EXPECT_NE(RunLog().find("#ReadConfig, config file(" + cfg + "), fopen failed\n"), std::string::npos) << RunLog();
    // Closing the socket and removing the folder also take away the link's target.
    close(fd);
    fwtest::RemoveTree(folder);
}

// Decoding, suppression and conversion from replayed output tensors.
TEST_F(ClassifierTest, DecodingTable) {
    const NetworkShape shape = Shape(512, 512);
    const double scale = 0.8;
    const int w = 640, h = 480;
    // Cells below 4,096 have stride 8, up to 5,119 stride 16, the rest stride 32.
    const float big = std::log(5.0f);  // 40 input pixels at stride 8
    struct Expected {
        int cell;
        int cls;
    };
    struct Row {
        const char* name;
        std::vector<Cell> cells;
        ConfigValues values;
        std::vector<Expected> expected;  // output order
    };
    auto scores = [](float a, float b, float c, float d) { return std::array<double, 4>{{a, b, c, d}}; };
    ConfigValues half;
    // A candidate passes when objectness × class score exceeds 0.5.
    half.scoreThresholds = scores(0.5f, 0.5f, 0.5f, 0.5f);
    // 0.99 keeps two boxes of a class unless they nearly coincide; the same-box row puts its
    // second box at (57 − 0.75) × 8 = 450, a's own centre, so the ratio is 1 and the lower score
    // goes.
    half.iouThresholds = {{0.99, 0.99, 0.99, 0.99}};
    ConfigValues zeroIou = half;
    // With 0, any positive overlap removes the lower-scored box; in the shared-edge row two boxes
    // 8 input pixels wide, centred at 452 and 460, meet at 456 without overlapping and both stay.
    zeroIou.iouThresholds = {{0.0, 0.0, 0.0, 0.0}};

    // Two boxes of one class overlapping partly; the ratio exactly equal to the threshold
    // does not suppress, one below it does.
    const Cell a{3000, {0.25f, 0.25f, big, big, 1.0f, 0.9f, 0, 0, 0}};
    // Cells 3000 and 3001 are columns 56 and 57 of row 46 at stride 8; centres x = 56.25 × 8 = 450
    // and 57.5 × 8 = 460, both 40 wide, so in the frame they span 537.5–587.5 and 550–600 over the
    // same rows.
    const Cell b{3001, {0.5f, 0.25f, big, big, 1.0f, 0.8f, 0, 0, 0}};
    // The frame-pixel boxes of a and b with their areas, for the overlap ratio below.
    HorizonNMSObject na, nb;
    {
        const GridAndStride ga = GridCell(512, 512, a.index), gb = GridCell(512, 512, b.index);
        const Corners ca = ReferenceCorners(ga, a.v, scale, w, h), cb = ReferenceCorners(gb, b.v, scale, w, h);
        na = {{{ca.x0, ca.y0}, {ca.x1, ca.y1}, 0, 0.9}, (ca.x1 - ca.x0) * (ca.y1 - ca.y0)};
        nb = {{{cb.x0, cb.y0}, {cb.x1, cb.y1}, 0, 0.8}, (cb.x1 - cb.x0) * (cb.y1 - cb.y0)};
    }
    // The overlap comes from the classifier's own function, so the threshold rows compare against
    // exactly the value suppression uses.
    const double inter = HorizonDnnClassifier::CalculateInterArea(na, nb);
    const double ratio = inter / (na.Area + nb.Area - inter);
    ConfigValues atRatio = half;
    atRatio.iouThresholds = {{ratio, 0.99, 0.99, 0.99}};
    ConfigValues belowRatio = half;
    // One step below the ratio, so the ratio exceeds the threshold and b, the lower score, goes.
    belowRatio.iouThresholds = {{std::nextafter(ratio, 0.0), 0.99, 0.99, 0.99}};

    // exp gives 1.2 input pixels at stride 8; divided by the scale 0.8, 1.5 frame pixels.
    const float tiny = std::log(1.5f * 0.8f / 8.0f);  // 1.5 frame pixels a side at stride 8
    // -3e38 × 8 overflows single precision to minus infinity and exp(100) to infinity, so a right
    // corner of −∞ + ∞ is not a number and the candidate is dropped; exp(80) × 8, about 4.4e35,
    // stays finite and is clamped to the whole frame.
    const float inf = std::numeric_limits<float>::infinity();
    // In the score rows, 3e38 × 3e38 overflows to infinity, 3e38 × 0.5 does not, and infinite
    // objectness times a zero score is not a number for all four classes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Cells from the fuzz seed; their expected entries are in the last row.
    const std::vector<Cell> found = FuzzFoundCells();
    // The fuzz row needs the seed; without it the table is not run.
    ASSERT_FALSE(found.empty()) << "the seed of fuzz_dnn_model in " << PALK_DNN_MODEL_CORPUS;
    // Expected entries are in output order: by class, within a class by falling confidence; the
    // class-order row gives 4400 (0.9), 4300 (0.7) for class 0, 4500 (0.95), 4400 (0.8) for class
    // 1, then 4500, 4200 for class 3. A score of exactly 0.5 stays out while the next float above
    // it gets in, so the threshold is strict.
    const std::vector<Row> rows = {
        {"nothing above its threshold", {{10, {0.5f, 0.5f, 0, 0, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f}}}, half, {}},
        {"just above the threshold", {{10, {0.5f, 0.5f, 0, 0, 1.0f, 0.50000006f, 0, 0, 0}}}, half, {{10, 0}}},
        {"one cell, several classes",
         {{3000, {0.5f, 0.5f, big, big, 0.9f, 0.1f, 0.8f, 0, 0.7f}}}, half, {{3000, 1}, {3000, 3}}},
        {"box right of the frame", {{5300, {30.0f, 0.5f, 0, 0, 1.0f, 0, 0, 0.9f, 0}}}, half, {{5300, 2}}},
        {"same box, lower score removed", {a, {3001, {-0.75f, 0.25f, big, big, 1.0f, 0.7f, 0, 0, 0}}}, half,
         {{3000, 0}}},
        {"identical tiny boxes both kept",
         {{100, {0.5f, 0.5f, tiny, tiny, 1.0f, 0.9f, 0, 0, 0}}, {101, {-0.5f, 0.5f, tiny, tiny, 1.0f, 0.8f, 0, 0, 0}}},
         zeroIou, {{100, 0}, {101, 0}}},
        {"shared edge does not overlap",
         {{3000, {0.5f, 0.5f, 0, 0, 1.0f, 0.9f, 0, 0, 0}}, {3001, {0.5f, 0.5f, 0, 0, 1.0f, 0.8f, 0, 0, 0}}},
         zeroIou, {{3000, 0}, {3001, 0}}},
        {"ratio equal to the threshold keeps", {a, b}, atRatio, {{3000, 0}, {3001, 0}}},
        {"ratio above the threshold removes", {a, b}, belowRatio, {{3000, 0}}},
        {"head and body on one rectangle", {{3000, {0.5f, 0.5f, big, big, 1.0f, 0.9f, 0.9f, 0, 0}}}, half,
         {{3000, 0}, {3000, 1}}},
        {"class order, each by confidence",
         {{4200, {0.5f, 0.5f, 0, 0, 1.0f, 0, 0, 0, 0.6f}},
          {4300, {0.5f, 0.5f, 0, 0, 1.0f, 0.7f, 0, 0, 0}},
          {4400, {0.5f, 0.5f, 0, 0, 1.0f, 0.9f, 0.8f, 0, 0}},
          {4500, {0.5f, 0.5f, 0, 0, 1.0f, 0, 0.95f, 0, 0.9f}}},
         half, {{4400, 0}, {4300, 0}, {4500, 1}, {4400, 1}, {4500, 3}, {4200, 3}}},
        // Outputs that are not finite numbers: a candidate whose score or corner is not
        // finite is dropped, one that is finite however large is clamped into the frame.
        {"not-a-number centre", {{3000, {nan, 0.5f, big, big, 1.0f, 0.9f, 0, 0, 0}}}, half, {}},
        {"not-a-number corner from infinite centre and size",
         {{3000, {-3e38f, 0.5f, 100.0f, big, 1.0f, 0.9f, 0, 0, 0}}}, half, {}},
        {"infinite size", {{3000, {0.5f, 0.5f, inf, big, 1.0f, 0.9f, 0, 0, 0}}}, half, {}},
        {"size that overflows to infinity", {{3000, {0.5f, 0.5f, big, 100.0f, 1.0f, 0.9f, 0, 0, 0}}}, half, {}},
        {"large finite size is clamped", {{3000, {0.5f, 0.5f, 80.0f, 80.0f, 1.0f, 0.9f, 0, 0, 0}}}, half,
         {{3000, 0}}},
        {"centre far right is clamped", {{3000, {3e30f, 0.5f, big, big, 1.0f, 0.9f, 0, 0, 0}}}, half, {{3000, 0}}},
        {"infinite score", {{3000, {0.5f, 0.5f, big, big, inf, 0.9f, 0, 0, 0}}}, half, {}},
        {"score that overflows to infinity", {{3000, {0.5f, 0.5f, big, big, 3e38f, 0, 0, 0, 3e38f}}}, half, {}},
        {"large finite score", {{3000, {0.5f, 0.5f, big, big, 3e38f, 0.5f, 0, 0, 0}}}, half, {{3000, 0}}},
        {"not-a-number score", {{3000, {0.5f, 0.5f, big, big, nan, 0.9f, 0, 0, 0}}}, half, {}},
        {"infinite objectness times a zero score", {{3000, {0.5f, 0.5f, big, big, inf, 0, 0, 0, 0}}}, half, {}},
        {"next to a dropped candidate", {{3000, {nan, 0.5f, big, big, 1.0f, 0.9f, 0, 0, 0}},
                                         {3001, {0.5f, 0.5f, big, big, 1.0f, 0.8f, 0, 0, 0}}},
         half, {{3001, 0}}},
        {"fuzz find: infinite and not-a-number outputs", found, half,
         {{5, 0}, {72, 0}, {0, 0}, {31, 1}, {72, 1}, {10, 1}, {26, 2}, {72, 2}, {26, 3}, {72, 3}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Boxes meant to be identical sit in neighbouring cells with tx differing by exactly 1.
        WriteReplay(shape, {row.cells}, row.values);
        HorizonDnnClassifier c;
        ASSERT_EQ(c.Init(dir.c_str(), 0, w, h), 0);
        std::vector<HorizonXYXYObject> out;
        // The list starts with one entry of its own; results are appended after it.
        std::vector<tagVrdObjectInfo> infos(1);
        infos[0].Type = eDOT_Else;
        ASSERT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), w, h, out, infos), 0);
        EXPECT_TRUE(out.empty());
        ASSERT_EQ(infos.size(), row.expected.size() + 1);
        EXPECT_EQ(infos[0].Type, eDOT_Else);  // entries already there stay in front
        for (size_t i = 0; i < row.expected.size(); ++i) {
            const Expected& e = row.expected[i];
            const Cell* cell = nullptr;
            for (const Cell& k : row.cells) {
                // Finds the row's cell with that index; when several share it, the last one with a
                // positive score for the class wins.
                if (k.index == e.cell && (cell == nullptr || k.v[5 + e.cls] > 0)) cell = &k;
            }
            ASSERT_NE(cell, nullptr);
            const Corners k = ReferenceCorners(GridCell(512, 512, e.cell), cell->v, scale, w, h);
            const tagVrdObjectInfo& got = infos[i + 1];
            // The type is class + 1: class 0 is eDOT_Head, class 1 eDOT_Body, as
            // ReplayedTensorsComeInTurnAndStartOver shows.
            EXPECT_EQ(got.Type, static_cast<VrdObjectType>(e.cls + 1)) << i;
            // Exact equality: the confidence is the single-precision product widened to double.
            EXPECT_EQ(got.Confidence, static_cast<double>(cell->v[4] * cell->v[5 + e.cls])) << i;
            // Corners are truncated toward zero, e.g. 537.5 becomes 537.
            EXPECT_EQ(got.Rect.Left, static_cast<int>(k.x0)) << i;
            EXPECT_EQ(got.Rect.Top, static_cast<int>(k.y0)) << i;
            EXPECT_EQ(got.Rect.Right, static_cast<int>(k.x1)) << i;
            EXPECT_EQ(got.Rect.Bottom, static_cast<int>(k.y1)) << i;
        }
        c.Deinit();
    }
}

// Conversion of a caller's boxes: one that is not finite is left out, corners beyond the
// int range saturate.
TEST(ConvertOutputs, BoxesThatAreNotFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Row {
        const char* name;
        HorizonXYXYObject box;
        bool kept;
        VrdRect rect;
    };
    // Conversion truncates toward zero (1.9 gives 1, 30.99 gives 30) and saturates outside the int
    // range, 2147483647.5 included; a box with any non-finite corner or score is left out.
    const std::vector<Row> rows = {
        {"finite", {{1.9, 2.5}, {30.99, 40.0}, 0, 0.9}, true, {1, 2, 30, 40}},
        {"not-a-number left", {{nan, 2.0}, {30.0, 40.0}, 0, 0.9}, false, {}},
        {"not-a-number bottom", {{1.0, 2.0}, {30.0, nan}, 0, 0.9}, false, {}},
        {"infinite right", {{1.0, 2.0}, {inf, 40.0}, 0, 0.9}, false, {}},
        {"minus infinite top", {{1.0, -inf}, {30.0, 40.0}, 0, 0.9}, false, {}},
        {"infinite score", {{1.0, 2.0}, {30.0, 40.0}, 0, inf}, false, {}},
        {"not-a-number score", {{1.0, 2.0}, {30.0, 40.0}, 0, nan}, false, {}},
        {"beyond the int range", {{-1e300, -3e9}, {3e9, 1e300}, 1, 0.5}, true, {kMin, kMin, kMax, kMax}},
        {"at the int range", {{-2147483648.0, 0.0}, {2147483647.0, 2147483647.5}, 1, 0.5}, true,
         {kMin, 0, kMax, kMax}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<tagVrdObjectInfo> infos;
        // A static call: no Init or model is needed.
        HorizonDnnClassifier::ConvertOutputs({row.box}, infos);
        ASSERT_EQ(infos.size(), row.kept ? 1u : 0u);
        if (!row.kept) continue;
        // Label + 1 gives the type, as in decoding.
        EXPECT_EQ(infos[0].Type, static_cast<VrdObjectType>(row.box.Label + 1));
        EXPECT_EQ(infos[0].Confidence, row.box.Prob);
        EXPECT_EQ(infos[0].Rect.Left, row.rect.Left);
        EXPECT_EQ(infos[0].Rect.Top, row.rect.Top);
        EXPECT_EQ(infos[0].Rect.Right, row.rect.Right);
        EXPECT_EQ(infos[0].Rect.Bottom, row.rect.Bottom);
    }
}

TEST_F(ClassifierTest, ReplayedTensorsComeInTurnAndStartOver) {
    const NetworkShape shape = Shape(64, 64);
    // Three sets: a class-0 cell, nothing, a class-1 cell.
    WriteReplay(shape, {{{0, {0.5f, 0.5f, 0, 0, 1.0f, 0.9f, 0, 0, 0}}}, {}, {{1, {0.5f, 0.5f, 0, 0, 1.0f, 0, 0.9f, 0, 0}}}});
    HorizonDnnClassifier c;
    ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
    std::vector<VrdObjectType> types;
    for (int i = 0; i < 4; ++i) {
        std::vector<HorizonXYXYObject> out;
        std::vector<tagVrdObjectInfo> infos;
        ASSERT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, infos), 0);
        types.push_back(infos.empty() ? eDOT_None : infos[0].Type);
    }
    // The fourth call starts over at the first set; eDOT_None marks a run with no result.
    EXPECT_EQ(types, (std::vector<VrdObjectType>{eDOT_Head, eDOT_None, eDOT_Body, eDOT_Head}));
    c.Deinit();
}

// Failed inferences leave the caller's list, the run count and the task pool as they were, and the
// classifier keeps working afterwards.
TEST_F(ClassifierTest, AcceleratorFailuresLeaveListAndStatistics) {
    WriteReplay(Shape(64, 64), {{{0, {0.5f, 0.5f, 0, 0, 1.0f, 0.9f, 0, 0, 0}}}});
    HorizonDnnClassifier c;
    ASSERT_EQ(c.Init(dir.c_str(), 1, 640, 480), 0);
    uint64_t now = 0;
    // Every read of the clock moves it on by 1,000.
    c.SetClock([&now] { return now += 1000; });
    struct Row {
        const char* function;
        std::string line;
    };
    const std::string code = std::to_string(kInjected);
    for (const Row& row : {Row{"hbDNNInfer", "#channel: 1, hbDNNInfer failed, return code: " + code + "\n"},
                           Row{"hbDNNWaitTaskDone", "#channel: 1, hbDNNWaitTaskDone failed, return code: " + code + "\n"}}) {
        SCOPED_TRACE(row.function);
        const std::string before = RunLog();
        // Arms one failure of this row's function.
        hbmedia_test::FailNthCall(row.function, 1);
        std::vector<HorizonXYXYObject> out;
        std::vector<tagVrdObjectInfo> infos(2);
        // The caller's two entries stay as they were, with nothing appended.
        EXPECT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, infos), kFail);
        EXPECT_EQ(infos.size(), 2u);
        // A failed run is not counted in the statistics.
        EXPECT_EQ(Access::InferenceCount(c), 0u);
        EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);
        const std::string log = RunLog().substr(before.size());
        EXPECT_NE(log.find(" LogError horizon_dnn_classifier.cpp:"), std::string::npos) << log;
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
    }
    // Only the failed hbDNNWaitTaskDone leaves a task to release; the failed hbDNNInfer leaves
    // none.
    EXPECT_EQ(hbmedia_test::CallCount("hbDNNReleaseTask"), 1u);  // the waited-for task
    std::vector<HorizonXYXYObject> out;
    std::vector<tagVrdObjectInfo> infos;
    // With the failures spent, the same classifier infers normally: one result, one counted run.
    EXPECT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, infos), 0);
    EXPECT_EQ(infos.size(), 1u);
    EXPECT_EQ(Access::InferenceCount(c), 1u);
    c.Deinit();
}

// A clock that gives each run the durations pre, inf, post in turn (four reads a run).
class ScriptedClock {
public:
    void Set(uint64_t pre, uint64_t inf, uint64_t post) { m_Steps = {pre, inf, post}; }
    // Four reads per run: the first three return times pre, inf and post apart, the fourth adds a
    // gap of 7 before the next run. Set(1500, 2500, 500) from 1,000,000 gives 1,000,000,
    // 1,001,500, 1,004,000, 1,004,500, then 1,004,507 for the next run. It stays in step only
    // while every run reads the clock exactly four times.
    uint64_t operator()() {
        const uint64_t t = m_Now;
        if (m_Read % 4 != 3) m_Now += m_Steps[m_Read % 4];
        else m_Now += 7;  // between runs
        ++m_Read;
        return t;
    }

private:
    uint64_t m_Now = 1000000;
    unsigned m_Read = 0;
    std::array<uint64_t, 3> m_Steps{{0, 0, 0}};
};

// A statistics line follows every 200 counted runs, with the last run's durations, the minimum and
// maximum inference time so far, and averages.
TEST_F(ClassifierTest, TimingStatistics) {
    WriteReplay(Shape(64, 64), {{}});
    HorizonDnnClassifier c;
    ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
    auto clock = std::make_shared<ScriptedClock>();
    // Shared, so Set on the test's handle reaches the copy inside the classifier's clock.
    c.SetClock([clock] { return (*clock)(); });
    auto run = [&](int times) {
        for (int i = 0; i < times; ++i) {
            std::vector<HorizonXYXYObject> out;
            std::vector<tagVrdObjectInfo> infos;
            ASSERT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, infos), 0);
        }
    };
    // Text after the "#" of every statistics line in the whole log, up to its newline.
    auto lines = [&] {
        std::vector<std::string> found;
        const std::string log = RunLog();
        for (size_t p = log.find("#Inference, channel:"); p != std::string::npos;
             p = log.find("#Inference, channel:", p + 1)) {
            found.push_back(log.substr(p + 1, log.find('\n', p) - p - 1));
        }
        return found;
    };
    clock->Set(1500, 2500, 500);
    // 199 counted runs, and no line yet.
    run(199);
    clock->Set(1500, 2500, 0);  // a zero duration neither counts nor logs
    run(1);
    clock->Set(0, 2500, 500);
    run(1);
    // Still no line: only 199 runs were counted.
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(Access::InferenceCount(c), 199u);
    clock->Set(1500, 2500, 500);
    // The 200th counted run writes the first line.
    run(1);
    ASSERT_EQ(lines().size(), 1u);
    // Durations appear divided by 1,000 and truncated (1500 gives pre:1, 2500 inf:2, 500 post:0);
    // the averages keep the fractions.
    EXPECT_EQ(lines()[0],
              "Inference, channel:0, pre:1, inf:2, post:0, inference: min:2, max:2, average: pre:1.500000e+00, "
              "inf:2.500000e+00, post:5.000000e-01");
    // 200 more at other durations: the 400th sample averages the last 256 (56 old, 200 new).
    clock->Set(3000, 4500, 1000);
    // The 400th counted run writes the second line.
    run(200);
    ASSERT_EQ(lines().size(), 2u);
    // pre (56 × 1500 + 200 × 3000) / 256 = 2671.875, inf (56 × 2500 + 200 × 4500) / 256 = 4062.5,
    // post (56 × 500 + 200 × 1000) / 256 = 890.625; the minimum stays 2 from the old runs, the
    // maximum becomes 4.
    EXPECT_EQ(lines()[1],
              "Inference, channel:0, pre:3, inf:4, post:1, inference: min:2, max:4, average: pre:2.671875e+00, "
              "inf:4.062500e+00, post:8.906250e-01");
    c.Deinit();
}

}  // namespace
