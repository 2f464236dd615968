/*
 * Turns a photo into a foreground mask and blends photos with such masks. generateMask() turns the
 * photo upright, runs the segmenter, decodes its buffer to coverage and stores that as bytes. The
 * compositing functions take a finished mask, check its size against the image before touching
 * pixels, and then either blend onto white in linear light or scale the alpha of a cut-out. No
 * state is kept between calls, so a mask may be edited before it is composited.
 */
#include "subject/BackgroundRemoval.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "engine/WorkingSpace.h"
#include "subject/PixelConvert.h"

namespace pelorin::subject {

using engine::ColourSpace;
using engine::PixelImage;

// The text is built once here, so what() can return a pointer into the object without allocating.
// The format number appears only in the first message; the other factories pass 0.
BackgroundRemovalError::BackgroundRemovalError(Kind kind, std::uint32_t format) : kind_(kind), format_(format) {
    switch (kind) {
    case Kind::unexpectedMaskPixelFormat:
        description_ = "The segmentation model returned an unsupported foreground-mask pixel format (" +
                       std::to_string(format) + ").";
        break;
    case Kind::noForeground:
        description_ = "The on-device segmentation model found no foreground instance to mask.";
        break;
    case Kind::maskSize: description_ = "The mask does not match the source image."; break;
    case Kind::composite: description_ = "Couldn\u2019t composite the corrected mask."; break;
    }
}

BackgroundRemovalError BackgroundRemovalError::unexpectedMaskPixelFormat(std::uint32_t format) {
    return BackgroundRemovalError(Kind::unexpectedMaskPixelFormat, format);
}

namespace BackgroundRemoval {

namespace {

// The network always answers with a map; a map in which no pixel reaches half coverage is
// what "no foreground instance" means here.
bool hasForeground(const ForegroundMaskBuffer::Coverage& c) {
    // One pixel at exactly 0.5 is enough, and an empty map counts as no foreground.
    return std::any_of(c.values.begin(), c.values.end(), [](float v) { return v >= 0.5f; });
}

// The result refers either into image or to storage, so both must outlive its use. An image whose
// model is not RGB gets sRGB even under the keep policy, because the output is always RGB.
const ColourSpace& targetSpace(const PixelImage& image, const engine::ColourPolicy& policy, ColourSpace& storage) {
    if (policy.profilePolicy == engine::ProfilePolicy::keep && image.colourSpace().model == ColourSpace::Model::rgb) {
        return image.colourSpace();
    }
    storage = ColourSpace::sRGB();
    return storage;
}

// Gives callers one error kind for running out of memory while compositing. Exceptions of other
// types pass through unchanged.
template <class F> auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const BackgroundRemovalError&) {
        throw;
    } catch (const engine::ImageAllocationError&) {
        throw BackgroundRemovalError::composite();
    } catch (const std::bad_alloc&) {
        throw BackgroundRemovalError::composite();
    }
}

// Must run before the pixel loops, which index mask.values by the image's width and height with no
// bounds check of their own.
void checkSize(const PixelImage& image, const ForegroundMask& mask) {
    if (image.width() != mask.width || image.height() != mask.height || !mask.isWellFormed()) {
        throw BackgroundRemovalError::maskSize();
    }
}

} // namespace

ForegroundMask generateMask(const PixelImage& image, std::uint32_t orientation, const ForegroundSegmenter& segmenter) {
    const auto start = std::chrono::steady_clock::now();
    // Asked first, so a missing model is reported before any time goes into turning the image.
    if (segmenter.unavailableReason) {
        if (auto reason = segmenter.unavailableReason()) {
            throw SegmentationError(SegmentationError::Kind::notInstalled, *reason);
        }
    }
    // The mask follows the upright picture, not the stored one: a 4000 x 3000 image with
    // orientation 6 gives a 3000 x 4000 mask. Compositing that mask with the unturned image would
    // throw maskSize.
    PixelImage upright = engine::WorkingSpace::upright(image, orientation);
    MaskPixelBuffer buffer = segmenter.scaledMask(upright);
    ForegroundMaskBuffer::Coverage coverage = ForegroundMaskBuffer::decode(buffer);
    if (!hasForeground(coverage)) {
        throw BackgroundRemovalError::noForeground();
    }
    ForegroundMask mask{coverage.width, coverage.height, 0, coverage.bytes()};
    // Read after decoding and byte conversion, so the time covers those as well as the turn
    // upright.
    mask.generationMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (mask.width != upright.width() || mask.height != upright.height()) {
        throw BackgroundRemovalError::maskSize();
    }
    return mask;
}

// Unlike generateMask(), this accepts a mask without any foreground.
ForegroundMask mask(const MaskPixelBuffer& buffer) {
    ForegroundMaskBuffer::Coverage coverage = ForegroundMaskBuffer::decode(buffer);
    return ForegroundMask{coverage.width, coverage.height, 0, coverage.bytes()};
}

PixelImage compositeWhiteLinear(const PixelImage& image, const ForegroundMask& mask,
                                const engine::ColourPolicy& colourPolicy) {
    checkSize(image, mask);
    return guarded([&] {
        auto linear = pixels::toLinearPremultiplied(image);
        if (!linear) {
            throw BackgroundRemovalError::composite();
        }
        const int w = image.width(), h = image.height();
        for (int y = 0; y < h; ++y) {
            float* p = linear->row(y);
            // The cast precedes the multiplication, so the row offset is computed in size_t and
            // cannot overflow int on a large image.
            const std::uint8_t* m = &mask.values[std::size_t(y) * w];
            for (int x = 0; x < w; ++x) {
                const float mv = m[x] / 255.0f;
                const float a = std::clamp(p[4 * x + 3], 0.0f, 1.0f);
                // k is the share of white showing through. The colour is already premultiplied, so
                // it is scaled by the mask alone. For an opaque pixel of 0.2 and mask byte 128, mv
                // is about 0.502, k about 0.498 and the result about 0.598. A fully transparent
                // pixel has k = 1 and becomes white.
                const float k = 1.0f - mv * a;
                for (int c = 0; c < 3; ++c) p[4 * x + c] = mv * p[4 * x + c] + k;
                p[4 * x + 3] = 1.0f;
            }
        }
        ColourSpace storage;
        const ColourSpace& target = targetSpace(image, colourPolicy, storage);
        // Only 16-bit input keeps its depth; any other depth is written as 8-bit.
        auto out = pixels::fromLinearPremultiplied(*linear, image.bitsPerComponent() == 16 ? 16 : 8, target);
        if (!out) {
            throw BackgroundRemovalError::composite();
        }
        return std::move(*out);
    });
}

PixelImage composite(const PixelImage& image, const ForegroundMask& mask, bool onWhite,
                     const engine::ColourPolicy& colourPolicy) {
    checkSize(image, mask);
    if (onWhite) {
        return compositeWhiteLinear(image, mask, colourPolicy);
    }
    // Nothing is mixed with a background here, so the samples stay in the target's encoding and
    // the mask only reduces alpha.
    return guarded([&] {
        ColourSpace storage;
        const ColourSpace& target = targetSpace(image, colourPolicy, storage);
        auto rgba = pixels::toRGBA(image, target);
        if (!rgba) {
            throw BackgroundRemovalError::composite();
        }
        const int w = image.width(), h = image.height();
        // Depth is taken from the converted buffer, because it decides which row accessor is valid
        // for both rgba and out.
        const bool sixteen = rgba->bitsPerComponent() == 16;
        const double maxv = sixteen ? 65535.0 : 255.0;
        PixelImage out = PixelImage::create(w, h, 4, rgba->bitsPerComponent(), true, target, true);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* m = &mask.values[std::size_t(y) * w];
            for (int x = 0; x < w; ++x) {
                double s[4];
                for (int c = 0; c < 4; ++c) {
                    std::size_t i = std::size_t(x) * 4 + c;
                    s[c] = (sixteen ? rgba->row16(y)[i] : rgba->row(y)[i]) / maxv;
                }
                const double a = s[3];
                const double a2 = a * (m[x] / 255.0);
                double v[4];
                for (int c = 0; c < 3; ++c) {
                    // Straight samples: the colour un-premultiplied from a drawn, premultiplied pixel.
                    const double colour = a > 0 ? std::min(s[c], 1.0) : 0.0;
                    // Premultiplied again with the reduced alpha and rounded once. With 8-bit red
                    // 200, alpha 255 and mask 128, red becomes 100 and alpha 128. As colour is at
                    // most 1, no channel exceeds alpha or maxv, so the narrowing casts below
                    // cannot wrap.
                    v[c] = std::round(a2 * colour * maxv);
                }
                v[3] = std::round(a2 * maxv);
                for (int c = 0; c < 4; ++c) {
                    std::size_t i = std::size_t(x) * 4 + c;
                    if (sixteen) {
                        out.row16(y)[i] = std::uint16_t(v[c]);
                    } else {
                        out.row(y)[i] = std::uint8_t(v[c]);
                    }
                }
            }
        }
        return out;
    });
}

} // namespace BackgroundRemoval

} // namespace pelorin::subject
