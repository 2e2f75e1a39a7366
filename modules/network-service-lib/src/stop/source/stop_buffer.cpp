/*
 * Forwards the object ring's allocate, free, write and read calls to the stream core. Only write
 * and read pass g_STOPProtocol, which carries the object head size and the offset of the size
 * field.
 */
#include "stop_buffer.h"

#include "stop_protocol.h"

int STOPMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ObjectNumber) {
    return StreamMallocServerData(ServerSocket, ObjectNumber);
}

int STOPFreeServerData(ServerSocketFDInfo* ServerSocket) { return StreamFreeServerData(ServerSocket); }

void STOPFreeProtocolData(ClientSocketFDInfo* Slot) { StreamFreeProtocolData(Slot); }

int STOPWriteServerData(ServerSocketFDInfo* ServerSocket, const ObjectHeadPara* MsgPara, const char* ObjectBuffer,
                        int ObjectBufferSize) {
    return StreamWriteServerData(&g_STOPProtocol, ServerSocket, MsgPara, ObjectBuffer, ObjectBufferSize);
}

// Fills the slot from the ring position the stream core tracks for it.
int STOPReadServerData(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot) {
    return StreamReadServerData(&g_STOPProtocol, ServerSocket, Slot);
}
