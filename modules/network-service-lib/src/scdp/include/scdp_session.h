#ifndef WENKM_SCDP_SESSION_H
#define WENKM_SCDP_SESSION_H

/* Control sessions: the control server (one listening socket, up to 1,024 clients,
 * served by the control and discovery proxy thread) and the control client list (one
 * connection per peer address, under a lock), whose sends with acknowledgement wait
 * up to 10 s for one receive of at most 1,000 bytes. */

#include <poll.h>

#include "scdp_protocol.h"
#include "socket_types.h"

#define SCDP_REPLY_RECEIVE_SIZE 1000
#define SCDP_REPLY_WAIT_MS 10000

/* 1 server, 2 client; any other value does nothing. 0, 32. */
int SCDPInit(int Module);
int SCDPUnInit(void);

int SCDPServerCreateSession(const char* ServerIP, int Port);
int SCDPServerCloseSession(void);
int SCDPServerAddClient(int ServerSocketFd, int ClientSocketFd);
int SCDPServerRemoveClient(int ClientSocketFd);
int SCDPServerGetSocketFD(int* ServerSocketFd);
int SCDPServerGetMaxSocketFD(int* MaxSocketFd);
int SCDPServeretFdSet(struct pollfd* Fds, int Capacity, int* Count, short Events);
ServerSocketFDInfo* SCDPServerGetSocketFDInfo(void);
int SCDPServerShowClient(void);

int SCDPClientConnectSession(const char* ServerIPAddress, int Port);
int SCDPClientExist(const char* ServerIPAddress);
void SCDPClientCloseSession(const char* ServerIPAddress);
int SCDPClientGetSocketFD(const char* ServerIP, int* ClientSocketFD);
/* Sends the value and waits for the acknowledgement: 0 with ACK pointing into the
 * client's acknowledgement buffer, 50 no session, 26 the request went out in part (the
 * session is closed), 27 no reply in time, 36 the peer closed (session closed), 52, or
 * the analysis's code. */
int SCDPClientSendCtrl(const CtrlMsgPara* Msg, CtrlACKMsgPara* ACK);
int SCDPClientSendCtrlWithoutACK(const CtrlMsgPara* Msg);
void SCDPCloseAllSession(void);
/* Removes every client session (the server stays). */
void SCDPCloseAllClients(void);

/* The reply wait in milliseconds (SCDP_REPLY_WAIT_MS); 0 or less restores it. For tests. */
void SCDPSetReplyWaitMs(int Milliseconds);

#endif /* WENKM_SCDP_SESSION_H */
