/*
 * Builds and reads control packets, and owns the two acknowledgement buffers and the receive
 * callback. Incoming bytes go through Analyse, which checks the head with OpenPacket and then
 * routes the packet. A control value goes to ServeControlValue: the callback runs, then a reply is
 * built in the server buffer and sent by SCDPSendCtrlACKMsg. An acknowledgement goes to
 * TakeAcknowledgement, which copies it into the client buffer. Only the callback is locked here;
 * the server buffer relies on the proxy thread and the client buffer on the session's send lock.
 * SCDPProtocolInit must run before any analysis, and it clears a callback registered before it.
 */
#include "scdp_protocol.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "analysis_packet.h"
#include "common_log.h"
#include "package_packet.h"
#include "scdp_session.h"
#include "send_packet.h"

namespace {

// Guards s_NotifyCtrlPara only; the callback itself runs outside it.
std::mutex s_CallbackMutex;
CtrlMsgFuncPara s_NotifyCtrlPara = {nullptr, nullptr};

// The client's acknowledgement buffer (received replies); used under the send lock.
char* s_ACKBuffer = nullptr;
int s_ACKBufferSize = 0;
// The server's reply buffer; used by the control proxy thread only.
char* s_ServerACKBuffer = nullptr;
int s_ServerACKBufferSize = 0;

// Writes the default head, then one item of the given type through SetPacketHandler. If either
// writer returns 0, Dst was too small and the result is WENKM_BUFFER_NO_ENOUGH. By the header's
// layout, a 100-byte value needs 113 bytes of Dst.
int PackValue(int type, const char* Src, int SrcSize, char* Dst, int DstSize, int* PacketSize) {
    if (Src == nullptr || Dst == nullptr || PacketSize == nullptr || SrcSize < 0) {
        return WENKM_POINT_NULL;
    }
    const int head = SetPacketDefaultHead(Dst, DstSize, nullptr, 0);
    // Skipped when the head did not fit, so a zero-byte head never reaches the item writer.
    const int item = head == 0 ? 0 : SetPacketHandler[type](Dst + head, DstSize - head, const_cast<char*>(Src), SrcSize);
    if (item == 0) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    *PacketSize = head + item;
    return WENKM_OK;
}

// The head and the item type, as every packet is read first. 0 with the type, or the
// code to return.
int OpenPacket(const char* Buffer, int BufferSize, int* type) {
    char* data = const_cast<char*>(Buffer);
    // A bad head returns the check's own code, after logging the first eight received bytes (zero
    // past BufferSize).
    int rc = CheckPacketDefaultHead(data, BufferSize, nullptr, 0, nullptr);
    if (rc != WENKM_OK) {
        unsigned b[PACKET_HEAD_SIZE] = {};
        for (int i = 0; i < PACKET_HEAD_SIZE && i < BufferSize; ++i) b[i] = static_cast<unsigned char>(Buffer[i]);
        WENKM_LOG("[SCDP]Head: 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                  b[7]);
        return rc;
    }
    // A packet no longer than its head has no item type byte to read.
    if (BufferSize <= PACKET_HEAD_SIZE) {
        WENKM_LOG("[SCDP]Packet cut short, received %d bytes\n", BufferSize);
        return WENKM_SNE_PACKET_FAILED;
    }
    *type = static_cast<unsigned char>(Buffer[PACKET_HEAD_SIZE]);
    // Types above 71 are refused. A lower type that is neither a value nor an acknowledgement goes
    // on and is ignored by Analyse.
    if (*type > 71) {
        WENKM_LOG("[SCDP]Packet Type is valid, type %d\n", *type);
        return WENKM_PACKET_TYPE_VALID;
    }
    WENKM_LOG("[SCDP]Rcv ctrl msg type 0x%x\n", *type);
    return WENKM_OK;
}

// The value size of the item at Item, checked against what arrived.
int ItemValueSize(char* Item, int Left, int* size) {
    int tlv = 0;
    // The handler checks the item against the Left bytes that arrived and reports the item's
    // length in tlv. Taking off the item head leaves the value size.
    const int rc = AnalysisPacketHandler[FRAME_TYPE_KEY_VALUE_PAIR](Item, Left, nullptr, 0, &tlv);
    if (rc != WENKM_OK) {
        WENKM_LOG("[SCDP]Packet cut short, received %d bytes of the item\n", Left);
        return rc;
    }
    *size = tlv - PACKET_ITEM_HEAD_SIZE;
    return WENKM_OK;
}

// A control value on the server path: the callback, and its reply when it asks for one.
int ServeControlValue(int ClientFd, char* Item, int Left) {
    int size = 0;
    int rc = ItemValueSize(Item, Left, &size);
    if (rc != WENKM_OK) {
        return rc;
    }
    // At least one byte, so an empty value still gives the callback a non-null buffer.
    char* value = static_cast<char*>(std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size)));
    if (value == nullptr) {
        return WENKM_MALLOC_FAILED;
    }
    int tlv = 0;
    rc = GetPacketKeyValue(Item, Left, value, size, &tlv);
    // Copied under the lock and called after the lock is released, so the callback may register or
    // clear a callback without deadlocking on the non-recursive mutex.
    CtrlMsgFuncPara callback;
    {
        std::lock_guard<std::mutex> lock(s_CallbackMutex);
        callback = s_NotifyCtrlPara;
    }
    // With no callback or no server buffer, the value is read and dropped, and nothing is
    // answered.
    if (rc == WENKM_OK && callback.Func != nullptr && s_ServerACKBuffer != nullptr) {
        // Clears the last reply, so bytes from an earlier, longer reply do not go out with this
        // one.
        std::memset(s_ServerACKBuffer, 0, static_cast<size_t>(s_ServerACKBufferSize));
        // The callback writes its reply after the 13 reserved bytes and sets Module and UseSize.
        // Module starts as WENKM_ACK_UN, so a reply is sent only when the callback sets
        // WENKM_REQUERY_ACK.
        ACKMsgPara reply = {WENKM_ACK_UN, s_ServerACKBuffer + SCDP_PACKET_HEAD_SIZE,
                            s_ServerACKBufferSize - SCDP_PACKET_HEAD_SIZE, 0};
        callback.Func(value, size, callback.UserData, &reply);
        WENKM_LOG("[SCDP]Recv ack module %d from app\n", reply.Module);
        if (reply.Module == WENKM_REQUERY_ACK) {
            WENKM_LOG("[SCDP]Send requery ack, UseSize is %d\n", reply.UseSize);
            // Clamped into the room the callback was given. With the 4,096-byte buffer, a UseSize
            // of 5,000 sends 4,083 bytes, and a negative one sends an empty reply.
            const int used = reply.UseSize < 0 ? 0
                             : reply.UseSize > s_ServerACKBufferSize - SCDP_PACKET_HEAD_SIZE
                                 ? s_ServerACKBufferSize - SCDP_PACKET_HEAD_SIZE
                                 : reply.UseSize;
            if (SCDPSendCtrlACKMsg(ClientFd, s_ServerACKBuffer, s_ServerACKBufferSize, used) == WENKM_SEND_FAIL) {
                SCDPServerRemoveClient(ClientFd);  // the peer's stream is misaligned for good
            }
        }
    }
    std::free(value);
    // The result is the value's decoding, not the reply's send.
    return rc;
}

// An acknowledgement on the client path: into the client's buffer.
int TakeAcknowledgement(char* Item, int Left, CtrlACKMsgPara* ACKPara) {
    int size = 0;
    int rc = ItemValueSize(Item, Left, &size);
    if (rc != WENKM_OK) {
        return rc;
    }
    // Only a value over 4,096 bytes, or a missing buffer, replaces the buffer. A 6,000-byte reply
    // gets a 6,000-byte buffer, and a later 100-byte reply reuses it. A replacement frees the
    // pointer handed out with the previous acknowledgement.
    if (size > SCDP_ACK_BUFFER_SIZE || s_ACKBuffer == nullptr) {
        char* grown = static_cast<char*>(std::calloc(1, size == 0 ? 1 : static_cast<size_t>(size)));
        // On failure, the old buffer and its size stay as they were.
        if (grown == nullptr) {
            return WENKM_MALLOC_FAILED;
        }
        std::free(s_ACKBuffer);
        s_ACKBuffer = grown;
        s_ACKBufferSize = size > SCDP_ACK_BUFFER_SIZE ? size : SCDP_ACK_BUFFER_SIZE;
    }
    // The whole buffer is cleared, so zeros follow the value up to s_ACKBufferSize.
    std::memset(s_ACKBuffer, 0, static_cast<size_t>(s_ACKBufferSize));
    int tlv = 0;
    rc = GetPacketKeyACKValue(Item, Left, s_ACKBuffer, s_ACKBufferSize, &tlv);
    WENKM_LOG("[SCDP]Receive packet key value ack\n");
    // ACKPara is left untouched when the copy fails.
    if (rc == WENKM_OK && ACKPara != nullptr) {
        ACKPara->ACKBuffer = s_ACKBuffer;
        ACKPara->RcvSize = size;
    }
    return rc;
}

int Analyse(int ClientFd, const char* Buffer, int BufferSize, CtrlACKMsgPara* ACKPara, bool server_path) {
    if (Buffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    int type = 0;
    const int rc = OpenPacket(Buffer, BufferSize, &type);
    if (rc != WENKM_OK) {
        return rc;
    }
    char* item = const_cast<char*>(Buffer) + PACKET_HEAD_SIZE;
    const int left = BufferSize - PACKET_HEAD_SIZE;
    // If either routed type has no decoder, the packet counts as handled and nothing is done.
    if ((type == FRAME_TYPE_KEY_VALUE_PAIR || type == FRAME_TYPE_KEY_VALUE_ACK) && AnalysisPacketHandler[type] == nullptr) {
        WENKM_LOG("[SCDP]Type %d analysis packet handler is null\n", type);
        return WENKM_OK;
    }
    if (type == FRAME_TYPE_KEY_VALUE_PAIR) {
        return ServeControlValue(ClientFd, item, left);
    }
    if (type == FRAME_TYPE_KEY_VALUE_ACK) {
        if (server_path) {
            return WENKM_OK;  // nobody on the server waits for it
        }
        return TakeAcknowledgement(item, left, ACKPara);
    }
    return WENKM_OK;
}

}  // namespace

// Each buffer is allocated only while its pointer is null. One that failed earlier is retried; one
// already held keeps its current, possibly grown, size.
int SCDPProtocolInit(void) {
    if (s_ACKBuffer == nullptr) {
        s_ACKBuffer = static_cast<char*>(std::calloc(1, SCDP_ACK_BUFFER_SIZE));
        s_ACKBufferSize = s_ACKBuffer == nullptr ? 0 : SCDP_ACK_BUFFER_SIZE;
    }
    if (s_ServerACKBuffer == nullptr) {
        s_ServerACKBuffer = static_cast<char*>(std::calloc(1, SCDP_ACK_BUFFER_SIZE));
        s_ServerACKBufferSize = s_ServerACKBuffer == nullptr ? 0 : SCDP_ACK_BUFFER_SIZE;
    }
    // Runs on every call, so a callback must be registered after the last initialisation.
    SCDPRegisterRecvCtrlMsg(nullptr, nullptr);
    // One missing buffer fails the whole call, while the other stays allocated.
    return (s_ACKBuffer == nullptr || s_ServerACKBuffer == nullptr) ? WENKM_MALLOC_FAILED : WENKM_OK;
}

// Nothing here waits for users of the buffers; scdp_session takes its send lock before calling
// this.
void SCDPProtocolUnInit(void) {
    std::free(s_ACKBuffer);
    s_ACKBuffer = nullptr;
    s_ACKBufferSize = 0;
    std::free(s_ServerACKBuffer);
    s_ServerACKBuffer = nullptr;
    s_ServerACKBufferSize = 0;
    SCDPRegisterRecvCtrlMsg(nullptr, nullptr);
}

int SCDPRegisterRecvCtrlMsg(RecvCtrlMsg Func, void* UserData) {
    std::lock_guard<std::mutex> lock(s_CallbackMutex);
    s_NotifyCtrlPara.Func = Func;
    s_NotifyCtrlPara.UserData = UserData;
    return WENKM_OK;
}

int SCDPPackageKeyValuePacket(const char* Src, int SrcSize, char* Dst, int DstSize, int* PacketSize) {
    return PackValue(FRAME_TYPE_KEY_VALUE_PAIR, Src, SrcSize, Dst, DstSize, PacketSize);
}

int SCDPPackageKeyValueACKPacket(const char* Src, int SrcSize, char* Dst, int DstSize, int* PacketSize) {
    return PackValue(FRAME_TYPE_KEY_VALUE_ACK, Src, SrcSize, Dst, DstSize, PacketSize);
}

int SCDPAnalysisPacket(int ClientFd, const char* Buffer, int BufferSize, CtrlACKMsgPara* ACKPara) {
    return Analyse(ClientFd, Buffer, BufferSize, ACKPara, false);
}

int SCDPServerAnalysisPacket(int ClientFd, const char* Buffer, int BufferSize) {
    // Acknowledgements are dropped on the server path, so this structure is never written.
    CtrlACKMsgPara discarded = {nullptr, 0};
    return Analyse(ClientFd, Buffer, BufferSize, &discarded, true);
}

// Writes the packet head and item head into the first 13 bytes of ACKBuffer, in front of the reply
// value already there, and sends both as one packet. A 20-byte reply goes out as 33 bytes.
int SCDPSendCtrlACKMsg(int SocketFd, char* ACKBuffer, int ACKBufferSize, int DataSize) {
    if (ACKBuffer == nullptr) {
        return WENKM_POINT_NULL;
    }
    if (DataSize < 0 || DataSize > ACKBufferSize - SCDP_PACKET_HEAD_SIZE) {
        return WENKM_BUFFER_NO_ENOUGH;
    }
    SetPacketDefaultHead(ACKBuffer, ACKBufferSize, nullptr, 0);
    ACKBuffer[PACKET_HEAD_SIZE] = static_cast<char>(FRAME_TYPE_KEY_VALUE_ACK);
    // The item's size field holds the value size only.
    SetUint32(ACKBuffer + PACKET_HEAD_SIZE + 1, static_cast<uint32_t>(DataSize));
    return SendPacketWhole(SocketFd, ACKBuffer, SCDP_PACKET_HEAD_SIZE + DataSize);
}

// Read without any lock.
int SCDPACKBufferSize(void) { return s_ACKBufferSize; }
