/*
 * Implements the config lookups: find_member walks "config", the optional section and the key with
 * JsonCpp's find, which never inserts members, so a missing path reads as 0 and the documents stay
 * unchanged for concurrent readers.
 */
#include "core/config.h"

#include <cfloat>
#include <cstring>

#include "core/saturate.h"

namespace {

// The member in_key of an object, or null; never adds the member.
const Json::Value* find_member(const Json::Value* in_object, const char* in_key) {
    if (in_object == nullptr || !in_object->isObject() || in_key == nullptr) {
        return nullptr;
    }
    return in_object->find(in_key, in_key + std::strlen(in_key));
}

}  // namespace

double config_number(const Json::Value& in_doc, const char* in_section, const char* in_key) {
    const Json::Value* node = find_member(&in_doc, "config");
    if (in_section != nullptr) {
        node = find_member(node, in_section);
    }
    // A null from an earlier step passes through find_member, so a missing "config" or section
    // ends here as null.
    node = find_member(node, in_key);
    if (node == nullptr || !node->isNumeric()) {
        return 0;
    }
    return node->asDouble();
}

int config_number_int(const Json::Value& in_doc, const char* in_section, const char* in_key) {
    return trunc_to_int(config_number(in_doc, in_section, in_key));
}

float config_number_float(const Json::Value& in_doc, const char* in_section, const char* in_key) {
    const double value = config_number(in_doc, in_section, in_key);
    // Clamped before the cast because converting a double outside the float range is undefined;
    // e.g. 1e40 gives FLT_MAX.
    if (value > FLT_MAX) {
        return FLT_MAX;
    }
    if (value < -FLT_MAX) {
        return -FLT_MAX;
    }
    return static_cast<float>(value);
}
