// What one file's header says before a batch is planned: no pixel is decoded.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace pelorin::engine {

struct SourceProbe {
    bool readable = false;        // an image could be opened and its header read
    bool supportedFormat = false; // a single still image of a depth the engine accepts
    int width = 0;                // displayed size (after the orientation's quarter turn)
    int height = 0;
    int bitDepth = 8;              // normalised bits per component, 8 or 16
    std::uint32_t orientation = 1; // EXIF orientation 1 … 8
    bool notAnImage = false;       // nothing in the file could be opened as an image

    // Reads the header of a PNG, JPEG, TIFF, WebP or HEIF/AVIF file; GIF is recognised by its
    // signature. Never fails: every outcome is in the fields. Safe from any thread.
    static SourceProbe probe(const std::filesystem::path& path);
    // Width and height as image 0's header stores them (before any turn), read without the rest of
    // the file; nothing when the file holds no single image with a readable header.
    static std::optional<std::pair<long long, long long>> storedSize(const std::filesystem::path& path);

    bool operator==(const SourceProbe&) const = default;
};

} // namespace pelorin::engine
