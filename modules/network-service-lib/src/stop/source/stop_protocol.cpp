/*
 * Fills the object protocol table that the stream core calls back through. Control items are
 * converted between CtrlObjectInfo and the core's StreamRequest on the way in (DecodeCtrlObject)
 * and on the way out (PackCtrlObject). Received objects reach the one registered callback through
 * DeliverObject. The public STOP functions pass g_STOPProtocol to the matching stream-core
 * routine. The registered callback and its user data are shared state, guarded by s_NotifyMutex
 * and read on the receiving thread.
 */
#include "stop_protocol.h"

#include <cstddef>
#include <cstring>

#include "analysis_packet.h"
#include "common_log.h"
#include "package_packet.h"
#include "stop_session.h"

namespace {

// On a parser failure its code is returned and *Request is left untouched. On success every field
// of the request is rebuilt from a zeroed struct.
int DecodeCtrlObject(char* Buffer, int BufferSize, StreamRequest* Request, int* TLVSize) {
    CtrlObjectInfo info;
    std::memset(&info, 0, sizeof(info));
    const int rc = GetPacketCtrlObject(Buffer, BufferSize, reinterpret_cast<char*>(&info), sizeof(info), TLVSize);
    if (rc != WENKM_OK) {
        return rc;
    }
    std::memset(Request, 0, sizeof(*Request));
    Request->CommandType = info.CommandType;
    Request->Command = info.Command;
    Request->ErrCode = info.ErrCode;
    std::memcpy(Request->Reserved, info.Reserved, sizeof(info.Reserved));
    // Only REQUERY and ACK types are logged; any other type is still decoded and returns WENKM_OK.
    if (info.CommandType == OBJECT_COMMAND_TYPE_REQUERY) {
        WENKM_LOG("[STOP] Receive ctrl object packet. Command Type: %d,command: %d,error: %d,Reserved[0]: %d, "
                  "Reserved[1]: %d, Reserved[2]: %d, Reserved[3]:%d\n",
                  info.CommandType, info.Command, static_cast<int>(info.ErrCode), info.Reserved[0], info.Reserved[1],
                  info.Reserved[2], info.Reserved[3]);
    } else if (info.CommandType == OBJECT_COMMAND_TYPE_ACK) {
        WENKM_LOG("[STOP] Receive ack ctrl object packet. Command Type: %d, command: %d,error: %d, Reserved[0]: %d, "
                  "Reserved[1]: %d, Reserved[2]: %d, Reserved[3]:%d\n",
                  info.CommandType, info.Command, static_cast<int>(info.ErrCode), info.Reserved[0], info.Reserved[1],
                  info.Reserved[2], info.Reserved[3]);
    }
    return WENKM_OK;
}

// An ACK leaves Reserved zeroed whatever the request holds; every other type carries its Reserved
// bytes into the packet.
int PackCtrlObject(const StreamRequest* Request, char* Dst, int DstSize, int* PacketSize) {
    CtrlObjectInfo info;
    std::memset(&info, 0, sizeof(info));
    info.CommandType = Request->CommandType;
    info.Command = Request->Command;
    info.ErrCode = Request->ErrCode;
    if (Request->CommandType != OBJECT_COMMAND_TYPE_ACK) {
        std::memcpy(info.Reserved, Request->Reserved, sizeof(info.Reserved));
    }
    return STOPPackageCtrlImagePacket(&info, Dst, DstSize, PacketSize);
}

// Callback and user data set by STOPRegisterRecvImageFunc; read and written only under
// s_NotifyMutex.
ObjectFuncPara s_NotifyObjectFunc;
std::mutex s_NotifyMutex;

// The entry is copied under the lock and called after the lock is released. The callback can then
// run long, or register a new function, without holding or re-locking the non-recursive mutex. The
// two trailing ints are ignored.
void DeliverObject(const char* Head, const char* Data, int Size, int, int) {
    ObjectFuncPara entry;
    {
        std::lock_guard<std::mutex> lock(s_NotifyMutex);
        entry = s_NotifyObjectFunc;
    }
    if (entry.Func != nullptr) {
        // The head is read from a local copy, so the fields are taken from aligned storage rather
        // than from the char buffer. The callback still gets the raw Head pointer.
        ObjectHeadPara head;
        std::memcpy(&head, Head, sizeof(head));
        entry.Func(Head, head.StreamChannel, Data, Size, static_cast<int>(head.ObjectNumber), entry.UserData);
    }
}

}  // namespace

// Positional aggregate initialization: the order must match the StreamProtocol declaration. Per
// the header, 52 is the ObjectHeadPara item length, and the offsetof tells the core where
// ObjectSize sits inside that head.
const StreamProtocol g_STOPProtocol = {
    "[STOP]",
    "STOP",
    "object",
    FRAME_TYPE_OBJECT_PARAMETERS,
    52,
    FRAME_TYPE_COMMAND_REALTIME_OBJECT,
    offsetof(ObjectHeadPara, ObjectSize),
    /*SkipMarking=*/false,
    /*StoresRequest=*/false,
    /*LogsAckNumber=*/true,
    /*CountsPackets=*/true,
    /*JustRemainderLine=*/true,
    "[STOP]Send object too slow, discard the object, read index: %d, write index: %d\n",
    "[STOP]The client does not connnect STOP server, server socket fd: %d, client socket fd:%d\n",
    "[STOP] Package ctrl object packet failed , error code: %d\n",
    "[STOP]Send Ack ctrl object packet, packet size %d, return code: %d\n",
    "[STOP] Package ctrl image packet failed , error code: %d\n",
    "[STOP]Send ctrl object packet, PacketSize: %d, client socket fd:%d, return code:%d\n",
    DecodeCtrlObject,
    PackCtrlObject,
    STOPServerOfType,
    STOPClientListOf,
    STOPClientListMutexOf,
    STOPMallocInfoHeadFunc,
    DeliverObject,
};

int STOPRegisterRecvImageFunc(NotifyObjectFunc Func, void* UserData) {
    std::lock_guard<std::mutex> lock(s_NotifyMutex);
    s_NotifyObjectFunc.Func = Func;
    // A null Func also clears UserData, so a later registration never inherits a stale pointer.
    s_NotifyObjectFunc.UserData = Func != nullptr ? UserData : nullptr;
    return WENKM_OK;
}

// Called at every init and uninit, so no callback survives a restart.
void STOPRecvImageFuncInit(void) {
    std::lock_guard<std::mutex> lock(s_NotifyMutex);
    s_NotifyObjectFunc.Func = nullptr;
    s_NotifyObjectFunc.UserData = nullptr;
}

// Every object control packet is framed as FRAME_TYPE_COMMAND_REALTIME_OBJECT, with no protocol
// table needed.
int STOPPackageCtrlImagePacket(const CtrlObjectInfo* ObjectInfo, char* DstBuffer, int DstBufferSize, int* PacketSize) {
    return StreamPackageCtrlPacket(FRAME_TYPE_COMMAND_REALTIME_OBJECT, ObjectInfo, DstBuffer, DstBufferSize,
                                   PacketSize);
}

int STOPPackageImagePacket(const STOPClientData* ClientData, char* DstBuffer, int DstBufferSize) {
    return StreamPackageDataPacket(&g_STOPProtocol, ClientData, DstBuffer, DstBufferSize);
}

int STOPAnalysisPacket(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer, int BufferSize) {
    return StreamAnalysisPacket(&g_STOPProtocol, ServerSocketFd, ClientSocketFd, ServerType, Buffer, BufferSize, 0);
}

int STOPCtrlObjectPacketProcess(int ServerSocketFd, int ClientSocketFd, int ServerType, const char* Buffer,
                                int BufferSize) {
    return StreamCtrlPacketProcess(&g_STOPProtocol, ServerSocketFd, ClientSocketFd, ServerType, Buffer, BufferSize);
}

// Zeroing first keeps any StreamRequest field beyond the four copied ones at 0. Unlike
// PackCtrlObject, Reserved is copied for every command type.
StreamRequest STOPRequestOf(const CtrlObjectInfo* CtrlInfo) {
    StreamRequest request;
    std::memset(&request, 0, sizeof(request));
    request.CommandType = CtrlInfo->CommandType;
    request.Command = CtrlInfo->Command;
    request.ErrCode = CtrlInfo->ErrCode;
    std::memcpy(request.Reserved, CtrlInfo->Reserved, sizeof(request.Reserved));
    return request;
}

// Null input is treated as nothing to do and reports WENKM_OK. The server is looked up through
// STOPServerOfType, which ignores ServerType.
int STOPRequeryCtrlPacketProcess(CtrlObjectInfo* CtrlInfo, int ServerType, STOPClientData* ClientData) {
    if (CtrlInfo == nullptr || ClientData == nullptr) {
        return WENKM_OK;
    }
    StreamRequest request = STOPRequestOf(CtrlInfo);
    return StreamApplyRequest(STOPServerOfType(ServerType), &request, ClientData);
}

int STOPObjectPacketProcess(int, int ClientSocketFd, int, const char* Buffer, int BufferSize) {
    const int used = StreamDataPacketProcess(&g_STOPProtocol, ClientSocketFd, Buffer, BufferSize, 0, 0);
    // A negative core result counts as the whole chunk consumed. For example, BufferSize 100 with
    // a core result of -1 returns 100, so the caller discards the rest of the chunk instead of
    // parsing it again.
    return used < 0 ? BufferSize : used;
}

int STOPRecvRemainderImagePacket(int, int ClientSocketFd, int, const char* Buffer, int BufferSize) {
    return StreamRecvRemainder(&g_STOPProtocol, ClientSocketFd, Buffer, BufferSize, 0);
}
