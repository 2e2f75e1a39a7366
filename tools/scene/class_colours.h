// Class colour table of the synthetic escalator scenes.
//
// The scene renderer fills every object the detection network would find with a flat box of its
// class colour (heads drawn last, so a head box always shows inside its body box). A body the
// network is unsure of (a person whose head it does not see) has a colour of its own, drawn
// first, and the detector reports it with that colour's lower score. The frame
// pipeline later sees these colours changed twice: the H.264 round trip (BT.601 I420, lossy) and
// the decoder's colour conversion, which hands the I420 planes to libyuv's I420ToRAW with the U
// and V planes exchanged. `seen` holds what a box interior looks like in the 8-bit, 3-channel
// image the tracker and the detector receive (channel 0, 1, 2 in memory order), measured without
// compression; `kSeenTolerance` bounds the per-channel difference after H.264 as well.
//
// The `marker` detection model and the scene generator both include this header.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace palk {
namespace scene {

// Network classes, the values of cnn_object_type_t.
enum class MarkerClass : int { Head = 1, Body = 2, BabyStroller = 3, Luggage = 4 };

// The score the network gives a body whose head it does not see: below the extractor's body
// threshold (cnn_body.prob_threshold 0.5), so that the box keeps the body out of the luggage
// without making a person of it, and above the detector's body threshold ("x3_threshold").
inline constexpr double kUnsureBodyScore = 0.3;

struct ClassColour {
  MarkerClass cls;
  const char* name;
  uint8_t rendered_bgr[3];  // as drawn into the rendered cv::Mat (OpenCV B, G, R order)
  uint8_t seen[3];          // channel 0, 1, 2 after I420 and the pipeline's conversion
  double score;             // the class score the detector reports for a box of this colour
  bool under_heads;         // head boxes are drawn over it: their pixels count for it
};

// The first entry of a class is its sure colour (ColourOf).
inline constexpr ClassColour kClassColours[] = {
    {MarkerClass::Head, "head", {0, 0, 255}, {16, 64, 255}, 1.0, false},
    {MarkerClass::Body, "body", {0, 255, 0}, {31, 246, 0}, 1.0, true},
    {MarkerClass::BabyStroller, "babystroller", {255, 0, 0}, {206, 0, 0}, 1.0, false},
    {MarkerClass::Luggage, "luggage", {0, 255, 255}, {47, 255, 255}, 1.0, false},
    {MarkerClass::Body, "unsure body", {255, 255, 255}, {255, 255, 255}, kUnsureBodyScore, false},
};
inline constexpr int kClassColourCount = 5;
inline constexpr const ClassColour& kUnsureBodyColour = kClassColours[4];

// Largest per-channel difference between a box interior after H.264 and the pipeline's
// conversion and the `seen` value. Every pair of classes differs by more than twice this in at
// least one channel, and every grey (the renderer's background uses greys 90..160) by more than
// this, so a pixel matches at most one class.
inline constexpr int kSeenTolerance = 40;

// Smallest box side, in colour-image pixels, that the renderer draws.
inline constexpr int kMinBoxSide = 16;

// Pixels of the boundary band of a box that a detector should not sample (chroma subsampling and
// block edges blur colours there).
inline constexpr int kBoxEdgeMargin = 4;

// The class whose seen colour matches the pixel (c0, c1, c2) within the tolerance, or nullptr.
inline const ClassColour* MatchSeenColour(int c0, int c1, int c2) {
  for (const ClassColour& c : kClassColours) {
    if (std::abs(c0 - c.seen[0]) <= kSeenTolerance && std::abs(c1 - c.seen[1]) <= kSeenTolerance &&
        std::abs(c2 - c.seen[2]) <= kSeenTolerance) {
      return &c;
    }
  }
  return nullptr;
}

inline const ClassColour& ColourOf(MarkerClass cls) {
  for (const ClassColour& c : kClassColours) {
    if (c.cls == cls) return c;
  }
  return kClassColours[0];
}

}  // namespace scene
}  // namespace palk
