#ifndef WENKM_SEND_PACKET_H
#define WENKM_SEND_PACKET_H

/* Sending on the library's sockets. Every send goes through one replaceable function
 * (the send seam) with MSG_NOSIGNAL, so a closed peer never raises SIGPIPE in the
 * host and tests can cut sends where they choose. */

#include <stddef.h>
#include <sys/types.h>

#define SEND_PACKET_FRAGMENT_SIZE 1600000 /* larger buffers go out in pieces of this size */
#define SEND_PACKET_PARTIAL_RETRIES 3

/* The send seam (send(2)'s form); null restores send(2). Returns the previous one.
 * Meant for tests. */
typedef ssize_t (*SendPacketSendFunc)(int SocketFd, const void* Buffer, size_t Length, int Flags);
SendPacketSendFunc SendPacketSetSendFunc(SendPacketSendFunc Func);

/* One send through the seam, with MSG_NOSIGNAL added to Flags. */
ssize_t SendPacketRawSend(int SocketFd, const void* Buffer, size_t Length, int Flags);

/* One send of the buffer with up to three retries of a partial send. TotalSendSize
 * receives what went out. -1 from the first send: its mapped errno (EAGAIN 42),
 * nothing sent. A partial send retried three times, or EAGAIN on a retry: 0 with the
 * partial count; another failure on a retry: its code with the partial count. */
int SocketSendBuffer(int SocketFd, const char* Buffer, int BufferSize, int* TotalSendSize);

/* SocketSendBuffer in fragments of 1,600,000 bytes, each starting where the last
 * ended; the first failing fragment ends it with its code, a partial one with 0.
 * TotalSendSize receives the bytes of the whole buffer that went out. */
int SendPacketFragment(int SocketFd, const char* Buffer, int BufferSize, int* TotalSendSize);

/* For packets that keep a stream aligned only when they arrive whole (acknowledgements,
 * requests, raw frames): SendPacketFragment, then 0 when everything went out, the
 * send's code when nothing did (the packet may be sent again whole), and 26 when only
 * part of it did: the caller must drop the connection. */
int SendPacketWhole(int SocketFd, const char* Buffer, int BufferSize);

/* One datagram to the broadcast address (SocketGetBroadcastAddress) at Port, sent
 * again up to 3 times while it does not go out whole: 0, 46 when it never did. An
 * unreadable broadcast address gives 32 and leaves the socket open. */
int SendBroadCastPacket(int SocketFd, int Port, const char* Buffer, int BufferSize);

#endif /* WENKM_SEND_PACKET_H */
