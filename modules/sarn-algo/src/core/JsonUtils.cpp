/*
 * Converts detection and tracking records to and from jsoncpp values and reads JSON files.
 * Extraction records are written by one shared template and read back by checked readers. In those
 * readers null or missing values become zero, false or empty. Wrong types, integers outside the
 * int range and arrays longer than their limit raise std::runtime_error. The remaining writers are
 * one-way dumps of tracking results, event states, prefilter lists, histograms and plain vectors.
 * In the tracking dumps, each history is reduced to its latest entry.
 */
#include "core/JsonUtils.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"
#include "core/saturate.h"

namespace {

// ---- Checked reads of peer values ----

[[noreturn]] void refuse(const std::string& what) {
    // Every reader failure ends here as std::runtime_error naming the field, so one bad value
    // aborts the whole record or list being read. Callers of the json_to_* functions must catch
    // it.
    throw std::runtime_error(what);
}

// Null reads as 0 and booleans as 0 or 1. Integers must fit in int. Reals are cut toward zero and
// then range-checked. Strings, arrays and objects are refused.
int read_int(const Json::Value& v, const char* name) {
    switch (v.type()) {
    case Json::nullValue: return 0;
    case Json::booleanValue: return v.asBool() ? 1 : 0;
    case Json::intValue:
    case Json::uintValue:
        // An unsigned value above INT_MAX, e.g. 3000000000, fails isInt and is refused rather than
        // wrapped to a negative number.
        if (!v.isInt()) {
            refuse(std::string(name) + ": integer outside the int range");
        }
        return v.asInt();
    case Json::realValue: {
        // Whole numbers stored as reals drop their fraction toward zero.
        const double r = std::trunc(v.asDouble());
        // The negated form also refuses NaN, which fails both comparisons. For example, -3.7 reads
        // as -3, while 1e10 is refused.
        if (!(r >= static_cast<double>(INT_MIN) && r <= static_cast<double>(INT_MAX))) {
            refuse(std::string(name) + ": number outside the int range");
        }
        return static_cast<int>(r);
    }
    default: refuse(std::string(name) + ": not a number");
    }
}

// No range check is needed: every JSON number converts to double.
double read_double(const Json::Value& v, const char* name) {
    switch (v.type()) {
    case Json::nullValue: return 0.0;
    case Json::booleanValue: return v.asBool() ? 1.0 : 0.0;
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return v.asDouble();
    default: refuse(std::string(name) + ": not a number");
    }
}

bool read_bool(const Json::Value& v, const char* name) {
    switch (v.type()) {
    case Json::nullValue: return false;
    case Json::booleanValue: return v.asBool();
    case Json::intValue:
    case Json::uintValue:
    // Any non-zero number is true, so 0.5 reads as true and 0.0 as false.
    case Json::realValue: return v.asDouble() != 0.0;
    default: refuse(std::string(name) + ": not a boolean");
    }
}

// Only arrays and objects are refused; numbers and booleans are turned into text by asString
// instead of raising an error.
std::string read_string(const Json::Value& v, const char* name) {
    switch (v.type()) {
    case Json::nullValue: return std::string();
    case Json::arrayValue:
    case Json::objectValue: refuse(std::string(name) + ": not a string");
    default: return v.asString();
    }
}

// A member of an object (null when the object is null or lacks it).
const Json::Value& member(const Json::Value& node, const char* key) {
    // The static null outlives the call, so the returned reference stays valid for the caller.
    static const Json::Value null_value;
    if (node.isNull()) {
        return null_value;
    }
    if (!node.isObject()) {
        refuse(std::string(key) + ": parent is not an object");
    }
    // jsoncpp's const operator[] yields a null value for an absent key, so a missing member flows
    // into the readers as null and reads as zero or empty.
    return node[key];
}

// The number of elements of an array (0 for null).
Json::ArrayIndex array_size(const Json::Value& node, const char* name, unsigned limit) {
    // A null node counts as an empty list, so optional lists may be left out. The limit is checked
    // before any caller reserves memory for the elements.
    if (node.isNull()) {
        return 0;
    }
    if (!node.isArray()) {
        refuse(std::string(name) + ": not an array");
    }
    if (node.size() > limit) {
        refuse(std::string(name) + ": " + std::to_string(node.size()) + " elements, more than " +
               std::to_string(limit));
    }
    return node.size();
}

// Position i of an array (null when the array is null or shorter).
const Json::Value& element(const Json::Value& node, Json::ArrayIndex i, const char* name) {
    static const Json::Value null_value;
    if (node.isNull()) {
        return null_value;
    }
    if (!node.isArray()) {
        refuse(std::string(name) + ": not an array");
    }
    // An index past the end gives null, so short arrays are padded with zeros. For example, [4, 5]
    // read as a point becomes (4, 5, 0).
    return i < node.size() ? node[i] : null_value;
}

// Cap for lists whose length is not limited.
constexpr unsigned kUnlimited = UINT_MAX;

std::vector<cv::Point> read_points(const Json::Value& node, const char* name) {
    std::vector<cv::Point> points;
    const Json::ArrayIndex n = array_size(node, name, kMaxContourPoints);
    points.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        // Each entry must be an [x, y] pair: a null entry gives (0, 0), values past the second are
        // ignored, and any other non-array entry is refused.
        const Json::Value& pair = node[i];
        points.emplace_back(read_int(element(pair, 0, name), name), read_int(element(pair, 1, name), name));
    }
    return points;
}

std::vector<double> read_double_list(const Json::Value& node, const char* name) {
    std::vector<double> values;
    const Json::ArrayIndex n = array_size(node, name, kUnlimited);
    values.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        values.push_back(read_double(node[i], name));
    }
    return values;
}

// ---- Writers ----

Json::Value points_to_node(const std::vector<cv::Point>& points) {
    // Starting from an explicit array makes an empty list serialize as [] instead of null.
    // node[i][0] grows both array levels as needed.
    Json::Value node(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < points.size(); ++i) {
        node[i][0] = points[i].x;
        node[i][1] = points[i].y;
    }
    return node;
}

Json::Value doubles_to_node(const std::vector<double>& values) {
    Json::Value node(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
        node[i] = values[i];
    }
    return node;
}

// Positions 0 to 3 of a box, as far as the box holds them.
Json::Value box_to_node(const std::vector<double>& box) {
    Json::Value node(Json::arrayValue);
    // At most four values are written: a shorter box gives a shorter array, and values past the
    // fourth are dropped.
    for (Json::ArrayIndex i = 0; i < 4 && i < box.size(); ++i) {
        node[i] = box[i];
    }
    return node;
}

// Used for the prefilter dumps, which write box and bbox as integers, while extraction records
// write them as reals.
Json::Value int_box_to_node(const std::vector<double>& box) {
    Json::Value node(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < 4 && i < box.size(); ++i) {
        node[i] = trunc_to_int(box[i]);
    }
    return node;
}

Json::Value point2_node(const cv::Point2d& p) {
    Json::Value node(Json::arrayValue);
    node[0] = p.x;
    node[1] = p.y;
    return node;
}

// The item object of one extraction record; shared by both record families.
template <typename Record>
Json::Value extract_record_to_json(const Record& r) {
    // Both obj_extract_t and obj_extract_tessan_t pass through here, so both must have every
    // member named below. The keys must match json_to_obj_extract_t for records to read back.
    Json::Value node;
    node["id"] = r.id;
    node["matched"] = r.matched;
    node["source"] = r.source;

    Json::Value& pr = node["prefilter_result"];
    pr["box"] = box_to_node(r.prefilter_result.box);
    pr["label"] = r.prefilter_result.label;
    pr["prob"] = r.prefilter_result.prob;
    pr["prefilter_status"] = r.prefilter_result.prefilter_status;
    pr["undistortbox"] = points_to_node(r.prefilter_result.undistortbox);
    pr["area"] = r.prefilter_result.area;
    pr["hash"] = r.prefilter_result.hash;
    // The bbox is written as reals here but read back with read_int, so a value of 3.9 returns as
    // 3.
    pr["bbox"] = box_to_node(r.prefilter_result.bbox);

    Json::Value& df = node["disp_fore"];
    df["contour"] = points_to_node(r.disp_fore.contour);
    df["area"] = r.disp_fore.area;
    df["bbox"] = doubles_to_node(r.disp_fore.bbox);
    df["aspect_ratio"] = r.disp_fore.aspect_ratio;
    df["roundness"] = r.disp_fore.roundness;
    df["hash"] = r.disp_fore.hash;

    const auto& er = r.obj_extract_result;
    Json::Value& oe = node["obj_extract_result"];
    oe["label"] = er.label;
    oe["hash"]["cnn_head_hash"] = er.hash.cnn_head_hash;
    oe["hash"]["cnn_body_hash"] = er.hash.cnn_body_hash;
    oe["hash"]["fore_disp_hash"] = er.hash.fore_disp_hash;
    oe["obj_status"] = er.obj_status;
    // These lists are written whole, unlike the prefilter boxes, which are capped at four values.
    oe["bbox"] = doubles_to_node(er.bbox);
    oe["image_location"] = point3to_node(er.image_location);
    oe["world_absolute_location"] = point3to_node(er.world_absolute_location);
    oe["world_relative_location"] = point3to_node(er.world_relative_location);
    oe["fusion_relative_location"] = point3to_node(er.fusion_relative_location);
    oe["rect"]["x_min"] = er.rect.x_min;
    oe["rect"]["y_min"] = er.rect.y_min;
    oe["rect"]["x_max"] = er.rect.x_max;
    oe["rect"]["y_max"] = er.rect.y_max;
    oe["disp_fore_ratio"] = er.disp_fore_ratio;
    // Through appearance_to_node, an empty appearance is written as five rows of eight zeros.
    oe["appearance"] = appearance_to_node(er.appearance);
    oe["haar"]["haar_bbox"] = doubles_to_node(er.haar.haar_bbox);
    oe["haar"]["haar_feature_list"] = doubles_to_node(er.haar.haar_feature_list);
    oe["haar"]["haar_feature"] = er.haar.haar_feature;
    return node;
}

template <typename Prefilter>
Json::Value prefilter_to_json(const Prefilter& p) {
    Json::Value node;
    node["box"] = int_box_to_node(p.box);
    node["label"] = p.label;
    node["prob"] = p.prob;
    node["prefilter_status"] = p.prefilter_status;
    node["undistortbox"] = points_to_node(p.undistortbox);
    node["area"] = p.area;
    node["hash"] = p.hash;
    node["bbox"] = int_box_to_node(p.bbox);
    return node;
}

// Histogram rows; `expression` names the failed read in the soft assertion.
Json::Value histogram_rows(const std::vector<cv::Mat>& list, const char* expression) {
    // Each row reads rows 0 to 7 of column 0 of its matrix. On a failed read the soft assertion is
    // logged, and the shorter row is still appended.
    Json::Value node(Json::arrayValue);
    for (size_t i = 0; i < list.size(); ++i) {
        Json::Value row;
        for (int j = 0; j < 8; ++j) {
            double hist_value = 0;
            if (!opencv_get_mat_point_double_value(list[i], cv::Point(0, j), hist_value)) {
                track_assert_impl_log(expression, __FILE__, __LINE__, true);
                break;
            }
            row.append(hist_value);
        }
        node.append(row);
    }
    return node;
}

template <typename T>
const T* last_of(const std::vector<T>& history) {
    // Returns null for an empty history, which lets the last_* helpers write JSON null instead of
    // a made-up default.
    return history.empty() ? nullptr : &history.back();
}

Json::Value last_double(const std::vector<double>& history) {
    const double* v = last_of(history);
    return v ? Json::Value(*v) : Json::Value();
}

Json::Value last_int(const std::vector<int>& history) {
    const int* v = last_of(history);
    return v ? Json::Value(*v) : Json::Value();
}

Json::Value last_point2(const std::vector<cv::Point2d>& history) {
    const cv::Point2d* v = last_of(history);
    return v ? point2_node(*v) : Json::Value();
}

Json::Value last_point3(const std::vector<cv::Point3d>& history) {
    const cv::Point3d* v = last_of(history);
    return v ? point3to_node(*v) : Json::Value();
}

}  // namespace

// ---- Extraction records ----

Json::Value obj_extract_t_to_json(const obj_extract_t& in_obj) {
    return extract_record_to_json(in_obj);
}

Json::Value obj_extract_result_to_json(const std::vector<obj_extract_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const obj_extract_t& obj : in_list) {
        node.append(obj_extract_t_to_json(obj));
    }
    return node;
}

Json::Value obj_extract_result_to_json(const std::vector<obj_extract_tessan_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const obj_extract_tessan_t& obj : in_list) {
        node.append(extract_record_to_json(obj));
    }
    return node;
}

obj_extract_t json_to_obj_extract_t(const Json::Value& in_node) {
    // A null node is accepted and gives a record whose fields are all zero, false or empty; any
    // other non-object is refused.
    if (!in_node.isNull() && !in_node.isObject()) {
        refuse("extraction record: not an object");
    }
    obj_extract_t r;
    r.id = read_int(member(in_node, "id"), "id");
    r.matched = read_bool(member(in_node, "matched"), "matched");
    r.source = read_string(member(in_node, "source"), "source");

    const Json::Value& pr = member(in_node, "prefilter_result");
    const Json::Value& box = member(pr, "box");
    // Exactly four values are read. Missing ones become 0 and extra ones are ignored, e.g. [1, 2]
    // gives [1, 2, 0, 0].
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        r.prefilter_result.box.push_back(read_double(element(box, i, "box"), "box"));
    }
    r.prefilter_result.label = read_int(member(pr, "label"), "label");
    r.prefilter_result.prob = read_double(member(pr, "prob"), "prob");
    r.prefilter_result.prefilter_status = read_int(member(pr, "prefilter_status"), "prefilter_status");
    r.prefilter_result.undistortbox = read_points(member(pr, "undistortbox"), "undistortbox");
    r.prefilter_result.area = read_int(member(pr, "area"), "area");
    r.prefilter_result.hash = read_string(member(pr, "hash"), "hash");
    const Json::Value& bbox = member(pr, "bbox");
    for (Json::ArrayIndex i = 0; i < 4; ++i) {
        // Read as integers and cut toward zero, e.g. 7.8 gives 7, even though the writer stores
        // reals.
        r.prefilter_result.bbox.push_back(read_int(element(bbox, i, "bbox"), "bbox"));
    }

    const Json::Value& df = member(in_node, "disp_fore");
    r.disp_fore.contour = read_points(member(df, "contour"), "contour");
    r.disp_fore.area = read_int(member(df, "area"), "area");
    // Unlike the prefilter boxes, this bbox keeps whatever length the array has, including none.
    r.disp_fore.bbox = read_double_list(member(df, "bbox"), "bbox");
    r.disp_fore.aspect_ratio = read_double(member(df, "aspect_ratio"), "aspect_ratio");
    r.disp_fore.roundness = read_double(member(df, "roundness"), "roundness");
    r.disp_fore.hash = read_string(member(df, "hash"), "hash");

    const Json::Value& oe = member(in_node, "obj_extract_result");
    obj_extract_result_t& er = r.obj_extract_result;
    er.label = read_int(member(oe, "label"), "label");
    const Json::Value& hash = member(oe, "hash");
    er.hash.cnn_head_hash = read_string(member(hash, "cnn_head_hash"), "cnn_head_hash");
    er.hash.cnn_body_hash = read_string(member(hash, "cnn_body_hash"), "cnn_body_hash");
    er.hash.fore_disp_hash = read_string(member(hash, "fore_disp_hash"), "fore_disp_hash");
    er.obj_status = read_int(member(oe, "obj_status"), "obj_status");
    er.bbox = read_double_list(member(oe, "bbox"), "bbox");
    // A missing location reads as (0, 0, 0), since nodeto_point3 pads with zeros.
    er.image_location = nodeto_point3(member(oe, "image_location"));
    er.world_absolute_location = nodeto_point3(member(oe, "world_absolute_location"));
    er.world_relative_location = nodeto_point3(member(oe, "world_relative_location"));
    er.fusion_relative_location = nodeto_point3(member(oe, "fusion_relative_location"));
    const Json::Value& rect = member(oe, "rect");
    er.rect.x_min = read_int(member(rect, "x_min"), "x_min");
    er.rect.y_min = read_int(member(rect, "y_min"), "y_min");
    er.rect.x_max = read_int(member(rect, "x_max"), "x_max");
    er.rect.y_max = read_int(member(rect, "y_max"), "y_max");
    er.disp_fore_ratio = read_double(member(oe, "disp_fore_ratio"), "disp_fore_ratio");
    // The five zero rows written for an empty appearance come back as five zero histograms, not as
    // an empty list.
    er.appearance = nodeto_appearance(member(oe, "appearance"));
    const Json::Value& haar = member(oe, "haar");
    er.haar.haar_bbox = read_double_list(member(haar, "haar_bbox"), "haar_bbox");
    er.haar.haar_feature_list = read_double_list(member(haar, "haar_feature_list"), "haar_feature_list");
    er.haar.haar_feature = read_double(member(haar, "haar_feature"), "haar_feature");
    return r;
}

std::vector<obj_extract_t> json_to_obj_extract_result(const Json::Value& in_node) {
    std::vector<obj_extract_t> list;
    // A null node gives an empty list. A failure in any element throws, so no partial list is
    // returned.
    const Json::ArrayIndex n = array_size(in_node, "extraction list", kMaxExtractObjects);
    list.reserve(n);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        list.push_back(json_to_obj_extract_t(in_node[i]));
    }
    return list;
}

Json::Value appearance_to_node(const std::vector<cv::Mat>& in_appearance) {
    // An empty appearance is replaced by a fixed 5 x 8 grid of zeros.
    if (in_appearance.empty()) {
        Json::Value node(Json::arrayValue);
        for (int i = 0; i < 5; ++i) {
            Json::Value row(Json::arrayValue);
            for (int j = 0; j < 8; ++j) {
                row.append(0);
            }
            node.append(row);
        }
        return node;
    }
    return histogram_rows(in_appearance, "opencv_get_mat_point_double_value(appeanrace[i], cv::Point(0, j), hist_value)");
}

std::vector<cv::Mat> nodeto_appearance(const Json::Value& in_node) {
    std::vector<cv::Mat> list;
    const Json::ArrayIndex n = array_size(in_node, "appearance", kMaxAppearanceRows);
    for (Json::ArrayIndex i = 0; i < n; ++i) {
        // Each row becomes an 8 x 1 CV_64FC1 matrix, the layout histogram_rows reads. Missing
        // values are 0 and values past the eighth are ignored.
        cv::Mat histogram(8, 1, CV_64FC1);
        for (Json::ArrayIndex j = 0; j < 8; ++j) {
            histogram.at<double>(static_cast<int>(j), 0) = read_double(element(in_node[i], j, "appearance"), "appearance");
        }
        list.push_back(histogram);
    }
    return list;
}

Json::Value point3to_node(const cv::Point3d& in_point) {
    Json::Value node(Json::arrayValue);
    node[0] = in_point.x;
    node[1] = in_point.y;
    node[2] = in_point.z;
    return node;
}

// Only the first three entries are read. A null node gives the origin, and a non-array node is
// refused.
cv::Point3d nodeto_point3(Json::Value in_node) {
    cv::Point3d p(0, 0, 0);
    p.x = read_double(element(in_node, 0, "point"), "point");
    p.y = read_double(element(in_node, 1, "point"), "point");
    p.z = read_double(element(in_node, 2, "point"), "point");
    return p;
}

// The box is taken as [x_min, y_min, x_max, y_max], with each difference computed before
// truncation. For example, [10.7, 5, 30.2, 25] gives Rect(10, 5, 19, 20).
cv::Rect bbox_to_cv_rect(const std::vector<double>& in_bbox) {
    // With fewer than four values the soft assertion is logged and an empty Rect is returned.
    if (!TRACK_ASSERT_LOG(in_bbox.size() >= 4)) {
        return cv::Rect();
    }
    return cv::Rect(trunc_to_int(in_bbox[0]), trunc_to_int(in_bbox[1]), trunc_to_int(in_bbox[2] - in_bbox[0]),
                    trunc_to_int(in_bbox[3] - in_bbox[1]));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool read_json_file(const std::string& in_file_path, Json::Value& out_root) {
    std::ifstream file(in_file_path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        std::cout << "Error opening file, file path: " << in_file_path << std::endl;
        return false;
    }
    bool parsed = false;
    try {
        Json::Reader reader;
        parsed = reader.parse(file, out_root, true);
    } catch (const std::exception&) {
        parsed = false;  // nesting beyond the reader's limit
    }
    // A parse error and a caught exception produce the same message and the same false result.
    if (!parsed) {
        std::cout << "Error parsing json, file path: " << in_file_path << std::endl;
    }
    file.close();
    return parsed;
}
#pragma GCC diagnostic pop

// Appends to out_vec without clearing it, so earlier contents stay in front. Unlike the checked
// readers, conversions are left to asDouble, with no field name attached to a failure.
void json_array_2_double_vector(const Json::Value& in_array, std::vector<double>& out_vec) {
    out_vec.reserve(in_array.size());
    for (Json::Value::const_iterator it = in_array.begin(); it != in_array.end(); ++it) {
        out_vec.push_back(it->asDouble());
    }
}

// Same as the double version, but each element goes through asInt.
void json_array_2_int_vector(const Json::Value& in_array, std::vector<int>& out_vec) {
    out_vec.reserve(in_array.size());
    for (Json::Value::const_iterator it = in_array.begin(); it != in_array.end(); ++it) {
        out_vec.push_back(it->asInt());
    }
}

// ---- Debug dumps ----

Json::Value obj_extract_data_to_json_node(const obj_extract_data_t& in_data) {
    Json::Value node;
    node["hash"] = in_data.hash;
    node["id"] = in_data.id;
    node["box"] = box_to_node(in_data.box);
    node["label"] = in_data.label;
    node["prob"] = in_data.prob;
    Json::Value undistortbox(Json::arrayValue);
    // These points are written as [x, y] reals, unlike the integer pairs of the extraction
    // records.
    for (const cv::Point2d& p : in_data.undistortbox) {
        undistortbox.append(point2_node(p));
    }
    node["undistortbox"] = undistortbox;
    node["bounding_box"] = box_to_node(in_data.bounding_box);
    node["area"] = in_data.area;
    node["prefilter_status"] = in_data.prefilter_status;
    node["obj_status"] = in_data.obj_status;
    node["source"] = in_data.source;
    node["iou"] = in_data.iou;
    node["conf"] = in_data.conf;
    node["appearance"] = appearance_to_node(in_data.appearance);
    node["haar_feature"] = in_data.haar_feature;
    node["image_location"] = point3to_node(in_data.image_location);
    node["world_absolute_location"] = point3to_node(in_data.world_absolute_location);
    node["world_relative_location"] = point3to_node(in_data.world_relative_location);
    node["fusion_relative_location"] = point3to_node(in_data.fusion_relative_location);
    node["undistortbox_center"] = point2_node(in_data.undistortbox_center);
    return node;
}

// One item per track. Each history gives only its latest entry, and an empty history is written as
// null.
Json::Value obj_tracking_result_to_json_node(const std::vector<obj_tracking_result_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const obj_tracking_result_t& line : in_list) {
        Json::Value item;
        item["BASE"]["id"] = line.BASE.id;
        item["BASE"]["label"] = line.BASE.label;
        item["BASE"]["length"]["valid"] = line.BASE.length.valid;
        item["BASE"]["appear_time"]["kdu_1_sequence"] = line.BASE.appear_time.kdu_1_sequence;
        item["BASE"]["appear_time"]["kdu_2_sequence"] = line.BASE.appear_time.kdu_2_sequence;

        const obj_tracking_feature_t& f = line.FEATURE;
        Json::Value& feature = item["FEATURE"];
        feature["conf"]["scale"] = last_double(f.conf.scale);
        feature["conf"]["val"] = last_double(f.conf.val);
        feature["conf"]["stable"] = last_double(f.conf.stable);
        // Only the latest appearance of the history is written; an empty history becomes null
        // rather than the zero grid.
        feature["appearance"] = f.appearance.empty() ? Json::Value() : appearance_to_node(f.appearance.back());
        feature["location"]["kf_corr"] = last_point2(f.location.kf_corr);
        feature["location"]["kf_pred"] = last_point2(f.location.kf_pred);
        feature["location"]["world_rel"] = last_point3(f.location.world_rel);
        feature["location"]["world_abs"] = last_point3(f.location.world_abs);
        feature["height"]["val"] = last_double(f.height.val);
        feature["height"]["stable"] = last_double(f.height.stable);
        feature["height"]["raw"] = last_double(f.height.raw);
        feature["speed"]["rel"] = last_point3(f.speed.rel);
        feature["speed"]["abs"] = last_point3(f.speed.abs);
        feature["speed"]["raw"] = last_point3(f.speed.raw);
        // This vector is written whole, not reduced to its last entry like the histories around
        // it.
        feature["speed"]["rel_int"] = doubles_to_node(f.speed.rel_int);
        feature["object_tracked"] = last_int(f.object_tracked);
        feature["source"] = last_int(f.source);
        feature["loss_target_cnt"] = f.loss_target_cnt;
        feature["match_range_level"] = last_int(f.match_range_level);
        feature["tracking_type"] = last_int(f.tracking_type);

        const obj_event_post_process_t& pp = line.EVENT.POST_PROCESS;
        Json::Value& post = item["EVENT"]["POST_PROCESS"];
        post["enable"] = pp.enable;
        post["height"]["raw"] = last_double(pp.height.raw);
        post["height"]["val"] = last_double(pp.height.val);
        post["height"]["stable"] = last_double(pp.height.stable);
        node.append(item);
    }
    return node;
}

namespace {

// Shared by the falldown and head-count dumps. Both record types need these members, and
// head-count items also place them under the "FALLDOWN" key.
template <typename Specific>
Json::Value event_specific_node(const Specific& s) {
    Json::Value item;
    item["BASE"]["id"] = s.id;
    Json::Value& f = item["FALLDOWN"];
    f["conf"]["raw"] = s.conf_raw;
    f["conf"]["mean"] = s.conf_mean;
    f["enable"] = s.enable;
    f["occurrence_times"] = s.occurrence_times;
    f["event"] = s.event;
    f["event_last_time"] = s.event_last_time;
    return item;
}

}  // namespace

Json::Value falldown_specific_list_to_json_node(const std::vector<falldown_specific_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const falldown_specific_t& s : in_list) {
        Json::Value item = event_specific_node(s);
        // Falldown items add these two flags on top of the shared fields.
        item["FALLDOWN"]["in_babystroller_region"] = s.in_babystroller_region;
        item["FALLDOWN"]["in_falldown_history"] = s.in_falldown_history;
        node.append(item);
    }
    return node;
}

Json::Value head_count_specific_list_to_json_node(const std::vector<head_count_specific_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const head_count_specific_t& s : in_list) {
        node.append(event_specific_node(s));
    }
    return node;
}

Json::Value cnn_prefilter_result_to_json(const std::vector<cnn_prefilter_result_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const cnn_prefilter_result_t& p : in_list) {
        node.append(prefilter_to_json(p));
    }
    return node;
}

Json::Value cnn_prefilter_result_tessan_to_json(const std::vector<cnn_prefilter_result_tessan_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const cnn_prefilter_result_tessan_t& p : in_list) {
        node.append(prefilter_to_json(p));
    }
    return node;
}

Json::Value double_vector_to_node(const std::vector<double>& in_vec) {
    return doubles_to_node(in_vec);
}

Json::Value int_vector_to_node(const std::vector<int>& in_vec) {
    Json::Value node(Json::arrayValue);
    for (int v : in_vec) {
        node.append(v);
    }
    return node;
}

// Gives the same output as double_vector_to_node.
Json::Value fusion_cost_t_to_json(const std::vector<double>& in_vec) {
    return doubles_to_node(in_vec);
}

Json::Value double_vector_to_json_node(const std::vector<double>& in_vec) {
    return fusion_cost_t_to_json(in_vec);
}

// For example, [[1], [], [2]] gives [[1], null, [2]], because writing index 2 grows the outer
// array. A trailing empty vector leaves no element, so [[1], []] gives [[1]].
Json::Value double_2d_vector_to_node(const std::vector<std::vector<double>>& in_vec) {
    // Element i position j is inner vector i value j: an empty inner vector makes no
    // element of its own.
    Json::Value node(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < in_vec.size(); ++i) {
        for (Json::ArrayIndex j = 0; j < in_vec[i].size(); ++j) {
            node[i][j] = in_vec[i][j];
        }
    }
    return node;
}

Json::Value appearance_list_to_node(const std::vector<std::vector<cv::Mat>>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const std::vector<cv::Mat>& appearance : in_list) {
        node.append(appearance_to_node(appearance));
    }
    return node;
}

// Uses the same keys as the hash object inside extraction records.
Json::Value hash_to_node(const obj_extract_hash_t& in_hash) {
    Json::Value node;
    node["cnn_head_hash"] = in_hash.cnn_head_hash;
    node["cnn_body_hash"] = in_hash.cnn_body_hash;
    node["fore_disp_hash"] = in_hash.fore_disp_hash;
    return node;
}

Json::Value hash_list_to_node(const std::vector<obj_extract_hash_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const obj_extract_hash_t& hash : in_list) {
        node.append(hash_to_node(hash));
    }
    return node;
}

Json::Value rect_to_node(const obj_extract_rect_t& in_rect) {
    Json::Value node;
    node["x_min"] = in_rect.x_min;
    node["y_min"] = in_rect.y_min;
    node["x_max"] = in_rect.x_max;
    node["y_max"] = in_rect.y_max;
    return node;
}

Json::Value rect_list_to_node(const std::vector<obj_extract_rect_t>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const obj_extract_rect_t& rect : in_list) {
        node.append(rect_to_node(rect));
    }
    return node;
}

// Each point is written as an [x, y, z] array of reals.
Json::Value point_3d_list_to_json_node(const std::vector<cv::Point3d>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const cv::Point3d& p : in_list) {
        node.append(point3to_node(p));
    }
    return node;
}

Json::Value string_vector_to_json_node(const std::vector<std::string>& in_list) {
    Json::Value node(Json::arrayValue);
    for (const std::string& s : in_list) {
        node.append(s);
    }
    return node;
}
