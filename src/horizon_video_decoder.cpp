/*
 * Drives the board's video decoder for one H.264 channel. InitDecoderModule brings up the system,
 * the video pool and the decoder module in that order. Init allocates kStreamBufferCount external
 * stream buffers of one 4:2:0 frame each, then creates and starts the channel. Decode copies each
 * packet into the next buffer in turn, sends it, waits for one decoded frame and copies that out.
 * Deinit stops, resets and destroys the channel and frees the buffers; the ready flag set at the
 * end of a successful Init gates both Decode and Deinit.
 */
#include "horizon_video_decoder.h"

#include <cstring>

#include "KTglobaldef/log/logstream.h"

using TovraneSpace::streamEndl;

namespace {

// The low five bits of the byte after the start code are the NAL unit type, and type 7 is a
// sequence parameter set.
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalTypeSps = 7;
constexpr int32_t kNalHeaderOffset = 4;  // after the start code 00 00 00 01

}  // namespace

// The channel index is all ones until Init stores one. The address arrays start zeroed, which
// FreeBuffer reads as "not allocated".
HorizonVideoDecoder::HorizonVideoDecoder()
    : m_ChannelIndex(0xFFFFFFFFu),
      m_FrameBufferNumber(0),
      m_FrameNumber(0),
      m_PhyAddr{},
      m_VirAddr{},
      m_VDecChnAttr(),
      m_FoundSPS(false),
      m_ChannelReady(false) {
    std::memset(&m_VDecChnAttr, 0, sizeof(m_VDecChnAttr));
}

HorizonVideoDecoder::~HorizonVideoDecoder() {}

// Each failure undoes the earlier steps in reverse order. The first three failures return -1; a
// failed module init returns the library's own code.
int32_t HorizonVideoDecoder::InitDecoderModule() {
    int32_t ret = HB_SYS_Init();
    if (ret != 0) {
        LogError << "InitDecoderModule, HB_SYS_Init fail, ret=" << ret << streamEndl;
        return -1;
    }
    VP_CONFIG_S config;
    std::memset(&config, 0, sizeof(config));
    config.u32MaxPoolCnt = 4;
    ret = HB_VP_SetConfig(&config);
    if (ret != 0) {
        HB_SYS_Exit();
        LogError << "InitDecoderModule, HB_VP_SetConfig fail, ret=" << ret << streamEndl;
        return -1;
    }
    ret = HB_VP_Init();
    if (ret != 0) {
        HB_SYS_Exit();
        LogError << "InitDecoderModule, HB_VP_Init fail, ret=" << ret << streamEndl;
        return -1;
    }
    ret = HB_VDEC_Module_Init();
    if (ret != 0) {
        HB_VP_Exit();
        HB_SYS_Exit();
        LogError << "InitDecoderModule, HB_VDEC_Module_Init fail, ret=" << ret << streamEndl;
        return ret;
    }
    LogInfo << "InitDecoderModule, init decoder module succeeded" << streamEndl;
    return 0;
}

// Reverses InitDecoderModule, ignores every result and always returns 0.
int32_t HorizonVideoDecoder::DeinitDecoderModule() {
    HB_VDEC_Module_Uninit();
    HB_VP_Exit();
    HB_SYS_Exit();
    return 0;
}

int32_t HorizonVideoDecoder::Init(int32_t ChannelIndex, int32_t VideoWidth, int32_t VideoHeight) {
    LogInfo << "Init, ChannelIndex: " << ChannelIndex << ", VideoWidth: " << VideoWidth
            << ", VideoHeight: " << VideoHeight << streamEndl;
    // One 4:2:0 frame at 12 bits per pixel, for example 640 × 480 × 3 / 2 = 460800 bytes. Decode
    // uses this value both as the packet size limit and as the only frame size it accepts.
    const int32_t StreamBufSize = (VideoWidth * VideoHeight * 3) / 2;
    for (uint32_t i = 0; i < kStreamBufferCount; ++i) {
        void* vir = nullptr;
        uint64_t phy = 0;
        const int32_t ret = HB_SYS_Alloc(&phy, &vir, static_cast<uint32_t>(StreamBufSize));
        if (ret != 0) {
            LogError << "Init, HB_SYS_Alloc fail, ret=" << ret << ", i=" << static_cast<int32_t>(i)
                     << ", StreamBufSize=" << StreamBufSize << streamEndl;
            FreeBuffer();  // nothing allocated so far stays held
            return -1;
        }
        m_PhyAddr[i] = phy;
        m_VirAddr[i] = static_cast<char*>(vir);
    }

    // The index is stored only after all buffers exist, so a failed allocation leaves the channel
    // index untouched.
    m_ChannelIndex = static_cast<uint32_t>(ChannelIndex);
    m_FrameBufferNumber = kStreamBufferCount;
    std::memset(&m_VDecChnAttr, 0, sizeof(m_VDecChnAttr));
    m_VDecChnAttr.enType = PT_H264;
    m_VDecChnAttr.enMode = VIDEO_MODE_FRAME;
    m_VDecChnAttr.enPixelFormat = HB_PIXEL_FORMAT_YUV420P;
    m_VDecChnAttr.u32StreamBufSize = static_cast<uint32_t>(StreamBufSize);
    m_VDecChnAttr.u32StreamBufCnt = kStreamBufferCount;
    // The decoder reads packets from the buffers allocated above, which Decode fills and names by
    // both addresses and index.
    m_VDecChnAttr.bExternalBitStreamBuf = HB_TRUE;
    m_VDecChnAttr.u32FrameBufCnt = 4;
    m_VDecChnAttr.vlc_buf_size = 0;
    m_VDecChnAttr.stAttrH264.enDecMode = VIDEO_DEC_MODE_NORMAL;
    m_VDecChnAttr.stAttrH264.enOutputOrder = VIDEO_OUTPUT_ORDER_DISP;
    m_VDecChnAttr.stAttrH264.bandwidth_Opt = HB_TRUE;

    const VDEC_CHN chn = static_cast<VDEC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VDEC_CreateChn(chn, &m_VDecChnAttr);
    // Failures from here on undo the channel and free the buffers. m_ChannelReady stays false, so
    // Decode refuses and Deinit returns at once.
    if (ret != 0) {
        FreeBuffer();
        LogError << "Init, HB_VDEC_CreateChn fail, ret=" << ret << streamEndl;
        return ret;
    }
    ret = HB_VDEC_SetChnAttr(chn, &m_VDecChnAttr);
    if (ret != 0) {
        HB_VDEC_DestroyChn(chn);
        FreeBuffer();
        LogError << "Init, HB_VDEC_SetChnAttr fail, ret=" << ret << streamEndl;
        return ret;
    }
    ret = HB_VDEC_StartRecvStream(chn);
    if (ret != 0) {
        HB_VDEC_ResetChn(chn);
        HB_VDEC_DestroyChn(chn);
        FreeBuffer();
        LogError << "Init, HB_VDEC_StartRecvStream fail, ret=" << ret << streamEndl;
        return ret;
    }
    m_ChannelReady = true;
    LogInfo << "Init, init video decoder succeeded" << streamEndl;
    return 0;
}

int32_t HorizonVideoDecoder::Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut,
                                    uint32_t* BufferOutSize, int32_t& FrameWidth, int32_t& FrameHeight) {
    if (!m_ChannelReady) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, decoder not initialised" << streamEndl;
        return -1;
    }
    // Until the first sequence parameter set, every other packet (a short one too) is dropped.
    const bool hasNalHeader = BufferIn != nullptr && BufferSize > kNalHeaderOffset;
    if (!m_FoundSPS) {
        // The first packet accepted must itself be the parameter set. It then goes on to the
        // decoder like any later packet.
        if (!hasNalHeader || (BufferIn[kNalHeaderOffset] & kNalTypeMask) != kNalTypeSps) {
            return 0;
        }
        m_FoundSPS = true;
    }
    // After that, a packet must still be longer than the header and fit one stream buffer. An
    // oversized packet is rejected, not truncated.
    if (!hasNalHeader || static_cast<uint32_t>(BufferSize) > m_VDecChnAttr.u32StreamBufSize) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, bad packet size, BufferSize=" << BufferSize
                 << ", StreamBufSize=" << m_VDecChnAttr.u32StreamBufSize << streamEndl;
        return -1;
    }
    // Packet n uses buffer n mod the buffer count. The counter advances only after a successful
    // send, so a failed send reuses the same buffer next time.
    const uint32_t MemoryIndex = static_cast<uint32_t>(m_FrameNumber % m_FrameBufferNumber);
    std::memcpy(m_VirAddr[MemoryIndex], BufferIn, static_cast<size_t>(BufferSize));

    VIDEO_STREAM_S stream;
    std::memset(&stream, 0, sizeof(stream));
    stream.pstPack.vir_ptr = m_VirAddr[MemoryIndex];
    stream.pstPack.phy_ptr = m_PhyAddr[MemoryIndex];
    stream.pstPack.size = static_cast<uint32_t>(BufferSize);
    // The packet counter doubles as the presentation timestamp, and src_idx tells the decoder
    // which external buffer holds the data.
    stream.pstPack.pts = m_FrameNumber;
    stream.pstPack.src_idx = MemoryIndex;
    stream.pstPack.stream_end = HB_FALSE;
    stream.pstPack.fd = 0;
    const VDEC_CHN chn = static_cast<VDEC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VDEC_SendStream(chn, &stream, -1);
    if (ret != 0) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, HB_VDEC_SendStream fail, Ret=" << ret << streamEndl;
        return -1;
    }
    m_FrameNumber += 1;

    VIDEO_FRAME_S frame;
    std::memset(&frame, 0, sizeof(frame));
    // With the timeout -1 this waits for a frame, so a packet that yields none keeps the caller
    // blocked here.
    ret = HB_VDEC_GetFrame(chn, &frame, -1);
    if (ret != 0) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, HB_VDEC_GetFrame fail, Ret=" << ret << streamEndl;
        return -1;
    }
    // The caller's buffer holds one frame of the size given to Init; a frame of another size
    // (a stream larger or smaller than that) is not copied.
    const uint32_t expected = m_VDecChnAttr.u32StreamBufSize;
    // A mismatched frame is still released before returning, so the decoder gets its frame buffer
    // back.
    if (frame.stVFrame.size != expected) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, frame size " << frame.stVFrame.size
                 << " (" << frame.stVFrame.width << "x" << frame.stVFrame.height << ") is not " << expected
                 << streamEndl;
        ret = HB_VDEC_ReleaseFrame(chn, &frame);
        if (ret != 0) {
            LogError << "channel: " << m_ChannelIndex << ", Decode, HB_VDEC_ReleaseFrame fail, Ret=" << ret
                     << streamEndl;
        }
        return -1;
    }
    *BufferOutSize = frame.stVFrame.size;
    // Copies the whole frame from plane 0's address alone. BufferOut must hold at least the frame
    // size set up in Init.
    std::memcpy(BufferOut, frame.stVFrame.vir_ptr[0], frame.stVFrame.size);
    FrameWidth = frame.stVFrame.width;
    FrameHeight = frame.stVFrame.height;

    ret = HB_VDEC_ReleaseFrame(chn, &frame);
    if (ret != 0) {
        LogError << "channel: " << m_ChannelIndex << ", Decode, HB_VDEC_ReleaseFrame fail, Ret=" << ret
                 << streamEndl;
        return -1;
    }
    return 0;
}

// Same as the full overload, but the frame's width and height are thrown away.
int32_t HorizonVideoDecoder::Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut,
                                    uint32_t* BufferOutSize) {
    int32_t width = 0;
    int32_t height = 0;
    return Decode(BufferIn, BufferSize, BufferOut, BufferOutSize, width, height);
}

// Only the result of destroying the channel is returned; failures to stop or reset are logged
// only. Clearing m_FoundSPS makes a later Init wait for a fresh parameter set.
int32_t HorizonVideoDecoder::Deinit() {
    if (!m_ChannelReady) {
        return 0;
    }
    const VDEC_CHN chn = static_cast<VDEC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VDEC_StopRecvStream(chn);
    if (ret != 0) {
        LogError << "Deinit, HB_VDEC_StopRecvStream fail, error=" << ret << streamEndl;
    }
    ret = HB_VDEC_ResetChn(chn);
    if (ret != 0) {
        LogError << "Deinit, HB_VDEC_ResetChn fail, error=" << ret << streamEndl;
    }
    ret = HB_VDEC_DestroyChn(chn);
    if (ret != 0) {
        LogError << "Deinit, HB_VDEC_DestroyChn fail, error=" << ret << streamEndl;
    }
    FreeBuffer();
    m_FoundSPS = false;
    m_ChannelReady = false;
    return ret;
}

// Resets the channel without checking m_ChannelReady and without clearing m_FoundSPS, so decoding
// resumes without waiting for a new parameter set.
int32_t HorizonVideoDecoder::ResetDecoder() {
    return HB_VDEC_ResetChn(static_cast<VDEC_CHN>(m_ChannelIndex));
}

// Null slots are skipped, so a second call frees nothing. The loop stops at the first failed free,
// which leaves that buffer and the later ones held and returns -1.
int32_t HorizonVideoDecoder::FreeBuffer() {
    for (uint32_t i = 0; i < kStreamBufferCount; ++i) {
        if (m_VirAddr[i] == nullptr) {
            continue;
        }
        if (HB_SYS_Free(m_PhyAddr[i], m_VirAddr[i]) != 0) {
            return -1;
        }
        m_PhyAddr[i] = 0;
        m_VirAddr[i] = nullptr;
    }
    return 0;
}
