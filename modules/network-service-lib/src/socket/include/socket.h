#ifndef WENKM_SOCKET_H
#define WENKM_SOCKET_H

/* TCP and UDP sockets of the library's protocols. */

#include <netinet/in.h>

#include "socket_types.h"

int SetSocketNonblocking(int SockFd);
int CloseSocket(int SockFd);
int CreateSocket(int Domain, int Type, int Protocol, int* ResultSockFd);
int GetIpV4SockAddrInfo(const char* ServerIP, int Port, struct sockaddr_in* ServerAddr);

/* Connects a non-blocking TCP socket and waits for the outcome: 0 with the
 * descriptor stored, else the code (a refusal 21, a time-out 4); a failed socket is
 * closed. */
int TCPConnectServer(const char* ServerIP, int Port, int* ResultSockFd);

/* Waits (poll, 5 rounds of 300 ms) for a non-blocking connect in progress; 0 when
 * connected. */
int ProcConnectFailed(int SockFd, const struct sockaddr_in* ServerAddr);
int ConnectInProcess(int SockFd, const struct sockaddr_in* ServerAddr, int Times);

int CreateServerSocket(int Domain, int Type, int Protocol, int* ResultSockFd);
int SetListenSocketReuseable(int Sock);
int SocketSetKeepAlive(int ServerSockFd);

#define SOCKET_OPTION_BLOCKING 2
#define SOCKET_OPTION_KEEPALIVE 4
int TCPServerInit(const char* ServerIP, int Port, int* ResultSockFd, int Option);

int BroadcastServerInit(int Port, int* ResultSockFd);
int BroadcastConnectServerInit(int Port, int* ResultSockFd);

/* The IPv4 address of the network interface (default "eth0") as a host-order
 * integer, or -1. */
int GetLocalIPAddress(void);

/* The interface that the address and broadcast queries use; null or "" restores
 * "eth0". Names longer than the system allows are refused with 1. */
int SocketSetInterfaceName(const char* Name);
/* Copies the interface name into Name (Size bytes); 38 for a null buffer. */
int SocketGetInterfaceName(char* Name, int Size);

/* The broadcast address as a setting: dotted IPv4 text, used in place of the
 * interface's; null or "" restores the query of the interface. 1 for text that is not
 * an address. */
int SocketSetBroadcastAddress(const char* Address);

/* The broadcast address that discovery sends to: the setting, else the interface's
 * (SIOCGIFBRDADDR, asked on SocketFd). 0, 45 when the interface has none, 38 for a
 * null result. */
int SocketGetBroadcastAddress(int SocketFd, struct in_addr* Address);

#endif /* WENKM_SOCKET_H */
