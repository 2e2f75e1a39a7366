/*
 * Client and device-side calls for the LMRT commands, plus the object stream. Most pairs sit on
 * the common helpers. Three commands answer with eight signed 16-bit values, which AskStations
 * reads and ReplyStations writes. Detection results go out as one control command built field by
 * field. Tracked objects are converted in place to big-endian and sent through WENKMSendObject
 * instead of the control channel.
 */
#include <cstring>

#include "transaction_common.h"
#include "wenkm_api.h"

namespace {

uint32_t U(int v) { return static_cast<uint32_t>(v); }

// Sends a command with no data and hands its eight values to the non-null pointers in out. Outputs
// are written only when the device returns 0 and the data length is non-zero; otherwise every
// target keeps its value.
int AskStations(const char* IPAddress, uint32_t command, short* out[8]) {
    std::string reply;
    const int rc = WenkAsk(IPAddress, command, "", &reply);
    if (rc != WENKM_OK) return rc;
    int16_t values[8] = {};
    bool written = false;
    const int code = WenkReadStations(reply.data(), static_cast<int>(reply.size()), values);
    // The length is checked again because WenkReadStations returns WENKM_OK without filling values
    // when the length is zero. The zeros left in values would otherwise overwrite the caller's
    // outputs.
    if (code == WENKM_OK && reply.size() >= 16) {
        const unsigned char* length = reinterpret_cast<const unsigned char*>(reply.data() + 12);
        written = (length[0] | length[1] | length[2] | length[3]) != 0;
    }
    if (written) {
        for (int i = 0; i < 8; ++i) {
            if (out[i] != nullptr) *out[i] = values[i];
        }
    }
    return code;
}

// Eight 16-bit values make the 16 data bytes that WenkReadStations requires. The length field then
// reads 16, which AskStations takes as filled.
int ReplyStations(ACKMsgPara* Reply, uint32_t command, int Result, const short values[8]) {
    std::string data;
    for (int i = 0; i < 8; ++i) WenkPutU16(&data, static_cast<uint16_t>(values[i]));
    return WenkWriteReply(Reply, command, Result, data);
}

// The wire form of a tracked object, in place: every field big-endian in its width.
template <typename T>
void ToWire(T* field) {
    // The field's bytes land in the low end of value, which on a little-endian host is its numeric
    // value, and are then emitted most significant first. A two-byte 0x1234 stored as 34 12
    // becomes 12 34. Floats are handled as their bits, and T must be at most eight bytes.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, field, sizeof(T));
    unsigned char swapped[sizeof(T)];
    uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof(T));  // the field's bits (little-endian hosts)
    for (size_t i = 0; i < sizeof(T); ++i) swapped[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
    std::memcpy(field, swapped, sizeof(T));
}

// Converts every field of one object. A field added to WenkLmrtObjectInfo needs its own line here,
// or it goes out in host order.
void ObjectToWire(WenkLmrtObjectInfo* o) {
    ToWire(&o->ObjectID);
    ToWire(&o->PayStatus);
    ToWire(&o->ObjectDirection);
    ToWire(&o->LatestTime);
    ToWire(&o->ObjectHeight);
    ToWire(&o->ObjectType);
    ToWire(&o->PrevArea);
    ToWire(&o->CurrentArea);
    ToWire(&o->AreaReverse);
    ToWire(&o->Reserved);
    ToWire(&o->X);
    ToWire(&o->Y);
    ToWire(&o->W);
    ToWire(&o->H);
    ToWire(&o->Vx);
    ToWire(&o->Vy);
    ToWire(&o->XReverse);
    ToWire(&o->EMMMask);
    ToWire(&o->EMMEvent);
    ToWire(&o->ChildProtect);
    ToWire(&o->DependentObjectFlag);
    ToWire(&o->NeighboringObjectNumber);
    for (auto& id : o->NeighboringObjectIds) ToWire(&id);
}

// The record is sent as raw bytes, so its size must equal the sum of its fields; any padding would
// travel unconverted and shift the receiver's fields.
static_assert(sizeof(WenkLmrtObjectInfo) == 232, "the wire record has no gaps");

}  // namespace

int WenkInitLmrtDevice(const char* IPAddress, short* a, short* b, short* c, short* d, short* e, short* f, short* g,
                       short* h) {
    // Null pointers among a to h are skipped.
    short* out[8] = {a, b, c, d, e, f, g, h};
    return AskStations(IPAddress, SCPC_COMMAND_TYPE_LMRT_INIT_DEVICE, out);
}
int WenkReplyInitLmrtDevice(ACKMsgPara* Reply, int Result, short a, short b, short c, short d, short e, short f,
                            short g, short h) {
    const short values[8] = {a, b, c, d, e, f, g, h};
    return ReplyStations(Reply, SCPC_COMMAND_TYPE_LMRT_INIT_DEVICE, Result, values);
}
int WenkProcessModelImage(const char* IPAddress, short* a, short* b, short* c, short* d, short* e, short* f, short* g,
                          short* h) {
    short* out[8] = {a, b, c, d, e, f, g, h};
    return AskStations(IPAddress, SCPC_COMMAND_TYPE_LMRT_PROCESS_MODEL_IMAGE, out);
}
int WenkReplyProcessModelImage(ACKMsgPara* Reply, int Result, short a, short b, short c, short d, short e, short f,
                               short g, short h) {
    const short values[8] = {a, b, c, d, e, f, g, h};
    return ReplyStations(Reply, SCPC_COMMAND_TYPE_LMRT_PROCESS_MODEL_IMAGE, Result, values);
}
int WenkGetLmrtOrigin(const char* IPAddress, short* a, short* b, short* c, short* d, short* e, short* f, short* g,
                      short* h) {
    short* out[8] = {a, b, c, d, e, f, g, h};
    return AskStations(IPAddress, SCPC_COMMAND_TYPE_LMRT_GET_ORIGIN, out);
}
int WenkReplyGetLmrtOrigin(ACKMsgPara* Reply, int Result, short a, short b, short c, short d, short e, short f,
                           short g, short h) {
    const short values[8] = {a, b, c, d, e, f, g, h};
    return ReplyStations(Reply, SCPC_COMMAND_TYPE_LMRT_GET_ORIGIN, Result, values);
}

int WenkPrepareBackground(const char* IPAddress, int FlapStatus) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_LMRT_PREPARE_BACKGROUND, WenkValue(U(FlapStatus)));
}
int WenkReplyPrepareBackground(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_PREPARE_BACKGROUND, Result);
}
int WenkControlLmrtFlap(const char* IPAddress, int Operation) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_LMRT_FLAP_CONTROL, WenkValue(U(Operation)));
}
int WenkReplyControlLmrtFlap(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_FLAP_CONTROL, Result);
}
int WenkGetLmrtSensorStatus(const char* IPAddress, unsigned* Status) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_LMRT_GET_SENSOR_STATUS, "", false, Status);
}
int WenkReplyGetLmrtSensorStatus(ACKMsgPara* Reply, int Result, unsigned Status) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_LMRT_GET_SENSOR_STATUS, Result, Status);
}
int WenkGetLmrtWorkStatus(const char* IPAddress, unsigned* Status) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_LMRT_GET_WORK_STATUS, "", false, Status);
}
int WenkReplyGetLmrtWorkStatus(ACKMsgPara* Reply, int Result, unsigned Status) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_LMRT_GET_WORK_STATUS, Result, Status);
}
int WenkGetLmrtAisleMode(const char* IPAddress, unsigned* Mode) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_LMRT_GET_AISLE_MODE, "", false, Mode);
}
int WenkReplyGetLmrtAisleMode(ACKMsgPara* Reply, int Result, unsigned Mode) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_LMRT_GET_AISLE_MODE, Result, Mode);
}
int WenkSetLmrtAisleMode(const char* IPAddress, unsigned Mode) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_LMRT_SET_AISLE_MODE, WenkValue(Mode));
}
int WenkReplySetLmrtAisleMode(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_SET_AISLE_MODE, Result);
}
int WenkControlLmrtSaveData(const char* IPAddress, int Operation) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_LMRT_SAVE_DATA_CONTROL, WenkValue(U(Operation)));
}
int WenkReplyControlLmrtSaveData(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_SAVE_DATA_CONTROL, Result);
}
int WenkGetLmrtChildHeightThreshold(const char* IPAddress, unsigned* ChildHeightThreshold) {
    return WenkAskValue(IPAddress, SCPC_COMMAND_TYPE_LMRT_GET_CHILD_HEIGH_THRESHOLD, "", false, ChildHeightThreshold);
}
int WenkReplyGetLmrtChildHeightThreshold(ACKMsgPara* Reply, int Result, unsigned ChildHeightThreshold) {
    return WenkCommonReply2(Reply, SCPC_COMMAND_TYPE_LMRT_GET_CHILD_HEIGH_THRESHOLD, Result, ChildHeightThreshold);
}
int WenkSetLmrtChildHeightThreshold(const char* IPAddress, unsigned ChildHeightThreshold) {
    return WenkAskCode(IPAddress, SCPC_COMMAND_TYPE_LMRT_SET_CHILD_HEIGH_THRESHOLD, WenkValue(ChildHeightThreshold));
}
int WenkReplySetLmrtChildHeightThreshold(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_SET_CHILD_HEIGH_THRESHOLD, Result);
}

int WenkSendDnnObjectInfo(const char* IPAddress, unsigned FrameNumberLow, unsigned FrameNumberHigh,
                          const DnnObjectInfo* Info, int ObjectNumber, int* UpdateDnnObjectInfoResult) {
    // ObjectNumber may run from 0 up to WENK_DNN_OBJECT_MAX, and Info may be null only for zero
    // objects.
    if (ObjectNumber < 0 || ObjectNumber > WENK_DNN_OBJECT_MAX || (Info == nullptr && ObjectNumber > 0)) {
        return WENKM_PARA_VALID;
    }
    // The frame number goes low half first, then the count, then six values per object: type,
    // confidence, X, Y, W, H. Two objects make 12 + 48 = 60 bytes.
    std::string data = WenkValue(FrameNumberLow) + WenkValue(FrameNumberHigh) + WenkValue(U(ObjectNumber));
    for (int i = 0; i < ObjectNumber; ++i) {
        const DnnObjectInfo& d = Info[i];
        data += WenkValue(U(d.Type)) + WenkValue(U(d.Confidence)) + WenkValue(U(d.X)) + WenkValue(U(d.Y)) +
                WenkValue(U(d.W)) + WenkValue(U(d.H));
    }
    std::string reply;
    const int rc = WenkAsk(IPAddress, SCPC_COMMAND_TYPE_LMRT_SEND_DNN_OBJECT_INFO, data, &reply);
    if (rc != WENKM_OK) return rc;
    int code = 0;
    // Unlike WenkAskCode, this hands the device's ReturnCode out through UpdateDnnObjectInfoResult
    // and returns WENKM_OK whenever a whole head arrived.
    if (WenkReadCode(reply.data(), static_cast<int>(reply.size()), WENK_REPLY_HEAD_SIZE, &code) != WENKM_OK) {
        return WENKM_EINVAL;
    }
    if (UpdateDnnObjectInfoResult != nullptr) *UpdateDnnObjectInfoResult = code;
    return WENKM_OK;
}
int WenkSendDnnObjectInfoReply(ACKMsgPara* Reply, int Result) {
    return WenkCommonReply1(Reply, SCPC_COMMAND_TYPE_LMRT_SEND_DNN_OBJECT_INFO, Result);
}

// Infoes is converted in place and stays in wire order after the call, so its fields no longer
// read as host values. A refused call returns before any object is touched.
int WenkLmrtSendObjectInfo(const char* IPAddress, int StreamChannel, unsigned ObjectNumber, WenkLmrtObjectInfo* Infoes) {
    if (IPAddress == nullptr || (Infoes == nullptr && ObjectNumber > 0)) {
        return WENKM_POINT_NULL;
    }
    // The cap keeps the byte count within 4194304: at most 18078 objects of 232 bytes, or 4194096
    // bytes, which also keeps the int cast below exact.
    if (strnlen(IPAddress, WENKM_IP_ADDRESS_SIZE) >= WENKM_IP_ADDRESS_SIZE ||
        ObjectNumber > 4194304u / sizeof(WenkLmrtObjectInfo)) {
        return WENKM_PARA_VALID;
    }
    for (unsigned i = 0; i < ObjectNumber; ++i) ObjectToWire(&Infoes[i]);
    ObjectHeadPara head;
    // Zeroing the head and copying one byte short of the size keeps IPAddress terminated.
    std::memset(&head, 0, sizeof(head));
    std::strncpy(head.IPAddress, IPAddress, WENKM_IP_ADDRESS_SIZE - 1);
    head.StreamChannel = StreamChannel;
    head.ObjectSize = static_cast<uint32_t>(sizeof(WenkLmrtObjectInfo) * ObjectNumber);
    head.ObjectNumber = ObjectNumber;
    // ObjectSize, the count times the record size, is also the buffer length passed.
    return WENKMSendObject(&head, reinterpret_cast<const char*>(Infoes), static_cast<int>(head.ObjectSize));
}
