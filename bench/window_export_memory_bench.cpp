// The memory of one large export, the window's way against the agent's, each in its own process:
//   pelorin_window_export_memory_bench window <destination> <photo> [<other tab> …] [--scale S] [--format F]
//                                      [--no-text-check]
//     the photos decoded with their engines as open tabs hold them, then the window's export of the
//     first (window::SinglePhotoExport::run on the held photo);
//   pelorin_window_export_memory_bench agent <destination> <photo> [--scale S] [--format F]
//     the same export as an agent item runs it: the run decodes the file itself.
// Prints "baseline_mb", "peak_mb" and "over_mb" (peak resident over the resident size just before
// the export, VmHWM after resetting it through /proc/self/clear_refs), "work_ms" and "text_check".
#include "engine/ResampleEngine.h"
#include "export/ExportRun.h"
#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
#include "subject/TextCheck.h"
#include "window/SinglePhotoExport.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace pelorin;

namespace {

long long statusKB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

// The high-water mark starts again from the resident size now.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

engine::ExportFormat formatNamed(const std::string& name) {
    for (engine::ExportFormat f : {engine::ExportFormat::png, engine::ExportFormat::jpeg, engine::ExportFormat::tiff})
        if (f.rawValue() == name) return f;
    throw std::invalid_argument("format: png, jpeg or tiff");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: " << argv[0]
                  << " window|agent <destination> <photo> [<other tab> …] [--scale S] [--format F]\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path destination = argv[2];
    std::vector<std::filesystem::path> photos;
    double scale = 4;
    engine::ExportFormat format = engine::ExportFormat::jpeg;
    bool textCheck = true;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-text-check") == 0) textCheck = false;
        else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = std::stod(argv[++i]);
        else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc) format = formatNamed(argv[++i]);
        else photos.emplace_back(argv[i]);
    }
    try {
        using Clock = std::chrono::steady_clock;
        exporting::ExportOptions options;
        options.sizeMode = scale == 2 ? engine::SizeMode::x2 : scale == 8 ? engine::SizeMode::x8 : engine::SizeMode::x4;
        options.method = engine::ResampleMethod::exact;
        options.format = format;
        auto progress = std::make_shared<exporting::ExportProgressController>("Exporting");
        exporting::Dependencies collaborators;
        if (!textCheck) // the receipt then says the check was unavailable
            collaborators.text = [](const engine::PixelImage&, std::uint32_t, const std::filesystem::path&,
                                    const subject::TextCheck::TextGeometry&) {
                return subject::TextCheck::TextCheckOutcome::unavailable(subject::TextCheck::textUnavailable());
            };

        // The open tabs: each photo decoded with its engine, as the window holds them.
        std::vector<std::pair<engine::SourceImage, std::shared_ptr<const engine::ResampleEngine>>> tabs;
        if (mode == "window") {
            for (const auto& photo : photos) {
                engine::SourceImage source = engine::ResampleEngine::load(photo);
                auto built = std::make_shared<const engine::ResampleEngine>(source);
                tabs.emplace_back(std::move(source), std::move(built));
            }
        } else if (mode != "agent") {
            throw std::invalid_argument("mode: window or agent");
        }
        const long long baselineKB = statusKB("VmRSS:");
        if (!resetPeak()) throw std::runtime_error("cannot reset the peak (/proc/self/clear_refs)");

        const auto start = Clock::now();
        std::optional<std::string> reason;
        if (mode == "window") {
            window::SinglePhotoExport::Inputs in;
            in.source = tabs.front().first;
            in.engine = tabs.front().second;
            in.options = options;
            const auto target = in.engine->targetSize(scale);
            in.width = target.width;
            in.height = target.height;
            in.canvasSourceIdentity = photos.front().string();
            in.destination = destination;
            in.progress = progress;
            const auto outcome = window::SinglePhotoExport::run(in, collaborators);
            if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
            reason = std::get<window::SinglePhotoExport::Success>(outcome).text.reason;
            std::cout << "output " << in.width << "x" << in.height << "\n";
        } else {
            const auto job = exporting::Job::from(
                {.id = "memory", .options = options, .unattended = true, .oneRunOnly = true},
                {{.path = photos.front(), .destination = destination.parent_path(), .assignedOutput = destination}});
            const auto report = exporting::runHeld(job, *progress, collaborators);
            if (report.results.empty()) throw std::runtime_error("the export was stopped");
            if (report.results.front().error) std::rethrow_exception(report.results.front().error);
            reason = report.results.front().text.reason;
        }
        const double workMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const long long peakKB = statusKB("VmHWM:");
        std::cout << "tabs " << tabs.size() << "\n";
        std::cout << "baseline_mb " << baselineKB / 1024 << "\n";
        std::cout << "peak_mb " << peakKB / 1024 << "\n";
        std::cout << "over_mb " << (peakKB - baselineKB) / 1024 << "\n";
        std::cout << "work_ms " << workMs << "\n";
        std::cout << "text_check " << (reason ? "unavailable: " + *reason : "ran") << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "window-export-memory: " << e.what() << "\n";
        return 1;
    }
}
