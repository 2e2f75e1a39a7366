// An independent copy of the extractor's camera-to-world formulas, loaded from the files the
// scene writer produced, so the tests check the files and the renderer against the formulas
// rather than against the renderer's own camera model.
#pragma once

#include <cmath>
#include <map>
#include <string>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace scene_test {

// For example 0.125 becomes 12.5, which rounds to 12, so the result is 0.12.
inline double Round2(double v) {
  // Halves to even on the value times 100.
  return std::nearbyint(v * 100.0) / 100.0;
}

// Fields keep their zero defaults and ok stays false when either YAML file cannot be opened. ok is
// true only when both files opened and the focal length read from Pl_320 is positive.
struct RefTransform {
  double baseline = 0;
  int shift = 0;
  double fx = 0, fy = 0, cx = 0, cy = 0;
  bool inited = false;
  cv::Mat rot_inv;  // world-from-camera
  cv::Mat trans;
  int origin_x = 0, origin_y = 0, ground = 0;
  // Keyed by the integer locations in height_curve_location_map, one slope and one bias per
  // location.
  std::map<int, double> slope, bias;
  bool ok = false;

  explicit RefTransform(const std::string& dir) {
    cv::FileStorage a(dir + "/axis.yml", cv::FileStorage::READ);
    cv::FileStorage in(dir + "/initialize_params.yml", cv::FileStorage::READ);
    if (!a.isOpened() || !in.isOpened()) return;
    baseline = static_cast<double>(a["baseline"]);
    shift = static_cast<int>(a["disparity_shift"]);
    cv::Mat pl;
    a["Pl_320"] >> pl;
    // Converted to double so the at<double> reads below work whatever element type the file
    // stored.
    pl.convertTo(pl, CV_64F);
    fx = pl.at<double>(0, 0);
    fy = pl.at<double>(1, 1);
    cx = pl.at<double>(0, 2);
    cy = pl.at<double>(1, 2);
    inited = static_cast<int>(in["transform_inited"]) != 0;
    cv::Mat loc, k, b;
    in["height_curve_location_map"] >> loc;
    in["height_curve_slope_map"] >> k;
    in["height_curve_bias_map"] >> b;
    loc.convertTo(loc, CV_64F);
    k.convertTo(k, CV_64F);
    b.convertTo(b, CV_64F);
    // Row i of the three maps describes one curve, and a location listed twice keeps the later
    // row's values.
    for (int i = 0; i < loc.rows; ++i) {
      const int pos = static_cast<int>(loc.at<double>(i, 0));
      slope[pos] = k.at<double>(i, 0);
      bias[pos] = b.at<double>(i, 0);
    }
    // transform_inited chooses the model: a rotation and translation, or the plain origin offsets
    // and camera ground height.
    if (inited) {
      cv::Mat r, rv;
      in["rotation"] >> rv;
      rv.convertTo(rv, CV_64F);
      // Rodrigues turns the stored rotation vector into a 3x3 matrix, and its inverse maps camera
      // coordinates back to world coordinates.
      cv::Rodrigues(rv, r);
      cv::invert(r, rot_inv, cv::DECOMP_LU);
      in["translation"] >> trans;
      trans.convertTo(trans, CV_64F);
    } else {
      origin_x = static_cast<int>(in["origin_x"]);
      origin_y = static_cast<int>(in["origin_y"]);
      ground = static_cast<int>(in["camera_ground_height"]);
    }
    ok = fx > 0;
  }

  // Image point (column, row, disparity as delivered) -> absolute world point, 2 decimals.
  cv::Point3d World(double u, double v, double d) const {
    const double disp = shift + d;
    // Depth comes from the total disparity, and a total of zero gives depth 0 instead of a
    // division by zero. Example: fx 400, baseline 10, shift 0 and d 40 give z 100, and u = cx + 40
    // then gives x 10.
    const double z = disp == 0 ? 0 : fx * baseline / disp;
    const double x = (u - cx) * z / fx;
    const double y = (v - cy) * z / fy;
    cv::Point3d w;
    if (inited) {
      double r[3];
      const double c[3] = {x, y, z};
      for (int i = 0; i < 3; ++i) {
        r[i] = 0;
        for (int j = 0; j < 3; ++j) {
          // Subtracts the translation before applying the inverse rotation: world = R^-1 (c - t).
          r[i] += rot_inv.at<double>(i, j) * (c[j] - trans.at<double>(j));
        }
      }
      w = {r[0], r[1], -r[2]};
    } else {
      // Without a calibrated transform, the axes are mirrored around the origin offsets and height
      // is the ground height minus the depth.
      w = {-origin_x - x, -origin_y - y, ground - z};
    }
    return {Round2(w.x), Round2(w.y), Round2(w.z)};
  }

  static int Key(double x) {
    // The small shift before rounding halves away from zero sends exact halves toward minus
    // infinity: Key(2.5) is 2, Key(-2.5) is -3 and Key(2.6) is 3.
    const double v = x - 0.00001;
    return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
  }
  bool HasCurve(double x) const { return slope.count(Key(x)) && bias.count(Key(x)); }
  // A location without a curve gives slope 0 and bias 0, so the result is 0. With slope 0.5, bias
  // 10 and h 100 the result is 60.
  double Relative(double h, double x) const {
    const int k = Key(x);
    const double s = slope.count(k) ? slope.at(k) : 0.0;
    const double b = bias.count(k) ? bias.at(k) : 0.0;
    return Round2(s * h + b);
  }
};

}  // namespace scene_test
