/*
 * Encodes protocol items into caller buffers. Each SetPacket function writes one item and returns
 * the bytes written, or 0 when the buffer is null or too small. An item is a type byte, then the
 * value length as 4 big-endian bytes, then the value. The encoders share a few helpers: Fits
 * checks room, BeginItem zeroes the item and writes its head, and Packer appends big-endian fields
 * with no checks of its own, so every write must follow a successful Fits. SetPacketHandler
 * indexes the encoders by frame type, and the sequence counter is the one value here that changes
 * between calls, updated atomically.
 */
#include "package_packet.h"

#include <atomic>
#include <cstring>

#include "wenkm_var.h"

// These fallbacks are sent when the matching field in WenkmParaCfg.ProductInfo starts with a zero
// byte.
const char DefaultVenderName[] = "Tovrane";
const char DefaultSeralNumber[] = "00000001";
// This text goes out with its terminating zero, because SetPacketLibVersion sizes it with sizeof,
// not strlen.
const char WENKMVersion[] = "2.1.213002";

namespace {

// Holds the last sequence number issued. SetPacketSequence advances it before writing, so from the
// initial 1 the first packet carries 2.
std::atomic<uint32_t> s_Sequence{1};

// Writes an item field by field into a buffer already checked to hold it.
class Packer {
public:
    // Packer holds only a write cursor. Each call advances it by the bytes it wrote and returns
    // the Packer for chaining, so U8 followed by U32 moves it 5 bytes.
    explicit Packer(char* at) : at_(at) {}
    Packer& U8(uint8_t v) {
        *at_++ = static_cast<char>(v);
        return *this;
    }
    // Fields are written big-endian through SetUint16 and SetUint32.
    Packer& U16(uint16_t v) {
        SetUint16(at_, v);
        at_ += 2;
        return *this;
    }
    Packer& U32(uint32_t v) {
        SetUint32(at_, v);
        at_ += 4;
        return *this;
    }
    Packer& Bytes(const void* data, size_t n) {
        // memcpy is skipped when n is 0, so a null data pointer with no bytes never reaches it.
        if (n > 0) std::memcpy(at_, data, n);
        at_ += n;
        return *this;
    }

private:
    char* at_;
};

// Room check shared by all encoders: the item (head and value) must fit.
bool Fits(const char* Buffer, int BufferSize, uint64_t item_size) {
    // The 0x7fffffff cap keeps the item size within the int the encoders return. A negative
    // BufferSize is refused before the unsigned cast could turn it into a huge size.
    return Buffer != nullptr && BufferSize >= 0 && item_size <= static_cast<uint64_t>(BufferSize) &&
           item_size <= 0x7fffffffULL;
}

// Starts an item: zeroes its bytes and writes type and value length.
Packer BeginItem(char* Buffer, FRAME_TYPE type, uint32_t length) {
    // Zeroing the whole item first means any value bytes that fill does not write go out as zero,
    // whether reserved padding or the entire value when there is no record.
    std::memset(Buffer, 0, PACKET_ITEM_HEAD_SIZE + static_cast<size_t>(length));
    Packer p(Buffer);
    // The head is 5 bytes: one type byte, then the 4-byte big-endian length. The returned Packer
    // points just past it, at the start of the value.
    p.U8(static_cast<uint8_t>(type)).U32(length);
    return p;
}

// An item of fixed length whose value comes from a record, or is left zero without one.
template <typename Record, typename Fill>
int FixedItem(char* Buffer, int BufferSize, void* Para, FRAME_TYPE type, uint32_t length, Fill fill) {
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + static_cast<uint64_t>(length))) {
        return 0;
    }
    Packer p = BeginItem(Buffer, type, length);
    if (Para != nullptr) {
        Record record;
        // Copying the record with memcpy reads it without requiring Para to be aligned for Record.
        // fill works on this copy.
        std::memcpy(&record, Para, sizeof(record));
        // With no record, fill is never called and the value stays all zero.
        fill(p, record);
    }
    return PACKET_ITEM_HEAD_SIZE + static_cast<int>(length);
}

// An item whose value the encoder leaves zero (or with the fixed bytes it has).
int BlankItem(char* Buffer, int BufferSize, FRAME_TYPE type, uint32_t length) {
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + static_cast<uint64_t>(length))) {
        return 0;
    }
    // Only the head is written; the length value bytes stay zero. A length of 0 gives a bare
    // 5-byte head.
    BeginItem(Buffer, type, length);
    return PACKET_ITEM_HEAD_SIZE + static_cast<int>(length);
}

// One text field of a record: its size (with the terminator) is stored back into
// the record's size field.
struct TextField {
    // Points into the caller's record; TextItem overwrites that size field.
    uint32_t* size;
    const char* text;
    // A null text counts as empty, so it still takes one byte for its terminator.
    size_t length() const { return text != nullptr ? std::strlen(text) : 0; }
};

// An item with texts: `fixed` bytes of numbers and size fields, then each text with
// its zero byte. `fill` writes the value given the sizes; without a record only the
// type and the fixed length are written.
template <size_t N, typename Fill>
int TextItem(char* Buffer, int BufferSize, bool has_record, FRAME_TYPE type, uint32_t fixed,
             const TextField (&texts)[N], Fill fill) {
    const size_t count = N;
    // Without a record the item declares only the fixed length and its bytes stay zero. texts and
    // fill are not touched, so fill can use the record without a null check.
    if (!has_record) {
        if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + static_cast<uint64_t>(fixed))) {
            return 0;
        }
        BeginItem(Buffer, type, fixed);
        return PACKET_ITEM_HEAD_SIZE + static_cast<int>(fixed);
    }
    // The length is the fixed part plus each text and its zero byte. For example, RelatedDevices
    // has a fixed part of 10; with texts of 8 and 4 characters the length is 10 + 9 + 5 = 24.
    uint64_t length = fixed;
    for (size_t i = 0; i < count; ++i) {
        length += texts[i].length() + 1;
    }
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + length)) {
        return 0;
    }
    // The sizes go into the record only after the room check passes, so a refused item leaves the
    // record unchanged. They are stored before fill runs, because fill writes these size fields
    // and PutText depends on them.
    for (size_t i = 0; i < count; ++i) {
        *texts[i].size = static_cast<uint32_t>(texts[i].length() + 1);
    }
    Packer p = BeginItem(Buffer, type, static_cast<uint32_t>(length));
    fill(p);
    return PACKET_ITEM_HEAD_SIZE + static_cast<int>(length);
}

// A text with its terminator (an absent text goes out as one zero byte).
void PutText(Packer& p, const char* text, uint32_t size) {
    // size is the stored strlen + 1, so size - 1 is the text length. A null text writes only the
    // zero byte, matching the size of 1 that TextItem gave it.
    if (text != nullptr) {
        p.Bytes(text, size - 1);
    }
    p.U8(0);
}

int IdentityItem(char* Buffer, int BufferSize, FRAME_TYPE type, const char* configured, size_t capacity,
                 const char* fallback) {
    // Uses the configured text unless its first byte is zero, in which case the fallback is used.
    const char* text = configured[0] != '\0' ? configured : fallback;
    // strnlen stops at the array capacity, so a configured field that fills its array with no
    // terminator is cut there. The encoder adds the zero byte itself.
    const size_t length = strnlen(text, capacity);
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + static_cast<uint64_t>(length) + 1)) {
        return 0;
    }
    Packer p = BeginItem(Buffer, type, static_cast<uint32_t>(length + 1));
    p.Bytes(text, length).U8(0);
    // 6 is the 5 head bytes from BeginItem plus the zero byte, so an 8-character text returns 14.
    return static_cast<int>(length) + 6;
}

int BytesItem(char* Buffer, int BufferSize, FRAME_TYPE type, const void* Para, int ParaSize) {
    // The value is ParaSize raw bytes from Para. A null Para, or a ParaSize of 0 or less, gives an
    // empty item.
    const uint32_t length = (Para != nullptr && ParaSize > 0) ? static_cast<uint32_t>(ParaSize) : 0;
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + static_cast<uint64_t>(length))) {
        return 0;
    }
    Packer p = BeginItem(Buffer, type, length);
    p.Bytes(Para, length);
    return PACKET_ITEM_HEAD_SIZE + static_cast<int>(length);
}

}  // namespace

// Writes Value big-endian, so 0x01020304 becomes the bytes 01 02 03 04. A null Destination writes
// nothing.
void SetUint32(char* Destination, uint32_t Value) {
    if (Destination == nullptr) return;
    Destination[0] = static_cast<char>((Value >> 24) & 0xff);
    Destination[1] = static_cast<char>((Value >> 16) & 0xff);
    Destination[2] = static_cast<char>((Value >> 8) & 0xff);
    Destination[3] = static_cast<char>(Value & 0xff);
}

// The two-byte counterpart of SetUint32: 0x1234 becomes the bytes 12 34.
void SetUint16(char* Destination, uint16_t Value) {
    if (Destination == nullptr) return;
    Destination[0] = static_cast<char>((Value >> 8) & 0xff);
    Destination[1] = static_cast<char>(Value & 0xff);
}

// Get returns the last number issued. Set moves the counter, so the next SetPacketSequence writes
// Value + 1.
uint32_t PacketSequenceGet(void) { return s_Sequence.load(); }
void PacketSequenceSet(uint32_t Value) { s_Sequence.store(Value); }

// Copies the fixed packet head and returns PACKET_HEAD_SIZE. Unlike the item encoders, it writes
// no type or length of its own.
int SetPacketDefaultHead(char* Buffer, int BufferSize, void*, int) {
    if (Buffer == nullptr || BufferSize < PACKET_HEAD_SIZE) {
        return 0;
    }
    std::memcpy(Buffer, PacketDefaultHead, PACKET_HEAD_SIZE);
    return PACKET_HEAD_SIZE;
}

int SetPacketSequence(char* Buffer, int BufferSize, void*, int) {
    // The item needs 9 bytes, the 5 head bytes plus the 4-byte sequence, so any BufferSize up to 8
    // is refused.
    if (Buffer == nullptr || BufferSize <= 8) {
        return 0;
    }
    uint32_t current = s_Sequence.load();
    uint32_t next;
    // On failure, compare_exchange_weak reloads current, so concurrent callers each get a distinct
    // number. 0xffffffff wraps to 1, skipping 0.
    do {
        next = (current == 0xffffffffu) ? 1u : current + 1u;
    } while (!s_Sequence.compare_exchange_weak(current, next));
    // The value written is the new number, not the one read.
    BeginItem(Buffer, FRAME_TYPE_PACKET_SEQUENCE, 4).U32(next);
    return 9;
}

int SetPacketVender(char* Buffer, int BufferSize, void*, int) {
    return IdentityItem(Buffer, BufferSize, FRAME_TYPE_VENDER_STRING, WenkmParaCfg.ProductInfo.VenderName,
                        sizeof(WenkmParaCfg.ProductInfo.VenderName), DefaultVenderName);
}

int SetPacketSerialNumber(char* Buffer, int BufferSize, void*, int) {
    return IdentityItem(Buffer, BufferSize, FRAME_TYPE_SERIAL_NUMBER, WenkmParaCfg.ProductInfo.SeralNumber,
                        sizeof(WenkmParaCfg.ProductInfo.SeralNumber), DefaultSeralNumber);
}

int SetPacketLibVersion(char* Buffer, int BufferSize, void*, int) {
    if (!Fits(Buffer, BufferSize, PACKET_ITEM_HEAD_SIZE + sizeof(WENKMVersion))) {
        return 0;
    }
    // The value carries the version text and its terminator.
    BeginItem(Buffer, FRAME_TYPE_LIB_VERSION, sizeof(WENKMVersion)).Bytes(WENKMVersion, sizeof(WENKMVersion));
    return PACKET_ITEM_HEAD_SIZE + static_cast<int>(sizeof(WENKMVersion));
}

int SetPacketCheckSum(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_CHECKSUM, 1);
}

int SetPacketImagePara(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ImageInfo>(Buffer, BufferSize, Para, FRAME_TYPE_IMAGE_PARAMETERS, 28,
                                [](Packer& p, const ImageInfo& r) {
                                    // The value is 28 bytes: 4 + 4 + 2 + 2 + 4 + 4 + 4, then four
                                    // single bytes, of which the two middle ones are zero.
                                    p.U32(r.ImageType).U32(r.ImageSequence).U16(r.ImageWidth).U16(r.ImageHeight);
                                    p.U32(r.ImageSize).U32(r.TimeStampLow).U32(r.TimeStampHigh);
                                    p.U8(r.ImageQuality).U8(0).U8(0).U8(r.ImageExposure);
                                });
}

int SetPacketImageCheckSum(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_IMAGE_CHECKSUM, 0);
}

int SetPacketDeviceRunDuration(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_DEVICE_RUN_DURATION, 0);
}

int SetPacketAppRunDuration(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_APP_RUN_DURATION, 0);
}

int SetPacketDeviceType(char* Buffer, int BufferSize, void* Para, int) {
    if (!Fits(Buffer, BufferSize, 6)) {
        return 0;
    }
    // When Para is given, only its first byte is read. Otherwise the configured device type is cut
    // to one byte.
    const uint8_t type = Para != nullptr ? *static_cast<const uint8_t*>(Para)
                                         : static_cast<uint8_t>(WenkmParaCfg.DeviceType);
    BeginItem(Buffer, FRAME_TYPE_DEVICE_TYPE, 1).U8(type);
    // 6 is the 5 head bytes plus the 1 value byte.
    return 6;
}

int SetPacketDeviceStatus(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_DEVICE_STATUS, 5);
}

int SetPacketSoftwareVersion(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_SOFTWARE_VERSION, 6);
}

int SetPacketIPInfo(char* Buffer, int BufferSize, void* Para, int) {
    if (!Fits(Buffer, BufferSize, 49)) {
        return 0;
    }
    // The 44-byte value starts with the byte 1. The local IP bytes from the configuration follow
    // only when Para is null, and anything not written stays zero. 49 is 5 + 44.
    Packer p = BeginItem(Buffer, FRAME_TYPE_DEVICE_IP, 44);
    p.U8(1);
    if (Para == nullptr) {
        p.Bytes(WenkmParaCfg.LocalIP, WENKM_IP_ADDRESS_SIZE);
    }
    return 49;
}

int SetPacketCameraCorrection(char* Buffer, int BufferSize, void* Para, int) {
    CameraCorrectionInfo* r = static_cast<CameraCorrectionInfo*>(Para);
    // texts stays zero-initialised when there is no record; TextItem then ignores it.
    TextField texts[1] = {};
    if (r != nullptr) {
        texts[0] = {&r->FileNameSize, r->FileName};
    }
    // The fixed part is 16 bytes, four 32-bit fields. The last of them is FileNameSize, as
    // TextItem just set it.
    return TextItem(Buffer, BufferSize, r != nullptr, FRAME_TYPE_CAMERA_CORRECTION, 16, texts, [r](Packer& p) {
        p.U32(r->TimeLow).U32(r->TimeHigh).U32(r->FileSize).U32(r->FileNameSize);
        PutText(p, r->FileName, r->FileNameSize);
    });
}

int SetPacketRelatedDevices(char* Buffer, int BufferSize, void* Para, int) {
    RelatedDeviceInfo* r = static_cast<RelatedDeviceInfo*>(Para);
    TextField texts[2] = {};
    if (r != nullptr) {
        texts[0] = {&r->IPAddressSize, r->IPAddress};
        texts[1] = {&r->SerialNumberSize, r->SerialNumber};
    }
    // The fixed part is 10 bytes: two single bytes plus two 4-byte size fields.
    return TextItem(Buffer, BufferSize, r != nullptr, FRAME_TYPE_RELATED_DEVICES, 10, texts, [r](Packer& p) {
        p.U8(r->DeviceConnectionStatus).U8(r->DeviceType).U32(r->IPAddressSize);
        PutText(p, r->IPAddress, r->IPAddressSize);
        p.U32(r->SerialNumberSize);
        PutText(p, r->SerialNumber, r->SerialNumberSize);
    });
}

int SetPacketDeviceLocation(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<uint8_t>(Buffer, BufferSize, Para, FRAME_TYPE_DEVICE_LOCATION, 1,
                              [](Packer& p, uint8_t v) { p.U8(v); });
}

int SetPacketDeviceExtraInformation(char* Buffer, int BufferSize, void* Para, int) {
    DeviceExtraInformationInfo* r = static_cast<DeviceExtraInformationInfo*>(Para);
    TextField texts[1] = {};
    if (r != nullptr) {
        texts[0] = {&r->SerialNumberSize, r->SerialNumber};
    }
    // The fixed part is only the 4-byte size field.
    return TextItem(Buffer, BufferSize, r != nullptr, FRAME_TYPE_DEVICE_EXTRA_INFORMATION, 4, texts, [r](Packer& p) {
        p.U32(r->SerialNumberSize);
        PutText(p, r->SerialNumber, r->SerialNumberSize);
    });
}

int SetPacketDeviceTimestamp(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<DevicedTimestampInfo>(Buffer, BufferSize, Para, FRAME_TYPE_DEVICE_TIMESTAMP, 8,
                                           [](Packer& p, const DevicedTimestampInfo& r) {
                                               p.U32(r.TimeLow).U32(r.TimeHigh);
                                           });
}

int SetPacketNetworkDelay(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<NetworkDelayInfo>(Buffer, BufferSize, Para, FRAME_TYPE_NETWORK_DELAY, 16,
                                       [](Packer& p, const NetworkDelayInfo& r) {
                                           // The value is 16 bytes: four 16-bit delays, then two
                                           // 32-bit time halves.
                                           p.U16(r.AverageDelay).U16(r.MedianDelay).U16(r.MaxDelay);
                                           p.U16(r.MaxDelayTimeMsec).U32(r.TimeLow).U32(r.TimeHigh);
                                       });
}

int SetPacketChannelDirection(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<uint8_t>(Buffer, BufferSize, Para, FRAME_TYPE_CHANNEL_DIRECTION, 1,
                              [](Packer& p, uint8_t v) { p.U8(v); });
}

int SetPacketFeatureStatus(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<FeatureStatusInfo>(Buffer, BufferSize, Para, FRAME_TYPE_FEATURE_STATUS, 4,
                                        [](Packer& p, const FeatureStatusInfo& r) {
                                            // The value is 4 bytes: two single bytes and a 16-bit
                                            // parameter.
                                            p.U8(r.FeatureType).U8(r.FeatureStatus).U16(r.FeatureParameter);
                                        });
}

int SetPacketEmmStatus(char* Buffer, int BufferSize, void* Para, int) {
    PeripheralRegisterInfo* r = static_cast<PeripheralRegisterInfo*>(Para);
    TextField texts[1] = {};
    if (r != nullptr) {
        texts[0] = {&r->RegisterSize, r->Register};
    }
    // The fixed part is 5 bytes: one type byte plus the 4-byte register size.
    return TextItem(Buffer, BufferSize, r != nullptr, FRAME_TYPE_EMM_STATUS, 5, texts, [r](Packer& p) {
        p.U8(r->PeripheralType).U32(r->RegisterSize);
        PutText(p, r->Register, r->RegisterSize);
    });
}

int SetPacketLogLevel(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_LOG_LEVEL, 2);
}

int SetPacketRealtimeTargetInformation(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_REALTIME_TARGET_INFORMATION, 0);
}

int SetPacketCommonResponse(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<uint8_t>(Buffer, BufferSize, Para, FRAME_TYPE_COMMON_RESPONSE, 1,
                              [](Packer& p, uint8_t v) { p.U8(v); });
}

int SetPacketControlDevice(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlDeviceInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_CONTROL_DEVICE, 3,
                                        [](Packer& p, const ControlDeviceInfo& r) {
                                            p.U8(r.CommandType).U8(r.ControlType).U8(r.Response);
                                        });
}

namespace {
// Serves any record with the three command bytes plus FileName and Data texts and their size
// fields. Both control encoders below use it. The fixed part is 11 bytes: 3 command bytes plus two
// 4-byte sizes.
template <typename Record>
int SoftwareLikeItem(char* Buffer, int BufferSize, void* Para, FRAME_TYPE type) {
    Record* r = static_cast<Record*>(Para);
    TextField texts[2] = {};
    if (r != nullptr) {
        texts[0] = {&r->FileNameSize, r->FileName};
        texts[1] = {&r->DataSize, r->Data};
    }
    return TextItem(Buffer, BufferSize, r != nullptr, type, 11, texts, [r](Packer& p) {
        p.U8(r->CommandType).U8(r->ControlType).U8(r->Response).U32(r->FileNameSize);
        PutText(p, r->FileName, r->FileNameSize);
        p.U32(r->DataSize);
        PutText(p, r->Data, r->DataSize);
    });
}

// Items of three command bytes, one size field and one text.
template <typename Record>
int CommandTextItem(char* Buffer, int BufferSize, Record* r, FRAME_TYPE type, uint32_t Record::*size,
                    char* Record::*text) {
    // size and text are member pointers, so one template serves records whose size and text fields
    // have different names. The fixed part is 7 bytes: 3 command bytes plus a 4-byte size.
    TextField texts[1] = {};
    if (r != nullptr) {
        texts[0] = {&(r->*size), r->*text};
    }
    return TextItem(Buffer, BufferSize, r != nullptr, type, 7, texts, [r, size, text](Packer& p) {
        p.U8(r->CommandType).U8(r->ControlType).U8(r->Response).U32(r->*size);
        PutText(p, r->*text, r->*size);
    });
}
}  // namespace

int SetPacketControlSoftwareVersion(char* Buffer, int BufferSize, void* Para, int) {
    return SoftwareLikeItem<ControlSoftwareInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_SOFTWARE_VERSION);
}

int SetPacketControlLog(char* Buffer, int BufferSize, void*, int) {
    return BlankItem(Buffer, BufferSize, FRAME_TYPE_COMMAND_LOG, 16);
}

int SetPacketControlCameraCorrection(char* Buffer, int BufferSize, void* Para, int) {
    return SoftwareLikeItem<ControlCameraCorrectionInfo>(Buffer, BufferSize, Para,
                                                         FRAME_TYPE_COMMAND_CAMERA_CORRECTION);
}

int SetPacketControlLed(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlLedInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_LED, 11,
                                     [](Packer& p, const ControlLedInfo& r) {
                                         // The value is 11 bytes, one per field, in this order.
                                         p.U8(r.CommandType).U8(r.ControlType).U8(r.Response);
                                         p.U8(r.LedR).U8(r.LedG).U8(r.LedB).U8(r.LedAlwaysOff).U8(r.LedAlwaysOn);
                                         p.U8(r.LedEverySecond1).U8(r.LedEverySecond3).U8(r.LedType);
                                     });
}

int SetPacketCtrlImage(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<CtrlImageInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_REALTIME_IMAGE, 12,
                                    [](Packer& p, const CtrlImageInfo& r) {
                                        // CommandType and Command are masked to their low byte and
                                        // the third byte is zero. A 4-byte type and two 16-bit
                                        // sizes follow, 12 bytes in all.
                                        p.U8(static_cast<uint8_t>(r.CommandType & 0xff));
                                        p.U8(static_cast<uint8_t>(r.Command & 0xff)).U8(0).U8(r.ImageFrameRate);
                                        p.U32(r.ImageType).U16(r.ImageWidth).U16(r.ImageHeight);
                                    });
}

int SetPacketControlDeviceInformation(char* Buffer, int BufferSize, void* Para, int) {
    return CommandTextItem(Buffer, BufferSize, static_cast<ControlDeviceInformationInfo*>(Para),
                           FRAME_TYPE_COMMAND_GET_DEVICE_INFORMATION, &ControlDeviceInformationInfo::DataSize,
                           &ControlDeviceInformationInfo::Data);
}

int SetPacketControlRelatedDevice(char* Buffer, int BufferSize, void* Para, int) {
    ControlRelatedDeviceInfo* r = static_cast<ControlRelatedDeviceInfo*>(Para);
    TextField texts[1] = {};
    if (r != nullptr) {
        texts[0] = {&r->DeviceSerialNumberSize, r->DeviceSerialNumber};
    }
    // The fixed part is 12 bytes: four single bytes, the 4-byte IPAddress number and the 4-byte
    // size.
    return TextItem(Buffer, BufferSize, r != nullptr, FRAME_TYPE_COMMAND_SET_RELATED_DEVICE, 12, texts,
                    [r](Packer& p) {
                        p.U8(r->CommandType).U8(r->ControlType).U8(r->Response).U8(r->DeviceType);
                        p.U32(r->IPAddress).U32(r->DeviceSerialNumberSize);
                        PutText(p, r->DeviceSerialNumber, r->DeviceSerialNumberSize);
                    });
}

int SetPacketControlDeviceLocation(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlDeviceLocationInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_SET_DEVICE_LOCATION, 4,
                                                [](Packer& p, const ControlDeviceLocationInfo& r) {
                                                    p.U8(r.CommandType).U8(r.ControlType).U8(r.Response);
                                                    p.U8(r.DeviceLocation);
                                                });
}

int SetPacketControlExtraInformation(char* Buffer, int BufferSize, void* Para, int) {
    return CommandTextItem(Buffer, BufferSize, static_cast<ControlExtraInformationInfo*>(Para),
                           FRAME_TYPE_COMMAND_SET_EXTRA_INFORMATION, &ControlExtraInformationInfo::ExtraInformationSize,
                           &ControlExtraInformationInfo::ExtraInformation);
}

int SetPacketControlSetTime(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlDateTimeInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_SET_TIME, 11,
                                          [](Packer& p, const ControlDateTimeInfo& r) {
                                              p.U8(r.CommandType).U8(r.ControlType).U8(r.Response);
                                              // The value is 11 bytes: 3 command bytes plus two
                                              // 32-bit time halves.
                                              p.U32(r.TimeLow).U32(r.TimeHigh);
                                          });
}

int SetPacketControlRemoteShell(char* Buffer, int BufferSize, void* Para, int) {
    return CommandTextItem(Buffer, BufferSize, static_cast<ControlRemoteShellInfo*>(Para),
                           FRAME_TYPE_COMMAND_REMOTE_SHELL, &ControlRemoteShellInfo::ShellSize,
                           &ControlRemoteShellInfo::Shell);
}

int SetPacketControlFeature(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlFeatureInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_FEATURE, 8,
                                         [](Packer& p, const ControlFeatureInfo& r) {
                                             p.U8(r.CommandType).U8(r.ControlType).U8(r.Response).U8(r.Status);
                                             // The value is 8 bytes: four single bytes, then a
                                             // 32-bit field.
                                             p.U32(r.ChildrenHeight);
                                         });
}

int SetPacketControlMode(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ControlDevicModeInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_CONTROL_MODE, 4,
                                           [](Packer& p, const ControlDevicModeInfo& r) {
                                               p.U8(r.CommandType).U8(r.ControlType).U8(r.Response).U8(r.DevicMode);
                                           });
}

int SetPacketKeyValue(char* Buffer, int BufferSize, void* Para, int ParaSize) {
    return BytesItem(Buffer, BufferSize, FRAME_TYPE_KEY_VALUE_PAIR, Para, ParaSize);
}

int SetPacketKeyValueACK(char* Buffer, int BufferSize, void* Para, int ParaSize) {
    return BytesItem(Buffer, BufferSize, FRAME_TYPE_KEY_VALUE_ACK, Para, ParaSize);
}

int SetPacketCtrlObject(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<CtrlObjectInfo>(Buffer, BufferSize, Para, FRAME_TYPE_COMMAND_REALTIME_OBJECT, 12,
                                     [](Packer& p, const CtrlObjectInfo& r) {
                                         // The value is 12 bytes: two 16-bit fields, the 32-bit
                                         // ErrCode, and 4 reserved bytes copied as they are.
                                         p.U16(r.CommandType).U16(r.Command).U32(r.ErrCode).Bytes(r.Reserved, 4);
                                     });
}

int SetPacketObectPara(char* Buffer, int BufferSize, void* Para, int) {
    return FixedItem<ObjectHeadPara>(Buffer, BufferSize, Para, FRAME_TYPE_OBJECT_PARAMETERS, 52,
                                     [](Packer& p, const ObjectHeadPara& r) {
                                         // The IP bytes are copied raw, then three 32-bit fields
                                         // follow. ObjectNumber keeps only its low 16 bits.
                                         p.Bytes(r.IPAddress, WENKM_IP_ADDRESS_SIZE);
                                         p.U32(static_cast<uint32_t>(r.StreamChannel)).U32(r.ObjectSize);
                                         p.U32(r.ObjectNumber & 0xffffu);
                                     });
}

// Indexed by frame type, so the entry order must follow the FRAME_TYPE values. Null entries have
// no encoder, and a caller must check for them before calling. Each entry takes (Buffer,
// BufferSize, Para, ParaSize) and returns the bytes written, or 0.
const SetPacketInfo SetPacketHandler[FRAME_TYPE_END] = {
    SetPacketDefaultHead,                // 0
    SetPacketSequence,                   // 1
    SetPacketVender,                     // 2
    SetPacketSerialNumber,               // 3
    SetPacketLibVersion,                 // 4
    SetPacketCheckSum,                   // 5
    SetPacketImagePara,                  // 6
    SetPacketImageCheckSum,              // 7
    SetPacketDeviceRunDuration,          // 8
    SetPacketAppRunDuration,             // 9
    SetPacketDeviceType,                 // 10
    SetPacketDeviceStatus,               // 11
    SetPacketSoftwareVersion,            // 12
    SetPacketIPInfo,                     // 13
    SetPacketCameraCorrection,           // 14
    SetPacketRelatedDevices,             // 15
    SetPacketDeviceLocation,             // 16
    SetPacketDeviceExtraInformation,     // 17
    SetPacketDeviceTimestamp,            // 18
    SetPacketNetworkDelay,               // 19
    SetPacketChannelDirection,           // 20
    SetPacketFeatureStatus,              // 21
    SetPacketEmmStatus,                  // 22
    SetPacketLogLevel,                   // 23
    SetPacketRealtimeTargetInformation,  // 24
    nullptr,                             // 25 image data
    nullptr,                             // 26 region
    nullptr,                             // 27
    nullptr,                             // 28
    nullptr,                             // 29
    nullptr,                             // 30
    SetPacketCommonResponse,             // 31
    SetPacketControlDevice,              // 32
    SetPacketControlSoftwareVersion,     // 33
    SetPacketControlLog,                 // 34
    SetPacketControlCameraCorrection,    // 35
    SetPacketControlLed,                 // 36
    SetPacketCtrlImage,                  // 37
    SetPacketControlDeviceInformation,   // 38
    SetPacketControlRelatedDevice,       // 39
    SetPacketControlDeviceLocation,      // 40
    SetPacketControlExtraInformation,    // 41
    SetPacketControlSetTime,             // 42
    SetPacketControlRemoteShell,         // 43
    SetPacketControlFeature,             // 44
    SetPacketControlMode,                // 45
    nullptr,                             // 46 set region
    SetPacketKeyValue,                   // 47
    SetPacketKeyValueACK,                // 48
    SetPacketCtrlObject,                 // 49
    SetPacketObectPara,                  // 50
};
