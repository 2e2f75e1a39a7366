// Frames of the synthetic `single` scene as the detector receives them in the pipeline:
// rendered, encoded by HorizonVideoEncoder, decoded by HorizonVideoDecoder and converted with
// libyuv's I420ToRAW, the plane at 384,000 passed as U (the pipeline's own conversion).
// Shared by the detector's tests and benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene.h"

namespace dnntest {

struct MarkerFrame {
    std::vector<uint8_t> bgr;                       // 640 × 480 × 3
    std::vector<palk::scene::CnnBox> boxes;         // the markers drawn into it
};

// The first frame shows the empty escalator (no markers); then every `every`-th frame of the
// scene's `frames` frames. Starts and stops the media modules itself (no other codec user may
// be active). False with *error on failure.
bool SingleSceneFrames(int frames, int every, std::vector<MarkerFrame>* out, std::string* error);

}  // namespace dnntest
