#include "model_writer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <json/json.h>

#include "class_colours.h"
#include "osal/atomic_file.h"
#include "osal/file_md5.h"

namespace palk {
namespace model {
namespace {

// Fills the message only when the caller gave a pointer, and returns false so callers can `return
// Fail(...)`.
bool Fail(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
  return false;
}

}  // namespace

// A function-local static, built once on first use and returned by reference; the same strides
// feed GridCellCount and the marker model.
const std::vector<int32_t> &DetectorStrides() {
  static const std::vector<int32_t> strides = {8, 16, 32};
  return strides;
}

// NCHW puts the channels second and NHWC puts them last; for example 512x512 NHWC gives dims [1,
// 512, 512, 3].
hbdnn::TensorDesc ImageInput(const NetworkShape &shape) {
  hbdnn::TensorDesc t;
  t.layout = shape.layout;
  t.type = HB_DNN_IMG_TYPE_RGB;
  t.numDimensions = 4;
  t.dims[0] = 1;
  if (shape.layout == HB_DNN_LAYOUT_NCHW) {
    t.dims[1] = 3, t.dims[2] = shape.inputHeight, t.dims[3] = shape.inputWidth;
  } else {
    t.dims[1] = shape.inputHeight, t.dims[2] = shape.inputWidth, t.dims[3] = 3;
  }
  return t;
}

int GridCellCount(const NetworkShape &shape) {
  return static_cast<int>(hbdnn::GridCells(shape.inputWidth, shape.inputHeight, DetectorStrides()));
}

// The output ignores shape.layout; only the cell count depends on the shape.
hbdnn::TensorDesc GridOutput(const NetworkShape &shape) {
  hbdnn::TensorDesc t;
  t.layout = HB_DNN_LAYOUT_NHWC;
  t.type = HB_DNN_TENSOR_TYPE_F32;
  t.numDimensions = 3;
  t.dims[0] = 1;
  t.dims[1] = GridCellCount(shape);
  t.dims[2] = 9;
  return t;
}

bool ReplayModel(const NetworkShape &shape, const std::vector<std::vector<uint8_t>> &sets,
                 hbdnn::ModelFile *out, std::string *error) {
  hbdnn::ModelFile m;
  m.kind = hbdnn::ModelKind::Replay;
  m.name = "palk_replay";
  m.inputs = {ImageInput(shape)};
  m.outputs = {GridOutput(shape)};
  const uint64_t bytes = hbdnn::TensorBytes(m.outputs[0]);
  // Checked after m is built but before `*out` is touched, so `*out` changes only on success.
  if (sets.empty()) return Fail(error, "no output tensors to replay");
  for (size_t i = 0; i < sets.size(); ++i) {
    // Every set must match the output's byte size exactly; the first mismatch is named by its
    // 1-based index.
    if (sets[i].size() != bytes) {
      return Fail(error, "tensor " + std::to_string(i + 1) + " holds " + std::to_string(sets[i].size()) +
                             " bytes, the output holds " + std::to_string(bytes));
    }
  }
  m.replaySets = sets;
  *out = std::move(m);
  return true;
}

hbdnn::ModelFile MarkerModel(const NetworkShape &shape) {
  hbdnn::ModelFile m;
  m.kind = hbdnn::ModelKind::Marker;
  m.name = "palk_marker";
  m.inputs = {ImageInput(shape)};
  m.outputs = {GridOutput(shape)};
  // The zero-based index is the enum value minus 1; the same rule gives classIndex below and the
  // head's bit in coveredBy.
  const int headIndex = static_cast<int>(scene::MarkerClass::Head) - 1;
  for (const scene::ClassColour &c : scene::kClassColours) {
    hbdnn::MarkerClassEntry e;
    // `seen` is in the frame's memory order (blue, green, red); input 0 holds red, green, blue.
    e.colour[0] = c.seen[2];
    e.colour[1] = c.seen[1];
    e.colour[2] = c.seen[0];
    e.classIndex = static_cast<uint8_t>(static_cast<int>(c.cls) - 1);
    // Heads are drawn over their bodies, so head pixels count for bodies too.
    e.coveredBy = c.under_heads ? uint8_t(1u << headIndex) : uint8_t(0);
    e.score = static_cast<float>(c.score);
    m.marker.classes.push_back(e);
  }
  m.marker.tolerance = scene::kSeenTolerance;
  // The smaller ratio is used; for example a 512x512 input and a 640x480 frame give min(0.8,
  // 1.067) = 0.8, so minSide is kMinBoxSide × 0.8.
  const double scale = std::min(static_cast<double>(shape.inputWidth) / shape.frameWidth,
                                static_cast<double>(shape.inputHeight) / shape.frameHeight);
  m.marker.minSide = static_cast<float>(scene::kMinBoxSide * scale);
  m.marker.strides = DetectorStrides();
  m.marker.scoreCount = 4;
  return m;
}

hbdnn::ModelFile OnnxModel(const NetworkShape &shape, const std::vector<uint8_t> &network, bool swapRedBlue,
                           float scale) {
  hbdnn::ModelFile m;
  m.kind = hbdnn::ModelKind::Onnx;
  m.name = "palk_onnx";
  m.inputs = {ImageInput(shape)};
  m.outputs = {GridOutput(shape)};
  m.onnx.swapRedBlue = swapRedBlue ? 1 : 0;
  m.onnx.scale = scale;
  m.onnx.network = network;
  return m;
}

bool WriteModelFile(const std::string &dir, const hbdnn::ModelFile &model, std::string *error) {
  std::vector<uint8_t> bytes;
  // Serializing first means no directory is created when serialization fails; create_directories
  // does not fail on a directory that already exists.
  if (!hbdnn::SerializeModel(model, &bytes, error)) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fail(error, "cannot create " + dir + ": " + ec.message());
  const std::string path = dir + "/model.bin";
  if (!AtomicWriteFile(path, bytes.data(), bytes.size())) return Fail(error, "cannot write " + path);
  return true;
}

bool WriteConfig(const std::string &dir, const ConfigValues &values, std::string *error) {
  std::string md5;
  // The MD5 comes from the file already on disk, so WriteModelFile must have run first.
  if (!FileMd5Hex(dir + "/model.bin", &md5)) return Fail(error, "cannot read " + dir + "/model.bin");
  Json::Value config(Json::objectValue);
  config["model_md5"] = md5;
  Json::Value scores(Json::arrayValue), ious(Json::arrayValue);
  for (double v : values.scoreThresholds) scores.append(v);
  for (double v : values.iouThresholds) ious.append(v);
  config["x3_threshold"] = scores;
  config["nms_iou_threshold"] = ious;
  config["model"] = values.model;
  config["model_version"] = values.modelVersion;
  Json::Value root(Json::objectValue);
  root["config"] = config;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  // Written with two-space indentation and a final newline.
  const std::string text = Json::writeString(builder, root) + "\n";
  const std::string path = dir + "/config.json";
  if (!AtomicWriteFile(path, text.data(), text.size())) return Fail(error, "cannot write " + path);
  return true;
}

bool WriteModelDirectory(const std::string &dir, const hbdnn::ModelFile &model, const ConfigValues &values,
                         std::string *error) {
  // `&&` short-circuits, so config.json is written only after model.bin succeeded, and `*error`
  // holds the first failure.
  return WriteModelFile(dir, model, error) && WriteConfig(dir, values, error);
}

}  // namespace model
}  // namespace palk
