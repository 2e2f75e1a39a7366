// Parses the input as JSON into g_event_config, then runs every escalator detector,
// the sequencer and the passenger statistics over a fixed sequence of scripted
// passengers. Whatever the document holds (missing members, text or containers
// where numbers belong, numbers beyond any range), every frame must end without an
// exception, a crash or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

#include "core/TrackLog.h"
#include "core/config.h"
#include "escalator/EscalatorEventSequence.h"
#include "escalator/PassengerStatistics.h"
#include "passenger_builder.h"

namespace {

using namespace passenger_builder;

int quiet_sink(const char*, ...) {
    return 0;
}

constexpr int kFrames = 30;

// Persons at the entrance, at the exit, walking the wrong way, leaning out and
// crossing the counting band; location f of each is its position in frame f.
std::vector<std::vector<cv::Point3d>> paths() {
    return {still(cv::Point3d(-250, 0, 150), kFrames), still(cv::Point3d(250, -30, 150), kFrames),
            still(cv::Point3d(250, 30, 150), kFrames),
            path(cv::Point3d(150, 0, 150), cv::Point3d(-150, 0, 150), kFrames),
            path(cv::Point3d(0, 0, 170), cv::Point3d(0, -70, 170), kFrames),
            path(cv::Point3d(50, 0, 150), cv::Point3d(350, 0, 150), kFrames)};
}

void run_frames() {
    static Dataset ds;
    static const std::vector<std::vector<cv::Point3d>> kPaths = paths();
    ds.tracks.clear();
    for (size_t i = 0; i < kPaths.size(); ++i) {
        ds.tracks.push_back(person(static_cast<uint32_t>(i + 1), {kPaths[i][0]}));
    }
    std::vector<ObjMeta> tracked_strollers;
    escalator_detect_dataset_t older(ds.tracks, tracked_strollers);
    older.escalator_config = escalator();

    AllDetectors detectors;
    PassengerStatistics statistics;
    EscalatorEventSequence sequencer(config_number_int(g_event_config, nullptr, "fps"),
                                     escalator().track_config.sequence_config);
    std::vector<escalator_unsafe_event_t> events;
    for (int f = 1; f < kFrames; ++f) {
        for (size_t i = 0; i < ds.tracks.size(); ++i) {
            ObjMeta& p = ds.tracks[i];
            p.m_kalman_location_history->push_back(kPaths[i][static_cast<size_t>(f)]);
            p.m_confidence_stable_history->push_back(p.m_confidence_stable);
            p.m_object_source_history->push_back(f % 2 == 0 ? OBJECT_SOURCE_KDU1 : OBJECT_SOURCE_KDU2);
            p.m_X = kPaths[i][static_cast<size_t>(f)].x;
            p.m_Y = kPaths[i][static_cast<size_t>(f)].y;
        }
        ds.strollers.assign(2, {});
        ds.strollers[0].push_back(stroller(160, 120, 0.6));
        ds.strollers[1].push_back(stroller(0, 0, 0.9));
        std::vector<BaseAlarmData> raised;
        detectors.detect(ds.data, older, raised);
        sequencer.sequence(f, raised, events);
        statistics.summary(older.escalator_config, ds.tracks);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    obj_track_log_init(&quiet_sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    g_event_config = Json::Value();
    try {
        Json::Reader().parse(text, text + size, g_event_config, false);
    } catch (const std::exception&) {
        g_event_config = Json::Value();  // nesting beyond the reader's limit
    }
    const Json::Value before = g_event_config;
    try {
        run_frames();
    } catch (...) {
        abort();
    }
    if (!(g_event_config == before)) {
        abort();  // the lookups never change the document
    }
    return 0;
}
