#pragma once
// The recorder's data file ("DAT" file): written by DataCollecter, read by the data-file
// reader (tools/datafile). Both take every size, offset, tag and record kind from here.
//
//   0    header (208 bytes): magic "qelvohdr", version "20220704", total length, two
//        64-byte model names, reserved (zero), record count, index offset
//   208  records back to back: a 24-byte record header (main type, sub type, reserved,
//        time in ms since the epoch, payload length, reserved), then the payload
//   ...  the index (time and file offset of each record header, 16 bytes per record)
//   ...  the end tag "qelvomar"
// Every number is stored big-endian. A file whose close did not complete keeps zero in
// its total length and index offset; its records can still be walked from 208.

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

// Tags (8 bytes each on disk, without the terminating zero of these texts).
constexpr uint64_t SARN_TAG_SIZE = 8;
constexpr char SARN_FILE_MAGIC[] = "qelvohdr";
constexpr char SARN_FILE_VERSION[] = "20220704";
constexpr char SARN_FILE_END_TAG[] = "qelvomar";

// File header.
constexpr uint64_t SARN_FILE_HEADER_SIZE = 208;
constexpr uint64_t SARN_FILE_MAGIC_OFFSET = 0;
constexpr uint64_t SARN_FILE_VERSION_OFFSET = 8;
constexpr uint64_t SARN_FILE_TOTAL_LENGTH_OFFSET = 16;
constexpr uint32_t SARN_MODEL_NAME_SIZE = 64;
constexpr uint64_t SARN_FILE_MODEL_NAME_OFFSET[2] = {24, 88};
constexpr uint64_t SARN_FILE_RESERVED_OFFSET = 152;
constexpr uint64_t SARN_FILE_RESERVED_SIZE = 40;
constexpr uint64_t SARN_FILE_RECORD_COUNT_OFFSET = 192;
constexpr uint64_t SARN_FILE_INDEX_OFFSET_OFFSET = 200;

// Record header and index entry.
constexpr uint64_t SARN_RECORD_HEADER_SIZE = 24;
constexpr uint64_t SARN_RECORD_MAIN_TYPE_OFFSET = 0;
constexpr uint64_t SARN_RECORD_SUB_TYPE_OFFSET = 2;
constexpr uint64_t SARN_RECORD_RESERVED1_OFFSET = 4;
constexpr uint64_t SARN_RECORD_TIME_OFFSET = 8;
constexpr uint64_t SARN_RECORD_LENGTH_OFFSET = 16;
constexpr uint64_t SARN_RECORD_RESERVED2_OFFSET = 20;
constexpr uint64_t SARN_RECORD_INDEX_SIZE = 16;

// Payloads: the fixed part of each kind (and the size of each entry after it).
constexpr uint64_t SARN_IMAGE_HEADER_SIZE = 56;            // then the image bytes
constexpr uint32_t SARN_ESCALATOR_WORK_STATUS_SIZE = 16;   // at most
constexpr uint64_t SARN_TRACK_CONFIG_HEADER_SIZE = 8;      // then the configuration bytes
constexpr uint64_t SARN_TRACK_OBJECTS_HEADER_SIZE = 16;
constexpr uint64_t SARN_TRACK_OBJECT_SIZE = 48;
constexpr uint64_t SARN_DETECTIONS_HEADER_SIZE = 24;
constexpr uint64_t SARN_DETECTION_BOX_SIZE = 40;
constexpr uint64_t SARN_ALARM_INFO_SIZE = 64;
constexpr uint64_t SARN_REMOTE_OPERATION_SIZE = 32;
constexpr uint64_t SARN_ESCALATOR_OPERATION_SIZE = 8;
constexpr uint64_t SARN_TIMER_OPERATION_SIZE = 16;
constexpr uint64_t SARN_MONITOR_INPUT_SN_SIZE = 24;
