/*
 * Manages a fixed table of SOCKET_MAX_CLIENT_NUMBER client slots for one listening socket. Two
 * index-linked lists run through the slots, the free list (FirstFree/LastFree) and the used list
 * (FirstUse/LastUse), both ended by SOCKET_INDEX_NONE. Adding or removing a client is a
 * constant-time move between the lists, while lookups walk the used list. Call SocketFDInit once
 * on a new table, then AddServerSocket marks it in use and AddClientSocket and RemoveClientSocket
 * manage clients. RemoveServerSocket or SocketFDUnInit closes everything and rebuilds the free
 * list.
 */
#include "socket_fd.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "socket_buffer.h"
#include "socket_log.h"

namespace {

// Every link is checked with this before it is used as an array index.
bool ValidIndex(int index) { return index >= 0 && index < SOCKET_MAX_CLIENT_NUMBER; }

// Closes a positive descriptor and frees the buffer. It also lets the table's FreeProtocolData
// hook release what ProtocolData holds before the block itself is freed.
void ReleaseSlot(ServerSocketFDInfo* Table, ClientSocketFDInfo* slot) {
    if (slot->SocketFd > 0) {
        close(slot->SocketFd);
    }
    FreeClientSocketBuffer(slot);
    if (slot->ProtocolData != nullptr) {
        if (Table->FreeProtocolData != nullptr) {
            Table->FreeProtocolData(slot);
        }
        std::free(slot->ProtocolData);
        slot->ProtocolData = nullptr;
    }
}

}  // namespace

// Zeroes the whole table first, so buffer and ProtocolData pointers start null and the CloseFlag 0
// pass releases nothing.
int SocketFDInit(ServerSocketFDInfo* Table) {
    if (Table == nullptr) {
        return SOCKET_POINT_NULL;
    }
    std::memset(Table, 0, sizeof(*Table));
    return ClientSocketFDInit(Table, 0);
}

// With CloseFlag set, every in-use slot is released and the listening descriptor is closed first.
// Either way, the table returns to idle with all slots on the free list in index order.
int ClientSocketFDInit(ServerSocketFDInfo* Table, int CloseFlag) {
    if (Table == nullptr) {
        return SOCKET_POINT_NULL;
    }
    for (int index = 0; index < SOCKET_MAX_CLIENT_NUMBER; ++index) {
        ClientSocketFDInfo* slot = &Table->SocketInfo[index];
        if (CloseFlag && slot->UseFlag == SOCKET_FD_USE) {
            ReleaseSlot(Table, slot);
        }
        slot->SocketFd = 0;
        slot->ProtocolData = nullptr;
        slot->UseFlag = SOCKET_FD_NO_USE;
        // Chains each slot to its neighbours, and the two ends are fixed below. With 4 slots the
        // free list is 0→1→2→3, and slot 0's PreIndex -1 and slot 3's NextIndex 4 are replaced by
        // SOCKET_INDEX_NONE.
        slot->NextIndex = index + 1;
        slot->PreIndex = index - 1;
    }
    if (CloseFlag && Table->ServerSocketFd > 0) {
        close(Table->ServerSocketFd);
    }
    Table->ServerSocketFd = 0;
    Table->MaxSocketFd = 0;
    Table->UseFlag = SOCKET_FD_NO_USE;
    Table->Port = 0;
    Table->ClientNum = 0;
    Table->FirstFree = 0;
    Table->LastFree = SOCKET_MAX_CLIENT_NUMBER - 1;
    Table->SocketInfo[0].PreIndex = SOCKET_INDEX_NONE;
    Table->SocketInfo[SOCKET_MAX_CLIENT_NUMBER - 1].NextIndex = SOCKET_INDEX_NONE;
    Table->FirstUse = SOCKET_INDEX_NONE;
    Table->LastUse = SOCKET_INDEX_NONE;
    return SOCKET_OK;
}

int SocketFDUnInit(ServerSocketFDInfo* Table) {
    if (Table == nullptr) {
        return SOCKET_POINT_NULL;
    }
    // Only a table marked in use is torn down, so a second call closes nothing again.
    if (Table->UseFlag == SOCKET_FD_USE) {
        return ClientSocketFDInit(Table, 1);
    }
    return SOCKET_OK;
}

int AddServerSocket(ServerSocketFDInfo* Table, int ServerSocketFd, int Port) {
    if (Table == nullptr) {
        return SOCKET_POINT_NULL;
    }
    // Re-adding the same descriptor and port does nothing, while any other pair first tears down
    // the current server and all its clients.
    if (Table->UseFlag == SOCKET_FD_USE) {
        if (Table->ServerSocketFd == ServerSocketFd && Table->Port == Port) {
            return SOCKET_OK;
        }
        ClientSocketFDInit(Table, 1);
    }
    Table->ServerSocketFd = ServerSocketFd;
    // MaxSocketFd starts at the listening descriptor and only grows as clients are added.
    Table->MaxSocketFd = ServerSocketFd;
    Table->UseFlag = SOCKET_FD_USE;
    Table->Port = Port;
    Table->ClientNum = 0;
    return SOCKET_OK;
}

int RemoveServerSocket(ServerSocketFDInfo* Table) {
    if (Table == nullptr) {
        return SOCKET_POINT_NULL;
    }
    return ClientSocketFDInit(Table, 1);
}

ClientSocketFDInfo* AddClientSocket(ServerSocketFDInfo* Table, int ClientSocketFd) {
    // A full table has no valid FirstFree, so nullptr is returned with nothing changed.
    if (Table == nullptr || !ValidIndex(Table->FirstFree)) {
        return nullptr;
    }
    const int index = Table->FirstFree;
    ClientSocketFDInfo* slot = &Table->SocketInfo[index];
    // The receive buffer first: a slot without one is not handed out.
    if (MallocClientSocketBuffer(slot) != SOCKET_OK) {
        SOCKET_LOG("Malloc client buffer failed, client fd %d\n", ClientSocketFd);
        return nullptr;
    }
    slot->SocketFd = ClientSocketFd;
    slot->UseFlag = SOCKET_FD_USE;

    // Pops the slot off the head of the free list; emptying the free list also sets LastFree to
    // none.
    Table->FirstFree = slot->NextIndex;
    if (Table->FirstFree == SOCKET_INDEX_NONE) {
        Table->LastFree = SOCKET_INDEX_NONE;
    } else {
        Table->SocketInfo[Table->FirstFree].PreIndex = SOCKET_INDEX_NONE;
    }

    // Appends to the used list's tail, keeping the used list in arrival order.
    slot->PreIndex = Table->LastUse;
    slot->NextIndex = SOCKET_INDEX_NONE;
    if (ValidIndex(Table->LastUse)) {
        Table->SocketInfo[Table->LastUse].NextIndex = index;
    } else {
        Table->FirstUse = index;
    }
    Table->LastUse = index;
    Table->ClientNum += 1;
    // RemoveClientSocket never lowers this, so it may still name a descriptor that has been
    // removed.
    if (ClientSocketFd > Table->MaxSocketFd) {
        Table->MaxSocketFd = ClientSocketFd;
    }
    return slot;
}

// Linear walk of the used list; the guard stops it after SOCKET_MAX_CLIENT_NUMBER steps even if
// the links form a cycle.
int SearchSocketIndex(ServerSocketFDInfo* Table, int ClientSocketFd) {
    if (Table == nullptr) {
        return SOCKET_INDEX_NONE;
    }
    int guard = 0;
    for (int index = Table->FirstUse; ValidIndex(index) && guard < SOCKET_MAX_CLIENT_NUMBER;
         index = Table->SocketInfo[index].NextIndex, ++guard) {
        const ClientSocketFDInfo& slot = Table->SocketInfo[index];
        if (slot.UseFlag == SOCKET_FD_USE && slot.SocketFd == ClientSocketFd) {
            return index;
        }
    }
    return SOCKET_INDEX_NONE;
}

// The caller keeps ClientSocketFd, which is not closed here; the slot moves to the free list's
// tail and its buffer is freed.
int RemoveClientSocket(ServerSocketFDInfo* Table, int ClientSocketFd) {
    if (Table == nullptr) {
        return SOCKET_SERVER_SOCEKT_NO_EXIST;
    }
    if (Table->ClientNum <= 0) {
        return SOCKET_CLIENT_SOCEKT_NO_EXIST;
    }
    const int index = SearchSocketIndex(Table, ClientSocketFd);
    if (!ValidIndex(index)) {
        return SOCKET_CLIENT_SOCEKT_NO_EXIST;
    }
    ClientSocketFDInfo* slot = &Table->SocketInfo[index];
    slot->SocketFd = 0;
    slot->UseFlag = SOCKET_FD_NO_USE;

    // Unlink from the used list.
    if (ValidIndex(slot->PreIndex)) {
        Table->SocketInfo[slot->PreIndex].NextIndex = slot->NextIndex;
    } else {
        Table->FirstUse = slot->NextIndex;
    }
    if (ValidIndex(slot->NextIndex)) {
        Table->SocketInfo[slot->NextIndex].PreIndex = slot->PreIndex;
    } else {
        Table->LastUse = slot->PreIndex;
    }

    // Append at the free list's tail.
    slot->PreIndex = Table->LastFree;
    slot->NextIndex = SOCKET_INDEX_NONE;
    if (ValidIndex(Table->LastFree)) {
        Table->SocketInfo[Table->LastFree].NextIndex = index;
    } else {
        Table->FirstFree = index;
    }
    Table->LastFree = index;
    Table->ClientNum -= 1;
    FreeClientSocketBuffer(slot);
    return SOCKET_OK;
}

// Appends one pollfd per client after the *Count entries already filled, such as the listening
// socket at index 0, and advances *Count. All clients must fit: Capacity 10 with *Count 1 accepts
// up to 9 clients, while 10 returns SOCKET_BUFFER_NO_ENOUGH. With no clients, it returns
// SOCKET_CLIENT_SOCEKT_NO_EXIST before Fds is checked.
int GetPollFdsByServerSocket(ServerSocketFDInfo* Table, struct pollfd* Fds, int Capacity, int* Count, short Events) {
    if (Table == nullptr) {
        return SOCKET_SERVER_SOCEKT_NO_EXIST;
    }
    if (Table->ClientNum <= 0) {
        return SOCKET_CLIENT_SOCEKT_NO_EXIST;
    }
    if (Fds == nullptr || Count == nullptr) {
        return SOCKET_POINT_NULL;
    }
    if (*Count < 0 || Capacity - *Count < Table->ClientNum) {
        return SOCKET_BUFFER_NO_ENOUGH;
    }
    int n = *Count;
    int guard = 0;
    for (int index = Table->FirstUse; ValidIndex(index) && guard < SOCKET_MAX_CLIENT_NUMBER && n < Capacity;
         index = Table->SocketInfo[index].NextIndex, ++guard) {
        Fds[n].fd = Table->SocketInfo[index].SocketFd;
        Fds[n].events = Events;
        Fds[n].revents = 0;
        ++n;
    }
    *Count = n;
    return SOCKET_OK;
}

// A null MaxSocketFd is skipped and still reports SOCKET_OK.
int GetMaxFdByServerSocket(ServerSocketFDInfo* Table, int* MaxSocketFd) {
    if (Table == nullptr) {
        return SOCKET_SERVER_SOCEKT_NO_EXIST;
    }
    if (MaxSocketFd != nullptr) {
        *MaxSocketFd = Table->MaxSocketFd;
    }
    return SOCKET_OK;
}

// Gives 0 both for a null table and for an idle one, since initialisation sets ServerSocketFd to
// 0.
int SocketGetServerSocketFD(ServerSocketFDInfo* Table) { return Table == nullptr ? 0 : Table->ServerSocketFd; }

// Returns null when the table is null or empty, or when no used slot holds that descriptor.
ClientSocketFDInfo* SocketGetClientFDInfo(ServerSocketFDInfo* Table, int ClientSocketFd) {
    if (Table == nullptr || Table->ClientNum <= 0) {
        return nullptr;
    }
    const int index = SearchSocketIndex(Table, ClientSocketFd);
    return ValidIndex(index) ? &Table->SocketInfo[index] : nullptr;
}

// Logs the free list with each slot's links; the guard caps the walk at one pass over the table.
void ShowClientFreeSocket(ServerSocketFDInfo* Table) {
    if (Table == nullptr) {
        return;
    }
    int guard = 0;
    for (int index = Table->FirstFree; ValidIndex(index) && guard < SOCKET_MAX_CLIENT_NUMBER;
         index = Table->SocketInfo[index].NextIndex, ++guard) {
        SOCKET_LOG("Client free index %d, Pre %d, Next %d\n", index, Table->SocketInfo[index].PreIndex,
                   Table->SocketInfo[index].NextIndex);
    }
    SOCKET_LOG("First free %d, Last free %d\n", Table->FirstFree, Table->LastFree);
}

// Prints nothing unless a server is registered on the table.
void ShowClientUseSocket(ServerSocketFDInfo* Table) {
    if (Table == nullptr || Table->UseFlag != SOCKET_FD_USE) {
        return;
    }
    int guard = 0;
    for (int index = Table->FirstUse; ValidIndex(index) && guard < SOCKET_MAX_CLIENT_NUMBER;
         index = Table->SocketInfo[index].NextIndex, ++guard) {
        const ClientSocketFDInfo& slot = Table->SocketInfo[index];
        SOCKET_LOG("Client use index %d, client fd is %d, Pre %d, Next %d\n", index, slot.SocketFd, slot.PreIndex,
                   slot.NextIndex);
    }
    SOCKET_LOG("Client number %d, first use %d, last use %d\n", Table->ClientNum, Table->FirstUse, Table->LastUse);
}

void ShowServerSocket(ServerSocketFDInfo* Table) {
    if (Table == nullptr) {
        return;
    }
    SOCKET_LOG("Socket fd %d, client free index %d\n", Table->ServerSocketFd, Table->FirstFree);
}
