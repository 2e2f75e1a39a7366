// Neural-network accelerator library of the X3 board as the detector uses it: model packages,
// tensor properties, cached accelerator memory and synchronous inference tasks.
//
// On this machine the library is a stand-in. "model.bin" is a container of our own
// (include/dnn_model_file.h) holding one model of one of three kinds:
//   replay  stored raw output tensors, handed back in turn (starting over after the last);
//   marker  a classical detector of the synthetic scenes' filled class-coloured boxes, which
//           writes its boxes in the detector's output layout (cells × (5 + classes) floats);
//   onnx    an ONNX network run by OpenCV's DNN module.
// hbDNNInfer runs the model at once on the calling thread: it reads input 0 and writes every
// output into its buffer, never beyond the buffer's memSize; hbDNNWaitTaskDone then only
// reports the task's result. Every package has its own state, so packages may be used from
// different threads at the same time; one package is used by one thread at a time.
// Every function returns 0 on success and a negative code on failure.
#ifndef PALK_X3_HB_DNN_H
#define PALK_X3_HB_DNN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the accelerator library.
#define HB_DNN_INVALID_ARGUMENT (-6000001)      // null pointer, bad index or count
#define HB_DNN_INVALID_MODEL (-6000002)         // model file damaged, truncated or of another layout
#define HB_DNN_OPEN_FILE_FAILED (-6000003)      // model file cannot be read
#define HB_DNN_INVALID_PACKED_HANDLE (-6000004) // not a live package
#define HB_DNN_INVALID_HANDLE (-6000005)        // not a model of a live package
#define HB_DNN_INVALID_TASK_HANDLE (-6000006)   // not a live task
#define HB_DNN_INVALID_MEMORY (-6000007)        // memory that is not a live allocation (or too small)
#define HB_DNN_OUT_OF_MEMORY (-6000008)
#define HB_DNN_RUN_FAILED (-6000009)            // the network could not be run
#define HB_DNN_MODEL_NOT_FOUND (-6000010)       // no model of that name in the package

#define HB_DNN_TENSOR_MAX_DIMENSIONS 8

typedef void *hbPackedDNNHandle_t;  // a loaded package
typedef void *hbDNNHandle_t;        // one model of a package
typedef void *hbDNNTaskHandle_t;    // one inference run

// Tensor layouts.
#define HB_DNN_LAYOUT_NHWC 0
#define HB_DNN_LAYOUT_NCHW 2

// Tensor element types: an 8-bit image of three channels in red-green-blue order, and (this
// stand-in's own) 32-bit floats.
#define HB_DNN_IMG_TYPE_RGB 4
#define HB_DNN_TENSOR_TYPE_F32 14

// hbSysFlushMem flags.
#define HB_SYS_MEM_CACHE_INVALIDATE 1  // make the accelerator's writes visible to the CPU
#define HB_SYS_MEM_CACHE_CLEAN 2       // make the CPU's writes visible to the accelerator

typedef struct {
  uint64_t phyAddr;
  void *virAddr;
  uint32_t memSize;
} hbSysMem;

typedef struct {
  int32_t dimensionSize[HB_DNN_TENSOR_MAX_DIMENSIONS];
  int32_t numDimensions;
} hbDNNTensorShape;

typedef struct {
  hbDNNTensorShape validShape;
  hbDNNTensorShape alignedShape;
  int32_t tensorLayout;   // HB_DNN_LAYOUT_...
  int32_t tensorType;     // HB_DNN_IMG_TYPE_RGB or HB_DNN_TENSOR_TYPE_F32
  int32_t alignedByteSize;
} hbDNNTensorProperties;

typedef struct {
  hbSysMem sysMem[4];  // only the first is used
  hbDNNTensorProperties properties;
} hbDNNTensor;

typedef struct {
  int32_t bpuCoreId;
  int32_t dspCoreId;
  int32_t priority;
  int32_t more;
  int32_t reserved1;
  int32_t reserved2;
  int32_t reserved3;
  int32_t reserved4;
} hbDNNInferCtrlParam;

// Loads the model files (the stand-in takes exactly one) into a new package.
int32_t hbDNNInitializeFromFiles(hbPackedDNNHandle_t *packedDNNHandle, const char **modelFileNames,
                                 int32_t modelFileCount);
// The package's model names; the list stays valid until hbDNNRelease.
int32_t hbDNNGetModelNameList(const char ***modelNameList, int32_t *modelNameCount,
                              hbPackedDNNHandle_t packedDNNHandle);
int32_t hbDNNGetModelHandle(hbDNNHandle_t *dnnHandle, hbPackedDNNHandle_t packedDNNHandle,
                            const char *modelName);
int32_t hbDNNGetInputCount(int32_t *inputCount, hbDNNHandle_t dnnHandle);
int32_t hbDNNGetOutputCount(int32_t *outputCount, hbDNNHandle_t dnnHandle);
int32_t hbDNNGetInputTensorProperties(hbDNNTensorProperties *properties, hbDNNHandle_t dnnHandle,
                                      int32_t inputIndex);
int32_t hbDNNGetOutputTensorProperties(hbDNNTensorProperties *properties, hbDNNHandle_t dnnHandle,
                                       int32_t outputIndex);
// Releases a package; its model handles and name list become invalid.
int32_t hbDNNRelease(hbPackedDNNHandle_t packedDNNHandle);

// Cached memory shared with the accelerator (phyAddr equals the CPU's address here).
int32_t hbSysAllocCachedMem(hbSysMem *mem, uint32_t size);
int32_t hbSysFreeMem(hbSysMem *mem);
// Refuses memory that is not a live allocation.
int32_t hbSysFlushMem(hbSysMem *mem, int32_t flag);

// Runs the model on input[0] and writes (*output)[0 .. output count − 1]. The control
// parameters are accepted and not read.
int32_t hbDNNInfer(hbDNNTaskHandle_t *taskHandle, hbDNNTensor **output, const hbDNNTensor *input,
                   hbDNNHandle_t dnnHandle, hbDNNInferCtrlParam *inferCtrlParam);
int32_t hbDNNWaitTaskDone(hbDNNTaskHandle_t taskHandle, int32_t timeout);
int32_t hbDNNReleaseTask(hbDNNTaskHandle_t taskHandle);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // PALK_X3_HB_DNN_H
