// The JPEG encoder (libjpeg-turbo) with the byte-cap quality search.
// Stateless; each call owns its buffers, so calls may run on any thread at once.
#pragma once
#include "engine/JPEGOptions.h"
#include "engine/encoders/EncoderInput.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pelorin::engine::JPEGEncoder {

struct Encoded {
    std::vector<std::uint8_t> data;
    JPEGEncodeReport report;
};

// Encodes at options.quality; with a byte cap, searches down to the floor for the highest
// quality whose file fits (see JPEGEncodeReport.floorHit). Alpha is dropped, 16-bit samples
// are reduced to 8. A requested subsampling is applied; automatic is libjpeg's 4:2:0.
// Throws EngineError::jpegEncode when libjpeg fails.
Encoded encode(const encoders::EncoderInput& input, const JPEGOptions& options);

// "libjpeg-turbo 2.1.5".
std::string libraryVersion();

} // namespace pelorin::engine::JPEGEncoder
