#ifndef WENKM_TRANSACTION_COMMON_H
#define WENKM_TRANSACTION_COMMON_H

/* The machinery of the command records: building a request, asking a peer, reading a
 * reply, writing a responder's reply. Every reply reader works on the received value
 * alone (Ack, AckSize bytes), never reads past it and never writes past an output. */

#include <stdint.h>

#include <string>

#include "wenkm_transaction_types.h"

#define WENK_REQUEST_HEAD_SIZE 12
#define WENK_REPLY_HEAD_SIZE 16

/* Sends a request of the command with its data and waits for the reply: 0 with the
 * reply value copied into *Reply; 66 for an address of 40 characters or more (nothing
 * sent); else the control protocol's code. */
int WenkAsk(const char* IPAddress, uint32_t CommandType, const std::string& Data, std::string* Reply);

/* ReturnCode of a reply of at least Min bytes, else 11. */
int WenkReadCode(const char* Ack, int AckSize, int Min, int* ReturnCode);
/* Count 32-bit values from reply byte 16 (Min = 16 + 4 * Count), written when the
 * ReturnCode is 0 or Always is set; the result is 11 or the ReturnCode. */
int WenkReadValues(const char* Ack, int AckSize, int Count, bool Always, uint32_t* Values);
/* A length-prefixed byte reply (length at byte 16, bytes from byte 20): 11 when the
 * stated length is more than arrived; ReturnCode when not 0; a length of 0 leaves the
 * output alone; otherwise min(length, Capacity) bytes are copied (ClearCapacity: the
 * output is cleared over Capacity first) and *Copied set; 0. */
int WenkReadBytes(const char* Ack, int AckSize, unsigned char* Out, unsigned Capacity, bool ClearCapacity,
                  unsigned* Copied);
/* Eight 16-bit values from byte 16 (replies of commands 400, 402, 403). */
int WenkReadStations(const char* Ack, int AckSize, int16_t* Values);

/* Writes a reply (head and Data) into the callback's reply buffer: 0, or 44 when it
 * does not fit (nothing is sent then). */
int WenkWriteReply(ACKMsgPara* Reply, uint32_t CommandType, int Result, const std::string& Data);

/* A request without data (or with one value) whose reply carries one 32-bit value,
 * written only when the ReturnCode is 0 (Always: whatever it is). */
int WenkAskValue(const char* IPAddress, uint32_t CommandType, const std::string& Data, bool Always, uint32_t* Value);
/* A request whose reply carries no data: 11 or the ReturnCode. */
int WenkAskCode(const char* IPAddress, uint32_t CommandType, const std::string& Data);
/* The request data of one 32-bit value. */
std::string WenkValue(uint32_t Value);

void WenkPutU32(std::string* Out, uint32_t Value);
void WenkPutU16(std::string* Out, uint16_t Value);

#endif /* WENKM_TRANSACTION_COMMON_H */
