// The PNG writer (libpng): 8 or 16 bits, alpha when the image has it, iCCP, eXIf, iTXt XMP.
#pragma once
#include "engine/encoders/EncoderInput.h"

#include <filesystem>
#include <string>

namespace pelorin::engine::PngWriter {

// Writes `input` to `path` (created or truncated). Throws EngineError::encode(path).
encoders::EncoderResult write(const encoders::EncoderInput& input, const std::filesystem::path& path);

std::string libraryVersion();

} // namespace pelorin::engine::PngWriter
