#include "subject/PixelConvert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/WorkingSpace.h"
#include "platform/Dispatch.h"

namespace pelorin::subject::pixels {

using engine::ColourSpace;
using engine::PixelImage;
using engine::RgbaF;
namespace WorkingSpace = engine::WorkingSpace;

namespace {

inline unsigned raw(const PixelImage& img, const std::uint8_t* row, int x, int c) {
    std::size_t i = std::size_t(x) * img.channels() + c;
    return img.bitsPerComponent() == 16 ? reinterpret_cast<const std::uint16_t*>(row)[i] : row[i];
}

// Straight RGB or RGBA samples in sRGB: the models' buffers read these bytes directly.
bool plainSRGB(const PixelImage& image) {
    return WorkingSpace::isSRGB(image.colourSpace()) && !image.premultiplied() &&
           (image.channels() == 3 || image.channels() == 4);
}

} // namespace

std::optional<RgbaF> toLinearPremultiplied(const PixelImage& image) {
    try {
        return WorkingSpace::toLinear(image, &platform::ThreadPool::shared());
    } catch (const engine::ImageAllocationError&) {
        throw;
    } catch (const std::runtime_error&) {
        return std::nullopt; // colour data the working space cannot read
    }
}

std::optional<PixelImage> fromLinearPremultiplied(const RgbaF& linear, int bits, const ColourSpace& target) {
    if (target.model != ColourSpace::Model::rgb || (bits != 8 && bits != 16)) {
        return std::nullopt;
    }
    std::optional<WorkingSpace::OutputConverter> converter;
    try {
        converter.emplace(target, bits, true);
    } catch (const std::runtime_error&) {
        return std::nullopt; // a profile that cannot be encoded to
    }
    PixelImage out = PixelImage::create(linear.width(), linear.height(), 4, bits, true, target);
    converter->convert(linear.view(), out, 0, &platform::ThreadPool::shared());
    return out;
}

std::optional<PixelImage> toRGBA(const PixelImage& image, const ColourSpace& target) {
    const bool same = image.colourSpace() == target ||
                      (WorkingSpace::isSRGB(image.colourSpace()) && WorkingSpace::isSRGB(target));
    if (same && image.colourSpace().model == ColourSpace::Model::rgb && !image.premultiplied() &&
        (image.channels() == 3 || image.channels() == 4)) {
        const int w = image.width(), h = image.height(), bits = image.bitsPerComponent();
        const bool alpha = image.hasAlpha() && image.channels() == 4;
        PixelImage out = PixelImage::create(w, h, 4, bits, true, target);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    std::size_t o = std::size_t(x) * 4 + c;
                    if (bits == 16) {
                        out.row16(y)[o] = c < 3 || alpha ? image.row16(y)[std::size_t(x) * image.channels() + c] : 65535;
                    } else {
                        out.row(y)[o] = c < 3 || alpha ? image.row(y)[std::size_t(x) * image.channels() + c] : 255;
                    }
                }
            }
        }
        return out;
    }
    auto linear = toLinearPremultiplied(image);
    if (!linear) {
        return std::nullopt;
    }
    return fromLinearPremultiplied(*linear, image.bitsPerComponent(), target);
}

void forEachSRGB8Row(const PixelImage& image, const std::function<void(int, const std::uint8_t*)>& take) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> row(std::size_t(std::max(w, 0)) * 3);
    if (plainSRGB(image)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    std::size_t i = std::size_t(x) * image.channels() + c;
                    row[std::size_t(x) * 3 + c] =
                        image.bitsPerComponent() == 16 ? std::uint8_t((image.row16(y)[i] * 255u + 32767u) / 65535u)
                                                       : image.row(y)[i];
                }
            }
            take(y, row.data());
        }
        return;
    }
    // Other spaces go through linear light; transparent areas read as black, as the models expect
    // (the premultiplied colour, encoded without its alpha). Band by band: linear floats of a whole
    // enlargement are four times its 8-bit pixels.
    const WorkingSpace::OutputConverter converter(ColourSpace::sRGB(), 8, false);
    const std::size_t budgetRows = (std::size_t(64) << 20) / (std::size_t(std::max(w, 1)) * sizeof(float) * 4);
    const int bandRows = int(std::min<std::size_t>(std::max<std::size_t>(budgetRows, 32), std::size_t(std::max(h, 1))));
    bool readable = true;
    for (int top = 0; top < h; top += bandRows) {
        const int count = std::min(bandRows, h - top);
        std::optional<RgbaF> linear;
        if (readable) {
            PixelImage band = PixelImage::create(w, count, image.channels(), image.bitsPerComponent(), image.hasAlpha(),
                                                 image.colourSpace(), image.premultiplied());
            for (int y = 0; y < count; ++y) {
                std::memcpy(band.row(y), image.row(top + y), image.rowBytes());
            }
            linear = toLinearPremultiplied(band);
            readable = linear.has_value(); // colour data it cannot read gives black rows, as it always did
        }
        for (int y = 0; y < count; ++y) {
            if (linear) {
                converter.convertRow(linear->row(y), w, row.data());
            } else {
                std::fill(row.begin(), row.end(), std::uint8_t(0));
            }
            take(top + y, row.data());
        }
    }
}

std::vector<std::uint8_t> toSRGB8(const PixelImage& image) {
    const std::size_t rowBytes = std::size_t(std::max(image.width(), 0)) * 3;
    std::vector<std::uint8_t> out(rowBytes * std::size_t(std::max(image.height(), 0)));
    forEachSRGB8Row(image, [&](int y, const std::uint8_t* row) {
        std::memcpy(out.data() + std::size_t(y) * rowBytes, row, rowBytes);
    });
    return out;
}

std::vector<std::uint8_t> toGrey8(const PixelImage& image) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> out(std::size_t(w) * h);
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> t(4097);
        for (int i = 0; i <= 4096; ++i) t[i] = std::uint8_t(std::lround(std::pow(i / 4096.0, 1 / 2.2) * 255.0));
        return t;
    }();
    auto put = [&](std::size_t i, float y) { out[i] = encode[std::size_t(std::lround(std::clamp(y, 0.0f, 1.0f) * 4096.0f))]; };
    const int ch = image.channels();
    if (plainSRGB(image)) {
        const float* decode = WorkingSpace::srgbDecodeTable(image.bitsPerComponent());
        const float maxv = image.bitsPerComponent() == 16 ? 65535.0f : 255.0f;
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = image.row(y);
            for (int x = 0; x < w; ++x) {
                float a = ch == 4 && image.hasAlpha() ? raw(image, row, x, 3) / maxv : 1.0f;
                float lum = 0.2126f * decode[raw(image, row, x, 0)] + 0.7152f * decode[raw(image, row, x, 1)] +
                            0.0722f * decode[raw(image, row, x, 2)];
                put(std::size_t(y) * w + x, lum * a);
            }
        }
        return out;
    }
    auto linear = toLinearPremultiplied(image);
    if (!linear) {
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const float* p = linear->row(y);
        for (int x = 0; x < w; ++x) {
            put(std::size_t(y) * w + x, 0.2126f * p[4 * x] + 0.7152f * p[4 * x + 1] + 0.0722f * p[4 * x + 2]);
        }
    }
    return out;
}

} // namespace pelorin::subject::pixels
