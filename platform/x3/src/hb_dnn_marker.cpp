// The marker kind: a deterministic classical detector of filled class-coloured boxes.
//
// Takes input 0 (rows of three bytes a pixel, in the model table's channel order) and gives
// output 0 in the detector's layout. A pixel belongs to the first table class whose colour it
// matches within the tolerance in every channel. Pixels of one class, together with those of
// the classes its entry names as drawn over it, form 8-connected components; a component
// smaller than the smallest box side in both directions is a speck and is ignored. Each
// component becomes one box, from the centre of its first pixel to the centre of its last in
// each direction (columns x0 .. x1: cx = (x0 + x1 + 1) / 2, w = x1 − x0, or half a pixel for
// a single column), so that a box drawn up to the image's last column or row never reaches
// past it when the classifier scales it back and cuts to whole pixels: like the scenes'
// detection boxes, a box names its outermost pixels. It is written into the cell of the first
// stride whose cell holding the box's centre is free: tx = cx/s − g0, ty = cy/s − g1,
// tw = ln(w/s), th = ln(h/s), objectness 1 and the entry's score for its class, all else 0
// (colours of one class may differ in score: a detector unsure of a box). A box with no
// free cell left is dropped. Components are encoded in the order their first row appears.
//
// Not every row needs testing: every k-th row is tested, with k the smallest box side rounded
// down, and every k-th column; a row where a sampled pixel matches is tested whole, and so are
// the neighbours of every tested row that holds a match, until no tested row with a match has
// an untested neighbour. A component that touches a tested row is then complete; one that
// touches none is under k pixels in both directions, a speck. The result equals that of
// testing every pixel.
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
    step_ = std::max(1, static_cast<int>(params_.minSide));
    labels_.resize(static_cast<size_t>(width_) * height_);
    rowState_.resize(static_cast<size_t>(height_));
    taken_.resize(cells_);
  }

  bool Run(const uint8_t *input, const std::vector<OutputSpan> &outputs) override {
    const size_t perCell = 5 + params_.scoreCount;
    if (outputs[0].bytes != cells_ * perCell * sizeof(float)) return false;
    input_ = input;
    SelectRows();
    parent_.clear();
    boxes_.clear();
    previous_.clear();
    for (int y = 0; y < height_; ++y) {
      if (rowState_[y] & kTested) {
        ScanRow(y);
      } else {
        previous_.clear();
      }
    }
    auto *out = reinterpret_cast<float *>(outputs[0].data);
    std::memset(out, 0, outputs[0].bytes);
    for (size_t j = 1; j < outputs.size(); ++j) std::memset(outputs[j].data, 0, outputs[j].bytes);
    std::fill(taken_.begin(), taken_.end(), 0);
    for (size_t n = 0; n < boxes_.size(); ++n) {
      if (Find(static_cast<int>(n)) != static_cast<int>(n)) continue;
      const Box &b = boxes_[n];
      const double columns = b.x1 - b.x0 + 1, rows = b.y1 - b.y0 + 1;
      if (columns < params_.minSide && rows < params_.minSide) continue;  // a speck
      Encode(b, out, perCell);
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

  static constexpr uint8_t kTested = 1;
  static constexpr uint8_t kHasClass = 2;

  // Tests row y whole: labels_ 0 for no class, else 1 + the table entry.
  void TestRow(int y) {
    const uint8_t *p = input_ + static_cast<size_t>(y) * width_ * 3;
    uint8_t *out = labels_.data() + static_cast<size_t>(y) * width_;
    uint8_t any = 0;
    for (int x = 0; x < width_; ++x, p += 3) {
      const uint8_t first = lut_[0][p[0]];  // most pixels fail here already
      const uint8_t m = first == 0 ? 0 : uint8_t(first & lut_[1][p[1]] & lut_[2][p[2]]);
      out[x] = m == 0 ? 0 : static_cast<uint8_t>(__builtin_ctz(m) + 1);
      any |= m;
    }
    rowState_[y] = kTested | (any != 0 ? kHasClass : 0);
  }

  bool PixelMatches(int x, int y) const {
    const uint8_t *p = input_ + (static_cast<size_t>(y) * width_ + x) * 3;
    return (lut_[0][p[0]] & lut_[1][p[1]] & lut_[2][p[2]]) != 0;
  }

  // Marks the rows to test (see the top of this file) and tests them.
  void SelectRows() {
    std::fill(rowState_.begin(), rowState_.end(), 0);
    pending_.clear();
    for (int y = 0; y < height_; y += step_) {
      TestRow(y);
      if (rowState_[y] & kHasClass) pending_.push_back(y);
    }
    for (int y = 0; y < height_; ++y) {
      if (rowState_[y] & kTested) continue;
      for (int x = 0; x < width_; x += step_) {
        if (PixelMatches(x, y)) {
          TestRow(y);
          if (rowState_[y] & kHasClass) pending_.push_back(y);
          break;
        }
      }
    }
    while (!pending_.empty()) {
      const int y = pending_.back();
      pending_.pop_back();
      for (int n : {y - 1, y + 1}) {
        if (n < 0 || n >= height_ || (rowState_[n] & kTested)) continue;
        TestRow(n);
        if (rowState_[n] & kHasClass) pending_.push_back(n);
      }
    }
  }

  void ScanRow(int y) {
    current_.clear();
    const uint8_t *ids = labels_.data() + static_cast<size_t>(y) * width_;
    int x = 0;
    while (x < width_ && (rowState_[y] & kHasClass)) {
      // Skip background eight pixels at a time.
      if (x + 8 <= width_) {
        uint64_t word;
        std::memcpy(&word, ids + x, 8);
        if (word == 0) {
          x += 8;
          continue;
        }
      }
      if (ids[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      uint8_t present = 0;
      for (; x < width_ && ids[x] != 0; ++x) present |= uint8_t(1u << (ids[x] - 1));
      // Runs of each layer inside the span.
      for (size_t e = 0; e < params_.classes.size(); ++e) {
        if ((members_[e] & present) == 0) continue;
        int i = start;
        while (i < x) {
          if (!(members_[e] & (1u << (ids[i] - 1)))) {
            ++i;
            continue;
          }
          const int r0 = i;
          while (i < x && (members_[e] & (1u << (ids[i] - 1)))) ++i;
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

  // Edges through the centres of the outermost pixels (see the top of this file).
  void Encode(const Box &b, float *out, size_t perCell) {
    const double cx = (b.x0 + b.x1 + 1) / 2.0, cy = (b.y0 + b.y1 + 1) / 2.0;
    const double w = b.x1 > b.x0 ? b.x1 - b.x0 : 0.5, h = b.y1 > b.y0 ? b.y1 - b.y0 : 0.5;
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
      v[5 + params_.classes[b.layer].classIndex] = params_.classes[b.layer].score;
      return;
    }
  }

  const hbdnn::MarkerParams &params_;
  int width_ = 0, height_ = 0;
  uint8_t lut_[3][256];
  uint8_t members_[hbdnn::kMaxMarkerClasses] = {};
  std::vector<size_t> cellBase_;
  size_t cells_ = 0;
  int step_ = 1;
  // Scratch, reused from run to run.
  const uint8_t *input_ = nullptr;
  std::vector<uint8_t> labels_;
  std::vector<uint8_t> rowState_;
  std::vector<int> pending_;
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
