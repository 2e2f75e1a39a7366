/*
 * Packs and parses STIP packets by filling the generic stream protocol descriptor g_STIPProtocol
 * with STIP's item types, log lines and callbacks, and by routing the STIP entry points through
 * the Stream* functions that read it. A received chunk enters StreamAnalysisPacket, which checks
 * each default head and dispatches on the item type byte to StreamCtrlPacketProcess or
 * StreamDataPacketProcess. A data record cut across chunks is kept in the connection's list entry
 * (InfoHead, RcvBuffer, AlreadyRcvSize), under the channel's recursive list mutex.
 * StreamRecvRemainder finishes that record from the start of later chunks, and Deliver hands each
 * whole record once to the channel's image callback. g_SkipFlag and g_SkipCheckCount are shared by
 * all connections and channels.
 */
#include "stip_protocol.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "analysis_packet.h"
#include "common_log.h"
#include "package_packet.h"
#include "socket_buffer.h"
#include "socket_client.h"
#include "stip_session.h"

// Set to 1 when a head check fails and SkipMarking is on; passed as SkipFlag to data records
// parsed while it is set.
std::atomic<int> g_SkipFlag{0};
// Counts items parsed while g_SkipFlag is set; once a count passes STREAM_SKIP_CHECK_LIMIT, both
// values return to 0.
std::atomic<int> g_SkipCheckCount{0};

namespace {

// Item 37's packed value: command type, command, error byte, frame rate, image type,
// width, height.
struct PackedCtrlImage {
    uint8_t CommandType;
    uint8_t Command;
    uint8_t Error;
    uint8_t FrameRate;
    uint32_t ImageType;
    uint16_t Width;
    uint16_t Height;
};
// 4 one-byte fields + 4 + 2 + 2 = 12, so the struct has no padding and matches the byte count the
// decoder is given.
static_assert(sizeof(PackedCtrlImage) == 12, "item 37 value");

// Returns the decoder's code on failure, leaving Request untouched; TLVSize is filled by
// GetPacketCtrlImage.
int DecodeCtrlImage(char* Buffer, int BufferSize, StreamRequest* Request, int* TLVSize) {
    PackedCtrlImage packed;
    std::memset(&packed, 0, sizeof(packed));
    const int rc = GetPacketCtrlImage(Buffer, BufferSize, reinterpret_cast<char*>(&packed), sizeof(packed), TLVSize);
    if (rc != WENKM_OK) {
        return rc;
    }
    // StreamRequest fields with no counterpart in the packed value stay 0.
    std::memset(Request, 0, sizeof(*Request));
    Request->CommandType = packed.CommandType;
    Request->Command = packed.Command;
    Request->ErrCode = packed.Error;
    Request->ImageFrameRate = packed.FrameRate;
    Request->ImageType = packed.ImageType;
    Request->ImageWidth = packed.Width;
    Request->ImageHeight = packed.Height;
    // Only requery and ack command types are logged; any other type is decoded silently.
    if (packed.CommandType == IMAGE_COMMAND_TYPE_REQUERY) {
        WENKM_LOG("[STIP] Receive ctrl image packet. Command Type: %d,command: %d,error: %d, image type: %d, image "
                  "width: %d, image height: %d, image frame rate:%d\n",
                  packed.CommandType, packed.Command, packed.Error, static_cast<int>(packed.ImageType), packed.Width,
                  packed.Height, packed.FrameRate);
    } else if (packed.CommandType == IMAGE_COMMAND_TYPE_ACK) {
        WENKM_LOG("[STIP] Receive ack ctrl image packet. Command Type: %d, command: %d,error: %d, image type: %d, "
                  "image width: %d, image height: %d, image frame rate:%d\n",
                  packed.CommandType, packed.Command, packed.Error, static_cast<int>(packed.ImageType), packed.Width,
                  packed.Height, packed.FrameRate);
    }
    return WENKM_OK;
}

// Mirrors the field mapping of DecodeCtrlImage in the other direction; fields of CtrlImageInfo not
// copied stay 0.
CtrlImageInfo ToCtrlImage(const StreamRequest* request) {
    CtrlImageInfo info;
    std::memset(&info, 0, sizeof(info));
    info.CommandType = request->CommandType;
    info.Command = request->Command;
    info.ErrCode = request->ErrCode;
    info.ImageType = request->ImageType;
    info.ImageWidth = request->ImageWidth;
    info.ImageHeight = request->ImageHeight;
    info.ImageFrameRate = request->ImageFrameRate;
    return info;
}

int PackCtrlImage(const StreamRequest* Request, char* Dst, int DstSize, int* PacketSize) {
    CtrlImageInfo info = ToCtrlImage(Request);
    return STIPPackageCtrlImagePacket(&info, Dst, DstSize, PacketSize);
}

// Without a registered callback for the channel the record is dropped; Head must have ImageInfo's
// layout, since it is passed as one.
void DeliverImage(const char* Head, const char* Data, int Size, int StreamChannel, int SkipFlag) {
    ImageFuncPara entry = STIPGetRecvImageFunc(StreamChannel);
    if (entry.Func != nullptr) {
        entry.Func(reinterpret_cast<const ImageInfo*>(Head), Data, Size, entry.UserData, SkipFlag);
    }
}

}  // namespace

// Read by every Stream* function in this file: the data item type indexes the handler tables, and
// offsetof(ImageInfo, ImageSize) is where MarkDelivered zeros a record head's size. SkipMarking
// makes head failures set g_SkipFlag.
const StreamProtocol g_STIPProtocol = {
    "[STIP]",
    "STIP",
    "image",
    FRAME_TYPE_IMAGE_PARAMETERS,
    28,
    FRAME_TYPE_COMMAND_REALTIME_IMAGE,
    offsetof(ImageInfo, ImageSize),
    /*SkipMarking=*/true,
    /*StoresRequest=*/true,
    /*LogsAckNumber=*/false,
    /*CountsPackets=*/false,
    /*JustRemainderLine=*/false,
    "[STIP]Send Image too slow, discard the image, read index: %d, write index: %d\n",
    "[STIP] The client does not connnect STIP server, server socket fd: %d, client socket fd:%d\n",
    "[STIP] Package ctrl image packet failed , error code: %d\n",
    "[STIP]Send Ack ctrl image packet, packet size %d, return code: %d\n",
    "[STIP] Package ctrl image packet failed , error code: %d\n",
    "[STIP]Send ctrl Image packet, PacketSize: %d, client socket fd:%d, return code:%d\n",
    DecodeCtrlImage,
    PackCtrlImage,
    STIPServerOfType,
    STIPClientListOf,
    STIPClientListMutexOf,
    STIPMallocInfoHeadFunc,
    DeliverImage,
};


// Writes the default head, then the data item encoded from Client->ImagePara, then as much payload
// from SendBuffer as fits. The payload size is clamped twice; e.g. 1000-byte buffer, head+item 40,
// data size 2000, SendBufferSize 1500 → 1500 → 960 bytes copied.
int StreamPackageDataPacket(const StreamProtocol* Protocol, const StreamClientData* Client, char* DstBuffer,
                            int DstBufferSize) {
    if (Client == nullptr || DstBuffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    // A head size of 0 means DstBuffer had no room for it.
    const int head = SetPacketDefaultHead(DstBuffer, DstBufferSize, nullptr, 0);
    if (head == 0) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    const int item = SetPacketHandler[Protocol->DataItemType](DstBuffer + head, DstBufferSize - head,
                                                              const_cast<ImageInfo*>(&Client->ImagePara), 0);
    if (item == 0) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    const int used = head + item;
    uint32_t size = StreamDataSize(Protocol, &Client->ImagePara);
    // No send buffer (null, or size STREAM_INDEX_NONE) means a head and item with no payload.
    if (Client->SendBuffer == nullptr || Client->SendBufferSize == STREAM_INDEX_NONE) {
        size = 0;
    } else if (size > Client->SendBufferSize) {
        size = Client->SendBufferSize;
    }
    if (size > static_cast<uint32_t>(DstBufferSize - used)) {
        size = static_cast<uint32_t>(DstBufferSize - used);
    }
    if (size > 0) {
        std::memcpy(DstBuffer + used, Client->SendBuffer, size);
    }
    return WENKM_OK;
}

// Head plus one item encoded by the SetPacketHandler entry for ItemType; *PacketSize is written
// only on success.
int StreamPackageCtrlPacket(int ItemType, const void* Record, char* DstBuffer, int DstBufferSize, int* PacketSize) {
    if (Record == nullptr || DstBuffer == nullptr || PacketSize == nullptr) {
        return WENKM_POINT_NULL;
    }
    const int head = SetPacketDefaultHead(DstBuffer, DstBufferSize, nullptr, 0);
    if (head == 0) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    const int item = SetPacketHandler[ItemType](DstBuffer + head, DstBufferSize - head, const_cast<void*>(Record), 0);
    if (item == 0) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    *PacketSize = head + item;
    return WENKM_OK;
}

int STIPPackageCtrlImagePacket(const CtrlImageInfo* ImageInfo, char* DstBuffer, int DstBufferSize, int* PacketSize) {
    return StreamPackageCtrlPacket(FRAME_TYPE_COMMAND_REALTIME_IMAGE, ImageInfo, DstBuffer, DstBufferSize, PacketSize);
}

int STIPPackageImagePacket(const STIPClientData* ClientData, char* DstBuffer, int DstBufferSize) {
    return StreamPackageDataPacket(&g_STIPProtocol, ClientData, DstBuffer, DstBufferSize);
}

// ---- Parser --------------------------------------------------------------------------

namespace {

// The eight bytes where a head was expected (0 for those beyond the chunk).
void LogHead(const StreamProtocol* protocol, const char* at, int left) {
    unsigned b[PACKET_HEAD_SIZE] = {};
    for (int i = 0; i < PACKET_HEAD_SIZE && i < left; ++i) {
        b[i] = static_cast<unsigned char>(at[i]);
    }
    STREAM_LOG("%sHead: 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", protocol->Tag, b[0], b[1], b[2], b[3], b[4], b[5],
               b[6], b[7]);
}

// The connection's list entry; called with the list's lock held.
ClientInfoList* FindEntry(const StreamProtocol* protocol, int fd, int channel) {
    // Linear scan returning the first entry with the fd; null if the channel has no list.
    ClientInfoListHead* head = protocol->ClientList(channel);
    if (head == nullptr) {
        return nullptr;
    }
    for (ClientInfoList* entry = head->ListFirst; entry != nullptr; entry = entry->Next) {
        if (entry->ClientSocketFd == fd) {
            return entry;
        }
    }
    return nullptr;
}

// The head of the record being reassembled; its size set to 0 once it is delivered,
// so that a record is delivered once.
void MarkDelivered(const StreamProtocol* protocol, ClientInfoList* entry) {
    // A size of 0 in InfoHead is what StreamRecvRemainder reads as "no record in progress", so
    // later chunks are no longer appended.
    const uint32_t zero = 0;
    std::memcpy(static_cast<char*>(entry->InfoHead) + protocol->SizeOffset, &zero, sizeof(zero));
    entry->AlreadyRcvSize = 0;
}

}  // namespace

// Returns bytes consumed from Buffer. This is tlv plus the payload for a whole record, or
// BufferSize when the chunk's rest was stored or dropped. It is tlv alone when the connection is
// not found, and -WENKM_BUFFER_NO_ENOUGH for an oversized record.
int StreamDataPacketProcess(const StreamProtocol* Protocol, int ClientSocketFd, const char* Buffer, int BufferSize,
                            int StreamChannel, int SkipFlag) {
    char* at = const_cast<char*>(Buffer);
    // The 32-bit length follows the one-byte type; an item with length 0 is skipped by its head
    // size alone.
    if (BufferSize >= PACKET_ITEM_HEAD_SIZE) {
        uint32_t length = 0;
        GetUint32Value(at + 1, &length);
        if (length == 0) {
            return PACKET_ITEM_HEAD_SIZE;
        }
    }
    char head[sizeof(ObjectHeadPara)] = {};
    int tlv = 0;
    if (AnalysisPacketHandler[Protocol->DataItemType](at, BufferSize, head, Protocol->DataValueSize, &tlv) !=
            WENKM_OK ||
        tlv <= 0) {
        return BufferSize;  // a cut or malformed item: the rest of the chunk is dropped
    }
    // The payload size comes from the decoded head, not from the chunk length.
    const uint32_t size = StreamDataSize(Protocol, head);
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr) {
        return tlv;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoList* entry = FindEntry(Protocol, ClientSocketFd, StreamChannel);
    if (entry == nullptr || entry->InfoHead == nullptr) {
        return tlv;
    }
    // The record is reset and the negative return makes StreamAnalysisPacket stop the whole chunk.
    if (size > STREAM_MAX_DATA_SIZE) {
        STREAM_LOG("%sRefuse %s of %u bytes, above %u, socket fd: %d\n", Protocol->Tag, Protocol->Noun, size,
                   STREAM_MAX_DATA_SIZE, ClientSocketFd);
        MarkDelivered(Protocol, entry);
        return -WENKM_BUFFER_NO_ENOUGH;
    }
    // Kept in the entry so StreamRecvRemainder can read the expected size from later chunks.
    std::memcpy(entry->InfoHead, head, static_cast<size_t>(Protocol->DataValueSize));
    // The buffer only grows; size 0 asks for 1 byte. The old buffer is freed only after the new
    // one is had, but the record itself is dropped on failure.
    if (entry->RcvBuffer == nullptr || static_cast<uint32_t>(entry->RcvBufferSize) < size) {
        char* grown = static_cast<char*>(SocketBufferAlloc(1, size == 0 ? 1 : size));
        if (grown == nullptr) {
            STREAM_LOG("%sMalloc %s buffer failed, size %u\n", Protocol->Tag, Protocol->Noun, size);
            MarkDelivered(Protocol, entry);
            return BufferSize;
        }
        std::free(entry->RcvBuffer);
        entry->RcvBuffer = grown;
        entry->RcvBufferSize = static_cast<int>(size);
    }
    // E.g. BufferSize 1000, tlv 36, size 5000: 964 bytes copied, AlreadyRcvSize 964, 1000
    // returned; the other 4036 come through StreamRecvRemainder.
    const uint32_t available = static_cast<uint32_t>(BufferSize - tlv);
    const uint32_t copied = available < size ? available : size;
    if (copied > 0) {
        std::memcpy(entry->RcvBuffer, Buffer + tlv, copied);
    }
    entry->AlreadyRcvSize = static_cast<int>(copied);
    if (copied < size) {
        return BufferSize;
    }
    // Delivered while the lock is held, then marked so the same record is not delivered again.
    Protocol->Deliver(static_cast<const char*>(entry->InfoHead), entry->RcvBuffer, static_cast<int>(size),
                      StreamChannel, SkipFlag);
    MarkDelivered(Protocol, entry);
    return tlv + static_cast<int>(size);
}

// Appends the start of a chunk to the connection's record in progress and returns how many bytes
// it took (0 if none in progress). E.g. size 5000, have 964, chunk 8192: 4036 copied, record
// delivered, 4036 returned.
int StreamRecvRemainder(const StreamProtocol* Protocol, int ClientSocketFd, const char* Buffer, int BufferSize,
                        int StreamChannel) {
    std::recursive_mutex* mutex = Protocol->ClientListMutex(StreamChannel);
    if (mutex == nullptr || BufferSize <= 0) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(*mutex);
    ClientInfoList* entry = FindEntry(Protocol, ClientSocketFd, StreamChannel);
    if (entry == nullptr || entry->InfoHead == nullptr || entry->RcvBuffer == nullptr) {
        return 0;
    }
    const uint32_t size = StreamDataSize(Protocol, entry->InfoHead);
    const uint32_t have = static_cast<uint32_t>(entry->AlreadyRcvSize);
    // The last test keeps the copy inside RcvBuffer when the head's size exceeds the buffer held.
    if (size == 0 || have >= size || size > static_cast<uint32_t>(entry->RcvBufferSize)) {
        return 0;  // no record in progress
    }
    const uint32_t want = size - have;
    const uint32_t copied = static_cast<uint32_t>(BufferSize) < want ? static_cast<uint32_t>(BufferSize) : want;
    std::memcpy(entry->RcvBuffer + have, Buffer, copied);
    entry->AlreadyRcvSize = static_cast<int>(have + copied);
    if (have + copied == size) {
        // Records finished from a remainder are delivered with SkipFlag 0.
        Protocol->Deliver(static_cast<const char*>(entry->InfoHead), entry->RcvBuffer, static_cast<int>(size),
                          StreamChannel, 0);
        MarkDelivered(Protocol, entry);
    }
    return static_cast<int>(copied);
}

// Returns WENKM_OK, the head check's error, WENKM_PACKET_TYPE_VALID or WENKM_BUFFER_NO_ENOUGH; an
// unknown item type ends the chunk with WENKM_OK.
int StreamAnalysisPacket(const StreamProtocol* Protocol, int ServerSocketFd, int ClientSocketFd, int ServerType,
                         const char* Buffer, int BufferSize, int StreamChannel) {
    if (Buffer == nullptr || BufferSize <= 0) {
        if (Protocol->JustRemainderLine) {
            STREAM_LOG("%sJust remainder BufferSize is %d, total size is %d\n", Protocol->Tag, BufferSize, 0);
        }
        return WENKM_OK;
    }
    char* data = const_cast<char*>(Buffer);
    int pos = 0;
    // Only when ServerSocketFd is 0 and the chunk does not open with a head is its start taken as
    // the rest of an earlier record.
    if (ServerSocketFd == 0 && CheckPacketDefaultHead(data, BufferSize, nullptr, 0, nullptr) != WENKM_OK) {
        pos += StreamRecvRemainder(Protocol, ClientSocketFd, Buffer, BufferSize, StreamChannel);
        if (Protocol->JustRemainderLine && pos >= BufferSize) {
            STREAM_LOG("%sJust remainder BufferSize is %d, total size is %d\n", Protocol->Tag, BufferSize, pos);
            return WENKM_OK;
        }
    }
    while (pos < BufferSize) {
        // After a remainder or an item, the next bytes must be a head; anything else ends the
        // chunk here.
        const int rc = CheckPacketDefaultHead(data + pos, BufferSize - pos, nullptr, 0, nullptr);
        if (rc != WENKM_OK) {
            LogHead(Protocol, data + pos, BufferSize - pos);
            if (Protocol->SkipMarking) {
                g_SkipFlag.store(1);
            }
            return rc;
        }
        pos += PACKET_HEAD_SIZE;
        // A head at the chunk's very end with no item after it ends the parse.
        if (pos >= BufferSize) {
            break;
        }
        const int type = static_cast<unsigned char>(data[pos]);
        int used;
        if (type > STREAM_MAX_PACKET_TYPE) {
            STREAM_LOG("%sPacket Type is valid, type %d\n", Protocol->Tag, type);
            return WENKM_PACKET_TYPE_VALID;
        } else if (type == Protocol->CtrlItemType) {
            used = StreamCtrlPacketProcess(Protocol, ServerSocketFd, ClientSocketFd, ServerType, data + pos,
                                           BufferSize - pos);
        } else if (type == Protocol->DataItemType) {
            used = StreamDataPacketProcess(Protocol, ClientSocketFd, data + pos, BufferSize - pos, StreamChannel,
                                           Protocol->SkipMarking ? g_SkipFlag.load() : 0);
            if (used == -WENKM_BUFFER_NO_ENOUGH) {
                return WENKM_BUFFER_NO_ENOUGH;
            }
        } else {
            STREAM_LOG("%s%s does not support this packet type %d\n", Protocol->Tag, Protocol->Name, type);
            return WENKM_OK;
        }
        // Counted after each item, so the flag covers a bounded number of items after a failed
        // head.
        if (Protocol->SkipMarking && g_SkipFlag.load() != 0) {
            if (g_SkipCheckCount.fetch_add(1) + 1 > STREAM_SKIP_CHECK_LIMIT) {
                g_SkipFlag.store(0);
                g_SkipCheckCount.store(0);
            }
        }
        // A ctrl or data handler that consumed nothing stops the loop, so it cannot spin at the
        // same position.
        if (used <= 0) {
            break;
        }
        pos += used;
    }
    return WENKM_OK;
}

int STIPAnalysisPacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize,
                       int StreamChannel) {
    return StreamAnalysisPacket(&g_STIPProtocol, ServerSocketFd, ClientSocketFd, ServerType, Buffer, BufferSize,
                                StreamChannel);
}

int STIPCtrlImagePacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                               int BufferSize) {
    return StreamCtrlPacketProcess(&g_STIPProtocol, ServerSocketFd, ClientSocketFd, ServerType, Buffer, BufferSize);
}

// Same mapping as DecodeCtrlImage, starting from a CtrlImageInfo.
StreamRequest STIPRequestOf(const CtrlImageInfo* CtrlInfo) {
    StreamRequest request;
    std::memset(&request, 0, sizeof(request));
    request.CommandType = CtrlInfo->CommandType;
    request.Command = CtrlInfo->Command;
    request.ErrCode = CtrlInfo->ErrCode;
    request.ImageType = CtrlInfo->ImageType;
    request.ImageWidth = CtrlInfo->ImageWidth;
    request.ImageHeight = CtrlInfo->ImageHeight;
    request.ImageFrameRate = CtrlInfo->ImageFrameRate;
    return request;
}

// Null arguments return WENKM_OK without applying anything.
int STIPRequeryCtrlPacketProcess(CtrlImageInfo* CtrlInfo, int ServerType, STIPClientData* ClientData) {
    if (CtrlInfo == nullptr || ClientData == nullptr) {
        return WENKM_OK;
    }
    StreamRequest request = STIPRequestOf(CtrlInfo);
    return StreamApplyRequest(STIPServerOfType(ServerType), &request, ClientData);
}

// A negative result becomes BufferSize, so the caller drops the chunk's rest instead of seeing an
// error code.
int STIPImagePacketProcess(int, int ClientSocketFd, int, const char* Buffer, int BufferSize, int StreamChannel,
                           int SkipFlag) {
    const int used = StreamDataPacketProcess(&g_STIPProtocol, ClientSocketFd, Buffer, BufferSize, StreamChannel,
                                             SkipFlag);
    return used < 0 ? BufferSize : used;
}

int STIPRecvRemainderImagePacket(int, int ClientSocketFd, int, const char* Buffer, int BufferSize, int StreamChannel) {
    return StreamRecvRemainder(&g_STIPProtocol, ClientSocketFd, Buffer, BufferSize, StreamChannel);
}
