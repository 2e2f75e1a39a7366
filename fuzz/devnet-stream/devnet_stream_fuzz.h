// Splits a fuzz input into chunks the way a socket might deliver them: each chunk is
// a 2-byte length (taken modulo what is left) followed by its bytes; each chunk is
// handed over in a heap copy of exactly its size, so that any read past it is caught.
#ifndef FUZZ_DEVNET_STREAM_FUZZ_H
#define FUZZ_DEVNET_STREAM_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wenk_log.h"

// A log sink that drops every line (a fuzz run writes millions).
inline void QuietLog(wenkm_log_level_t, const char*, ...) {}

template <typename Use>
void ForEachChunk(const uint8_t* data, size_t size, Use use) {
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t want = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        const size_t left = size - pos;
        const size_t n = left == 0 ? 0 : (want % (left + 1));
        char* chunk = static_cast<char*>(std::malloc(n == 0 ? 1 : n));
        if (n > 0) std::memcpy(chunk, data + pos, n);
        use(chunk, static_cast<int>(n));
        std::free(chunk);
        pos += n;
    }
}

#endif
