// One channel of the board's H.264 decoder: each access unit in gives one planar 4:2:0
// frame out, synchronously.
#pragma once

#include <cstdint>

#include "hb_media.h"

class HorizonVideoDecoder {
public:
    HorizonVideoDecoder();
    ~HorizonVideoDecoder();

    // Start / stop the media system, the video pool and the decoder module, once per process.
    static int32_t InitDecoderModule();
    static int32_t DeinitDecoderModule();

    // Allocates the four stream buffers, creates and starts the channel.
    int32_t Init(int32_t ChannelIndex, int32_t VideoWidth, int32_t VideoHeight);

    // Decodes one access unit (beginning with a four-byte start code) into BufferOut, which
    // holds VideoWidth × VideoHeight × 3 ÷ 2 bytes. Returns 0 when the packet was decoded or
    // dropped (no sequence parameter set seen yet; nothing is written then), −1 on failure.
    int32_t Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut, uint32_t* BufferOutSize,
                   int32_t& FrameWidth, int32_t& FrameHeight);
    int32_t Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut, uint32_t* BufferOutSize);

    // Stops, resets and destroys the channel and releases the stream buffers. Does nothing
    // (returns 0) when no channel was set up by Init.
    int32_t Deinit();
    int32_t ResetDecoder();

private:
    static constexpr uint32_t kStreamBufferCount = 4;

    int32_t FreeBuffer();

    uint32_t m_ChannelIndex;
    uint32_t m_FrameBufferNumber;
    uint64_t m_FrameNumber;
    uint64_t m_PhyAddr[kStreamBufferCount];
    char* m_VirAddr[kStreamBufferCount];
    VDEC_CHN_ATTR_S m_VDecChnAttr;
    bool m_FoundSPS;
    bool m_ChannelReady;  // a successful Init not yet undone by Deinit
};
