#pragma once

// Array operations of the algorithms over nc::NdArray.

#include <cstdint>
#include <utility>

#include "core/NdArray.h"

// Row and column indices of the true elements, in row-major order.
std::pair<nc::NdArray<uint32_t>, nc::NdArray<uint32_t>> nc_where_2d(const nc::NdArray<bool>& inMask);

// The column indices of nc_where_2d: the positions of the true elements of a one-row mask.
nc::NdArray<uint32_t> nc_where_1d(const nc::NdArray<bool>& inMask);

// 1 x n array of in_image(rowIndices[i], colIndices[i]); an index outside the image
// (or a column list shorter than the row list) raises std::invalid_argument whose
// text contains " is out of bounds for array of size ".
nc::NdArray<uint32_t> get_image_value_by_index(const nc::NdArray<uint32_t>& in_image, nc::NdArray<uint32_t> rowIndices,
                                               nc::NdArray<uint32_t> colIndices);

// Counts and edges of a histogram with `bins` equal bins over [range_start, range_end]
// (the last bin includes range_end). Zero bins print "number of bins must be positive."
// and return two empty arrays; range_start >= range_end raises std::invalid_argument.
std::pair<nc::NdArray<uint32_t>, nc::NdArray<double>> nc_histogram(const nc::NdArray<double>& in_array, uint32_t bins,
                                                                   double range_start, double range_end);
