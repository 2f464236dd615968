// The image-property dictionary of a decoded file: top-level keys and
// "{TIFF}", "{Exif}", "{GPS}", "{IPTC}" groups, built from the raw metadata blocks with exiv2.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/decoders/Decoder.h"

namespace pelorin::engine::decoders {

// The EXIF keys (exiv2's names) of tags that lay out a file's own pixels or duplicate what a
// writer embeds by itself: never carried from a source into an output.
const std::vector<std::string>& exifLayoutTags();

// The EXIF orientation tag of a raw EXIF block, when present and a number.
std::optional<std::uint32_t> exifOrientation(const std::vector<std::uint8_t>& exif);

// Properties of image 0: "PixelWidth", "PixelHeight", "Depth", "HasAlpha", "ColorModel",
// "ProfileName" (when the profile names itself), "Orientation" (when stated) and the groups.
nlohmann::json buildProperties(const Decoded& decoded, std::optional<std::uint32_t> orientation);

} // namespace pelorin::engine::decoders
