#include "core/py_utils.h"

#include <climits>
#include <cmath>

#include "core/TrackLog.h"
#include "core/saturate.h"

double bankers_round_int(double in_value) {
    // Work in double throughout so that values beyond the int range round too.
    double s = std::trunc(in_value);
    double t = std::fabs(in_value - s);
    if (t < 0.5) {
        return s;
    }
    if (t == 0.5 && std::fmod(s, 2.0) == 0.0) {
        return s;
    }
    return in_value < 0 ? s - 1.0 : s + 1.0;
}

double py_bankers_round(double in_value, int decimals) {
    const double p = std::pow(10.0, decimals);
    const double product = p * in_value;
    // A product that lands exactly on a half only because of the multiplication's
    // own rounding is not a tie: the stored value decides (2.675 -> 2.67).
    const double s = std::trunc(product);
    if (std::fabs(product - s) == 0.5) {
        const double residual = std::fma(p, in_value, -product);
        if (residual != 0) {
            const bool toward_zero = (product > 0) == (residual < 0);
            const double rounded = toward_zero ? s : (product > 0 ? s + 1.0 : s - 1.0);
            return rounded / p;
        }
    }
    return bankers_round_int(product) / p;
}

int py_floor_div(double a, double b) {
    if (b == 0) {
        return 0;
    }
    return trunc_to_int(std::floor(a / b));
}

cv::Point2d py_contour_center(const std::vector<cv::Point>& in_contour) {
    if (!TRACK_ASSERT_LOG(in_contour.size() >= 3)) {
        return cv::Point2d(0, 0);
    }
    const cv::Point& p0 = in_contour[0];
    const cv::Point& p2 = in_contour[2];
    return cv::Point2d(0.5 * py_floor_div(static_cast<double>(p0.x) + p2.x, 2),
                       0.5 * py_floor_div(static_cast<double>(p0.y) + p2.y, 2));
}
