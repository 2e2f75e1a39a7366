// The decoder and the recorder, faked for the frame-form tests (the process-image fuzz
// target uses the real ones).
#include <cstring>

#include "frame_form_fakes.h"

using fffake::Fake;
using fffake::Resource;

// ---- HorizonVideoDecoder ----

HorizonVideoDecoder::HorizonVideoDecoder() {}
HorizonVideoDecoder::~HorizonVideoDecoder() {}
// Every set-up and release goes through Resource with a label, which the tests read back from the
// world's resource calls. The module and decoder init results are scripted, while releases return
// 0.
int32_t HorizonVideoDecoder::InitDecoderModule() { return Resource("decoder module init", Fake().decoderModuleResult); }
int32_t HorizonVideoDecoder::DeinitDecoderModule() { return Resource("decoder module deinit", 0); }
// For channel 0 at 640 by 480, the label is "decoder init 0 640x480".
int32_t HorizonVideoDecoder::Init(int32_t ChannelIndex, int32_t VideoWidth, int32_t VideoHeight) {
    return Resource("decoder init " + std::to_string(ChannelIndex) + " " + std::to_string(VideoWidth) + "x" +
                        std::to_string(VideoHeight),
                    Fake().decoderInitResult);
}
int32_t HorizonVideoDecoder::Deinit() { return Resource<int32_t>("decoder deinit", 0); }

// The call is counted and the script and picture are copied under the lock. The script then runs
// outside the lock and decides the whole result.
int32_t HorizonVideoDecoder::Decode(const uint8_t* BufferIn, int32_t BufferSize, uint8_t* BufferOut,
                                    uint32_t* BufferOutSize) {
    fffake::DecodeFunc script;
    std::vector<uint8_t> picture;
    {
        std::lock_guard<std::mutex> lock(Fake().mutex);
        ++Fake().decodeCalls;
        script = Fake().decode;
        picture = Fake().picture;
    }
    if (script) return script(BufferIn, BufferSize, BufferOut, BufferOutSize);
    // Without a script, the picture copy is cut or zero-padded to 460800 bytes, so BufferOut must
    // hold that many. For example, 100 picture bytes give those bytes followed by 460700 zeros;
    // the world's own picture is left unchanged.
    picture.resize(460800, 0);
    memcpy(BufferOut, picture.data(), picture.size());
    *BufferOutSize = 460800;
    return 0;
}

// ---- DataCollecter ----

DataCollecter::DataCollecter() {}
DataCollecter::~DataCollecter() {}

// Stores every argument, plus a copy of DataLength bytes of Data, as one record under the lock,
// and always returns 0.
XXX_RESULT DataCollecter::WriteImage(int16_t ChannelIndex, SarnMainDataType MainType, SarnBaseSubDataType SubType,
                                     int16_t Type, int16_t Width, int16_t Height, int16_t BitWidth, int16_t Quality,
                                     uint64_t Timestamp, uint64_t SequenceNumber, int32_t DataLength,
                                     const uint8_t* Data) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::ImageRecord r;
    r.channel = ChannelIndex;
    r.mainType = MainType;
    r.subType = SubType;
    r.type = Type;
    r.width = Width;
    r.height = Height;
    r.bitWidth = BitWidth;
    r.quality = Quality;
    r.timestamp = Timestamp;
    r.sequence = SequenceNumber;
    r.data.assign(Data, Data + DataLength);
    Fake().imageRecords.push_back(std::move(r));
    return 0;
}

// Unlike the object writer, this call wakes no waiter on the condition variable.
XXX_RESULT DataCollecter::WriteObjectTrackMonitorInputSN(uint64_t Channel1SN, uint64_t Channel2SN) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    Fake().inputSNs.emplace_back(Channel1SN, Channel2SN);
    return 0;
}

XXX_RESULT DataCollecter::WriteDeepLearningObjectInfoData(int16_t Channel, uint64_t SequenceNumber,
                                                          const std::list<tagSarnDeepLearningObjectInfo>& Objects) {
    std::lock_guard<std::mutex> lock(Fake().mutex);
    fffake::RecorderCall call;
    call.channel = Channel;
    call.sequence = SequenceNumber;
    // The list is copied into the record's vector in list order.
    call.boxes.assign(Objects.begin(), Objects.end());
    Fake().recorderCalls.push_back(std::move(call));
    Fake().changed.notify_all();
    return 0;
}

