// Times one foreground mask of a photo: usage pelorin_mask_bench <photo.png> [repetitions].
// Prints "load_s=… mask_s=… (best of N) width=… height=…"; peak memory is measured outside.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/decoders/Decoder.h"
#include "platform/Files.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SegmentationModel.h"

using namespace pelorin;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <photo> [repetitions]\n", argv[0]);
        return 2;
    }
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    auto decoded = engine::decoders::decode(platform::files::readBytes(argv[1]));
    if (!decoded.image) {
        std::fprintf(stderr, "cannot decode %s\n", argv[1]);
        return 1;
    }
    auto clock = [] { return std::chrono::steady_clock::now(); };
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };

    auto t0 = clock();
    if (auto reason = subject::SegmentationModel::shared().unavailableReason()) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    const double load = seconds(t0, clock());
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        auto t = clock();
        subject::ForegroundMask mask = subject::BackgroundRemoval::generateMask(*decoded.image, 1);
        best = std::min(best, seconds(t, clock()));
        if (mask.width != decoded.image->width()) return 1;
    }
    std::printf("load_s=%.3f mask_s=%.3f width=%d height=%d reps=%d\n", load, best, decoded.image->width(),
                decoded.image->height(), reps);
    return 0;
}
