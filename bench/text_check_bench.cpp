// The text check of one export as the export runs it (the upright source read, then the export
// file decoded and read), alone in its process: usage pelorin_text_check_bench <source> <export>.
// Prints "text_check_ms …", "regions …" and "peak_mb …" (VmHWM, the source's decoded pixels
// included, as in an export where they are held throughout).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/ResampleEngine.h"
#include "subject/TextCheck.h"

using namespace pelorin;
namespace TC = subject::TextCheck;

namespace {

long long highWaterKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <source> <export>\n", argv[0]);
        return 2;
    }
    try {
        const engine::SourceImage source = engine::ResampleEngine::load(argv[1]);
        const auto availability = TC::textAvailability();
        if (!availability.isAvailable) {
            std::fprintf(stderr, "%s\n", availability.reason.c_str());
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = TC::textCheckOutcome(*source.image, source.orientation, argv[2], availability);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (outcome.reason) {
            std::fprintf(stderr, "text check: %s\n", outcome.reason->c_str());
            return 1;
        }
        std::printf("text_check_ms %.0f\nregions %zu\npeak_mb %.0f\n", ms, outcome.regions->size(),
                    double(highWaterKB()) / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
