// The AI-detail network executed on oneDNN: load once, compile once per input size, run many
// times. Convolutions run in the blocked layouts oneDNN picks, each PReLU in place on the
// convolution's result; the pixel shuffle and the nearest-neighbour residual are our own loop.
#pragma once
#include "engine/ai/ModelGraph.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace pelorin::engine::ai {

// The three execution policies. The names and numbers are the ones reports have always used;
// on this CPU runner they mean: `all` — JIT kernels on every core; `cpuAndGPU` — JIT kernels on
// one thread; `cpuOnly` — oneDNN's reference (non-JIT) kernels on every core.
enum class ComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2 };

// What really ran, for provenance and timing reports.
struct ExecutionInfo {
    std::string engine;         // "oneDNN"
    std::string engineVersion;  // "2.6.3"
    std::string isa;            // the implementation of the convolutions, e.g. "jit:avx512_core" or "ref:any"
    int threads = 0;
};

// Thread-safety: run() is const and re-entrant (per-call buffers and scratchpads); compiled
// plans are cached under a lock.
class DnnlNetwork {
public:
    DnnlNetwork(std::shared_ptr<const ModelGraph> graph, ComputeUnits units);
    ~DnnlNetwork();
    DnnlNetwork(const DnnlNetwork&) = delete;
    DnnlNetwork& operator=(const DnnlNetwork&) = delete;

    const ModelGraph& graph() const { return *graph_; }
    ComputeUnits units() const { return units_; }
    int threads() const { return threads_; }

    // input: 3 × h × w planar floats; output: 3 × h·r × w·r planar floats.
    void run(const float* input, int h, int w, float* output) const;
    // Compiles the plan for h × w now (run() does it on first use).
    void prepare(int h, int w) const;
    // The engine, its version, the convolution implementation of the last compiled plan and the
    // thread count.
    ExecutionInfo info() const;

private:
    struct Plan;
    std::shared_ptr<Plan> plan(int h, int w) const;

    std::shared_ptr<const ModelGraph> graph_;
    ComputeUnits units_;
    int threads_;
    mutable std::mutex mutex_;
    mutable std::map<std::pair<int, int>, std::shared_ptr<Plan>> plans_;
    mutable std::string implementation_;
};

// oneDNN's version as "major.minor.patch".
std::string dnnlVersion();

} // namespace pelorin::engine::ai
