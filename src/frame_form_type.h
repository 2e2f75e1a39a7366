#pragma once

// What the packet road and the frame pipeline share: the 32-byte head of a sensor image
// packet, its checksum and the pipeline's clocks.
//
// Clocks: GetTime is the wall clock in milliseconds (stamps that leave the form: packet
// and report times, log values); GetMonotonicTime is the monotonic clock in milliseconds
// (every interval: form time-outs, hung decodes, save spacing, live times), so that
// setting the wall clock never times forms out or hides a hung decode. Both read through
// one seam that tests replace.

#include <cstddef>
#include <cstdint>

// FullCheckSum32 / CheckSum32: the complement of the byte sum with bytes 12 to 15 left
// out; above 128 bytes CheckSum32 sums only the first and the last 64 bytes.
#include "framed/CheckSum32.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packet head is read in place, little-endian");

// The head of a sensor image packet, followed by PacketLength - 32 bytes of payload.
// Packed, so it can be read in place at any address of a receive buffer.
typedef struct __attribute__((packed)) tagImageFrame {
    uint32_t PacketLength;   // whole packet, head included
    uint32_t ImageType;      // IMAGE_TYPE_DEPTH or IMAGE_TYPE_H264; others are ignored
    uint32_t ImageSequence;  // frame sequence number: the frame id of the pipeline
    uint32_t CheckSum;       // CheckSum32 of the whole packet, these four bytes left out
    uint16_t ImageWidth;
    uint16_t ImageHeight;
    uint32_t TimeStampLow;   // the sensor's 64-bit time stamp, low half
    uint32_t TimeStampHigh;  // and high half
    uint8_t ImageQuality;    // carried into the frame form
    uint8_t Reserved[2];
    uint8_t ImageExposure;   // read by nothing
} ImageFrame;

static_assert(sizeof(tagImageFrame) == 32, "the packet head is 32 bytes");
static_assert(offsetof(tagImageFrame, ImageType) == 4, "packet head layout");
static_assert(offsetof(tagImageFrame, ImageSequence) == 8, "packet head layout");
static_assert(offsetof(tagImageFrame, CheckSum) == 12, "packet head layout");
static_assert(offsetof(tagImageFrame, ImageWidth) == 16, "packet head layout");
static_assert(offsetof(tagImageFrame, ImageHeight) == 18, "packet head layout");
static_assert(offsetof(tagImageFrame, TimeStampLow) == 20, "packet head layout");
static_assert(offsetof(tagImageFrame, TimeStampHigh) == 24, "packet head layout");
static_assert(offsetof(tagImageFrame, ImageQuality) == 28, "packet head layout");
static_assert(offsetof(tagImageFrame, Reserved) == 29, "packet head layout");
static_assert(offsetof(tagImageFrame, ImageExposure) == 31, "packet head layout");

constexpr uint32_t IMAGE_FRAME_HEAD_SIZE = sizeof(tagImageFrame);
constexpr uint32_t IMAGE_TYPE_H264 = 3;
constexpr uint32_t IMAGE_TYPE_DEPTH = 5;

// The payload that follows a head.
inline const uint8_t* ImageFramePayload(const tagImageFrame* Frame) {
    return reinterpret_cast<const uint8_t*>(Frame) + IMAGE_FRAME_HEAD_SIZE;
}

// Wall-clock milliseconds since the Unix epoch (seconds × 1000 + microseconds / 1000).
uint64_t GetTime();
// Monotonic milliseconds (since boot; never set back, never 0 on a running system).
uint64_t GetMonotonicTime();

// The longest a slave may hold a frame before it sends the result: as long as a frame
// form lives (a result held longer is stale on arrival anyway).
constexpr uint64_t kSlaveResultMaxHoldMs = 3000;
// When the slave's sensor frame arrived, on this board's clock: ReceiveTime (ours) less
// the slave's holding time (its send stamp less its frame stamp, both on its own clock;
// the slave reads the frame stamp off its clock at the send, so that a clock set while it
// held the frame does not enter).
// A holding time that cannot be one (a stamp missing, negative, beyond
// kSlaveResultMaxHoldMs) gives ReceiveTime.
uint64_t SlaveFrameTimeOnOurClock(uint64_t ReceiveTime, uint64_t SlaveSendTime, uint64_t SlaveFrameTime);

// Waits about Milliseconds (the frame-form scan's pause between passes).
void PipelinePause(uint64_t Milliseconds);

// The clock seam. A null reader restores the system's clock (a null pause, the system's
// sleep). Readers are swapped atomically, so a test may replace them while pipeline
// threads read them.
typedef uint64_t (*MSecClockReader)();
typedef void (*MSecPause)(uint64_t Milliseconds);
void SetPipelineClocks(MSecClockReader Wall, MSecClockReader Monotonic);
void SetPipelinePause(MSecPause Pause);
