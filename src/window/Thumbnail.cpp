/*
 * Shrinks a decoded image to a small 8-bit copy by averaging blocks of source pixels. The output
 * size is settled first, then each output pixel takes the mean of its own block, channel by
 * channel. Samples are averaged as stored, so colour space, alpha and premultiplication carry over
 * unconverted.
 */
#include "window/Thumbnail.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelorin::window::Thumbnail {

std::pair<int, int> size(int width, int height) {
    // The 1 keeps the division defined for a 0 by 0 size. A 1024 by 2 image gets scale 0.25, and
    // its height of 0.5 floors to 0 and is raised to 1.
    const double longest = std::max({width, height, 1});
    const double scale = std::min(static_cast<double>(maxPixels) / longest, 1.0);
    return {std::max(1, static_cast<int>(std::floor(std::max(width, 0) * scale))),
            std::max(1, static_cast<int>(std::floor(std::max(height, 0) * scale)))};
}

std::shared_ptr<const engine::PixelImage> of(const engine::PixelImage& image) {
    if (image.empty()) return nullptr;
    const auto [w, h] = size(image.width(), image.height());
    const int channels = image.channels();
    auto out = engine::PixelImage::create(w, h, channels, 8, image.hasAlpha(), image.colourSpace(),
                                          image.premultiplied());
    const bool deep = image.bitsPerComponent() == 16;
    std::vector<double> sum(static_cast<std::size_t>(channels));
    for (int y = 0; y < h; ++y) {
        // Blocks meet without gaps: with 640 rows shrunk to 256, row 0 averages source rows 0 and
        // 1, row 1 averages 2 to 4. The product is taken in 64 bits so that it cannot overflow
        // int.
        const int y0 = static_cast<int>(static_cast<long long>(y) * image.height() / h);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height() / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = static_cast<int>(static_cast<long long>(x) * image.width() / w);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width() / w));
            std::fill(sum.begin(), sum.end(), 0.0);
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < channels; ++c) {
                        const std::size_t i = static_cast<std::size_t>(sx) * static_cast<std::size_t>(channels) +
                                              static_cast<std::size_t>(c);
                        // Dividing by 257 maps 16-bit samples onto the 8-bit range, 65535 becoming
                        // exactly 255.
                        sum[static_cast<std::size_t>(c)] += deep ? image.row16(sy)[i] / 257.0 : image.row(sy)[i];
                    }
                }
            }
            const double n = static_cast<double>(y1 - y0) * static_cast<double>(x1 - x0);
            for (int c = 0; c < channels; ++c)
                out.row(
                    y)[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(sum[static_cast<std::size_t>(c)] / n), 0L, 255L));
        }
    }
    return std::make_shared<const engine::PixelImage>(std::move(out));
}

} // namespace pelorin::window::Thumbnail
