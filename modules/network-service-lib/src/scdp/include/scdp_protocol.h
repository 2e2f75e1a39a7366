#ifndef WENKM_SCDP_PROTOCOL_H
#define WENKM_SCDP_PROTOCOL_H

/* The control protocol's packets: a control packet is the packet head and one item 47
 * (the control value), an acknowledgement the head and one item 48 (the reply value);
 * 13 + n bytes for a value of n bytes. Only the first item after the head is read.
 *
 * Two acknowledgement buffers, each 4,096 bytes and grown to a larger value's exact
 * size: the server path builds its replies in its own, and the client path copies
 * received acknowledgements into the other, whose pointer it hands to the requester.
 * Sends with acknowledgement are serialised (scdp_session), so the proxy thread never
 * touches the buffer a requester reads. */

#include "wenkm_types.h"

#define SCDP_ACK_BUFFER_SIZE 4096
#define SCDP_PACKET_HEAD_SIZE 13 /* packet head and item head */

typedef enum tagSCDP_MODULE {
    SCDP_MODULE_UNDEFINE = 0,
    SCDP_MODULE_SERVER = 1,
    SCDP_MODULE_CLIENT = 2,
    SCDP_MODULE_END = 3
} SCDP_MODULE;

typedef struct tagCtrlMsgFuncPara {
    void* UserData;
    RecvCtrlMsg Func;
} CtrlMsgFuncPara;

/* Allocates the acknowledgement buffers once (32 when they cannot be had) and clears
 * the callback; a repeated call keeps the buffers. */
int SCDPProtocolInit(void);
void SCDPProtocolUnInit(void);
int SCDPRegisterRecvCtrlMsg(RecvCtrlMsg Func, void* UserData);
int SCDPPackageKeyValuePacket(const char* Src, int SrcSize, char* Dst, int DstSize, int* PacketSize);
int SCDPPackageKeyValueACKPacket(const char* Src, int SrcSize, char* Dst, int DstSize, int* PacketSize);
/* One received packet: a control value goes to the callback (and its reply back on
 * ClientFd when it asks for one); an acknowledgement goes into the client's buffer and
 * ACKPara. 0, the head check's code, 49, 46 for a packet cut short (logged, nothing
 * answered), 32. */
int SCDPAnalysisPacket(int ClientFd, const char* Buffer, int BufferSize, CtrlACKMsgPara* ACKPara);
/* The server path: control values as above; acknowledgements, which nobody on the
 * server waits for, are dropped (the client's buffer stays the requester's). */
int SCDPServerAnalysisPacket(int ClientFd, const char* Buffer, int BufferSize);
/* Sends the reply value that lies at ACKBuffer + 13 (DataSize bytes). A reply that goes
 * out only in part gives 26: the caller drops the connection. */
int SCDPSendCtrlACKMsg(int SocketFd, char* ACKBuffer, int ACKBufferSize, int DataSize);
/* The client's acknowledgement buffer size (for tests). */
int SCDPACKBufferSize(void);

#endif /* WENKM_SCDP_PROTOCOL_H */
