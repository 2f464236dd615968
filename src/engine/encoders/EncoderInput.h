// What every format writer receives: the pixels and the metadata blobs already decided by the
// colour and metadata policy. Helpers turn any PixelImage into straight-alpha rows.
#pragma once
#include "engine/Image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine::encoders {

struct EncoderInput {
    const PixelImage* image = nullptr;
    // Each blob is absent when the policy leaves it out (or the source had none).
    std::optional<std::vector<std::uint8_t>> icc;
    std::optional<std::vector<std::uint8_t>> exif; // TIFF header onwards, no "Exif\0\0"
    std::optional<std::string> xmp;                // a serialised XMP packet
    std::optional<std::vector<std::uint8_t>> iptc; // IPTC-IIM records
    // Told the fraction encoded (0 to 1) where the writer can tell it, on the writer's thread.
    std::function<void(double)> progress;
};

// Tells input.progress the fraction done, when it is set; what it throws is not the encode's
// failure and goes no further.
void reportProgress(const EncoderInput& input, double fraction) noexcept;

// What a writer reports about what it actually did.
struct EncoderResult {
    int bitDepthWritten = 8;
    std::string library; // "libpng 1.6.39", "libheif 1.15.1 (x265 …)"
    bool iccEmbedded = false;
};

// The pixel layout a writer asks for: straight (un-premultiplied) samples, colour channels first.
struct RowLayout {
    int channels = 3; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int bits = 8;     // 8 or 16 (native byte order)
};

// The layout matching the image (grey stays grey unless `forceRGB`), at `bits` (0 = the image's).
RowLayout naturalLayout(const PixelImage& image, bool keepAlpha, int bits = 0, bool forceRGB = false);

// Converts row y of `image` into `out` (width × layout.channels samples of layout.bits):
// un-premultiplies, expands grey to RGB, drops or adds alpha, and scales 8↔16 bits.
// Throws EngineError::processingFailed("output format", -1) for layouts it cannot produce (CMYK, Lab).
void convertRow(const PixelImage& image, int y, const RowLayout& layout, std::uint8_t* out);

// fsync of a written file, so a later rename publishes complete bytes.
void syncFile(const std::string& path);

} // namespace pelorin::engine::encoders
