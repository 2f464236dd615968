// Small in-memory sources and file fixtures for the image-core tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "engine/Image.h"
#include "engine/SourceImage.h"

namespace pelorin::engine::fixtures {

// A w × h 16-bit sRGB source with a smooth pattern plus noise (seeded), optional alpha.
inline SourceImage makeSource(int w, int h, bool alpha = false, unsigned seed = 1, int bits = 16) {
    // Noise is drawn in a fixed pixel and channel order, so the same arguments give the same
    // pixels on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.08f, 0.08f);
    PixelImage img = PixelImage::create(w, h, alpha ? 4 : 3, bits, alpha, ColourSpace::sRGB());
    const int ch = img.channels();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Channel 0 is a wave between 0.1 and 0.9, channel 1 a ramp across the width, and
            // channel 2 a step pattern: x = 1, y = 1 gives 20 % 11 = 9, so 0.9. The max keeps a
            // one-pixel-wide image from dividing by zero.
            float v[4] = {0.5f + 0.4f * std::sin(x * 0.7f) * std::cos(y * 0.3f), float(x) / float(std::max(w - 1, 1)),
                          float((x * 7 + y * 13) % 11) / 10.0f,
                          alpha ? std::clamp(0.5f + 0.6f * std::sin(x * 0.2f + y * 0.15f), 0.0f, 1.0f) : 1.0f};
            // Alpha gets no noise. The clamp keeps samples within 0 to 1, so the integer
            // conversion below cannot overflow.
            for (int c = 0; c < 3; ++c) {
                v[c] = std::clamp(v[c] + noise(rng), 0.0f, 1.0f);
            }
            for (int c = 0; c < ch; ++c) {
                // Adding 0.5 before truncation rounds to nearest: 0.5 becomes 32768 in 16 bits and
                // 128 in 8. Any depth other than 16 takes the 8-bit path.
                if (bits == 16) {
                    img.row16(y)[x * ch + c] = std::uint16_t(v[c] * 65535.0f + 0.5f);
                } else {
                    img.row(y)[x * ch + c] = std::uint8_t(v[c] * 255.0f + 0.5f);
                }
            }
        }
    }
    SourceImage s;
    s.path = "/tmp/memory.png";
    s.bitsPerComponent = bits;
    s.hasAlpha = alpha;
    // The colour space has to be read before img is moved from on the next line.
    s.colorSpace = img.colourSpace();
    s.image = std::make_shared<const PixelImage>(std::move(img));
    return s;
}

// Shapes are compared first because the row length comes from a alone. Colour spaces are not
// compared.
inline bool samePixels(const PixelImage& a, const PixelImage& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() ||
        a.bitsPerComponent() != b.bitsPerComponent()) {
        return false;
    }
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), a.rowBytes()) != 0) {
            return false;
        }
    }
    return true;
}

// Runs a shell command line built only from the test's own constant arguments.
inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }
inline bool haveTool(const std::string& tool) { return run("command -v " + tool); }

} // namespace pelorin::engine::fixtures
