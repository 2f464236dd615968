// Helpers of the AI runner's tests: synthetic sources, the installed model, the fixture photo.
#pragma once
#include "engine/ai/EstimateEngine.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace pelorin::engine::ai::testing {

// Opaque pseudo-random smooth-ish RGBA, or with the given alpha everywhere.
inline RgbaPixels syntheticImage(int w, int h, unsigned seed = 1, int alpha = 255) {
    RgbaPixels p = RgbaPixels::make(w, h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 40);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto* px = p.pixel(x, y);
            int base[3] = {(x * 7 + y * 3) % 200, (x * 2 + y * 5) % 210, (x + y) % 190};
            for (int c = 0; c < 3; ++c) {
                px[c] = std::uint8_t((base[c] + d(rng)) * alpha / 255);
            }
            px[3] = std::uint8_t(alpha);
        }
    }
    return p;
}

// The installed model folder, or nothing (the tests that need it skip).
inline std::optional<std::filesystem::path> installedModel() {
    auto dir = platform::paths::modelsDir() / EstimateEngine::resourceName;
    std::error_code ec;
    if (std::filesystem::exists(dir / "realesrgan-x4fast.param", ec) &&
        std::filesystem::exists(dir / "realesrgan-x4fast.bin", ec)) {
        return dir;
    }
    return std::nullopt;
}

// A binary PPM (P6, maxval 255) as opaque pixels.
inline RgbaPixels readPPM(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    RgbaPixels p = RgbaPixels::make(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            char rgb[3];
            in.read(rgb, 3);
            auto* px = p.pixel(x, y);
            px[0] = std::uint8_t(rgb[0]);
            px[1] = std::uint8_t(rgb[1]);
            px[2] = std::uint8_t(rgb[2]);
            px[3] = 255;
        }
    }
    return p;
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace pelorin::engine::ai::testing
