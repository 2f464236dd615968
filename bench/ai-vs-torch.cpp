// Time of one 256 × 256 tile of the AI-detail network on our runner, and the machine's
// single-precision FMA peak measured on all cores at once. Prints "ours_ms_per_tile <ms>" and "fma_peak_gflops <g>".
#include "engine/ai/DnnlNetwork.h"
#include "engine/ai/ModelGraph.h"
#include "platform/ProcessInfo.h"

#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace pelorin::engine::ai;

namespace {

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// One thread's FMA chains: 12 independent accumulators so the FMA units never wait on latency.
// Unrolled so the accumulators stay in registers: as a loop GCC kept them on the stack, and
// every FMA waited on a store and a load (about half the real peak).
__attribute__((target("avx512f"))) double fmaRounds512(double until, int seed) {
    __m512 acc[12];
    const __m512 b = _mm512_set1_ps(0.999f), c = _mm512_set1_ps(0.001f * float(seed));
    for (auto& a : acc) a = c;
    long long rounds = 0;
    while (seconds() < until) {
        for (int k = 0; k < 4096; ++k)
#pragma GCC unroll 12
            for (auto& a : acc) a = _mm512_fmadd_ps(a, b, c);
        ++rounds;
    }
    float lanes[16], sink = 0;
    for (auto& a : acc) {
        _mm512_storeu_ps(lanes, a);
        sink += lanes[0];
    }
    if (sink == 12345.f) std::puts("");
    return double(rounds) * 4096 * 12 * 16 * 2;
}

__attribute__((target("avx2,fma"))) double fmaRounds256(double until, int seed) {
    __m256 acc[12];
    const __m256 b = _mm256_set1_ps(0.999f), c = _mm256_set1_ps(0.001f * float(seed));
    for (auto& a : acc) a = c;
    long long rounds = 0;
    while (seconds() < until) {
        for (int k = 0; k < 4096; ++k)
#pragma GCC unroll 12
            for (auto& a : acc) a = _mm256_fmadd_ps(a, b, c);
        ++rounds;
    }
    float lanes[8], sink = 0;
    for (auto& a : acc) {
        _mm256_storeu_ps(lanes, a);
        sink += lanes[0];
    }
    if (sink == 12345.f) std::puts("");
    return double(rounds) * 4096 * 12 * 8 * 2;
}

// The machine's single-precision FMA peak: every core runs FMA chains of the widest width the
// CPU has at once, and their flops are added up (best of a few windows). One core's rate times
// the cores overstates the peak where virtual cores share FMA units or clocks.
double fmaPeak() {
    const unsigned cores = std::max(1u, pelorin::platform::process::processorCount());
    const bool wide = __builtin_cpu_supports("avx512f");
    double best = 0;
    for (int k = 0; k < 3; ++k) {
        const double start = seconds(), until = start + 0.25;
        std::vector<double> flops(cores, 0.0);
        std::vector<std::thread> team;
        for (unsigned t = 0; t < cores; ++t)
            team.emplace_back([&, t] {
                flops[t] = wide ? fmaRounds512(until, int(t) + k + 1) : fmaRounds256(until, int(t) + k + 1);
            });
        for (auto& th : team) th.join();
        double total = 0;
        for (double f : flops) total += f;
        best = std::max(best, total / (seconds() - start));
    }
    return best / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ai-vs-torch MODEL_DIR [tiles]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int tiles = argc > 2 ? std::atoi(argv[2]) : 5;
    auto graph = ModelFile::load(dir + "/realesrgan-x4fast.param", dir + "/realesrgan-x4fast.bin");
    DnnlNetwork net(graph, KernelPolicy::jitAllThreads);
    std::vector<float> in(3 * 256 * 256), out(3 * 1024 * 1024);
    // The same input as the Python side: a fixed pattern, not a random draw.
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) in[(c * 256 + y) * 256 + x] = float((c * 7 + y * 13 + x * 17) % 256) / 255.0f;
    net.run(in.data(), 256, 256, out.data()); // plan compile and first touch
    std::vector<double> times;
    for (int i = 0; i < tiles; ++i) {
        double t0 = seconds();
        net.run(in.data(), 256, 256, out.data());
        times.push_back((seconds() - t0) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    auto info = net.info();
    std::printf("ours_impl %s threads %d oneDNN %s\n", info.isa.c_str(), info.threads, info.engineVersion.c_str());
    std::printf("ours_ms_per_tile %.3f\n", times.front());
    std::printf("ours_ms_per_tile_median %.3f\n", times[times.size() / 2]);
    std::printf("gflop_per_tile %.2f\n", graph->flops(256, 256) / 1e9);
    if (info.isa.rfind("winograd", 0) == 0) {
        // What the Winograd kernels really multiply: the first layer direct, every later one
        // 36 products per 4 × 4 block and channel pair instead of 144.
        double executed = 0;
        for (std::size_t i = 0; i < graph->convs.size(); ++i) {
            const auto& c = graph->convs[i];
            const double pairs = double(c.inChannels) * c.outChannels;
            executed += i == 0 ? 2.0 * 9 * pairs * 256 * 256 : 2.0 * 36 * pairs * 64 * 64;
        }
        std::printf("executed_gflop_per_tile %.2f\n", executed / 1e9);
    }
    std::printf("fma_peak_gflops %.1f\n", fmaPeak());
    // Checksum so the Python side can confirm both ran the same weights on the same input.
    double sum = 0;
    for (float v : out) sum += v;
    std::printf("ours_checksum %.6f\n", sum);
    return 0;
}
