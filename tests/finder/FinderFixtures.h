// Small image files written at test time, for the source probe's table.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace pelorin::finder::fixtures {

// An RGB PNG (bitDepth 8 or 16). `frames` > 0 adds an acTL chunk announcing that many frames.
void writePng(const std::filesystem::path& path, int width, int height, int bitDepth = 8, int frames = 0);
// A baseline JPEG; `orientation` > 0 adds an EXIF block with that orientation.
void writeJpeg(const std::filesystem::path& path, int width, int height, int orientation = 0, int quality = 80);
// A one-directory TIFF: 8 or 16 bits unsigned, or 32 bits floating point.
void writeTiff(const std::filesystem::path& path, int width, int height, int bitsPerSample, bool floating = false,
               int pages = 1);
// A lossy WebP; `frames` > 1 writes an animation.
void writeWebP(const std::filesystem::path& path, int width, int height, int frames = 1);
// A one-frame 1 × 1 GIF.
void writeGif(const std::filesystem::path& path);
// An HEIC through libheif; false when no HEVC encoder is available.
bool writeHeic(const std::filesystem::path& path, int width, int height);
// Runs `check` in a child process that cannot read what permissions forbid (as "nobody" when
// the tests run as root); the result is its exit status: the number of failed expectations.
int inRestrictedProcess(const std::function<int()>& check);

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

} // namespace pelorin::finder::fixtures
