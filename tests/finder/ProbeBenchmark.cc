// Header probes of 100-megapixel files: the probe reads headers only, so the time per file
// stays in the tens of microseconds however large the image is.
#include "finder/SourceProbe.h"

#include "FinderFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pelorin::finder::SourceProbe;

fs::path fixtureDir() {
    // The initialiser runs once, on the first call, so all three benchmarks share one set of
    // files; the process id in the folder name keeps simultaneous runs apart.
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("pelorin-probe-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        pelorin::finder::fixtures::writeJpeg(d / "100mp.jpg", 10000, 10000, 6, 30);
        pelorin::finder::fixtures::writePng(d / "100mp.png", 10000, 10000);
        pelorin::finder::fixtures::writeJpeg(d / "small.jpg", 64, 48, 0);
        std::atexit([] { fs::remove_all(fixtureDir()); });
        return d;
    }();
    return dir;
}

void probe(benchmark::State& state, const char* name) {
    // The first call writes the fixtures here, ahead of the loop, so that cost stays out of the
    // measured time.
    const fs::path path = fixtureDir() / name;
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    for (auto _ : state) {
        SourceProbe p = SourceProbe::probe(path);
        // Keeps the compiler from dropping work whose result is not otherwise read.
        benchmark::DoNotOptimize(p);
        if (!p.readable) state.SkipWithError("probe failed");
    }
}

BENCHMARK_CAPTURE(probe, jpeg_100mp, "100mp.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(probe, png_100mp, "100mp.png")->Unit(benchmark::kMicrosecond);
// At 64 by 48 pixels this is the baseline: a probe that decoded pixels would be far slower on the
// 100-megapixel JPEG than here.
BENCHMARK_CAPTURE(probe, jpeg_small, "small.jpg")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
