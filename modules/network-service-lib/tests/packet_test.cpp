/*
 * Tests for the item encoders and decoders. Each item is a one-byte type, a four-byte big-endian
 * length and then the value, and the tests call the encoders and decoders through SetPacketHandler
 * and AnalysisPacketHandler, which are indexed by that type. Samples supplies a record for each
 * type. Encode turns that record into bytes in a 512-byte buffer, and Exact copies those bytes
 * into an allocation of exactly their size so the decoder gets them with nothing after. The
 * fixture saves and zeroes the global WenkmParaCfg and saves the sequence counter before each
 * test, then restores both afterwards, because several encoders read them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis_packet.h"
#include "package_packet.h"
#include "wenkm_var.h"

namespace {

// Formats bytes as upper-case hex pairs separated by single spaces, so {0x0A, 0xFF} gives "0A FF"
// and an empty range gives an empty string.
std::string Hex(const char* data, size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        // Each byte is taken as unsigned so a high byte does not sign-extend before the shift and
        // mask pick its two digits.
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (i) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Hex(const std::vector<char>& v) { return Hex(v.data(), v.size()); }

// Hex of a text with its terminator.
std::string HexText(const char* text) { return Hex(text, std::strlen(text) + 1); }

// Types with no entry in either handler table. Every loop below skips them, and
// HandlerTablesHaveNoEntryForUnusedTypes checks that both tables are null for exactly these types.
const std::set<int> kNoHandler = {25, 26, 27, 28, 29, 30, 46};
// Decoders that read nothing and report no size.
const std::set<int> kNoSize = {2, 3, 4, 5, 7, 8, 9, 11, 12};

// Records with texts, kept alive for the sample encodings.
struct Samples {
    // The records below point at these 16-byte arrays. The arrays are declared first, so they are
    // initialized before any record that takes their address, and they live as long as the Samples
    // object does.
    char file_name[16] = "calib.yml";
    char data[16] = "payload";
    char ip_text[16] = "10.0.0.7";
    char serial[16] = "SN-42";
    char shell[16] = "ls -l";
    // The Reserved pair {9, 9} is not carried on the wire, which is why ImageParametersItem
    // expects zeros there after the round trip. The other fields fill the 28 value bytes, with 90
    // appearing as 5A and 33 as 21.
    ImageInfo image{0x01020304u, 7u, 640, 480, 307200u, 0x11111111u, 0x22222222u, 90, {9, 9}, 33};
    // The zero size fields are filled in by the encoder from the text, terminator included. For
    // file_name that is 10, as the related_cmd size check in CommandAndObjectItems also shows.
    CameraCorrectionInfo camera{1u, 2u, 3u, 0u, file_name};
    // Two one-byte fields, the 4-byte address size and the 9-byte address text put the serial
    // number's size at value offset 15. LengthsFromThePeerAreNotTrusted overwrites it there.
    RelatedDeviceInfo related{1, 2, 0u, ip_text, 0u, serial};
    DeviceExtraInformationInfo extra{0u, serial};
    DevicedTimestampInfo stamp{0xAABBCCDDu, 0x01020304u};
    NetworkDelayInfo delay{1, 2, 3, 4, 5u, 6u};
    FeatureStatusInfo feature{1, 2, 0x0304};
    PeripheralRegisterInfo peripheral{7, 0u, data};
    ControlDeviceInfo control{1, 2, 3};
    ControlSoftwareInfo software{1, 2, 3, 0u, file_name, 0u, data};
    ControlCameraCorrectionInfo camera_cmd{4, 5, 6, 0u, file_name, 0u, data};
    // The encoder writes the fourth value, 0x44, after the seven that follow it: "01 02 03 10 … 16
    // 44".
    ControlLedInfo led{1, 2, 3, 0x44, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    // On the wire only the low byte of each of the first two fields appears and 0xDEADBEEFu is not
    // carried. That gives 12 value bytes: 02, 04, 00 19, 00 00 00 05, 02 80, 01 E0.
    CtrlImageInfo ctrl_image{0x0102, 0x0304, 0xDEADBEEFu, 5u, 640, 480, 25, {0, 0, 0}};
    ControlDeviceInformationInfo info{1, 2, 3, 0u, data};
    ControlRelatedDeviceInfo related_cmd{1, 2, 3, 4, 0x0A000007u, 0u, serial};
    ControlDeviceLocationInfo location{1, 2, 3, 4};
    ControlExtraInformationInfo extra_cmd{1, 2, 3, 0u, data};
    ControlDateTimeInfo date{1, 2, 3, 0x01020304u, 0x05060708u};
    ControlRemoteShellInfo remote{1, 2, 3, 0u, shell};
    ControlFeatureInfo feature_cmd{1, 2, 3, 4, 1200u};
    ControlDevicModeInfo mode{1, 2, 3, 4};
    // All fields are carried in full, so decoding gives back a record equal to this one byte for
    // byte.
    CtrlObjectInfo ctrl_object{0x0102, 0x0304, 0x05060708u, {1, 2, 3, 4}};
    // ObjectNumber 70000 does not fit the two bytes carried, so the item holds 70000 − 65536 =
    // 4464 (11 70). The whole item is 57 bytes with a 52-byte value.
    ObjectHeadPara object{"192.168.0.9", 2, 1024u, 70000u};
    // A one-byte record shared by all four types in RecordFor's second case.
    uint8_t byte = 2;
    // Nine characters, passed with size 9 so the terminator is not carried.
    char key_value[10] = "key=value";

    // Maps an item type to the sample record its encoder takes, and returns nullptr for every
    // other type, so those encoders run without a record. *size is non-zero only for the two
    // key-value types, whose encoder takes the length from it.
    void* RecordFor(int type, int* size) {
        *size = 0;
        switch (type) {
            case 6: return &image;
            case 10: case 16: case 20: case 31: return &byte;
            case 14: return &camera;
            case 15: return &related;
            case 17: return &extra;
            case 18: return &stamp;
            case 19: return &delay;
            case 21: return &feature;
            case 22: return &peripheral;
            case 32: return &control;
            case 33: return &software;
            case 35: return &camera_cmd;
            case 36: return &led;
            case 37: return &ctrl_image;
            case 38: return &info;
            case 39: return &related_cmd;
            case 40: return &location;
            case 41: return &extra_cmd;
            case 42: return &date;
            case 43: return &remote;
            case 44: return &feature_cmd;
            case 45: return &mode;
            case 47: case 48: *size = 9; return key_value;
            case 49: return &ctrl_object;
            case 50: return &object;
            default: return nullptr;
        }
    }
};

// Runs the type's encoder into a 512-byte buffer pre-filled with 0xAA and trims the buffer to the
// returned length, so a zero or negative return gives an empty vector. The table entry is called
// unchecked, so the caller must pass a type that has one.
std::vector<char> Encode(int type, Samples& s) {
    int size = 0;
    void* record = s.RecordFor(type, &size);
    std::vector<char> buffer(512, static_cast<char>(0xAA));
    int n = SetPacketHandler[type](buffer.data(), static_cast<int>(buffer.size()), record, size);
    buffer.resize(static_cast<size_t>(n > 0 ? n : 0));
    return buffer;
}

// A copy on the heap of exactly `n` bytes, so that any read past it is caught.
std::unique_ptr<char[]> Exact(const std::vector<char>& bytes, size_t n) {
    // For n == 0 a one-byte block is allocated and left uninitialized. The decoder is still told
    // the length is 0.
    std::unique_ptr<char[]> p(new char[n == 0 ? 1 : n]);
    if (n) std::memcpy(p.get(), bytes.data(), n);
    return p;
}

// Several tests set LocalIP, DeviceType or the identity texts, and every encode moves the sequence
// counter. Restoring both in TearDown keeps one test from changing what the next one encodes.
class PacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = WenkmParaCfg;
        // With the configuration zeroed, the identity encoders fall back to their defaults, as
        // IdentityItems expects.
        std::memset(&WenkmParaCfg, 0, sizeof(WenkmParaCfg));
        saved_sequence_ = PacketSequenceGet();
    }
    void TearDown() override {
        WenkmParaCfg = saved_;
        PacketSequenceSet(saved_sequence_);
    }
    WENKMParameterSet saved_{};
    uint32_t saved_sequence_ = 1;
};

// Every index from 0 up to FRAME_TYPE_END is checked in both tables: null for exactly the types in
// kNoHandler and non-null for all others.
TEST_F(PacketTest, HandlerTablesHaveNoEntryForUnusedTypes) {
    for (int t = 0; t < FRAME_TYPE_END; ++t) {
        const bool none = kNoHandler.count(t) != 0;
        EXPECT_EQ(AnalysisPacketHandler[t] == nullptr, none) << "decoder " << t;
        EXPECT_EQ(SetPacketHandler[t] == nullptr, none) << "encoder " << t;
    }
}

TEST_F(PacketTest, HeadEncodeAndCheck) {
    char head[8];
    // The head is a fixed 8 bytes. Encoding into 7 bytes or into a null buffer writes nothing and
    // returns 0.
    EXPECT_EQ(SetPacketDefaultHead(head, 7, nullptr, 0), 0);
    EXPECT_EQ(SetPacketDefaultHead(nullptr, 8, nullptr, 0), 0);
    ASSERT_EQ(SetPacketDefaultHead(head, 8, nullptr, 0), 8);
    EXPECT_EQ(Hex(head, 8), "81 42 24 18 7E BD DB E7");

    // tlv starts at -1 so the test shows the check writes 8 into it. A null tlv pointer is
    // accepted as well.
    int tlv = -1;
    EXPECT_EQ(CheckPacketDefaultHead(head, 7, nullptr, 0, &tlv), WENKM_SNE_PACKET_FAILED);
    EXPECT_EQ(CheckPacketDefaultHead(nullptr, 8, nullptr, 0, &tlv), WENKM_POINT_NULL);
    EXPECT_EQ(CheckPacketDefaultHead(head, 8, nullptr, 0, &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 8);
    EXPECT_EQ(CheckPacketDefaultHead(head, 8, nullptr, 0, nullptr), WENKM_OK);
    // Flipping the low bit of any one of the 8 bytes must fail, so every byte of the head is
    // compared.
    for (int i = 0; i < 8; ++i) {
        char wrong[8];
        std::memcpy(wrong, head, 8);
        wrong[i] ^= 0x01;
        EXPECT_EQ(CheckPacketDefaultHead(wrong, 8, nullptr, 0, &tlv), WENKM_PACKET_HEAD_ERROR) << "byte " << i;
    }
}

// A sequence item is type 1 with length 4 and then the counter. Each encode advances the counter
// before writing it: set to 1 it writes 2, set to 0xFFFFFFFE it writes 0xFFFFFFFF, and the next
// encode writes 1, so 0 is skipped on the wrap.
TEST_F(PacketTest, SequenceItemAdvancesTheCounterAndWraps) {
    char buf[16];
    // Nine bytes are needed, so 8 bytes of room give 0.
    EXPECT_EQ(SetPacketSequence(buf, 8, nullptr, 0), 0);
    PacketSequenceSet(1);  // the value at load
    ASSERT_EQ(SetPacketSequence(buf, 9, nullptr, 0), 9);
    EXPECT_EQ(Hex(buf, 9), "01 00 00 00 04 00 00 00 02");
    PacketSequenceSet(0xFFFFFFFEu);
    ASSERT_EQ(SetPacketSequence(buf, 16, nullptr, 0), 9);
    EXPECT_EQ(Hex(buf, 9), "01 00 00 00 04 FF FF FF FF");
    ASSERT_EQ(SetPacketSequence(buf, 16, nullptr, 0), 9);
    EXPECT_EQ(Hex(buf, 9), "01 00 00 00 04 00 00 00 01");

    uint32_t value = 0;
    int tlv = 0;
    EXPECT_EQ(GetPacketSequence(buf, 9, reinterpret_cast<char*>(&value), 4, &tlv), WENKM_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(tlv, 9);
    tlv = 0;
    // A null value with size 0 is accepted, and tlv still reports the whole 9-byte item.
    EXPECT_EQ(GetPacketSequence(buf, 9, nullptr, 0, &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 9);
}

TEST_F(PacketTest, IdentityItems) {
    char buf[64];
    // Empty configured texts: the defaults.
    ASSERT_EQ(SetPacketVender(buf, 64, nullptr, 0), 13);
    // The length counts the terminator: an 8-character text gives length 9 and a 14-byte item.
    EXPECT_EQ(Hex(buf, 13), "02 00 00 00 08 " + HexText("Tovrane"));
    ASSERT_EQ(SetPacketSerialNumber(buf, 64, nullptr, 0), 14);
    EXPECT_EQ(Hex(buf, 14), "03 00 00 00 09 " + HexText("00000001"));
    // Configured texts; a name filling all 32 bytes is carried without overrun.
    std::strcpy(WenkmParaCfg.ProductInfo.VenderName, "Acme");
    ASSERT_EQ(SetPacketVender(buf, 64, nullptr, 0), 10);
    EXPECT_EQ(Hex(buf, 10), "02 00 00 00 05 " + HexText("Acme"));
    // The memset leaves no terminator in the 32-byte field. The encoder stops at 32 characters and
    // appends a 0 itself, giving length 0x21 = 33 and a 38-byte item.
    std::memset(WenkmParaCfg.ProductInfo.SeralNumber, 'S', 32);
    ASSERT_EQ(SetPacketSerialNumber(buf, 64, nullptr, 0), 38);
    EXPECT_EQ(buf[37], 0);
    EXPECT_EQ(Hex(buf, 5), "03 00 00 00 21");

    ASSERT_EQ(SetPacketLibVersion(buf, 64, nullptr, 0), 16);
    EXPECT_EQ(Hex(buf, 16), "04 00 00 00 0B " + HexText("2.1.213002"));
    EXPECT_STREQ(WENKMVersion, "2.1.213002");
}

TEST_F(PacketTest, DeviceTypeAndAddressItems) {
    char buf[64];
    uint8_t type = 2;
    // A record byte, when given, takes precedence. With nullptr, the encoder uses
    // WenkmParaCfg.DeviceType instead.
    ASSERT_EQ(SetPacketDeviceType(buf, 64, &type, 0), 6);
    EXPECT_EQ(Hex(buf, 6), "0A 00 00 00 01 02");
    WenkmParaCfg.DeviceType = 4;
    ASSERT_EQ(SetPacketDeviceType(buf, 64, nullptr, 0), 6);
    EXPECT_EQ(Hex(buf, 6), "0A 00 00 00 01 04");

    std::strcpy(WenkmParaCfg.LocalIP, "192.168.1.10");
    // Pre-filling with 0xEE shows that the encoder zero-fills the rest of the 40-byte address and
    // the 3 trailing bytes instead of leaving old contents. The value is one IP-type byte plus 40
    // plus 3, which makes 44 (0x2C).
    std::memset(buf, 0xEE, sizeof(buf));
    ASSERT_EQ(SetPacketIPInfo(buf, 64, nullptr, 0), 49);
    std::vector<char> expected = {0x0D, 0, 0, 0, 0x2C, 0x01};
    std::vector<char> address(40, 0);
    std::memcpy(address.data(), "192.168.1.10", 12);
    expected.insert(expected.end(), address.begin(), address.end());
    expected.insert(expected.end(), 3, 0);
    EXPECT_EQ(Hex(buf, 49), Hex(expected));

    DeviceInfoType device;
    // Filling the record with 0x55 makes any field the decoder should not write stand out: only
    // IPType and IPAddress change.
    std::memset(&device, 0x55, sizeof(device));
    int tlv = 0;
    ASSERT_EQ(GetPacketIPInfo(buf, 49, reinterpret_cast<char*>(&device), sizeof(device), &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 49);
    EXPECT_EQ(device.IPType, 1);
    EXPECT_STREQ(device.IPAddress, "192.168.1.10");
    EXPECT_EQ(device.DeviceType, 0x55);  // untouched
    EXPECT_EQ(device.Reserved[0], 0x55);

    // An address field without a terminator on the wire is cut at its 40 bytes.
    std::memset(buf + 6, '7', 40);
    ASSERT_EQ(GetPacketIPInfo(buf, 49, reinterpret_cast<char*>(&device), sizeof(device), &tlv), WENKM_OK);
    // The decoder copies at most 39 characters and terminates the copy, so a full field of '7'
    // comes out 39 long.
    EXPECT_EQ(std::strlen(device.IPAddress), 39u);
}

TEST_F(PacketTest, ImageParametersItem) {
    Samples s;
    std::vector<char> item = Encode(6, s);
    ASSERT_EQ(item.size(), 33u);
    EXPECT_EQ(Hex(item),
              "06 00 00 00 1C 01 02 03 04 00 00 00 07 02 80 01 E0 00 04 B0 00 11 11 11 11 22 22 22 22 5A 00 00 21");
    ImageInfo out;
    int tlv = 0;
    ASSERT_EQ(GetPacketImagePara(item.data(), 33, reinterpret_cast<char*>(&out), sizeof(out), &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 33);
    ImageInfo expected = s.image;
    // The round trip keeps every field except Reserved, which comes back as zero.
    expected.Reserved[0] = expected.Reserved[1] = 0;
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0);
}

TEST_F(PacketTest, CommandAndObjectItems) {
    Samples s;
    std::vector<char> image = Encode(37, s);
    EXPECT_EQ(Hex(image), "25 00 00 00 0C 02 04 00 19 00 00 00 05 02 80 01 E0");
    unsigned char packed[12];
    // Type 37 accepts a null tlv. The decoder writes 12 packed bytes, and the checks read the
    // first and fourth bytes and a host-order uint32 at offset 4.
    ASSERT_EQ(GetPacketCtrlImage(image.data(), 17, reinterpret_cast<char*>(packed), 12, nullptr), WENKM_OK);
    EXPECT_EQ(packed[0], 0x02);
    EXPECT_EQ(packed[3], 25);
    uint32_t type;
    std::memcpy(&type, packed + 4, 4);
    EXPECT_EQ(type, 5u);

    std::vector<char> object = Encode(50, s);
    ASSERT_EQ(object.size(), 57u);
    // Offset 45 is 5 header bytes plus the 40-byte address text, followed by the stream channel,
    // the object size and the object number, four bytes each.
    EXPECT_EQ(Hex(object.data() + 45, 12), "00 00 00 02 00 00 04 00 00 00 11 70");  // 70000 mod 65536
    ObjectHeadPara head;
    int tlv = 0;
    ASSERT_EQ(GetPacketObjectPara(object.data(), 57, reinterpret_cast<char*>(&head), sizeof(head), &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 57);
    EXPECT_STREQ(head.IPAddress, "192.168.0.9");
    EXPECT_EQ(head.StreamChannel, 2);
    EXPECT_EQ(head.ObjectSize, 1024u);
    EXPECT_EQ(head.ObjectNumber, 70000u % 65536u);

    std::vector<char> ctrl = Encode(49, s);
    EXPECT_EQ(Hex(ctrl), "31 00 00 00 0C 01 02 03 04 05 06 07 08 01 02 03 04");
    CtrlObjectInfo decoded;
    ASSERT_EQ(GetPacketCtrlObject(ctrl.data(), 17, reinterpret_cast<char*>(&decoded), sizeof(decoded), nullptr),
              WENKM_OK);
    EXPECT_EQ(std::memcmp(&decoded, &s.ctrl_object, sizeof(decoded)), 0);

    std::vector<char> led = Encode(36, s);
    EXPECT_EQ(Hex(led), "24 00 00 00 0B 01 02 03 10 11 12 13 14 15 16 44");
    unsigned char led_out[11];
    ASSERT_EQ(GetPacketControlLed(led.data(), 16, reinterpret_cast<char*>(led_out), 11, &tlv), WENKM_OK);
    EXPECT_EQ(Hex(reinterpret_cast<char*>(led_out), 11), "01 02 03 10 11 12 13 14 15 16 44");

    std::vector<char> related = Encode(39, s);
    // The value is 18 bytes: four one-byte fields, the 4-byte address, the 4-byte serial size 6
    // and the six bytes of "SN-42" with its terminator.
    EXPECT_EQ(Hex(related), "27 00 00 00 12 01 02 03 04 0A 00 00 07 00 00 00 06 " + HexText("SN-42"));
    EXPECT_EQ(s.related_cmd.DeviceSerialNumberSize, 6u);  // the record's size field is set
    char rel_out[32];
    // 18 bytes of room is exactly the least this decoder accepts for the sample, as the capacity
    // test also lists.
    ASSERT_EQ(GetPacketControlRelatedDevice(related.data(), 23, rel_out, 18, &tlv), WENKM_OK);
    uint32_t ip, size;
    std::memcpy(&ip, rel_out + 4, 4);
    std::memcpy(&size, rel_out + 8, 4);
    EXPECT_EQ(ip, 0x0A000007u);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(rel_out + 12, "SN-42");
}

TEST_F(PacketTest, KeyValueItems) {
    char buf[32];
    // With no record, the request type 47 encodes as an empty 5-byte item.
    ASSERT_EQ(SetPacketKeyValue(buf, 32, nullptr, 0), 5);
    EXPECT_EQ(Hex(buf, 5), "2F 00 00 00 00");
    int tlv = 0;
    EXPECT_EQ(GetPacketKeyValue(buf, 5, nullptr, 0, &tlv), WENKM_OK);
    EXPECT_EQ(tlv, 5);

    char value[] = "key=value";
    // The nine bytes go on the wire as given, with no terminator added, so the length is 9 and the
    // item is 14 bytes.
    ASSERT_EQ(SetPacketKeyValueACK(buf, 32, value, 9), 14);
    EXPECT_EQ(Hex(buf, 5), "30 00 00 00 09");
    // First the size, then the value into a buffer of that size.
    EXPECT_EQ(GetPacketKeyACKValue(buf, 14, nullptr, 0, &tlv), WENKM_OK);
    ASSERT_EQ(tlv, 14);
    // tlv covers the whole item, so the value size is tlv − 5 = 9.
    std::vector<char> out(static_cast<size_t>(tlv - 5));
    EXPECT_EQ(GetPacketKeyACKValue(buf, 14, out.data(), static_cast<int>(out.size()), nullptr), WENKM_OK);
    EXPECT_EQ(std::string(out.begin(), out.end()), "key=value");
    // A value bigger than the caller's buffer is refused, not cut or overrun.
    EXPECT_EQ(GetPacketKeyACKValue(buf, 14, out.data(), 8, &tlv), WENKM_SNE_PACKET_FAILED);
}

TEST_F(PacketTest, TextItemsWithoutRecordCarryOnlyTheFixedPart) {
    // Each pair is a type and its value length when no record is given, so every text size is 0.
    // For type 14, three 4-byte fields plus the name size make 16; with the 10-byte sample name
    // the value grows to 26.
    const std::vector<std::pair<int, int>> fixed = {{14, 16}, {15, 10}, {17, 4}, {22, 5}, {33, 11},
                                                    {35, 11}, {38, 7},  {39, 12}, {41, 7}, {43, 7}};
    for (const auto& [type, length] : fixed) {
        char buf[64];
        ASSERT_EQ(SetPacketHandler[type](buf, 64, nullptr, 0), length + 5) << type;
        uint32_t l = 0;
        // The length sits big-endian at offset 1, just after the type byte.
        GetUint32Value(buf + 1, &l);
        EXPECT_EQ(static_cast<int>(l), length) << type;
        EXPECT_EQ(buf[0], type);
    }
    // Fixed-length items without a record still give their full size.
    char buf[64];
    // The totals are the value length plus the 5 header bytes, for example 28 + 5 = 33 for the
    // image item.
    EXPECT_EQ(SetPacketImagePara(buf, 64, nullptr, 0), 33);
    EXPECT_EQ(SetPacketObectPara(buf, 64, nullptr, 0), 57);
    EXPECT_EQ(SetPacketControlLog(buf, 64, nullptr, 0), 21);
    EXPECT_EQ(SetPacketDeviceStatus(buf, 64, nullptr, 0), 10);
    EXPECT_EQ(SetPacketSoftwareVersion(buf, 64, nullptr, 0), 11);
    EXPECT_EQ(SetPacketCheckSum(buf, 64, nullptr, 0), 6);
}

TEST_F(PacketTest, EveryItemRoundTripsAndEveryTruncationFailsWithoutOverRead) {
    for (int type = 1; type < FRAME_TYPE_END; ++type) {
        if (kNoHandler.count(type)) continue;
        Samples s;
        // LocalIP is set so the IP item carries a non-empty address.
        std::strcpy(WenkmParaCfg.LocalIP, "10.1.2.3");
        const std::vector<char> item = Encode(type, s);
        ASSERT_GE(item.size(), 5u) << type;
        ASSERT_EQ(item[0], type);
        uint32_t length = 0;
        GetUint32Value(item.data() + 1, &length);
        // The encoder's stated length must match the bytes it actually wrote.
        ASSERT_EQ(length + 5, item.size()) << type;

        // 4096 bytes of room means output capacity never causes a failure here; the capacity test
        // covers that separately.
        std::vector<char> value(4096);
        int tlv = -1;
        auto whole = Exact(item, item.size());
        ASSERT_EQ(AnalysisPacketHandler[type](whole.get(), static_cast<int>(item.size()), value.data(), 4096, &tlv),
                  WENKM_OK)
            << type;
        // Types in kNoSize report no size, so their tlv is not checked.
        if (kNoSize.count(type) == 0) {
            EXPECT_EQ(tlv, static_cast<int>(item.size())) << type;
        }

        // Every prefix shorter than the item, the empty one included, is given to the decoder in
        // its own exact allocation. Types with a size must reject each prefix, while kNoSize types
        // read nothing and return WENKM_OK.
        for (size_t n = 0; n < item.size(); ++n) {
            auto cut = Exact(item, n);
            int rc = AnalysisPacketHandler[type](cut.get(), static_cast<int>(n), value.data(), 4096, &tlv);
            if (kNoSize.count(type)) {
                EXPECT_EQ(rc, WENKM_OK) << type;
            } else {
                EXPECT_EQ(rc, WENKM_SNE_PACKET_FAILED) << "type " << type << " cut at " << n;
            }
        }
    }
}

TEST_F(PacketTest, OutputCapacityIsCheckedAndAFailureLeavesTheOutputAlone) {
    struct Need {
        int type;
        int bytes;
    };
    // The output each decoder needs for the sample item.
    const std::vector<Need> needs = {{1, 4},   {6, 28},  {10, 1},  {13, 44}, {14, 26}, {15, 25}, {16, 1},
                                     {17, 10}, {18, 8},  {19, 16}, {20, 1},  {21, 4},  {22, 13}, {23, 1},
                                     {31, 1},  {32, 3},  {33, 29}, {35, 29}, {36, 11}, {37, 12}, {38, 15},
                                     {39, 18}, {40, 4},  {41, 15}, {42, 11}, {43, 13}, {44, 8},  {45, 4},
                                     {47, 9},  {48, 9},  {49, 12}, {50, 52}};
    for (const Need& need : needs) {
        Samples s;
        const std::vector<char> item = Encode(need.type, s);
        int tlv = 0;
        std::vector<char> out(64, static_cast<char>(0xCC));
        // Every room from 0 up to one short of the need must fail and leave all 64 bytes at 0xCC.
        // That shows the capacity check comes before any write, and that the listed need is the
        // smallest size that works.
        for (int size = 0; size < need.bytes; ++size) {
            EXPECT_EQ(AnalysisPacketHandler[need.type](const_cast<char*>(item.data()), static_cast<int>(item.size()),
                                                       out.data(), size, &tlv),
                      WENKM_SNE_PACKET_FAILED)
                << "type " << need.type << " room " << size;
            EXPECT_EQ(out, std::vector<char>(64, static_cast<char>(0xCC))) << "type " << need.type;
        }
        // The 0xCC buffer has 64 bytes and no need exceeds 52, so the final successful call has
        // room.
        EXPECT_EQ(AnalysisPacketHandler[need.type](const_cast<char*>(item.data()), static_cast<int>(item.size()),
                                                   out.data(), need.bytes, &tlv),
                  WENKM_OK)
            << "type " << need.type;
    }
}

TEST_F(PacketTest, LengthsFromThePeerAreNotTrusted) {
    std::vector<char> value(4096);
    int tlv = 0;
    for (int type = 1; type < FRAME_TYPE_END; ++type) {
        if (kNoHandler.count(type) || kNoSize.count(type)) continue;
        // A length far beyond the data, one the signed arithmetic would overflow on,
        // and one byte too many.
        for (uint32_t lie : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x7FFFFFFCu, 21u}) {
            // The item is 25 bytes: the type, the length under test and 20 zero value bytes. A
            // stated length of 21 is therefore one more than the 20 present.
            std::vector<char> item(25, 0);
            item[0] = static_cast<char>(type);
            SetUint32(item.data() + 1, lie);
            auto exact = Exact(item, item.size());
            EXPECT_EQ(AnalysisPacketHandler[type](exact.get(), 25, value.data(), 4096, &tlv), WENKM_SNE_PACKET_FAILED)
                << "type " << type << " length " << lie;
        }
    }
    // Inner sizes that run past the item's value.
    Samples s;
    std::vector<char> camera = Encode(14, s);
    // Value offset 12 is the name size, after three 4-byte fields.
    SetUint32(camera.data() + 5 + 12, 11);  // name size one more than carried
    EXPECT_EQ(GetPacketCameraCorrection(camera.data(), static_cast<int>(camera.size()), value.data(), 4096, &tlv),
              WENKM_SNE_PACKET_FAILED);
    SetUint32(camera.data() + 5 + 12, 0xFFFFFFFFu);
    EXPECT_EQ(GetPacketCameraCorrection(camera.data(), static_cast<int>(camera.size()), value.data(), 4096, &tlv),
              WENKM_SNE_PACKET_FAILED);
    std::vector<char> related = Encode(15, s);
    SetUint32(related.data() + 5 + 2 + 4 + 9, 100);  // the serial number's size
    EXPECT_EQ(GetPacketRelatedDevices(related.data(), static_cast<int>(related.size()), value.data(), 4096, &tlv),
              WENKM_SNE_PACKET_FAILED);
    // Fixed-size items whose length is short of what they read.
    std::vector<char> image = Encode(6, s);
    // 27 is one short of the 28 value bytes this decoder reads.
    SetUint32(image.data() + 1, 27);
    EXPECT_EQ(GetPacketImagePara(image.data(), 33, value.data(), 4096, &tlv), WENKM_SNE_PACKET_FAILED);
    std::vector<char> object = Encode(50, s);
    // 40 is short of the 52 value bytes this decoder reads.
    SetUint32(object.data() + 1, 40);
    EXPECT_EQ(GetPacketObjectPara(object.data(), 57, value.data(), 4096, &tlv), WENKM_SNE_PACKET_FAILED);
}

TEST_F(PacketTest, NullArguments) {
    // Types whose decoder accepts a null tlv, and types whose decoder accepts a null value with
    // size 0. Every decoder rejects a null item with WENKM_POINT_NULL.
    const std::set<int> tlv_optional = {37, 47, 48, 49};
    const std::set<int> value_optional = {1, 10, 24, 34, 47, 48};
    Samples s;
    char value[256];
    for (int type = 1; type < FRAME_TYPE_END; ++type) {
        if (kNoHandler.count(type)) continue;
        std::vector<char> item = Encode(type, s);
        const int n = static_cast<int>(item.size());
        int tlv = 0;
        EXPECT_EQ(AnalysisPacketHandler[type](nullptr, n, value, 256, &tlv), WENKM_POINT_NULL) << type;
        EXPECT_EQ(AnalysisPacketHandler[type](item.data(), n, value, 256, nullptr),
                  tlv_optional.count(type) ? WENKM_OK : WENKM_POINT_NULL)
            << type;
        // kNoSize decoders read nothing, so a null value is accepted for them too.
        const bool value_ok = value_optional.count(type) || kNoSize.count(type);
        EXPECT_EQ(AnalysisPacketHandler[type](item.data(), n, nullptr, 0, &tlv),
                  value_ok ? WENKM_OK : WENKM_POINT_NULL)
            << type;
        // Encoders: nothing without a buffer or without room for the item.
        int para_size = 0;
        void* record = s.RecordFor(type, &para_size);
        // Encoders write nothing and return 0 without a buffer.
        EXPECT_EQ(SetPacketHandler[type](nullptr, 512, record, para_size), 0) << type;
        // One byte less room than the item needs must give 0 and leave every 0x5A byte unchanged.
        std::vector<char> room(item.size(), static_cast<char>(0x5A));
        EXPECT_EQ(SetPacketHandler[type](room.data(), n - 1, record, para_size), 0) << type;
        EXPECT_EQ(room, std::vector<char>(item.size(), static_cast<char>(0x5A))) << type;
    }
}

// Values are written most significant byte first.
TEST_F(PacketTest, ByteOrderHelpers) {
    char buf[4] = {0, 0, 0, 0};
    SetUint32(buf, 0x01020304u);
    EXPECT_EQ(Hex(buf, 4), "01 02 03 04");
    SetUint16(buf, 0xA1B2);
    EXPECT_EQ(Hex(buf, 2), "A1 B2");
    uint32_t v32 = 7;
    uint16_t v16 = 7;
    // A null source is ignored and the output keeps its previous value of 7.
    GetUint32Value(nullptr, &v32);
    GetUint16Value(nullptr, &v16);
    EXPECT_EQ(v32, 7u);
    EXPECT_EQ(v16, 7u);
    GetUint16Value(buf, &v16);
    EXPECT_EQ(v16, 0xA1B2);
    // A null destination must simply return; these calls only check that they do.
    SetUint32(nullptr, 1);
    SetUint16(nullptr, 1);
}

}  // namespace
