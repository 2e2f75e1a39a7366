/*
 * Allocates and frees client receive buffers through a replaceable allocator. The allocator is
 * held in an atomic, so it can be swapped while other threads allocate.
 */
#include "socket_buffer.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<SocketBufferAllocFunc> s_AllocFunc{&std::calloc};
}

SocketBufferAllocFunc SocketBufferSetAllocFunc(SocketBufferAllocFunc Func) {
    // Returns the previous allocator, and null restores std::calloc. Buffers are later released
    // with std::free, so a replacement must return memory that free accepts.
    return s_AllocFunc.exchange(Func != nullptr ? Func : &std::calloc);
}

void* SocketBufferAlloc(size_t Count, size_t Size) { return s_AllocFunc.load()(Count, Size); }

int MallocClientSocketBuffer(ClientSocketFDInfo* Slot) {
    if (Slot == nullptr) {
        return SOCKET_POINT_NULL;
    }
    // The new buffer is obtained before the old one is freed, so on failure the slot keeps its
    // previous buffer and sizes.
    char* buffer = static_cast<char*>(s_AllocFunc.load()(1, SOCKET_CLIENT_BUFFER_SIZE));
    if (buffer == nullptr) {
        return SOCKET_MALLOC_FAILED;
    }
    std::free(Slot->SocketBuffer);
    Slot->SocketBuffer = buffer;
    Slot->SocketBufferSize = SOCKET_CLIENT_BUFFER_SIZE;
    Slot->UseBufferLength = 0;
    return SOCKET_OK;
}

int FreeClientSocketBuffer(ClientSocketFDInfo* Slot) {
    if (Slot == nullptr) {
        return SOCKET_POINT_NULL;
    }
    std::free(Slot->SocketBuffer);
    Slot->SocketBuffer = nullptr;
    Slot->SocketBufferSize = 0;
    Slot->UseBufferLength = 0;
    return SOCKET_OK;
}
