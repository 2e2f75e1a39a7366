// The sensor packet head read in place, the checksum the head's header offers, and the
// pipeline's clock seam.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KTglobaldef/log/logstream.h"
#include "frame_form_type.h"
#include "test_util.h"
#include "vrd_code.h"

namespace {

// The head is cast in place from an odd address, so this only passes if tagImageFrame's fields
// need no alignment and are read little-endian; for example, bytes 01 02 03 04 at offset 8 must
// read as ImageSequence 0x04030201.
TEST(ImageFrameHead, FieldsSitAtTheirOffsetsLittleEndianAtAnyAddress) {
    // One byte in front, so the head is read from an odd address.
    std::vector<uint8_t> bytes(1 + 32 + 4, 0);
    uint8_t* p = bytes.data() + 1;
    // The 32 bytes of head are followed by the vector's 4 zero bytes as payload, which is why
    // PacketLength reads 36.
    const uint8_t head[32] = {0x24, 0x00, 0x00, 0x00,   // PacketLength 36
                              0x05, 0x00, 0x00, 0x00,   // ImageType 5
                              0x01, 0x02, 0x03, 0x04,   // ImageSequence 0x04030201
                              0xAA, 0xBB, 0xCC, 0xDD,   // CheckSum
                              0xF0, 0x00,               // ImageWidth 240
                              0x40, 0x01,               // ImageHeight 320
                              0x78, 0x56, 0x34, 0x12,   // TimeStampLow
                              0x02, 0x00, 0x00, 0x00,   // TimeStampHigh
                              0x07,                     // ImageQuality
                              0x00, 0x00,               // Reserved
                              0x09};                    // ImageExposure
    memcpy(p, head, sizeof(head));
    const auto* f = reinterpret_cast<const tagImageFrame*>(p);
    EXPECT_EQ(f->PacketLength, 36u);
    EXPECT_EQ(f->ImageType, IMAGE_TYPE_DEPTH);
    EXPECT_EQ(f->ImageSequence, 0x04030201u);
    EXPECT_EQ(f->CheckSum, 0xDDCCBBAAu);
    EXPECT_EQ(f->ImageWidth, 240);
    EXPECT_EQ(f->ImageHeight, 320);
    EXPECT_EQ(f->TimeStampLow, 0x12345678u);
    EXPECT_EQ(f->TimeStampHigh, 2u);
    EXPECT_EQ(f->ImageQuality, 7);
    EXPECT_EQ(f->ImageExposure, 9);
    // The payload pointer is the head's address plus 32, the head's size.
    EXPECT_EQ(ImageFramePayload(f), p + 32);
}

// CheckSum32 must leave out bytes 12 to 15, where the CheckSum field sits. The sum is taken,
// written into that field, then taken again, and both sums must match.
TEST(ImageFrameHead, ChecksumOfAPacketIgnoresItsOwnField) {
    // The header offers the links' checksum; a packet checks with its checksum in place.
    std::vector<uint8_t> packet(1000);
    // Multiplying by 7 and truncating to a byte gives a varied pattern, so the field's bytes
    // before and after the write differ.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 7);
    const uint32_t sum = CheckSum32(packet.data(), static_cast<int32_t>(packet.size()));
    memcpy(packet.data() + 12, &sum, 4);
    EXPECT_EQ(reinterpret_cast<const tagImageFrame*>(packet.data())->CheckSum, sum);
    EXPECT_EQ(CheckSum32(packet.data(), static_cast<int32_t>(packet.size())), sum);
    // FullCheckSum32 is pinned to a fixed result on a 3-byte input, shorter than the 32-byte head.
    EXPECT_EQ(FullCheckSum32(reinterpret_cast<const uint8_t*>("abc"), 3), 0xFFFFFED9u);
}

uint64_t FakeWall() { return 1234567; }
uint64_t FakeMonotonic() { return 42; }

// Passing nullptr for both clocks is the restore signal, the same call ScriptedClocks' destructor
// makes.
TEST(PipelineClock, SeamReplacesAndRestoresBothClocks) {
    SetPipelineClocks(FakeWall, FakeMonotonic);
    EXPECT_EQ(GetTime(), 1234567u);
    EXPECT_EQ(GetMonotonicTime(), 42u);
    SetPipelineClocks(nullptr, nullptr);
    // The system's clocks again: the wall clock reads the present epoch (after 2020), the
    // monotonic clock never goes back.
    EXPECT_GT(GetTime(), 1577836800000u);
    // Reading twice and comparing checks that the restored monotonic clock does not run backwards
    // between two calls.
    const uint64_t m0 = GetMonotonicTime();
    EXPECT_GT(m0, 0u);
    EXPECT_GE(GetMonotonicTime(), m0);
}

// Each enumerator is compared at run time against its number, so a reordered or inserted
// enumerator fails on its own row.
TEST(VrdErrorCodes, NumbersOfTheTable) {
    const std::vector<std::pair<int32_t, int32_t>> table = {
        {VrdErrorCode_RcvImgTimeo, 2001}, {VrdErrorCode_RcvImgChecksum, 2002},
        {VrdErrorCode_SendDataError, 2003}, {VrdErrorCode_DecodeTimeo, 2004},
        {VrdErrorCode_DecodeError, 2005}, {VrdErrorCode_DecodeContinousError, 2006},
        {VrdErrorCode_AppRcvDataTimeo, 2007}, {VrdErrorCode_Yuv2RgbError, 2008},
        {VrdErrorCode_InferenceError, 2009}, {VrdErrorCode_ReconnectKdu, 2010},
        {VrdErrorCode_RcvMonitorTimeo, 2011}, {VrdErrorCode_RcvMonitorChecksum, 2012},
        {VrdErrorCode_ReconnectSlave, 2013}, {VrdErrorCode_SkipFrame, 2014},
        {VrdErrorCode_RcvFromSlaveTimeo, 2015}, {VrdErrorCode_InitGeneral, 2101},
        {VrdErrorCode_InitConfig, 2102}, {VrdErrorCode_InitKduNetwork, 2103},
        {VrdErrorCode_InitKduBCTM, 2104}, {VrdErrorCode_InitDevice, 2105},
        {VrdErrorCode_InitDATCollector, 2106}, {VrdErrorCode_InitAlgo, 2107}};
    for (const auto& row : table) EXPECT_EQ(row.first, row.second);
}

TEST(VrdErrorCodes, LineCarriesTheNumberInDecimalRightAfterTheE) {
    fwtest::ScopedLogRoot logs;
    // A line without a code shows that the prefix and code are added only when the caller streams
    // them.
    LogError << "decode failed" << streamEndl;
    // The enumerator streams as a decimal number right after the prefix text, giving "E2005" with
    // nothing between.
    LogError << VRD_APP_ERROR_TEXT << VrdErrorCode_DecodeError << streamEndl;
    LogError << VRD_INIT_APP_ERROR_TEXT << VrdErrorCode_InitDATCollector << streamEndl;
    // The logs are drained before the run file is read, so lines still buffered reach the file.
    fwtest::DrainLogs();
    // Error lines are checked in the run file; each message follows the '#' that ends the line's
    // head.
    const std::string run = fwtest::ReadFile(logs.FilePath("run"));
    EXPECT_NE(run.find("#decode failed\n"), std::string::npos) << run;
    EXPECT_NE(run.find("#App error code: E2005\n"), std::string::npos) << run;
    EXPECT_NE(run.find("#Init App error code: E2106\n"), std::string::npos) << run;
}

}  // namespace
