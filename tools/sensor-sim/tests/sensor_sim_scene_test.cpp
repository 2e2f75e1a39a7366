// The sensor simulator's frames from a palk-scene scene: disparity as written, the colour
// images encoded beforehand from a key frame. (Apart from the threaded tests: the scene
// writer's image libraries are not clean under the thread checker.)

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "scene.h"
#include "sensor_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SensorSim, SceneFramesAreLoadedWithTheirDisparityAndEncodedFromAKeyFrame) {
    char dir[] = "/tmp/palk_sensor_sim_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    palk::scene::Scenario sc;
    std::string error;
    ASSERT_TRUE(palk::scene::MakeScenario("single", 3, 1, &sc, &error)) << error;
    ASSERT_TRUE(palk::scene::WriteScenario(sc, std::string(dir) + "/scene", palk::scene::WriteOptions(), &error))
        << error;

    sensorsim::SensorStream stream;
    ASSERT_TRUE(sensorsim::LoadSceneStream(std::string(dir) + "/scene", 1, 0, &stream, &error)) << error;
    ASSERT_EQ(3u, stream.Frames.size());
    EXPECT_EQ(20.0, stream.Fps);
    for (size_t i = 0; i < stream.Frames.size(); ++i) {
        SCOPED_TRACE(i);
        const sensorsim::SensorFrame& f = stream.Frames[i];
        const cv::Mat disp =
            cv::imread(std::string(dir) + "/scene/frames/kdu_1/00000" + std::to_string(i) + "_disp.bmp",
                       cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(240, disp.cols);
        ASSERT_EQ(320, disp.rows);
        EXPECT_EQ(240, f.DisparityWidth);
        EXPECT_EQ(320, f.DisparityHeight);
        EXPECT_EQ(Bytes(disp.data, disp.data + disp.total()), f.Disparity);
        EXPECT_EQ(i == 0, f.KeyFrame);
        EXPECT_FALSE(f.H264.empty());
    }
    // Fewer frames on request; a sensor the scene does not have is refused.
    ASSERT_TRUE(sensorsim::LoadSceneStream(std::string(dir) + "/scene", 1, 2, &stream, &error)) << error;
    EXPECT_EQ(2u, stream.Frames.size());
    EXPECT_FALSE(sensorsim::LoadSceneStream(std::string(dir) + "/scene", 2, 0, &stream, &error));
    EXPECT_NE(std::string::npos, error.find("kdu_2")) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace
