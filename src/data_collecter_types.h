#pragma once
// The records callers hand to the recorder. The file format itself (sizes, offsets,
// tags and record kinds) is in data_file_format.h, shared with the reader.

#include <cstdint>

#include "data_file_format.h"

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
