// The accelerator library stand-in: damaged and truncated model files are refused, memory
// and handles are checked, inference never writes past a buffer, and the seam counts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "dnn_model_file.h"
#include "hb_dnn.h"
#include "hb_media_test.h"

namespace {

// Copies dims in order and sets numDimensions to their count; layout defaults to NHWC.
hbdnn::TensorDesc Desc(int32_t type, std::vector<int32_t> dims, int32_t layout = HB_DNN_LAYOUT_NHWC) {
  hbdnn::TensorDesc t;
  t.type = type;
  t.layout = layout;
  t.numDimensions = static_cast<int32_t>(dims.size());
  for (size_t i = 0; i < dims.size(); ++i) t.dims[i] = dims[i];
  return t;
}

// Input 8 × 8 RGB; two float outputs of 4 and 2 values; two replayed sets.
hbdnn::ModelFile SmallReplay() {
  // Each replay set holds the six floats of both outputs back to back, four for the first and two
  // for the second, so set 0 is 1 to 6 and set 1 is 2 to 7; the inference test reads these back.
  hbdnn::ModelFile m;
  m.kind = hbdnn::ModelKind::Replay;
  m.name = "small";
  m.inputs = {Desc(HB_DNN_IMG_TYPE_RGB, {1, 8, 8, 3})};
  m.outputs = {Desc(HB_DNN_TENSOR_TYPE_F32, {1, 4}), Desc(HB_DNN_TENSOR_TYPE_F32, {1, 2})};
  for (int s = 0; s < 2; ++s) {
    std::vector<float> f = {1.0f + s, 2.0f + s, 3.0f + s, 4.0f + s, 5.0f + s, 6.0f + s};
    m.replaySets.emplace_back(f.size() * 4);
    std::memcpy(m.replaySets.back().data(), f.data(), f.size() * 4);
  }
  return m;
}

// EXPECT rather than ASSERT, as gtest's ASSERT macros need a void function; on failure an empty
// vector is returned and the test goes on.
std::vector<uint8_t> Bytes(const hbdnn::ModelFile &m) {
  std::vector<uint8_t> b;
  std::string error;
  EXPECT_TRUE(hbdnn::SerializeModel(m, &b, &error)) << error;
  return b;
}

class DnnTest : public ::testing::Test {
 protected:
  // Reset puts the library's test seam back to its starting state; each test gets its own folder,
  // and the model file inside it only exists after Write.
  void SetUp() override {
    hbmedia_test::Reset();
    char tmpl[] = "/tmp/hb_dnn_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/model.bin";
  }
  // Every test must release all buffers, packages and tasks it made; the file and folder are
  // removed before the seam is reset.
  void TearDown() override {
    EXPECT_EQ(hbmedia_test::LiveDnnBuffers(), 0);
    EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 0);
    EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);
    unlink(path.c_str());
    rmdir(dir.c_str());
    hbmedia_test::Reset();
  }
  // Truncates and rewrites the same path each time; the temporary stream is flushed and closed at
  // the end of the statement.
  void Write(const std::vector<uint8_t> &b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Tests that expect a failure never release h, so a failed load must leave no package live, as
  // TearDown checks.
  int32_t Load(hbPackedDNNHandle_t *h) {
    const char *files[1] = {path.c_str()};
    return hbDNNInitializeFromFiles(h, files, 1);
  }
  std::string dir, path;
};

TEST_F(DnnTest, EveryTruncationAndDamagedFieldIsRefused) {
  const std::vector<uint8_t> good = Bytes(SmallReplay());
  hbPackedDNNHandle_t h = nullptr;
  // Every proper prefix, the empty one included, must be refused with a message; n stops at size -
  // 1, so the full file is never parsed here.
  for (size_t n = 0; n < good.size(); ++n) {
    // Each prefix sits at the end of its own heap block, so ASan sees any read past it.
    const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    hbdnn::ModelFile m;
    std::string error;
    EXPECT_FALSE(hbdnn::ParseModel(cut.data(), cut.size(), &m, &error)) << n;
    EXPECT_FALSE(error.empty()) << n;
  }
  // Through the file loader, a file one byte short and one with an extra trailing byte are both
  // refused, so the size must match exactly.
  Write(std::vector<uint8_t>(good.begin(), good.end() - 1));
  EXPECT_EQ(Load(&h), HB_DNN_INVALID_MODEL);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  Write(longer);
  EXPECT_EQ(Load(&h), HB_DNN_INVALID_MODEL);

  // Offsets: magic 0, version 8, kind 12, name 16, counts 48 and 52, first tensor 56
  // (layout, type, dimension count, dimensions).
  struct Row {
    const char *name;
    size_t offset;
    uint8_t value;
  };
  // Each row overwrites a single byte of an otherwise good file, and that byte alone must make the
  // file invalid.
  const std::vector<Row> rows = {
      {"magic", 0, 'X'},          {"version", 8, 2},           {"kind 0", 12, 0},
      {"kind 4", 12, 4},          {"empty name", 16, 0},       {"no inputs", 48, 0},
      {"nine inputs", 48, 9},     {"no outputs", 52, 0},       {"layout 256", 57, 1},
      {"type", 60, 5},            {"no dimensions", 64, 0},    {"nine dimensions", 64, 9},
      {"zero dimension", 68, 0},  {"negative dimension", 71, 0x80},
  };
  for (const Row &row : rows) {
    std::vector<uint8_t> bad = good;
    bad[row.offset] = row.value;
    Write(bad);
    EXPECT_EQ(Load(&h), HB_DNN_INVALID_MODEL) << row.name;
  }
  // A name filling all 32 bytes has no end.
  std::vector<uint8_t> bad = good;
  std::memset(&bad[16], 'a', 32);
  Write(bad);
  EXPECT_EQ(Load(&h), HB_DNN_INVALID_MODEL);

  // With the file gone the result is an open failure, not an invalid model.
  unlink(path.c_str());
  EXPECT_EQ(Load(&h), HB_DNN_OPEN_FILE_FAILED);
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(Load(&h), HB_DNN_OPEN_FILE_FAILED);  // a directory
  // Removed here because TearDown's rmdir of the test folder needs it empty.
  rmdir(path.c_str());
}

// Serialization itself checks the marker and onnx payloads: the unchanged marker model serializes,
// and each row breaks one field of a copy, which must then fail.
TEST_F(DnnTest, MarkerAndOnnxPayloadsAreChecked) {
  hbdnn::ModelFile marker;
  marker.kind = hbdnn::ModelKind::Marker;
  marker.name = "marker";
  marker.inputs = {Desc(HB_DNN_IMG_TYPE_RGB, {1, 64, 64, 3})};
  // 84 matches the cells of the three strides on a 64 × 64 input, 8 × 8 + 4 × 4 + 2 × 2 = 84; the
  // row that sets 83 must be refused.
  marker.outputs = {Desc(HB_DNN_TENSOR_TYPE_F32, {1, 84, 9})};
  marker.marker.classes = {{{255, 0, 0}, 0, 0}};
  marker.marker.tolerance = 10;
  marker.marker.minSide = 4.0f;
  marker.marker.strides = {8, 16, 32};
  // Four scores per cell, so class indexes 0 to 3 are valid and the first row's index 4 is one
  // past them.
  marker.marker.scoreCount = 4;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(hbdnn::SerializeModel(marker, &out, &error)) << error;
  struct Row {
    const char *name;
    // A std::function lets each row change any field of the model.
    std::function<void(hbdnn::ModelFile *)> change;
  };
  const std::vector<Row> rows = {
      {"class index beyond the scores", [](hbdnn::ModelFile *m) { m->marker.classes[0].classIndex = 4; }},
      {"class score 0", [](hbdnn::ModelFile *m) { m->marker.classes[0].score = 0.0f; }},
      {"class score above 1", [](hbdnn::ModelFile *m) { m->marker.classes[0].score = 1.001f; }},
      {"class score not a number", [](hbdnn::ModelFile *m) { m->marker.classes[0].score = std::nanf(""); }},
      {"tolerance", [](hbdnn::ModelFile *m) { m->marker.tolerance = 256; }},
      {"stride 0", [](hbdnn::ModelFile *m) { m->marker.strides = {0}; }},
      {"output of other cells", [](hbdnn::ModelFile *m) { m->outputs[0].dims[1] = 83; }},
      {"input of one channel", [](hbdnn::ModelFile *m) { m->inputs[0].dims[3] = 1; }},
      {"input layout 1", [](hbdnn::ModelFile *m) { m->inputs[0].layout = 1; }},
      {"no classes", [](hbdnn::ModelFile *m) { m->marker.classes.clear(); }},
  };
  for (const Row &row : rows) {
    // A fresh copy per row, so only one field is wrong at a time; out and error are reused.
    hbdnn::ModelFile m = marker;
    row.change(&m);
    EXPECT_FALSE(hbdnn::SerializeModel(m, &out, &error)) << row.name;
  }
  // An onnx model keeps the marker model's tensors and needs a non-empty network; a swapRedBlue of
  // 2 is refused.
  hbdnn::ModelFile onnx = marker;
  onnx.kind = hbdnn::ModelKind::Onnx;
  onnx.onnx.network = {1, 2, 3};
  EXPECT_TRUE(hbdnn::SerializeModel(onnx, &out, &error)) << error;
  onnx.onnx.network.clear();
  EXPECT_FALSE(hbdnn::SerializeModel(onnx, &out, &error));
  onnx.onnx.network = {1};
  onnx.onnx.swapRedBlue = 2;
  EXPECT_FALSE(hbdnn::SerializeModel(onnx, &out, &error));
}

TEST_F(DnnTest, ReplayInferenceMemoryAndHandles) {
  Write(Bytes(SmallReplay()));
  hbPackedDNNHandle_t pack = nullptr;
  ASSERT_EQ(Load(&pack), 0);
  const char **names = nullptr;
  int32_t count = 0;
  ASSERT_EQ(hbDNNGetModelNameList(&names, &count, pack), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(names[0], "small");
  hbDNNHandle_t model = nullptr;
  EXPECT_EQ(hbDNNGetModelHandle(&model, pack, "other"), HB_DNN_MODEL_NOT_FOUND);
  ASSERT_EQ(hbDNNGetModelHandle(&model, pack, "small"), 0);
  int32_t inputs = 0, outputs = 0;
  ASSERT_EQ(hbDNNGetInputCount(&inputs, model), 0);
  ASSERT_EQ(hbDNNGetOutputCount(&outputs, model), 0);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 2);
  hbDNNTensor in{}, out[2]{};
  ASSERT_EQ(hbDNNGetInputTensorProperties(&in.properties, model, 0), 0);
  // 192 bytes = 1 × 8 × 8 × 3 one-byte RGB values.
  EXPECT_EQ(in.properties.alignedByteSize, 192);
  EXPECT_EQ(hbDNNGetInputTensorProperties(&in.properties, model, 1), HB_DNN_INVALID_ARGUMENT);
  EXPECT_EQ(hbDNNGetOutputTensorProperties(&out[0].properties, model, -1), HB_DNN_INVALID_ARGUMENT);
  ASSERT_EQ(hbSysAllocCachedMem(&in.sysMem[0], 192), 0);
  // 16 bytes = the four floats of output 0.
  ASSERT_EQ(hbSysAllocCachedMem(&out[0].sysMem[0], 16), 0);
  // Output 1 one float short: refused, nothing written.
  ASSERT_EQ(hbSysAllocCachedMem(&out[1].sysMem[0], 4), 0);
  hbDNNTensor *outPtr = out;
  hbDNNTaskHandle_t task = nullptr;
  hbDNNInferCtrlParam ctrl{};
  // The short second output makes the whole call fail; this refused call still counts toward
  // CallCount below.
  EXPECT_EQ(hbDNNInfer(&task, &outPtr, &in, model, &ctrl), HB_DNN_INVALID_MEMORY);
  EXPECT_EQ(hbSysFreeMem(&out[1].sysMem[0]), 0);
  // 8 bytes = the two floats output 1 needs.
  ASSERT_EQ(hbSysAllocCachedMem(&out[1].sysMem[0], 8), 0);
  // A buffer that is not a live allocation is refused by flush and inference alike.
  hbSysMem stray{};
  uint8_t local[16];
  stray.virAddr = local;
  stray.phyAddr = reinterpret_cast<uintptr_t>(local);
  stray.memSize = 16;
  EXPECT_EQ(hbSysFlushMem(&stray, HB_SYS_MEM_CACHE_CLEAN), HB_DNN_INVALID_MEMORY);
  EXPECT_EQ(hbSysFreeMem(&stray), HB_DNN_INVALID_MEMORY);
  // Flush mode 3 is refused even for a live buffer.
  EXPECT_EQ(hbSysFlushMem(&in.sysMem[0], 3), HB_DNN_INVALID_ARGUMENT);
  EXPECT_EQ(hbSysFlushMem(&in.sysMem[0], HB_SYS_MEM_CACHE_CLEAN), 0);
  hbDNNTensor strayInput = in;
  strayInput.sysMem[0] = stray;
  EXPECT_EQ(hbDNNInfer(&task, &outPtr, &strayInput, model, &ctrl), HB_DNN_INVALID_MEMORY);

  // The library keeps a copy of the last input so it can be compared after the loop.
  hbmedia_test::KeepInferInput(true);
  std::memset(in.sysMem[0].virAddr, 7, 192);
  // Three runs walk the replay sets 0, 1, 0; each task is released once, and a second release
  // reports an invalid handle.
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(hbDNNInfer(&task, &outPtr, &in, model, &ctrl), 0);
    EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 1);
    EXPECT_EQ(hbDNNWaitTaskDone(task, 0), 0);
    EXPECT_EQ(hbDNNReleaseTask(task), 0);
    EXPECT_EQ(hbDNNReleaseTask(task), HB_DNN_INVALID_TASK_HANDLE);
    const float *o0 = static_cast<const float *>(out[0].sysMem[0].virAddr);
    const float *o1 = static_cast<const float *>(out[1].sysMem[0].virAddr);
    const float base = (run % 2 == 0) ? 0.0f : 1.0f;  // the two sets in turn, then over again
    EXPECT_EQ(o0[0], 1.0f + base);
    EXPECT_EQ(o0[3], 4.0f + base);
    EXPECT_EQ(o1[1], 6.0f + base);
  }
  EXPECT_EQ(hbmedia_test::LastInferInput(), std::vector<uint8_t>(192, 7));
  // 5 = the two refused calls above plus the three runs, so refused calls are counted too.
  EXPECT_EQ(hbmedia_test::CallCount("hbDNNInfer"), 5u);

  // Seam: a scripted failure, the forced empty name list.
  hbmedia_test::FailNthCall("hbDNNWaitTaskDone", 1, -77);
  ASSERT_EQ(hbDNNInfer(&task, &outPtr, &in, model, &ctrl), 0);
  EXPECT_EQ(hbDNNWaitTaskDone(task, 0), -77);
  EXPECT_EQ(hbDNNReleaseTask(task), 0);
  hbmedia_test::ForceEmptyModelNameList(true);
  // The forced empty list still returns success, with count 0.
  ASSERT_EQ(hbDNNGetModelNameList(&names, &count, pack), 0);
  EXPECT_EQ(count, 0);
  // Reset drops the scripted behaviour and the kept input, while the loaded package and the
  // buffers stay usable below.
  hbmedia_test::Reset();
  EXPECT_TRUE(hbmedia_test::LastInferInput().empty());

  // Releasing the package also ends its model: a second release and any use of the old model
  // handle report invalid handles.
  EXPECT_EQ(hbDNNRelease(pack), 0);
  EXPECT_EQ(hbDNNRelease(pack), HB_DNN_INVALID_PACKED_HANDLE);
  EXPECT_EQ(hbDNNGetInputCount(&inputs, model), HB_DNN_INVALID_HANDLE);
  for (hbSysMem *m : {&in.sysMem[0], &out[0].sysMem[0], &out[1].sysMem[0]}) EXPECT_EQ(hbSysFreeMem(m), 0);
  // A buffer already freed is no longer a live allocation.
  EXPECT_EQ(hbSysFreeMem(&in.sysMem[0]), HB_DNN_INVALID_MEMORY);  // twice
}

}  // namespace
