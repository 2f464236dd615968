// Header probes of 100-megapixel files: the probe reads headers only, so the time per file
// stays in the tens of microseconds however large the image is.
#include "engine/decoders/SourceProbe.h"

#include "testkit/TestImages.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using pelorin::engine::SourceProbe;
using pelorin::testkit::writeJpeg;
using pelorin::testkit::writePng;

// The fixture files, written once and removed when the program ends (by the folder's own
// destructor: a handler registered with atexit while it is built would run after it is gone).
struct Fixtures {
    fs::path dir = fs::temp_directory_path() / ("pelorin-probe-bench-" + std::to_string(::getpid()));
    Fixtures() {
        writeJpeg(dir / "100mp.jpg", {.width = 10000, .height = 10000, .orientation = 6, .quality = 30});
        writePng(dir / "100mp.png", {.width = 10000, .height = 10000});
        writeJpeg(dir / "small.jpg", {.width = 64, .height = 48});
    }
    ~Fixtures() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& fixtureDir() {
    static const Fixtures fixtures;
    return fixtures.dir;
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
