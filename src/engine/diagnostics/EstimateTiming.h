// The timing diagnostic mode ("--estimate-timing"): loads the AI-detail model under each of the
// three kernel policies, enlarges one fixture one or more times with each and writes a
// JSON report of every run, rewritten after each run so a stopped run leaves a readable report.
// Runs headless before the application starts; each policy gets its own EstimateEngine.
#pragma once
#include "engine/ai/DnnlNetwork.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::engine {

namespace EstimateTiming {

// The policies, in the order they are timed.
const std::vector<std::pair<std::string, ai::KernelPolicy>>& variants();

inline constexpr const char* usage =
    "usage: Pelorin --estimate-timing --model MODEL --fixture IMAGE --timing-out REPORT.json --max-image-ms "
    "MILLISECONDS [--repeats 1..10]\n";

// Nothing when "--estimate-timing" is absent; otherwise 0 (every run completed), 1 (a run or a
// model load failed) or 2 (bad arguments, or the report could not be written).
std::optional<int> runIfRequested(const std::vector<std::string>& arguments);

} // namespace EstimateTiming

// For the entry point: the mode's exit status, or nothing when the arguments do not ask for it.
std::optional<int> runEstimateTimingMode(int argc, char** argv);

} // namespace pelorin::engine
