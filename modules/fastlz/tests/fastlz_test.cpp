/*
 * Tests the codec against reference blocks from a vector directory fixed at build time: each plain
 * .bin file has .l1.fastlz and .l2.fastlz blocks beside it. The Compress helper applies the
 * pipeline's output-buffer rule and checks guard bytes after it. The Decompress helper returns an
 * empty vector on a 0 result, so failures show up as mismatches. The remaining tests cover size
 * against the reference, far repeats, length and distance edges, bad arguments, and damaged or
 * truncated blocks, which must return 0 or at most the plain size.
 */
#include "fastlz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// A missing or unreadable file yields an empty vector.
Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

fs::path VectorDir() { return fs::path(PALK_FASTLZ_VECTORS); }

// Sorted so the tests visit the vectors in a fixed order.
std::vector<std::string> VectorNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(VectorDir())) {
        if (e.path().extension() == ".bin") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes Compress(int level, const Bytes& in) {
    // The buffer rule the pipeline follows: 5% more than the input, never under 66 bytes.
    size_t cap = std::max<size_t>(66, in.size() + in.size() / 20 + 1);
    EXPECT_GE(cap, size_t(FASTLZ_COMPRESS_BOUND(in.size())));
    Bytes out(cap + 64, 0xEE);  // guard bytes after the buffer
    int n = fastlz_compress_level(level, in.data(), int(in.size()), out.data());
    EXPECT_GE(n, 0);
    EXPECT_LE(size_t(n), size_t(FASTLZ_COMPRESS_BOUND(in.size())));
    // A changed byte past cap means the encoder wrote beyond the allowed buffer.
    for (size_t i = cap; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past the buffer";
    out.resize(n);
    return out;
}

Bytes Decompress(const Bytes& in, size_t maxout) {
    Bytes out(maxout + 1);
    int n = fastlz_decompress(in.data(), int(in.size()), out.data(), int(maxout));
    // On damage n is 0, which leaves an empty result.
    out.resize(n);
    return out;
}

}  // namespace

TEST(FastLZ, VectorsAreThere) {
    auto names = VectorNames();
    ASSERT_GE(names.size(), 10u) << "vectors missing in " << VectorDir();
}

// Every reference block decodes to its input, and our encoder round-trips every
// input at both levels with the level mark in the first byte.
TEST(FastLZ, ReferenceVectorsDecodeAndRoundTrip) {
    for (const auto& name : VectorNames()) {
        SCOPED_TRACE(name);
        Bytes plain = ReadFile(VectorDir() / (name + ".bin"));
        for (int level : {1, 2}) {
            SCOPED_TRACE(level);
            Bytes ref = ReadFile(VectorDir() / (name + ".l" + std::to_string(level) + ".fastlz"));
            // An empty input has empty reference blocks, and the encoder refuses length 0.
            if (plain.empty()) {
                EXPECT_TRUE(ref.empty());
                EXPECT_EQ(fastlz_compress_level(level, plain.data(), 0, ref.data()), 0);
                continue;
            }
            // The reference encoder uses the same level mark in the top three bits of the first
            // byte.
            EXPECT_EQ(ref[0] >> 5, level - 1);
            EXPECT_EQ(Decompress(ref, plain.size()), plain);
            // One byte too small an output buffer is damage, not an overrun.
            Bytes small(plain.size() - 1 + 1);
            // A maxout one short of the plain size must make the decoder refuse the block rather
            // than truncate it.
            EXPECT_EQ(fastlz_decompress(ref.data(), int(ref.size()), small.data(), int(plain.size() - 1)), 0);

            Bytes ours = Compress(level, plain);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(ours[0] >> 5, level - 1);
            EXPECT_EQ(Decompress(ours, plain.size()), plain);
        }
    }
}

TEST(FastLZ, DisparityLevel2WithinTenPercentOfReference) {
    Bytes plain = ReadFile(VectorDir() / "disparity-640x480-u16.bin");
    Bytes ref = ReadFile(VectorDir() / "disparity-640x480-u16.l2.fastlz");
    ASSERT_FALSE(plain.empty());
    Bytes ours = Compress(2, plain);
    // At most 10% larger: a 1000-byte reference allows 1100 bytes.
    EXPECT_LE(ours.size() * 10, ref.size() * 11) << ours.size() << " vs " << ref.size();
}

TEST(FastLZ, FarRepeatsNeedLevel2) {
    Bytes plain = ReadFile(VectorDir() / "far-repeats-200000.bin");
    Bytes l1 = Compress(1, plain), l2 = Compress(2, plain);
    // Level 1 cannot reach distances above 8192, so level 2 must come out smaller on this input.
    EXPECT_LT(l2.size(), l1.size());
    EXPECT_EQ(Decompress(l2, plain.size()), plain);
}

// Lengths and distances at the edges of every instruction form.
TEST(FastLZ, EdgeShapesRoundTrip) {
    std::mt19937 rng(7);
    auto noise = [&](size_t n) {
        Bytes b(n);
        for (auto& c : b) c = uint8_t(rng());
        return b;
    };
    std::vector<Bytes> inputs;
    // Sizes around the 7-byte literal-only cutoff and the 32-byte literal run.
    for (size_t n : {1, 2, 3, 6, 7, 8, 31, 32, 33, 64, 65, 100, 1000}) inputs.push_back(noise(n));
    // Runs sit around the 9-byte extension threshold and the 264-byte level-1 split; 70000 needs
    // long level-2 extension chains.
    for (size_t run : {3, 8, 9, 10, 262, 263, 264, 265, 266, 267, 520, 529, 1000, 70000}) {
        Bytes b = noise(5);
        b.insert(b.end(), run, 0x41);
        Bytes t = noise(7);
        b.insert(b.end(), t.begin(), t.end());
        inputs.push_back(b);
    }
    // A block repeated at distances around the level boundaries.
    for (size_t gap : {8180, 8190, 8191, 8192, 8193, 8200, 70000, 73700, 73727, 73728, 80000}) {
        Bytes block = noise(300);
        Bytes b = block;
        // The filler is gap minus the 300 block bytes, so the copy lies exactly gap bytes after
        // the block. 8191/8192 straddle the level-2 near and level-1 limits, and 73727/73728
        // straddle the far limit, beyond which no match is found.
        Bytes filler = noise(gap - block.size());
        b.insert(b.end(), filler.begin(), filler.end());
        b.insert(b.end(), block.begin(), block.end());
        b.insert(b.end(), block.begin(), block.begin() + 4);
        inputs.push_back(b);
    }
    for (const auto& in : inputs) {
        for (int level : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "size " << in.size() << " level " << level);
            Bytes c = Compress(level, in);
            EXPECT_EQ(Decompress(c, in.size()), in);
        }
    }
}

TEST(FastLZ, RefusesBadArguments) {
    uint8_t in[16] = {1, 2, 3}, out[64];
    EXPECT_EQ(fastlz_compress_level(3, in, 16, out), 0);
    EXPECT_EQ(fastlz_compress_level(0, in, 16, out), 0);
    EXPECT_EQ(fastlz_compress_level(1, in, -1, out), 0);
    // A zero-length block is refused before its first byte is read.
    EXPECT_EQ(fastlz_decompress(in, 0, out, 64), 0);
    EXPECT_EQ(fastlz_decompress(in, 16, out, -1), 0);
}

// Damaged blocks: unknown level, cut instructions, distances before the start,
// output beyond the buffer. Every one returns 0 (ASan catches any overrun).
TEST(FastLZ, DamagedBlocksAreRefused) {
    struct Case {
        const char* what;
        Bytes block;
        int maxout;
    };
    // Traced through the decoder: in "match before start", literal 'a' is followed by 0x20 0x05, a
    // length-3 match at distance 6 with only one byte of output. In the match-overflow case, 0xE0
    // plus extension 255 makes a 264-byte match into 99 bytes of room.
    const std::vector<Case> cases = {
        {"level 3", {0x40, 'a'}, 16},
        {"literal cut short", {0x03, 'a', 'b'}, 16},
        {"match before start", {0x00, 'a', 0x20, 0x05}, 16},
        {"match distance byte missing", {0x00, 'a', 0x20}, 16},
        {"long match length missing", {0x00, 'a', 0xE0}, 1000},
        {"level-2 length chain cut", {0x20, 'a', 0xE0, 0xFF, 0xFF}, 100000},
        {"far distance cut", {0x20, 'a', 0x3F, 0xFF, 0x00}, 100000},
        {"far distance before start", {0x20, 'a', 0x3F, 0xFF, 0x00, 0x00}, 100000},
        {"output overflow by a match", {0x00, 'a', 0xE0, 0xFF, 0x00}, 100},
        {"output overflow by literals", {0x1F, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                        'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                        'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}, 8},
    };
    for (const auto& c : cases) {
        Bytes in = c.block;  // exact-size heap copy so ASan sees any over-read
        Bytes out(size_t(std::max(c.maxout, 1)));
        EXPECT_EQ(fastlz_decompress(in.data(), int(in.size()), out.data(), c.maxout), 0) << c.what;
    }
    // A valid block, then every truncation of it and every single-byte change.
    Bytes plain = ReadFile(VectorDir() / "text-70000.bin");
    Bytes block = ReadFile(VectorDir() / "text-70000.l2.fastlz");
    ASSERT_FALSE(block.empty());
    // Each prefix must fail or decode no more than the plain size; a cut between instructions can
    // still decode a valid prefix.
    for (size_t cut = 1; cut < block.size(); ++cut) {
        Bytes in(block.begin(), block.begin() + cut);
        Bytes out(plain.size());
        int n = fastlz_decompress(in.data(), int(in.size()), out.data(), int(out.size()));
        EXPECT_LE(size_t(n), plain.size());
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        Bytes in = block;
        // XOR with 1..255 always changes the chosen byte; the fixed seed repeats the same 300
        // cases on every run.
        in[rng() % in.size()] ^= uint8_t(1 + rng() % 255);
        Bytes out(plain.size());
        int n = fastlz_decompress(in.data(), int(in.size()), out.data(), int(out.size()));
        EXPECT_LE(size_t(n), plain.size());
    }
}
