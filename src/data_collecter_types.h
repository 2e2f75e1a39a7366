#pragma once
// Record kinds of the recorder's data files and the records callers hand to it.
//
// A data file: a 208-byte header ("qelvohdr", "20220704", total length, two
// 64-byte model names, reserved, record count, index offset), then records back
// to back from offset 208 (a 24-byte record header followed by the payload), the
// index (time and file offset, 16 bytes per record) and the end tag "qelvomar".
// Every number is stored big-endian; the writer emits the fields one by one.

#include <cstdint>

enum SarnMainDataType : int16_t {
    eMDT_Base = 0,
    eMDT_Extent = 1,
};

enum SarnBaseSubDataType : int16_t {
    eBSDT_LeftCorrectGrayImage = 0,
    eBSDT_RightCorrectGrayImage = 1,
    eBSDT_LeftCorrectYuvImage = 2,
    eBSDT_RightCorrectYuvImage = 3,
    eBSDT_LeftCorrectH264Image = 4,
    eBSDT_RightCorrectH264Image = 5,
    eBSDT_LeftCorrectRgbImage = 6,
    eBSDT_RightCorrectRgbImage = 7,
    eBSDT_DepthImage = 8,
    eBSDT_EscalatorWorkStatus = 9,
    eBSDT_ExtraRgbImage = 10,
    eBSDT_End = 11,
};

enum ExtentSubDataType : int16_t {
    eESDT_ObjectTrackConfig = 0,
    eESDT_ObjectTrackObjectInfo = 1,
    eESDT_DeepLearningObjectInfo = 2,
    eESDT_AlarmInfo = 3,
    eESDT_RemoteControlOperation = 4,
    eESDT_EscalatorOperation = 5,
    eESDT_TimerOperation = 6,
    eESDT_ObjectTrackMonitorInputSN = 7,
    eESDT_End = 8,
};

// Sizes on disk.
constexpr uint64_t SARN_FILE_HEADER_SIZE = 208;
constexpr uint64_t SARN_RECORD_HEADER_SIZE = 24;
constexpr uint64_t SARN_RECORD_INDEX_SIZE = 16;
constexpr uint64_t SARN_IMAGE_HEADER_SIZE = 56;
constexpr uint32_t SARN_MODEL_NAME_SIZE = 64;
constexpr uint32_t SARN_ESCALATOR_WORK_STATUS_SIZE = 16;
constexpr uint32_t SARN_CHANNEL_NUMBER = 4;

// One index entry: the record's time and the offset of its header in the file.
typedef struct tagSarnRecordIndex {
    uint64_t Time;
    uint64_t FileOffset;
} SarnRecordIndex;

// Shift added to the time of a channel's records (and, for channel 0, to the
// time that names a file).
typedef struct tagShiftTime {
    int32_t Sec;
    int32_t Usec;
} ShiftTime;

// One tracked object (48 bytes on disk).
typedef struct tagSarnObjectTrackObjectInfo {
    int64_t ObjectID;
    float X;
    float Y;
    float W;
    float H;
    double Vx;
    double Vy;
    int32_t ObjectHeight;
    int32_t ObjectType;
} SarnObjectTrackObjectInfo;

// One detection box (40 bytes on disk; Reserved is always written as zero).
typedef struct tagSarnDeepLearningObjectInfo {
    int32_t Left;
    int32_t Top;
    int32_t Right;
    int32_t Bottom;
    int32_t ObjectType;
    float Confidence;
    uint64_t Reserved[2];
} SarnDeepLearningObjectInfo;
