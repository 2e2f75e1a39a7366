// FastLZ speed on what the recorder compresses: a 320x240 8-bit disparity image
// (flat blobs on a ramp with a few dropouts), at levels 1 and 2, and decoding.
#include "fastlz.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Row-major 320×240 bytes (76800), identical on every call because the generator has a fixed seed.
// Later assignments win: a ramp rising one level every 8 rows (20 at row 0, 59 at row 319), a disc
// of radius 30 at 90, an ellipse at 70, then about one pixel in 50 set to 0.
std::vector<uint8_t> DisparityImage(int rows = 320, int cols = 240) {
    std::vector<uint8_t> img(size_t(rows) * cols);
    std::mt19937 rng(3);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            int v = 20 + r / 8;  // floor ramp
            int dx = c - 120, dy = r - 100;
            if (dx * dx + dy * dy < 900) v = 90;  // a head
            int ex = c - 60, ey = r - 220;
            if (ex * ex + 2 * ey * ey < 1600) v = 70;
            if (rng() % 50 == 0) v = 0;  // dropouts
            img[size_t(r) * cols + c] = uint8_t(v);
        }
    }
    return img;
}

void BM_Compress(benchmark::State& state) {
    int level = int(state.range(0));
    auto img = DisparityImage();
    // Leaves room for input that compresses poorly: 76800 + 3840 + 66 = 80706 bytes.
    std::vector<uint8_t> out(img.size() + img.size() / 20 + 66);
    // One compression outside the loop gives the size the counters report. Results inside the loop
    // are discarded.
    const int n = fastlz_compress_level(level, img.data(), int(img.size()), out.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(fastlz_compress_level(level, img.data(), int(img.size()), out.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
    state.counters["compressed_bytes"] = double(n);
    state.counters["ratio"] = n > 0 ? double(img.size()) / double(n) : 0.0;
}
BENCHMARK(BM_Compress)->Arg(1)->Arg(2);

void BM_Decompress(benchmark::State& state) {
    auto img = DisparityImage();
    std::vector<uint8_t> packed(img.size() + img.size() / 20 + 66);
    int n = fastlz_compress_level(2, img.data(), int(img.size()), packed.data());
    // Sized to the original image, so decompression has exactly the room of the data it rebuilds.
    std::vector<uint8_t> out(img.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(fastlz_decompress(packed.data(), n, out.data(), int(out.size())));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_Decompress);

}  // namespace

BENCHMARK_MAIN();
