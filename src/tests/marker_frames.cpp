/*
 * Builds detector test frames from the synthetic single scene by sending each rendered frame
 * through the same route as the pipeline. Each frame goes RGB24 to I420, is encoded and decoded,
 * and is converted back to three bytes per pixel. Each kept frame is stored with its marker boxes.
 * One encoder and one decoder run between module start and stop, and every rendered frame passes
 * through them in order.
 */
#include "marker_frames.h"

#include <libyuv.h>

#include "horizon_video_decoder.h"
#include "horizon_video_encoder.h"

namespace dnntest {
namespace {

constexpr int kW = 640;
constexpr int kH = 480;
constexpr size_t kI420 = kW * kH * 3 / 2;

bool Fail(std::string* error, const std::string& text) {
    *error = text;
    return false;
}

}  // namespace

bool SingleSceneFrames(int frames, int every, std::vector<MarkerFrame>* out, std::string* error) {
    palk::scene::Scenario sc;
    if (!palk::scene::MakeScenario("single", frames, 1, &sc, error)) return false;
    const palk::scene::Camera cam(sc.sensors[0].camera);
    palk::scene::Scene empty = sc.scene;
    empty.passengers.clear();
    empty.items.clear();

    // The decoder module starts first, so when the encoder module fails it is the only module to
    // undo.
    if (HorizonVideoDecoder::InitDecoderModule() != 0) return Fail(error, "decoder module");
    if (HorizonVideoEncoder::InitEncoderModule() != 0) {
        HorizonVideoDecoder::DeinitDecoderModule();
        return Fail(error, "encoder module");
    }
    HorizonVideoEncoder encoder;
    HorizonVideoDecoder decoder;
    bool ok = encoder.Init(0, kW, kH, static_cast<float>(sc.scene.fps), 2000u * 1024u, 0, false) == 0 &&
              decoder.Init(0, kW, kH) == 0;
    std::vector<uint8_t> i420(kI420), packet(kI420), decoded(kI420);
    // Index -1 renders the empty scene at time zero with seed 0 and is always kept. Every later
    // index still goes through the codec, so the decoder sees the whole sequence, but only
    // multiples of every are kept. Example: frames 10 and every 4 keep -1, 0, 4 and 8, four frames
    // in all. every must be at least 1.
    for (int i = -1; ok && i < frames; ++i) {
        const double t = i < 0 ? 0.0 : i / sc.scene.fps;
        const palk::scene::SensorFrame f =
            palk::scene::RenderFrame(i < 0 ? empty : sc.scene, cam, t, sc.render, static_cast<uint64_t>(i + 1));
        uint8_t* y = i420.data();
        libyuv::RGB24ToI420(f.rgb.data, static_cast<int>(f.rgb.step), y, kW, y + kW * kH, kW / 2,
                            y + kW * kH * 5 / 4, kW / 2, kW, kH);
        int32_t packetSize = 0;
        uint32_t decodedSize = 0;
        // Timestamps rise by 50 per frame, starting at 0 for the empty frame. A decoded size other
        // than one full I420 image is treated as a failure.
        if (encoder.Encode(i420.data(), static_cast<int32_t>(kI420), static_cast<uint64_t>(i + 1) * 50, packet.data(),
                           &packetSize) != 0 ||
            decoder.Decode(packet.data(), packetSize, decoded.data(), &decodedSize) != 0 || decodedSize != kI420) {
            ok = Fail(error, "codec round trip of frame " + std::to_string(i));
            break;
        }
        if (i >= 0 && i % every != 0) continue;
        MarkerFrame m;
        m.bgr.resize(kW * kH * 3);
        const uint8_t* base = decoded.data();
        // 307200 is the size of the Y plane and 384000 starts the second chroma plane, so the
        // chroma planes go in the opposite order from how RGB24ToI420 wrote them above.
        libyuv::I420ToRAW(base, kW, base + 384000, kW / 2, base + 307200, kW / 2, m.bgr.data(), kW * 3, kW, kH);
        m.boxes = f.boxes;
        out->push_back(std::move(m));
    }
    // Also reached after an Init or codec failure, because those only clear ok and leave the loop.
    encoder.Deinit();
    decoder.Deinit();
    HorizonVideoEncoder::DeinitEncoderModule();
    HorizonVideoDecoder::DeinitDecoderModule();
    return ok;
}

}  // namespace dnntest
