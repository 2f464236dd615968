// The TIFF writer (libtiff): 8 or 16 bits, unassociated alpha, Adobe Deflate with the horizontal
// predictor, ICC, XMP and IPTC tags; the EXIF IFD is added afterwards with exiv2.
#pragma once
#include "engine/encoders/EncoderInput.h"

#include <filesystem>
#include <string>

namespace pelorin::engine::TiffWriter {

// Writes `input` to `path` (created or truncated). Throws EngineError::encode(path).
encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path);

std::string libraryVersion();

} // namespace pelorin::engine::TiffWriter
