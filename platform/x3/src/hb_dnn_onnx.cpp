// The onnx kind: an ONNX network run by OpenCV's DNN module.
//
// Input 0's bytes (rows of pixels, channels interleaved, whatever layout the tensor declares)
// become a float NCHW blob [1, channels, height, width], each value times the model's scale,
// the first and third channel exchanged when the model asks for it. The network's outputs, in
// the order OpenCV lists its unconnected output layers, fill the model's outputs; a count or
// element count that differs from the declared outputs makes the run fail.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstring>
#include <string>

#include "hb_dnn_kinds.h"

namespace hbmedia {
namespace {

class OnnxRunner : public KindRunner {
 public:
  explicit OnnxRunner(const hbdnn::ModelFile &model) : params_(model.onnx) {
    hbdnn::ImageShape(model.inputs[0], &height_, &width_, &channels_);
  }

  bool Load() {
    try {
      net_ = cv::dnn::readNetFromONNX(reinterpret_cast<const char *>(params_.network.data()),
                                      params_.network.size());
      if (net_.empty()) return false;
      net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
      net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
      outputNames_ = net_.getUnconnectedOutLayersNames();
    } catch (const std::exception &) {  // cv::Exception and what its importer lets through
      return false;
    }
    return !outputNames_.empty();
  }

  bool Run(const uint8_t *input, const std::vector<OutputSpan> &outputs) override {
    const int dims[4] = {1, channels_, height_, width_};
    blob_.create(4, dims, CV_32F);
    const size_t plane = static_cast<size_t>(height_) * width_;
    auto *b = reinterpret_cast<float *>(blob_.data);
    const bool swap = params_.swapRedBlue != 0 && channels_ == 3;
    for (int c = 0; c < channels_; ++c) {
      const int from = swap ? 2 - c : c;
      float *dst = b + c * plane;
      const uint8_t *src = input + from;
      for (size_t i = 0; i < plane; ++i) dst[i] = src[i * channels_] * params_.scale;
    }
    std::vector<cv::Mat> results;
    try {
      net_.setInput(blob_);
      net_.forward(results, outputNames_);
    } catch (const std::exception &) {  // cv::Exception and what its importer lets through
      return false;
    }
    if (results.size() != outputs.size()) return false;
    for (size_t j = 0; j < outputs.size(); ++j) {
      cv::Mat r = results[j];
      if (r.depth() != CV_32F || r.total() * r.channels() * sizeof(float) != outputs[j].bytes) return false;
      if (!r.isContinuous()) r = r.clone();
      std::memcpy(outputs[j].data, r.data, outputs[j].bytes);
    }
    return true;
  }

 private:
  const hbdnn::OnnxParams &params_;
  int height_ = 0, width_ = 0, channels_ = 0;
  cv::dnn::Net net_;
  std::vector<std::string> outputNames_;
  cv::Mat blob_;
};

}  // namespace

std::unique_ptr<KindRunner> MakeOnnxRunner(const hbdnn::ModelFile &model) {
  auto runner = std::make_unique<OnnxRunner>(model);
  if (!runner->Load()) return nullptr;
  return runner;
}

}  // namespace hbmedia
