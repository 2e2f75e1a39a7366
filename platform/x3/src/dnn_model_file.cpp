// Reader and writer of the stand-in's model container (include/dnn_model_file.h).
#include "dnn_model_file.h"

#include <cmath>
#include <cstring>

namespace hbdnn {
namespace {

// Bounds-checked little-endian reader: every read first checks what is left.
class Reader {
 public:
  // Reads start at data and may take at most size bytes; the reader does not own the buffer, which
  // must outlive it.
  Reader(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  size_t Left() const { return left_; }
  // Copies n bytes and advances; when fewer than n are left it fails without moving, so a failed
  // read leaves the position unchanged. A zero-length read succeeds even at the end.
  bool Bytes(void *out, size_t n) {
    if (n > left_) return false;
    if (n != 0) std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool U8(uint8_t *v) { return Bytes(v, 1); }
  // Assembles the four bytes least significant first, so the bytes 01 02 00 00 give 0x201 (513)
  // whatever the host's byte order.
  bool U32(uint32_t *v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
  }
  bool I32(int32_t *v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
  }
  // The low 32-bit word comes first in the stream, then the high word.
  bool U64(uint64_t *v) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = uint64_t(hi) << 32 | lo;
    return true;
  }
  // Reinterprets the 32 bits as a float without conversion, so NaN and infinities come through as
  // stored and are left to the callers' range checks.
  bool F32(float *v) {
    uint32_t u;
    if (!U32(&u)) return false;
    std::memcpy(v, &u, 4);
    return true;
  }
  // Here and Skip let a caller take a block in place; Skip does no checking, so callers pass only
  // counts they have already compared with Left().
  const uint8_t *Here() const { return p_; }
  void Skip(size_t n) {
    p_ += n;
    left_ -= n;
  }

 private:
  const uint8_t *p_;
  size_t left_;
};

// Appends little-endian values to a caller-owned vector in the same order and widths that Reader
// takes them back.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t> *out) : out_(out) {}
  void Bytes(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    out_->insert(out_->end(), b, b + n);
  }
  void U8(uint8_t v) { out_->push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }

 private:
  std::vector<uint8_t> *out_;
};

// Stores the message only when the caller asked for one and always returns false, so parsers can
// end with return Fail(...).
bool Fail(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
  return false;
}

// Bytes per element: 1 for an RGB image, 4 for floats, and 0 for any other type, which TensorBytes
// turns into a refused tensor.
uint64_t ElementSize(int32_t type) {
  switch (type) {
    case HB_DNN_IMG_TYPE_RGB: return 1;
    case HB_DNN_TENSOR_TYPE_F32: return 4;
    default: return 0;
  }
}

// Each description is three 32-bit fields followed by all HB_DNN_TENSOR_MAX_DIMENSIONS dimensions,
// used or not; the values are checked afterwards by TensorBytes.
bool ReadTensor(Reader *r, TensorDesc *t) {
  if (!r->I32(&t->layout) || !r->I32(&t->type) || !r->I32(&t->numDimensions)) return false;
  for (int32_t &d : t->dims) {
    if (!r->I32(&d)) return false;
  }
  return true;
}

// Payload order: class count, then per class 3 colour bytes, class index, covering class and
// score, then tolerance, smallest box side, stride count, strides and score count, with nothing
// after. Scores must lie in (0, 1]; a NaN fails because both comparisons are false.
bool ParseMarker(Reader *r, const ModelFile &m, MarkerParams *mk, std::string *error) {
  uint32_t count = 0;
  if (!r->U32(&count)) return Fail(error, "marker payload truncated");
  if (count < 1 || count > kMaxMarkerClasses) return Fail(error, "marker class count out of range");
  mk->classes.resize(count);
  for (MarkerClassEntry &c : mk->classes) {
    if (!r->Bytes(c.colour, 3) || !r->U8(&c.classIndex) || !r->U8(&c.coveredBy) || !r->F32(&c.score)) {
      return Fail(error, "marker payload truncated");
    }
    if (!(c.score > 0.0f && c.score <= 1.0f)) return Fail(error, "marker class score out of range");
  }
  uint32_t strideCount = 0;
  if (!r->I32(&mk->tolerance) || !r->F32(&mk->minSide) || !r->U32(&strideCount)) {
    return Fail(error, "marker payload truncated");
  }
  if (mk->tolerance < 0 || mk->tolerance > 255) return Fail(error, "marker tolerance out of range");
  if (!(mk->minSide >= 0.0f && mk->minSide <= 4096.0f)) return Fail(error, "marker box side out of range");
  if (strideCount < 1 || strideCount > kMaxStrides) return Fail(error, "marker stride count out of range");
  mk->strides.resize(strideCount);
  for (int32_t &s : mk->strides) {
    if (!r->I32(&s)) return Fail(error, "marker payload truncated");
    if (s < 1 || s > 1024) return Fail(error, "marker stride out of range");
  }
  if (!r->U32(&mk->scoreCount)) return Fail(error, "marker payload truncated");
  if (mk->scoreCount < 1 || mk->scoreCount > kMaxMarkerClasses) {
    return Fail(error, "marker score count out of range");
  }
  // Class indices can only be checked here, because scoreCount is read after the class entries.
  for (const MarkerClassEntry &c : mk->classes) {
    if (c.classIndex >= mk->scoreCount) return Fail(error, "marker class index out of range");
  }
  if (r->Left() != 0) return Fail(error, "marker payload too long");
  // m.inputs[0] and m.outputs[0] exist because ParseModel has already required at least one input
  // and one output.
  int h = 0, w = 0, ch = 0;
  if (!ImageShape(m.inputs[0], &h, &w, &ch) || ch != 3 || m.inputs[0].type != HB_DNN_IMG_TYPE_RGB) {
    return Fail(error, "marker input 0 is not a 3-channel image");
  }
  // The output must hold exactly one row of 5 + scoreCount floats per grid cell. For a 640×480
  // input with strides 8, 16 and 32 there are 4800 + 1200 + 300 = 6300 cells, so with 2 scores it
  // must be 6300 × 7 × 4 = 176400 bytes.
  const uint64_t cells = GridCells(w, h, mk->strides);
  if (m.outputs[0].type != HB_DNN_TENSOR_TYPE_F32 || cells == 0 ||
      TensorBytes(m.outputs[0]) != cells * (5 + mk->scoreCount) * 4) {
    return Fail(error, "marker output 0 does not hold the grid's cells");
  }
  return true;
}

// Payload: a channel-order flag (0 or 1), a finite scale, then every remaining byte as the
// network, which must not be empty. Input 0 must be a 4-dimensional RGB image of any channel
// count, and every output must be float.
bool ParseOnnx(Reader *r, const ModelFile &m, OnnxParams *ox, std::string *error) {
  if (!r->U32(&ox->swapRedBlue) || !r->F32(&ox->scale)) return Fail(error, "onnx payload truncated");
  if (ox->swapRedBlue > 1) return Fail(error, "onnx channel order out of range");
  if (!std::isfinite(ox->scale)) return Fail(error, "onnx scale not finite");
  if (r->Left() == 0) return Fail(error, "onnx network missing");
  ox->network.assign(r->Here(), r->Here() + r->Left());
  r->Skip(r->Left());
  int h = 0, w = 0, ch = 0;
  if (!ImageShape(m.inputs[0], &h, &w, &ch) || m.inputs[0].type != HB_DNN_IMG_TYPE_RGB) {
    return Fail(error, "onnx input 0 is not an image");
  }
  for (const TensorDesc &t : m.outputs) {
    if (t.type != HB_DNN_TENSOR_TYPE_F32) return Fail(error, "onnx output is not float");
  }
  return true;
}

}  // namespace

const char *KindName(ModelKind kind) {
  switch (kind) {
    case ModelKind::Replay: return "replay";
    case ModelKind::Marker: return "marker";
    case ModelKind::Onnx: return "onnx";
  }
  return "unknown";
}

// Multiplies the element size by every used dimension, returning 0 for an unknown type, a layout
// outside 0..255, a dimension count outside 1..HB_DNN_TENSOR_MAX_DIMENSIONS, a dimension below 1
// or a product above kMaxTensorBytes. A 1×480×640×3 RGB tensor gives 921600 bytes; the same shape
// in floats gives 3686400.
uint64_t TensorBytes(const TensorDesc &t) {
  const uint64_t element = ElementSize(t.type);
  if (element == 0) return 0;
  if (t.layout < 0 || t.layout > 255) return 0;
  if (t.numDimensions < 1 || t.numDimensions > HB_DNN_TENSOR_MAX_DIMENSIONS) return 0;
  uint64_t bytes = element;
  for (int i = 0; i < t.numDimensions; ++i) {
    if (t.dims[i] < 1) return 0;
    bytes *= static_cast<uint64_t>(t.dims[i]);
    // Checked after every factor, so the product is refused as soon as it passes the limit.
    if (bytes > kMaxTensorBytes) return 0;
  }
  return bytes;
}

// Reads NHWC as [N, H, W, C] and NCHW as [N, C, H, W], ignoring the batch dimension; the outputs
// are written only when it returns true.
bool ImageShape(const TensorDesc &t, int *height, int *width, int *channels) {
  if (t.numDimensions != 4 || TensorBytes(t) == 0) return false;
  if (t.layout != HB_DNN_LAYOUT_NHWC && t.layout != HB_DNN_LAYOUT_NCHW) return false;
  if (t.layout == HB_DNN_LAYOUT_NHWC) {
    *height = t.dims[1], *width = t.dims[2], *channels = t.dims[3];
  } else {
    *channels = t.dims[1], *height = t.dims[2], *width = t.dims[3];
  }
  return true;
}

// Sums (width / s) × (height / s) over the strides with integer division, so remainders are
// dropped: width 100 at stride 32 gives 3 columns. Returns 0 if any stride is below 1.
uint64_t GridCells(int width, int height, const std::vector<int32_t> &strides) {
  uint64_t cells = 0;
  for (int32_t s : strides) {
    if (s < 1) return 0;
    cells += static_cast<uint64_t>(width / s) * static_cast<uint64_t>(height / s);
  }
  return cells;
}

// Header order: 8-byte magic, version, kind (1..3), a fixed name field, input and output counts,
// the tensor descriptions, then a 64-bit payload size that must equal exactly the bytes left. The
// model is built locally and moved to *out only on success, so a failed parse leaves *out
// untouched.
bool ParseModel(const uint8_t *data, size_t size, ModelFile *out, std::string *error) {
  if (data == nullptr || size > kMaxModelBytes) return Fail(error, "model file too large");
  Reader r(data, size);
  char magic[8];
  uint32_t version = 0, kind = 0;
  char name[kModelNameSize];
  if (!r.Bytes(magic, 8) || !r.U32(&version) || !r.U32(&kind) || !r.Bytes(name, kModelNameSize)) {
    return Fail(error, "header truncated");
  }
  if (std::memcmp(magic, kModelMagic, 8) != 0) return Fail(error, "not a model file (magic)");
  if (version != kModelVersion) return Fail(error, "unsupported version " + std::to_string(version));
  if (kind < 1 || kind > 3) return Fail(error, "unknown model kind " + std::to_string(kind));
  // The name must be non-empty and end with a NUL inside the field; a field with no NUL is refused
  // instead of being read past.
  const size_t nameLength = strnlen(name, kModelNameSize);
  if (nameLength == 0 || nameLength == kModelNameSize) return Fail(error, "bad model name");
  ModelFile m;
  m.kind = static_cast<ModelKind>(kind);
  m.name.assign(name, nameLength);
  uint32_t inputs = 0, outputs = 0;
  if (!r.U32(&inputs) || !r.U32(&outputs)) return Fail(error, "header truncated");
  if (inputs < 1 || inputs > kMaxTensors || outputs < 1 || outputs > kMaxTensors) {
    return Fail(error, "tensor count out of range");
  }
  m.inputs.resize(inputs);
  m.outputs.resize(outputs);
  for (auto *list : {&m.inputs, &m.outputs}) {
    for (TensorDesc &t : *list) {
      if (!ReadTensor(&r, &t)) return Fail(error, "header truncated");
      if (TensorBytes(t) == 0) return Fail(error, "bad tensor description");
    }
  }
  uint64_t payloadSize = 0;
  if (!r.U64(&payloadSize)) return Fail(error, "header truncated");
  if (payloadSize != r.Left()) return Fail(error, "payload size does not match the file");
  // The payload gets its own reader so that each kind's parser can require every payload byte to
  // be consumed.
  Reader p(r.Here(), r.Left());
  switch (m.kind) {
    case ModelKind::Replay: {
      uint32_t sets = 0;
      if (!p.U32(&sets)) return Fail(error, "replay payload truncated");
      uint64_t setBytes = 0;
      for (const TensorDesc &t : m.outputs) setBytes += TensorBytes(t);
      // Each replay set holds all outputs back to back: with outputs of 16 and 32 bytes, 3 sets
      // need exactly 144 bytes after the count. The division test refuses counts whose product
      // wrapped around; setBytes is not zero because every output passed TensorBytes.
      if (sets < 1 || setBytes * sets != p.Left() || p.Left() / setBytes != sets) {
        return Fail(error, "replay payload does not hold whole output sets");
      }
      m.replaySets.resize(sets);
      for (auto &set : m.replaySets) {
        set.assign(p.Here(), p.Here() + setBytes);
        p.Skip(setBytes);
      }
      break;
    }
    case ModelKind::Marker:
      if (!ParseMarker(&p, m, &m.marker, error)) return false;
      break;
    case ModelKind::Onnx:
      if (!ParseOnnx(&p, m, &m.onnx, error)) return false;
      break;
  }
  *out = std::move(m);
  return true;
}

// Writes the layout ParseModel reads, then parses the result back, so only bytes the reader
// accepts are returned; *out changes only on success.
bool SerializeModel(const ModelFile &model, std::vector<uint8_t> *out, std::string *error) {
  std::vector<uint8_t> bytes;
  Writer w(&bytes);
  w.Bytes(kModelMagic, 8);
  w.U32(kModelVersion);
  w.U32(static_cast<uint32_t>(model.kind));
  char name[kModelNameSize] = {};
  // strncpy into the zeroed field always leaves at least one NUL; a name too long for the field is
  // refused below instead of being written cut short.
  std::strncpy(name, model.name.c_str(), kModelNameSize - 1);
  w.Bytes(name, kModelNameSize);
  w.U32(static_cast<uint32_t>(model.inputs.size()));
  w.U32(static_cast<uint32_t>(model.outputs.size()));
  for (const auto *list : {&model.inputs, &model.outputs}) {
    for (const TensorDesc &t : *list) {
      w.I32(t.layout);
      w.I32(t.type);
      w.I32(t.numDimensions);
      for (int32_t d : t.dims) w.I32(d);
    }
  }
  std::vector<uint8_t> payload;
  Writer pw(&payload);
  switch (model.kind) {
    case ModelKind::Replay:
      pw.U32(static_cast<uint32_t>(model.replaySets.size()));
      for (const auto &set : model.replaySets) pw.Bytes(set.data(), set.size());
      break;
    case ModelKind::Marker:
      pw.U32(static_cast<uint32_t>(model.marker.classes.size()));
      for (const MarkerClassEntry &c : model.marker.classes) {
        pw.Bytes(c.colour, 3);
        pw.U8(c.classIndex);
        pw.U8(c.coveredBy);
        pw.F32(c.score);
      }
      pw.I32(model.marker.tolerance);
      pw.F32(model.marker.minSide);
      pw.U32(static_cast<uint32_t>(model.marker.strides.size()));
      for (int32_t s : model.marker.strides) pw.I32(s);
      pw.U32(model.marker.scoreCount);
      break;
    case ModelKind::Onnx:
      pw.U32(model.onnx.swapRedBlue);
      pw.F32(model.onnx.scale);
      pw.Bytes(model.onnx.network.data(), model.onnx.network.size());
      break;
  }
  // The payload is built in its own vector because its size must come before it in the file.
  w.U64(payload.size());
  w.Bytes(payload.data(), payload.size());
  ModelFile check;
  if (model.name.size() >= kModelNameSize) return Fail(error, "model name longer than 31 characters");
  if (!ParseModel(bytes.data(), bytes.size(), &check, error)) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace hbdnn
