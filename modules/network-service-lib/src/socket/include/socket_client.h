#ifndef WENKM_SOCKET_CLIENT_H
#define WENKM_SOCKET_CLIENT_H

/* The list of outgoing connections, keyed by the peer's IPv4 text. No lock: its
 * callers keep an entry from being removed while another thread walks the list. */

#include "socket_types.h"

int SocketInitClientHead(ClientInfoListHead* Head);

/* Adds or updates the entry of IpAddress. 38 for a null head or address, 1 for an
 * address text of 40 characters or more, 32 when the entry cannot be allocated, the
 * hook's code when the hook fails (the entry is then not added). */
int SocketAddClientToList(ClientInfoListHead* Head, const char* IpAddress, int ClientSocketFd, MallocInfoHeadFunc Func);
int SocketFindClientList(const ClientInfoListHead* Head, const char* IpAddress, ClientInfoList** ClientInfo);
int SocketClientExist(const ClientInfoListHead* Head, const char* IpAddress);
int SockeRemoveClientFromList(ClientInfoListHead* Head, const char* IpAddress);
int SockeRemoveClientByClientInfo(ClientInfoListHead* Head, ClientInfoList* ClientInfo);
int SockeRemoveAllClientFromList(ClientInfoListHead* Head);
int SocketUnInitClientHead(ClientInfoListHead* Head);
int SocketShowClientList(const ClientInfoListHead* Head);

#endif /* WENKM_SOCKET_CLIENT_H */
