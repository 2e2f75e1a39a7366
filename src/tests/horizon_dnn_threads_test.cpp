// Two classifiers (a replay and a marker model) inferring on two threads at once give the
// same boxes as each alone: packages share nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "hb_media_test.h"
#include "horizon_dnn_classifier.h"
#include "marker_frames.h"
#include "model_writer.h"
#include "test_util.h"

namespace {

using Boxes = std::vector<std::vector<tagVrdObjectInfo>>;

// Compares type, confidence and the raw bytes of Rect, so the boxes must match bit for bit; any
// difference in how a rectangle was computed makes them unequal.
bool Same(const tagVrdObjectInfo& a, const tagVrdObjectInfo& b) {
    return a.Type == b.Type && a.Confidence == b.Confidence && std::memcmp(&a.Rect, &b.Rect, sizeof(a.Rect)) == 0;
}

// ASSERT_EQ on a size mismatch returns from this helper only, so the box loop never indexes past
// the shorter side; the test body goes on to its later checks.
void ExpectSame(const Boxes& a, const Boxes& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), b[i].size()) << "frame " << i;
        for (size_t k = 0; k < a[i].size(); ++k) EXPECT_TRUE(Same(a[i][k], b[i][k])) << "frame " << i << " box " << k;
    }
}

// Each model first runs alone and then both run at once on separate threads; the concurrent
// results must equal the solo ones frame by frame, and all DNN buffers, packages and tasks must be
// released afterwards.
TEST(DnnThreads, TwoChannelsAtOnceGiveTheBoxesOfOneAtATime) {
    // OpenCV's worker pool (TBB, not built for the race checker) would report races of its
    // own; with no workers every OpenCV call runs on the calling thread.
    cv::setNumThreads(0);
    fwtest::ScopedLogRoot logs;
    std::vector<dnntest::MarkerFrame> frames;
    std::string error;
    // The frames are built once and only read by both threads, so the threads share no writable
    // input.
    ASSERT_TRUE(dnntest::SingleSceneFrames(60, 6, &frames, &error)) << error;
    hbmedia_test::Reset();

    const std::string replayDir = fwtest::MakeTempDir("replay");
    const std::string markerDir = fwtest::MakeTempDir("marker");
    palk::model::NetworkShape shape;
    // Three replayed tensors with a few boxes each.
    std::vector<std::vector<uint8_t>> sets;
    for (int s = 0; s < 3; ++s) {
        // Nine floats per grid cell, all zero, so only the cells written below can produce boxes.
        std::vector<float> f(static_cast<size_t>(palk::model::GridCellCount(shape)) * 9, 0.0f);
        for (int k = 0; k < 5; ++k) {
            // Each set writes five cells spaced 700 apart and shifted by 37 per set, so no two
            // sets match. The largest is 1000 + 700×4 + 37×2 = 3874, which must lie below
            // GridCellCount(shape).
            float* v = &f[(1000 + 700 * k + 37 * s) * 9];
            v[0] = 0.5f, v[1] = 0.5f, v[2] = std::log(3.0f), v[3] = std::log(2.0f), v[4] = 0.9f;
            // Exactly one of the four slots 5 to 8 is set, rotating with k + s, so the boxes from
            // different cells differ in that slot.
            v[5 + (k + s) % 4] = 0.8f;
        }
        // Four bytes per float; the raw float bytes are what ReplayModel receives as one tensor
        // set.
        sets.emplace_back(f.size() * 4);
        std::memcpy(sets.back().data(), f.data(), sets.back().size());
    }
    hbdnn::ModelFile replay;
    ASSERT_TRUE(palk::model::ReplayModel(shape, sets, &replay, &error)) << error;
    ASSERT_TRUE(palk::model::WriteModelDirectory(replayDir, replay, {}, &error)) << error;
    ASSERT_TRUE(palk::model::WriteModelDirectory(markerDir, palk::model::MarkerModel(shape), {}, &error)) << error;

    const int rounds = 3;
    // On an Init failure the lambda returns with out left empty, and the size checks below then
    // catch it. A failed inference still pushes an empty frame, so index i always stands for the
    // same frame in every run.
    auto run = [&](const std::string& dir, int channel, Boxes* out) {
        HorizonDnnClassifier c;
        if (c.Init(dir.c_str(), channel, 640, 480) != 0) return;
        for (int r = 0; r < rounds; ++r) {
            for (const dnntest::MarkerFrame& f : frames) {
                std::vector<HorizonXYXYObject> unused;
                out->emplace_back();
                if (c.Inference("", eDIT_RGB, f.bgr.data(), f.bgr.size(), 640, 480, unused, out->back()) != 0) {
                    out->back().clear();
                }
            }
        }
        c.Deinit();
    };
    Boxes replayAlone, markerAlone, replayTogether, markerTogether;
    // The two solo runs happen one after the other and serve as the reference.
    run(replayDir, 0, &replayAlone);
    run(markerDir, 1, &markerAlone);
    ASSERT_EQ(replayAlone.size(), frames.size() * rounds);
    size_t markerBoxes = 0;
    for (const auto& b : markerAlone) markerBoxes += b.size();
    // Without at least one marker box the comparison could pass on empty results.
    EXPECT_GT(markerBoxes, 0u);

    // std::thread copies the directory string and the pointer, and each thread writes only to its
    // own Boxes vector.
    std::thread a(run, replayDir, 0, &replayTogether);
    std::thread b(run, markerDir, 1, &markerTogether);
    a.join();
    b.join();
    ExpectSame(replayAlone, replayTogether);
    ExpectSame(markerAlone, markerTogether);
    // Both Deinit calls are done by now, so any count above zero is a DNN object that one of the
    // classifiers never freed.
    EXPECT_EQ(hbmedia_test::LiveDnnBuffers(), 0);
    EXPECT_EQ(hbmedia_test::LiveDnnPackages(), 0);
    EXPECT_EQ(hbmedia_test::LiveDnnTasks(), 0);
    fwtest::RemoveTree(replayDir);
    fwtest::RemoveTree(markerDir);
}

}  // namespace
