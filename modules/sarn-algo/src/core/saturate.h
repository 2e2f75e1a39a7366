#pragma once

// Saturating conversion to int shared by the algorithms. Internal linkage on purpose:
// this is a helper of the library's own sources, not part of what it exports.

#include <climits>
#include <cmath>

// Truncates toward zero into out when the result lies in the int range; false, with out
// unchanged, for a value that is not finite or lies beyond it.
static inline bool trunc_fits_int(double v, int& out) {
    const double t = std::trunc(v);
    if (!(t >= static_cast<double>(INT_MIN) && t <= static_cast<double>(INT_MAX))) {
        return false;
    }
    out = static_cast<int>(t);
    return true;
}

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

