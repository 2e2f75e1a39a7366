#ifndef WENKM_SOCKET_FD_H
#define WENKM_SOCKET_FD_H

/* The 1,024-slot client table of a listening server. Nothing here locks: one proxy
 * thread serves a table, the public calls touch it only at start and stop. */

#include <poll.h>

#include "socket_types.h"

int SocketFDInit(ServerSocketFDInfo* Table);
int ClientSocketFDInit(ServerSocketFDInfo* Table, int CloseFlag);
int SocketFDUnInit(ServerSocketFDInfo* Table);

int AddServerSocket(ServerSocketFDInfo* Table, int ServerSocketFd, int Port);
int RemoveServerSocket(ServerSocketFDInfo* Table);

/* The new slot, or null (null table, table full, receive buffer not allocated; the
 * table is then unchanged). The caller closes a connection it could not add. */
ClientSocketFDInfo* AddClientSocket(ServerSocketFDInfo* Table, int ClientSocketFd);
int SearchSocketIndex(ServerSocketFDInfo* Table, int ClientSocketFd);
int RemoveClientSocket(ServerSocketFDInfo* Table, int ClientSocketFd);

/* Appends one pollfd with `Events` per used slot, in used-list order, at
 * Fds[*Count] and advances *Count. 35 for a null table, 36 when it has no clients,
 * 44 when the array (Capacity entries) has no room for them all (nothing added),
 * 38 for a null array or count. */
int GetPollFdsByServerSocket(ServerSocketFDInfo* Table, struct pollfd* Fds, int Capacity, int* Count, short Events);

int GetMaxFdByServerSocket(ServerSocketFDInfo* Table, int* MaxSocketFd);
int SocketGetServerSocketFD(ServerSocketFDInfo* Table);
ClientSocketFDInfo* SocketGetClientFDInfo(ServerSocketFDInfo* Table, int ClientSocketFd);

void ShowClientFreeSocket(ServerSocketFDInfo* Table);
void ShowClientUseSocket(ServerSocketFDInfo* Table);
void ShowServerSocket(ServerSocketFDInfo* Table);

#endif /* WENKM_SOCKET_FD_H */
