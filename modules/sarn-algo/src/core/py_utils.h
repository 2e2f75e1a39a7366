#pragma once

// Numeric rules the algorithms depend on: half-to-even rounding and floor division.

#include <vector>

#include <opencv2/core.hpp>

// Rounds to an integer value, halves to the even neighbour (2.5 -> 2, -3.5 -> -4).
double bankers_round_int(double in_value);

// Rounds to `decimals` decimal places, halves to even, as the stored double value
// lies (2.675 at 2 places gives 2.67).
double py_bankers_round(double in_value, int decimals);

// floor(a / b) as int (saturated to the int range); 0 when b is 0 or the quotient
// is not a number.
int py_floor_div(double a, double b);

// Centre of a box outline in the 640-wide image whose points 0 and 2 are opposite
// corners, in coordinates of the 320-wide image. Fewer than three points give (0, 0).
cv::Point2d py_contour_center(const std::vector<cv::Point>& in_contour);
