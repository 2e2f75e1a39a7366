// Accelerator library stand-in: packages, model handles, cached memory, tasks and the
// replay kind; the marker and onnx kinds live in their own files.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dnn_model_file.h"
#include "hb_dnn.h"
#include "hb_dnn_kinds.h"
#include "hb_media_internal.h"
#include "hb_media_test.h"

namespace hbmedia {
namespace {

// One loaded model file. The package's address is the package handle and the address of model is
// the model handle; names[0] points into model.name and backs the list from hbDNNGetModelNameList.
struct Package {
  hbdnn::ModelFile model;
  const char *names[1] = {nullptr};
  // Chosen by the model's kind at load time; the replay runner keeps a reference into model, so
  // the runner must not outlive its package.
  std::unique_ptr<KindRunner> runner;
  std::mutex run;  // one inference of this package at a time
};

struct Task {
  int32_t status = 0;
};

// Registries, read and written under GlobalMutex(). A package is held by shared pointer so
// that a run in progress keeps it alive.
struct DnnState {
  // Both maps point to the same package, one keyed by the Package's address and the other by its
  // model's address; hbDNNRelease erases both entries together.
  std::map<const void *, std::shared_ptr<Package>> packages;  // by package handle
  std::map<const void *, std::shared_ptr<Package>> models;    // by model handle
  // Tasks are owned here until hbDNNReleaseTask; a task's handle is its address.
  std::map<const void *, std::unique_ptr<Task>> tasks;
  bool emptyNameList = false;
  bool keepInput = false;
  std::vector<uint8_t> lastInput;
};

// Created on first use and never deleted, so it stays usable for the life of the process.
DnnState &Dnn() {
  static auto *state = new DnnState();
  return *state;
}

// Returns a shared copy taken under the lock, so the caller may keep using the package even after
// hbDNNRelease has removed it from the maps.
std::shared_ptr<Package> ModelPackage(hbDNNHandle_t handle) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Dnn().models.find(handle);
  return it == Dnn().models.end() ? nullptr : it->second;
}

class ReplayRunner : public KindRunner {
 public:
  // Holds a reference to the package's replay sets, of which ParseModel requires at least one.
  explicit ReplayRunner(const hbdnn::ModelFile &model) : sets_(model.replaySets) {}
  // Hands out the sets in turn, wrapping after the last: with 3 sets, successive runs get 0, 1, 2,
  // 0. The input is ignored. Each output takes the next o.bytes of the set, so the spans must come
  // in output order.
  bool Run(const uint8_t *, const std::vector<OutputSpan> &outputs) override {
    const std::vector<uint8_t> &set = sets_[next_];
    next_ = (next_ + 1) % sets_.size();
    size_t offset = 0;
    for (const OutputSpan &o : outputs) {
      if (offset + o.bytes > set.size()) return false;
      std::memcpy(o.data, set.data() + offset, o.bytes);
      offset += o.bytes;
    }
    return true;
  }

 private:
  const std::vector<std::vector<uint8_t>> &sets_;
  size_t next_ = 0;
};

// Reads a regular file of at most kMaxModelBytes.
int32_t ReadModelFile(const char *path, std::vector<uint8_t> *bytes) {
  // Reads only a regular file no larger than kMaxModelBytes, in one fread; an empty file yields no
  // bytes and is then refused by ParseModel.
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return HB_DNN_OPEN_FILE_FAILED;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > hbdnn::kMaxModelBytes) {
    std::fclose(f);
    return HB_DNN_OPEN_FILE_FAILED;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  const size_t got = bytes->empty() ? 0 : std::fread(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
  if (got != bytes->size()) return HB_DNN_OPEN_FILE_FAILED;
  return 0;
}

// The valid and aligned shapes are the same, with no padding, and alignedByteSize is the tensor's
// exact size from TensorBytes.
int32_t FillProperties(hbDNNTensorProperties *properties, const hbdnn::TensorDesc &t) {
  std::memset(properties, 0, sizeof(*properties));
  for (int i = 0; i < HB_DNN_TENSOR_MAX_DIMENSIONS; ++i) {
    properties->validShape.dimensionSize[i] = t.dims[i];
  }
  properties->validShape.numDimensions = t.numDimensions;
  properties->alignedShape = properties->validShape;
  properties->tensorLayout = t.layout;
  properties->tensorType = t.type;
  properties->alignedByteSize = static_cast<int32_t>(hbdnn::TensorBytes(t));
  return 0;
}

// Properties of input or output `index` of a model.
int32_t TensorProperties(hbDNNTensorProperties *properties, hbDNNHandle_t dnnHandle, int32_t index,
                         bool input) {
  if (properties == nullptr) return HB_DNN_INVALID_ARGUMENT;
  const auto package = ModelPackage(dnnHandle);
  if (package == nullptr) return HB_DNN_INVALID_HANDLE;
  const std::vector<hbdnn::TensorDesc> &list = input ? package->model.inputs : package->model.outputs;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return HB_DNN_INVALID_ARGUMENT;
  return FillProperties(properties, list[index]);
}

// A tensor's first buffer holds at least `bytes` bytes and lies inside one live allocation.
bool BufferHolds(const hbDNNTensor &t, uint64_t bytes) {
  // The record must look as hbSysAllocCachedMem fills it, with phyAddr equal to the CPU address,
  // and its whole memSize, not only the bytes needed, must lie in one live allocation.
  const hbSysMem &m = t.sysMem[0];
  return m.virAddr != nullptr && m.phyAddr == reinterpret_cast<uintptr_t>(m.virAddr) && m.memSize >= bytes &&
         InsideAllocation(m.virAddr, m.memSize);
}

}  // namespace

// Turns off the forced empty name list and the input capture, and also gives back the memory of
// the captured copy.
void DnnClearSeam() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Dnn().emptyNameList = false;
  Dnn().keepInput = false;
  Dnn().lastInput.clear();
  Dnn().lastInput.shrink_to_fit();
}

}  // namespace hbmedia

using hbmedia::Dnn;
using hbmedia::GlobalMutex;

extern "C" {

// Loads exactly one file. The package is registered only once it has parsed and its runner has
// been built; on an earlier failure the shared pointer frees it and no handle is written.
int32_t hbDNNInitializeFromFiles(hbPackedDNNHandle_t *packedDNNHandle, const char **modelFileNames,
                                 int32_t modelFileCount) {
  HB_SEAM("hbDNNInitializeFromFiles");
  if (packedDNNHandle == nullptr || modelFileNames == nullptr || modelFileCount != 1 ||
      modelFileNames[0] == nullptr) {
    return HB_DNN_INVALID_ARGUMENT;
  }
  std::vector<uint8_t> bytes;
  const int32_t read = hbmedia::ReadModelFile(modelFileNames[0], &bytes);
  if (read != 0) return read;
  auto package = std::make_shared<hbmedia::Package>();
  std::string error;
  if (!hbdnn::ParseModel(bytes.data(), bytes.size(), &package->model, &error)) {
    return HB_DNN_INVALID_MODEL;
  }
  switch (package->model.kind) {
    case hbdnn::ModelKind::Replay:
      package->runner = std::make_unique<hbmedia::ReplayRunner>(package->model);
      break;
    case hbdnn::ModelKind::Marker:
      package->runner = hbmedia::MakeMarkerRunner(package->model);
      break;
    case hbdnn::ModelKind::Onnx:
      package->runner = hbmedia::MakeOnnxRunner(package->model);
      break;
  }
  if (package->runner == nullptr) return HB_DNN_INVALID_MODEL;
  package->names[0] = package->model.name.c_str();
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Dnn().packages[package.get()] = package;
  Dnn().models[&package->model] = package;
  *packedDNNHandle = package.get();
  return 0;
}

int32_t hbDNNGetModelNameList(const char ***modelNameList, int32_t *modelNameCount,
                              hbPackedDNNHandle_t packedDNNHandle) {
  HB_SEAM("hbDNNGetModelNameList");
  if (modelNameList == nullptr || modelNameCount == nullptr) return HB_DNN_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Dnn().packages.find(packedDNNHandle);
  if (it == Dnn().packages.end()) return HB_DNN_INVALID_PACKED_HANDLE;
  *modelNameList = it->second->names;
  *modelNameCount = Dnn().emptyNameList ? 0 : 1;
  return 0;
}

int32_t hbDNNGetModelHandle(hbDNNHandle_t *dnnHandle, hbPackedDNNHandle_t packedDNNHandle,
                            const char *modelName) {
  HB_SEAM("hbDNNGetModelHandle");
  if (dnnHandle == nullptr || modelName == nullptr) return HB_DNN_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Dnn().packages.find(packedDNNHandle);
  if (it == Dnn().packages.end()) return HB_DNN_INVALID_PACKED_HANDLE;
  // A package holds a single model, so only that model's own name matches.
  if (it->second->model.name != modelName) return HB_DNN_MODEL_NOT_FOUND;
  *dnnHandle = &it->second->model;
  return 0;
}

int32_t hbDNNGetInputCount(int32_t *inputCount, hbDNNHandle_t dnnHandle) {
  HB_SEAM("hbDNNGetInputCount");
  if (inputCount == nullptr) return HB_DNN_INVALID_ARGUMENT;
  const auto package = hbmedia::ModelPackage(dnnHandle);
  if (package == nullptr) return HB_DNN_INVALID_HANDLE;
  *inputCount = static_cast<int32_t>(package->model.inputs.size());
  return 0;
}

int32_t hbDNNGetOutputCount(int32_t *outputCount, hbDNNHandle_t dnnHandle) {
  HB_SEAM("hbDNNGetOutputCount");
  if (outputCount == nullptr) return HB_DNN_INVALID_ARGUMENT;
  const auto package = hbmedia::ModelPackage(dnnHandle);
  if (package == nullptr) return HB_DNN_INVALID_HANDLE;
  *outputCount = static_cast<int32_t>(package->model.outputs.size());
  return 0;
}

int32_t hbDNNGetInputTensorProperties(hbDNNTensorProperties *properties, hbDNNHandle_t dnnHandle,
                                      int32_t inputIndex) {
  HB_SEAM("hbDNNGetInputTensorProperties");
  return hbmedia::TensorProperties(properties, dnnHandle, inputIndex, true);
}

int32_t hbDNNGetOutputTensorProperties(hbDNNTensorProperties *properties, hbDNNHandle_t dnnHandle,
                                       int32_t outputIndex) {
  HB_SEAM("hbDNNGetOutputTensorProperties");
  return hbmedia::TensorProperties(properties, dnnHandle, outputIndex, false);
}

// Removes both registry entries. A run that already took the package through ModelPackage holds
// its own reference, so the package is freed only after that run returns.
int32_t hbDNNRelease(hbPackedDNNHandle_t packedDNNHandle) {
  HB_SEAM("hbDNNRelease");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Dnn().packages.find(packedDNNHandle);
  if (it == Dnn().packages.end()) return HB_DNN_INVALID_PACKED_HANDLE;
  Dnn().models.erase(&it->second->model);
  Dnn().packages.erase(it);
  return 0;
}

// Zero-size requests are refused. The physical address is set to the CPU address itself, which
// BufferHolds, hbSysFreeMem and hbSysFlushMem later require.
int32_t hbSysAllocCachedMem(hbSysMem *mem, uint32_t size) {
  HB_SEAM("hbSysAllocCachedMem");
  if (mem == nullptr || size == 0) return HB_DNN_INVALID_ARGUMENT;
  void *p = hbmedia::AllocBlock(size, hbmedia::BlockKind::Dnn);
  if (p == nullptr) return HB_DNN_OUT_OF_MEMORY;
  mem->virAddr = p;
  mem->phyAddr = reinterpret_cast<uintptr_t>(p);
  mem->memSize = size;
  return 0;
}

int32_t hbSysFreeMem(hbSysMem *mem) {
  HB_SEAM("hbSysFreeMem");
  if (mem == nullptr || mem->phyAddr != reinterpret_cast<uintptr_t>(mem->virAddr) ||
      !hbmedia::FreeBlock(mem->virAddr, hbmedia::BlockKind::Dnn)) {
    return HB_DNN_INVALID_MEMORY;
  }
  return 0;
}

int32_t hbSysFlushMem(hbSysMem *mem, int32_t flag) {
  HB_SEAM("hbSysFlushMem");
  if (mem == nullptr || (flag != HB_SYS_MEM_CACHE_INVALIDATE && flag != HB_SYS_MEM_CACHE_CLEAN)) {
    return HB_DNN_INVALID_ARGUMENT;
  }
  // Only the record is checked: its whole range must fall inside one live allocation.
  if (mem->virAddr == nullptr || mem->phyAddr != reinterpret_cast<uintptr_t>(mem->virAddr) ||
      !hbmedia::InsideAllocation(mem->virAddr, mem->memSize)) {
    return HB_DNN_INVALID_MEMORY;
  }
  return 0;  // the stand-in's memory is coherent
}

// Every output buffer (*output)[0 .. output count − 1] is checked before the run, so the caller's
// array needs one entry per model output; only input[0] is read. A task handle is created only
// after a successful run.
int32_t hbDNNInfer(hbDNNTaskHandle_t *taskHandle, hbDNNTensor **output, const hbDNNTensor *input,
                   hbDNNHandle_t dnnHandle, hbDNNInferCtrlParam *inferCtrlParam) {
  HB_SEAM("hbDNNInfer");
  (void)inferCtrlParam;
  if (taskHandle == nullptr || output == nullptr || *output == nullptr || input == nullptr) {
    return HB_DNN_INVALID_ARGUMENT;
  }
  const auto package = hbmedia::ModelPackage(dnnHandle);
  if (package == nullptr) return HB_DNN_INVALID_HANDLE;
  const hbdnn::ModelFile &model = package->model;
  // Sizes come from the model's own tensor descriptions, not from the properties stored in the
  // caller's tensors.
  const uint64_t inputBytes = hbdnn::TensorBytes(model.inputs[0]);
  if (!hbmedia::BufferHolds(input[0], inputBytes)) return HB_DNN_INVALID_MEMORY;
  std::vector<hbmedia::OutputSpan> outputs;
  for (size_t j = 0; j < model.outputs.size(); ++j) {
    const uint64_t bytes = hbdnn::TensorBytes(model.outputs[j]);
    if (!hbmedia::BufferHolds((*output)[j], bytes)) return HB_DNN_INVALID_MEMORY;
    outputs.push_back({static_cast<uint8_t *>((*output)[j].sysMem[0].virAddr), static_cast<size_t>(bytes)});
  }
  const auto *in = static_cast<const uint8_t *>(input[0].sysMem[0].virAddr);
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    // The copy is taken before the run from the same bytes the runner gets.
    if (Dnn().keepInput) Dnn().lastInput.assign(in, in + inputBytes);
  }
  {
    // Only this package's mutex is held while running, so different packages run in parallel and
    // the global registries stay usable meanwhile.
    std::lock_guard<std::mutex> run(package->run);
    if (!package->runner->Run(in, outputs)) return HB_DNN_RUN_FAILED;
  }
  // Its status stays 0, because a failed run returns before any task exists.
  auto task = std::make_unique<hbmedia::Task>();
  std::lock_guard<std::mutex> lock(GlobalMutex());
  *taskHandle = task.get();
  Dnn().tasks[task.get()] = std::move(task);
  return 0;
}

// Never waits; returns the status stored when hbDNNInfer created the task, or an error for an
// unknown handle.
int32_t hbDNNWaitTaskDone(hbDNNTaskHandle_t taskHandle, int32_t timeout) {
  HB_SEAM("hbDNNWaitTaskDone");
  (void)timeout;  // the task is done when hbDNNInfer returns
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto it = Dnn().tasks.find(taskHandle);
  if (it == Dnn().tasks.end()) return HB_DNN_INVALID_TASK_HANDLE;
  return it->second->status;
}

int32_t hbDNNReleaseTask(hbDNNTaskHandle_t taskHandle) {
  HB_SEAM("hbDNNReleaseTask");
  std::lock_guard<std::mutex> lock(GlobalMutex());
  // Erasing frees the Task, so releasing the same handle twice fails the second time.
  if (Dnn().tasks.erase(taskHandle) == 0) return HB_DNN_INVALID_TASK_HANDLE;
  return 0;
}

}  // extern "C"

namespace hbmedia_test {

int LiveDnnPackages() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return static_cast<int>(Dnn().packages.size());
}

int LiveDnnTasks() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return static_cast<int>(Dnn().tasks.size());
}

void ForceEmptyModelNameList(bool on) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Dnn().emptyNameList = on;
}

// Turning capture off drops the earlier copy; turning it on keeps any earlier copy until the next
// run replaces it.
void KeepInferInput(bool on) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Dnn().keepInput = on;
  if (!on) Dnn().lastInput.clear();
}

// Returns a copy, so later runs do not change the caller's vector.
std::vector<uint8_t> LastInferInput() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return Dnn().lastInput;
}

}  // namespace hbmedia_test
