/*
 * Keeps the server side's ring of records and hands each client the next record to send. The
 * writer stores each record in the slot after the one written last, replacing that slot's buffer
 * only when it is too small. For each client, StreamReadServerData picks a slot, copies its record
 * into the client's own SendBuffer and counts the client as a reader of that slot. A slot's
 * ClientRead count, compared with ClientStartNumber, decides when ReadIndex moves on. WriteSerial,
 * compared with the client's ReadSerial, stops a client from taking the same write twice.
 */
#include "stip_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common_log.h"
#include "socket_buffer.h"
#include "stip_protocol.h"

namespace {

// NONE marks an index not yet set, a reader count with no reader, and a client's sizes before its
// first record.
constexpr uint32_t kNone = STREAM_INDEX_NONE;

// A reader count raised by one; none counts as 0.
void RaiseRead(uint32_t* count) { *count = (*count == kNone) ? 1 : *count + 1; }

// The ring lives in the table's ServerData; a null table gives null, which callers treat like a
// missing ring (54).
StreamServerDataInfo* RingOf(ServerSocketFDInfo* table) {
    return table == nullptr ? nullptr : static_cast<StreamServerDataInfo*>(table->ServerData);
}

}  // namespace

// With either size at NONE the client has no record yet, so it is never inside a packet. Otherwise
// it stays inside one until the head, the item head and DataValueSize head bytes are sent, and all
// the data bytes its copied head states. For example, a stated size of 1000 with AlreadySendSize
// at 600 keeps it inside.
bool StreamClientInPacket(const StreamProtocol* Protocol, const StreamClientData* Client) {
    if (Client->AlreadySendSize == kNone || Client->SendBufferSize == kNone) {
        return false;
    }
    const uint32_t head = PACKET_HEAD_SIZE + PACKET_ITEM_HEAD_SIZE + static_cast<uint32_t>(Protocol->DataValueSize);
    return Client->HeadSendSize < head || Client->AlreadySendSize < StreamDataSize(Protocol, &Client->ImagePara);
}

uint32_t StreamDataSize(const StreamProtocol* Protocol, const void* Head) {
    uint32_t size = 0;
    // memcpy reads the size whatever the alignment of SizeOffset.
    std::memcpy(&size, static_cast<const char*>(Head) + Protocol->SizeOffset, sizeof(size));
    return size;
}

int StreamCheckDataSize(const StreamProtocol* Protocol, const void* Head, int DataSize) {
    const uint32_t stated = StreamDataSize(Protocol, Head);
    // A negative DataSize is refused before the cast, where -1 would become 0xFFFFFFFF and could
    // match a stated size.
    if (DataSize < 0 || stated != static_cast<uint32_t>(DataSize)) {
        STREAM_LOG("%sRefuse %s of %u bytes stated, %d bytes given\n", Protocol->Tag, Protocol->Noun, stated, DataSize);
        return WENKM_PARA_VALID;
    }
    return WENKM_OK;
}

void StreamLogAt(const char* File, const char* Function, int Line, const char* Format, ...) {
    char message[WENKM_LOG_BUFFER_SIZE];
    va_list args;
    va_start(args, Format);
    // vsnprintf cuts a message longer than the log buffer; the call below adds the file, function
    // and line prefix.
    std::vsnprintf(message, sizeof(message), Format, args);
    va_end(args);
    _Wenkmlog(LOG_LEVEL_NORMAL, "[%s, %s, %d] %s", File, Function, Line, message);
}

int StreamMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ImageNumber) {
    if (ServerSocket == nullptr) {
        return WENKM_POINT_NULL;
    }
    StreamServerDataInfo* ring = static_cast<StreamServerDataInfo*>(std::calloc(1, sizeof(StreamServerDataInfo)));
    // calloc gets at least one element even for a zero count; the ring still records 0 slots,
    // which the writer and reader refuse with 54.
    StreamBufferInfo* slots =
        static_cast<StreamBufferInfo*>(std::calloc(ImageNumber == 0 ? 1 : ImageNumber, sizeof(StreamBufferInfo)));
    if (ring == nullptr || slots == nullptr) {
        std::free(ring);
        std::free(slots);
        return WENKM_MALLOC_FAILED;
    }
    for (unsigned i = 0; i < ImageNumber; ++i) {
        // Slots start with no reader, and their zeroed flag (UNDEFINE) keeps the reader from
        // taking a slot never written.
        slots[i].ClientRead = kNone;
    }
    ring->WriteIndex = kNone;
    ring->ReadIndex = kNone;
    ring->ImageNumber = ImageNumber;
    ring->ImageBuffer = slots;
    ServerSocket->ServerData = ring;
    return WENKM_OK;
}

int StreamFreeServerData(ServerSocketFDInfo* ServerSocket) {
    if (ServerSocket == nullptr) {
        return WENKM_POINT_NULL;
    }
    StreamServerDataInfo* ring = RingOf(ServerSocket);
    if (ring != nullptr) {
        for (uint32_t i = 0; i < ring->ImageNumber; ++i) {
            std::free(ring->ImageBuffer[i].ImageBuffer);
        }
        std::free(ring->ImageBuffer);
        std::free(ring);
    }
    // ServerData is cleared even when no ring was set, so a second free finds nothing.
    ServerSocket->ServerData = nullptr;
    return WENKM_OK;
}

void StreamFreeProtocolData(ClientSocketFDInfo* Slot) {
    if (Slot == nullptr || Slot->ProtocolData == nullptr) {
        return;
    }
    StreamClientData* client = static_cast<StreamClientData*>(Slot->ProtocolData);
    std::free(client->SendBuffer);
    client->SendBuffer = nullptr;
    // With both sizes back at NONE the client counts as new again: not inside a packet, and its
    // next read joins like a new client's.
    client->SendBufferSize = kNone;
    client->AlreadySendSize = kNone;
}

int StreamWriteServerData(const StreamProtocol* Protocol, ServerSocketFDInfo* ServerSocket, const void* Head,
                          const char* Data, int DataSize) {
    StreamServerDataInfo* ring = RingOf(ServerSocket);
    if (ring == nullptr || ring->ImageNumber == 0) {
        return WENKM_STIP_SERVER_NO_EXIST;
    }
    if (Head == nullptr || (Data == nullptr && DataSize > 0) || DataSize < 0) {
        return WENKM_POINT_NULL;
    }
    if (StreamDataSize(Protocol, Head) != static_cast<uint32_t>(DataSize)) {
        return WENKM_PARA_VALID;  // a packet sized by the head would hold bytes never given
    }
    const uint32_t size = static_cast<uint32_t>(DataSize);
    // This is the slot after the one written last, wrapping around. With 4 slots and WriteIndex 3
    // the record goes to slot 0; the first write also goes to slot 0.
    const uint32_t index = ring->WriteIndex == kNone ? 0 : (ring->WriteIndex + 1) % ring->ImageNumber;
    StreamBufferInfo* slot = &ring->ImageBuffer[index];
    if (slot->ImageBuffer != nullptr && slot->ImageBufferCapacity >= size) {
        // Only the old record's bytes are cleared before the new ones are copied over them.
        std::memset(slot->ImageBuffer, 0, slot->ImageBufferSize);
    } else {
        // The new buffer first: a slot whose larger buffer cannot be had keeps its record.
        char* grown = static_cast<char*>(SocketBufferAlloc(1, size == 0 ? 1 : size));
        if (grown == nullptr) {
            return WENKM_MALLOC_FAILED;
        }
        std::free(slot->ImageBuffer);
        slot->ImageBuffer = grown;
        slot->ImageBufferCapacity = size;
    }
    // A flag still at WRITE means the started readers have not passed this slot, so its record is
    // overwritten unread and logged.
    if (slot->ImageBufferFlag == STREAM_BUFFER_WRITE && ring->ClientStartNumber > 0) {
        STREAM_LOG(Protocol->TooSlowFormat, static_cast<int>(ring->ReadIndex), static_cast<int>(ring->WriteIndex));
    }
    slot->ImageBufferFlag = STREAM_BUFFER_WRITE;
    slot->ImageBufferSize = size;
    slot->ClientRead = kNone;
    // The serial changes on every write, so a reader can tell this record from the earlier one in
    // the same slot.
    slot->WriteSerial += 1;
    if (size > 0) {
        std::memcpy(slot->ImageBuffer, Data, size);
    }
    // Only DataValueSize bytes of the head are copied into the slot's union.
    std::memcpy(&slot->ImagePara, Head, static_cast<size_t>(Protocol->DataValueSize));
    ring->WriteIndex = index;
    return WENKM_OK;
}

int StreamReadServerData(const StreamProtocol* Protocol, ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot) {
    StreamServerDataInfo* ring = RingOf(ServerSocket);
    if (ring == nullptr || ring->ImageNumber == 0) {
        STREAM_LOG("%s%s server data is NULL\n", Protocol->Tag, Protocol->Name);
        return WENKM_STIP_SERVER_NO_EXIST;
    }
    StreamClientData* client = Slot == nullptr ? nullptr : static_cast<StreamClientData*>(Slot->ProtocolData);
    if (client == nullptr) {
        STREAM_LOG("%s%s client data is NULL\n", Protocol->Tag, Protocol->Name);
        return WENKM_STIP_SERVER_NO_EXIST;
    }
    const uint32_t n = ring->ImageNumber;
    const uint32_t ri = ring->ReadIndex;
    // base is the slot the readers passed last and next is the one after; with no read yet both
    // are slot 0.
    const uint32_t base = ri == kNone ? 0 : ri % n;
    const uint32_t next = ri == kNone ? 0 : (ri + 1) % n;
    const uint32_t s = ring->ClientStartNumber;
    const uint32_t is = StreamDataSize(Protocol, &client->ImagePara);
    const uint32_t as = client->AlreadySendSize;
    const uint32_t sbs = client->SendBufferSize;
    StreamBufferInfo* slots = ring->ImageBuffer;

    // A client inside a packet takes nothing until the packet is out: taking a record
    // now would start a new packet behind the partial one.
    if (StreamClientInPacket(Protocol, client)) {
        return WENKM_OK;
    }
    uint32_t k;
    if (is > as) {
        k = base;
    } else if (is == as && is != kNone && sbs != kNone && slots[base].ClientRead < s) {
        // The client finished its record but not every started client has taken base yet; if the
        // client's record came from base, it waits (55).
        if (client->ClientReadIndex == base) {
            STREAM_LOG("%sAll the %s client have not read the image,ReadIndex:%d, send buffer size %d, already send "
                       "size %d,client number %d, client read number %d\n",
                       Protocol->Tag, Protocol->Name, static_cast<int>(client->ClientReadIndex),
                       static_cast<int>(sbs), static_cast<int>(is), static_cast<int>(s),
                       static_cast<int>(slots[base].ClientRead));
            return WENKM_STIP_WAIT_OTHER_CLIENT;
        }
        k = (is == 0 || slots[base].ClientRead != kNone) ? base : next;
    } else if (is == 0) {
        // A client whose head states 0 and who has no send buffer, joining a ring already read, is
        // counted as a reader of the slot passed last and tries the next one. For example, with
        // ReadIndex 2 of 4 it is counted on slot 2 and tries slot 3.
        if (sbs != kNone || ri == kNone) {
            k = base;
        } else {
            RaiseRead(&slots[ri % n].ClientRead);
            k = next;
        }
    } else if (s > 0 && slots[base].ClientRead >= s && sbs != kNone) {
        k = next;
    } else {
        k = slots[base].ClientRead != kNone ? base : next;
    }
    StreamBufferInfo* chosen = &slots[k];
    // A slot not written since the readers passed it, or never written, has nothing new: 0, with
    // nothing taken.
    if (chosen->ImageBufferFlag != STREAM_BUFFER_WRITE) {
        return WENKM_OK;
    }
    // The record this client already took (the others have not caught up): it waits.
    if (sbs != kNone && client->ClientReadIndex == k && client->ReadSerial == chosen->WriteSerial) {
        // For example, ClientReadIndex 2 with ReadSerial 7 waits while slot 2's WriteSerial is 7,
        // and goes on once a new write makes it 8.
        return WENKM_STIP_WAIT_OTHER_CLIENT;
    }
    // A client that is not started sends nothing but still counts as a reader and moves ReadIndex,
    // so it does not hold the ring back.
    if (client->ImageCommand != STREAM_COMMAND_START) {
        RaiseRead(&chosen->ClientRead);
        ring->ReadIndex = k;
        return WENKM_OK;
    }
    const uint32_t size = chosen->ImageBufferSize;
    if (client->SendBuffer != nullptr && sbs != kNone && sbs >= size) {
        // The buffer is reused when the new record fits. Only the earlier record's bytes are
        // cleared, or the whole buffer when that size is NONE or larger than the buffer.
        std::memset(client->SendBuffer, 0, is != kNone && is <= sbs ? is : sbs);
    } else {
        // The new buffer is allocated before the old one is freed. On failure the client and the
        // slot's count stay unchanged and 32 is returned.
        char* grown = static_cast<char*>(SocketBufferAlloc(1, size == 0 ? 1 : size));
        if (grown == nullptr) {
            return WENKM_MALLOC_FAILED;
        }
        std::free(client->SendBuffer);
        client->SendBuffer = grown;
        client->SendBufferSize = size;
    }
    // Zeroed send counts put the client inside a packet, so later reads take nothing until that
    // packet is sent.
    client->AlreadySendSize = 0;
    client->HeadSendSize = 0;
    RaiseRead(&chosen->ClientRead);
    if (size > 0) {
        std::memcpy(client->SendBuffer, chosen->ImageBuffer, size);
    }
    std::memcpy(&client->ImagePara, &chosen->ImagePara, static_cast<size_t>(Protocol->DataValueSize));
    // Every started client has now taken this record. The slot passed last (this one on the first
    // read) is marked READ, so overwriting it logs no too-slow line, and ReadIndex moves to k.
    if (chosen->ClientRead >= s) {
        slots[ri == kNone ? k : ri % n].ImageBufferFlag = STREAM_BUFFER_READ;
        ring->ReadIndex = k;
    }
    // The index and serial feed the check against taking the same write twice.
    client->ClientReadIndex = k;
    client->ReadSerial = chosen->WriteSerial;
    return WENKM_OK;
}

// These are the image protocol's entry points; allocating and freeing the ring need no protocol.
int STIPMallocServerData(ServerSocketFDInfo* ServerSocket, unsigned ImageNumber) {
    return StreamMallocServerData(ServerSocket, ImageNumber);
}

int STIPFreeServerData(ServerSocketFDInfo* ServerSocket) { return StreamFreeServerData(ServerSocket); }

void STIPFreeProtocolData(ClientSocketFDInfo* Slot) { StreamFreeProtocolData(Slot); }

int STIPWriteServerData(ServerSocketFDInfo* ServerSocket, const ImageInfo* ImagePara, const char* ImageBuffer,
                        int ImageBufferSize) {
    // The image head must state exactly ImageBufferSize bytes, or the store is refused with 66.
    return StreamWriteServerData(&g_STIPProtocol, ServerSocket, ImagePara, ImageBuffer, ImageBufferSize);
}

int STIPReadServerData(ServerSocketFDInfo* ServerSocket, ClientSocketFDInfo* Slot) {
    return StreamReadServerData(&g_STIPProtocol, ServerSocket, Slot);
}
