// Feeds packets to a 64×48 decoder channel. Input: records of a 16-bit little-endian
// length and that many bytes, each record one packet; a record running past the end is
// cut to what is left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "KTglobaldef/Config/KTconfig.h"
#include "horizon_video_decoder.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

bool Start() {
    av_log_set_level(AV_LOG_QUIET);  // the codec's complaints about broken packets
    // Log lines go nowhere: the folder does not exist.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", std::string("/nonexistent-palk-fuzz/log"));
    if (HorizonVideoDecoder::InitDecoderModule() != 0) abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    (void)started;
    HorizonVideoDecoder decoder;
    if (decoder.Init(0, kWidth, kHeight) != 0) abort();
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = data[pos] | (static_cast<size_t>(data[pos + 1]) << 8);
        pos += 2;
        if (len > size - pos) len = size - pos;
        // An exact-size copy of the packet, so a read past it is caught.
        std::vector<uint8_t> packet(data + pos, data + pos + len);
        uint32_t outSize = 0;
        int32_t w = 0, h = 0;
        const int32_t ret = decoder.Decode(packet.empty() ? nullptr : packet.data(), static_cast<int32_t>(len),
                                           out.data(), &outSize, w, h);
        if (ret == 0 && outSize != 0 && (outSize != out.size() || w != kWidth || h != kHeight)) abort();
        pos += len;
    }
    decoder.Deinit();
    return 0;
}
