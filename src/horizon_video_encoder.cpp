/*
 * Drives one hardware H.264 encoder channel with its own frame memories. Init allocates eight sets
 * of Y, U and V plane buffers, creates the channel, switches it to constant bit rate using the
 * library's values for that mode, and starts frame reception; any failure after creation destroys
 * the channel and frees the buffers. Encode copies each caller frame into the next set in turn,
 * sends it, fetches one packet and writes it out. It caches the latest sequence parameter set
 * packet and puts it in front of IDR packets. m_ChannelReady is set only by a complete Init and
 * cleared by Deinit, and it gates both Encode and Deinit.
 */
#include "horizon_video_encoder.h"

#include <cstring>

#include "KTglobaldef/log/logstream.h"

using TovraneSpace::streamEndl;

namespace {

// The NAL unit type is the low five bits of the byte after the start code.
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalTypeIdr = 5;
constexpr uint8_t kNalTypeSps = 7;
// Lets the start-code test and the NAL-header byte be read without going past the packet.
constexpr uint32_t kMinPacketSize = 5;  // start code and NAL header

// Only 00 00 00 01 counts; a packet opening with the three-byte form gets type 0 in Encode, so it
// is neither cached nor given a header.
bool HasLongStartCode(const char* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

}  // namespace

// All plane addresses start at 0 so FreeBuffer skips them, and m_ChannelReady starts false so
// Encode refuses and Deinit returns 0 before a successful Init.
HorizonVideoEncoder::HorizonVideoEncoder()
    : m_ChannelIndex(0xFFFFFFFFu),
      m_ImageWidth(0),
      m_ImageHeight(0),
      m_FrameBufferNumber(0),
      m_FrameNumber(0),
      m_VideoMemory{},
      m_H264SpsFrame(),
      m_VEncChnAttr(),
      m_SpsBuffer(),
      m_SpsDataLength(0),
      m_ChannelReady(false) {
    std::memset(&m_H264SpsFrame, 0, sizeof(m_H264SpsFrame));
    std::memset(&m_VEncChnAttr, 0, sizeof(m_VEncChnAttr));
}

HorizonVideoEncoder::~HorizonVideoEncoder() {}  // m_SpsBuffer releases the cached header

int32_t HorizonVideoEncoder::InitEncoderModule() {
    const int32_t ret = HB_VENC_Module_Init();
    if (ret != 0) {
        LogError << "InitEncoderModule, HB_VENC_Module_Init fail, error=" << ret << streamEndl;
        return ret;
    }
    LogInfo << "InitEncoderModule, init encoder module succeeded" << streamEndl;
    return 0;
}

// The library call's result is ignored; this always returns 0.
int32_t HorizonVideoEncoder::DeinitEncoderModule() {
    HB_VENC_Module_Uninit();
    return 0;
}

// Steps run in a fixed order: memory, channel creation, rate-control switch, attribute update,
// reception start. Each failure returns −1 with everything done so far undone.
int32_t HorizonVideoEncoder::Init(int32_t ChannelIndex, int32_t Width, int32_t Height, float FrameRate,
                                  uint32_t Bitrate, int32_t PixelFormat, bool WriteLocalStreamFlag) {
    (void)PixelFormat;
    (void)WriteLocalStreamFlag;
    LogInfo << "Init, ChannelIndex: " << ChannelIndex << ", VideoWidth: " << Width << ", VideoHeight: " << Height
            << ", FrameRate: " << FrameRate << ", Bitrate: " << Bitrate << streamEndl;
    // For 1920 × 1080, Y takes 2,073,600 bytes and U and V 518,400 each; eight sets make 24
    // allocations.
    const int32_t YBufSize = Width * Height;
    const int32_t UVBufSize = YBufSize / 4;
    const int32_t planeSize[3] = {YBufSize, UVBufSize, UVBufSize};
    const char* const planeName[3] = {", YBufSize=", ", UBufSize=", ", VBufSize="};
    for (uint32_t i = 0; i < kFrameMemoryCount; ++i) {
        for (int plane = 0; plane < 3; ++plane) {
            void* vir = nullptr;
            uint64_t phy = 0;
            const int32_t ret = HB_SYS_Alloc(&phy, &vir, static_cast<uint32_t>(planeSize[plane]));
            if (ret != 0) {
                LogError << "Init, HB_SYS_Alloc fail, ret=" << ret << ", i=" << static_cast<int32_t>(i)
                         << planeName[plane] << planeSize[plane] << streamEndl;
                FreeBuffer();  // nothing allocated so far stays held
                return -1;
            }
            m_VideoMemory[i].PhyAddr[plane] = phy;
            m_VideoMemory[i].VirAddr[plane] = static_cast<char*>(vir);
        }
    }

    // Stored only after every allocation succeeded; m_FrameBufferNumber is the modulus Encode uses
    // to pick a set.
    m_ChannelIndex = static_cast<uint32_t>(ChannelIndex);
    m_ImageWidth = Width;
    m_ImageHeight = Height;
    m_FrameBufferNumber = kFrameMemoryCount;
    // Truncates toward zero: 29.97 becomes 29.
    const uint32_t frameRate = static_cast<uint32_t>(FrameRate);
    std::memset(&m_VEncChnAttr, 0, sizeof(m_VEncChnAttr));
    VENC_ATTR_S& venc = m_VEncChnAttr.stVencAttr;
    venc.enType = PT_H264;
    venc.u32PicWidth = static_cast<uint32_t>(Width);
    venc.u32PicHeight = static_cast<uint32_t>(Height);
    venc.enPixelFormat = HB_PIXEL_FORMAT_YUV420P;
    venc.u32FrameBufferCount = kFrameMemoryCount;
    venc.u32BitStreamBufferCount = kFrameMemoryCount;
    venc.bExternalFreamBuffer = HB_TRUE;
    venc.stAttrH264.h264_profile = HB_H264_PROFILE_BP;
    venc.stAttrH264.h264_level = HB_H264_LEVEL_UNSPECIFIED;
    // These variable-bit-rate values only serve channel creation; the mode is replaced by constant
    // bit rate below.
    m_VEncChnAttr.stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
    m_VEncChnAttr.stRcAttr.stH264Vbr.u32IntraPeriod = 20;
    m_VEncChnAttr.stRcAttr.stH264Vbr.u32IntraQp = 20;
    m_VEncChnAttr.stRcAttr.stH264Vbr.u32FrameRate = frameRate;
    m_VEncChnAttr.stRcAttr.stH264Vbr.bQpMapEnable = HB_TRUE;
    m_VEncChnAttr.stGopAttr.s32DecodingRefreshType = 2;
    m_VEncChnAttr.stGopAttr.u32GopPresetIdx = 6;

    const VENC_CHN chn = static_cast<VENC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VENC_CreateChn(chn, &m_VEncChnAttr);
    if (ret != 0) {
        FreeBuffer();
        LogError << "Init, HB_VENC_CreateChn failed, ret=" << ret << streamEndl;
        return -1;
    }

    // Constant bit rate: the library's values for that mode, with our rate, period and buffer.
    m_VEncChnAttr.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
    // With the mode already set, the library fills stRcAttr with its constant-bit-rate values,
    // overwriting the variable-bit-rate ones.
    ret = HB_VENC_GetRcParam(chn, &m_VEncChnAttr.stRcAttr);
    if (ret != 0) {
        // The channel is destroyed before the memories it was given are freed.
        HB_VENC_DestroyChn(chn);
        FreeBuffer();
        LogError << "Init, HB_VENC_GetRcParam failed, ret=" << ret << streamEndl;
        return -1;
    }
    VENC_H264_CBR_S& cbr = m_VEncChnAttr.stRcAttr.stH264Cbr;
    LogInfo << "Init, u32IntraPeriod=" << cbr.u32IntraPeriod << ",u32BitRate=" << cbr.u32BitRate
            << ",u32FrameRate=" << cbr.u32FrameRate << ",u32VbvBufferSize=" << cbr.u32VbvBufferSize << streamEndl;
    cbr.u32IntraPeriod = frameRate;
    // Shifting by 10 divides by 1024: a Bitrate of 4,194,304 becomes 4096.
    cbr.u32BitRate = Bitrate >> 10;
    cbr.u32FrameRate = frameRate;
    cbr.u32VbvBufferSize = 3000;
    ret = HB_VENC_SetChnAttr(chn, &m_VEncChnAttr);
    if (ret != 0) {
        HB_VENC_DestroyChn(chn);
        FreeBuffer();
        LogError << "Init, HB_VENC_SetChnAttr failed, ret=" << ret << streamEndl;
        return -1;
    }

    VENC_RECV_PIC_PARAM_S recv;
    recv.s32RecvPicNum = 0;
    ret = HB_VENC_StartRecvFrame(chn, &recv);
    if (ret != 0) {
        HB_VENC_DestroyChn(chn);
        FreeBuffer();
        LogError << "Init, HB_VENC_StartRecvFrame failed, ret=" << ret << streamEndl;
        return -1;
    }
    // Set only here, after every step succeeded, so a failed Init leaves Encode refusing and
    // Deinit doing nothing.
    m_ChannelReady = true;
    LogInfo << "Init, init video encoder succeeded" << streamEndl;
    return 0;
}

// One frame goes in and one packet is fetched before returning. Errors return −1 or the library's
// own nonzero code, and BufferOutSize is written only on success.
int32_t HorizonVideoEncoder::Encode(const uint8_t* BufferIn, int32_t BufferInSize, uint64_t Timestamp,
                                    uint8_t* BufferOut, int32_t* BufferOutSize) {
    if (!m_ChannelReady) {
        LogError << "Encode, encoder not initialised" << streamEndl;
        return -1;
    }
    // For 1920 × 1080 this is 3,110,400 bytes; chroma rounds down, so 10 luma bytes give a 14-byte
    // frame.
    const int32_t YBufSize = m_ImageWidth * m_ImageHeight;
    const int32_t UVBufSize = YBufSize / 4;
    const int32_t frameSize = YBufSize + 2 * UVBufSize;
    if (BufferIn == nullptr || BufferInSize < frameSize) {
        LogError << "Encode, input size(" << BufferInSize << ") is smaller than a frame(" << frameSize << ")"
                 << streamEndl;
        return -1;
    }
    // Round robin over the memory sets: frame number 9 with 8 sets uses set 1.
    const uint32_t MemoryIndex = static_cast<uint32_t>(m_FrameNumber % m_FrameBufferNumber);
    VideoMemoryInfo& memory = m_VideoMemory[MemoryIndex];
    const size_t planeOffset[3] = {0, static_cast<size_t>(YBufSize), static_cast<size_t>(YBufSize + UVBufSize)};
    const int32_t planeSize[3] = {YBufSize, UVBufSize, UVBufSize};
    const char* const flushMessage[3] = {"Encode, HB_SYS_CacheFlush vir_ptr0 fail, ret=",
                                         "Encode, HB_SYS_CacheFlush vir_ptr1 fail, ret=",
                                         "Encode, HB_SYS_CacheFlush vir_ptr2 fail, ret="};
    // Each plane is copied and then flushed so the encoder, reading through the physical address,
    // sees the new bytes. A flush failure leaves the frame count unchanged, so the same set is
    // reused next time.
    for (int plane = 0; plane < 3; ++plane) {
        std::memcpy(memory.VirAddr[plane], BufferIn + planeOffset[plane], static_cast<size_t>(planeSize[plane]));
        const int32_t ret = HB_SYS_CacheFlush(memory.PhyAddr[plane], memory.VirAddr[plane],
                                              static_cast<uint32_t>(planeSize[plane]));
        if (ret != 0) {
            LogError << flushMessage[plane] << ret << streamEndl;
            return ret;
        }
    }

    VIDEO_FRAME_S frame;
    std::memset(&frame, 0, sizeof(frame));
    for (int plane = 0; plane < 3; ++plane) {
        frame.stVFrame.vir_ptr[plane] = memory.VirAddr[plane];
        frame.stVFrame.phy_ptr[plane] = memory.PhyAddr[plane];
    }
    frame.stVFrame.size = static_cast<uint32_t>(BufferInSize);
    frame.stVFrame.width = m_ImageWidth;
    frame.stVFrame.height = m_ImageHeight;
    frame.stVFrame.pix_format = HB_PIXEL_FORMAT_YUV420P;
    frame.stVFrame.stride = 0;
    frame.stVFrame.vstride = 0;
    frame.stVFrame.pts = Timestamp;
    const VENC_CHN chn = static_cast<VENC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VENC_SendFrame(chn, &frame, 0);
    if (ret != 0) {
        LogError << "Encode, HB_VENC_SendFrame fail, ret=" << ret << streamEndl;
        return ret;
    }
    // Advanced only after a successful send, so a refused frame's memory set is reused by the next
    // call.
    m_FrameNumber += 1;

    VIDEO_STREAM_S stream;
    std::memset(&stream, 0, sizeof(stream));
    ret = HB_VENC_GetStream(chn, &stream, 2000);
    if (ret != 0) {
        LogError << "Encode, HB_VENC_GetStream fail, ret=" << ret << streamEndl;
        return ret;
    }
    const uint32_t n = stream.pstPack.size;
    const char* p = stream.pstPack.vir_ptr;
    // The packet is released before it is refused.
    if (n < kMinPacketSize || p == nullptr) {
        HB_VENC_ReleaseStream(chn, &stream);
        LogError << "Encode, encode bitstream is too small" << streamEndl;
        return -1;
    }

    // The caller's buffer holds one frame's worth of bytes.
    const size_t capacity = static_cast<size_t>(YBufSize) + 2 * static_cast<size_t>(UVBufSize);
    // Type 0 when the start code is not the four-byte form, matching neither case below.
    const uint8_t nalType = HasLongStartCode(p) ? static_cast<uint8_t>(p[4] & kNalTypeMask) : 0;
    if (nalType == kNalTypeSps) {
        // The cache only grows: with a 30-byte buffer, a 28-byte header reuses it and a 32-byte
        // one gets a new allocation. m_SpsDataLength holds the buffer's size, not the header's,
        // and is 0 after a failed allocation.
        if (m_SpsBuffer.GetPtr() == nullptr || m_SpsDataLength < n) {
            unsigned char* fresh = static_cast<unsigned char*>(BaseMemoryManager::Instance().Allocate(n));
            m_SpsBuffer = fresh;  // releases the old header
            m_SpsDataLength = fresh != nullptr ? n : 0;
        }
        if (m_SpsBuffer.GetPtr() != nullptr) {
            // Only the pack size of this copy is read later, as the header length; its data
            // pointer belongs to the packet released below.
            m_H264SpsFrame = stream;
            std::memcpy(m_SpsBuffer.GetPtr(), p, n);
        } else {
            // Without a cache, IDR packets go out bare rather than behind an old header.
            std::memset(&m_H264SpsFrame, 0, sizeof(m_H264SpsFrame));
            LogError << "Encode, no memory for the sequence header, size=" << n << streamEndl;
        }
    }
    size_t header = 0;
    // With a cached 24-byte header, a 5000-byte IDR packet is written as 5024 bytes, header first.
    if (nalType == kNalTypeIdr && m_SpsBuffer.GetPtr() != nullptr) {
        header = m_H264SpsFrame.pstPack.size;
    }
    // Checked before any byte is written, so a refused packet leaves BufferOut and BufferOutSize
    // untouched.
    if (header + n > capacity) {
        HB_VENC_ReleaseStream(chn, &stream);
        LogError << "Encode, encode bitstream is too large, size=" << static_cast<uint64_t>(header + n)
                 << ", capacity=" << static_cast<uint64_t>(capacity) << streamEndl;
        return -1;
    }
    if (header > 0) {
        std::memcpy(BufferOut, m_SpsBuffer.GetPtr(), header);
    }
    std::memcpy(BufferOut + header, p, n);
    *BufferOutSize = static_cast<int32_t>(header + n);

    // Released only after the copy, since p points into the library's packet.
    HB_VENC_ReleaseStream(chn, &stream);
    return 0;
}

// Stops at the first failing library call and returns its code with m_ChannelReady still true, so
// a later call starts again from the stop step.
int32_t HorizonVideoEncoder::Deinit() {
    if (!m_ChannelReady) {
        return 0;
    }
    const VENC_CHN chn = static_cast<VENC_CHN>(m_ChannelIndex);
    int32_t ret = HB_VENC_StopRecvFrame(chn);
    if (ret != 0) {
        LogError << "Deinit, HB_VENC_StopRecvFrame fail, error=" << ret << streamEndl;
        return ret;
    }
    ret = HB_VENC_DestroyChn(chn);
    if (ret != 0) {
        LogError << "Deinit, HB_VENC_DestroyChn fail, error=" << ret << streamEndl;
        return ret;
    }
    FreeBuffer();
    m_ChannelReady = false;
    return 0;
}

// Skips planes whose physical address is 0, so it works after a partial Init and when called
// twice. Stops at the first failed free with −1, leaving that plane and every later one held.
int32_t HorizonVideoEncoder::FreeBuffer() {
    for (uint32_t i = 0; i < kFrameMemoryCount; ++i) {
        for (int plane = 0; plane < 3; ++plane) {
            VideoMemoryInfo& memory = m_VideoMemory[i];
            if (memory.PhyAddr[plane] == 0) {
                continue;
            }
            if (HB_SYS_Free(memory.PhyAddr[plane], memory.VirAddr[plane]) != 0) {
                return -1;
            }
            memory.PhyAddr[plane] = 0;
            memory.VirAddr[plane] = nullptr;
        }
    }
    return 0;
}
