// The three model kinds of the accelerator stand-in (not part of its interface). A runner
// belongs to one package and is used by one thread at a time.
#ifndef PALK_X3_HB_DNN_KINDS_H
#define PALK_X3_HB_DNN_KINDS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dnn_model_file.h"

namespace hbmedia {

// One output buffer to fill: exactly the output tensor's bytes.
struct OutputSpan {
  uint8_t *data;
  size_t bytes;
};

class KindRunner {
 public:
  virtual ~KindRunner() = default;
  // Reads `input` (input 0's bytes, exactly its tensor's size) and fills every output.
  // False when the model cannot give outputs of the declared sizes.
  virtual bool Run(const uint8_t *input, const std::vector<OutputSpan> &outputs) = 0;
};

// nullptr when the model cannot be set up (an ONNX network OpenCV refuses).
std::unique_ptr<KindRunner> MakeReplayRunner(const hbdnn::ModelFile &model);
std::unique_ptr<KindRunner> MakeMarkerRunner(const hbdnn::ModelFile &model);
std::unique_ptr<KindRunner> MakeOnnxRunner(const hbdnn::ModelFile &model);

}  // namespace hbmedia

#endif  // PALK_X3_HB_DNN_KINDS_H
