/*
 * Declares the object server's ring of slots as STOP-named aliases of the stream core's buffer
 * flags, info types and procedures. STOP_OBJECT_NUMBER is the ring size. The write and read calls
 * work on the ring held by a ServerSocketFDInfo.
 */
#ifndef WENKM_STOP_BUFFER_H
#define WENKM_STOP_BUFFER_H

/* The object server's ring of slots (the image ring's procedures). */

#include "stream_core.h"

/* Each enumerator equals its stream-core counterpart, so flag values pass between the two layers
   unchanged. */
typedef enum tagSTOP_SERVER_IMAGE_BUFFER_FLAG {
    STOP_SERVER_BUFFER_FLAG_UNDEFINE = STREAM_BUFFER_FLAG_UNDEFINE,
    STOP_SERVER_BUFFER_READ = STREAM_BUFFER_READ,
    STOP_SERVER_BUFFER_WRITE = STREAM_BUFFER_WRITE,
    STOP_SERVER_BUFFER_FLAG_END = STREAM_BUFFER_FLAG_END
} STOP_SERVER_IMAGE_BUFFER_FLAG;

typedef StreamBufferInfo ObjectBufferInfo;
typedef StreamServerDataInfo STOPServerDataInfo;

/* STOPInit passes this to StreamServerInit when it starts the server side (Module 1). */
#define STOP_OBJECT_NUMBER 4

int STOPMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ObjectNumber);
int STOPFreeServerData(ServerSocketFDInfo* ServerSocket);
void STOPFreeProtocolData(ClientSocketFDInfo* Slot);
int STOPWriteServerData(ServerSocketFDInfo* ServerSocket, const ObjectHeadPara* MsgPara, const char* ObjectBuffer,
                        int ObjectBufferSize);
int STOPReadServerData(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);

#endif /* WENKM_STOP_BUFFER_H */
