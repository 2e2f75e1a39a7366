#ifndef WENKM_PACKET_TYPE_H
#define WENKM_PACKET_TYPE_H

/* Framing of every device protocol: an 8-byte head, then type-length-value items
 * (type u8, value length u32 big-endian, value). Numbers in values are big-endian;
 * texts carry their terminating zero byte. */

#include <stdint.h>

#include "wenkm_types.h"

#define PACKET_HEAD_SIZE 8
#define PACKET_ITEM_HEAD_SIZE 5 /* type byte and value length */

extern const unsigned char PacketDefaultHead[PACKET_HEAD_SIZE];

typedef enum tagFRAME_TYPE {
    FRAME_TYPE_DEFAULT = 0,
    FRAME_TYPE_BEGIN = 0,
    FRAME_TYPE_PACKET_SEQUENCE = 1,
    FRAME_TYPE_VENDER_STRING = 2,
    FRAME_TYPE_SERIAL_NUMBER = 3,
    FRAME_TYPE_LIB_VERSION = 4,
    FRAME_TYPE_CHECKSUM = 5,
    FRAME_TYPE_IMAGE_PARAMETERS = 6,
    FRAME_TYPE_IMAGE_CHECKSUM = 7,
    FRAME_TYPE_DEVICE_RUN_DURATION = 8,
    FRAME_TYPE_APP_RUN_DURATION = 9,
    FRAME_TYPE_DEVICE_TYPE = 10,
    FRAME_TYPE_DEVICE_STATUS = 11,
    FRAME_TYPE_SOFTWARE_VERSION = 12,
    FRAME_TYPE_DEVICE_IP = 13,
    FRAME_TYPE_CAMERA_CORRECTION = 14,
    FRAME_TYPE_RELATED_DEVICES = 15,
    FRAME_TYPE_DEVICE_LOCATION = 16,
    FRAME_TYPE_DEVICE_EXTRA_INFORMATION = 17,
    FRAME_TYPE_DEVICE_TIMESTAMP = 18,
    FRAME_TYPE_NETWORK_DELAY = 19,
    FRAME_TYPE_CHANNEL_DIRECTION = 20,
    FRAME_TYPE_FEATURE_STATUS = 21,
    FRAME_TYPE_EMM_STATUS = 22,
    FRAME_TYPE_LOG_LEVEL = 23,
    FRAME_TYPE_REALTIME_TARGET_INFORMATION = 24,
    FRAME_TYPE_IMAGE_DATA = 25,
    FRAME_TYPE_REGION = 26,
    FRAME_TYPE_RESERVED_1B = 27,
    FRAME_TYPE_RESERVED_1C = 28,
    FRAME_TYPE_RESERVED_1D = 29,
    FRAME_TYPE_RESERVED_1E = 30,
    FRAME_TYPE_COMMON_RESPONSE = 31,
    FRAME_TYPE_COMMAND_CONTROL_DEVICE = 32,
    FRAME_TYPE_COMMAND_SOFTWARE_VERSION = 33,
    FRAME_TYPE_COMMAND_LOG = 34,
    FRAME_TYPE_COMMAND_CAMERA_CORRECTION = 35,
    FRAME_TYPE_COMMAND_LED = 36,
    FRAME_TYPE_COMMAND_REALTIME_IMAGE = 37,
    FRAME_TYPE_COMMAND_GET_DEVICE_INFORMATION = 38,
    FRAME_TYPE_COMMAND_SET_RELATED_DEVICE = 39,
    FRAME_TYPE_COMMAND_SET_DEVICE_LOCATION = 40,
    FRAME_TYPE_COMMAND_SET_EXTRA_INFORMATION = 41,
    FRAME_TYPE_COMMAND_SET_TIME = 42,
    FRAME_TYPE_COMMAND_REMOTE_SHELL = 43,
    FRAME_TYPE_COMMAND_FEATURE = 44,
    FRAME_TYPE_COMMAND_CONTROL_MODE = 45,
    FRAME_TYPE_COMMAND_SET_REGION = 46,
    FRAME_TYPE_KEY_VALUE_PAIR = 47,
    FRAME_TYPE_KEY_VALUE_ACK = 48,
    FRAME_TYPE_COMMAND_REALTIME_OBJECT = 49,
    FRAME_TYPE_OBJECT_PARAMETERS = 50,
    FRAME_TYPE_END = 51
} FRAME_TYPE;

/* Decoder: Buffer at the item's type byte, BufferSize the bytes from there to the end
 * of the received data, Value/ValueSize the output and its capacity, TLVSize the
 * item's size (value length + 5). 0, 38 for null arguments, 46 for an item that runs
 * past BufferSize or does not fit Value. */
typedef int (*AnalysisPacketInfo)(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);

/* Encoder: writes the item at Buffer (BufferSize bytes of room) from Para (ParaSize
 * bytes for items 47 and 48); returns the bytes written, 0 when nothing was. */
typedef int (*SetPacketInfo)(char* Buffer, int BufferSize, void* Para, int ParaSize);

/* Records of the items beyond those of wenkm_types.h; a variable-length text is held
 * as its size (with the terminator, set by the encoder) and a pointer to it. */
typedef struct tagCameraCorrectionInfo {
    uint32_t TimeLow;
    uint32_t TimeHigh;
    uint32_t FileSize;
    uint32_t FileNameSize;
    char* FileName;
} CameraCorrectionInfo;

typedef struct tagRelatedDeviceInfo {
    uint8_t DeviceConnectionStatus;
    uint8_t DeviceType;
    uint32_t IPAddressSize;
    char* IPAddress;
    uint32_t SerialNumberSize;
    char* SerialNumber;
} RelatedDeviceInfo;

typedef struct tagDeviceExtraInformationInfo {
    uint32_t SerialNumberSize;
    char* SerialNumber;
} DeviceExtraInformationInfo;

typedef struct tagDevicedTimestampInfo {
    uint32_t TimeLow;
    uint32_t TimeHigh;
} DevicedTimestampInfo;

typedef struct tagNetworkDelayInfo {
    uint16_t AverageDelay;
    uint16_t MedianDelay;
    uint16_t MaxDelay;
    uint16_t MaxDelayTimeMsec;
    uint32_t TimeLow;
    uint32_t TimeHigh;
} NetworkDelayInfo;

typedef struct tagFeatureStatusInfo {
    uint8_t FeatureType;
    uint8_t FeatureStatus;
    uint16_t FeatureParameter;
} FeatureStatusInfo;

typedef struct tagPeripheralRegisterInfo {
    uint8_t PeripheralType;
    uint32_t RegisterSize;
    char* Register;
} PeripheralRegisterInfo;

typedef struct tagControlDeviceInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
} ControlDeviceInfo;

typedef struct tagControlSoftwareInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t FileNameSize;
    char* FileName;
    uint32_t DataSize;
    char* Data;
} ControlSoftwareInfo;

typedef struct tagControlCameraCorrectionInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t FileNameSize;
    char* FileName;
    uint32_t DataSize;
    char* Data;
} ControlCameraCorrectionInfo;

/* LedType is fourth here and last on the wire. */
typedef struct tagControlLedInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint8_t LedType;
    uint8_t LedR;
    uint8_t LedG;
    uint8_t LedB;
    uint8_t LedAlwaysOff;
    uint8_t LedAlwaysOn;
    uint8_t LedEverySecond1;
    uint8_t LedEverySecond3;
} ControlLedInfo;

typedef struct tagControlDeviceInformationInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t DataSize;
    char* Data;
} ControlDeviceInformationInfo;

typedef struct tagControlRelatedDeviceInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint8_t DeviceType;
    uint32_t IPAddress;
    uint32_t DeviceSerialNumberSize;
    char* DeviceSerialNumber;
} ControlRelatedDeviceInfo;

typedef struct tagControlDeviceLocationInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint8_t DeviceLocation;
} ControlDeviceLocationInfo;

typedef struct tagControlExtraInformationInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t ExtraInformationSize;
    char* ExtraInformation;
} ControlExtraInformationInfo;

typedef struct tagControlDateTimeInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t TimeLow;
    uint32_t TimeHigh;
} ControlDateTimeInfo;

typedef struct tagControlRemoteShellInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint32_t ShellSize;
    char* Shell;
} ControlRemoteShellInfo;

typedef struct tagControlFeatureInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint8_t Status;
    uint32_t ChildrenHeight;
} ControlFeatureInfo;

typedef struct tagControlDevicModeInfo {
    uint8_t CommandType;
    uint8_t ControlType;
    uint8_t Response;
    uint8_t DevicMode;
} ControlDevicModeInfo;

/* Big-endian numbers: nothing happens for a null source or destination. */
void GetUint32Value(const char* Source, uint32_t* Value);
void GetUint16Value(const char* Source, uint16_t* Value);
void SetUint32(char* Destination, uint32_t Value);
void SetUint16(char* Destination, uint16_t Value);

#endif /* WENKM_PACKET_TYPE_H */
