// palk-model: writes a model directory ("model.bin" and "config.json") for the accelerator
// stand-in. See README.md.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "model_writer.h"

namespace {

const char kUsage[] =
    "usage: palk-model replay --out DIR [options] TENSOR...\n"
    "       palk-model marker --out DIR [options]\n"
    "       palk-model onnx --out DIR --network FILE [--swap-rb] [--scale S] [options]\n"
    "options: --input WxH (512x512)  --frame WxH (640x480)  --layout nhwc|nchw (nhwc)\n"
    "         --x3-threshold a,b,c,d (0.5,0.25,0.5,0.5)  --nms-iou-threshold a,b,c,d (0.45 each)\n"
    "         --model NAME (palk)  --model-version TEXT (1.0.0)\n"
    "TENSOR: raw little-endian float32 output 0 (grid cells x 9 values), handed back in turn.\n";

// Returns 2 so main can `return Usage(...)`; failures to read or write return 1 instead.
int Usage(const std::string &why) {
  if (!why.empty()) std::fprintf(stderr, "palk-model: %s\n", why.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Parses "WxH", e.g. "640x480" gives 640 and 480; it rejects another separator ("640X480"),
// trailing text (the eof check, so even a trailing space) and sides outside 1..8192.
bool ParseSize(const std::string &text, int *w, int *h) {
  char x = 0;
  std::istringstream in(text);
  return (in >> *w >> x >> *h) && x == 'x' && in.eof() && *w > 0 && *h > 0 && *w <= 8192 && *h <= 8192;
}

// Four numbers separated by commas: a space is allowed after a comma but not before one, and
// nothing may follow the fourth number. For example "0.5,0.25,0.5" fails when the fourth number is
// read.
bool ParseFour(const std::string &text, std::array<double, 4> *out) {
  std::istringstream in(text);
  for (int i = 0; i < 4; ++i) {
    if (!(in >> (*out)[i])) return false;
    if (i < 3 && in.get() != ',') return false;
  }
  return in.peek() == EOF;
}

// An empty file gives an empty vector and true; false only when the file cannot be opened or the
// stream goes bad.
bool ReadWhole(const std::string &path, std::vector<uint8_t> *bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
  // The kind must be the first argument; options start at index 2.
  if (argc < 2) return Usage("");
  const std::string kind = argv[1];
  if (kind == "-h" || kind == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  palk::model::NetworkShape shape;
  palk::model::ConfigValues values;
  std::string out, network;
  bool swap = false;
  float scale = 1.0f;
  std::vector<std::string> tensors;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as the value and advances `i` past it; false when none is left.
    auto value = [&](std::string *v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--out") {
      if (!value(&out)) return Usage("--out needs a directory");
    } else if (a == "--network") {
      if (!value(&network)) return Usage("--network needs a file");
    } else if (a == "--input") {
      if (!value(&v) || !ParseSize(v, &shape.inputWidth, &shape.inputHeight)) return Usage("bad --input");
    } else if (a == "--frame") {
      if (!value(&v) || !ParseSize(v, &shape.frameWidth, &shape.frameHeight)) return Usage("bad --frame");
    } else if (a == "--layout") {
      if (!value(&v) || (v != "nhwc" && v != "nchw")) return Usage("bad --layout");
      shape.layout = v == "nchw" ? HB_DNN_LAYOUT_NCHW : HB_DNN_LAYOUT_NHWC;
    } else if (a == "--x3-threshold") {
      if (!value(&v) || !ParseFour(v, &values.scoreThresholds)) return Usage("bad --x3-threshold");
    } else if (a == "--nms-iou-threshold") {
      if (!value(&v) || !ParseFour(v, &values.iouThresholds)) return Usage("bad --nms-iou-threshold");
    } else if (a == "--model") {
      if (!value(&values.model)) return Usage("--model needs a name");
    } else if (a == "--model-version") {
      if (!value(&values.modelVersion)) return Usage("--model-version needs a text");
    } else if (a == "--swap-rb") {
      swap = true;
    } else if (a == "--scale") {
      // Any float is accepted, zero and negatives included; only text that is not a number, or
      // that has trailing characters such as "0.5x", is rejected.
      char *end = nullptr;
      if (!value(&v)) return Usage("--scale needs a number");
      scale = std::strtof(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0') return Usage("bad --scale");
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      tensors.push_back(a);
    }
  }
  // Required for every kind, and checked only after all arguments are read.
  if (out.empty()) return Usage("--out is required");

  hbdnn::ModelFile model;
  std::string error;
  if (kind == "replay") {
    if (tensors.empty()) return Usage("replay needs at least one tensor file");
    // Files are read in command-line order, which is the order in which they are handed back.
    std::vector<std::vector<uint8_t>> sets(tensors.size());
    for (size_t i = 0; i < tensors.size(); ++i) {
      if (!ReadWhole(tensors[i], &sets[i])) {
        std::fprintf(stderr, "palk-model: cannot read %s\n", tensors[i].c_str());
        return 1;
      }
    }
    if (!palk::model::ReplayModel(shape, sets, &model, &error)) {
      std::fprintf(stderr, "palk-model: %s\n", error.c_str());
      return 1;
    }
  } else if (kind == "marker") {
    if (!tensors.empty()) return Usage("marker takes no tensor files");
    model = palk::model::MarkerModel(shape);
  } else if (kind == "onnx") {
    std::vector<uint8_t> bytes;
    if (network.empty()) return Usage("onnx needs --network");
    if (!ReadWhole(network, &bytes)) {
      std::fprintf(stderr, "palk-model: cannot read %s\n", network.c_str());
      return 1;
    }
    model = palk::model::OnnxModel(shape, bytes, swap, scale);
  } else {
    return Usage("unknown kind " + kind);
  }
  // WriteModelDirectory writes model.bin first, then config.json, which holds model.bin's MD5.
  if (!palk::model::WriteModelDirectory(out, model, values, &error)) {
    std::fprintf(stderr, "palk-model: %s\n", error.c_str());
    return 1;
  }
  // The cell count reported here comes from the shape, the same count that sizes output 0.
  std::printf("%s/model.bin (%s, input %dx%d, %d cells) and %s/config.json written\n", out.c_str(),
              hbdnn::KindName(model.kind), shape.inputWidth, shape.inputHeight, palk::model::GridCellCount(shape),
              out.c_str());
  return 0;
}
