// The AI-detail network executed on oneDNN: load once, compile once per input size, run many
// times. Convolutions run in the blocked layouts oneDNN picks, each PReLU in place on the
// convolution's result; the pixel shuffle and the nearest-neighbour residual are our own loop.
// On AVX-512 CPUs the JIT policies run the 3×3 convolutions by our Winograd kernels instead
// (engine/ai/Winograd.h): a quarter of the multiplications of oneDNN's direct convolution.
#pragma once
#include "engine/ai/ModelGraph.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelorin::engine::ai {

// Which oneDNN kernels run, on how many threads. The numbers are the ones reports store.
enum class KernelPolicy : int { referenceKernels = 0, jitOneThread = 1, jitAllThreads = 2 };

// The names receipts, timing reports and the --compute-units option use, in report order:
// the one table both ways.
inline constexpr std::array<std::pair<std::string_view, KernelPolicy>, 3> kernelPolicyNames{{
    {"cpuOnly", KernelPolicy::referenceKernels},
    {"cpuAndGPU", KernelPolicy::jitOneThread},
    {"all", KernelPolicy::jitAllThreads},
}};

// The policy's name from the table, or "unknown".
std::string kernelPolicyName(KernelPolicy policy);
// The policy with that name, or nothing.
std::optional<KernelPolicy> kernelPolicyNamed(std::string_view name);

// What really ran, for provenance and timing reports.
struct ExecutionInfo {
    std::string engine;        // "oneDNN"
    std::string engineVersion; // "2.6.3"
    std::string isa;           // the implementation of the convolutions, e.g. "jit:avx512_core" or "ref:any"
    int threads = 0;
};

// Thread-safety: run() is const and re-entrant (per-call buffers and scratchpads); compiled
// plans are cached under a lock.
class DnnlNetwork {
public:
    DnnlNetwork(std::shared_ptr<const ModelGraph> graph, KernelPolicy policy);
    ~DnnlNetwork();
    DnnlNetwork(const DnnlNetwork&) = delete;
    DnnlNetwork& operator=(const DnnlNetwork&) = delete;

    const ModelGraph& graph() const { return *graph_; }
    KernelPolicy policy() const { return policy_; }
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
    struct Transformed;
    std::shared_ptr<Plan> plan(int h, int w) const;
    void runTransformed(const float* input, int h, int w, float* output) const;

    std::shared_ptr<const ModelGraph> graph_;
    KernelPolicy policy_;
    int threads_;
    mutable std::mutex mutex_;
    mutable std::map<std::pair<int, int>, std::shared_ptr<Plan>> plans_;
    mutable std::string implementation_;
    std::unique_ptr<const Transformed> transformed_; // set when the Winograd kernels run this network
};

// oneDNN's version as "major.minor.patch".
std::string dnnlVersion();

} // namespace pelorin::engine::ai
