/*
 * Free helpers for matching and box geometry, plus conversion of one frame's extraction records
 * into the tracker's input records. greedy_match works only on the flat cost list and its two
 * lengths. The box functions take [x_min, y_min, x_max, y_max] lists, with
 * get_intersection_over_union building on get_area and is_box. The two get_distance overloads
 * forward to shared core helpers, and no function keeps state between calls.
 */
#include "utils/Tessan/utils_tessan.h"

#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "core/saturate.h"
#include "core/utils.h"

namespace {

// The bound a cost must stay below to be chosen.
constexpr double kCostBound = 999;

bool is_box(const std::vector<double>& box) {
    return box.size() >= 4;
}

}  // namespace

std::vector<match_pair_t> greedy_match(int object_list1_length, int object_list2_length,
                                       const std::vector<double>& cost_list) {
    std::vector<match_pair_t> pairs;
    // The product is formed in 64 bits so that large lengths cannot overflow int and slip past the
    // size check; lengths 2 and 3 need exactly 6 costs.
    if (static_cast<long long>(object_list1_length) * object_list2_length != static_cast<long long>(cost_list.size())) {
        printf("cost length error: object_list1_length:%d, object_list2_length:%d, cost_list_length:%d\n",
               object_list1_length, object_list2_length, static_cast<int>(cost_list.size()));
        return pairs;
    }
    // Negative lengths are clamped to zero; they pass the size check only when their product
    // matches, e.g. -2 and -3 with six costs, and then yield no pairs at all.
    const size_t rows = static_cast<size_t>(std::max(object_list1_length, 0));
    const size_t cols = static_cast<size_t>(std::max(object_list2_length, 0));
    std::vector<bool> taken1(rows, false);
    std::vector<bool> taken2(cols, false);
    size_t free1 = rows;
    size_t free2 = cols;
    // With either side empty the loop never runs, which also keeps k / cols from dividing by zero
    // when cols is 0.
    while (free1 > 0 && free2 > 0 && !cost_list.empty()) {
        // choice starts one past the end as a not-found marker and best at 999, so only costs
        // strictly below 999 qualify; the strict < keeps the earliest entry on ties, and NaN is
        // never chosen. Each pass rescans the whole list.
        size_t choice = cost_list.size();
        double best = kCostBound;
        for (size_t k = 0; k < cost_list.size(); ++k) {
            const double cost = cost_list[k];
            // Only exactly -1 is skipped, so other negative costs are allowed and win as the
            // smallest. With 2 x 2 costs [5, 1, 2, 7] the first pass picks k=1, giving (0, 1); the
            // second skips row 0 and column 1 and picks k=2, giving (1, 0).
            if (cost == -1 || taken1[k / cols] || taken2[k % cols]) {
                continue;
            }
            if (cost < best) {
                best = cost;
                choice = k;
            }
        }
        if (choice == cost_list.size()) {
            break;
        }
        taken1[choice / cols] = true;
        taken2[choice % cols] = true;
        --free1;
        --free2;
        pairs.emplace_back(static_cast<int>(choice / cols), static_cast<int>(choice % cols));
    }
    for (size_t i = 0; i < rows; ++i) {
        if (!taken1[i]) {
            pairs.emplace_back(static_cast<int>(i), -1);
        }
    }
    for (size_t j = 0; j < cols; ++j) {
        if (!taken2[j]) {
            pairs.emplace_back(-1, static_cast<int>(j));
        }
    }
    return pairs;
}

double get_distance(const std::vector<cv::Mat>& appearance1, const std::vector<cv::Mat>& appearance2) {
    return get_appearance_distance(appearance1, appearance2);
}

double get_distance(cv::Point3d point1, cv::Point3d point2) {
    return get_point_distance(point1, point2);
}

double get_area(const std::vector<double>& bounding_box) {
    if (!is_box(bounding_box)) {
        return 0;
    }
    return (bounding_box[2] - bounding_box[0]) * (bounding_box[3] - bounding_box[1]);
}

double get_intersection_over_union(std::vector<double> bounding_box1, std::vector<double> bounding_box2) {
    if (!is_box(bounding_box1) || !is_box(bounding_box2)) {
        return 0;
    }
    const double area1 = get_area(bounding_box1);
    // Overlap width and height are clamped at 0, so disjoint boxes give 0. [0,0,4,4] against
    // [1,1,2,2] gives 1/16, but the reverse call divides by the small box's area 1 and gives 1.
    const double w = std::max(std::min(bounding_box1[2], bounding_box2[2]) - std::max(bounding_box1[0], bounding_box2[0]), 0.0);
    const double h = std::max(std::min(bounding_box1[3], bounding_box2[3]) - std::max(bounding_box1[1], bounding_box2[1]), 0.0);
    if (area1 == 0) {
        return 0;
    }
    return w * h / area1;
}

std::vector<double> get_bounding_box(const std::vector<cv::Point2d>& box) {
    std::vector<cv::Point> points;
    points.reserve(box.size());
    for (const cv::Point2d& p : box) {
        points.emplace_back(trunc_to_int(p.x), trunc_to_int(p.y));
    }
    // cv::boundingRect counts both end pixels: points (0.7, 0) and (3.2, 2) become (0, 0) and (3,
    // 2), a rect of width 4 and height 3, returned as [0, 0, 4, 3].
    const cv::Rect r = cv::boundingRect(points);
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.x) + r.width,
            static_cast<double>(r.y) + r.height};
}

std::vector<obj_extract_data_t> tessan_frame_detect_result_escalator(
    const std::vector<obj_extract_t>& tessan_frame_detect_list) {
    std::vector<obj_extract_data_t> list;
    list.reserve(tessan_frame_detect_list.size());
    for (const obj_extract_t& obj : tessan_frame_detect_list) {
        obj_extract_data_t data;
        data.label = obj.obj_extract_result.label;
        data.prob = obj.prefilter_result.prob;
        data.conf = obj.prefilter_result.prob;
        data.iou = 1.0;
        // Any source other than exactly "KDU1", including an empty one, becomes 2.
        data.source = obj.source == "KDU1" ? 1 : 2;
        data.rect = obj.obj_extract_result.rect;
        data.appearance = obj.obj_extract_result.appearance;
        data.image_location = obj.obj_extract_result.image_location;
        data.world_absolute_location = obj.obj_extract_result.world_absolute_location;
        data.world_relative_location = obj.obj_extract_result.world_relative_location;
        // box is four zeros, not the extraction's bbox.
        data.box = std::vector<double>(4, 0.0);
        list.push_back(data);
    }
    return list;
}
