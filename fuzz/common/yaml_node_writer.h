#pragma once

// Writes one key of a YAML file from fuzzer bytes, through cv::FileStorage so that the
// library's readers (not OpenCV's parser) meet what they did not expect: the key absent,
// or its node an integer, a real, a text, a sequence of numbers, or a matrix of any
// element type, channel count and size up to a bound.

#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <opencv2/core.hpp>

namespace fuzz_yaml {

struct limits_t {
    int max_elements = 4096;  // matrix elements, channels included
    int max_side = 80;        // rows and columns
    size_t max_text = 32;     // characters of a text
};

inline void write_node(cv::FileStorage& fs, const std::string& key, FuzzedDataProvider& in,
                       const limits_t& limits = limits_t()) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return;  // absent
    case 1: fs << key << in.ConsumeIntegral<int>(); return;
    case 2: fs << key << in.ConsumeFloatingPoint<double>(); return;
    // cv::write keeps a text a text: through operator<< a text starting with "{", "[",
    // "}" or "]" opens or closes a structure, and a close without an open breaks the writer.
    case 3: cv::write(fs, key, in.ConsumeRandomLengthString(limits.max_text)); return;
    case 4: {
        const int n = in.ConsumeIntegralInRange<int>(0, 8);
        fs << key << "[";
        for (int i = 0; i < n; ++i) {
            if (in.ConsumeBool()) {
                fs << in.ConsumeIntegral<int>();
            } else {
                fs << in.ConsumeFloatingPoint<double>();
            }
        }
        fs << "]";
        return;
    }
    default: {
        const int depth = in.ConsumeIntegralInRange<int>(CV_8U, CV_64F);
        const int channels = in.ConsumeIntegralInRange<int>(1, 4);
        const int rows = in.ConsumeIntegralInRange<int>(0, limits.max_side);
        const int cols = in.ConsumeIntegralInRange<int>(0, limits.max_side);
        if (rows * cols * channels > limits.max_elements) {
            fs << key << cv::Mat();
            return;
        }
        cv::Mat m(rows, cols, CV_MAKETYPE(depth, channels));
        const size_t bytes = m.total() * m.elemSize();
        const std::vector<uint8_t> fill = in.ConsumeBytes<uint8_t>(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            m.data[i] = i < fill.size() ? fill[i] : static_cast<uint8_t>(i * 37);
        }
        fs << key << m;
        return;
    }
    }
}

}  // namespace fuzz_yaml
