/*
 * Wraps two configuration readers so that their failures come out in one form each. JSON values go
 * through config_member, which checks the node, and a convert helper that turns jsoncpp's
 * exceptions into std::runtime_error naming the key. Array readers add an array check and convert
 * each element the same way. YAML reads call the core wrappers inside handlers that print an
 * OpenCV exception and report false.
 */
#include "utils/Tessan/config_read.h"

#include <stdexcept>

#include "core/TrackLog.h"
#include "core/opencv_wrapper.h"

namespace {

// [[noreturn]] lets convert end its catch block without returning a value.
[[noreturn]] void refuse(const std::string& key, const std::string& why) {
    throw std::runtime_error("config value \"" + key + "\" " + why);
}

// Runs one jsoncpp conversion; its own exception becomes a refusal naming the key.
template <typename Convert>
auto convert(const std::string& key, const char* kind, Convert&& conversion) -> decltype(conversion()) {
    // The return type is whatever the conversion yields, so one helper serves int, double, bool
    // and text reads.
    try {
        return conversion();
    } catch (const Json::Exception& e) {
        refuse(key, std::string("cannot be read as ") + kind + ": " + e.what());
    }
}

// A missing key already throws in config_member, before the array test.
Json::Value checked_array(const Json::Value& parent, const std::string& key) {
    Json::Value node = config_member(parent, key);
    if (!node.isArray()) {
        refuse(key, "is not an array");
    }
    return node;
}

template <typename T, typename Read>
std::vector<T> read_array(const Json::Value& parent, const std::string& key, const char* kind, Read&& read) {
    const Json::Value node = checked_array(parent, key);
    std::vector<T> values;
    values.reserve(node.size());
    for (const Json::Value& element : node) {
        // Each element is converted with the list's key in the message, so an error names the list
        // but not the position.
        values.push_back(convert(key, kind, [&] { return read(element); }));
    }
    return values;
}

// Runs one read of the landed YAML readers with OpenCV's exceptions caught.
template <typename Read>
bool caught(Read&& read) {
    try {
        // Any cv::Exception from the reader becomes false, the same result a missing key gives.
        return read();
    } catch (const cv::Exception& e) {
        print_exception(e);
        return false;
    }
}

}  // namespace

Json::Value config_member(const Json::Value& parent, const std::string& key) {
    // A null parent is let through and gives a null node, so a missing section reaches check_node
    // and is reported as the member missing rather than refused here.
    if (!parent.isNull() && !parent.isObject()) {
        refuse(key, "is taken from a value that is not an object");
    }
    Json::Value node = parent.isNull() ? Json::Value() : parent[key];
    return JsonWrapper::check_node(node);
}

int config_int(const Json::Value& parent, const std::string& key) {
    const Json::Value node = config_member(parent, key);
    return convert(key, "an integer", [&] { return node.asInt(); });
}

double config_double(const Json::Value& parent, const std::string& key) {
    const Json::Value node = config_member(parent, key);
    return convert(key, "a number", [&] { return node.asDouble(); });
}

bool config_bool(const Json::Value& parent, const std::string& key) {
    const Json::Value node = config_member(parent, key);
    return convert(key, "a boolean", [&] { return node.asBool(); });
}

std::string config_string(const Json::Value& parent, const std::string& key) {
    const Json::Value node = config_member(parent, key);
    return convert(key, "a text", [&] { return node.asString(); });
}

std::vector<double> config_double_array(const Json::Value& parent, const std::string& key) {
    return read_array<double>(parent, key, "a list of numbers", [](const Json::Value& v) { return v.asDouble(); });
}

std::vector<int> config_int_array(const Json::Value& parent, const std::string& key) {
    return read_array<int>(parent, key, "a list of integers", [](const Json::Value& v) { return v.asInt(); });
}

bool tessan_open_config_file(const std::string& in_config_file_path, int flags, cv::FileStorage& out_config_file) {
    try {
        return opencv_open_config_file(in_config_file_path, flags, out_config_file);
    } catch (const cv::Exception& e) {
        print_exception(e);
        track_log("opencv_open_config_file failed, file path:%s\n", in_config_file_path.c_str());
        // release may itself throw; the storage is then replaced by a fresh unopened one, so this
        // path never hands back a half-open storage.
        try {
            out_config_file.release();
        } catch (const cv::Exception&) {
            out_config_file = cv::FileStorage();
        }
        return false;
    }
}

bool tessan_get_config_bool_value(const cv::FileStorage& in_storage, const std::string& in_key, bool& out_value) {
    return caught([&] { return opencv_get_config_bool_value(in_storage, in_key, out_value); });
}

bool tessan_get_config_int_value(const cv::FileStorage& in_storage, const std::string& in_key, int& out_value) {
    return caught([&] { return opencv_get_config_int_value(in_storage, in_key, out_value); });
}

bool tessan_get_config_double_value(const cv::FileStorage& in_storage, const std::string& in_key, double& out_value) {
    return caught([&] { return opencv_get_config_double_value(in_storage, in_key, out_value); });
}

bool tessan_get_config_float_value(const cv::FileStorage& in_storage, const std::string& in_key, float& out_value) {
    return caught([&] { return opencv_get_config_float_value(in_storage, in_key, out_value); });
}

bool tessan_get_config_string_value(const cv::FileStorage& in_storage, const std::string& in_key, char* out_value,
                                    int in_value_size) {
    return caught([&] { return opencv_get_config_string_value(in_storage, in_key, out_value, in_value_size); });
}

bool tessan_get_config_mat_value(const cv::FileStorage& in_storage, const std::string& in_key, cv::Mat& out_value) {
    // Read into a matrix of its own, so a read that fails half-way leaves the output as it was.
    cv::Mat value;
    if (!caught([&] { return opencv_get_config_mat_value(in_storage, in_key, value); })) {
        return false;
    }
    // Assigning a cv::Mat shares the buffer read into value rather than copying it.
    out_value = value;
    return true;
}
