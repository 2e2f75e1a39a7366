// One channel of the board's H.264 encoder: planar 4:2:0 frames in, one Baseline packet
// per frame out at a constant bit rate, every IDR frame preceded by the latest header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_media.h"
#include "osal/xxx_memory.h"

class HorizonVideoEncoder {
public:
    struct VideoMemoryInfo {
        uint64_t PhyAddr[3];
        char* VirAddr[3];
    };

    HorizonVideoEncoder();
    ~HorizonVideoEncoder();

    // Start / stop the encoder module; HorizonVideoDecoder::InitDecoderModule must have
    // started the media system and the video pool.
    static int32_t InitEncoderModule();
    static int32_t DeinitEncoderModule();

    // PixelFormat and WriteLocalStreamFlag have no effect: frames are always planar 4:2:0.
    int32_t Init(int32_t ChannelIndex, int32_t Width, int32_t Height, float FrameRate, uint32_t Bitrate,
                 int32_t PixelFormat, bool WriteLocalStreamFlag);

    // Encodes one frame (Width × Height × 3 ÷ 2 bytes) and writes its packet, with the cached
    // header in front of a bare IDR packet, to BufferOut, which holds Width × Height × 3 ÷ 2
    // bytes; a packet that does not fit there is refused with −1, and so is an input of
    // fewer than Width × Height × 3 ÷ 2 bytes (before any of it is read).
    int32_t Encode(const uint8_t* BufferIn, int32_t BufferInSize, uint64_t Timestamp, uint8_t* BufferOut,
                   int32_t* BufferOutSize);

    // Stops and destroys the channel and releases the frame memories. Does nothing (returns 0)
    // when no channel was set up by Init.
    int32_t Deinit();

private:
    static constexpr uint32_t kFrameMemoryCount = 8;

    int32_t FreeBuffer();

    uint32_t m_ChannelIndex;
    int32_t m_ImageWidth;
    int32_t m_ImageHeight;
    uint32_t m_FrameBufferNumber;
    uint64_t m_FrameNumber;
    VideoMemoryInfo m_VideoMemory[kFrameMemoryCount];
    VIDEO_STREAM_S m_H264SpsFrame;
    VENC_CHN_ATTR_S m_VEncChnAttr;
    SafePtr<unsigned char, DefaultObjectsDeleter> m_SpsBuffer;
    size_t m_SpsDataLength;
    bool m_ChannelReady;  // a successful Init not yet undone by Deinit
};
