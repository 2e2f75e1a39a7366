// The class colour table survives H.264 and the pipeline's colour conversion (I420 planes handed
// to I420ToRAW with U and V exchanged).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libyuv.h>
#include <opencv2/imgproc.hpp>

#include "class_colours.h"
#include "scene.h"
#include "temp_dir.h"

using namespace palk::scene;
using scene_test::TempDir;

namespace {

// Runs a program with an argument vector; true when it exits with status 0.
bool RunProgram(const std::vector<std::string>& args) {
  // Same fork and exec pattern, but execvp searches PATH. Only a normal exit with status 0 counts
  // as success, so a failed exec (127) or a signal gives false.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Looks only in these two locations. An empty result makes the H.264 test skip.
std::string FindFfmpeg() {
  for (const char* p : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

// Lays out one I420 frame: the full-size Y plane, then U at w h, then V at w h + w h / 4, each
// chroma plane w / 2 wide. For 640 x 480 that puts Y at 0, U at 307,200 and V at 384,000, in
// 460,800 bytes.
std::vector<uint8_t> ToI420(const cv::Mat& bgr) {
  const int w = bgr.cols, h = bgr.rows;
  std::vector<uint8_t> yuv(w * h * 3 / 2);
  uint8_t* y = yuv.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  // libyuv's RGB24 stores bytes in B, G, R order, which is the order of an OpenCV BGR image.
  libyuv::RGB24ToI420(bgr.data, static_cast<int>(bgr.step), y, w, u, w / 2, v, w / 2, w, h);
  return yuv;
}

// The pipeline's conversion: the plane at 384,000 goes in as U, the one at 307,200 as V.
cv::Mat PipelineConvert(const std::vector<uint8_t>& i420) {
  // Sizes are fixed at 640 x 480, so the input must be one frame of that size in ToI420's layout.
  // 1920 is the output row stride: 640 pixels of 3 bytes.
  cv::Mat out(kRgbRows, kRgbCols, CV_8UC3);
  const uint8_t* base = i420.data();
  // Passing the V plane as U swaps the chroma, and RAW writes the bytes in R, G, B order. The
  // results are compared with the table's seen values exactly as they come out.
  libyuv::I420ToRAW(base, 640, base + 384000, 320, base + 307200, 320, out.data, 1920, 640, 480);
  return out;
}

}  // namespace

TEST(SceneColour, TableMatchesTheConversionOfFlatColours) {
  // Each class colour, painted flat over the whole image, must convert to within 2 of its seen
  // value in every channel at the centre pixel. It must also match back to its own class.
  for (const ClassColour& c : kClassColours) {
    cv::Mat img(kRgbRows, kRgbCols, CV_8UC3,
                cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]));
    const cv::Mat seen = PipelineConvert(ToI420(img));
    const cv::Vec3b px = seen.at<cv::Vec3b>(240, 320);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], c.seen[k], 2) << c.name;
    const ClassColour* m = MatchSeenColour(px[0], px[1], px[2]);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->cls, c.cls);
  }
  // Classes are far apart, greys match none.
  for (const ClassColour& a : kClassColours) {
    for (const ClassColour& b : kClassColours) {
      if (&a == &b) continue;
      int d = 0;
      // d is the largest per-channel difference between two classes' seen values; it must exceed
      // twice kSeenTolerance for every pair.
      for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a.seen[k] - b.seen[k]));
      EXPECT_GT(d, 2 * kSeenTolerance) << a.name << " " << b.name;
    }
  }
  for (int g = 80; g <= 170; ++g) EXPECT_EQ(MatchSeenColour(g, g, g), nullptr) << g;
}

TEST(SceneColour, MarkersSurviveH264AndTheColourConversion) {
  const std::string ffmpeg = FindFfmpeg();
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg not installed";
  Scenario sc;
  std::string err;
  ASSERT_TRUE(MakeScenario("flow", 200, 9, &sc, &err));
  const Camera cam(sc.sensors[0].camera);
  // A few frames with people, bags and strollers in view.
  Item st;
  // A stroller with id 77 and height 100 is added by hand, with a path of two points.
  st.id = 77;
  st.kind = ItemKind::Stroller;
  st.length = 70;
  st.width = 50;
  st.height = 100;
  st.path.push_back({0, 40, 60});
  st.path.push_back({100, 40, 60});
  sc.scene.items.push_back(st);
  // From the first frame that shows a head, a body, a bag and a body without its head (a
  // passenger at the edge of the view), whichever people the seed drew.
  int first = -1;
  // Every second frame is tested, leaving room for eight frames after it, and the search stops at
  // the first frame that qualifies. A body whose confidence equals partial_body_confidence counts
  // as the headless kind; any other body counts as a full one.
  for (int f = 0; f + 8 <= sc.frames && first < 0; f += 2) {
    const SensorFrame fr = RenderFrame(sc.scene, cam, f / sc.scene.fps, sc.render, f);
    bool head = false, body = false, bag = false, unsure = false;
    for (const CnnBox& b : fr.boxes) {
      head = head || b.type == static_cast<int>(MarkerClass::Head);
      bag = bag || b.type == static_cast<int>(MarkerClass::Luggage);
      if (b.type == static_cast<int>(MarkerClass::Body)) {
        (b.confidence == sc.render.partial_body_confidence ? unsure : body) = true;
      }
    }
    if (head && body && bag && unsure) first = f;
  }
  ASSERT_GE(first, 0);
  std::vector<cv::Mat> frames;
  // Eight consecutive frames starting there are rendered and encoded.
  for (int f = first; f < first + 8; ++f) {
    frames.push_back(RenderFrame(sc.scene, cam, f / sc.scene.fps, sc.render, f).rgb);
  }
  const TempDir tmp("palk_scene_h264");
  const std::string& dir = tmp.path();
  const std::string raw = dir + "/in.yuv", h264 = dir + "/out.h264", dec = dir + "/dec.yuv";
  {
    std::ofstream o(raw, std::ios::binary);
    for (const cv::Mat& f : frames) {
      const std::vector<uint8_t> y = ToI420(f);
      o.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size()));
    }
  }
  // Encodes the raw I420 stream with libx264 at 20 frames per second. The next call decodes it
  // back to raw I420.
  ASSERT_TRUE(RunProgram({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                   "-pix_fmt", "yuv420p", "-s", "640x480", "-r", "20", "-i", raw, "-c:v",
                   "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", h264}));
  ASSERT_TRUE(RunProgram({ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", h264, "-f",
                   "rawvideo", "-pix_fmt", "yuv420p", dec}));
  std::ifstream in(dec, std::ios::binary);
  // Each decoded frame is 460,800 bytes. A decoded file shorter than eight frames fails the read
  // assertion.
  const size_t frame_bytes = 640 * 480 * 3 / 2;
  int checked[kClassColourCount] = {};
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> yuv(frame_bytes);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(yuv.data()), static_cast<std::streamsize>(frame_bytes)));
    const cv::Mat seen = PipelineConvert(yuv);
    const cv::Mat& rendered = frames[i];
    // The square kernel reaches kBoxEdgeMargin pixels in each direction. Eroding a class mask with
    // it keeps only pixels at least that far inside a marker. Dilating the union below excludes
    // pixels within that distance outside one.
    const cv::Mat kernel = cv::getStructuringElement(
        cv::MORPH_RECT, cv::Size(2 * kBoxEdgeMargin + 1, 2 * kBoxEdgeMargin + 1));
    for (int k = 0; k < kClassColourCount; ++k) {
      const ClassColour& c = kClassColours[k];
      cv::Mat mask;
      // Selects pixels painted exactly in this class's rendered colour.
      cv::inRange(rendered, cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]),
                  cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]), mask);
      cv::erode(mask, mask, kernel);
      for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
          if (!mask.at<uint8_t>(y, x)) continue;
          const cv::Vec3b p = seen.at<cv::Vec3b>(y, x);
          const ClassColour* m = MatchSeenColour(p[0], p[1], p[2]);
          ASSERT_NE(m, nullptr) << c.name << " at " << x << "," << y << ": " << int(p[0]) << " "
                                << int(p[1]) << " " << int(p[2]);
          ASSERT_EQ(m->cls, c.cls) << c.name << " at " << x << "," << y;
          // The count accumulates over all eight frames.
          ++checked[k];
        }
      }
    }
    // The background matches no class.
    cv::Mat any(rendered.size(), CV_8U, cv::Scalar(0));
    for (const ClassColour& c : kClassColours) {
      cv::Mat m;
      cv::inRange(rendered, cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]),
                  cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]), m);
      any |= m;
    }
    cv::dilate(any, any, kernel);
    int false_hits = 0;
    // Samples every second pixel in each direction away from all markers. Any class match there
    // counts as a false hit.
    for (int y = 0; y < any.rows; y += 2) {
      for (int x = 0; x < any.cols; x += 2) {
        if (any.at<uint8_t>(y, x)) continue;
        const cv::Vec3b p = seen.at<cv::Vec3b>(y, x);
        if (MatchSeenColour(p[0], p[1], p[2]) != nullptr) ++false_hits;
      }
    }
    EXPECT_EQ(false_hits, 0);
  }
  // Each class must have been checked on more than 100 pixels over the eight frames, so a class
  // cannot pass by never appearing.
  for (int k = 0; k < kClassColourCount; ++k) EXPECT_GT(checked[k], 100) << kClassColours[k].name;
}
