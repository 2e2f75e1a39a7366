/*
 * Thin helpers over NumCpp: index lists of a mask's true elements, gathering image values at index
 * pairs, and a histogram over equal bins built from linspace edges.
 */
#include "core/numcpp_wrapper.h"

#include <cstdio>

std::pair<nc::NdArray<uint32_t>, nc::NdArray<uint32_t>> nc_where_2d(const nc::NdArray<bool>& inMask) {
    // The mask becomes 1 where true and 0 elsewhere, so nonzero yields exactly the true positions
    // as row and column lists.
    return nc::where<uint32_t>(inMask, 1u, 0u).nonzero();
}

nc::NdArray<uint32_t> nc_where_1d(const nc::NdArray<bool>& inMask) {
    return nc_where_2d(inMask).second;
}

nc::NdArray<uint32_t> get_image_value_by_index(const nc::NdArray<uint32_t>& in_image, nc::NdArray<uint32_t> rowIndices,
                                               nc::NdArray<uint32_t> colIndices) {
    // The length comes from the row list; at() checks each column entry and each pixel index
    // against the image.
    const uint32_t n = rowIndices.size();
    nc::NdArray<uint32_t> out(1, n);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = in_image.at(rowIndices[i], colIndices.at(i));
    }
    return out;
}

std::pair<nc::NdArray<uint32_t>, nc::NdArray<double>> nc_histogram(const nc::NdArray<double>& in_array, uint32_t bins,
                                                                   double range_start, double range_end) {
    if (bins == 0) {
        printf("number of bins must be positive.");
        fflush(stdout);
        return {nc::NdArray<uint32_t>(), nc::NdArray<double>()};
    }
    // bins + 1 wraps to 0 for the largest count: the edge list is then empty and
    // the histogram refuses it.
    nc::NdArray<double> edges = nc::linspace(range_start, range_end, static_cast<uint32_t>(bins + 1u), true);
    // With the endpoint included, linspace gives bins + 1 edges; e.g. 4 bins over [0, 1] give 0,
    // 0.25, 0.5, 0.75, 1.
    nc::NdArray<uint32_t> counts = nc::histogram(in_array, edges);
    return {counts, edges};
}
