// The WebP writer: libwebp encodes, libwebpmux attaches the ICCP, EXIF and "XMP " chunks.
// Stateless; each call owns its picture, buffers and mux.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/WebPOptions.h"
#include "engine/encoders/EncoderInput.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::engine::WebPEncoder {

// Encodes input.image and writes the file at `path` atomically. The chunks follow the policy:
// ICCP (the profile of the space drawn in) when ICC is kept, EXIF (input.exif) when EXIF is kept,
// "XMP " (input.xmp) when XMP is kept or forceXMPChunk. Throws EngineError::webPDimensionExceeded,
// EncoderError, or platform::files::FileError.
encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path,
                              const ColourPolicy& colourPolicy, const WebPOptions& options = WebPOptions(),
                              bool forceXMPChunk = false);

// The same, returning the file bytes instead of writing them.
std::vector<std::uint8_t> encode(const encoders::EncoderInput& input, const ColourPolicy& colourPolicy,
                                 const WebPOptions& options = WebPOptions(), bool forceXMPChunk = false);

// Straight (un-premultiplied) 8-bit RGBA of any supported image: for 0 < a < 255 each colour
// becomes min(255, (c × 255 + ⌊a / 2⌋) / a). Grey images are expanded (and drawn as sRGB).
std::vector<std::uint8_t> straightRGBA(const PixelImage& image);

// "libwebp 1.2.4".
std::string libraryVersion();

} // namespace pelorin::engine::WebPEncoder
