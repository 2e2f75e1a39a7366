#ifndef WENKM_STIP_PROTOCOL_H
#define WENKM_STIP_PROTOCOL_H

/* Image streaming packets and their parser. A control packet is the packet head and
 * one item 37; an image packet the head, one item 6 (the 28-byte image parameters)
 * and ImageSize bytes of image data: ImageSize + 41 bytes. */

#include <atomic>

#include "packet_type.h"
#include "stream_core.h"

typedef enum tagWENKM_IMAGE_TYPE {
    IMAGE_TYPE_UNDEFINE = 0,
    IMAGE_TYPE_LEFT_GRAY = 1,
    IMAGE_TYPE_RIGHT_GRAY = 2,
    IMAGE_TYPE_LEFT_COLOR = 3,
    IMAGE_TYPE_RIGHT_COLOR = 4,
    IMAGE_TYPE_DEPTH = 5,
    IMAGE_TYPE_END = 6
} WENKM_IMAGE_TYPE;

typedef enum tagIMAGE_COMMAND_TYPE {
    IMAGE_COMMAND_TYPE_UNDEFINE = STREAM_COMMAND_TYPE_UNDEFINE,
    IMAGE_COMMAND_TYPE_REQUERY = STREAM_COMMAND_TYPE_REQUERY,
    IMAGE_COMMAND_TYPE_ACK = STREAM_COMMAND_TYPE_ACK
} IMAGE_COMMAND_TYPE;

typedef enum tagIMAGE_COMMAND {
    IMAGE_COMMAND_UNDEFINE = STREAM_COMMAND_UNDEFINE,
    IMAGE_COMMAND_START = STREAM_COMMAND_START,
    IMAGE_COMMAND_STOP = STREAM_COMMAND_STOP
} IMAGE_COMMAND;

typedef StreamClientData STIPClientData;

#define STIP_IMAGE_PACKET_HEAD_SIZE (PACKET_HEAD_SIZE + PACKET_ITEM_HEAD_SIZE + 28) /* 41 */

/* The image protocol's place in the streaming core. */
extern const StreamProtocol g_STIPProtocol;

/* The parser's skip marking, shared by every thread that parses images. */
extern std::atomic<int> g_SkipFlag;
extern std::atomic<int> g_SkipCheckCount;

/* The request a CtrlImageInfo carries. */
StreamRequest STIPRequestOf(const CtrlImageInfo* CtrlInfo);

int STIPPackageCtrlImagePacket(const CtrlImageInfo* ImageInfo, char* DstBuffer, int DstBufferSize, int* PacketSize);
int STIPPackageImagePacket(const STIPClientData* ClientData, char* DstBuffer, int DstBufferSize);
int STIPAnalysisPacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize,
                       int StreamChannel);
int STIPCtrlImagePacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                               int BufferSize);
int STIPRequeryCtrlPacketProcess(CtrlImageInfo* CtrlInfo, int ServerType, STIPClientData* ClientData);
int STIPImagePacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize,
                           int StreamChannel, int SkipFlag);
int STIPRecvRemainderImagePacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                                 int BufferSize, int StreamChannel);

#endif /* WENKM_STIP_PROTOCOL_H */
