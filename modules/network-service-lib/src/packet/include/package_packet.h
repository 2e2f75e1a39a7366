/*
 * Declares the encoding side of the item protocol in packet_type.h: the SetPacketHandler table for
 * dispatch by item type, one encoder per item that can also be called directly, the counter the
 * sequence items draw on, and the identity texts. A packet is built by writing the head with
 * SetPacketDefaultHead, then writing each item at Buffer advanced by the bytes already written,
 * with BufferSize reduced by the same amount. An encoder returns 0 when its item does not fit, so
 * a caller that adds up the returns must treat 0 as a stop, not as an empty item.
 */
#ifndef WENKM_PACKAGE_PACKET_H
#define WENKM_PACKAGE_PACKET_H

/* Encoders of the packet items, indexed by item type (entries 25 to 30 and 46 are
 * null), the packet sequence counter and the identity texts. An encoder writes
 * nothing and returns 0 when Buffer is null or BufferSize has no room for the item;
 * bytes that an item carries but does not fill are written as 0. */

#include <stdint.h>

#include "packet_type.h"

/* The table has FRAME_TYPE_END (51) entries, so a type must be below 51 before it indexes the
   table, and a null entry must be tested for before any call. */
extern const SetPacketInfo SetPacketHandler[FRAME_TYPE_END];

/* Texts go on the wire with their terminating zero, so an eight-character text such as the serial
   number makes a 9-byte value and, with the 5-byte item head, a 14-byte item. */
extern const char DefaultVenderName[];  /* "Tovrane" */
extern const char DefaultSeralNumber[]; /* "00000001" */
extern const char WENKMVersion[];       /* "2.1.213002" */

/* The counter of the sequence items (1 at load; the next item carries it plus 1). */
uint32_t PacketSequenceGet(void);
/* Replaces the shared counter; by the rule above, after PacketSequenceSet(0) the next sequence
   item carries 1. */
void PacketSequenceSet(uint32_t Value);

/* Writes the 8 bytes of PacketDefaultHead, so it returns 8, or 0 when BufferSize is below 8. */
int SetPacketDefaultHead(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketSequence(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketVender(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketSerialNumber(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketLibVersion(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketCheckSum(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketImagePara(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketImageCheckSum(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceRunDuration(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketAppRunDuration(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceType(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceStatus(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketSoftwareVersion(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketIPInfo(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketCameraCorrection(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketRelatedDevices(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceLocation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceExtraInformation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketDeviceTimestamp(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketNetworkDelay(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketChannelDirection(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketFeatureStatus(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketEmmStatus(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketLogLevel(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketRealtimeTargetInformation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketCommonResponse(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlDevice(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlSoftwareVersion(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlLog(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlCameraCorrection(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlLed(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketCtrlImage(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlDeviceInformation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlRelatedDevice(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlDeviceLocation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlExtraInformation(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlSetTime(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlRemoteShell(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlFeature(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketControlMode(char* Buffer, int BufferSize, void* Para, int ParaSize);
/* Items 47 and 48 are the ones whose value size comes from ParaSize rather than from the item's
   fixed layout. */
int SetPacketKeyValue(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketKeyValueACK(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketCtrlObject(char* Buffer, int BufferSize, void* Para, int ParaSize);
int SetPacketObectPara(char* Buffer, int BufferSize, void* Para, int ParaSize);

#endif /* WENKM_PACKAGE_PACKET_H */
