#pragma once

// A small two-dimensional array in the manner of NumCpp (namespace nc): row-major
// storage, bounds-checked access through at(), and the few array operations the
// algorithms use (where, nonzero, linspace, histogram).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <type_traits>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nc {

using uint32 = std::uint32_t;

template <typename T>
class NdArray {
    // std::vector<bool> hands out proxies, not references; keep bools one per element.
    using Storage = typename std::conditional<std::is_same<T, bool>::value, std::deque<bool>, std::vector<T>>::type;

public:
    NdArray() = default;
    NdArray(uint32 rows, uint32 cols) : m_rows(rows), m_cols(cols), m_data(static_cast<size_t>(rows) * cols) {}
    NdArray(uint32 rows, uint32 cols, const T& value)
        : m_rows(rows), m_cols(cols), m_data(static_cast<size_t>(rows) * cols, value) {}
    // One row holding the given values.
    NdArray(std::initializer_list<T> values)
        : m_rows(values.size() ? 1 : 0), m_cols(static_cast<uint32>(values.size())), m_data(values) {}
    explicit NdArray(const std::vector<T>& values)
        : m_rows(values.empty() ? 0 : 1), m_cols(static_cast<uint32>(values.size())), m_data(values.begin(), values.end()) {}
    // Rows of equal length.
    NdArray(std::initializer_list<std::initializer_list<T>> rows) {
        m_rows = static_cast<uint32>(rows.size());
        m_cols = m_rows ? static_cast<uint32>(rows.begin()->size()) : 0;
        for (const auto& row : rows) {
            if (row.size() != m_cols) {
                throw std::invalid_argument("All rows of the initializer list need to have the same number of elements");
            }
            m_data.insert(m_data.end(), row.begin(), row.end());
        }
        if (m_cols == 0) {
            m_rows = 0;
        }
    }

    uint32 numRows() const { return m_rows; }
    uint32 numCols() const { return m_cols; }
    uint32 size() const { return static_cast<uint32>(m_data.size()); }
    bool isempty() const { return m_data.empty(); }

    // Unchecked access, as NumCpp's operators.
    T& operator[](uint32 index) { return m_data[index]; }
    const T& operator[](uint32 index) const { return m_data[index]; }
    T& operator()(uint32 row, uint32 col) { return m_data[static_cast<size_t>(row) * m_cols + col]; }
    const T& operator()(uint32 row, uint32 col) const { return m_data[static_cast<size_t>(row) * m_cols + col]; }

    // Bounds-checked access; an index outside raises std::invalid_argument.
    T& at(uint32 index) { checkFlat(index); return m_data[index]; }
    const T& at(uint32 index) const { checkFlat(index); return m_data[index]; }
    T& at(uint32 row, uint32 col) { check2d(row, col); return (*this)(row, col); }
    const T& at(uint32 row, uint32 col) const { check2d(row, col); return (*this)(row, col); }

    typename Storage::iterator begin() { return m_data.begin(); }
    typename Storage::iterator end() { return m_data.end(); }
    typename Storage::const_iterator begin() const { return m_data.begin(); }
    typename Storage::const_iterator end() const { return m_data.end(); }

    std::vector<T> toStlVector() const { return std::vector<T>(m_data.begin(), m_data.end()); }

    // Row and column indices of the non-zero elements, in row-major order, each a
    // 1 x n array.
    std::pair<NdArray<uint32>, NdArray<uint32>> nonzero() const {
        std::vector<uint32> rows;
        std::vector<uint32> cols;
        for (uint32 r = 0; r < m_rows; ++r) {
            for (uint32 c = 0; c < m_cols; ++c) {
                if ((*this)(r, c) != T(0)) {
                    rows.push_back(r);
                    cols.push_back(c);
                }
            }
        }
        return {NdArray<uint32>(rows), NdArray<uint32>(cols)};
    }

    bool operator==(const NdArray& other) const {
        return m_rows == other.m_rows && m_cols == other.m_cols && m_data == other.m_data;
    }

private:
    void checkFlat(uint32 index) const {
        if (index >= m_data.size()) {
            throw std::invalid_argument("Input index " + std::to_string(index) +
                                        " is out of bounds for array of size " + std::to_string(m_data.size()) + ".");
        }
    }
    void check2d(uint32 row, uint32 col) const {
        if (row >= m_rows) {
            throw std::invalid_argument("Row index " + std::to_string(row) + " is out of bounds for array of size " +
                                        std::to_string(m_rows) + ".");
        }
        if (col >= m_cols) {
            throw std::invalid_argument("Column index " + std::to_string(col) +
                                        " is out of bounds for array of size " + std::to_string(m_cols) + ".");
        }
    }

    uint32 m_rows = 0;
    uint32 m_cols = 0;
    Storage m_data;
};

// Element-wise choice: a where mask is true, b elsewhere.
template <typename T>
NdArray<T> where(const NdArray<bool>& mask, const T& a, const T& b) {
    NdArray<T> out(mask.numRows(), mask.numCols());
    for (uint32 i = 0; i < mask.size(); ++i) {
        out[i] = mask[i] ? a : b;
    }
    return out;
}

// num evenly spaced values from start to stop (stop included when endPoint).
inline NdArray<double> linspace(double start, double stop, uint32 num = 50, bool endPoint = true) {
    if (start >= stop) {
        throw std::invalid_argument("stop value must be greater than the start value.");
    }
    if (num == 0) {
        return NdArray<double>();
    }
    if (num == 1) {
        return NdArray<double>({start});
    }
    NdArray<double> out(1, num);
    if (endPoint) {
        double step = (stop - start) / static_cast<double>(num - 1);
        for (uint32 i = 0; i < num; ++i) {
            out[i] = start + i * step;
        }
        out[num - 1] = stop;
    } else {
        double step = (stop - start) / static_cast<double>(num);
        for (uint32 i = 0; i < num; ++i) {
            out[i] = start + i * step;
        }
    }
    return out;
}

// Counts of the values per bin of the given edges (1 x (edges - 1)). Bin i holds
// edge[i] <= v < edge[i + 1]; the last bin also holds v equal to the last edge;
// values outside the edges are not counted.
template <typename T>
NdArray<uint32> histogram(const NdArray<T>& inArray, const NdArray<double>& binEdges) {
    if (binEdges.size() < 2) {
        throw std::invalid_argument("number of bin edges must be >= 2.");
    }
    const std::vector<double> edges = binEdges.toStlVector();
    for (size_t i = 1; i < edges.size(); ++i) {
        if (!(edges[i - 1] < edges[i])) {
            throw std::invalid_argument("bin edges must be monotonically increasing.");
        }
    }
    const uint32 bins = binEdges.size() - 1;
    NdArray<uint32> counts(1, bins, 0);
    for (const T& item : inArray) {
        const double v = static_cast<double>(item);
        if (!(v >= edges.front()) || v > edges.back()) {
            continue;
        }
        if (v == edges.back()) {
            ++counts[bins - 1];
            continue;
        }
        auto it = std::upper_bound(edges.begin(), edges.end(), v);
        ++counts[static_cast<uint32>(it - edges.begin()) - 1];
    }
    return counts;
}

}  // namespace nc
