/*
 * Turns detector records, contours, points, rectangles, Haar features and appearance histograms
 * into JsonCpp values for test and debug dumps. Each function builds a fresh value from its
 * argument alone and shares no state. Most create their array with Json::arrayValue, so an empty
 * input gives []; contour_to_node starts from a null value that append turns into an array.
 */
#include "core/TestUtils.h"

#include "core/JsonUtils.h"
#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/utils.h"

Json::Value contour_to_node(const std::vector<cv::Point>& in_contour) {
    Json::Value node;
    for (const cv::Point& p : in_contour) {
        Json::Value point;
        point["x"] = p.x;
        point["y"] = p.y;
        node.append(point);
    }
    return node;
}

Json::Value contour_to_node_v2(const std::vector<cv::Point>& in_contour) {
    Json::Value node(Json::arrayValue);
    for (const cv::Point& p : in_contour) {
        Json::Value pair(Json::arrayValue);
        pair.append(p.x);
        pair.append(p.y);
        node.append(pair);
    }
    return node;
}

Json::Value contour_to_node_2d(const std::vector<cv::Point2d>& in_contour) {
    Json::Value node(Json::arrayValue);
    for (const cv::Point2d& p : in_contour) {
        Json::Value point;
        point["x"] = p.x;
        point["y"] = p.y;
        node.append(point);
    }
    return node;
}

Json::Value box_of_cnn_object(const cnn_object_t& in_cnn_object) {
    Json::Value node(Json::arrayValue);
    node.append(in_cnn_object.left);
    node.append(in_cnn_object.top);
    node.append(in_cnn_object.right);
    node.append(in_cnn_object.bottom);
    return node;
}

Json::Value inner_cnn_object_to_json_prefilter(const inner_cnn_object_t& in_cnn_object) {
    Json::Value node;
    // "box" is the raw detection box of origin_object, "undistortbox" the object's own contour as
    // [x, y] pairs, and the prefilter status is written as its integer value.
    node["hash"] = hash_of_cnn_object(in_cnn_object.origin_object);
    node["label"] = cnn_type_to_string(in_cnn_object.type);
    node["prob"] = in_cnn_object.prob;
    node["box"] = box_of_cnn_object(in_cnn_object.origin_object);
    node["undistortbox"] = contour_to_node_v2(in_cnn_object.contour);
    node["prefilter_status_single"] = static_cast<int>(in_cnn_object.prefilter_status);
    node["area"] = in_cnn_object.area;
    return node;
}

Json::Value point2to_node(const cv::Point2d& in_point) {
    Json::Value node(Json::arrayValue);
    node.append(in_point.x);
    node.append(in_point.y);
    return node;
}

Json::Value point3to_node_v2(const cv::Point3d& in_point) {
    // Forwards to point3to_node, so both names give the same node.
    return point3to_node(in_point);
}

Json::Value rect_to_json_node(const cv::Rect& in_rect) {
    Json::Value node(Json::arrayValue);
    node.append(in_rect.x);
    node.append(in_rect.y);
    // Widened to Int64 before adding, so x + width is computed without int overflow; e.g. x =
    // 2147483000 and width = 1000 give 2147484000.
    node.append(static_cast<Json::Int64>(in_rect.x) + in_rect.width);
    node.append(static_cast<Json::Int64>(in_rect.y) + in_rect.height);
    return node;
}

Json::Value haar_feature_to_node(const cnn_haar_feature_t& in_haar_feature) {
    Json::Value node(Json::arrayValue);
    node.append(in_haar_feature.haar_feature1);
    node.append(in_haar_feature.haar_feature2);
    node.append(in_haar_feature.haar_feature3);
    return node;
}

Json::Value test_util_appearance_to_node(const std::vector<cv::Mat>& in_appearance_list) {
    Json::Value node(Json::arrayValue);
    for (size_t i = 0; i < in_appearance_list.size(); ++i) {
        Json::Value row;
        // Reads rows 0 to 7 of column 0 of each matrix as doubles, one JSON row per matrix.
        for (int j = 0; j < 8; ++j) {
            double hist_value = 0;
            if (!opencv_get_mat_point_double_value(in_appearance_list[i], cv::Point(0, j), hist_value)) {
                track_assert_impl_log("opencv_get_mat_point_double_value(appeanrace_list[i], cv::Point(0, j), hist_value)",
                                      __FILE__, __LINE__, true);
                // A failed read logs the failure and ends this row early; the row is still
                // appended with the values read so far, and the next matrix is tried.
                break;
            }
            row.append(hist_value);
        }
        node.append(row);
    }
    return node;
}
