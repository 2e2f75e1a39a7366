// The detection network of one sensor channel on the board's accelerator.
//
// Init reads the model directory ("config.json" with the model file's MD5 and the per-class
// score and suppression thresholds, "model.bin" loaded by the accelerator library), allocates
// the accelerator buffers once and builds the anchor grid. Inference takes one 640 × 480
// blue-green-red frame, scales it into the top-left corner of input 0 (the rest of the input
// keeps the grey 114 that Init wrote), runs the network synchronously and appends the boxes
// that survive per-class suppression to the caller's list: heads, bodies, baby strollers and
// shoulder bags in that order, each class by descending confidence. Deinit releases what Init
// holds; it may be called more than once and after a failed Init.
//
// Threads: Init and Deinit run on the thread that sets up the pipeline's resources; after
// that one inference thread (the channel's executor) calls Inference. Classifiers of
// different channels share nothing but the read-only list of strides.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core/types.hpp>

#include "hb_dnn.h"
#include "osal/xxx_type_definitions.h"

typedef enum tagVrdImageType : uint32_t {
    eDIT_NONE = 0,
    eDIT_RGB = 1,
    eDIT_YUV_YUV444 = 2,
    eDIT_YUV_YUVY = 3,
    eDIT_YUV_UYVY = 4,
    eDIT_YUV_YUV422P = 5,
    eDIT_YUV_YU12 = 6,
    eDIT_YUV_YV12 = 7,
    eDIT_YUV_NV12 = 8,
    eDIT_YUV_NV21 = 9,
} VrdImageType;

enum VrdObjectType : uint32_t {
    eDOT_None = 0,
    eDOT_Head = 1,
    eDOT_Body = 2,
    eDOT_BabyStroller = 3,
    eDOT_ShoulderBag = 4,
    eDOT_Luggage = 5,
    eDOT_BackPack = 6,
    eDOT_Adult = 7,
    eDOT_Bottle = 8,
    eDOT_Child = 9,
    eDOT_Infant = 10,
    eDOT_SquatingPerson = 11,
    eDOT_CreepingPerson = 12,
    eDOT_Else = 32,
    eDOT_End = 33,
};

// A box's corners in frame pixels; Right and Bottom are coordinates, not sizes.
typedef struct tagVrdRect {
    int Left;
    int Top;
    int Right;
    int Bottom;
} VrdRect;

// One detection: Confidence is objectness × class score.
typedef struct tagVrdObjectInfo {
    VrdObjectType Type;
    double Confidence;
    VrdRect Rect;
} VrdObjectInfo;

// One cell of the anchor grid.
struct GridAndStride {
    int Grid0;   // column
    int Grid1;   // row
    int Stride;  // input pixels per cell
};

// A decoded box in frame pixels; Label is the class index 0 to 3.
struct HorizonXYXYObject {
    cv::Point2d TopLeft;
    cv::Point2d BottomRight;
    int Label;
    double Prob;
};

// A candidate of suppression: the box and its area (x1 − x0) × (y1 − y0).
struct HorizonNMSObject {
    HorizonXYXYObject Obj;
    double Area;
};

// Frees the buffers of the first min(TensorCount, FreeCount) tensors.
void FreeAll(std::vector<hbDNNTensor>& Tensors, int TensorCount, int FreeCount);

class HorizonDnnClassifier {
public:
    // Wall-clock time in microseconds (timing statistics); tests replace it.
    typedef std::function<uint64_t()> ClockFunction;

    HorizonDnnClassifier();
    ~HorizonDnnClassifier();

    // 0, or XXX_E_FAIL (−2147483648) with an error line; a failed Init holds nothing.
    XXX_RESULT Init(const char* ModelConfigPath, int ChannelIndex, int ImageWidth, int ImageHeight);
    // Releases what is still held; always 0.
    XXX_RESULT Deinit();

    // ImageData: Height rows of Width blue-green-red pixels without padding. FileName,
    // ImageType and ImageDataSize are not read, OutObjects is not written. 0, or XXX_E_FAIL
    // when the accelerator fails (ObjectInfoes then unchanged).
    XXX_RESULT Inference(const char* FileName, VrdImageType ImageType, const unsigned char* ImageData,
                         unsigned long ImageDataSize, int Width, int Height, std::vector<HorizonXYXYObject>& OutObjects,
                         std::vector<tagVrdObjectInfo>& ObjectInfoes);

    // Suppression of one class (consumes ClassProposals) and its helpers.
    static void NMS(std::vector<HorizonNMSObject>* ClassProposals, double IouThreshold,
                    std::vector<HorizonXYXYObject>* KeepClassProposals);
    static double CalculateInterArea(HorizonNMSObject Obj1, HorizonNMSObject Obj2);
    static bool SortFunc(HorizonNMSObject Obj1, HorizonNMSObject Obj2);
    static void ConvertOutputs(std::vector<HorizonXYXYObject> NMSClassProposals,
                               std::vector<tagVrdObjectInfo>& OutObjectInfoes);
    static double GetAvg(uint64_t* List, int Count);

    void SetClock(ClockFunction Clock) { m_Clock = std::move(Clock); }

private:
    friend class HorizonDnnClassifierTestAccess;
    static constexpr int kClassCount = 4;
    static constexpr int kValuesPerCell = 5 + kClassCount;
    static constexpr int kTimeRingSize = 256;

    XXX_RESULT ReadConfig(const char* ModelConfigFilePath, const char* ModelFilePath);
    void GenerateGridsAndStride(int ModelInputWidth, int ModelInputHeight, std::vector<int>& Strides,
                                std::vector<GridAndStride>& OutputGridStrides);
    void DecodeOutputs(int ImageWidth, int ImageHeight, const float* Inputs, std::vector<HorizonXYXYObject>& OutObjects,
                       std::vector<tagVrdObjectInfo>& OutObjectInfoes);
    void GenerateYoloxClassProposals(int ImageWidth, int ImageHeight, const float* Inputs);
    void MultiClassNMS(std::vector<HorizonXYXYObject>* NMSClassProposals);
    // Releases the buffers of the first FreeInputs inputs and FreeOutputs outputs and the
    // package, and forgets them.
    void Release(int FreeInputs, int FreeOutputs);
    void RecordTiming(uint64_t T1, uint64_t T2, uint64_t T3, uint64_t T4);

    int m_ChannelIndex;
    int m_ImageWidth;
    int m_ImageHeight;
    double m_ClassProbThreshold[kClassCount];
    double m_ClassIouThreshold[kClassCount];
    hbPackedDNNHandle_t m_PackedDnnHandle;
    hbDNNHandle_t m_DnnHandle;
    int m_InputCount;
    std::vector<hbDNNTensor> m_InputTensors;
    int m_OutputCount;
    std::vector<hbDNNTensor> m_OutputTensors;
    uint64_t m_MinInferenceTime;
    uint64_t m_MaxInferenceTime;
    uint32_t m_InferenceCount;
    uint64_t m_PreProcessTotalTimeList[kTimeRingSize];
    uint64_t m_InferenceTotalTimeList[kTimeRingSize];
    uint64_t m_PostProcessTotalTimeList[kTimeRingSize];
    std::vector<GridAndStride> m_GridStrides;
    double m_Scale;
    std::vector<std::vector<HorizonNMSObject>> m_PickedClassProposals;
    int m_ModelInputWidth;   // of input 0, for the row-by-row copy
    int m_ModelInputHeight;
    ClockFunction m_Clock;
};
