// FastLZ-format block codec: a greedy LZ77 encoder over a hash table of 3-byte
// sequences, and a decoder that checks every read and write against its buffers.

#include "fastlz.h"

#include <cstdint>
#include <cstring>

namespace {

// A literal control stores run-1 in its low five bits, so one run holds at most 32 bytes.
constexpr int kMaxLiteralRun = 32;
constexpr uint32_t kL1MaxDistance = 8192;          // 13-bit offset + 1
// At level 2 a near offset of 8191 would read as the far escape (high bits 31, low byte 255), so
// near distances stop at 8191 and longer ones use the far form.
constexpr uint32_t kL2NearMaxDistance = 8191;      // offset 8191 is the far escape
constexpr uint32_t kL2FarBase = 8192;              // far distance = 16-bit value + base
// Far distances therefore run from 8192 to 73727, the level-2 search limit.
constexpr uint32_t kL2MaxDistance = kL2FarBase + 65535;
constexpr uint32_t kL1MaxMatch = 264;              // 9 + one extension byte
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMinFarMatch = 5;               // a far match costs 4 bytes at least
constexpr int kHashLog = 14;
constexpr int kHashSize = 1 << kHashLog;
// The encoder reads four bytes at a time while hashing; the tail of the input
// shorter than this is always emitted as literals.
constexpr int kTail = 4;

// Little-endian 3-byte read; callers keep p + 2 inside the input.
inline uint32_t Read24(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

inline uint32_t Hash(uint32_t seq) {
    // Multiplicative hash that keeps the top kHashLog bits, so the result indexes the 16384-entry
    // table directly.
    return (seq * 2654435761u) >> (32 - kHashLog);
}

// Each run is one control byte holding run-1 (0..31, top three bits clear, which marks literals)
// followed by the bytes. For example, 70 bytes become runs of 32, 32 and 6 with controls 31, 31
// and 5.
uint8_t* EmitLiterals(const uint8_t* src, uint32_t count, uint8_t* op) {
    while (count > 0) {
        uint32_t run = count > uint32_t(kMaxLiteralRun) ? uint32_t(kMaxLiteralRun) : count;
        *op++ = uint8_t(run - 1);
        std::memcpy(op, src, run);
        op += run;
        src += run;
        count -= run;
    }
    return op;
}

// One match instruction. `len` is the match length (>= 3), `distance` >= 1.
uint8_t* EmitMatch(int level, uint32_t len, uint32_t distance, uint8_t* op) {
    // Both levels store distance minus one, so distance 1 is encoded as offset 0.
    uint32_t ofs = distance - 1;
    if (level == 1) {
        // Long matches are split into pieces of at most 264 bytes; every piece
        // and the remainder stay at least 3 bytes long.
        while (len > kL1MaxMatch) {
            // If cutting 264 would leave fewer than 3 bytes, the piece shrinks to 261: a 266-byte
            // match becomes 261 + 5 rather than 264 + 2.
            uint32_t piece = len - kL1MaxMatch >= kMinMatch ? kL1MaxMatch : kL1MaxMatch - kMinMatch;
            *op++ = uint8_t((7u << 5) | (ofs >> 8));
            *op++ = uint8_t(piece - 9);
            *op++ = uint8_t(ofs & 255);
            len -= piece;
        }
        // Lengths 3..8 fit the control's top three bits as len-2 (1..6). A 7 there means one
        // extension byte holding len-9, at most 255 after the split.
        if (len < 9) {
            *op++ = uint8_t(((len - 2) << 5) | (ofs >> 8));
        } else {
            *op++ = uint8_t((7u << 5) | (ofs >> 8));
            *op++ = uint8_t(len - 9);
        }
        *op++ = uint8_t(ofs & 255);
        return op;
    }
    // Far matches put 31 in the control's offset bits, then a 255 escape byte and a 16-bit
    // big-endian value.
    bool far = distance > kL2NearMaxDistance;
    uint32_t code_ofs = far ? 31u : (ofs >> 8);
    if (len < 9) {
        *op++ = uint8_t(((len - 2) << 5) | code_ofs);
    } else {
        *op++ = uint8_t((7u << 5) | code_ofs);
        uint32_t ext = len - 9;
        // The level-2 length extension is a chain of 255 bytes ended by a byte under 255. For
        // example, len 309 gives ext 300, written as 255, 45.
        for (; ext >= 255; ext -= 255) *op++ = 255;
        *op++ = uint8_t(ext);
    }
    if (far) {
        uint32_t x = distance - kL2FarBase;
        *op++ = 255;
        *op++ = uint8_t(x >> 8);
        *op++ = uint8_t(x & 255);
    } else {
        *op++ = uint8_t(ofs & 255);
    }
    return op;
}

int Compress(int level, const uint8_t* in, uint32_t n, uint8_t* out) {
    uint8_t* op = out;
    // Inputs under 7 bytes have no position before the 4-byte tail worth matching, so they are
    // stored as literals; the public entry refuses length 0.
    if (n < uint32_t(kTail) + kMinMatch) {
        op = EmitLiterals(in, n, op);
    } else {
        // Positions are stored plus one so that a zeroed table means "none".
        uint32_t table[kHashSize];
        std::memset(table, 0, sizeof(table));
        const uint32_t max_distance = level == 1 ? kL1MaxDistance : kL2MaxDistance;
        const uint32_t limit = n - kTail;  // last position where a match may start
        uint32_t anchor = 0;               // first byte not yet emitted
        uint32_t ip = 0;
        while (ip < limit) {
            uint32_t seq = Read24(in + ip);
            uint32_t h = Hash(seq);
            uint32_t cand = table[h];
            // The slot is overwritten, so each hash remembers only its most recent position.
            table[h] = ip + 1;
            if (cand != 0) {
                uint32_t ref = cand - 1;
                uint32_t distance = ip - ref;
                // The 3-byte compare rejects hash collisions; the distance test keeps every match
                // encodable at this level.
                if (distance <= max_distance && Read24(in + ref) == seq) {
                    uint32_t len = kMinMatch;
                    while (ip + len < n && in[ref + len] == in[ip + len]) ++len;
                    // A too-short far match is not taken; the scan moves on by one byte.
                    uint32_t need = (level == 2 && distance > kL2NearMaxDistance) ? kMinFarMatch : kMinMatch;
                    if (len >= need) {
                        op = EmitLiterals(in + anchor, ip - anchor, op);
                        op = EmitMatch(level, len, distance, op);
                        uint32_t end = ip + len;
                        // Remember a few positions inside the match so that
                        // the next repeats are found.
                        if (end < limit) {
                            // Only the two positions before end that lie past ip are hashed; the
                            // rest of the match stays out of the table.
                            for (uint32_t p = end > 2 ? end - 2 : 0; p < end; ++p) {
                                if (p > ip) table[Hash(Read24(in + p))] = p + 1;
                            }
                        }
                        ip = end;
                        anchor = ip;
                        continue;
                    }
                }
            }
            ++ip;
        }
        // Flushes everything no match covered, including the 4-byte tail.
        op = EmitLiterals(in + anchor, n - anchor, op);
    }
    // The first instruction is always a literal run, since at position 0 the table is empty. Its
    // control is at most 31, so the top three bits are free to carry the level mark (001 for level
    // 2).
    if (level == 2) out[0] |= uint8_t(1u << 5);
    return int(op - out);
}

template <int Level>
int Decompress(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t maxout) {
    uint32_t ip = 0;
    uint32_t op = 0;
    // The first byte's top bits are the level mark and are masked off, so the first instruction is
    // always read as literals.
    uint32_t ctrl = in[ip++] & 31u;
    for (;;) {
        if (ctrl >= 32) {
            // Top-bit values 1..7 give lengths 3..9; a 9 means extension bytes follow.
            uint32_t len = (ctrl >> 5) + 2;
            uint32_t ofs = (ctrl & 31u) << 8;
            if (len == 9) {
                if (Level == 1) {
                    if (ip >= n) return 0;
                    len += in[ip++];
                } else {
                    uint32_t code;
                    do {
                        if (ip >= n) return 0;
                        code = in[ip++];
                        len += code;
                        // Checked at each chain byte, so a long run of 255s fails once it passes
                        // maxout, and len cannot wrap.
                        if (len > maxout) return 0;
                    } while (code == 255);
                }
            }
            if (ip >= n) return 0;
            uint32_t code = in[ip++];
            ofs += code;
            uint32_t distance = ofs + 1;
            // Offset 8191 at level 2 is the far escape: the real distance is the next two bytes,
            // big-endian, plus 8192.
            if (Level == 2 && code == 255 && (ctrl & 31u) == 31u) {
                if (n - ip < 2) return 0;
                distance = ((uint32_t(in[ip]) << 8) | in[ip + 1]) + kL2FarBase;
                ip += 2;
            }
            // A reference before the start of the output is damage.
            if (distance > op) return 0;
            // op never exceeds maxout, so maxout - op cannot wrap.
            if (len > maxout - op) return 0;
            uint8_t* dst = out + op;
            const uint8_t* src = dst - distance;
            // Overlapping copies go forward byte by byte so the copy repeats its own output. For
            // example, distance 1 with len 10 writes one byte ten times.
            if (distance >= len) {
                std::memcpy(dst, src, len);
            } else {
                for (uint32_t i = 0; i < len; ++i) dst[i] = src[i];
            }
            op += len;
        } else {
            uint32_t run = ctrl + 1;
            // run is 1..32 and ip <= n holds here, so n - ip cannot wrap.
            if (run > n - ip) return 0;
            if (run > maxout - op) return 0;
            std::memcpy(out + op, in + ip, run);
            ip += run;
            op += run;
        }
        // A block ends exactly after its last instruction; a cut-off instruction fails above
        // instead.
        if (ip >= n) break;
        ctrl = in[ip++];
    }
    return int(op);
}

}  // namespace

extern "C" int fastlz_compress_level(int level, const void* input, int length, void* output) {
    if ((level != 1 && level != 2) || length <= 0 || input == nullptr || output == nullptr) return 0;
    return Compress(level, static_cast<const uint8_t*>(input), uint32_t(length),
                    static_cast<uint8_t*>(output));
}

extern "C" int fastlz_compress(const void* input, int length, void* output) {
    // Inputs under 64 KiB use level 1 and larger ones use level 2.
    return fastlz_compress_level(length < 65536 ? 1 : 2, input, length, output);
}

extern "C" int fastlz_decompress(const void* input, int length, void* output, int maxout) {
    if (length <= 0 || maxout < 0 || input == nullptr || (output == nullptr && maxout > 0)) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(input);
    uint8_t* out = static_cast<uint8_t*>(output);
    // The decoder is picked from the level mark; marks other than 0 and 1 are refused.
    switch (in[0] >> 5) {
        case 0: return Decompress<1>(in, uint32_t(length), out, uint32_t(maxout));
        case 1: return Decompress<2>(in, uint32_t(length), out, uint32_t(maxout));
        default: return 0;
    }
}
