#ifndef WENKM_RECEIVE_PACKET_H
#define WENKM_RECEIVE_PACKET_H

/* Receiving on the library's sockets: the receive pass over a server's clients is in
 * socket_proxy.h (RecvProcess); here the one-shot broadcast receive. */

/* Waits once (10 s and 5 ms) for a datagram on SocketFd and receives it into Buffer
 * (cleared first): 0, 27 when none came, 52 when the wait failed. The broadcast
 * address is read first (SocketGetBroadcastAddress); when it cannot be, 45 is
 * returned and the socket stays open (its owner still uses the number). */
int BroadCastReceiveProcess(int SocketFd, int Port, char* Buffer, int BufferSize);

#endif /* WENKM_RECEIVE_PACKET_H */
