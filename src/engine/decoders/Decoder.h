// Still-image decoders, one per container (JPEG, PNG, TIFF, WebP, HEIF/AVIF); GIF is only
// recognised. Each counts the images first and decodes image 0 only when there is one, into
// 8- or 16-bit samples with the file's colour space and metadata blocks.
// Errors: DecodeError for anything the file cannot give (bad data, truncation, lying sizes,
// more pixels than the limit). Thread-safety: pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/EngineTypes.h"
#include "engine/Image.h"

namespace pelorin::engine::decoders {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A header stating more pixels than the limit, refused before anything is allocated.
class DecodeTooLarge : public DecodeError {
public:
    DecodeTooLarge(long long width, long long height)
        : DecodeError("the image is larger than the decoder allows"), width_(width), height_(height) {}
    long long width() const { return width_; }
    long long height() const { return height_; }

private:
    long long width_, height_;
};

enum class Container { unknown, jpeg, png, tiff, webp, heif, gif };

// The container from the first bytes of a file.
Container sniff(std::span<const std::uint8_t> bytes);

struct Limits {
    // The largest image a decoder will allocate (width × height).
    std::size_t maxPixels = std::size_t(maximumSourcePixels);
};

struct Decoded {
    Container container = Container::unknown;
    int frameCount = 0;
    // Image 0, present when frameCount == 1. Bits per sample 8 or 16; fewer-bit files are
    // unpacked to 8, float files are brought to 16 (clipped to 0…1).
    std::optional<PixelImage> image;
    int nativeBits = 8;
    bool isFloat = false;
    // The container's own orientation (TIFF tag); EXIF orientation is read from `exif`.
    std::optional<std::uint32_t> orientation;
    // HEIF pixels come out upright (the container's transforms are applied), so EXIF is ignored.
    bool upright = false;
    std::optional<std::vector<std::uint8_t>> exif; // TIFF header onwards
    std::optional<std::vector<std::uint8_t>> iptc;
    std::optional<std::string> xmp;
};

// Decodes `bytes`; image 0 is decoded only when the file holds exactly one image.
Decoded decode(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// Image 0 area-averaged down to width × height (a side already smaller stays as it is), for readers
// that need less than the whole image: a JPEG (scaled in its DCT first) and a PNG that is not
// interlaced are read a row at a time, so their whole image is never held; other files are decoded
// whole first. `limits` bound the file's own image. 16-bit images stay 16-bit.
Decoded decodeReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits = {});

Decoded decodeJpeg(std::span<const std::uint8_t> bytes, const Limits& limits);
Decoded decodeJpegReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits);
Decoded decodePng(std::span<const std::uint8_t> bytes, const Limits& limits);
Decoded decodePngReduced(std::span<const std::uint8_t> bytes, int width, int height, const Limits& limits);
Decoded decodeTiff(std::span<const std::uint8_t> bytes, const Limits& limits);
Decoded decodeWebP(std::span<const std::uint8_t> bytes, const Limits& limits);
Decoded decodeHeif(std::span<const std::uint8_t> bytes, const Limits& limits);

// The colour space of a file that states none: sRGB, with no profile bytes (nothing embedded).
inline ColourSpace untaggedSRGB() { return ColourSpace{ColourSpace::Model::rgb, nullptr, ColourSpace::Standard::sRGB}; }

// Throws DecodeError when width × height is empty, DecodeTooLarge when it is above the limit.
void checkSize(long long width, long long height, const Limits& limits);

// A raw EXIF block without its "Exif\0\0" prefix, or nothing when it is not a TIFF structure.
std::optional<std::vector<std::uint8_t>> exifPayload(const std::uint8_t* data, std::size_t size);

} // namespace pelorin::engine::decoders
