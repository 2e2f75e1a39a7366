// The marker kind: a deterministic classical detector of filled class-coloured boxes.
//
// Takes input 0 (rows of three bytes a pixel, in the model table's channel order) and gives
// output 0 in the detector's layout. A pixel belongs to the first table class whose colour it
// matches within the tolerance in every channel. Pixels of one class, together with those of
// the classes its entry names as drawn over it, form 8-connected components; a component
// smaller than the smallest box side in both directions is a speck and is ignored. Each
// component becomes one box (its bounding box in input pixels), written into the cell of the
// first stride whose cell holding the box's centre is free: tx = cx/s − g0, ty = cy/s − g1,
// tw = ln(w/s), th = ln(h/s), objectness and the class's score 1, all else 0. A box with no
// free cell left is dropped. Components are encoded in the order their first row appears.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "hb_dnn_kinds.h"

namespace hbmedia {
namespace {

struct Segment {
  int x0, x1;  // inclusive
  int layer;   // table entry
  int node;    // union-find node
};

struct Box {
  int x0, y0, x1, y1;  // inclusive
  int layer;
};

class MarkerRunner : public KindRunner {
 public:
  explicit MarkerRunner(const hbdnn::ModelFile &model) : params_(model.marker) {
    int channels = 0;
    hbdnn::ImageShape(model.inputs[0], &height_, &width_, &channels);
    const int entries = static_cast<int>(params_.classes.size());
    for (int k = 0; k < 3; ++k) {
      for (int v = 0; v < 256; ++v) {
        uint8_t mask = 0;
        for (int e = 0; e < entries; ++e) {
          if (std::abs(v - params_.classes[e].colour[k]) <= params_.tolerance) mask |= uint8_t(1u << e);
        }
        lut_[k][v] = mask;
      }
    }
    // members_[e]: the entries whose pixels count for entry e.
    for (int e = 0; e < entries; ++e) {
      uint8_t m = uint8_t(1u << e);
      for (int p = 0; p < entries; ++p) {
        if (params_.classes[e].coveredBy & (1u << params_.classes[p].classIndex)) m |= uint8_t(1u << p);
      }
      members_[e] = m;
    }
    for (int s : params_.strides) {
      cellBase_.push_back(cells_);
      cells_ += static_cast<size_t>(width_ / s) * static_cast<size_t>(height_ / s);
    }
    ids_.resize(static_cast<size_t>(width_));
    taken_.resize(cells_);
  }

  bool Run(const uint8_t *input, const std::vector<OutputSpan> &outputs) override {
    const size_t perCell = 5 + params_.scoreCount;
    if (outputs[0].bytes != cells_ * perCell * sizeof(float)) return false;
    parent_.clear();
    boxes_.clear();
    previous_.clear();
    for (int y = 0; y < height_; ++y) {
      ScanRow(input + static_cast<size_t>(y) * width_ * 3, y);
    }
    auto *out = reinterpret_cast<float *>(outputs[0].data);
    std::memset(out, 0, outputs[0].bytes);
    for (size_t j = 1; j < outputs.size(); ++j) std::memset(outputs[j].data, 0, outputs[j].bytes);
    std::fill(taken_.begin(), taken_.end(), 0);
    for (size_t n = 0; n < boxes_.size(); ++n) {
      if (Find(static_cast<int>(n)) != static_cast<int>(n)) continue;
      const Box &b = boxes_[n];
      const double w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
      if (w < params_.minSide && h < params_.minSide) continue;  // a speck
      Encode(b, w, h, out, perCell);
    }
    return true;
  }

 private:
  int Find(int n) {
    while (parent_[n] != n) {
      parent_[n] = parent_[parent_[n]];
      n = parent_[n];
    }
    return n;
  }

  void Union(int a, int b) {
    a = Find(a), b = Find(b);
    if (a == b) return;
    if (b < a) std::swap(a, b);  // the older component keeps its place
    parent_[b] = a;
    Box &ka = boxes_[a];
    const Box &kb = boxes_[b];
    ka.x0 = std::min(ka.x0, kb.x0), ka.y0 = std::min(ka.y0, kb.y0);
    ka.x1 = std::max(ka.x1, kb.x1), ka.y1 = std::max(ka.y1, kb.y1);
  }

  void ScanRow(const uint8_t *row, int y) {
    current_.clear();
    // Class of every pixel, and the spans of pixels of any class.
    int x = 0;
    while (x < width_) {
      const uint8_t *p = row + x * 3;
      const uint8_t mask = lut_[0][p[0]] & lut_[1][p[1]] & lut_[2][p[2]];
      if (mask == 0) {
        ++x;
        continue;
      }
      const int start = x;
      uint8_t present = 0;
      for (; x < width_; ++x) {
        const uint8_t *q = row + x * 3;
        const uint8_t m = lut_[0][q[0]] & lut_[1][q[1]] & lut_[2][q[2]];
        if (m == 0) break;
        const uint8_t id = static_cast<uint8_t>(__builtin_ctz(m));
        ids_[x] = id;
        present |= uint8_t(1u << id);
      }
      // Runs of each layer inside the span.
      for (size_t e = 0; e < params_.classes.size(); ++e) {
        if ((members_[e] & present) == 0) continue;
        int i = start;
        while (i < x) {
          if (!(members_[e] & (1u << ids_[i]))) {
            ++i;
            continue;
          }
          const int r0 = i;
          while (i < x && (members_[e] & (1u << ids_[i]))) ++i;
          AddRun(r0, i - 1, static_cast<int>(e), y);
        }
      }
    }
    previous_.swap(current_);
  }

  void AddRun(int x0, int x1, int layer, int y) {
    const int node = static_cast<int>(parent_.size());
    parent_.push_back(node);
    boxes_.push_back({x0, y, x1, y, layer});
    for (const Segment &p : previous_) {
      if (p.layer == layer && p.x0 <= x1 + 1 && x0 <= p.x1 + 1) Union(node, p.node);
    }
    current_.push_back({x0, x1, layer, node});
  }

  void Encode(const Box &b, double w, double h, float *out, size_t perCell) {
    const double cx = (b.x0 + b.x1 + 1) / 2.0, cy = (b.y0 + b.y1 + 1) / 2.0;
    for (size_t k = 0; k < params_.strides.size(); ++k) {
      const int s = params_.strides[k];
      const int columns = width_ / s, rows = height_ / s;
      const int g0 = static_cast<int>(cx / s), g1 = static_cast<int>(cy / s);
      if (g0 >= columns || g1 >= rows) continue;
      const size_t cell = cellBase_[k] + static_cast<size_t>(g1) * columns + g0;
      if (taken_[cell]) continue;
      taken_[cell] = 1;
      float *v = out + cell * perCell;
      v[0] = static_cast<float>(cx / s - g0);
      v[1] = static_cast<float>(cy / s - g1);
      v[2] = static_cast<float>(std::log(w / s));
      v[3] = static_cast<float>(std::log(h / s));
      v[4] = 1.0f;
      v[5 + params_.classes[b.layer].classIndex] = 1.0f;
      return;
    }
  }

  const hbdnn::MarkerParams &params_;
  int width_ = 0, height_ = 0;
  uint8_t lut_[3][256];
  uint8_t members_[hbdnn::kMaxMarkerClasses] = {};
  std::vector<size_t> cellBase_;
  size_t cells_ = 0;
  // Scratch, reused from run to run.
  std::vector<uint8_t> ids_;
  std::vector<uint8_t> taken_;
  std::vector<int> parent_;
  std::vector<Box> boxes_;
  std::vector<Segment> previous_, current_;
};

}  // namespace

std::unique_ptr<KindRunner> MakeMarkerRunner(const hbdnn::ModelFile &model) {
  return std::make_unique<MarkerRunner>(model);
}

}  // namespace hbmedia
