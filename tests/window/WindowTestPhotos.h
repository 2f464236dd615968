// Small in-memory photos for the window's tests, with and without Qt.
#pragma once
#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace pelorin::window::test {

// A smooth red/green gradient with blue at 0x80: every pixel differs from its neighbours.
inline engine::SourceImage gradientSource(const std::filesystem::path& path, int width, int height) {
    auto image = engine::PixelImage::create(width, height, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = image.row(y) + static_cast<std::size_t>(x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1));
            p[2] = 0x80;
        }
    engine::SourceImage source;
    source.path = path;
    source.image = std::make_shared<const engine::PixelImage>(std::move(image));
    return source;
}

} // namespace pelorin::window::test
