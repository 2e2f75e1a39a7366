// Renderer: disparity by casting every pixel's ray into the scene (the inverse of the
// extractor's transform), colour image with class-coloured boxes, detection boxes and truth.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <opencv2/imgproc.hpp>

#include "scene.h"

namespace palk {
namespace scene {

// Interpolates linearly between waypoints, which must be in time order. For example (t 0, x 0) to
// (t 2, x 100) gives x 25 at t 0.5. Times outside the path give false, and a zero-length span
// yields its later point. The last-point fallback is reached only for a one-waypoint path at its
// own time.
bool PositionAt(const std::vector<Waypoint>& path, double t, double* x, double* y) {
  if (path.empty() || t < path.front().t || t > path.back().t) return false;
  for (size_t i = 1; i < path.size(); ++i) {
    if (t <= path[i].t) {
      const Waypoint& a = path[i - 1];
      const Waypoint& b = path[i];
      const double span = b.t - a.t;
      const double k = span > 0 ? (t - a.t) / span : 1.0;
      *x = a.x + k * (b.x - a.x);
      *y = a.y + k * (b.y - a.y);
      return true;
    }
  }
  *x = path.back().x;
  *y = path.back().y;
  return true;
}

bool PassengerAt(const Scene&, const Passenger& p, double t, double* x, double* y) {
  return PositionAt(p.path, t, x, y);
}

// An item with an owner moves with the owner's path plus (dx, dy). It is absent while the owner
// is, or when no passenger has that id; a negative owner means the item follows its own path.
bool ItemAt(const Scene& s, const Item& it, double t, double* x, double* y) {
  if (it.owner < 0) return PositionAt(it.path, t, x, y);
  for (const Passenger& p : s.passengers) {
    if (p.id == it.owner) {
      if (!PositionAt(p.path, t, x, y)) return false;
      *x += it.dx;
      *y += it.dy;
      return true;
    }
  }
  return false;
}

// Walks along x at fixed y; the sign of speed is ignored and its size floored at 1e-3. For example
// t0 0, x 0 to 100, speed 50, a stop at 40 for 2 give waypoints at t 0, 0.8, 2.8 and 4.0.
std::vector<Waypoint> StraightPath(double t0, double x0, double x1, double y, double speed,
                                   double x_stop, double stay) {
  std::vector<Waypoint> w;
  w.push_back({t0, x0, y});
  const double sp = std::max(1e-3, std::fabs(speed));
  // The product is positive only when x_stop lies strictly between x0 and x1, in either direction.
  if (stay > 0 && ((x_stop - x0) * (x1 - x_stop) > 0)) {
    const double t1 = t0 + std::fabs(x_stop - x0) / sp;
    w.push_back({t1, x_stop, y});
    w.push_back({t1 + stay, x_stop, y});
    w.push_back({t1 + stay + std::fabs(x1 - x_stop) / sp, x1, y});
  } else {
    w.push_back({t0 + std::fabs(x1 - x0) / sp, x1, y});
  }
  return w;
}

const char* TruthClassName(TruthClass c) {
  switch (c) {
    case TruthClass::Head: return "head";
    case TruthClass::Bag: return "bag";
    case TruthClass::Stroller: return "stroller";
  }
  // Reached only for a value outside the three enumerators.
  return "head";
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

enum class ShapeKind { Ellipsoid, Box };
enum Part { kPartHead = 0, kPartBody = 1, kPartItem = 2 };

struct Shape {
  ShapeKind kind;
  cv::Point3d c;     // centre
  cv::Point3d half;  // semi-axes or half sizes
  int object;        // index into the frame's object list
  int part;
  // Filled by ProjectedBounds after all shapes exist; each shape is hit-tested only inside it.
  cv::Rect bounds;   // disparity pixels that can see it
};

// The walking surface as up to three straight pieces along x.
struct Ground {
  struct Seg {
    // One piece of ground: x in [lo, hi], height slope * x + q.
    double lo, hi, slope, q;
  };
  Seg segs[3];
  int n = 0;
  // Flat ground is one endless piece. An incline has three pieces: floor, ramp and upper floor.
  // The ramp's q = -s * start puts it at 0 at its start and at top at its end.
  explicit Ground(const Escalator& e) {
    double s = 0.0;
    if (e.incline_deg != 0.0 && e.incline_end_x > e.incline_start_x) {
      s = std::tan(e.incline_deg * 3.14159265358979323846 / 180.0);
    }
    if (s == 0.0) {
      segs[n++] = {-kInf, kInf, 0.0, 0.0};
    } else {
      const double top = s * (e.incline_end_x - e.incline_start_x);
      segs[n++] = {-kInf, e.incline_start_x, 0.0, 0.0};
      segs[n++] = {e.incline_start_x, e.incline_end_x, s, -s * e.incline_start_x};
      segs[n++] = {e.incline_end_x, kInf, 0.0, top};
    }
  }
  // First depth at which the ray o + Z d meets the surface.
  double Depth(const cv::Point3d& o, const cv::Point3d& d) const {
    double best = kInf;
    for (int i = 0; i < n; ++i) {
      const Seg& g = segs[i];
      // Setting o.z + Z d.z equal to slope (o.x + Z d.x) + q gives Z = (slope o.x + q - o.z) /
      // (d.z - slope d.x); rays parallel to a piece are skipped.
      const double den = d.z - g.slope * d.x;
      if (std::fabs(den) < 1e-12) continue;
      const double z = (g.slope * o.x + g.q - o.z) / den;
      if (z <= 0 || z >= best) continue;
      const double x = o.x + z * d.x;
      // The hit must lie within the piece's x range; the small tolerance keeps rays that land
      // exactly on a joint. The result is infinity when no piece is hit.
      if (x < g.lo - 1e-6 || x > g.hi + 1e-6) continue;
      best = z;
    }
    return best;
  }
};

// Rays of all pixels: world point at depth Z of pixel (u, v) is origin + Z * L (a, b, 1) with
// a = (u - cx) / f, b = (v - cy) / f (the camera-to-world map is affine).
struct RayCaster {
  cv::Point3d origin;
  cv::Point3d col[3];
  double cx, cy, f;
  // col holds the world images of the camera's unit axes; the map is affine, so any ray direction
  // is a sum of them.
  explicit RayCaster(const Camera& cam) {
    origin = cam.CameraToWorld({0, 0, 0});
    col[0] = cam.CameraToWorld({1, 0, 0}) - origin;
    col[1] = cam.CameraToWorld({0, 1, 0}) - origin;
    col[2] = cam.CameraToWorld({0, 0, 1}) - origin;
    cx = cam.params().cx;
    cy = cam.params().cy;
    f = cam.params().focal;
  }
  // The direction has camera-depth component 1, as in PixelRay, and needs no matrix product per
  // pixel.
  cv::Point3d Dir(int u, int v) const {
    const double a = (u - cx) / f, b = (v - cy) / f;
    return col[0] * a + col[1] * b + col[2];
  }
};

// Scales space so the ellipsoid becomes a unit sphere and solves A z² + 2B z + C = 0. It takes the
// nearer root, or the farther one when the origin is inside, and infinity when both lie behind.
double HitEllipsoid(const Shape& sh, const cv::Point3d& o, const cv::Point3d& d) {
  const cv::Point3d a0((o.x - sh.c.x) / sh.half.x, (o.y - sh.c.y) / sh.half.y,
                       (o.z - sh.c.z) / sh.half.z);
  const cv::Point3d ad(d.x / sh.half.x, d.y / sh.half.y, d.z / sh.half.z);
  const double A = ad.dot(ad);
  const double B = a0.dot(ad);
  const double C = a0.dot(a0) - 1.0;
  const double disc = B * B - A * C;
  // A is zero only for a zero direction.
  if (disc < 0 || A <= 0) return kInf;
  const double r = std::sqrt(disc);
  double z = (-B - r) / A;
  if (z <= 0) z = (-B + r) / A;
  return z > 0 ? z : kInf;
}

// Slab test: intersects the parameter intervals of the three axes. A ray parallel to a slab misses
// unless its origin lies within it.
double HitBox(const Shape& sh, const cv::Point3d& o, const cv::Point3d& d) {
  double t0 = -kInf, t1 = kInf;
  const double oc[3] = {o.x, o.y, o.z};
  const double dc[3] = {d.x, d.y, d.z};
  const double lo[3] = {sh.c.x - sh.half.x, sh.c.y - sh.half.y, sh.c.z - sh.half.z};
  const double hi[3] = {sh.c.x + sh.half.x, sh.c.y + sh.half.y, sh.c.z + sh.half.z};
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(dc[i]) < 1e-12) {
      if (oc[i] < lo[i] || oc[i] > hi[i]) return kInf;
      continue;
    }
    double a = (lo[i] - oc[i]) / dc[i];
    double b = (hi[i] - oc[i]) / dc[i];
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  // An origin inside the box or a box behind the camera counts as a miss, unlike the ellipsoid,
  // which returns its exit point.
  if (t0 > t1 || t0 <= 0) return kInf;
  return t0;
}

// Projects the eight corners of the shape's bounding box, pads the result by one pixel and clips
// it to the image. A corner at depth 1 or less gives the whole image. A box wholly off the image
// gives an empty Rect, so the shape is never tested.
cv::Rect ProjectedBounds(const Camera& cam, const Shape& sh) {
  double umin = 1e9, umax = -1e9, vmin = 1e9, vmax = -1e9;
  for (int i = 0; i < 8; ++i) {
    const cv::Point3d w(sh.c.x + ((i & 1) ? sh.half.x : -sh.half.x),
                        sh.c.y + ((i & 2) ? sh.half.y : -sh.half.y),
                        sh.c.z + ((i & 4) ? sh.half.z : -sh.half.z));
    const cv::Point3d c = cam.WorldToCamera(w);
    if (c.z <= 1.0) return cv::Rect(0, 0, kDispCols, kDispRows);
    const cv::Point3d p = cam.WorldToPixel(w);
    umin = std::min(umin, p.x);
    umax = std::max(umax, p.x);
    vmin = std::min(vmin, p.y);
    vmax = std::max(vmax, p.y);
  }
  const int u0 = std::max(0, static_cast<int>(std::floor(umin)) - 1);
  const int v0 = std::max(0, static_cast<int>(std::floor(vmin)) - 1);
  const int u1 = std::min(kDispCols - 1, static_cast<int>(std::ceil(umax)) + 1);
  const int v1 = std::min(kDispRows - 1, static_cast<int>(std::ceil(vmax)) + 1);
  if (u1 < u0 || v1 < v0) return cv::Rect();
  return cv::Rect(u0, v0, u1 - u0 + 1, v1 - v0 + 1);
}

struct FrameObject {
  TruthClass cls;
  int id;
  double x, y, ground, top;
  int item_kind;  // -1 passenger, else ItemKind
};

// Rounds to the nearest integer and clamps to 0..255, so negative disparities become 0.
int QuantiseDisparity(double d) {
  const long q = std::lround(d);
  return static_cast<int>(std::max(0L, std::min(255L, q)));
}

// Colour box of a disparity bounding box, grown to the smallest side the renderer draws.
CnnBox ColourBox(const cv::Rect& r, int type, double conf) {
  // Under the colour relation given with Pl640 (X = 2 v, Y = 2 (239 - u)), the disparity box's
  // top-right corner gives the colour box's left and top. Its bottom-left corner gives the right
  // and bottom.
  const cv::Point a = Camera::DispToColour({r.x + r.width - 1, r.y});
  const cv::Point b = Camera::DispToColour({r.x, r.y + r.height - 1});
  // The +1 covers the second colour pixel of each doubled disparity pixel.
  int left = a.x, top = a.y, right = b.x + 1, bottom = b.y + 1;
  // Widens a side shorter than kMinBoxSide about its centre, putting the odd extra on hi; for
  // example side 10 becomes lo - 3 .. hi + 3, side 16. It then shifts the span into [0, limit -
  // 1].
  auto grow = [](int* lo, int* hi, int limit) {
    const int side = *hi - *lo + 1;
    if (side < kMinBoxSide) {
      const int extra = kMinBoxSide - side;
      *lo -= extra / 2;
      *hi += extra - extra / 2;
    }
    if (*lo < 0) {
      *hi -= *lo;
      *lo = 0;
    }
    if (*hi > limit - 1) {
      *lo -= *hi - (limit - 1);
      *hi = limit - 1;
    }
    *lo = std::max(*lo, 0);
  };
  grow(&left, &right, kRgbCols);
  grow(&top, &bottom, kRgbRows);
  CnnBox box;
  box.type = type;
  box.confidence = conf;
  box.left = left;
  box.top = top;
  box.right = right;
  box.bottom = bottom;
  return box;
}

// Grey steps (moving with the escalator) and floor plates, from the walking surface's world
// x and y of every disparity pixel, turned and doubled into the colour image.
cv::Mat GroundTexture(const Escalator& e, const cv::Mat& gx, const cv::Mat& gy, double t) {
  cv::Mat tex(kDispRows, kDispCols, CV_8UC3);
  // The steps pattern shifts by direction * speed * t. Stripes 40 long along x alternate greys 140
  // and 120, floor beside the escalator is 95, and pixels whose ray meets no ground are 100.
  const double shift = e.direction * e.speed * t;
  for (int v = 0; v < kDispRows; ++v) {
    for (int u = 0; u < kDispCols; ++u) {
      const double x = gx.at<double>(v, u), y = gy.at<double>(v, u);
      uint8_t g = 100;
      if (std::isfinite(x)) {
        if (std::fabs(y - e.center_y) <= e.width / 2) {
          // floor keeps negative x on the right stripe; for step -1, -1 % 2 is -1, so it still
          // alternates with step 0.
          const long step = static_cast<long>(std::floor((x - shift) / 40.0));
          g = (step % 2 == 0) ? 140 : 120;
        } else {
          g = 95;
        }
      }
      tex.at<cv::Vec3b>(v, u) = cv::Vec3b(g, g, g);
    }
  }
  cv::Mat rot, big;
  // The texture is rotated and doubled to colour size with nearest-neighbour sampling, so stripe
  // edges stay sharp.
  cv::rotate(tex, rot, cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::resize(rot, big, cv::Size(kRgbCols, kRgbRows), 0, 0, cv::INTER_NEAREST);
  return big;
}

}  // namespace

// Ground only; columns left of disparity_range stay 0.
cv::Mat RenderEmptyDisparity(const Escalator& e, const Camera& cam) {
  cv::Mat disp(kDispRows, kDispCols, CV_8U, cv::Scalar(0));
  const CameraParams& p = cam.params();
  const RayCaster rays(cam);
  const Ground ground(e);
  const cv::Point3d o = rays.origin;
  for (int v = 0; v < kDispRows; ++v) {
    for (int u = p.disparity_range; u < kDispCols; ++u) {
      const cv::Point3d d = rays.Dir(u, v);
      const double z = ground.Depth(o, d);
      if (std::isfinite(z)) disp.at<uint8_t>(v, u) = QuantiseDisparity(cam.DisparityOfDepth(z));
    }
  }
  return disp;
}

cv::Mat BackgroundImage(const Escalator& e, const Camera& cam) {
  cv::Mat d16, closed, med, out;
  // The close and the 3x3 median run on a 16-bit signed copy, which is converted back to 8 bits
  // after.
  RenderEmptyDisparity(e, cam).convertTo(d16, CV_16S);
  cv::morphologyEx(d16, closed, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::medianBlur(closed, med, 3);
  med.convertTo(out, CV_8U);
  return out;
}

namespace {

// The head box's first Haar size fits the image and the box lies right of the band
// without valid disparity (the extractor's head tests can see it).
bool HeadIsMeasurable(const cv::Rect& box, int disparity_range) {
  // half is (shorter side - 1) / 2 and outer is ceil(1.5 * half), and the centre ± outer must lie
  // strictly inside the image. For example an 11x9 box at (100, 50) gives half 4, outer 6 and a
  // span of 99..111 by 48..60.
  if (box.empty() || box.x < disparity_range) return false;
  const int half = (std::min(box.width, box.height) - 1) / 2;
  const int outer = static_cast<int>(std::ceil(half * 1.5));
  const int ax = box.x + box.width / 2;
  const int ay = box.y + box.height / 2;
  return ax - outer > 0 && ay - outer > 0 && ax + outer < kDispCols && ay + outer < kDispRows;
}

}  // namespace

SensorFrame RenderFrame(const Scene& s, const Camera& cam, double t, const RenderOptions& opt,
                        uint64_t frame_index) {
  const Escalator& e = s.escalator;
  const CameraParams& p = cam.params();
  std::vector<FrameObject> objects;
  std::vector<Shape> shapes;

  for (const Passenger& ps : s.passengers) {
    double x, y;
    if (!PassengerAt(s, ps, t, &x, &y)) continue;
    const int idx = static_cast<int>(objects.size());
    const double g = e.GroundHeight(x);
    const double top = g + ps.height;
    objects.push_back({TruthClass::Head, ps.id, x, y, g, top, -1});
    // The head ellipsoid's top meets the passenger's top. A flat shoulder cap of half-height 15
    // sits below the shoulder line. The torso fills from the ground to the cap's bottom, with a
    // half-height of at least 1.
    shapes.push_back({ShapeKind::Ellipsoid, {x, y, top - ps.head_half_height},
                      {ps.head_radius, ps.head_radius, ps.head_half_height}, idx, kPartHead, {}});
    const double shoulder = top - ps.shoulder_drop;
    const double cap = 15.0;
    shapes.push_back({ShapeKind::Ellipsoid, {x, y, shoulder - cap},
                      {ps.shoulder_half_depth, ps.shoulder_half_width, cap}, idx, kPartBody, {}});
    const double torso_half = std::max(1.0, (shoulder - cap - g) / 2.0);
    shapes.push_back({ShapeKind::Ellipsoid, {x, y, g + torso_half},
                      {ps.shoulder_half_depth * 0.85, ps.shoulder_half_width * 0.8, torso_half},
                      idx, kPartBody, {}});
  }
  for (const Item& it : s.items) {
    double x, y;
    if (!ItemAt(s, it, t, &x, &y)) continue;
    const int idx = static_cast<int>(objects.size());
    const double g = e.GroundHeight(x);
    objects.push_back({it.kind == ItemKind::Bag ? TruthClass::Bag : TruthClass::Stroller, it.id,
                       x, y, g, g + it.height, static_cast<int>(it.kind)});
    shapes.push_back({ShapeKind::Box, {x, y, g + it.height / 2},
                      {it.length / 2, it.width / 2, it.height / 2}, idx, kPartItem, {}});
  }
  // Shapes must all be pushed before bounds are taken, since every shape is handled the same way.
  for (Shape& sh : shapes) sh.bounds = ProjectedBounds(cam, sh);

  SensorFrame f;
  f.disparity = cv::Mat(kDispRows, kDispCols, CV_8U, cv::Scalar(0));
  f.object_ids = cv::Mat(kDispRows, kDispCols, CV_32S, cv::Scalar(-1));
  cv::Mat parts(kDispRows, kDispCols, CV_8S, cv::Scalar(-1));
  // The same seed and frame index repeat the same noise and dropout, while each frame draws its
  // own.
  std::mt19937 rng(opt.seed * 2654435761u + static_cast<uint32_t>(frame_index) * 40503u + 7u);
  // The distribution needs a positive sigma, so 1.0 stands in when noise is off, and then no
  // sample is drawn from it.
  std::normal_distribution<double> noise(0.0, opt.noise_sigma > 0 ? opt.noise_sigma : 1.0);
  std::uniform_real_distribution<double> uni(0.0, 1.0);

  const RayCaster rays(cam);
  const cv::Point3d o = rays.origin;
  // Depth buffer: the walking surface first, then every shape over the pixels that can see it.
  // Scratch buffers are kept per thread: fresh large allocations every frame cost more in page
  // faults than the rendering itself.
  const Ground ground(e);
  // create reallocates only when size or type differ, so the buffers are reused across frames on a
  // thread.
  thread_local cv::Mat depth, gx, gy;
  depth.create(kDispRows, kDispCols, CV_64F);
  gx.create(kDispRows, kDispCols, CV_64F);
  gy.create(kDispRows, kDispCols, CV_64F);
  for (int v = 0; v < kDispRows; ++v) {
    double* row = depth.ptr<double>(v);
    double* rx = gx.ptr<double>(v);
    double* ry = gy.ptr<double>(v);
    for (int u = 0; u < kDispCols; ++u) {
      const cv::Point3d d = rays.Dir(u, v);
      // Where a ray misses the ground, depth is infinite and gx or gy non-finite, which
      // GroundTexture treats as no ground.
      row[u] = ground.Depth(o, d);
      rx[u] = o.x + row[u] * d.x;
      ry[u] = o.y + row[u] * d.y;
    }
  }
  for (size_t k = 0; k < shapes.size(); ++k) {
    const Shape& sh = shapes[k];
    for (int v = sh.bounds.y; v < sh.bounds.y + sh.bounds.height; ++v) {
      double* row = depth.ptr<double>(v);
      for (int u = sh.bounds.x; u < sh.bounds.x + sh.bounds.width; ++u) {
        const cv::Point3d d = rays.Dir(u, v);
        const double z =
            sh.kind == ShapeKind::Ellipsoid ? HitEllipsoid(sh, o, d) : HitBox(sh, o, d);
        // A strict less-than keeps the earlier shape on a tie; the winner's object and part are
        // recorded for the pixel.
        if (z < row[u]) {
          row[u] = z;
          f.object_ids.at<int32_t>(v, u) = sh.object;
          parts.at<int8_t>(v, u) = static_cast<int8_t>(sh.part);
        }
      }
    }
  }
  for (int v = 0; v < kDispRows; ++v) {
    const double* row = depth.ptr<double>(v);
    uint8_t* out = f.disparity.ptr<uint8_t>(v);
    // Columns left of disparity_range stay 0 even though they have depth. Dropout is applied after
    // noise and overrides it.
    for (int u = p.disparity_range; u < kDispCols; ++u) {
      if (!std::isfinite(row[u])) continue;
      double dv = cam.DisparityOfDepth(row[u]);
      if (opt.noise_sigma > 0) dv += noise(rng);
      if (opt.dropout > 0 && uni(rng) < opt.dropout) dv = 0;
      out[u] = static_cast<uint8_t>(QuantiseDisparity(dv));
    }
  }

  // Per object: head (item) pixels, whole-blob pixels, valid pixels.
  const size_t n = objects.size();
  // main counts head or item pixels, blob counts every part of the object, and valid counts main
  // pixels with non-zero disparity in the valid columns.
  std::vector<cv::Rect> main_box(n), blob_box(n);
  std::vector<int> main_all(n, 0), main_valid(n, 0), blob_all(n, 0);
  for (int v = 0; v < kDispRows; ++v) {
    for (int u = 0; u < kDispCols; ++u) {
      const int obj = f.object_ids.at<int32_t>(v, u);
      if (obj < 0) continue;
      const int part = parts.at<int8_t>(v, u);
      const cv::Rect px(u, v, 1, 1);
      // cv::Rect's | gives the union; an empty Rect starts from the first pixel.
      blob_box[obj] = blob_box[obj].empty() ? px : (blob_box[obj] | px);
      ++blob_all[obj];
      if (part == kPartHead || part == kPartItem) {
        main_box[obj] = main_box[obj].empty() ? px : (main_box[obj] | px);
        ++main_all[obj];
        if (u >= p.disparity_range && f.disparity.at<uint8_t>(v, u) > 0) ++main_valid[obj];
      }
    }
  }

  f.rgb = GroundTexture(e, gx, gy, t);
  std::vector<CnnBox> strollers, bags, bodies, heads, partial_bodies;
  for (size_t i = 0; i < n; ++i) {
    const FrameObject& ob = objects[i];
    const bool person = ob.item_kind < 0;
    const int min_px = person ? opt.min_head_pixels : opt.min_item_pixels;
    TruthObject tr;
    tr.id = ob.id;
    tr.cls = ob.cls;
    tr.world = {ob.x, ob.y, ob.top};
    tr.relative_height = ob.top - ob.ground;
    tr.pixels = main_valid[i];
    // Visibility uses valid pixels only, while the boxes below use main_all, so a head lost to
    // dropout still gets its boxes.
    tr.visible = main_valid[i] >= min_px;
    tr.disp_box = main_box[i];
    tr.measurable = person && tr.visible && HeadIsMeasurable(main_box[i], p.disparity_range);
    f.truth.push_back(tr);
    if (person) {
      // Every person's blob lies under a body box; without a head in sight the network is
      // unsure of it (see RenderOptions::partial_body_confidence).
      if (main_all[i] >= min_px) {
        // A head with enough pixels gives a head box and a body box over its whole blob, both at
        // full confidence. A person too small for either gets no box but keeps its truth record.
        heads.push_back(ColourBox(main_box[i], static_cast<int>(MarkerClass::Head), opt.confidence));
        bodies.push_back(ColourBox(blob_box[i], static_cast<int>(MarkerClass::Body), opt.confidence));
      } else if (blob_all[i] >= min_px) {
        partial_bodies.push_back(
            ColourBox(blob_box[i], static_cast<int>(MarkerClass::Body), opt.partial_body_confidence));
      }
    } else if (main_all[i] < min_px) {
      // An item with too few pixels gets no box, but its truth record is already pushed.
      continue;
    } else if (ob.item_kind == static_cast<int>(ItemKind::Bag)) {
      bags.push_back(ColourBox(main_box[i], static_cast<int>(MarkerClass::Luggage), opt.confidence));
    } else {
      strollers.push_back(
          ColourBox(main_box[i], static_cast<int>(MarkerClass::BabyStroller), opt.confidence));
    }
  }
  // Filled rectangle in the rendered BGR colour; cv::rectangle includes both corners.
  auto draw = [&f](const CnnBox& b, const ClassColour& c) {
    cv::rectangle(f.rgb, cv::Point(b.left, b.top), cv::Point(b.right, b.bottom),
                  cv::Scalar(c.rendered_bgr[0], c.rendered_bgr[1], c.rendered_bgr[2]), cv::FILLED);
  };
  // The least sure first, so that every other box shows over it; heads last, over their bodies.
  for (const CnnBox& b : partial_bodies) draw(b, kUnsureBodyColour);
  // Strollers, bags, bodies, heads: later lists draw over earlier ones, and f.boxes keeps that
  // order with partial bodies appended last.
  for (const auto* list : {&strollers, &bags, &bodies, &heads}) {
    for (const CnnBox& b : *list) {
      // ColourOf returns a class's first, sure colour, so unsure bodies are drawn with
      // kUnsureBodyColour above.
      draw(b, ColourOf(static_cast<MarkerClass>(b.type)));
      f.boxes.push_back(b);
    }
  }
  f.boxes.insert(f.boxes.end(), partial_bodies.begin(), partial_bodies.end());
  return f;
}

}  // namespace scene
}  // namespace palk
