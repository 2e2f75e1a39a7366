/*
 * Decodes received items of the framing in packet_type.h, with one decoder per item type gathered
 * in AnalysisPacketHandler. Each decoder validates the item head with OpenItem, which bounds the
 * value by the received bytes, and then describes the value's fields as a chain of Unpacker calls.
 * Decode and DecodeOptionalValue run that chain twice: first against a null output, to check both
 * the value and Value's capacity, then for real, converting big-endian numbers to host order. On
 * success the item's full size goes to TLVSize, the step from this item to the next; the head is
 * checked separately by CheckPacketDefaultHead.
 */
#include "analysis_packet.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int kOk = WENKM_OK;
constexpr int kNull = WENKM_POINT_NULL;
// Any bounds failure, whether in the received item or in the caller's Value, returns this same
// code, so a truncated item and a too-small output look alike to the caller.
constexpr int kShort = WENKM_SNE_PACKET_FAILED;

// Widening each byte before shifting keeps p[0] << 24 out of signed int; bytes 00 00 01 2C give
// 300.
uint32_t ReadU32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t ReadU16(const unsigned char* p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

// Checks the item head and that its value lies inside the received data; gives the
// value and its length. The value length is compared without overflow.
int OpenItem(const char* Buffer, int BufferSize, const unsigned char** value, uint32_t* length, int* TLVSize) {
    // Fewer than 5 bytes cannot hold the type byte and the length, and this test also keeps
    // BufferSize - 5 below from going negative.
    if (BufferSize < PACKET_ITEM_HEAD_SIZE) {
        return kShort;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Buffer);
    uint32_t l = ReadU32(p + 1);
    // Example: BufferSize 12 leaves 7 bytes after the head, so a length of 7 passes and 8 fails; a
    // length of 0xFFFFFFFF also fails instead of wrapping.
    if (l > static_cast<uint32_t>(BufferSize - PACKET_ITEM_HEAD_SIZE)) {
        return kShort;
    }
    *value = p + PACKET_ITEM_HEAD_SIZE;
    *length = l;
    // Here l is at most BufferSize - 5, so l + 5 fits in int and does not exceed BufferSize.
    if (TLVSize != nullptr) {
        *TLVSize = static_cast<int>(l) + PACKET_ITEM_HEAD_SIZE;
    }
    return kOk;
}

// Reads fields from an item's value and writes them, numbers in host order, into an
// output of bounded capacity. Any read past the value or write past the output
// fails the whole decode.
class Unpacker {
public:
    // A negative capacity becomes 0 room, so every field that writes at least one byte then fails;
    // left_ starts at the value length, so no read leaves the item.
    Unpacker(const unsigned char* src, uint32_t length, char* out, int capacity)
        : src_(src), left_(length), out_(out), room_(capacity < 0 ? 0 : static_cast<uint32_t>(capacity)) {}

    Unpacker& U8() { return Raw(1); }
    // The number is converted by ReadU16 and copied as a native uint16_t, so the matching output
    // field must be a host-order uint16_t at exactly that offset, with no padding before it.
    Unpacker& U16() {
        if (Need(2, 2)) {
            uint16_t v = ReadU16(src_);
            Put(&v, 2);
            Skip(2);
        }
        return *this;
    }
    // seen hands back the decoded number; Sized uses it as the count of bytes that follow.
    Unpacker& U32(uint32_t* seen = nullptr) {
        if (Need(4, 4)) {
            uint32_t v = ReadU32(src_);
            if (seen != nullptr) *seen = v;
            Put(&v, 4);
            Skip(4);
        }
        return *this;
    }
    // Bytes are copied unchanged, with no byte swapping, which suits texts and runs of single-byte
    // fields such as the three command bytes.
    Unpacker& Raw(uint32_t n) {
        if (Need(n, n)) {
            Put(src_, n);
            Skip(n);
        }
        return *this;
    }
    // A size field followed by that many bytes.
    Unpacker& Sized() {
        // If the count cannot be read, ok_ is already false, so Raw(0) with this zero does
        // nothing.
        uint32_t n = 0;
        U32(&n);
        return Raw(n);
    }
    int Result() const { return ok_ ? kOk : kShort; }

private:
    // After the first failure ok_ stays false and every later field is skipped, so a whole chain
    // needs only one Result check at the end.
    bool Need(uint32_t in, uint32_t out) {
        if (ok_ && in <= left_ && out <= room_) return true;
        ok_ = false;
        return false;
    }
    // A null output only measures: nothing is written.
    void Put(const void* data, uint32_t n) {
        if (out_ != nullptr) {
            if (n > 0) std::memcpy(out_, data, n);
            out_ += n;
        }
        // room_ also shrinks in the dry run, so both passes enforce the same capacity; Need has
        // already checked n <= room_, so it cannot wrap.
        room_ -= n;
    }
    void Skip(uint32_t n) {
        src_ += n;
        left_ -= n;
    }

    const unsigned char* src_;
    uint32_t left_;
    char* out_;
    uint32_t room_;
    bool ok_ = true;
};

// Common frame of the decoders that fill Value: null checks, item bounds, then `fill`.
template <typename Fill>
int Decode(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize, bool tlv_optional, Fill fill) {
    // tlv_optional lets a caller omit TLVSize; among the users of Decode, only items 37 and 49
    // allow this.
    if (Buffer == nullptr || (TLVSize == nullptr && !tlv_optional)) {
        return kNull;
    }
    if (Value == nullptr) {
        return kNull;
    }
    const unsigned char* value = nullptr;
    uint32_t length = 0;
    int size = 0;
    // The size goes to a local first, so the caller's TLVSize changes only when the whole decode
    // succeeds.
    int rc = OpenItem(Buffer, BufferSize, &value, &length, &size);
    if (rc != kOk) {
        return rc;
    }
    // A dry run first, so that a failing item leaves Value untouched.
    Unpacker check(value, length, nullptr, ValueSize);
    fill(check);
    rc = check.Result();
    if (rc == kOk) {
        // This pass has the same value, length and capacity as the dry run and a stateless fill,
        // so it takes the same path and cannot fail; rc stays kOk.
        Unpacker out(value, length, Value, ValueSize);
        fill(out);
    }
    // TLVSize covers the whole item even when fill reads less: a 10-byte value for a one-byte
    // decoder still reports 15.
    if (rc == kOk && TLVSize != nullptr) {
        *TLVSize = size;
    }
    return rc;
}

// Decoders that only report the item's size.
int DecodeSizeOnly(char* Buffer, int BufferSize, int* TLVSize) {
    if (Buffer == nullptr || TLVSize == nullptr) {
        return kNull;
    }
    const unsigned char* value = nullptr;
    uint32_t length = 0;
    return OpenItem(Buffer, BufferSize, &value, &length, TLVSize);
}

// Decoders of items whose value the library does not read: no size is reported.
int DecodeNothing(char* Buffer, int* TLVSize) {
    // BufferSize is not read, and TLVSize keeps whatever the caller had in it.
    if (Buffer == nullptr || TLVSize == nullptr) {
        return kNull;
    }
    return kOk;
}

// Decoders whose Value may be null: the size alone is then reported.
template <typename Fill>
int DecodeOptionalValue(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize, bool tlv_optional,
                        uint32_t min_length, Fill fill) {
    if (Buffer == nullptr || (TLVSize == nullptr && !tlv_optional)) {
        return kNull;
    }
    const unsigned char* value = nullptr;
    uint32_t length = 0;
    int size = 0;
    int rc = OpenItem(Buffer, BufferSize, &value, &length, &size);
    if (rc != kOk) {
        return rc;
    }
    // The minimum applies even when Value is null: a sequence item with a 2-byte value fails even
    // though only its size was asked for.
    if (length < min_length) {
        return kShort;
    }
    // With a null Value, only the item head and the minimum length are checked, and TLVSize still
    // receives the size.
    if (Value != nullptr) {
        Unpacker check(value, length, nullptr, ValueSize);
        // fill receives the value length so that the variable items (47, 48) can copy the whole
        // value.
        fill(check, length);
        rc = check.Result();
        if (rc == kOk) {
            Unpacker out(value, length, Value, ValueSize);
            fill(out, length);
        }
    }
    if (rc == kOk && TLVSize != nullptr) {
        *TLVSize = size;
    }
    return rc;
}

}  // namespace

// Declared in packet_type.h; CheckPacketDefaultHead compares the first 8 received bytes against
// it.
const unsigned char PacketDefaultHead[PACKET_HEAD_SIZE] = {0x81, 0x42, 0x24, 0x18, 0x7E, 0xBD, 0xDB, 0xE7};

void GetUint32Value(const char* Source, uint32_t* Value) {
    if (Source == nullptr || Value == nullptr) return;
    *Value = ReadU32(reinterpret_cast<const unsigned char*>(Source));
}

void GetUint16Value(const char* Source, uint16_t* Value) {
    if (Source == nullptr || Value == nullptr) return;
    *Value = ReadU16(reinterpret_cast<const unsigned char*>(Source));
}

// Copies the first 8 bytes widened to unsigned, with 0 in place of any byte beyond BufferSize or
// when Buffer is null: BufferSize 3 gives three bytes then five zeros.
void PacketHeadBytes(const char* Buffer, int BufferSize, unsigned Bytes[8]) {
    for (int i = 0; i < PACKET_HEAD_SIZE; ++i) {
        Bytes[i] = (Buffer != nullptr && i < BufferSize) ? static_cast<unsigned char>(Buffer[i]) : 0u;
    }
}

int CheckPacketDefaultHead(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    (void)Value;
    (void)ValueSize;
    if (Buffer == nullptr) {
        return kNull;
    }
    if (BufferSize < PACKET_HEAD_SIZE) {
        return kShort;
    }
    for (int i = 0; i < PACKET_HEAD_SIZE; ++i) {
        if (static_cast<unsigned char>(Buffer[i]) != PacketDefaultHead[i]) {
            // Unlike the bounds errors, this has its own code, so a caller can tell a stream that
            // does not start with the head from a short one.
            return WENKM_PACKET_HEAD_ERROR;
        }
    }
    // Reporting 8 lets a caller advance past the head exactly as it does past an item.
    if (TLVSize != nullptr) {
        *TLVSize = PACKET_HEAD_SIZE;
    }
    return kOk;
}

// The value must be at least 4 bytes; the first 4 become a host-order uint32_t and any further
// bytes are ignored. Value may be null, but TLVSize may not.
int GetPacketSequence(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return DecodeOptionalValue(Buffer, BufferSize, Value, ValueSize, TLVSize, false, 4,
                               [](Unpacker& u, uint32_t) { u.U32(); });
}

int GetPacketVender(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketSerialNumber(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketLibVersion(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketCheckSum(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketImageCheckSum(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketDeviceRunDuration(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketAppRunDuration(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketDeviceStatus(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }
int GetPacketSoftwareVersion(char* Buffer, int, char*, int, int* TLVSize) { return DecodeNothing(Buffer, TLVSize); }

int GetPacketImagePara(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // 4 + 4 + 2 + 2 + 4 + 4 + 4 + 1 + 2 + 1 = 28, so the value and Value both need at least 28
    // bytes; the two Raw bytes are copied without swapping.
    static_assert(sizeof(ImageInfo) == 28, "ImageInfo mirrors the wire");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.U32().U32().U16().U16().U32().U32().U32().U8().Raw(2).U8(); });
}

int GetPacketDeviceType(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return DecodeOptionalValue(Buffer, BufferSize, Value, ValueSize, TLVSize, false, 1,
                               [](Unpacker& u, uint32_t) { u.U8(); });
}

int GetPacketIPInfo(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    if (Buffer == nullptr || TLVSize == nullptr || Value == nullptr) {
        return kNull;
    }
    // This is checked against the whole record before the item is opened, even though only two of
    // the record's fields are written.
    if (ValueSize < static_cast<int>(sizeof(DeviceInfoType))) {
        return kShort;
    }
    // IPType and the 40-byte address field; the record's DeviceType and Reserved stay.
    char wire[1 + WENKM_IP_ADDRESS_SIZE];
    // Decoding into the local array leaves the record's other fields untouched; the value must
    // hold at least 41 bytes.
    int rc = Decode(Buffer, BufferSize, wire, static_cast<int>(sizeof(wire)), TLVSize, false,
                    [](Unpacker& u) { u.U8().Raw(WENKM_IP_ADDRESS_SIZE); });
    if (rc == kOk) {
        DeviceInfoType* out = reinterpret_cast<DeviceInfoType*>(Value);
        out->IPType = static_cast<uint8_t>(wire[0]);
        std::memcpy(out->IPAddress, wire + 1, WENKM_IP_ADDRESS_SIZE);
        // A 40-byte address with no zero in it is cut to 39 characters, so the field always ends
        // as a string.
        out->IPAddress[WENKM_IP_ADDRESS_SIZE - 1] = '\0';
    }
    return rc;
}

int GetPacketCameraCorrection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // The output is three host-order numbers, then the name as count and bytes: a 5-byte name
    // makes 12 + 4 + 5 = 21 bytes, which ValueSize must allow.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.U32().U32().U32().Sized(); });
}

int GetPacketRelatedDevices(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // Two bytes, then two counted texts back to back: an 8-byte address and a 9-byte serial make 2
    // + 4 + 8 + 4 + 9 = 27 output bytes.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.U8().U8().Sized().Sized(); });
}

int GetPacketDeviceLocation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8(); });
}

int GetPacketDeviceExtraInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Sized(); });
}

int GetPacketDeviceTimestamp(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // Each of these static_asserts ties the record size to the bytes the chain writes, so a change
    // to the record's layout breaks the build rather than the decode.
    static_assert(sizeof(DevicedTimestampInfo) == 8, "packed record");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U32().U32(); });
}

int GetPacketNetworkDelay(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    static_assert(sizeof(NetworkDelayInfo) == 16, "packed record");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.U16().U16().U16().U16().U32().U32(); });
}

int GetPacketChannelDirection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8(); });
}

int GetPacketFeatureStatus(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    static_assert(sizeof(FeatureStatusInfo) == 4, "packed record");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8().U8().U16(); });
}

int GetPacketEmmStatus(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8().Sized(); });
}

int GetPacketLogLevel(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8(); });
}

int GetPacketRealtimeTargetInformation(char* Buffer, int BufferSize, char*, int, int* TLVSize) {
    return DecodeSizeOnly(Buffer, BufferSize, TLVSize);
}

int GetPacketCommonResponse(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.U8(); });
}

int GetPacketControlDevice(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(3); });
}

int GetPacketControlSoftwareVersion(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // Three bytes, then the file name and the data, each as count and bytes; item 35 reuses this
    // layout.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.Raw(3).Sized().Sized(); });
}

int GetPacketControlLog(char* Buffer, int BufferSize, char*, int, int* TLVSize) {
    return DecodeSizeOnly(Buffer, BufferSize, TLVSize);
}

int GetPacketControlCameraCorrection(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return GetPacketControlSoftwareVersion(Buffer, BufferSize, Value, ValueSize, TLVSize);
}

int GetPacketControlLed(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // The 11 value bytes in wire order into the record's first 11 bytes.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(11); });
}

int GetPacketCtrlImage(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // 4 raw bytes, a uint32_t and two uint16_t make 12 bytes; TLVSize may be null here.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, true,
                  [](Unpacker& u) { u.Raw(4).U32().U16().U16(); });
}

int GetPacketControlDeviceInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(3).Sized(); });
}

int GetPacketControlRelatedDevice(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // The fourth raw byte is the device type, followed by the address as a host-order uint32_t and
    // then the counted serial number.
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                  [](Unpacker& u) { u.Raw(4).U32().Sized(); });
}

int GetPacketControlDeviceLocation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(4); });
}

int GetPacketControlExtraInformation(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(3).Sized(); });
}

int GetPacketControlSetTime(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(3).U32().U32(); });
}

int GetPacketControlRemoteShell(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(3).Sized(); });
}

int GetPacketControlFeature(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    static_assert(sizeof(ControlFeatureInfo) == 8, "packed record");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(4).U32(); });
}

int GetPacketControlMode(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false, [](Unpacker& u) { u.Raw(4); });
}

int GetPacketKeyValue(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    // The whole value is copied raw, so ValueSize must be at least the value length; a zero-length
    // value passes and writes nothing, and both Value and TLVSize may be null.
    return DecodeOptionalValue(Buffer, BufferSize, Value, ValueSize, TLVSize, true, 0,
                               [](Unpacker& u, uint32_t length) { u.Raw(length); });
}

int GetPacketKeyACKValue(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    return DecodeOptionalValue(Buffer, BufferSize, Value, ValueSize, TLVSize, true, 0,
                               [](Unpacker& u, uint32_t length) { u.Raw(length); });
}

int GetPacketCtrlObject(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    static_assert(sizeof(CtrlObjectInfo) == 12, "packed record");
    return Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, true,
                  [](Unpacker& u) { u.U16().U16().U32().Raw(4); });
}

int GetPacketObjectPara(char* Buffer, int BufferSize, char* Value, int ValueSize, int* TLVSize) {
    static_assert(sizeof(ObjectHeadPara) == 52, "packed record");
    // A 40-byte address, then three numbers: 40 + 12 = 52.
    int rc = Decode(Buffer, BufferSize, Value, ValueSize, TLVSize, false,
                    [](Unpacker& u) { u.Raw(WENKM_IP_ADDRESS_SIZE).U32().U32().U32(); });
    if (rc == kOk) {
        Value[offsetof(ObjectHeadPara, IPAddress) + WENKM_IP_ADDRESS_SIZE - 1] = '\0';
    }
    return rc;
}

// Indexed by the item's type byte, which must be below FRAME_TYPE_END; entries 25 to 30 and 46 are
// null and must be tested for before a call.
const AnalysisPacketInfo AnalysisPacketHandler[FRAME_TYPE_END] = {
    CheckPacketDefaultHead,              // 0
    GetPacketSequence,                   // 1
    GetPacketVender,                     // 2
    GetPacketSerialNumber,               // 3
    GetPacketLibVersion,                 // 4
    GetPacketCheckSum,                   // 5
    GetPacketImagePara,                  // 6
    GetPacketImageCheckSum,              // 7
    GetPacketDeviceRunDuration,          // 8
    GetPacketAppRunDuration,             // 9
    GetPacketDeviceType,                 // 10
    GetPacketDeviceStatus,               // 11
    GetPacketSoftwareVersion,            // 12
    GetPacketIPInfo,                     // 13
    GetPacketCameraCorrection,           // 14
    GetPacketRelatedDevices,             // 15
    GetPacketDeviceLocation,             // 16
    GetPacketDeviceExtraInformation,     // 17
    GetPacketDeviceTimestamp,            // 18
    GetPacketNetworkDelay,               // 19
    GetPacketChannelDirection,           // 20
    GetPacketFeatureStatus,              // 21
    GetPacketEmmStatus,                  // 22
    GetPacketLogLevel,                   // 23
    GetPacketRealtimeTargetInformation,  // 24
    nullptr,                             // 25 image data
    nullptr,                             // 26 region
    nullptr,                             // 27
    nullptr,                             // 28
    nullptr,                             // 29
    nullptr,                             // 30
    GetPacketCommonResponse,             // 31
    GetPacketControlDevice,              // 32
    GetPacketControlSoftwareVersion,     // 33
    GetPacketControlLog,                 // 34
    GetPacketControlCameraCorrection,    // 35
    GetPacketControlLed,                 // 36
    GetPacketCtrlImage,                  // 37
    GetPacketControlDeviceInformation,   // 38
    GetPacketControlRelatedDevice,       // 39
    GetPacketControlDeviceLocation,      // 40
    GetPacketControlExtraInformation,    // 41
    GetPacketControlSetTime,             // 42
    GetPacketControlRemoteShell,         // 43
    GetPacketControlFeature,             // 44
    GetPacketControlMode,                // 45
    nullptr,                             // 46 set region
    GetPacketKeyValue,                   // 47
    GetPacketKeyACKValue,                // 48
    GetPacketCtrlObject,                 // 49
    GetPacketObjectPara,                 // 50
};
