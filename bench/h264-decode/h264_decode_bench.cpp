// Milliseconds per decoded 640×480 frame (the "Time" column, one frame per iteration):
//   BM_HorizonVideoDecoder  the decoder channel (packet copy, decode, frame copy out);
//   BM_LibavcodecDecode     ffmpeg's libavcodec alone, one thread, same stream;
//   BM_FfmpegToolDecode     the ffmpeg tool decoding the stream file to nothing with one
//                           thread, process start included, its wall time ÷ frames.
// The stream: testsrc, libx264 baseline, no B-frames, headers at every key frame; it is
// replayed from its first key frame when it runs out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/log/logfile.h"
#include "h264_test_stream.h"
#include "horizon_video_decoder.h"

namespace {

// Frames in the generated stream. BM_FfmpegToolDecode divides by stream.units.size() rather than
// by this constant.
constexpr int kFrames = 250;

// Builds the stream on the first call and reuses it in all three benchmarks. Each benchmark calls
// this before its timed loop, so generation is never timed. If MakeTestStream fails, the
// runtime_error leaves the benchmark uncaught.
const h264test::TestStream& Stream() {
    static const h264test::TestStream stream = [] {
        h264test::TestStream s;
        std::string error;
        if (!h264test::MakeTestStream(640, 480, kFrames, 25, &s, &error)) throw std::runtime_error(error);
        return s;
    }();
    return stream;
}

void BM_HorizonVideoDecoder(benchmark::State& state) {
    const auto& stream = Stream();
    // The module must be initialised before Init. Every later exit path calls DeinitDecoderModule,
    // so the two calls always pair up.
    if (HorizonVideoDecoder::InitDecoderModule() != 0) {
        state.SkipWithError("InitDecoderModule failed");
        return;
    }
    HorizonVideoDecoder d;
    if (d.Init(0, stream.width, stream.height) != 0) {
        state.SkipWithError("Init failed");
        HorizonVideoDecoder::DeinitDecoderModule();
        return;
    }
    // Sized for one whole decoded frame so Decode can copy the picture out; the byte count written
    // to size is not checked.
    std::vector<uint8_t> out(stream.FrameSize());
    uint32_t size = 0;
    size_t next = 0;
    for (auto _ : state) {
        const auto& unit = stream.units[next];
        // Cycles through the units: with 250 units, iteration 250 takes unit 0 again.
        next = (next + 1) % stream.units.size();
        // One unit per iteration; a nonzero return marks the run as failed and leaves the loop,
        // and teardown still runs.
        if (d.Decode(unit.data(), static_cast<int32_t>(unit.size()), out.data(), &size) != 0) {
            state.SkipWithError("Decode failed");
            break;
        }
    }
    // Teardown mirrors setup: the instance goes before the module.
    d.Deinit();
    HorizonVideoDecoder::DeinitDecoderModule();
    // One unit per iteration, so items per second reads as frames per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Wall time rather than this thread's CPU time, so work done outside the calling thread is counted
// too.
BENCHMARK(BM_HorizonVideoDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibavcodecDecode(benchmark::State& state) {
    const auto& stream = Stream();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One thread and low delay, so a frame can be received right after its packet instead of being
    // held back, matching the single-thread ffmpeg run.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx, codec, nullptr) < 0) state.SkipWithError("avcodec_open2 failed");
    size_t next = 0;
    for (auto _ : state) {
        const auto& unit = stream.units[next];
        next = (next + 1) % stream.units.size();
        // A fresh packet buffer each iteration; the copy into it is part of the measured cost.
        av_new_packet(pkt, static_cast<int>(unit.size()));
        std::copy(unit.begin(), unit.end(), pkt->data);
        avcodec_send_packet(ctx, pkt);
        // The packet's reference is dropped once sent; then every frame the decoder has ready is
        // drained and released.
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LibavcodecDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegToolDecode(benchmark::State& state) {
    const auto& stream = Stream();
    h264test::TempDir dir;
    const std::string file = dir.File("stream.h264");
    if (!h264test::WriteFile(file, stream.stream)) {
        state.SkipWithError("cannot write the stream file");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each iteration starts a new ffmpeg process that decodes the whole file. "-f null"
        // discards the frames, and passthrough keeps ffmpeg from dropping or duplicating any.
        if (!h264test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-f",
                                   "h264", "-i", file, "-fps_mode", "passthrough", "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        const std::chrono::duration<double> run = std::chrono::steady_clock::now() - start;
        // Reports per-frame time: a 2.5 s run over 250 units records 10 ms.
        state.SetIterationTime(run.count() / static_cast<double>(stream.units.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Manual time makes the reported value the per-frame figure above. Only 5 iterations are run
// because each one decodes the whole stream in a new process.
BENCHMARK(BM_FfmpegToolDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The decoder's log lines go to a temporary folder, removed at the end.
    h264test::TempDir logs;
    // Set before any benchmark runs, so the decoder logs into the temporary folder from its first
    // line.
    TovraneSpace::GetStringConfig().SetValue("/logconfig/path", logs.path());
    benchmark::Initialize(&argc, argv);
    // Exits with 1 on arguments the library does not know, before running anything.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closes the log files while the folder still exists; the TempDir removes it only after main
    // returns.
    TovraneSpace::FileThread::Instance().CloseAll();
    return 0;
}
