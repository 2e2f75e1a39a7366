#ifndef WENKM_SDDP_PROTOCOL_H
#define WENKM_SDDP_PROTOCOL_H

/* Device discovery packets: head, device type item (offset 8), address item (offset
 * 14) and sequence item (offset 63), 72 bytes; request and answer alike. Device type 4
 * is a request, 1 or 2 an answer. */

#include "wenkm_types.h"

#define SDDP_PACKET_SIZE 72
#define SDDP_DATAGRAM_SIZE 100

int SDDPPackageDiscoveryPacket(char* Buffer, int BufferSize, int* PacketSize);
int SDDPPackageDiscoveryAckPacket(char* Buffer, int BufferSize, int* PacketSize);
/* One received datagram: 0 or the decoding's code (46 for one cut short). */
int SDDPAnalysisPacket(const char* Buffer, int BufferSize);
int SDDPReceiveDiscoveryPacketProcess(void);
int SDDPReceiveDiscoveryAckPacketProcess(int DeviceType, const char* Buffer, int BufferSize);
int SDDPCheckReplyAck(void);
void SDDPClearReplyAck(void);

#endif /* WENKM_SDDP_PROTOCOL_H */
