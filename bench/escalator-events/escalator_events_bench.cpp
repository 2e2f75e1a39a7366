// Cost of one frame of all escalator event detectors plus the sequencer, and of the
// passenger statistics apart, for 1, 20 and 100 persons whose histories hold 10^3,
// 10^4 and 10^5 Kalman locations. The detectors read at most the newest 200
// locations, so their cost should not follow the history length; the statistics
// walk every location and are reported for reference.

#include <vector>

#include <benchmark/benchmark.h>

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

// Persons spread over the escalator, each with `length` locations walking along x.
void fill(std::vector<ObjMeta>& out, int persons, int length) {
    out.clear();
    for (int i = 0; i < persons; ++i) {
        const double y = -40 + 80.0 * i / (persons > 1 ? persons - 1 : 1);
        const double x0 = -280 + (i % 20) * 28;
        std::vector<cv::Point3d> locations;
        locations.reserve(static_cast<size_t>(length));
        for (int k = 0; k < length; ++k) {
            locations.push_back(cv::Point3d(x0 + (k % 40), y, 150));
        }
        out.push_back(person(static_cast<uint32_t>(i + 1), locations, 0.9,
                             i % 2 == 0 ? OBJECT_SOURCE_BOTH : OBJECT_SOURCE_KDU1));
    }
}

void set_up() {
    obj_track_log_init(&quiet_sink);
    log_open_print = false;
    g_event_config = event_config();
}

void BM_DetectorsAndSequencer(benchmark::State& state) {
    set_up();
    Dataset ds;
    fill(ds.tracks, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<ObjMeta> tracked_strollers;
    escalator_detect_dataset_t older(ds.tracks, tracked_strollers);
    older.escalator_config = escalator();
    ds.strollers.assign(1, {stroller(160, 120, 0.9)});
    AllDetectors detectors;
    EscalatorEventSequence sequencer(10, escalator().track_config.sequence_config);
    std::vector<BaseAlarmData> raised;
    std::vector<escalator_unsafe_event_t> events;
    int frame = 0;
    for (auto _ : state) {
        detectors.detect(ds.data, older, raised);
        sequencer.sequence(++frame, raised, events);
        benchmark::DoNotOptimize(events.data());
        // Keep the speed histories from growing with the run.
        for (ObjMeta& p : ds.tracks) {
            if (p.m_retrograde_single_absolute_speed->size() > 64) {
                p.m_retrograde_single_absolute_speed->clear();
                p.m_retrograde_smooth_absolute_speed->clear();
            }
        }
    }
    state.counters["persons"] = static_cast<double>(state.range(0));
    state.counters["locations"] = static_cast<double>(state.range(1));
}

void BM_PassengerStatistics(benchmark::State& state) {
    set_up();
    std::vector<ObjMeta> tracks;
    fill(tracks, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const escalator_config_t config = escalator();
    PassengerStatistics statistics;
    for (auto _ : state) {
        benchmark::DoNotOptimize(statistics.summary(config, tracks));
    }
    state.counters["persons"] = static_cast<double>(state.range(0));
    state.counters["locations"] = static_cast<double>(state.range(1));
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int persons : {1, 20, 100}) {
        for (int length : {1000, 10000, 100000}) {
            b->Args({persons, length});
        }
    }
}

}  // namespace

BENCHMARK(BM_DetectorsAndSequencer)->Apply(sizes);
BENCHMARK(BM_PassengerStatistics)->Apply(sizes);
BENCHMARK_MAIN();
