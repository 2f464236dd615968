/*
 * Converts images between colour spaces, and into the 8-bit sRGB and grey rows that other code
 * reads. Straight sRGB input is read sample by sample; other input goes through premultiplied
 * linear floats made by toLinearPremultiplied(). The row functions do that in bands to bound
 * memory, and colour data that cannot be read gives black there, whereas toRGBA() returns nothing.
 * toSRGB8() and toGrey8() are whole-image forms of forEachSRGB8Row() and greyRows().
 */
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

// Reads one sample at its full depth; x counts pixels and c channels, so the row pointer must be
// the start of a row of the same image.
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

// Lack of memory is passed on to the caller, so that an empty result stands for unreadable colour
// data and not for an image that was too large.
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
    // Held in an optional so that only its construction sits inside the try; errors from the
    // conversion itself are not turned into an empty result. It is also built before the output
    // image, so a refused profile costs no allocation.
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
    // Two descriptions of sRGB may differ as values and still mean the same space, hence the
    // second test.
    const bool same = image.colourSpace() == target ||
                      (WorkingSpace::isSRGB(image.colourSpace()) && WorkingSpace::isSRGB(target));
    // Samples already in the target space are copied at their own depth, which avoids rounding
    // through floats. Premultiplied input cannot take this way, because its colours would first
    // have to be divided by alpha.
    if (same && image.colourSpace().model == ColourSpace::Model::rgb && !image.premultiplied() &&
        (image.channels() == 3 || image.channels() == 4)) {
        const int w = image.width(), h = image.height(), bits = image.bitsPerComponent();
        // A fourth channel that is not alpha is ignored, and the output is made opaque with 255 or
        // 65535.
        const bool alpha = image.hasAlpha() && image.channels() == 4;
        PixelImage out = PixelImage::create(w, h, 4, bits, true, target);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 4; ++c) {
                    std::size_t o = std::size_t(x) * 4 + c;
                    if (bits == 16) {
                        out.row16(y)[o] = c < 3 || alpha ? image.row16(y)[std::size_t(x) * image.channels() + c]
                                                         : 65535;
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

bool isPackedSRGB8(const PixelImage& image) {
    return plainSRGB(image) && image.channels() == 3 && image.bitsPerComponent() == 8;
}

// Calls take once per row, from the top down. The pointer refers to one buffer that is overwritten
// for the next row, so take must copy whatever it wants to keep.
void forEachSRGB8Row(const PixelImage& image, const std::function<void(int, const std::uint8_t*)>& take) {
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> row(std::size_t(std::max(w, 0)) * 3);
    if (plainSRGB(image)) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    std::size_t i = std::size_t(x) * image.channels() + c;
                    // Rounds to the nearest code: 32768 gives 8388607 / 65535, which is 128. The
                    // largest sum, 65535 × 255 + 32767, still fits in 32 bits. Alpha is not
                    // applied here, so transparent pixels keep their stored colour.
                    row[std::size_t(x) * 3 + c] = image.bitsPerComponent() == 16
                                                      ? std::uint8_t((image.row16(y)[i] * 255u + 32767u) / 65535u)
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
    // Allows about 64 MiB of floats per band at 16 bytes a pixel: a width of 8192 gives 512 rows.
    // Very wide images still get 32 rows at a time, and no band is taller than the image.
    const std::size_t budgetRows = (std::size_t(64) << 20) / (std::size_t(std::max(w, 1)) * sizeof(float) * 4);
    const int bandRows = int(std::min<std::size_t>(std::max<std::size_t>(budgetRows, 32), std::size_t(std::max(h, 1))));
    bool readable = true;
    for (int top = 0; top < h; top += bandRows) {
        const int count = std::min(bandRows, h - top);
        std::optional<RgbaF> linear;
        // After one band fails, later ones are neither copied nor converted; their rows are still
        // delivered, as black.
        if (readable) {
            // The band takes over the image's width, depth, channels and colour space, so whole
            // rows can be copied as bytes and read the same way.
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

// Output row i belongs to rows[i], so the caller may list rows in any order and repeat them. Each
// number must lie between 0 and the image height minus 1.
std::vector<std::uint8_t> greyRows(const PixelImage& image, const std::vector<int>& rows) {
    const int w = std::max(image.width(), 0), h = image.height();
    std::vector<std::uint8_t> out(std::size_t(w) * rows.size());
    // Linear luminance → gamma 2.2, fine enough that every code comes out as the formula gives it
    // (the clipping test looks at the codes next to black).
    static const std::vector<std::uint8_t> encode = [] {
        std::vector<std::uint8_t> t(65536);
        // Linear 0.5 lands near entry 32768, which holds 186.
        for (int i = 0; i < 65536; ++i) t[i] = std::uint8_t(std::lround(std::pow(i / 65535.0, 1 / 2.2) * 255.0));
        return t;
    }();
    // The clamp keeps the index within the table's 65536 entries, even when a converted colour
    // lies outside [0, 1].
    auto grey = [&](float y) { return encode[std::size_t(std::lround(std::clamp(y, 0.0f, 1.0f) * 65535.0f))]; };
    const int ch = image.channels();
    if (plainSRGB(image)) {
        const float* decode = WorkingSpace::srgbDecodeTable(image.bitsPerComponent());
        const float maxv = image.bitsPerComponent() == 16 ? 65535.0f : 255.0f;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::uint8_t* row = image.row(rows[i]);
            std::uint8_t* o = out.data() + i * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                // Weighting by alpha equals laying the pixel over black. The band path below needs
                // no such factor, because its floats are already premultiplied.
                float a = ch == 4 && image.hasAlpha() ? raw(image, row, x, 3) / maxv : 1.0f;
                float lum = 0.2126f * decode[raw(image, row, x, 0)] + 0.7152f * decode[raw(image, row, x, 1)] +
                            0.0722f * decode[raw(image, row, x, 2)];
                o[x] = grey(lum * a);
            }
        }
        return out;
    }
    // Other spaces through linear light, band by band (a whole image's floats are 16 bytes a pixel);
    // only the bands that hold a wanted row are converted. Colour data it cannot read stays black.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions and not the row numbers themselves, so that wanted rows of one band come
    // together and each band is converted once, while every result still finds its place in the
    // output.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a] < rows[b]; });
    const std::size_t budgetRows = (std::size_t(64) << 20) / (std::size_t(std::max(w, 1)) * sizeof(float) * 4);
    const int bandRows = int(std::min<std::size_t>(std::max<std::size_t>(budgetRows, 32), std::size_t(std::max(h, 1))));
    std::size_t next = 0;
    while (next < order.size()) {
        // Rounds down to the start of a band: with 512-row bands and a height of 1000, row 700
        // gives top 512 and count 488.
        const int top = rows[order[next]] / bandRows * bandRows;
        const int count = std::min(bandRows, h - top);
        PixelImage band = PixelImage::create(w, count, ch, image.bitsPerComponent(), image.hasAlpha(),
                                             image.colourSpace(), image.premultiplied());
        for (int y = 0; y < count; ++y) {
            std::memcpy(band.row(y), image.row(top + y), image.rowBytes());
        }
        const std::optional<RgbaF> linear = toLinearPremultiplied(band);
        // Uses up all wanted rows of this band, repeats included. The row that chose the band lies
        // inside it, so each pass of the outer loop moves on by at least one. Unreadable bands
        // advance too and leave their zeros in place.
        for (; next < order.size() && rows[order[next]] < top + count; ++next) {
            if (!linear) continue;
            const float* p = linear->row(rows[order[next]] - top);
            std::uint8_t* o = out.data() + order[next] * std::size_t(w);
            for (int x = 0; x < w; ++x) {
                o[x] = grey(0.2126f * p[4 * x] + 0.7152f * p[4 * x + 1] + 0.0722f * p[4 * x + 2]);
            }
        }
    }
    return out;
}

// Asks for every row in order, so a whole image gets exactly the values that greyRows() gives for
// single rows.
std::vector<std::uint8_t> toGrey8(const PixelImage& image) {
    std::vector<int> rows(std::size_t(std::max(image.height(), 0)));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = int(y);
    return greyRows(image, rows);
}

} // namespace pelorin::subject::pixels
