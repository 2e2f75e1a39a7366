/*
 * Declares the image layouts, object kinds and detection records of a one-channel image detector,
 * along with the classifier that produces them. Inference fills two lists: corner-point boxes with
 * an integer label and probability, and typed records with integer edges and a confidence.
 */
#pragma once
// Stand-in: the detector of one channel and its result records, as the frame pipeline
// calls them. Replaced by src/horizon_dnn_classifier.h.

#include <cstdint>
#include <vector>

#include <opencv2/core/types.hpp>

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

// Values 13 to 31 are unused, and eDOT_End is the highest value.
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

typedef struct tagVrdRect {
    int Left;
    int Top;
    int Right;
    int Bottom;
} VrdRect;

typedef struct tagVrdObjectInfo {
    VrdObjectType Type;
    double Confidence;
    VrdRect Rect;
} VrdObjectInfo;

// Corners are doubles and Label is a plain int, unlike VrdObjectInfo's typed kind and integer
// edges.
struct HorizonXYXYObject {
    cv::Point2d TopLeft;
    cv::Point2d BottomRight;
    int Label;
    double Prob;
};

class HorizonDnnClassifier {
public:
    HorizonDnnClassifier();
    ~HorizonDnnClassifier();
    // Takes a model configuration path, the channel, and the image size the detector is set up
    // for.
    XXX_RESULT Init(const char* ModelConfigPath, int ChannelIndex, int ImageWidth, int ImageHeight);
    XXX_RESULT Deinit();
    // 0, or the smallest 32-bit integer when the network run fails; detections are appended.
    XXX_RESULT Inference(const char* FileName, VrdImageType ImageType, const unsigned char* ImageData,
                         unsigned long ImageDataSize, int Width, int Height, std::vector<HorizonXYXYObject>& OutObjects,
                         std::vector<tagVrdObjectInfo>& ObjectInfoes);
};
