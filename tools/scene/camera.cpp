// Camera model of the synthetic sensors: the transforms the extractor inverts, the image
// relation and the projection matrices written to axis.yml.
#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

#include "scene.h"

namespace palk {
namespace scene {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Right-handed rotations about x, y and z by a radians, matrix entries listed row by row.
cv::Matx33d RotX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {1, 0, 0, 0, c, -s, 0, s, c};
}
cv::Matx33d RotY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}
cv::Matx33d RotZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}
// Rounds to the nearest whole number, then clamps to [lo, hi]; for example -130.4 with [-119, 119]
// gives -119.
int ClampInt(double v, int lo, int hi) {
  return static_cast<int>(std::max<double>(lo, std::min<double>(hi, std::lround(v))));
}
}  // namespace

// The rotation is built as a matrix and stored as a Rodrigues vector; the translation is taken
// from the rotation that vector gives back.
CameraParams MakeExtrinsicCamera(double x, double y, double height, double tilt_deg,
                                 double roll_deg) {
  CameraParams p;
  p.extrinsic = true;
  // (x, y, -z) -> camera: image rows along +x, columns along -y, depth along -z.
  const cv::Matx33d r =
      RotX(tilt_deg * kPi / 180.0) * RotY(roll_deg * kPi / 180.0) * RotZ(kPi / 2.0);
  cv::Mat rvec;
  cv::Rodrigues(cv::Mat(r), rvec);
  p.rvec = cv::Vec3d(rvec.at<double>(0), rvec.at<double>(1), rvec.at<double>(2));
  // Use the rotation the vector stands for, so the written file and the model agree exactly.
  cv::Mat r2;
  cv::Rodrigues(rvec, r2);
  const cv::Matx33d rr(r2);
  // t = -R (x, y, -height), so WorldToCamera maps (x, y, height) to zero: the camera sits at that
  // world point.
  const cv::Vec3d t = -(rr * cv::Vec3d(x, y, -height));
  p.tvec = t;
  // The origin fields keep a rounded, clamped copy of the position: x in [-119, 119], y in [-99,
  // 99], height in [1, 499].
  p.origin_x = ClampInt(-x, -119, 119);
  p.origin_y = ClampInt(-y, -99, 99);
  p.camera_ground_height = ClampInt(height, 1, 499);
  return p;
}

// A camera with no rotation, described only by offsets; rvec and tvec keep their defaults and the
// constructor ignores them.
CameraParams MakeOriginCamera(int origin_x, int origin_y, int height) {
  CameraParams p;
  p.extrinsic = false;
  p.origin_x = origin_x;
  p.origin_y = origin_y;
  p.camera_ground_height = height;
  return p;
}

// The rotation is computed once from rvec; its transpose is its inverse and serves CameraToWorld.
Camera::Camera(const CameraParams& p) : p_(p) {
  if (p_.extrinsic) {
    cv::Mat r;
    cv::Rodrigues(cv::Mat(cv::Vec3d(p_.rvec)), r);
    r_ = cv::Matx33d(r);
  } else {
    r_ = cv::Matx33d::eye();
  }
  rt_ = r_.t();
}

// Inverse of WorldToCamera: remove t, apply the transposed rotation, flip z back. Without
// extrinsics the map is its own inverse, since -o - (-o - c) = c on each axis.
cv::Point3d Camera::CameraToWorld(const cv::Point3d& c) const {
  if (p_.extrinsic) {
    const cv::Vec3d w = rt_ * (cv::Vec3d(c.x, c.y, c.z) - p_.tvec);
    return {w[0], w[1], -w[2]};
  }
  return {-p_.origin_x - c.x, -p_.origin_y - c.y, p_.camera_ground_height - c.z};
}

cv::Point3d Camera::WorldToCamera(const cv::Point3d& w) const {
  if (p_.extrinsic) {
    const cv::Vec3d c = r_ * cv::Vec3d(w.x, w.y, -w.z) + p_.tvec;
    return {c[0], c[1], c[2]};
  }
  return {-p_.origin_x - w.x, -p_.origin_y - w.y, p_.camera_ground_height - w.z};
}

// Depth is focal * baseline / (d + shift); for example f * B = 1000, d = 9 and shift 1 give 100. A
// zero sum gives depth 0 instead of a division by zero.
double Camera::DepthOfDisparity(double d) const {
  const double disp = d + p_.disparity_shift;
  return disp == 0.0 ? 0.0 : p_.focal * p_.baseline / disp;
}

// Inverse of DepthOfDisparity; z must be non-zero.
double Camera::DisparityOfDepth(double z) const {
  return p_.focal * p_.baseline / z - p_.disparity_shift;
}

// Back-projects with the pinhole model at the depth the disparity gives, then maps the point into
// world space.
cv::Point3d Camera::PixelToWorld(double u, double v, double d) const {
  const double z = DepthOfDisparity(d);
  const double x = (u - p_.cx) * z / p_.focal;
  const double y = (v - p_.cy) * z / p_.focal;
  return CameraToWorld({x, y, z});
}

// The third component is the disparity of the point, not its depth; c.z must be non-zero.
cv::Point3d Camera::WorldToPixel(const cv::Point3d& w) const {
  const cv::Point3d c = WorldToCamera(w);
  return {p_.focal * c.x / c.z + p_.cx, p_.focal * c.y / c.z + p_.cy, DisparityOfDepth(c.z)};
}

// dir is not normalised: origin + Z * dir is the world point at camera depth Z, the form XAtHeight
// and the renderer rely on.
void Camera::PixelRay(double u, double v, cv::Point3d* origin, cv::Point3d* dir) const {
  const cv::Point3d o = CameraToWorld({0, 0, 0});
  const cv::Point3d e = CameraToWorld({(u - p_.cx) / p_.focal, (v - p_.cy) / p_.focal, 1.0});
  *origin = o;
  *dir = e - o;
}

// The 3x4 projection in disparity-image pixels: [f 0 cx 0; 0 f cy 0; 0 0 1 0].
cv::Mat Camera::Pl320() const {
  cv::Mat m = (cv::Mat_<double>(3, 4) << p_.focal, 0, p_.cx, 0, 0, p_.focal, p_.cy, 0, 0, 0, 1, 0);
  return m;
}

// The right camera differs only by -f * B in the last column, so a point at depth Z has disparity
// f * B / Z between the two.
cv::Mat Camera::Pr320() const {
  cv::Mat m = Pl320();
  m.at<double>(0, 3) = -p_.focal * p_.baseline;
  return m;
}

// Focal length and the baseline term double with the colour image's doubled resolution.
cv::Mat Camera::Pl640() const {
  // Colour X = 2 v, Y = 2 (239 - u): the colour camera's x axis is the disparity camera's y axis.
  const double f = 2.0 * p_.focal;
  cv::Mat m = (cv::Mat_<double>(3, 4) << f, 0, 2.0 * p_.cy, 0, 0, f,
               2.0 * (kDispCols - 1 - p_.cx), 0, 0, 0, 1, 0);
  return m;
}

cv::Mat Camera::Pr640() const {
  cv::Mat m = Pl640();
  m.at<double>(0, 3) = -2.0 * p_.focal * p_.baseline;
  return m;
}

// Zero before the incline and tan(incline) times the distance along it, then level at the top. For
// example 30 degrees from x 0 to 100 gives about 57.7 beyond x 100. The ground is flat when the
// angle is 0 or the end does not lie past the start.
double Escalator::GroundHeight(double x) const {
  if (incline_deg == 0.0 || incline_end_x <= incline_start_x) return 0.0;
  const double s = std::tan(incline_deg * kPi / 180.0);
  if (x <= incline_start_x) return 0.0;
  if (x >= incline_end_x) return s * (incline_end_x - incline_start_x);
  return s * (x - incline_start_x);
}

// height spans x and width spans y; edges are inclusive.
bool Region::Contains(double x, double y) const {
  return x >= center_x - height / 2 && x <= center_x + height / 2 && y >= center_y - width / 2 &&
         y <= center_y + width / 2;
}

namespace {
// x where the ray of (u, v) meets the horizontal plane z = h; false when it does not.
bool XAtHeight(const Camera& cam, double u, double v, double h, double* x) {
  cv::Point3d o, d;
  cam.PixelRay(u, v, &o, &d);
  // A ray that is level or points upward never comes down to the plane.
  if (d.z >= -1e-9) return false;
  // z is the ray parameter, that is the camera depth, not a world height.
  const double z = (h - o.z) / d.z;
  if (z <= 0) return false;
  *x = o.x + z * d.x;
  return true;
}

// At each height, samples every 8th pixel of the border rows and of the columns u_min and
// kDispCols - 1. It keeps the smallest and largest x at which the sampled rays meet the plane.
void XRange(const Camera& cam, int u_min, const std::vector<double>& heights, double* lo,
            double* hi) {
  *lo = 1e9;
  *hi = -1e9;
  for (double h : heights) {
    for (int u = u_min; u < kDispCols; u += 8) {
      for (int v : {0, kDispRows - 1}) {
        double x;
        if (XAtHeight(cam, u, v, h, &x)) {
          *lo = std::min(*lo, x);
          *hi = std::max(*hi, x);
        }
      }
    }
    for (int v = 0; v < kDispRows; v += 8) {
      for (int u : {u_min, kDispCols - 1}) {
        double x;
        if (XAtHeight(cam, u, v, h, &x)) {
          *lo = std::min(*lo, x);
          *hi = std::max(*hi, x);
        }
      }
    }
  }
  // With no ray meeting any plane, both ends become 0.
  if (*lo > *hi) *lo = *hi = 0.0;
}
}  // namespace

// Planes at 0, 150 and 300 cover floor to above heads; the range is rounded outward to whole
// units.
void VisibleXRange(const Camera& cam, double* x_min, double* x_max) {
  XRange(cam, 0, {0.0, 150.0, 300.0}, x_min, x_max);
  *x_min = std::floor(*x_min);
  *x_max = std::ceil(*x_max);
}

// Only columns from disparity_range on are sampled, on one plane 150 above the ground under the
// camera.
void HeadViewXRange(const Camera& cam, const Escalator& e, double* x_min, double* x_max) {
  const cv::Point3d c = cam.CameraToWorld({0, 0, 0});
  XRange(cam, cam.params().disparity_range, {e.GroundHeight(c.x) + 150.0}, x_min, x_max);
}

Regions DefaultRegions(const Camera& cam, const Escalator& e) {
  double lo, hi, hlo, hhi;
  VisibleXRange(cam, &lo, &hi);
  HeadViewXRange(cam, e, &hlo, &hhi);
  Regions r;
  Region band;
  band.center_x = static_cast<int>(std::lround((lo + hi) / 2));
  // The band covers the visible x range and the escalator width, each padded by 40 (20 a side).
  band.height = static_cast<int>(std::lround(hi - lo)) + 40;
  band.center_y = static_cast<int>(std::lround(e.center_y));
  band.width = static_cast<int>(std::lround(e.width)) + 40;
  r.moving = band;
  r.gate = band;
  r.falldown = band;
  r.child = band;
  r.babystroller = band;
  r.buggage = band;
  // The middle of the head-height view: no track begins there.
  r.no_new_head.center_x = static_cast<int>(std::lround((hlo + hhi) / 2));
  // The no-new-head region is 30% of the head-view x span, at least 10.
  r.no_new_head.height = std::max(10, static_cast<int>(std::lround((hhi - hlo) * 0.3)));
  r.no_new_head.center_y = band.center_y;
  r.no_new_head.width = static_cast<int>(std::lround(e.width));
  const int y_l = static_cast<int>(std::lround(e.center_y - e.width / 2));
  const int y_r = static_cast<int>(std::lround(e.center_y + e.width / 2));
  // Entrance: a band 120 along x across the escalator, centred in the view, where the "stay"
  // rider stops; exit: a like band beyond the far end of the view.
  r.entrance.center_x = band.center_x;
  r.entrance.height = 120;
  r.entrance.center_y = band.center_y;
  r.entrance.width = band.width;
  r.exit = r.entrance;
  // The exit band is centred 60 past the view on the side the escalator moves toward; with height
  // 120, its near edge lies on the view's edge.
  r.exit.center_x = static_cast<int>(std::lround(e.direction >= 0 ? hi + 60 : lo - 60));
  // The escalator's two side lines run from lo to hi; lo and hi are already whole, so the casts
  // lose nothing.
  r.left1 = {static_cast<int>(lo), y_l};
  r.left2 = {static_cast<int>(hi), y_l};
  r.right1 = {static_cast<int>(lo), y_r};
  r.right2 = {static_cast<int>(hi), y_r};
  return r;
}

}  // namespace scene
}  // namespace palk
