// "model.bin" of the accelerator stand-in: one header that its writer (palk-model) and its
// reader (hbDNNInitializeFromFiles) both include.
//
// Layout, every number little-endian:
//   magic "PALKDNN\0" (8 bytes), version u32 (1), kind u32 (1 replay, 2 marker, 3 onnx),
//   model name (32 bytes, NUL-terminated, at least one character),
//   input count u32, output count u32 (1 .. 8 each),
//   per input, then per output: layout i32 (0 .. 255; images NHWC or NCHW), type i32,
//     dimension count i32 (1 .. 8), 8 dimensions i32 (those past the count are carried
//     along as they stand and do not count),
//   payload size u64, then the payload, which ends the file.
// Payloads:
//   replay  set count u32 (≥ 1), then per set every output's bytes in output order;
//   marker  class count u32 (1 .. 8), per class: colour (3 bytes, input 0's channel order),
//           class index u8 (< score count), covered-by u8 (a mask of the class indices
//           whose pixels also count for this class: they are drawn over it), score f32
//           (above 0, at most 1: the class score written for its boxes);
//           tolerance i32 (0 .. 255, per channel), smallest box side f32 (input pixels,
//           0 .. 4096), stride count u32 (1 .. 8), strides i32 (1 .. 1024), score count u32
//           (1 .. 8; output 0 has 5 + score count floats per cell);
//   onnx    swap red and blue u32 (0 or 1), scale f32 (finite), then the ONNX network
//           (at least one byte) up to the end.
// The tensor element sizes: HB_DNN_IMG_TYPE_RGB 1 byte, HB_DNN_TENSOR_TYPE_F32 4 bytes.
#ifndef PALK_X3_DNN_MODEL_FILE_H
#define PALK_X3_DNN_MODEL_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hb_dnn.h"

namespace hbdnn {

constexpr char kModelMagic[8] = {'P', 'A', 'L', 'K', 'D', 'N', 'N', '\0'};
constexpr uint32_t kModelVersion = 1;
constexpr size_t kModelNameSize = 32;
constexpr uint32_t kMaxTensors = 8;
constexpr uint32_t kMaxMarkerClasses = 8;
constexpr uint32_t kMaxStrides = 8;
constexpr uint64_t kMaxTensorBytes = 256ull << 20;  // one tensor's bytes
constexpr uint64_t kMaxModelBytes = 1ull << 30;     // the whole file

enum class ModelKind : uint32_t { Replay = 1, Marker = 2, Onnx = 3 };
const char *KindName(ModelKind kind);  // "replay", "marker", "onnx"

struct TensorDesc {
  int32_t layout = HB_DNN_LAYOUT_NHWC;
  int32_t type = HB_DNN_TENSOR_TYPE_F32;
  int32_t numDimensions = 0;
  int32_t dims[HB_DNN_TENSOR_MAX_DIMENSIONS] = {};
};

// Bytes of a tensor of this description (product of its counted dimensions × element size),
// or 0 when the description is not valid (unknown type, layout beyond 255, a counted
// dimension below 1, more than kMaxTensorBytes).
uint64_t TensorBytes(const TensorDesc &t);
// Height, width and channels of an image tensor of four dimensions by its layout (NHWC or
// NCHW); false for any other tensor.
bool ImageShape(const TensorDesc &t, int *height, int *width, int *channels);
// Cells of the anchor grid of a width × height input: Σ (width ÷ s) × (height ÷ s).
uint64_t GridCells(int width, int height, const std::vector<int32_t> &strides);

struct MarkerClassEntry {
  uint8_t colour[3] = {0, 0, 0};
  uint8_t classIndex = 0;
  uint8_t coveredBy = 0;
  float score = 1.0f;
};

struct MarkerParams {
  std::vector<MarkerClassEntry> classes;
  int32_t tolerance = 0;
  float minSide = 0.0f;
  std::vector<int32_t> strides;
  uint32_t scoreCount = 0;
};

struct OnnxParams {
  uint32_t swapRedBlue = 0;
  float scale = 1.0f;
  std::vector<uint8_t> network;
};

struct ModelFile {
  ModelKind kind = ModelKind::Replay;
  std::string name;
  std::vector<TensorDesc> inputs;
  std::vector<TensorDesc> outputs;
  std::vector<std::vector<uint8_t>> replaySets;  // replay: each set is every output's bytes
  MarkerParams marker;
  OnnxParams onnx;
};

// Reads a whole file's bytes. Checks every field and length before using it; false with
// *error on a damaged, truncated or inconsistent file (a marker model also needs a 3-channel
// image input 0 and a float output 0 of grid cells × (5 + score count) elements; an onnx
// model an image input 0 and float outputs).
bool ParseModel(const uint8_t *data, size_t size, ModelFile *out, std::string *error);
// The file's bytes; false with *error when the record would not parse back.
bool SerializeModel(const ModelFile &model, std::vector<uint8_t> *out, std::string *error);

}  // namespace hbdnn

#endif  // PALK_X3_DNN_MODEL_FILE_H
