#pragma once
/*
 * FastLZ-format block compression.
 *
 * A block is a sequence of instructions. The top three bits of the first byte
 * carry the level the block was written with (0 = level 1, 1 = level 2); the
 * first instruction is always a literal run.
 *
 *   000LLLLL <L+1 bytes>              literal run of 1..32 bytes
 *   NNNDDDDD dddddddd                 match, N in 1..6: N+2 bytes from
 *                                     distance (D<<8 | d) + 1
 *   111DDDDD <ext> dddddddd           long match of 9+ext bytes
 *                                     level 1: ext is one byte (9..264)
 *                                     level 2: ext bytes are summed while 255
 *   level 2 only: D = 31 and d = 255 escape to a far distance, followed by
 *   two bytes (big-endian) X: distance = X + 8192 (up to 73727).
 */

#ifdef __cplusplus
extern "C" {
#endif

/* Worst-case size of a compressed block for `length` input bytes. The output
 * buffer of fastlz_compress_level must hold at least this many bytes; callers
 * that follow the customary rule (5% more than the input, never under 66
 * bytes) always satisfy it. */
#define FASTLZ_COMPRESS_BOUND(length) ((length) + ((length) + 31) / 32)

/* Compresses `length` bytes of `input` into `output` at level 1 (fastest,
 * distances up to 8 KiB) or level 2 (better ratio, distances up to 72 KiB).
 * Returns the compressed size; 0 for an empty input, a negative length, a null
 * pointer or a level other than 1 and 2. `output` must not overlap `input`. */
int fastlz_compress_level(int level, const void* input, int length, void* output);

/* Level 1 for inputs under 64 KiB, level 2 for larger ones. */
int fastlz_compress(const void* input, int length, void* output);

/* Decompresses a block of `length` bytes into `output`, which holds `maxout`
 * bytes. Returns the decompressed size, or 0 when the block is damaged: an
 * unknown level, an instruction cut short, a distance before the start of the
 * output or more output than `maxout`. Never reads outside `input` nor writes
 * outside `output`, whatever the block holds. */
int fastlz_decompress(const void* input, int length, void* output, int maxout);

#ifdef __cplusplus
}
#endif
