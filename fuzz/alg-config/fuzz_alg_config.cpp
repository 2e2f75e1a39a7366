// Sets the tracker up (TessanTracker::init, one sensor) over a generated algorithm root
// (its rectification maps made small, fuzz/common/small_axis_files.h) whose
// alg_config.json has numbers an input replaces: every number of the file, in the
// order of a walk of its tree, can be given a boundary value (0, -1, 1, the ends of int,
// just beyond them, 2^53, a fraction, the largest reals) or a value of the input.
// The set-up must succeed or refuse with std::runtime_error: any other exception (OpenCV's
// or the standard library's) ends the run.
//
// Input: pairs of a 16-bit little-endian number index (modulo the count of numbers) and a
// kind byte, then for the kinds that need one an 8-byte value. Missing bytes read as 0.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/json.h>

#include "../common/small_axis_files.h"
#include "algoapi/tessan/TessanTracker.h"
#include "core/TrackLog.h"
#include "osal/data_root.h"
#include "scene.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint64_t bytes(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
        return v;
    }
};

std::string g_root;
Json::Value g_config;  // the generated file, whole

// A path to one number: member names and array indices from the root.
struct Step {
    std::string member;  // empty: an array index
    Json::ArrayIndex index = 0;
};
using Path = std::vector<Step>;
std::vector<Path> g_numbers;

void collect(const Json::Value& node, Path& path) {
    if (node.isObject()) {
        for (const std::string& name : node.getMemberNames()) {
            path.push_back({name, 0});
            collect(node[name], path);
            path.pop_back();
        }
    } else if (node.isArray()) {
        for (Json::ArrayIndex i = 0; i < node.size(); ++i) {
            path.push_back({std::string(), i});
            collect(node[i], path);
            path.pop_back();
        }
    } else if (node.isNumeric() && !node.isBool()) {
        g_numbers.push_back(path);
    }
}

Json::Value& at(Json::Value& root, const Path& path) {
    Json::Value* node = &root;
    for (const Step& s : path) node = s.member.empty() ? &(*node)[s.index] : &(*node)[s.member];
    return *node;
}

Json::Value value_of(uint8_t kind, Reader& in) {
    switch (kind % 14) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 1;
    case 3: return std::numeric_limits<int32_t>::max();
    case 4: return std::numeric_limits<int32_t>::min();
    case 5: return static_cast<Json::Int64>(std::numeric_limits<int32_t>::max()) + 1;
    case 6: return static_cast<Json::Int64>(std::numeric_limits<int32_t>::min()) - 1;
    case 7: return static_cast<Json::Int64>(1) << 53;
    case 8: return 0.5;
    case 9: return -1e300;
    case 10: return std::numeric_limits<double>::max();
    case 11: return static_cast<int32_t>(in.bytes(4));
    case 12: return static_cast<Json::Int64>(in.bytes(8));
    default: {
        const uint64_t bits = in.bytes(8);
        double d = 0;
        memcpy(&d, &bits, sizeof(d));
        return std::isfinite(d) ? d : 0.0;  // a JSON text holds neither NaN nor infinity
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_open_print = false;
    palk::scene::Scenario sc;
    std::string err;
    if (!palk::scene::MakeScenario("single", 10, 1, &sc, &err)) abort();
    g_root = palk::DataPath("alg-config");
    if (!palk::scene::WriteAlgorithmRoot(g_root, sc.scene.escalator, sc.sensors, &err)) abort();
    fuzz_axis::write_axis(g_root + "/kdu_1/axis.yml");
    fuzz_axis::write_axis_forward(g_root + "/kdu_1/axis_forward.yml");
    std::ifstream in(g_root + "/alg_config.json");
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &g_config, &errors)) abort();
    Path path;
    collect(g_config, path);
    if (g_numbers.empty()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    Json::Value config = g_config;
    while (in.more()) {
        const size_t index = static_cast<size_t>(in.bytes(2)) % g_numbers.size();
        at(config, g_numbers[index]) = value_of(in.byte(), in);
    }
    {
        Json::StreamWriterBuilder writer;
        std::ofstream out(g_root + "/alg_config.json", std::ios::trunc);
        out << Json::writeString(writer, config);
    }
    TessanTracker tracker;
    try {
        tracker.init(g_root, "", 1);
    } catch (const std::runtime_error&) {
        // An unusable value, refused as the library refuses one.
    }
    return 0;
}
