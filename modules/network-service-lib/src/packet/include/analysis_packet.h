/*
 * Declares the decoder table and the item decoders. Every decoder shares one signature: it reads
 * an item from Buffer and writes its value into Value of ValueSize bytes. It then reports through
 * TLVSize how many bytes the item took, so a parser can step from item to item.
 */
#ifndef WENKM_ANALYSIS_PACKET_H
#define WENKM_ANALYSIS_PACKET_H

/* Decoders of the packet items, indexed by item type (entries 25 to 30 and 46 are
 * null). Every decoder checks the item against BufferSize before it reads, and every
 * copy against ValueSize; a failure gives 46 (WENKM_SNE_PACKET_FAILED). */

#include "packet_type.h"

/* Entries are reached by item type, so a caller has to test for the null entries before calling
   one. */
extern const AnalysisPacketInfo AnalysisPacketHandler[FRAME_TYPE_END];

/* The eight bytes found where a head was expected, for the protocols' head lines
 * (0 for those beyond BufferSize). */
void PacketHeadBytes(const char* Buffer, int BufferSize, unsigned Bytes[8]);

/* The 8-byte head: 0 (TLVSize 8 when given), 46 below 8 bytes, 47 for a wrong byte. */
int CheckPacketDefaultHead(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* Counting sequence as 1, the declaration order meets the item numbers given in wenkm_types.h:
   image parameters at 6, IP information at 13, image control at 37, object control at 49 and
   object parameters at 50. */
int GetPacketSequence(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketVender(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketSerialNumber(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketLibVersion(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketCheckSum(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* The image head is 28 bytes, so a ValueSize below 28 gives 46. */
int GetPacketImagePara(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketImageCheckSum(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceRunDuration(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketAppRunDuration(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceType(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceStatus(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketSoftwareVersion(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketIPInfo(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketCameraCorrection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketRelatedDevices(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceLocation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceExtraInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketDeviceTimestamp(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketNetworkDelay(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketChannelDirection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketFeatureStatus(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketEmmStatus(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketLogLevel(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* This is the last item before the gap: 25 to 30 have no decoder, and the control items start at
   31 with the common response. */
int GetPacketRealtimeTargetInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketCommonResponse(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlDevice(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlSoftwareVersion(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlLog(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlCameraCorrection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlLed(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* Item 37's CtrlImageInfo is 2+2+4+4+2+2+1+3 = 20 bytes. */
int GetPacketCtrlImage(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlDeviceInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlRelatedDevice(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlDeviceLocation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlExtraInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlSetTime(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlRemoteShell(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketControlFeature(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* Mode is 45. Item 46 has no decoder, and the key items follow at 47 and 48. */
int GetPacketControlMode(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketKeyValue(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketKeyACKValue(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
/* The object control's CtrlObjectInfo is 2+2+4+4 = 12 bytes. The ObjectHeadPara of item 50 heads
   each object record. */
int GetPacketCtrlObject(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);
int GetPacketObjectPara(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize);

#endif /* WENKM_ANALYSIS_PACKET_H */
