#ifndef WENKM_STOP_PROTOCOL_H
#define WENKM_STOP_PROTOCOL_H

/* Object streaming packets and their parser: image streaming's core with object
 * lists. A control packet is the packet head and one item 49; an object packet the
 * head, one item 50 (the 52-byte ObjectHeadPara) and ObjectSize bytes of object data:
 * ObjectSize + 65 bytes. */

#include "packet_type.h"
#include "stream_core.h"

typedef enum tagOBJECT_COMMAND_TYPE {
    OBJECT_COMMAND_TYPE_UNDEFINE = STREAM_COMMAND_TYPE_UNDEFINE,
    OBJECT_COMMAND_TYPE_REQUERY = STREAM_COMMAND_TYPE_REQUERY,
    OBJECT_COMMAND_TYPE_ACK = STREAM_COMMAND_TYPE_ACK
} OBJECT_COMMAND_TYPE;

typedef enum tagOBJECT_COMMAND {
    OBJECT_COMMAND_UNDEFINE = STREAM_COMMAND_UNDEFINE,
    OBJECT_COMMAND_START = STREAM_COMMAND_START,
    OBJECT_COMMAND_STOP = STREAM_COMMAND_STOP
} OBJECT_COMMAND;

typedef StreamClientData STOPClientData;

#define STOP_OBJECT_PACKET_HEAD_SIZE (PACKET_HEAD_SIZE + PACKET_ITEM_HEAD_SIZE + 52) /* 65 */

extern const StreamProtocol g_STOPProtocol;

/* The request a CtrlObjectInfo carries. */
StreamRequest STOPRequestOf(const CtrlObjectInfo* CtrlInfo);

int STOPPackageCtrlImagePacket(const CtrlObjectInfo* ObjectInfo, char* DstBuffer, int DstBufferSize, int* PacketSize);
int STOPPackageImagePacket(const STOPClientData* ClientData, char* DstBuffer, int DstBufferSize);
/* One received chunk; on the client side (server descriptor 0) a stated size above
 * STREAM_MAX_DATA_SIZE gives 44: the caller drops the connection. */
int STOPAnalysisPacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize);
int STOPCtrlObjectPacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                                int BufferSize);
int STOPRequeryCtrlPacketProcess(CtrlObjectInfo* CtrlInfo, int ServerType, STOPClientData* ClientData);
int STOPObjectPacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                            int BufferSize);
int STOPRecvRemainderImagePacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                                 int BufferSize);

#endif /* WENKM_STOP_PROTOCOL_H */
