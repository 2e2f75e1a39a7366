/*
 * Declares an image server's ring of slots in terms of the shared streaming core: its flags and
 * info types are aliases of the core's stream types. The functions take a server's socket table,
 * or one client slot, for allocating and filling the ring, reading a slot's next image, and
 * freeing ring or per-slot protocol data.
 */
#ifndef WENKM_STIP_BUFFER_H
#define WENKM_STIP_BUFFER_H

/* The image servers' rings of slots. */

#include "stream_core.h"

typedef enum tagSTIP_SERVER_IMAGE_BUFFER_FLAG {
    STIP_SERVER_BUFFER_FLAG_UNDEFINE = STREAM_BUFFER_FLAG_UNDEFINE,
    STIP_SERVER_BUFFER_READ = STREAM_BUFFER_READ,
    STIP_SERVER_BUFFER_WRITE = STREAM_BUFFER_WRITE,
    STIP_SERVER_BUFFER_FLAG_END = STREAM_BUFFER_FLAG_END
} STIP_SERVER_IMAGE_BUFFER_FLAG;

typedef StreamBufferInfo ImageBufferInfo;
typedef StreamServerDataInfo STIPServerDataInfo;

#define STIP_LMRT_IMAGE_NUMBER 4
#define STIP_HQB_IMAGE_NUMBER 12

int STIPMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ImageNumber);
int STIPFreeServerData(ServerSocketFDInfo* ServerSocket);
void STIPFreeProtocolData(ClientSocketFDInfo* Slot);
int STIPWriteServerData(ServerSocketFDInfo* ServerSocket, const ImageInfo* ImagePara, const char* ImageBuffer,
                        int ImageBufferSize);
int STIPReadServerData(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot);

#endif /* WENKM_STIP_BUFFER_H */
