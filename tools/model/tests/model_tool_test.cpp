// palk-model: each kind's model.bin reads back as written, config.json carries the file's MD5
// and the given values, and bad arguments or tensors are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <json/json.h>

#include "../../scene/tests/temp_dir.h"
#include "model_writer.h"
#include "osal/command_runner.h"
#include "osal/file_md5.h"

namespace {

using scene_test::TempDir;

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json::Value ReadJson(const std::string &path) {
  std::ifstream in(path);
  Json::Value v;
  in >> v;
  return v;
}

// Puts the tool's path, the macro PALK_MODEL_BIN, in front as argv[0] and returns only the child's
// exit code. Output and error text are dropped.
int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), PALK_MODEL_BIN);
  return palk::RunCommand(args).exit_code;
}

// True when model.bin under dir parses into m. ParseModel's error text is dropped. A missing file
// reads as zero bytes and is handed to ParseModel as such.
bool Load(const std::string &dir, hbdnn::ModelFile *m) {
  const std::vector<uint8_t> bytes = ReadBytes(dir + "/model.bin");
  std::string error;
  return hbdnn::ParseModel(bytes.data(), bytes.size(), m, &error);
}

// Writes two raw float tensors and runs the replay kind with every config option. It then checks
// that both tensors read back byte for byte, checks the output size and input shape, and checks
// that config.json holds model.bin's MD5 and each given value.
TEST(ModelTool, ReplayFromRawTensorsWithConfig) {
  TempDir tmp("palk_model");
  // 64 x 64 input: 84 cells, 3,024 bytes a tensor.
  std::vector<float> a(84 * 9, 0.0f), b(84 * 9, 0.25f);
  // One non-zero element makes a differ both from b and from an all-zero buffer, so a swapped or
  // blank replay set fails the memcmp checks.
  a[4] = 1.0f;
  // Each tensor is written as native float bytes, 4 a value: 84 * 9 * 4 = 3,024 bytes, the output
  // size checked below.
  for (const auto &[name, t] : {std::pair<const char *, const std::vector<float> *>{"a.f32", &a}, {"b.f32", &b}}) {
    std::ofstream(tmp.path() + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(t->data()), static_cast<std::streamsize>(t->size() * 4));
  }
  // If the arguments went through a shell, the space, the semicolon and $(x) would change the
  // path, and Load below would find no model.bin there.
  const std::string out = tmp.path() + "/model dir;$(x)";  // passed through as it stands
  ASSERT_EQ(RunTool({"replay", "--out", out, "--input", "64x64", "--x3-threshold", "0.1,0.2,0.3,0.4",
                 "--nms-iou-threshold", "0.5,0.6,0.7,0.8", "--model", "yolox", "--model-version", "2.1",
                 tmp.path() + "/a.f32", tmp.path() + "/b.f32"}),
            0);
  hbdnn::ModelFile m;
  ASSERT_TRUE(Load(out, &m));
  EXPECT_EQ(m.kind, hbdnn::ModelKind::Replay);
  ASSERT_EQ(m.replaySets.size(), 2u);
  EXPECT_EQ(0, std::memcmp(m.replaySets[0].data(), a.data(), a.size() * 4));
  EXPECT_EQ(0, std::memcmp(m.replaySets[1].data(), b.data(), b.size() * 4));
  ASSERT_EQ(m.outputs.size(), 1u);
  // One replay set fills the output: 84 cells times 9 floats times 4 bytes gives 3,024.
  EXPECT_EQ(hbdnn::TensorBytes(m.outputs[0]), 3024u);
  int h = 0, w = 0, c = 0;
  ASSERT_TRUE(hbdnn::ImageShape(m.inputs[0], &h, &w, &c));
  // Packs h, w and c into one number so a single check names all three: 64 * 10000 + 64 * 10 + 3 =
  // 640,643. The packing is unambiguous only while w < 1000 and c < 10.
  EXPECT_EQ(h * 10000 + w * 10 + c, 64 * 10000 + 640 + 3);

  const Json::Value config = ReadJson(out + "/config.json")["config"];
  std::string md5;
  ASSERT_TRUE(palk::FileMd5Hex(out + "/model.bin", &md5));
  EXPECT_EQ(config["model_md5"].asString(), md5);
  EXPECT_EQ(config["model"].asString(), "yolox");
  EXPECT_EQ(config["model_version"].asString(), "2.1");
  for (int k = 0; k < 4; ++k) {
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so 0.1 * 3 = 0.30000000000000004
    // still matches a parsed 0.3.
    EXPECT_DOUBLE_EQ(config["x3_threshold"][k].asDouble(), 0.1 * (k + 1));
    EXPECT_DOUBLE_EQ(config["nms_iou_threshold"][k].asDouble(), 0.5 + 0.1 * k);
  }
}

// Builds the marker kind with NCHW layout and checks its class table and output size. It then
// builds the onnx kind, whose network bytes must come back exactly as written.
TEST(ModelTool, MarkerTableAndOnnxNetwork) {
  TempDir tmp("palk_model");
  ASSERT_EQ(RunTool({"marker", "--out", tmp.path() + "/marker", "--layout", "nchw"}), 0);
  hbdnn::ModelFile m;
  ASSERT_TRUE(Load(tmp.path() + "/marker", &m));
  EXPECT_EQ(m.kind, hbdnn::ModelKind::Marker);
  EXPECT_EQ(m.inputs[0].layout, HB_DNN_LAYOUT_NCHW);
  // One entry for each row of the scene's class colour table, the unsure body included.
  ASSERT_EQ(m.marker.classes.size(), 5u);
  // The head's seen colour (16, 64, 255) in the frame's order becomes (255, 64, 16).
  EXPECT_EQ(m.marker.classes[0].colour[0], 255);
  EXPECT_EQ(m.marker.classes[0].colour[2], 16);
  EXPECT_EQ(m.marker.classes[0].classIndex, 0);
  EXPECT_EQ(m.marker.classes[1].coveredBy, 1);  // head pixels count for the body
  EXPECT_EQ(m.marker.classes[1].score, 1.0f);
  // A body the network is unsure of: a colour of its own, reported at a lower score, with no
  // head drawn over it.
  EXPECT_EQ(m.marker.classes[4].classIndex, 1);
  // An exact float comparison: it holds when the writer stores the score as the float nearest 0.3.
  EXPECT_EQ(m.marker.classes[4].score, 0.3f);
  EXPECT_EQ(m.marker.classes[4].coveredBy, 0);
  EXPECT_EQ(m.marker.tolerance, 40);
  // 16 is the renderer's kMinBoxSide; 16 * 0.8 = 12.8.
  EXPECT_FLOAT_EQ(m.marker.minSide, 16 * 0.8f);
  // 5376 * 9 * 4 = 193,536 bytes.
  EXPECT_EQ(hbdnn::TensorBytes(m.outputs[0]), 5376u * 9 * 4);

  // Arbitrary text, so the test only proves that the bytes are copied, not that they are parsed.
  std::ofstream(tmp.path() + "/net.onnx", std::ios::binary) << "not checked here";
  ASSERT_EQ(RunTool({"onnx", "--out", tmp.path() + "/onnx", "--network", tmp.path() + "/net.onnx", "--swap-rb",
                 "--scale", "0.00390625"}),
            0);
  ASSERT_TRUE(Load(tmp.path() + "/onnx", &m));
  EXPECT_EQ(m.kind, hbdnn::ModelKind::Onnx);
  EXPECT_EQ(m.onnx.swapRedBlue, 1u);
  // 0.00390625 is 1/256, exact in float, so the exact comparison holds.
  EXPECT_EQ(m.onnx.scale, 0.00390625f);
  EXPECT_EQ(std::string(m.onnx.network.begin(), m.onnx.network.end()), "not checked here");
}

// Exit 2 means a usage error: no kind, an unknown kind, a missing --out or --network, a bad size
// or layout, or a wrong count of thresholds. Exit 1 means an input file that is too short or
// absent.
TEST(ModelTool, RefusesBadArgumentsAndTensors) {
  TempDir tmp("palk_model");
  // Three bytes: not one whole float, far below one tensor's 3,024 bytes.
  std::ofstream(tmp.path() + "/short.f32", std::ios::binary) << "abc";
  const std::string out = tmp.path() + "/out";
  struct Row {
    std::vector<std::string> args;
    int code;
  };
  const std::vector<Row> rows = {
      {{}, 2},
      {{"tflite", "--out", out}, 2},
      {{"marker"}, 2},
      {{"marker", "--out", out, "--input", "0x512"}, 2},
      {{"marker", "--out", out, "--layout", "nhcw"}, 2},
      {{"marker", "--out", out, "--x3-threshold", "0.1,0.2,0.3"}, 2},
      {{"marker", "--out", out, "--x3-threshold", "0.1,0.2,0.3,0.4,0.5"}, 2},
      {{"replay", "--out", out}, 2},
      {{"replay", "--out", out, tmp.path() + "/short.f32"}, 1},
      {{"replay", "--out", out, tmp.path() + "/absent.f32"}, 1},
      {{"onnx", "--out", out}, 2},
      {{"onnx", "--out", out, "--network", tmp.path() + "/absent.onnx"}, 1},
  };
  for (const Row &row : rows) {
    std::string line;
    // Joins the row's arguments so a failure message names the row that failed.
    for (const std::string &a : row.args) line += a + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(RunTool(row.args), row.code);
    // Every row shares out, so a model.bin left by one refused run would also fail every later
    // row.
    EXPECT_FALSE(std::ifstream(out + "/model.bin").good());
  }
}

}  // namespace
