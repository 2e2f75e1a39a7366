// Test streams for the H.264 codec tests and benchmarks: made at run time by the ffmpeg
// command-line tool from its "testsrc" source, split into access units, with ffmpeg's
// own decode as the reference.
#ifndef PALK_X3_TESTS_H264_TEST_STREAM_H
#define PALK_X3_TESTS_H264_TEST_STREAM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

using Bytes = std::vector<uint8_t>;

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a program found on PATH with the given arguments (fork/execvp, output discarded);
// true when it exits with status 0.
bool RunProgram(const std::vector<std::string> &argv);

bool ReadFile(const std::string &path, Bytes *out);
bool WriteFile(const std::string &path, const Bytes &data);

// Splits an H.264 byte stream (Annex B) into access units, each with its start codes.
std::vector<Bytes> SplitAccessUnits(const Bytes &stream);

struct TestStream {
  int width = 0;
  int height = 0;
  Bytes stream;                // the whole byte stream
  std::vector<Bytes> units;    // its access units, one frame each
  Bytes reference;             // ffmpeg's decode: raw yuv420p frames one after another
  size_t FrameSize() const { return static_cast<size_t>(width) * height * 3 / 2; }
};

// libx264, baseline, no B-frames, headers repeated at every key frame (every `keyint`
// frames), `frames` frames of testsrc at 25 frames per second.
bool MakeTestStream(int width, int height, int frames, int keyint, TestStream *out, std::string *error);

// `frames` raw yuv420p frames of testsrc, one after another.
bool MakeRawFrames(int width, int height, int frames, Bytes *out, std::string *error);

// ffmpeg's decode of a byte stream into raw yuv420p frames.
bool DecodeWithFfmpeg(const Bytes &stream, Bytes *out, std::string *error);

// Peak signal-to-noise ratio of two 8-bit images of equal size, in dB (99 when equal).
double Psnr(const uint8_t *a, const uint8_t *b, size_t size);

// NAL unit type of the unit that starts after a four-byte start code, or -1.
int NalTypeAfterStartCode(const Bytes &unit);

}  // namespace h264test

#endif  // PALK_X3_TESTS_H264_TEST_STREAM_H
