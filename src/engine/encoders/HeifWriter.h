// The AVIF and HEIC writer (libheif with aom and x265): ICC, EXIF and XMP attached through
// libheif's metadata calls; 16-bit images are written at the highest depth the encoder takes.
#pragma once
#include "engine/encoders/EncoderInput.h"

#include <filesystem>
#include <string>

namespace pelorin::engine::HeifWriter {

enum class Codec { avif, heic };

// Writes `input` to `path` with the lossy quality in percent, every byte checked. Throws
// EngineError::encode(path), or the FileError of writing the file.
encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path, Codec codec,
                              int quality);

// The bits per sample a 16-bit image is written with (12 or 10 when the encoder accepts it,
// else 8); probed once per codec with a tiny image.
int highBitDepth(Codec codec);

// "libheif 1.15.1 (x265 HEVC encoder (3.5+1-f0c1022b6))".
std::string libraryVersion(Codec codec);

} // namespace pelorin::engine::HeifWriter
