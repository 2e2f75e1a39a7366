// Model directories for the accelerator stand-in: "model.bin" of each kind and "config.json"
// with the model file's MD5. Used by the palk-model program, tests, benchmarks and the fuzz
// target.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "dnn_model_file.h"

namespace palk {
namespace model {

// The detector's network: input 0 an RGB image, output 0 the grid's cells × 9 floats.
struct NetworkShape {
  int inputWidth = 512;
  int inputHeight = 512;
  int layout = HB_DNN_LAYOUT_NHWC;
  int frameWidth = 640;   // frames the classifier scales into the input (marker: speck size)
  int frameHeight = 480;
};

// Strides of the classifier's anchor grid.
const std::vector<int32_t> &DetectorStrides();
// Input 0 (3-channel RGB image) and output 0 ([1, cells, 9] floats) of a shape.
hbdnn::TensorDesc ImageInput(const NetworkShape &shape);
hbdnn::TensorDesc GridOutput(const NetworkShape &shape);
// Cells of the anchor grid of the shape's input.
int GridCellCount(const NetworkShape &shape);

// replay: the sets are the raw bytes of output 0, each exactly GridOutput's size.
bool ReplayModel(const NetworkShape &shape, const std::vector<std::vector<uint8_t>> &sets,
                 hbdnn::ModelFile *out, std::string *error);
// marker: the scenes' class colours (their `seen` colour with the channels reversed, as input
// 0 holds the frame after the classifier's blue-green-red to red-green-blue step), the colour
// tolerance, and specks below the smallest box side scaled to the input.
hbdnn::ModelFile MarkerModel(const NetworkShape &shape);
// onnx: the network's bytes, run on input 0 as a float NCHW blob times `scale`, red and
// blue exchanged when `swapRedBlue`.
hbdnn::ModelFile OnnxModel(const NetworkShape &shape, const std::vector<uint8_t> &network,
                           bool swapRedBlue, float scale);

struct ConfigValues {
  // "x3_threshold": bodies 0.25, so that the body of a person whose head the network does not
  // see (reported at scene::kUnsureBodyScore) reaches the extractor, which keeps it out of the
  // luggage.
  std::array<double, 4> scoreThresholds{{0.5, 0.25, 0.5, 0.5}};
  std::array<double, 4> iouThresholds{{0.45, 0.45, 0.45, 0.45}};  // "nms_iou_threshold"
  std::string model = "palk";          // "model"
  std::string modelVersion = "1.0.0";  // "model_version"
};

// Writes dir/model.bin (dir is created when absent).
bool WriteModelFile(const std::string &dir, const hbdnn::ModelFile &model, std::string *error);
// Writes dir/config.json for the dir/model.bin that is there ("model_md5" its MD5).
bool WriteConfig(const std::string &dir, const ConfigValues &values, std::string *error);
// Both.
bool WriteModelDirectory(const std::string &dir, const hbdnn::ModelFile &model, const ConfigValues &values,
                         std::string *error);

}  // namespace model
}  // namespace palk
