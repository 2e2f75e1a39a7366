// The scorer's readers of track files and ground-truth lines on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<palk::scene::TrackRecord> tracks;
  std::vector<palk::scene::TruthRecord> truth;
  std::string err;
  // Both readers take the same whole text; their results and err go unchecked, and only the
  // records left behind count.
  palk::scene::ParseTracks(text, &tracks, &err);
  palk::scene::ParseTruthLine(text, &truth, &err);
  // Scoring runs if either reader kept a record, so it also meets one empty side.
  if (!tracks.empty() || !truth.empty()) {
    palk::scene::ScoreOptions opt;
    opt.warmup = 1;
    palk::scene::Score(truth, tracks, opt);
  }
  return 0;
}
