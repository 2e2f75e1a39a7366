#pragma once

// Saturating conversion to int shared by the algorithms. Internal linkage on purpose:
// this is a helper of the library's own sources, not part of what it exports.

#include <climits>
#include <cmath>

// Truncates toward zero, saturating at the int range (not-a-number gives 0).
static inline int trunc_to_int(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

