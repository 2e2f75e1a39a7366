// Time to write a 200-frame two-sensor flow scenario (sensor directories, frames, truth).
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "scene.h"

namespace {

// Rewrites the same scenario into the same "out" folder each iteration. Argument 1 includes images
// and 0 leaves them out.
void BM_WriteTwoSensorFlow200(benchmark::State& state) {
  using namespace palk::scene;
  Scenario sc;
  std::string err;
  if (!MakeScenario("two_sensors", 200, 1, &sc, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  char tmpl[] = "/tmp/palk_scene_bench_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  WriteOptions wo;
  wo.images = state.range(0) != 0;
  for (auto _ : state) {
    if (!WriteScenario(sc, dir + "/out", wo, &err)) {
      state.SkipWithError(err.c_str());
      break;
    }
  }
  // The temporary folder is removed whatever the write results were; removal errors are ignored.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

void BM_RenderFrame(benchmark::State& state) {
  using namespace palk::scene;
  Scenario sc;
  std::string err;
  // The result is not checked here.
  MakeScenario("two_sensors", 200, 1, &sc, &err);
  // The argument picks sensor 0 or 1.
  const Camera cam(sc.sensors[state.range(0)].camera);
  int f = 0;
  for (auto _ : state) {
    // Time cycles over the 200 frames: f=250 renders at 50/20 = 2.5 s.
    benchmark::DoNotOptimize(RenderFrame(sc.scene, cam, (f % 200) / 20.0, sc.render, f));
    ++f;
  }
}

}  // namespace

// One iteration per argument, since a single write of 200 frames is already long.
BENCHMARK(BM_WriteTwoSensorFlow200)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
