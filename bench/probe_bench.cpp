// Header probes of 100-megapixel files: the probe reads headers only, so the time per file
// stays in the tens of microseconds however large the image is.
#include "engine/decoders/SourceProbe.h"

#include "testkit/TestImages.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pelorin::engine::SourceProbe;
using pelorin::testkit::writeJpeg;
using pelorin::testkit::writePng;

fs::path fixtureDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("pelorin-probe-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        writeJpeg(d / "100mp.jpg", {.width = 10000, .height = 10000, .orientation = 6, .quality = 30});
        writePng(d / "100mp.png", {.width = 10000, .height = 10000});
        writeJpeg(d / "small.jpg", {.width = 64, .height = 48});
        std::atexit([] { fs::remove_all(fixtureDir()); });
        return d;
    }();
    return dir;
}

void probe(benchmark::State& state, const char* name) {
    const fs::path path = fixtureDir() / name;
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    for (auto _ : state) {
        SourceProbe p = SourceProbe::probe(path);
        benchmark::DoNotOptimize(p);
        if (!p.readable) state.SkipWithError("probe failed");
    }
}

BENCHMARK_CAPTURE(probe, jpeg_100mp, "100mp.jpg")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(probe, png_100mp, "100mp.png")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(probe, jpeg_small, "small.jpg")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
