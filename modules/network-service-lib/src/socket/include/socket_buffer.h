#ifndef WENKM_SOCKET_BUFFER_H
#define WENKM_SOCKET_BUFFER_H

#include <stddef.h>

#include "socket_types.h"

/* A zeroed 76,800-byte receive buffer for the slot; 38 for a null slot, 32 when
 * it cannot be allocated. */
int MallocClientSocketBuffer(ClientSocketFDInfo* Slot);

/* Frees the slot's buffer; 38 for a null slot. */
int FreeClientSocketBuffer(ClientSocketFDInfo* Slot);

/* The allocation behind the receive buffers (calloc's form); null restores calloc.
 * Returns the previous one. Meant for tests. */
typedef void* (*SocketBufferAllocFunc)(size_t Count, size_t Size);
SocketBufferAllocFunc SocketBufferSetAllocFunc(SocketBufferAllocFunc Func);

/* A zeroed allocation through the same seam; the library's buffers whose size a peer
 * or a writer decides (ring slots, send copies, reassembly buffers) come from here and
 * are released with free. */
void* SocketBufferAlloc(size_t Count, size_t Size);

#endif /* WENKM_SOCKET_BUFFER_H */
