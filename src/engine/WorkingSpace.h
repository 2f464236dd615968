// Colour and orientation between files and the working copy: decoded integer pixels → linear-light
// sRGB, premultiplied float RGBA (extended range, never clipped), working floats → 8/16-bit output
// rows in sRGB or an RGB profile (un-premultiplied, clipped, rounded), and images turned upright by
// their EXIF orientation. lcms2 does the profiles, always with the perceptual intent (the usual one
// for photographs); sRGB sources and outputs take exact table paths. Every colour conversion of
// the program goes through here.
// Thread-safety: every function and a const OutputConverter may be used from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/Image.h"

namespace pelorin::platform {
class ThreadPool;
}

namespace pelorin::engine::WorkingSpace {

// sRGB transfer functions in double precision (extended: odd-symmetric around zero).
double srgbToLinear(double v);
double linearToSrgb(double v);

// The decode table of 8- or 16-bit sRGB samples: sample value → linear light (256 or 65536 entries).
const float* srgbDecodeTable(int bitsPerComponent);

// The whole image in linear-light sRGB, premultiplied RGBA floats, in the image's pixel order.
// Images without alpha get alpha 1; premultiplied samples are un-premultiplied first. Throws
// ImageAllocationError, or std::runtime_error when the colour channels do not fit the model or
// the embedded profile cannot be used (callers report the source as unreadable).
RgbaF toLinear(const PixelImage& image, platform::ThreadPool* pool = nullptr);

// Whether lcms2 can use the space's embedded profile for images of its model (true when none).
bool profileUsable(const ColourSpace& space);

// True when the colour space is sRGB (named, untagged RGB, or an embedded sRGB profile).
bool isSRGB(const ColourSpace& space);

// An sRGB-encoded colour (0…1 per component) as encoded samples of an RGB or grey space: three
// values for RGB, one for grey, clipped to 0…1. Untagged spaces take the colour as it is (untagged
// grey: its luminance, gamma 2.2). Nothing for other models or a profile that cannot be used.
std::optional<std::array<double, 3>> encodedColour(const ColourSpace& space, double r, double g, double b);

// Converts working floats into output pixels of one format.
class OutputConverter {
public:
    // `space` must be RGB (callers choose sRGB otherwise). `alpha`: write straight alpha as a
    // fourth sample; otherwise three samples and alpha is ignored.
    OutputConverter(const ColourSpace& space, int bitsPerComponent, bool alpha);
    ~OutputConverter();
    OutputConverter(OutputConverter&&) noexcept;
    OutputConverter& operator=(OutputConverter&&) noexcept;

    int channels() const { return alpha_ ? 4 : 3; }
    int bitsPerComponent() const { return bits_; }
    // One row of `width` premultiplied linear RGBA pixels into output samples.
    void convertRow(const float* rgba, int width, std::uint8_t* out) const;
    // A whole rectangle into rows of `dest` starting at row destY.
    void convert(ConstRgbaFView source, PixelImage& dest, int destY, platform::ThreadPool* pool = nullptr) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int bits_;
    bool alpha_;
};

// The image turned upright for an EXIF orientation code: codes 2…8 mirror and turn (5…8 swap
// width and height); other codes give an unchanged copy. Same depth, channels and colour space.
// Throws ImageAllocationError.
PixelImage upright(const PixelImage& image, std::uint32_t orientation, platform::ThreadPool* pool = nullptr);
RgbaF upright(const RgbaF& image, std::uint32_t orientation, platform::ThreadPool* pool = nullptr);

// Redraws an integer image at `bitsPerComponent` (8 or 16): RGB colour spaces are kept; grey,
// CMYK and other models come out as Display P3. Alpha is kept (straight).
PixelImage redraw(const PixelImage& image, int bitsPerComponent, platform::ThreadPool* pool = nullptr);

} // namespace pelorin::engine::WorkingSpace
