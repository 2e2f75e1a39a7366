// Feeds arbitrary blocks to the FastLZ decoder (which must stay inside its
// buffers), and checks that what the encoder writes decodes to its input.
#include "fastlz.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // Decoder: the first byte picks the output size, the rest is the block.
    {
        size_t maxout = size_t(data[0]) * 257;
        std::vector<uint8_t> block(data + 1, data + size);
        std::vector<uint8_t> out(maxout);
        if (!block.empty()) {
            int n = fastlz_decompress(block.data(), int(block.size()), out.data(), int(maxout));
            if (n < 0 || size_t(n) > maxout) abort();
        }
    }
    // Encoder round trip at both levels.
    for (int level = 1; level <= 2; ++level) {
        std::vector<uint8_t> packed(FASTLZ_COMPRESS_BOUND(size));
        int n = fastlz_compress_level(level, data, int(size), packed.data());
        if (n <= 0 || size_t(n) > packed.size()) abort();
        packed.resize(size_t(n));
        std::vector<uint8_t> back(size);
        int m = fastlz_decompress(packed.data(), n, back.data(), int(size));
        if (m != int(size) || std::memcmp(back.data(), data, size) != 0) abort();
    }
    return 0;
}
