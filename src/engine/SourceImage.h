// One decoded still photo and everything the engine read from its file.
// Made by ResampleEngine::load; immutable pixels shared between copies (cheap to copy).
// Thread-safety: a const SourceImage may be read from any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Image.h"

namespace pelorin::engine {

struct SourceImage {
    // SHA-256 of the file's bytes as read, 64 lower-case hex digits.
    std::optional<std::string> sourceHash;
    std::filesystem::path path;
    // The decoded first image in the file's pixel order (not rotated), 8 or 16 bits per sample.
    std::shared_ptr<const PixelImage> image;
    // EXIF orientation code (1 to 8 in a well-formed file); 1 when the file states none.
    std::uint32_t orientation = 1;
    // Working depth of `image`: 8 or 16.
    int bitsPerComponent = 8;
    bool hasAlpha = false;
    // The colour space of `image`; sRGB when the file states none.
    ColourSpace colorSpace = ColourSpace::sRGB();
    // Image properties as a dictionary: top-level keys such as "Orientation",
    // "PixelWidth", "PixelHeight", "Depth", "ColorModel", "ProfileName", and groups "{Exif}",
    // "{GPS}", "{TIFF}", "{IPTC}" holding their tags by name. Empty object when the file has none.
    nlohmann::json properties = nlohmann::json::object();
    // The file's raw EXIF block (TIFF header onwards, no "Exif\0\0" prefix), when it has one.
    std::optional<std::vector<std::uint8_t>> exif;
    // The file's raw IPTC-IIM block, when it has one.
    std::optional<std::vector<std::uint8_t>> iptc;
    // The XMP packet of the first image as stored in the file, when it has one.
    std::optional<std::string> xmpMetadata;
    // The file's own bits per component when the image was converted to `bitsPerComponent`.
    std::optional<int> nativeBitDepth;

    int pixelWidth() const { return image ? image->width() : 0; }
    int pixelHeight() const { return image ? image->height() : 0; }
    // Size when shown upright: codes 5 to 8 turn the image a quarter turn.
    int orientedWidth() const { return quarterTurn() ? pixelHeight() : pixelWidth(); }
    int orientedHeight() const { return quarterTurn() ? pixelWidth() : pixelHeight(); }
    bool isRGB() const { return colorSpace.model == ColourSpace::Model::rgb; }
    // The standard space's name ("SRGB"); "embedded profile" for a file's own profile.
    std::string profileName() const {
        return colorSpace.standard ? std::string(ColourSpace::standardName(*colorSpace.standard)) : "embedded profile";
    }

private:
    bool quarterTurn() const { return orientation >= 5 && orientation <= 8; }
};

} // namespace pelorin::engine
