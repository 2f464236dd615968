// Image files for tests: the public-domain sample photos, and small files of every format written
// at test time with exactly the header features a case needs (depth, orientation, frames).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

// A public-domain sample photo by name ("astronaut", "coffee", "chelsea", …): the PNGs that
// python3-skimage installs (scripts/bootstrap). Tests that need one skip when it is missing.
std::filesystem::path samplePhoto(const std::string& name);
// True when the sample photos are installed.
bool haveSamplePhotos();

// What a written image holds. The pixels are a smooth RGB gradient whose blue channel is
// `tone`, so two images of one size differ when their tones do; or, with `from`, that PNG
// photo scaled to the size.
// How a TIFF fixture compresses its strips.
enum class TiffCompression { none, deflate, jpeg };

struct ImageFixture {
    int width = 8;
    int height = 8;
    int depth = 8;                                       // bits per sample: 8 or 16; TIFF also 32 or 64 (floating only)
    bool floating = false;                               // TIFF: IEEE floating-point samples (16, 32 or 64 bits)
    int orientation = 0;                                 // JPEG: an EXIF block with this orientation (1 … 8) when > 0
    int frames = 0;                                      // PNG: an acTL chunk announcing this many frames when > 0;
                                                         // WebP: an animation when > 1; TIFF: this many directories
    int quality = 80;                                    // JPEG and WebP
    bool progressive = false;                            // JPEG: libjpeg's default progression instead of one scan
    int rowsPerStrip = 0;                                // TIFF: rows per strip, 0 for one strip
    TiffCompression compression = TiffCompression::none; // TIFF; jpeg needs depth 8
    int tone = 0x80;                                     // the gradient's blue channel, 0 … 255
    std::filesystem::path from = {};                     // a PNG photo to scale instead of the gradient
};

// Each writer creates the parent folders and throws std::runtime_error when it cannot write.
void writePng(const std::filesystem::path& path, const ImageFixture& fixture = {});
void writeJpeg(const std::filesystem::path& path, const ImageFixture& fixture = {});
void writeTiff(const std::filesystem::path& path, const ImageFixture& fixture = {});
void writeWebP(const std::filesystem::path& path, const ImageFixture& fixture = {});
// A one-frame 1 × 1 GIF (the engine recognises GIF by its signature only).
void writeGif(const std::filesystem::path& path);
// An HEIC through libheif; false when no HEVC encoder is available.
bool writeHeic(const std::filesystem::path& path, const ImageFixture& fixture = {});

// Runs `check` in a child process that cannot read what permissions forbid (as "nobody" when
// the tests run as root); the result is its exit status: the number of failed expectations.
int inRestrictedProcess(const std::function<int()>& check);

// Runs this test binary again, only the tests `filter` names, in a private mount namespace where
// they may mount file systems (as root, or as root of a user namespace of its own), with
// `environment` ("NAME=value") added to the child's. The child's exit status; nothing when no
// such namespace can be made here (no unshare(1), or user namespaces not allowed).
std::optional<int> inMountNamespace(const std::string& filter, const std::vector<std::string>& environment);

// Inside such a namespace: a tmpfs of `bytes` at `folder` (created when missing), and its end.
bool mountTmpfs(const std::filesystem::path& folder, std::size_t bytes);
bool unmount(const std::filesystem::path& folder);
// Inside such a namespace: `folder` seen again at `at`, as a drive is where it is mounted.
bool bindMount(const std::filesystem::path& folder, const std::filesystem::path& at);

} // namespace pelorin::testkit
