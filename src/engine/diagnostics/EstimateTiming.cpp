/*
 * Measures how long one image takes to enlarge under each kernel policy and turns the measurements
 * into a JSON report and an exit status. Arguments are parsed and refused before a model is
 * touched. An outer loop over variants() then loads the model into a new engine, and an inner loop
 * runs the fixture once per repeat. Both append records to one shared array, and the whole report
 * is rebuilt from that array after each append. The same records decide the exit status at the
 * end.
 */
#include "engine/diagnostics/EstimateTiming.h"

#include "engine/AIDetailWording.h"
#include "engine/ai/EstimateEngine.h"
#include "engine/diagnostics/DiagnosticSupport.h"
#include "platform/Json.h"
#include "platform/ProcessInfo.h"
#include "platform/Version.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace pelorin::engine::EstimateTiming {

namespace {

using nlohmann::json;

double nowMS() { return EstimateEngine::now() * 1000.0; }

// Takes one optional sign and one to three digits, so std::stoi can neither overflow nor throw,
// and only then applies the range 1 to 10. "+5" gives 5 and "007" gives 7, while "-3" parses to -3
// and fails the range, and "0010" fails on its length.
std::optional<int> parseRepeats(const std::string& text) {
    std::string digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        digits = digits.substr(1);
    }
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int n = std::stoi(digits) * (text[0] == '-' ? -1 : 1);
    if (n < 1 || n > 10) {
        return std::nullopt;
    }
    return n;
}

std::optional<double> parseBudget(const std::string& text) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "250ms" is refused. strtod does parse "inf" and "nan",
    // which is why isfinite is asked as well.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(v) || v <= 0) {
        return std::nullopt;
    }
    return v;
}

json report(const std::string& model, const std::string& fixture, double budget, const json& runs, bool complete) {
    bool within = false;
    for (const auto& r : runs) {
        within = within || r.value("usable_within_budget", false);
    }
    return {
        {"schema", "com.pelorin.estimate-timing"},
        {"version", 1},
        {"created", platform::json::formatISO8601(std::chrono::system_clock::now())},
        {"architecture", diagnostics::architecture()},
        {"intel_process", diagnostics::architecture() == "x86_64"},
        {"host", platform::process::hostName()},
        {"os", diagnostics::osDescription()},
        {"processor_count", platform::process::processorCount()},
        {"physical_memory_bytes", std::uint64_t(platform::process::physicalMemory())},
        {"app_version", platform::appVersion()},
        {"app_build", platform::appBuild()},
#ifdef NDEBUG
        {"build_kind", "release"},
#else
        {"build_kind", "debug"},
#endif
        {"model", {{"name", EstimateEngine::modelName}, {"version", EstimateEngine::modelVersion}}},
        {"model_path", model},
        {"fixture", fixture},
        {"tiling", EstimatePresentation::tiling()},
        {"precision", EstimateEngine::precision},
        {"max_image_ms", budget},
        {"complete", complete},
        {"any_run_within_budget", within},
        {"qualification",
         "Gate must confirm physical x86_64 hardware, inspect quality and repeated timings; x86_64 can also be a "
         "virtual machine."},
        {"compute_scope",
         "Requested compute-unit policy on the CPU with oneDNN: cpuOnly runs its reference kernels, cpuAndGPU its JIT "
         "kernels on one thread, all its JIT kernels on every core; each run records the implementation and thread "
         "count."},
        {"timing_scope",
         "Monotonic wall time. Model load/compile separate. Whole image includes load, orientation, tensor "
         "preparation, prediction, blend and alpha mosaic; excludes model load, encoder, receipt IO and UI. No "
         "mosaic cache or hidden warm-up. Later repeats reuse the loaded model."},
        {"runs", runs},
    };
}

} // namespace

const std::vector<std::pair<std::string, ai::KernelPolicy>>& variants() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for the caller's loop.
    static const std::vector<std::pair<std::string, ai::KernelPolicy>> all = [] {
        std::vector<std::pair<std::string, ai::KernelPolicy>> v;
        for (const auto& [name, policy] : ai::kernelPolicyNames) v.emplace_back(name, policy);
        return v;
    }();
    return all;
}

std::optional<int> runIfRequested(const std::vector<std::string>& args) {
    using diagnostics::flagValue;
    if (!diagnostics::hasFlag(args, "--estimate-timing")) {
        return std::nullopt;
    }
    auto model = flagValue(args, "--model"), fixture = flagValue(args, "--fixture");
    auto out = flagValue(args, "--timing-out"), budgetText = flagValue(args, "--max-image-ms");
    auto repeats = parseRepeats(flagValue(args, "--repeats").value_or("1"));
    // A missing budget and a malformed one both end as nullopt, which makes --max-image-ms
    // mandatory. --repeats falls back to 1 when absent but is refused when malformed. The code
    // after the check dereferences these optionals freely and relies on the early return.
    auto budget = budgetText ? parseBudget(*budgetText) : std::nullopt;
    if (!model || !fixture || !out || !budget || !repeats) {
        std::cerr << usage;
        return 2;
    }
    const auto reportPath = diagnostics::absolutePath(*out);
    json runs = json::array();
    auto write = [&](bool complete) {
        diagnostics::writeJSON(reportPath, report(*model, *fixture, *budget, runs, complete));
    };
    try {
        // A report without runs goes out first, so a path that cannot be written ends the mode
        // with 2 before any model is loaded.
        write(false);
        for (const auto& [name, policy] : variants()) {
            EstimateEngine engine; // every policy loads its model cold
            const double loadStart = nowMS();
            std::shared_ptr<const EstimateModel> loaded;
            try {
                loaded = engine.model(diagnostics::absolutePath(*model), policy);
            } catch (const std::exception& e) {
                // A failed load leaves one record for the whole policy, not one per repeat, and
                // the next policy is still tried. If write throws in this handler, the outer catch
                // takes it and the mode returns 2.
                runs.push_back({{"compute_units", name},
                                {"status", "failed"},
                                {"stage", "model_load"},
                                {"error", e.what()},
                                {"load_ms", nowMS() - loadStart},
                                {"usable_within_budget", false}});
                write(false);
                continue;
            }
            const double loadMS = nowMS() - loadStart;
            for (int r = 1; r <= *repeats; ++r) {
                json tiles = json::array();
                // The clock starts before the fixture is read, so whole_image_ms includes decoding
                // and orientation, and each repeat reads the fixture again.
                const double start = nowMS();
                // The load time is charged to the first repeat alone: a load of 800 ms with three
                // repeats is recorded as 800, 0, 0, so adding up the runs of a policy counts it
                // once.
                json record = {{"compute_units", name},
                               {"repeat", r},
                               {"model_load_ms", r == 1 ? loadMS : 0.0},
                               {"cold_prediction", r == 1}};
                try {
                    RgbaPixels upright = diagnostics::loadUprightFixture(diagnostics::absolutePath(*fixture));
                    // Tiles are collected through the callback while the image is running, so a
                    // run that throws halfway still reports those already delivered.
                    RgbaPixels mosaic = engine.inferTiled(upright, *loaded, nullptr,
                                                          [&](const TileTiming& t) { tiles.push_back(t.json()); });
                    const double ms = nowMS() - start;
                    record["input_width"] = upright.width;
                    record["input_height"] = upright.height;
                    record["output_width"] = mosaic.width;
                    record["output_height"] = mosaic.height;
                    record["whole_image_ms"] = ms;
                    record["usable_within_budget"] = ms <= *budget;
                    record["status"] = "completed";
                } catch (const std::exception& e) {
                    record["status"] = "failed";
                    record["error"] = e.what();
                    record["elapsed_before_failure_ms"] = nowMS() - start;
                    record["usable_within_budget"] = false;
                }
                // What really ran: oneDNN, its version, the kernels and the threads.
                record.update(diagnostics::executionRecord(loaded->executionInfo()));
                // The count is taken before the array is moved from on the next line.
                record["tile_count"] = tiles.size();
                record["tiles"] = std::move(tiles);
                runs.push_back(std::move(record));
                write(false);
            }
        }
        // Here complete means that the loops reached their end; failed runs may still be among the
        // records.
        write(true);
    } catch (const std::exception& e) {
        std::cerr << "estimate timing: " << e.what() << "\n";
        return 2;
    }
    // A run that exceeds the budget is still "completed", so slowness shows in
    // usable_within_budget and not in the exit status.
    for (const auto& r : runs) {
        if (r.value("status", "") != "completed") {
            return 1;
        }
    }
    return 0;
}

} // namespace pelorin::engine::EstimateTiming

namespace pelorin::engine {

std::optional<int> runEstimateTimingMode(int argc, char** argv) {
    return EstimateTiming::runIfRequested(diagnostics::argumentsOf(argc, argv));
}

} // namespace pelorin::engine
