/*
 * Builds H.264 test material by running the ffmpeg command-line tool in a child process inside a
 * throwaway temporary folder, then reading its output files back into byte vectors. MakeTestStream
 * encodes testsrc with libx264, cuts the bytes into access units with SplitAccessUnits, which uses
 * FindNals to locate start codes, and decodes the same bytes with DecodeWithFfmpeg to get a
 * reference. MakeRawFrames gives uncompressed frames for encoder tests, and Psnr and
 * NalTypeAfterStartCode let tests judge decoded pictures and packet headers. Each ffmpeg helper
 * makes its own TempDir, so the files it writes are removed when it returns.
 */
#include "h264_test_stream.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace h264test {

// mkdtemp rewrites the trailing XXXXXX in place, so the pattern is copied into a writable,
// NUL-terminated buffer; on failure path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "palk-h264-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

// The child sends its three standard streams to /dev/null; the parent waits for it and returns
// true only for a normal exit with status 0, so a nonzero code or a death by signal gives false.
bool RunProgram(const std::vector<std::string> &argv) {
  if (argv.empty()) return false;
  std::vector<char *> args;
  // execvp takes non-const char pointers but does not write through them; the pointers point into
  // argv's strings, which live until the call returns.
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only if execvp failed; _exit skips the parent's atexit handlers and stream flushes
    // that the forked child inherited.
    _exit(127);
  }
  int status = 0;
  // A wait cut short by a signal is retried; any other waitpid error gives false.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadFile(const std::string &path, Bytes *out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Replaces *out with the whole file; an empty file gives an empty vector and true.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  // False if the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

namespace {

struct Nal {
  size_t start;    // first byte of the start code
  size_t payload;  // first byte after the start code
};

// Looks for the three-byte pattern 00 00 01 and moves the start back one byte when a zero precedes
// it, so a four-byte start code is recorded whole. Example: bytes 00 00 00 01 65 at offset 0 match
// at i = 1, giving start 0 and payload 4. After a match the scan skips the three bytes.
std::vector<Nal> FindNals(const Bytes &s) {
  std::vector<Nal> nals;
  size_t i = 0;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      const size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      nals.push_back({start, i + 3});
      i += 3;
    } else {
      ++i;
    }
  }
  return nals;
}

bool IsVcl(int type) { return type >= 1 && type <= 5; }

}  // namespace

std::vector<Bytes> SplitAccessUnits(const Bytes &stream) {
  const std::vector<Nal> nals = FindNals(stream);
  std::vector<Bytes> units;
  size_t unit_start = 0;
  bool unit_has_vcl = false;
  bool open = false;
  for (const Nal &nal : nals) {
    // A start code at the very end has no header byte, so scanning stops there; those bytes remain
    // in the last unit.
    if (nal.payload >= stream.size()) break;
    // The low five bits of the header byte are the NAL unit type.
    const int type = stream[nal.payload] & 0x1F;
    bool starts_unit = false;
    if (IsVcl(type)) {
      // first_mb_in_slice == 0 is ue(v) "1": the top bit of the byte after the header.
      const bool first_slice = nal.payload + 1 < stream.size() && (stream[nal.payload + 1] & 0x80) != 0;
      // A slice opens a new unit only when the current unit already holds a slice and this one
      // begins at macroblock 0; later slices of the same picture stay in its unit.
      starts_unit = unit_has_vcl && first_slice;
    } else if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) {
      starts_unit = unit_has_vcl;
    }
    // The closed unit ends just before this NAL's start code, which then begins the next unit.
    if (starts_unit && open) {
      units.emplace_back(stream.begin() + static_cast<long>(unit_start), stream.begin() + static_cast<long>(nal.start));
      unit_start = nal.start;
      unit_has_vcl = false;
    }
    // The first NAL opens the first unit, so any bytes before the first start code are dropped.
    if (!open) {
      unit_start = nal.start;
      open = true;
    }
    unit_has_vcl = unit_has_vcl || IsVcl(type);
  }
  // The last unit runs to the end of the stream; with no start codes at all the result is empty.
  if (open) units.emplace_back(stream.begin() + static_cast<long>(unit_start), stream.end());
  return units;
}

// When ffmpeg succeeds, out holds frames × width × height × 3/2 bytes of yuv420p; at 640 × 480
// that is 460800 bytes per frame.
bool MakeRawFrames(int width, int height, int frames, Bytes *out, std::string *error) {
  TempDir dir;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (!RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "testsrc=size=" + size + ":rate=25", "-frames:v", std::to_string(frames), "-pix_fmt",
                   "yuv420p", "-f", "rawvideo", dir.File("raw.yuv")}) ||
      !ReadFile(dir.File("raw.yuv"), out)) {
    *error = "ffmpeg could not make raw testsrc frames";
    return false;
  }
  return true;
}

bool DecodeWithFfmpeg(const Bytes &stream, Bytes *out, std::string *error) {
  TempDir dir;
  if (!WriteFile(dir.File("in.h264"), stream) ||
      !RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "h264", "-i",
                   dir.File("in.h264"), "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo",
                   dir.File("out.yuv")}) ||
      !ReadFile(dir.File("out.yuv"), out)) {
    *error = "ffmpeg could not decode the stream";
    return false;
  }
  return true;
}

bool MakeTestStream(int width, int height, int frames, int keyint, TestStream *out, std::string *error) {
  TempDir dir;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Set before ffmpeg runs, so FrameSize is right even when the function returns false.
  out->width = width;
  out->height = height;
  // repeat-headers=1 writes SPS and PPS before every key frame, and scenecut=0 stops extra key
  // frames, so key frames come only every keyint frames; with 30 frames and keyint 10 they are
  // frames 0, 10 and 20.
  if (!RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                   "testsrc=size=" + size + ":rate=25", "-frames:v", std::to_string(frames), "-c:v", "libx264",
                   "-profile:v", "baseline", "-bf", "0", "-g", std::to_string(keyint), "-pix_fmt", "yuv420p",
                   "-x264-params", "repeat-headers=1:scenecut=0", "-f", "h264", dir.File("test.h264")}) ||
      !ReadFile(dir.File("test.h264"), &out->stream)) {
    *error = "ffmpeg could not make the testsrc H.264 stream";
    return false;
  }
  out->units = SplitAccessUnits(out->stream);
  // The reference is ffmpeg's decode of exactly the bytes that were split into units.
  return DecodeWithFfmpeg(out->stream, &out->reference, error);
}

double Psnr(const uint8_t *a, const uint8_t *b, size_t size) {
  double sum = 0;
  for (size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Identical input, or size 0, returns the cap of 99. Example: every byte off by 1 gives mse 1
  // and 10 × log10(65025) ≈ 48.1 dB.
  if (sum == 0 || size == 0) return 99.0;
  const double mse = sum / static_cast<double>(size);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

int NalTypeAfterStartCode(const Bytes &unit) {
  // Only a four-byte start code counts; a unit led by 00 00 01, or shorter than five bytes, gives
  // -1.
  if (unit.size() < 5 || unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1) return -1;
  return unit[4] & 0x1F;
}

}  // namespace h264test
