// The onnx model through palk-model's library and the classifier: a tiny graph written here as
// protobuf bytes (reshape, slice, scale, reshape of the input into cells × 9 floats) gives the
// boxes that the same arithmetic done here gives; a graph of another output size is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dnn_test_fixture.h"
#include "hb_media_test.h"
#include "horizon_dnn_classifier.h"
#include "horizon_dnn_classifier_access.h"
#include "model_writer.h"
#include "test_util.h"

namespace {

// Protobuf wire format, just what an ONNX model needs.
class Proto {
public:
    // Wire type 0 writes the key, then the value as a base-128 varint.
    Proto& Varint(int field, uint64_t v) {
        Key(field, 0);
        Raw(v);
        return *this;
    }
    // Wire type 2 is length-delimited: the length as a varint, then the raw bytes.
    Proto& Bytes(int field, const std::string& s) {
        Key(field, 2);
        Raw(s.size());
        m_Bytes += s;
        return *this;
    }
    // A nested message is encoded as the length-delimited bytes of its own encoding.
    Proto& Message(int field, const Proto& p) { return Bytes(field, p.m_Bytes); }
    // Wire type 5 writes the four bytes of the float as they lie in memory.
    Proto& Float(int field, float f) {
        Key(field, 5);
        char b[4];
        std::memcpy(b, &f, 4);
        m_Bytes.append(b, 4);
        return *this;
    }
    const std::string& Str() const { return m_Bytes; }

private:
    // The key is the field number shifted left three bits, OR the wire type. For example, field 5
    // with wire type 2 gives 42.
    void Key(int field, int wire) { Raw(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire)); }
    // Seven bits go into each byte, low bits first, and the high bit marks that more bytes follow.
    // So 300 becomes 0xAC 0x02, and do-while still writes one 0x00 byte for zero.
    void Raw(uint64_t v) {
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            if (v != 0) b |= 0x80;
            m_Bytes.push_back(static_cast<char>(b));
        } while (v != 0);
    }
    std::string m_Bytes;
};

// This builds a TensorProto: dims (a single dimension, the count), data type, each value as
// int64_data, then the name.
Proto Int64Tensor(const std::string& name, const std::vector<int64_t>& values) {
    Proto t;
    t.Varint(1, values.size()).Varint(2, 7 /* INT64 */);
    for (int64_t v : values) t.Varint(7, static_cast<uint64_t>(v));
    return t.Bytes(8, name);
}

Proto FloatTensor(const std::string& name, float value) {
    return Proto().Varint(1, 1).Varint(2, 1 /* FLOAT */).Float(4, value).Bytes(8, name);
}

// This builds an AttributeProto: the name, each value as ints, then type INTS.
Proto IntsAttribute(const std::string& name, const std::vector<int64_t>& values) {
    Proto a;
    a.Bytes(1, name);
    for (int64_t v : values) a.Varint(8, static_cast<uint64_t>(v));
    return a.Varint(20, 7 /* INTS */);
}

// This builds a NodeProto: inputs, output, the node name (reusing the output's name), then the op
// type.
Proto Node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output) {
    Proto n;
    for (const std::string& i : inputs) n.Bytes(1, i);
    return n.Bytes(2, output).Bytes(3, output).Bytes(4, op);
}

// This builds a ValueInfoProto: a float tensor type whose shape lists each dimension's value.
Proto ValueInfo(const std::string& name, const std::vector<int64_t>& dims) {
    Proto shape;
    for (int64_t d : dims) shape.Message(1, Proto().Varint(1, static_cast<uint64_t>(d)));
    const Proto tensor = Proto().Varint(1, 1 /* FLOAT */).Message(2, shape);
    return Proto().Bytes(1, name).Message(2, Proto().Message(1, tensor));
}

// [1, 3, h, w] → reshape [1, 3hw] → first `take` values → × factor → [1, take / 9, 9].
std::vector<uint8_t> SliceNetwork(int w, int h, int take, float factor) {
    // GraphProto fields used here: 1 holds nodes, 2 the name, 5 the initializers, 11 the inputs
    // and 12 the outputs.
    Proto graph;
    graph.Message(1, Node("Reshape", {"input", "flat_shape"}, "flat"));
    // Slice takes starts, ends and axes as attributes, which matches the opset 9 written below;
    // later opsets take them as inputs.
    Proto slice = Node("Slice", {"flat"}, "head");
    slice.Message(5, IntsAttribute("starts", {0}))
        .Message(5, IntsAttribute("ends", {take}))
        .Message(5, IntsAttribute("axes", {1}));
    graph.Message(1, slice);
    graph.Message(1, Node("Mul", {"head", "factor"}, "scaled"));
    graph.Message(1, Node("Reshape", {"scaled", "cells_shape"}, "output"));
    graph.Bytes(2, "slice");
    graph.Message(5, Int64Tensor("flat_shape", {1, 3LL * w * h}));
    graph.Message(5, FloatTensor("factor", factor));
    // take / 9 is integer division, and every caller passes a multiple of 9.
    graph.Message(5, Int64Tensor("cells_shape", {1, take / 9, 9}));
    graph.Message(11, ValueInfo("input", {1, 3, h, w}));
    graph.Message(12, ValueInfo("output", {1, take / 9, 9}));
    Proto model;
    model.Varint(1, 6 /* IR version */).Message(8, Proto().Bytes(1, "").Varint(2, 9)).Message(7, graph);
    return std::vector<uint8_t>(model.Str().begin(), model.Str().end());
}

class OnnxTest : public DnnFixture {
protected:
    void SetUp() override {
        DnnFixture::SetUp();
        // The frame is filled from each byte's index in a fixed pattern, so runs repeat and
        // decoded scores vary from cell to cell.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 7919) >> 3);
    }
    std::vector<uint8_t> frame = std::vector<uint8_t>(640 * 480 * 3);
};

TEST_F(OnnxTest, TinyGraphGivesTheBoxesOfItsArithmetic) {
    palk::model::NetworkShape shape;
    shape.inputWidth = 64;
    shape.inputHeight = 64;
    const int cells = palk::model::GridCellCount(shape);  // 84
    const float factor = 1.0f / 255.0f;
    struct Row {
        bool swap;
        float scale;
        int layout;
    };
    // The first row keeps channels unswapped at scale 1 with NHWC. The second swaps channels,
    // doubles the scale and uses NCHW.
    for (const Row& row : {Row{false, 1.0f, HB_DNN_LAYOUT_NHWC}, Row{true, 2.0f, HB_DNN_LAYOUT_NCHW}}) {
        SCOPED_TRACE(row.swap);
        shape.layout = row.layout;
        palk::model::ConfigValues values;
        values.scoreThresholds = {{0.3, 0.3, 0.3, 0.3}};
        WriteModel(palk::model::OnnxModel(shape, SliceNetwork(64, 64, cells * 9, factor), row.swap, row.scale), values);
        // Keeping the last infer input lets the expected output be recomputed from exactly the
        // bytes the model received.
        hbmedia_test::KeepInferInput(true);
        HorizonDnnClassifier c;
        ASSERT_EQ(c.Init(dir.c_str(), 0, 640, 480), 0);
        std::vector<HorizonXYXYObject> out;
        std::vector<tagVrdObjectInfo> got;
        ASSERT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, got), 0);

        // The same arithmetic: the first cells × 9 values of the NCHW blob are channel 0's
        // first rows (red, or blue when exchanged), times the scale and the graph's factor.
        const std::vector<uint8_t> input = hbmedia_test::LastInferInput();
        // The input holds 64×64 pixels with three interleaved bytes each.
        ASSERT_EQ(input.size(), 64u * 64u * 3u);
        std::vector<float> expectedOutput(cells * 9);
        for (int i = 0; i < cells * 9; ++i) {
            // Pixel i's channel c sits at input[i·3 + c]. The first 84·9 = 756 NCHW values all
            // fall in channel 0, since 756 is less than 64·64 = 4096.
            expectedOutput[i] = input[i * 3 + (row.swap ? 2 : 0)] * row.scale * factor;
        }
        std::vector<tagVrdObjectInfo> expected;
        // Decoding the hand-computed floats with the classifier's own decoder gives the reference
        // boxes in 640×480 frame pixels.
        HorizonDnnClassifierTestAccess::DecodeOutputs(c, 640, 480, expectedOutput.data(), expected);
        // Requiring more than two boxes stops the comparison from passing trivially on two empty
        // lists.
        ASSERT_GT(expected.size(), 2u);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Type, expected[i].Type) << i;
            EXPECT_NEAR(got[i].Confidence, expected[i].Confidence, 1e-6) << i;
            // Edges may differ by one pixel, while types must match exactly and confidences to
            // within 1e-6.
            EXPECT_NEAR(got[i].Rect.Left, expected[i].Rect.Left, 1) << i;
            EXPECT_NEAR(got[i].Rect.Top, expected[i].Rect.Top, 1) << i;
            EXPECT_NEAR(got[i].Rect.Right, expected[i].Rect.Right, 1) << i;
            EXPECT_NEAR(got[i].Rect.Bottom, expected[i].Rect.Bottom, 1) << i;
        }
        c.Deinit();
    }
}

TEST_F(OnnxTest, OutputOfAnotherSizeIsRefusedByInfer) {
    palk::model::NetworkShape shape;
    shape.inputWidth = 64;
    shape.inputHeight = 64;
    const int cells = palk::model::GridCellCount(shape);
    // One cell short of the declared output.
    WriteModel(palk::model::OnnxModel(shape, SliceNetwork(64, 64, (cells - 1) * 9, 1.0f), false, 1.0f));
    HorizonDnnClassifier c;
    // Channel 1 is passed here, and it appears in the log line checked below.
    ASSERT_EQ(c.Init(dir.c_str(), 1, 640, 480), 0);
    std::vector<HorizonXYXYObject> out;
    std::vector<tagVrdObjectInfo> got;
    EXPECT_EQ(c.Inference("", eDIT_RGB, frame.data(), frame.size(), 640, 480, out, got), -2147483648LL);
    EXPECT_TRUE(got.empty());
    c.Deinit();
    // The run log must name the channel and give HB_DNN_RUN_FAILED as the infer return code.
    EXPECT_NE(RunLog().find("#channel: 1, hbDNNInfer failed, return code: " + std::to_string(HB_DNN_RUN_FAILED) + "\n"),
              std::string::npos);
}

TEST_F(OnnxTest, NetworkOpenCvCannotReadIsRefusedAtLoad) {
    palk::model::NetworkShape shape;
    const std::vector<uint8_t> junk = {0x0A, 0xFF, 0xFF, 0xFF, 0x0F, 0x01};
    WriteModel(palk::model::OnnxModel(shape, junk, false, 1.0f));
    HorizonDnnClassifier c;
    // Init returns the same code that Inference returns in the test above, and the log carries
    // HB_DNN_INVALID_MODEL.
    EXPECT_EQ(c.Init(dir.c_str(), 0, 640, 480), -2147483648LL);
    EXPECT_NE(RunLog().find("#Init, channel: 0, hbDNNInitializeFromFiles failed, return code: " +
                        std::to_string(HB_DNN_INVALID_MODEL) + "\n"),
              std::string::npos);
}

}  // namespace
