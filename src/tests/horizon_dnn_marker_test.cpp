// The marker model through the classifier: frames of the synthetic scene after the whole
// H.264 road give one box per marker of the right type, and drawn frames show the speck size,
// the head over its body and the move to the next stride.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "class_colours.h"
#include "dnn_test_fixture.h"
#include "hb_media_test.h"
#include "horizon_dnn_classifier.h"
#include "marker_frames.h"
#include "model_writer.h"
#include "test_util.h"

namespace {

using palk::scene::CnnBox;

// Both boxes name their outermost pixels (inclusive edges).
double IoU(const CnnBox& s, const tagVrdObjectInfo& d) {
    // Adding one to the right and bottom edges turns the inclusive edges into half-open ones, so a
    // box from 100 to 114 spans 15 pixels rather than 14.
    const double sx0 = s.left, sy0 = s.top, sx1 = s.right + 1, sy1 = s.bottom + 1;
    const double dx0 = d.Rect.Left, dy0 = d.Rect.Top, dx1 = d.Rect.Right + 1, dy1 = d.Rect.Bottom + 1;
    // The overlap on each axis is clamped at zero. Without the clamp, two boxes apart on both axes
    // would multiply two negative widths into a positive intersection.
    const double ix = std::max(0.0, std::min(sx1, dx1) - std::max(sx0, dx0));
    const double iy = std::max(0.0, std::min(sy1, dy1) - std::max(sy0, dy0));
    const double inter = ix * iy;
    const double a = (sx1 - sx0) * (sy1 - sy0);
    const double b = (dx1 - dx0) * (dy1 - dy0);
    // The union comes from inclusion–exclusion. Two identical 100×100 boxes give 10000 / (10000 +
    // 10000 − 10000) = 1.
    return inter / (a + b - inter);
}

// Every box lies on the frame's pixels: a box drawn to the last column or row names that pixel,
// never the one past it (the extractor reads its maps at the corners).
bool InsideFrame(const tagVrdObjectInfo& d) {
    // 639 and 479 are the last column and row of the 640×480 frames that every test here feeds, so
    // a right edge of 640 fails.
    return d.Rect.Left >= 0 && d.Rect.Top >= 0 && d.Rect.Left <= d.Rect.Right && d.Rect.Top <= d.Rect.Bottom &&
           d.Rect.Right <= 639 && d.Rect.Bottom <= 479;
}

class MarkerTest : public DnnFixture {
protected:
    // The model is written into the fixture's directory, and Init reads it from there, so this
    // must run before the classifier is initialised.
    void WriteMarker(int layout = HB_DNN_LAYOUT_NHWC) {
        palk::model::NetworkShape shape;
        shape.layout = layout;
        WriteModel(palk::model::MarkerModel(shape));
    }
    std::vector<tagVrdObjectInfo> Detect(HorizonDnnClassifier& c, const std::vector<uint8_t>& bgr) {
        std::vector<HorizonXYXYObject> out;
        std::vector<tagVrdObjectInfo> infos;
        // Frames are always passed as 640×480 and must return 0. The XYXY output is dropped and
        // only the info list is checked.
        EXPECT_EQ(c.Inference("", eDIT_RGB, bgr.data(), bgr.size(), 640, 480, out, infos), 0);
        return infos;
    }
};

TEST_F(MarkerTest, SceneFramesAfterH264GiveOneBoxPerMarker) {
    std::vector<dnntest::MarkerFrame> frames;
    std::string error;
    // Failures of the scene generator come back through error and are printed with the assertion.
    ASSERT_TRUE(dnntest::SingleSceneFrames(100, 9, &frames, &error)) << error;
    // The test media layer is reset once, before both layouts run on the same frames.
    hbmedia_test::Reset();
    // The same frames go through an NHWC and an NCHW model, and both must meet the same
    // expectations.
    for (int layout : {HB_DNN_LAYOUT_NHWC, HB_DNN_LAYOUT_NCHW}) {
        SCOPED_TRACE(layout);
        WriteMarker(layout);
        HorizonDnnClassifier c;
        ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
        // Frame 0 must hold no markers, so the first check is that an empty scene gives no boxes.
        ASSERT_TRUE(frames[0].boxes.empty());
        EXPECT_TRUE(Detect(c, frames[0].bgr).empty()) << "the empty escalator";
        size_t markers = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const std::vector<tagVrdObjectInfo> found = Detect(c, frames[i].bgr);
            // The counts must match exactly, so extra boxes fail even when every expected box
            // finds a close match below.
            EXPECT_EQ(found.size(), frames[i].boxes.size());
            for (const tagVrdObjectInfo& d : found) EXPECT_TRUE(InsideFrame(d)) << d.Rect.Right << "," << d.Rect.Bottom;
            for (const CnnBox& box : frames[i].boxes) {
                double best = 0.0;
                for (const tagVrdObjectInfo& d : found) {
                    // Only found boxes of the same type count, and the best IoU among them must
                    // reach 0.8.
                    if (static_cast<int>(d.Type) == box.type) best = std::max(best, IoU(box, d));
                }
                EXPECT_GE(best, 0.8) << "type " << box.type << " at " << box.left << "," << box.top << " "
                                     << box.right << "," << box.bottom;
            }
            markers += frames[i].boxes.size();
        }
        // markers sums the expected boxes over frames 1 onward, so a scene with nothing in view
        // cannot pass.
        EXPECT_GE(markers, 8u);  // the passenger is in view in several frames
        c.Deinit();
    }
}

TEST_F(MarkerTest, DrawnBoxes) {
    WriteMarker();
    HorizonDnnClassifier c;
    ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
    using palk::scene::ColourOf;
    using palk::scene::MarkerClass;
    // Drawn paints one solid rectangle in its class colour and also describes an expected box,
    // with the same inclusive edges.
    struct Drawn {
        MarkerClass cls;
        int left, top, right, bottom;  // inclusive
        bool unsure = false;           // a body in the unsure body colour
    };
    struct Row {
        const char* name;
        std::vector<Drawn> drawn;
        std::vector<Drawn> expected;
        double minIoU = 0.95;  // a box's edges move by up to 1.25 frame pixels (input 0.8)
    };
    // The last column and row, and the first: the boxes end on them.
    const Drawn corner{MarkerClass::Body, 560, 400, 639, 479};
    const Drawn origin{MarkerClass::Luggage, 0, 0, 79, 59};
    // Each row lists its expected boxes in the classifier's output order, which can differ from
    // the drawing order (head before body, corner before origin), so the order is checked too.
    const std::vector<Row> rows = {
        {"speck below the smallest side", {{MarkerClass::Head, 100, 100, 114, 114}}, {}},
        {"long and thin is no speck", {{MarkerClass::Luggage, 100, 100, 199, 109}},
         {{MarkerClass::Luggage, 100, 100, 199, 109}}},
        {"head over its body, centres in one cell",
         {{MarkerClass::Body, 200, 200, 299, 299}, {MarkerClass::Head, 240, 240, 259, 259}},
         {{MarkerClass::Head, 240, 240, 259, 259}, {MarkerClass::Body, 200, 200, 299, 299}}},
        {"head at the body's edge keeps the body whole",
         {{MarkerClass::Body, 300, 100, 379, 219}, {MarkerClass::Head, 320, 100, 359, 139}},
         {{MarkerClass::Head, 320, 100, 359, 139}, {MarkerClass::Body, 300, 100, 379, 219}}},
        {"four boxes on one centre: the fourth finds no free cell",
         {{MarkerClass::Luggage, 200, 200, 359, 359},
          {MarkerClass::BabyStroller, 220, 220, 339, 339},
          {MarkerClass::Body, 240, 240, 319, 319},
          {MarkerClass::Head, 260, 260, 299, 299}},
         {{MarkerClass::Body, 240, 240, 319, 319},
          {MarkerClass::BabyStroller, 220, 220, 339, 339},
          {MarkerClass::Luggage, 200, 200, 359, 359}}},
        {"a strip between sampled rows", {{MarkerClass::Luggage, 300, 21, 399, 26}},
         {{MarkerClass::Luggage, 300, 21, 399, 26}}, 0.8},
        {"stroller and bag apart",
         {{MarkerClass::BabyStroller, 10, 300, 109, 449}, {MarkerClass::Luggage, 500, 380, 579, 459}},
         {{MarkerClass::BabyStroller, 10, 300, 109, 449}, {MarkerClass::Luggage, 500, 380, 579, 459}}},
        {"boxes at the frame's corners", {origin, corner}, {corner, origin}},
        {"an unsure body beside a sure one stays a box of its own, at its lower score",
         {{MarkerClass::Body, 100, 100, 199, 219, true}, {MarkerClass::Body, 200, 100, 279, 219}},
         {{MarkerClass::Body, 200, 100, 279, 219}, {MarkerClass::Body, 100, 100, 199, 219, true}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a fresh grey frame with 128 in each channel, so no paint from an
        // earlier row carries over.
        std::vector<uint8_t> bgr(640 * 480 * 3, 128);
        for (const Drawn& d : row.drawn) {
            const auto& colour = d.unsure ? palk::scene::kUnsureBodyColour : ColourOf(d.cls);
            for (int y = d.top; y <= d.bottom; ++y) {
                // The pixel at (x, y) starts at byte (y·640 + x)·3. The corner pixel (639, 479)
                // starts at 921597, which is the last three bytes of the 921600-byte buffer.
                for (int x = d.left; x <= d.right; ++x) std::memcpy(&bgr[(y * 640 + x) * 3], colour.seen, 3);
            }
        }
        const std::vector<tagVrdObjectInfo> found = Detect(c, bgr);
        // This is an assertion so that a count mismatch ends the row before expected[i] is
        // indexed.
        ASSERT_EQ(found.size(), row.expected.size());
        for (size_t i = 0; i < found.size(); ++i) {
            const Drawn& e = row.expected[i];
            EXPECT_TRUE(InsideFrame(found[i])) << i << ": " << found[i].Rect.Right << "," << found[i].Rect.Bottom;
            EXPECT_EQ(static_cast<int>(found[i].Type), static_cast<int>(e.cls)) << i;
            // Drawn class colours must score exactly 1.0, and the unsure body colour exactly 0.3.
            EXPECT_FLOAT_EQ(static_cast<float>(found[i].Confidence), e.unsure ? 0.3f : 1.0f) << i;
            // IoU reads only the four edges, so the 1.0 placed in the CnnBox has no effect on the
            // check.
            EXPECT_GE(IoU(CnnBox{static_cast<int>(e.cls), 1.0, e.top, e.left, e.bottom, e.right}, found[i]), row.minIoU)
                << i << ": " << found[i].Rect.Left << "," << found[i].Rect.Top << " " << found[i].Rect.Right << ","
                << found[i].Rect.Bottom;
        }
    }
    // One classifier serves every row and is shut down once at the end.
    c.Deinit();
}

}  // namespace
