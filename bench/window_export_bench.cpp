// The window's single-photo export work on one photo: decode and build the engine (reported, not
// part of the work), then the work itself (render, canvas, staged write, text check, receipt,
// publication) to an 8-bit PNG. Prints the work's wall time and the receipt's timings as
// "key value" lines for bench/window-export.
//   pelorin_window_export_bench <source> <destination.png> [scale] [--no-text-check]
#include "engine/ResampleEngine.h"
#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
#include "window/SinglePhotoExport.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

using namespace pelorin;

// Exits with 2 for missing arguments, 1 when an exception reaches the catch below, and 0
// otherwise, also when the text check could not run.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <source> <destination.png> [scale] [--no-text-check]\n";
        return 2;
    }
    const std::filesystem::path sourcePath = argv[1];
    const std::filesystem::path destination = argv[2];
    double scale = 2;
    bool textCheck = true;
    // Anything that is not the flag is read as the scale, so the order is free and the last number
    // wins: "3 --no-text-check 4" gives 4 without a check.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-text-check") == 0) textCheck = false;
        else scale = std::stod(argv[i]);
    }
    try {
        using Clock = std::chrono::steady_clock;
        const auto loadStart = Clock::now();
        engine::SourceImage source = engine::ResampleEngine::load(sourcePath);
        auto engine = std::make_shared<const engine::ResampleEngine>(source);
        const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();

        window::SinglePhotoExport::Inputs in;
        in.engine = engine;
        in.source = source;
        in.options.sizeMode = engine::SizeMode::x2;
        in.options.method = engine::ResampleMethod::exact;
        in.options.format = engine::ExportFormat::png;
        // The engine turns the scale into whole pixel dimensions, and the same pair is printed at
        // the end as the output size.
        const auto target = engine->targetSize(scale);
        in.width = target.width;
        in.height = target.height;
        in.canvasSourceIdentity = sourcePath.string();
        in.destination = destination;
        in.progress = std::make_shared<exporting::ExportProgressController>("Exporting");
        window::SinglePhotoExport::Collaborators collaborators;
        // Without the flag the default collaborator stays in place; the replacement ignores its
        // arguments and answers at once, so the work time then holds no text recognition.
        if (!textCheck) // the receipt then says the check was unavailable
            collaborators.text = [](const engine::PixelImage&, std::uint32_t, const std::filesystem::path&,
                                    const subject::TextCheck::TextGeometry&) {
                return subject::TextCheck::TextCheckOutcome::unavailable(subject::TextCheck::textUnavailable());
            };
        // The clock starts only once the inputs are complete, which keeps decoding and engine
        // construction out of work_ms.
        const auto start = Clock::now();
        const auto outcome = window::SinglePhotoExport::run(in, collaborators);
        const double workMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // A failed run comes back as a value, not as a throw. Rethrowing it here leads to the
        // catch below, and it has to happen before std::get, which would otherwise throw
        // bad_variant_access and hide the real error.
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        const auto& success = std::get<window::SinglePhotoExport::Success>(outcome);
        std::cout << "load_ms " << loadMs << "\n";
        std::cout << "work_ms " << workMs << "\n";
        // The receipt is looked up from the destination, so this works only after the run has
        // published it. A receipt that is absent, is not JSON or has no "timings" ends in the
        // catch, after load_ms and work_ms are already printed.
        const auto receipt = nlohmann::json::parse(
            platform::files::readFile(queue::ReceiptLocation::existingPath(destination).value()));
        // Each timing must be a number; its key becomes the printed key unchanged.
        for (const auto& [key, value] : receipt.at("timings").items())
            std::cout << key << " " << value.get<double>() << "\n";
        std::cout << "output " << in.width << "x" << in.height << "\n";
        std::cout << "text_check " << (success.text.reason ? "unavailable: " + *success.text.reason : "ran") << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "window-export: " << e.what() << "\n";
        return 1;
    }
}
