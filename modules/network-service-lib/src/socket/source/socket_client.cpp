/*
 * Keeps a doubly linked list of client entries keyed by IP address text, under a
 * ClientInfoListHead that tracks the first and last entry and a count. Entries are heap-allocated
 * and owned by the list. Removal unlinks an entry, frees its InfoHead and RcvBuffer, closes its
 * descriptor if positive, and frees the entry. SocketInitClientHead must run before any other call
 * on a head, and no function here locks, so callers must serialise access.
 */
#include "socket_client.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "socket_log.h"

namespace {

bool SameAddress(const ClientInfoList* entry, const char* IpAddress) {
    // Bounded compare: stored addresses hold at most SOCKET_IP_ADDRESS_SIZE-1 characters, and
    // longer inputs are refused when added.
    return std::strncmp(entry->ServerIP, IpAddress, SOCKET_IP_ADDRESS_SIZE) == 0;
}

// Repoints the neighbours, or Head's first/last pointers at either end, then clears the entry's
// own links; ClientNumber is left to the caller.
void Unlink(ClientInfoListHead* Head, ClientInfoList* entry) {
    if (entry->Prev != nullptr) {
        entry->Prev->Next = entry->Next;
    } else {
        Head->ListFirst = entry->Next;
    }
    if (entry->Next != nullptr) {
        entry->Next->Prev = entry->Prev;
    } else {
        Head->ListTail = entry->Prev;
    }
    entry->Prev = nullptr;
    entry->Next = nullptr;
}

void Release(ClientInfoList* entry) {
    std::free(entry->InfoHead);
    std::free(entry->RcvBuffer);
    // Descriptor 0 is treated as unset and is never closed.
    if (entry->ClientSocketFd > 0) {
        close(entry->ClientSocketFd);
    }
    std::free(entry);
}

}  // namespace

// A null Head is ignored and still reports SOCKET_OK.
int SocketInitClientHead(ClientInfoListHead* Head) {
    if (Head != nullptr) {
        Head->ClientNumber = 0;
        Head->ListFirst = nullptr;
        Head->ListTail = nullptr;
    }
    return SOCKET_OK;
}

// An address already in the list gets no new entry. The existing entry takes ClientSocketFd, its
// previous positive descriptor is closed unless it is the same one, and ClientNumber stays
// unchanged.
int SocketAddClientToList(ClientInfoListHead* Head, const char* IpAddress, int ClientSocketFd,
                          MallocInfoHeadFunc Func) {
    if (Head == nullptr || IpAddress == nullptr) {
        return SOCKET_POINT_NULL;
    }
    if (strnlen(IpAddress, SOCKET_IP_ADDRESS_SIZE) >= SOCKET_IP_ADDRESS_SIZE) {
        SOCKET_LOG("Ip address is too long, socket fd %d\n", ClientSocketFd);
        return SOCKET_IP_ADDRESS_VALID;
    }
    for (ClientInfoList* entry = Head->ListFirst; entry != nullptr; entry = entry->Next) {
        if (SameAddress(entry, IpAddress)) {
            if (entry->ClientSocketFd != ClientSocketFd) {
                if (entry->ClientSocketFd > 0) {
                    close(entry->ClientSocketFd);
                }
                entry->ClientSocketFd = ClientSocketFd;
            }
            return SOCKET_OK;
        }
    }
    ClientInfoList* entry = static_cast<ClientInfoList*>(std::calloc(1, sizeof(ClientInfoList)));
    if (entry == nullptr) {
        return SOCKET_MALLOC_FAILED;
    }
    entry->ClientSocketFd = ClientSocketFd;
    // calloc zeroed the buffer and at most SIZE-1 bytes are copied, so ServerIP is always
    // terminated.
    std::strncpy(entry->ServerIP, IpAddress, SOCKET_IP_ADDRESS_SIZE - 1);
    // Func may attach InfoHead and RcvBuffer to the entry. If it fails, whatever it attached is
    // freed, but ClientSocketFd is left open for the caller.
    if (Func != nullptr) {
        int rc = Func(entry);
        if (rc != SOCKET_OK) {
            // An entry without its head record is of no use to the protocol.
            SOCKET_LOG("Malloc client info head failed, ip %s, socket fd %d, Ret %d\n", IpAddress, ClientSocketFd, rc);
            std::free(entry->InfoHead);
            std::free(entry->RcvBuffer);
            std::free(entry);
            return rc;
        }
    }
    // New entries go at the tail, so forward walks see clients in arrival order.
    entry->Prev = Head->ListTail;
    entry->Next = nullptr;
    if (Head->ListTail != nullptr) {
        Head->ListTail->Next = entry;
    } else {
        Head->ListFirst = entry;
    }
    Head->ListTail = entry;
    Head->ClientNumber += 1;
    return SOCKET_OK;
}

// A null IpAddress is not an error: it yields SOCKET_OK with a null result, the same as an address
// not in the list.
int SocketFindClientList(const ClientInfoListHead* Head, const char* IpAddress, ClientInfoList** ClientInfo) {
    if (Head == nullptr || ClientInfo == nullptr) {
        return SOCKET_POINT_NULL;
    }
    *ClientInfo = nullptr;
    if (IpAddress == nullptr) {
        return SOCKET_OK;
    }
    for (ClientInfoList* entry = Head->ListFirst; entry != nullptr; entry = entry->Next) {
        if (SameAddress(entry, IpAddress)) {
            *ClientInfo = entry;
            break;
        }
    }
    return SOCKET_OK;
}

// Returns 1 or 0, and a null Head also gives 0.
int SocketClientExist(const ClientInfoListHead* Head, const char* IpAddress) {
    ClientInfoList* entry = nullptr;
    if (SocketFindClientList(Head, IpAddress, &entry) != SOCKET_OK) {
        return 0;
    }
    return entry != nullptr ? 1 : 0;
}

// Removing an address not in the list does nothing and returns SOCKET_OK.
int SockeRemoveClientFromList(ClientInfoListHead* Head, const char* IpAddress) {
    if (Head == nullptr) {
        return SOCKET_POINT_NULL;
    }
    ClientInfoList* entry = nullptr;
    SocketFindClientList(Head, IpAddress, &entry);
    if (entry == nullptr) {
        return SOCKET_OK;
    }
    return SockeRemoveClientByClientInfo(Head, entry);
}

// ClientInfo must belong to this Head's list, because Unlink trusts its links and the count is
// decremented without a check.
int SockeRemoveClientByClientInfo(ClientInfoListHead* Head, ClientInfoList* ClientInfo) {
    if (Head == nullptr || ClientInfo == nullptr) {
        return SOCKET_POINT_NULL;
    }
    Unlink(Head, ClientInfo);
    Head->ClientNumber -= 1;
    Release(ClientInfo);
    return SOCKET_OK;
}

int SockeRemoveAllClientFromList(ClientInfoListHead* Head) {
    if (Head == nullptr) {
        return SOCKET_POINT_NULL;
    }
    // Each Next is saved before Release frees the entry; entries are not unlinked one by one
    // because the head is reset afterwards.
    ClientInfoList* entry = Head->ListFirst;
    while (entry != nullptr) {
        ClientInfoList* next = entry->Next;
        Release(entry);
        entry = next;
    }
    Head->ClientNumber = 0;
    Head->ListFirst = nullptr;
    Head->ListTail = nullptr;
    return SOCKET_OK;
}

int SocketUnInitClientHead(ClientInfoListHead* Head) { return SockeRemoveAllClientFromList(Head); }

int SocketShowClientList(const ClientInfoListHead* Head) {
    if (Head == nullptr) {
        return SOCKET_POINT_NULL;
    }
    SOCKET_LOG("Socket client number %d\n", Head->ClientNumber);
    for (const ClientInfoList* entry = Head->ListFirst; entry != nullptr; entry = entry->Next) {
        SOCKET_LOG("Socket client ip address %s, socket fd %d\n", entry->ServerIP, entry->ClientSocketFd);
    }
    if (Head->ListFirst != nullptr) {
        SOCKET_LOG("First Socket client ip address %s, socket fd %d\n", Head->ListFirst->ServerIP,
                   Head->ListFirst->ClientSocketFd);
    }
    if (Head->ListTail != nullptr) {
        SOCKET_LOG("Last Socket client ip address %s, socket fd %d\n", Head->ListTail->ServerIP,
                   Head->ListTail->ClientSocketFd);
    }
    // The backward walk from the tail lets a log reader check that the Prev links match the
    // forward order.
    for (const ClientInfoList* entry = Head->ListTail; entry != nullptr; entry = entry->Prev) {
        SOCKET_LOG("Socket client ip address %s, socket fd %d\n", entry->ServerIP, entry->ClientSocketFd);
    }
    return SOCKET_OK;
}
