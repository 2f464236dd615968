// One folder batch through the export controller, as the application runs it: every photo of a
// folder to 4× PNG (Exact) into an output folder, one job, receipts and publication included.
// Usage: pelorin_batch_bench <source folder> <output folder> [--checks]
// Without --checks the subject and text checks answer at once, so the time is the pipeline's.
// Prints "batch_s=<seconds> exported=<n> failed=<n> idle_resident_mb=<MB>": the last is the
// program's resident memory once the queue went idle after the batch (and handed back what it
// could), as an idle Pelorin keeps it.
#include "export/ExportController.h"
#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"
#include "queue/ReceiptPairPublication.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;
using namespace pelorin;
using exporting::ExportController;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <source folder> <output folder> [--checks]\n", argv[0]);
        return 2;
    }
    const bool checks = argc > 3 && std::strcmp(argv[3], "--checks") == 0;
    platform::markMainThread();
    queue::ReceiptPairPublication::recoverAll();

    std::vector<fs::path> sources;
    for (const auto& e : fs::directory_iterator(argv[1]))
        if (e.is_regular_file()) sources.push_back(e.path());
    std::sort(sources.begin(), sources.end());
    fs::create_directories(argv[2]);

    exporting::Dependencies deps;
    if (!checks) {
        deps.quality = [](const engine::PixelImage&, std::uint32_t) {
            return exporting::Dependencies::QualityFlags(std::vector<subject::QualityFlags::QualityFlag>{});
        };
        deps.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                       const subject::TextCheck::TextGeometry&) {
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
    }
    deps.showProgress = false;
    deps.pauseOnFlags = [] { return false; };
    ExportController controller(std::make_shared<queue::ExportQueueStore>(),
                                std::make_shared<exporting::ExportOperationLedger>(), deps);

    exporting::ExportOptions options;
    options.sizeMode = engine::SizeMode::x4;
    options.method = engine::ResampleMethod::exact;
    options.format = engine::ExportFormat::png;
    exporting::JobOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    controller.submit({.paths = sources,
                       .options = options,
                       .folderBatch = exporting::FolderBatchNaming{argv[2], "{source}_{w}x{h}", "", std::nullopt},
                       .onFinished = [&](const exporting::JobOutcome& o) { outcome = o; }});
    while (platform::drainMain() > 0 || !controller.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The controller's idle hook has run on the main queue by now.
    const double idleMB = static_cast<double>(platform::process::residentMemory()) / 1048576.0;
    std::printf("batch_s=%.3f exported=%d failed=%d idle_resident_mb=%.0f\n", seconds, outcome.exported, outcome.failed,
                idleMB);
    return outcome.failed == 0 && outcome.exported == static_cast<int>(sources.size()) ? 0 : 1;
}
