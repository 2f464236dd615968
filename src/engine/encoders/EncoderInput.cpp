/*
 * Turns rows of differing pixel images into the plain sample layout a format writer asks for, and
 * gives writers shared help with progress and flushing. A writer picks a RowLayout, by hand or
 * through naturalLayout, and then calls convertRow for each row with a buffer it owns. Nothing is
 * kept between calls, so rows may be converted in any order.
 */
#include "engine/encoders/EncoderInput.h"

#include "engine/EngineTypes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelorin::engine::encoders {

// The function is noexcept, so an exception escaping the callback would end the process; catching
// it here also keeps it from unwinding through a writer's C library state.
void reportProgress(const EncoderInput& input, double fraction) noexcept {
    if (!input.progress) return;
    try {
        input.progress(fraction < 0 ? 0 : fraction > 1 ? 1 : fraction);
    } catch (...) {
        // Only the progress shown misses a step.
    }
}

RowLayout naturalLayout(const PixelImage& image, bool keepAlpha, int bits, bool forceRGB) {
    const bool grey = image.colourSpace().model == ColourSpace::Model::grey && !forceRGB;
    const bool alpha = keepAlpha && image.hasAlpha();
    RowLayout layout;
    layout.channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    layout.bits = bits ? bits : image.bitsPerComponent();
    return layout;
}

namespace {

inline std::uint32_t sampleAt(const std::uint8_t* row, int bits, int index) {
    if (bits == 16) {
        std::uint16_t v;
        // Copied bytewise because the row pointer carries no promise of 16-bit alignment; index
        // counts samples, not bytes.
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    return row[index];
}

} // namespace

void convertRow(const PixelImage& image, int y, const RowLayout& layout, std::uint8_t* out) {
    const auto model = image.colourSpace().model;
    if (model != ColourSpace::Model::rgb && model != ColourSpace::Model::grey)
        throw EngineError::processingFailed("output format", -1);
    const int inChannels = image.channels();
    const bool inAlpha = image.hasAlpha();
    const int inColour = inChannels - (inAlpha ? 1 : 0);
    if (inColour != 1 && inColour != 3) throw EngineError::processingFailed("output format", -1);
    const int inBits = image.bitsPerComponent();
    const std::uint32_t inMax = inBits == 16 ? 65535u : 255u;
    const std::uint32_t outMax = layout.bits == 16 ? 65535u : 255u;
    const int outColour = layout.channels >= 3 ? 3 : 1;
    const bool outAlpha = layout.channels == 2 || layout.channels == 4;
    const std::uint8_t* row = image.row(y);
    const int width = image.width();

    auto scale = [&](std::uint32_t v) -> std::uint32_t {
        if (inMax == outMax) return v;
        // Adding half the divisor rounds to nearest. From 8 to 16 bits, 128 becomes (128 * 65535 +
        // 127) / 255 = 32896; back again, 32896 gives 128. The largest product, 65535 * 255, fits
        // 32 bits.
        return (v * outMax + inMax / 2) / inMax;
    };
    auto put = [&](int index, std::uint32_t v) {
        if (layout.bits == 16) {
            const auto s = static_cast<std::uint16_t>(v);
            std::memcpy(out + 2 * index, &s, 2);
        } else {
            out[index] = static_cast<std::uint8_t>(v);
        }
    };

    for (int x = 0; x < width; ++x) {
        const int base = x * inChannels;
        // An image without alpha counts as opaque, so a layout that wants alpha gets full scale.
        std::uint32_t a = inAlpha ? sampleAt(row, inBits, base + inChannels - 1) : inMax;
        std::uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            std::uint32_t v = sampleAt(row, inBits, base + (inColour == 3 ? k : 0));
            // Alpha 0 is skipped to avoid dividing by zero, and full alpha needs no change. In 8
            // bits, a stored 64 under alpha 128 becomes (64 * 255 + 64) / 128 = 128. Even 65535 *
            // 65535 plus half the alpha stays within 32 bits.
            if (image.premultiplied() && inAlpha && a > 0 && a < inMax) {
                // Rounds to nearest and never exceeds full scale.
                v = std::min<std::uint32_t>(inMax, (v * inMax + a / 2) / a);
            }
            c[k] = scale(v);
        }
        if (outColour == 1 && inColour == 3) {
            // Rec. 709 luma; only reached for grey output of a colour image, which writers avoid.
            c[0] = (2126 * c[0] + 7152 * c[1] + 722 * c[2] + 5000) / 10000;
        }
        const int o = x * layout.channels;
        for (int k = 0; k < outColour; ++k) put(o + k, c[k]);
        if (outAlpha) put(o + outColour, scale(a));
    }
}

void syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    const int rc = ::fsync(fd);
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(err, std::generic_category(), "fsync " + path);
}

} // namespace pelorin::engine::encoders
