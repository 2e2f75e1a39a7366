// Cost of one log line on the caller's side (pool buffer, formatting, queueing with
// the dbg copy), with the file thread writing into a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KTglobaldef/Config/KTconfig.h"
#include "KTglobaldef/KTlog.h"
#include "KTglobaldef/log/logfile.h"

using namespace TovraneSpace;

namespace {

class LogRoot {
public:
    LogRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "palk_bench_XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) m_Dir = tmpl;
        g_AppType = AppPalk;
        GetStringConfig().SetValue("/logconfig/path", m_Dir);
    }
    ~LogRoot() {
        FileThread::Instance().CloseAll();
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

private:
    std::string m_Dir;
};

void BM_LogInfoLine(benchmark::State& state) {
    LogRoot root;
    int64_t n = 0;
    for (auto _ : state) {
        LogInfo << "frame " << n << " decoded, size=" << static_cast<uint32_t>(n & 0xffff) << streamEndl;
        if (++n % 2048 == 0) {
            state.PauseTiming();
            FileThread::Instance().CloseAll();  // keep the queues from filling
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_LogInfoLine);

void BM_FormatOnly(benchmark::State& state) {
    for (auto _ : state) {
        struct Sink : LineStream {
            void Flush() override {}
        } s;
        s << streamTime << std::string(" LogInfo ") << std::string("bench.cpp") << ":" << 42 << "#"
          << 3.5 << streamEndl;
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(BM_FormatOnly);

}  // namespace

BENCHMARK_MAIN();
