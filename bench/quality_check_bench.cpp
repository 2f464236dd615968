// The subject quality check of a photo as the export runs it, against one foreground mask of the
// same photo as background removal makes it (bench/mask's path): usage
// pelorin_quality_check_bench <photo> [repetitions]. The network is loaded first and its kept maps
// are dropped before every timed call, so each one runs the network; the two alternate, best of N.
// Prints "mask_s=… check_s=… kept_s=… peak_mb=…" (kept_s: the check of a photo whose map is kept).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/ResampleEngine.h"
#include "subject/BackgroundRemoval.h"
#include "subject/QualityFlags.h"
#include "subject/SegmentationModel.h"

using namespace pelorin;
namespace QF = subject::QualityFlags;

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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <photo> [repetitions]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    try {
        const engine::SourceImage source = engine::ResampleEngine::load(argv[1]);
        subject::SegmentationModel& model = subject::SegmentationModel::shared();
        if (auto reason = model.unavailableReason()) {
            std::fprintf(stderr, "%s\n", reason->c_str());
            return 1;
        }
        const auto availability = QF::qualityAvailability();
        auto clock = [] { return std::chrono::steady_clock::now(); };
        auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
        double mask = 1e300, check = 1e300, kept = 1e300;
        std::string flags = "none";
        for (int i = 0; i < reps; ++i) {
            model.forgetMaps();
            auto t = clock();
            const subject::ForegroundMask m = subject::BackgroundRemoval::generateMask(*source.image,
                                                                                       source.orientation);
            mask = std::min(mask, seconds(t, clock()));
            if (m.width < 1) return 1;

            model.forgetMaps();
            t = clock();
            const auto result = QF::qualityFlagsIfAvailable(*source.image, source.orientation, availability);
            check = std::min(check, seconds(t, clock()));
            t = clock();
            const auto again = QF::qualityFlagsIfAvailable(*source.image, source.orientation, availability);
            kept = std::min(kept, seconds(t, clock()));
            if (again != result) {
                std::fprintf(stderr, "the kept map judged differently\n");
                return 1;
            }
            flags = result ? (result->empty() ? "[]" : QF::qualityWarningText(*result)) : "none";
        }
        std::printf("mask_s=%.3f check_s=%.3f kept_s=%.3f width=%d height=%d reps=%d peak_mb=%.0f\nflags: %s\n", mask,
                    check, kept, source.image->width(), source.image->height(), reps, double(highWaterKB()) / 1024.0,
                    flags.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
