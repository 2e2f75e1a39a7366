// Object extractor: heads found in the disparity foreground alone, and the shape
// features, boxes and reference pixels that every extraction step shares.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/saturate.h"
#include "core/utils.h"
#include "track/Tessan/ObjExtractor_Tessan.h"
#include "utils/Tessan/AxisTransform_Tessan.h"
#include "utils/Tessan/DispAnalysis_v2_Tessan.h"
#include "utils/Tessan/Region_Tessan.h"

namespace {

// Width over height of the minimum-area rectangle in single precision, -9999 for a
// rectangle without height.
double min_area_aspect_ratio(const std::vector<cv::Point>& contour) {
    cv::RotatedRect rect;
    opencv_min_area_rect(contour, rect);
    // A zero height gives -9999, which falls below any positive aspect threshold, so
    // contour_is_candidate_head then rejects the contour.
    if (rect.size.height == 0.0f) {
        return -9999.0;
    }
    // The division happens in float and is widened afterwards, so the result carries float
    // rounding: 1/3 comes back as 0.3333333432674408 rather than 0.3333333333333333.
    const float aspect = rect.size.width / rect.size.height;
    return static_cast<double>(aspect);
}

// Area of the contour polygon whatever the direction its points run in: fabs removes any sign the
// area takes from the orientation.
double unsigned_area(const std::vector<cv::Point>& contour) {
    double area = 0.0;
    opencv_contour_area(contour, area);
    return std::fabs(area);
}

}  // namespace

// Returns {x_min, y_min, x_max, y_max}, with the right and bottom edges taken one past the last
// pixel (x + width) and then clamped to the last column or row. The sums are formed in long long,
// so x + width cannot overflow int. Example: in a 640x480 image a rect at x 630 with width 20
// gives right 650, so x_max is 639; a rect at x -5 gives x_min 0.
std::vector<double> ObjExtractor::_get_bounding_box(const std::vector<cv::Point>& contour, const cv::Size& image_shape) {
    cv::Rect r;
    opencv_contour_bounding_rect(contour, r);
    const long long w = image_shape.width;
    const long long h = image_shape.height;
    const long long right = static_cast<long long>(r.x) + r.width;
    const long long bottom = static_cast<long long>(r.y) + r.height;
    const long long x_min = std::min(w - 1, std::max<long long>(0, r.x));
    const long long y_min = std::min(h - 1, std::max<long long>(0, r.y));
    // An edge at or left of column 0 becomes 1 before clamping, so a rect lying wholly off the
    // left or top still gives x_max or y_max 1 in any image at least two pixels wide.
    const long long x_max = std::min(w - 1, right > 0 ? right : 1);
    const long long y_max = std::min(h - 1, bottom > 0 ? bottom : 1);
    return {static_cast<double>(x_min), static_cast<double>(y_min), static_cast<double>(x_max),
            static_cast<double>(y_max)};
}

// Compresses the contour vertically by dividing each y by stretch_ratio through trunc_to_int, then
// returns 4*pi*area/perimeter^2 of the closed result. A circle scores 1 and a square pi/4, about
// 0.785; longer or more ragged shapes score less. Example: a 20x40 rectangle with stretch_ratio 2
// becomes 20x20 and scores about 0.785.
double ObjExtractor::contour_roundness(const std::vector<cv::Point>& contour, double stretch_ratio) {
    std::vector<cv::Point> stretched = contour;
    for (cv::Point& p : stretched) {
        p.y = trunc_to_int(p.y / stretch_ratio);
    }
    const double area = unsigned_area(stretched);
    // An empty contour skips arcLength and takes perimeter 0.
    const double perimeter = stretched.empty() ? 0.0 : cv::arcLength(stretched, true);
    // A zero perimeter (no points, or all points equal) returns 0 rather than dividing by zero.
    if (perimeter == 0.0) {
        return 0.0;
    }
    return 4.0 * M_PI * area / (perimeter * perimeter);
}

// Runs three tests in turn, each returning early on failure. The unsigned area must be at least
// m_disp_fore_area_threshold. The minimum-area aspect ratio must lie within [t, 1/t] for t =
// m_disp_fore_aspect_ratio_threshold. The roundness must be at least
// m_disp_fore_roundness_threshold. Example: with t 0.5 the ratio must lie in [0.5, 2], so a 30x10
// rectangle (3.0 or 0.33) is refused.
bool ObjExtractor::contour_is_candidate_head(const std::vector<cv::Point>& contour) const {
    if (unsigned_area(contour) < m_disp_fore_area_threshold) {
        return false;
    }
    const double aspect = min_area_aspect_ratio(contour);
    if (aspect < m_disp_fore_aspect_ratio_threshold || aspect > 1.0 / m_disp_fore_aspect_ratio_threshold) {
        return false;
    }
    return contour_roundness(contour, m_focal_stretch_ratio) >= m_disp_fore_roundness_threshold;
}

// Tests only the child's first point. pointPolygonTest without distance returns +1 inside, 0 on
// the border and -1 outside, so a child starting on or inside the parent counts even if its other
// points lie outside. An empty parent or child gives false.
bool ObjExtractor::contours_are_parents(const std::vector<cv::Point>& parent, const std::vector<cv::Point>& child) {
    if (parent.empty() || child.empty()) {
        return false;
    }
    return cv::pointPolygonTest(parent, cv::Point2f(child[0]), false) >= 0;
}

// True as soon as any listed contour starts inside or on this contour; an empty list gives false.
bool ObjExtractor::contour_has_candidate_child(const std::vector<cv::Point>& contour,
                                               const std::vector<std::vector<cv::Point>>& contour_list) {
    for (const std::vector<cv::Point>& candidate : contour_list) {
        if (contours_are_parents(contour, candidate)) {
            return true;
        }
    }
    return false;
}

// Fills contour_tree[level], for level 1 to fore_max_disp - 1, with the contours found in
// m_fore_disp after THRESH_TOZERO at that level, that is among pixels greater than the level;
// index 0 stays empty. Level 1 searches the whole image. Every higher level searches only the
// bounding box of each blob one level below and keeps the children lying within that blob, so a
// level with no blobs leaves every level above it empty. A non-positive fore_max_disp leaves the
// tree empty.
void ObjExtractor::get_disp_contour_tree(int fore_max_disp, contour_tree_t& contour_tree) {
    contour_tree.clear();
    if (fore_max_disp <= 0) {
        return;
    }
    // Sized so that levels 1 to fore_max_disp - 1 can be indexed directly.
    contour_tree.resize(fore_max_disp);
    // The blobs last found in a region (keyed by x, y, width, height) and their level,
    // and the values its pixels hold (read once per region, when first asked).
    struct RegionBlobs {
        int level = -1;
        std::vector<std::vector<cv::Point>> contours;
        bool values_read = false;
        std::vector<char> held;
    };
    // Reports whether the region holds a pixel equal to value, reading image_values_held only on
    // the first question for the region. An empty answer, or a value outside its range, counts as
    // held, which forces a fresh search.
    auto holds_value = [fore_max_disp](RegionBlobs& known, const cv::Mat& region, int value) {
        if (!known.values_read) {
            known.held = image_values_held(region, fore_max_disp);
            known.values_read = true;
        }
        return known.held.empty() || value < 0 || value >= static_cast<int>(known.held.size()) || known.held[value];
    };
    // One entry per distinct box, so parents sharing a box, or a box whose contours carry over
    // from the level below, are not searched twice.
    std::map<std::tuple<int, int, int, int>, RegionBlobs> region_blobs;
    for (int level = 1; level < fore_max_disp; ++level) {
        if (level == 1) {
            cv::Mat layer_image;
            // A failure at level 1 logs and returns, leaving every level empty.
            if (!opencv_threshold(m_fore_disp, layer_image, level, cv::THRESH_TOZERO)) {
                track_assert_impl_log("opencv_threshold(m_fore_disp, layer_image, i, cv::ThresholdTypes::THRESH_TOZERO)",
                                      __FILE__, __LINE__, true);
                return;
            }
            std::vector<std::vector<cv::Point>> layer_contours;
            if (!opencv_find_contours(layer_image, layer_contours)) {
                track_assert_impl_log("opencv_find_contours(layer_image, layer_contours)", __FILE__, __LINE__, true);
                return;
            }
            contour_tree[1] = layer_contours;
            continue;
        }
        // Each blob of the level below is a parent; its box limits the part of m_fore_disp
        // searched at this level.
        for (const std::vector<cv::Point>& parent : contour_tree[level - 1]) {
            const std::vector<double> bbox = _get_bounding_box(parent, m_disp_image.size());
            const cv::Rect rect = bbox_to_cv_rect(bbox);
            cv::Mat sub_image_item;
            // A box that cannot be cut from m_fore_disp gives this parent no children.
            if (!opencv_submat(m_fore_disp, rect, sub_image_item)) {
                continue;
            }
            // operator[] creates an entry with level -1 on the first visit of a box, which forces
            // a search.
            RegionBlobs& known = region_blobs[{rect.x, rect.y, rect.width, rect.height}];
            // The blobs above this level are those above the one below when no pixel of
            // the region holds this level's value: the search of the level below serves.
            if (!(known.level == level || (known.level == level - 1 && !holds_value(known, sub_image_item, level)))) {
                cv::Mat layer_image;
                if (!opencv_threshold(sub_image_item, layer_image, level, cv::THRESH_TOZERO)) {
                    track_assert_impl_log(
                        "opencv_threshold(sub_image_item, layer_image, i, cv::ThresholdTypes::THRESH_TOZERO)",
                        __FILE__, __LINE__, true);
                    // Marking the entry -1 makes the next parent with this box search again
                    // instead of using these contours.
                    known.level = -1;
                    continue;
                }
                // The offset moves the contours from box coordinates into image coordinates, the
                // frame the parent is in.
                if (!opencv_find_contours(layer_image, known.contours,
                                          cv::Point(static_cast<int>(bbox[0]), static_cast<int>(bbox[1])))) {
                    track_assert_impl_log(
                        "opencv_find_contours(layer_image, child_contours, cv::Point(bbox[0], bbox[1]))", __FILE__,
                        __LINE__, true);
                    known.level = -1;
                    continue;
                }
            }
            // Records that the entry's contours now stand for this level, whether searched or
            // carried over.
            known.level = level;
            // A box can also hold blobs of other parents; only those that
            // contour_is_within_contour places inside this parent are kept.
            for (const std::vector<cv::Point>& child : known.contours) {
                if (contour_is_within_contour(child, parent)) {
                    contour_tree[level].push_back(child);
                }
            }
        }
    }
}

// Fills object.disp_fore from the contour. The hash joins the clamped box with fore_type: box {10,
// 20, 50, 60} and type head give 10_20_50_60_fore_head_1.0.
void ObjExtractor::cal_fore_feature(const std::vector<cv::Point>& contour, obj_extract_t& object,
                                    const std::string& fore_type) {
    disp_fore_t& fore = object.disp_fore;
    fore.aspect_ratio = min_area_aspect_ratio(contour);
    fore.bbox = _get_bounding_box(contour, m_disp_image.size());
    char text[128];
    snprintf(text, sizeof(text), "%d_%d_%d_%d_fore_", static_cast<int>(fore.bbox[0]), static_cast<int>(fore.bbox[1]),
             static_cast<int>(fore.bbox[2]), static_cast<int>(fore.bbox[3]));
    fore.hash = std::string(text) + fore_type + "_1.0";
    fore.area = unsigned_area(contour);
    fore.roundness = contour_roundness(contour, m_focal_stretch_ratio);
    fore.contour = contour;
}

// Starts from object_extract_init(m_source), fills the foreground features, then copies their hash
// and box into the result together with label; the locations are left to cal_centroid_location.
obj_extract_t ObjExtractor::fore_candidate(const std::vector<cv::Point>& contour, const std::string& fore_type,
                                           int label) {
    obj_extract_t object = object_extract_init(m_source);
    cal_fore_feature(contour, object, fore_type);
    obj_extract_result_t& r = object.obj_extract_result;
    r.label = label;
    r.hash.fore_disp_hash = object.disp_fore.hash;
    r.bbox = object.disp_fore.bbox;
    return object;
}

// centroid_type 1 takes the tallest-contour centroid with border filtering inside the clamped box,
// and 2 the plain contour centroid. Any other value zeroes all four locations and returns. The
// disparity at the centroid becomes the image z, from which the world points are computed.
void ObjExtractor::cal_centroid_location(const std::vector<cv::Point>& contour, obj_extract_t& object,
                                         int centroid_type) {
    obj_extract_result_t& r = object.obj_extract_result;
    cv::Point c(0, 0);
    if (centroid_type == 1) {
        const std::vector<double> box = _get_bounding_box(contour, m_disp_image.size());
        c = m_disp_analysis_instance->get_tallest_contour_centroid_filter_border(m_disp_image, contour, box);
    } else if (centroid_type == 2) {
        c = m_disp_analysis_instance->get_contour_centroid(m_disp_image, contour);
    } else {
        r.image_location = cv::Point3d(0, 0, 0);
        r.world_absolute_location = cv::Point3d(0, 0, 0);
        r.world_relative_location = cv::Point3d(0, 0, 0);
        r.fusion_relative_location = cv::Point3d(0, 0, 0);
        return;
    }
    double d = 0.0;
    opencv_get_mat_point_double_value(m_disp_image, c, d);
    r.image_location = cv::Point3d(c.x, c.y, d);
    // get_relative_height makes the absolute world point relative; the fusion location starts
    // equal to the relative one.
    r.world_absolute_location = m_axis_transformer_instance->calc_world_point(r.image_location);
    r.world_relative_location = m_axis_transformer_instance->get_relative_height(r.world_absolute_location);
    r.fusion_relative_location = r.world_relative_location;
}

// Walks the disparity contour tree from the highest level down, accepting as heads the blobs that
// pass contour_is_candidate_head. A lower blob enclosing the start of an accepted one is skipped,
// so the larger blobs around an accepted top add nothing. Each head then gets a centroid, world
// location and status. Objects repeating an earlier image location are dropped.
void ObjExtractor::head_fore_extract(std::vector<obj_extract_t>& out_list) {
    if (m_fore_disp.empty()) {
        return;
    }
    double max_value = 0.0;
    cv::minMaxLoc(m_fore_disp, nullptr, &max_value);
    // The largest foreground disparity, truncated to int, bounds the levels: a maximum of 40.7
    // gives levels 1 to 39.
    const int fore_max_disp = static_cast<int>(max_value);
    contour_tree_t contour_tree;
    get_disp_contour_tree(fore_max_disp, contour_tree);
    const int top = fore_max_disp - 1;
    // A maximum under 2 leaves no level to walk and yields nothing.
    if (top < 1) {
        return;
    }
    std::vector<std::vector<cv::Point>> candidate_contour_list;
    // Blobs repeat from level to level where a hill does not change; the shape test of
    // the level above serves an equal contour again.
    std::vector<std::pair<const std::vector<cv::Point>*, bool>> tested_above;
    // The pointers refer into contour_tree, which does not change during the walk, so they stay
    // valid from level to level. tested collects this level's results and becomes tested_above
    // through the swap.
    std::vector<std::pair<const std::vector<cv::Point>*, bool>> tested;
    for (int level = top; level >= 1; --level) {
        tested.clear();
        for (const std::vector<cv::Point>& blob : contour_tree[level]) {
            // Skipping here keeps a blob that encloses an accepted head from being accepted as
            // well.
            if (contour_has_candidate_child(blob, candidate_contour_list)) {
                continue;
            }
            auto same = std::find_if(tested_above.begin(), tested_above.end(),
                                     [&blob](const std::pair<const std::vector<cv::Point>*, bool>& t) {
                                         return *t.first == blob;
                                     });
            // A contour equal point for point to one tested at the level above takes over that
            // verdict; any other runs the three shape tests.
            const bool head = same != tested_above.end() ? same->second : contour_is_candidate_head(blob);
            tested.emplace_back(&blob, head);
            if (head) {
                candidate_contour_list.push_back(blob);
            }
        }
        tested_above.swap(tested);
    }
    std::vector<cv::Point3d> unique_image_location_list;
    for (const std::vector<cv::Point>& blob : candidate_contour_list) {
        obj_extract_t object = fore_candidate(blob, "head", 1);
        obj_extract_result_t& r = object.obj_extract_result;
        cal_centroid_location(blob, object, 1);
        const cv::Point pixel(trunc_to_int(r.image_location.x), trunc_to_int(r.image_location.y));
        // The status is set by the first failing check, in this order: 1 centroid outside the
        // valid disparity range, 2 world point outside the detection range, 3 relative height
        // below threshold, 4 Haar feature below threshold. The Haar feature is computed only when
        // checks 1 to 3 pass. Objects passing all four keep the status object_extract_init gave
        // them, and failed objects are still output.
        if (!is_in_disparity_valid_range(pixel)) {
            r.obj_status = 1;
        } else if (!m_region_instance->is_in_detection_range(r.world_relative_location, "world")) {
            r.obj_status = 2;
        } else if (r.world_relative_location.z < m_disp_fore_relative_height_threshold) {
            r.obj_status = 3;
        } else {
            cal_haar_feature(r.bbox, object);
            if (r.haar.haar_feature < m_disp_fore_haar_feature_threshold) {
                r.obj_status = 4;
            }
        }
        // Duplicates are compared by exact image location, disparity included, so of two heads
        // with the same centroid only the one from the higher level, earlier in the list, is
        // output.
        if (std::find(unique_image_location_list.begin(), unique_image_location_list.end(), r.image_location) !=
            unique_image_location_list.end()) {
            continue;
        }
        unique_image_location_list.push_back(r.image_location);
        out_list.push_back(object);
    }
}
