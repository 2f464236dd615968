// Times one Exact, Clarity or Enhance (AI) enlargement of a photo: render to memory, and optionally the whole
// export to a PNG (16-bit unless --bits 8 is given). Prints "render_s=…" and "write_s=…" for bench/resize-vs-vips.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateRender.h"
#include "engine/encoders/PngWriter.h"
#include "platform/Dispatch.h"

using namespace pelorin::engine;

// Reads option pairs, loads the source, renders one enlargement into memory, writes it as a PNG if
// a path was given and prints one line with the three durations. Load, render and write each run
// once and are timed with a steady clock, and write_s stays 0 without a PNG. A missing source ends
// with 2, a standard exception from any of the steps with 1.
int main(int argc, char** argv) {
    std::string source, method = "exact", png;
    double scale = 4;
    int width = 0, height = 0;
    int bits = 0; // 0: 16 for a PNG, 8 in memory
    // Steps two at a time, so a last option without its value is ignored: with --source a.jpg
    // --png, argc is 4 and the loop stops at i = 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--source") source = v;
        else if (k == "--scale") scale = std::atof(v.c_str());
        else if (k == "--method") method = v;
        else if (k == "--png") png = v;
        else if (k == "--width") width = std::atoi(v.c_str());
        else if (k == "--height") height = std::atoi(v.c_str());
        else if (k == "--bits") bits = std::atoi(v.c_str());
    }
    if (source.empty()) {
        std::fprintf(stderr,
                     "usage: %s --source FILE [--scale S | --width W --height H] [--method exact|clarity|enhance] "
                     "[--bits 8|16] [--png OUT]\n",
                     argv[0]);
        return 2;
    }
    try {
        auto t0 = std::chrono::steady_clock::now();
        ResampleEngine engine(ResampleEngine::load(source));
        auto t1 = std::chrono::steady_clock::now();
        // A positive width selects the explicit size and the scale is then unused; a height alone
        // changes nothing.
        ResampleTarget target = width > 0 ? ResampleTarget(width, height) : engine.targetSize(scale);
        installEstimateRenderer();
        // Without --bits, a PNG asks for 16 bits and a render to memory for 8; --bits 16 holds for
        // both. A method name that is neither clarity nor enhance falls back to exact.
        ExportRequest request{.target = target,
                              .method = method == "clarity"   ? ResampleMethod::clarity
                                        : method == "enhance" ? ResampleMethod::estimate
                                                              : ResampleMethod::exact,
                              .sixteenBit = bits == 16 || (bits == 0 && !png.empty())};
        PixelImage image = engine.exportImage(request);
        auto t2 = std::chrono::steady_clock::now();
        double writeSeconds = 0;
        if (!png.empty()) {
            encoders::EncoderInput input;
            input.image = &image;
            PngWriter::write(input, png);
            writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
        }
        std::printf("target=%dx%d load_s=%.3f render_s=%.3f write_s=%.3f threads=%u\n", target.width, target.height,
                    std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(),
                    writeSeconds, pelorin::platform::ThreadPool::shared().size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
