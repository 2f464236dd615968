// The per-source engine: loads a photo file into a SourceImage, builds the upright linear-light
// working copy, and renders Exact and Clarity enlargements in bands (exports) or rectangles
// (preview tiles); Enhance (AI) renders go to the installed AI renderer.
//
// Threads: load and the static helpers touch no shared state. An engine holds no lock while
// rendering: a preview tile and an export may render from one engine at the same time. Band
// rows are split across the engine's pool; results never depend on the number of threads.
// Errors: EngineError (engine/EngineTypes.h); file read errors are platform::files::FileError.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/ColourPolicy.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/Image.h"
#include "engine/SourceImage.h"
#include "engine/WorkingSpace.h"

namespace pelorin::platform {
class ThreadPool;
}

namespace pelorin::engine {

struct RgbaPixels;

// What an Enhance (AI) render is asked for; the AI model runner answers it.
struct EstimateRequest {
    const SourceImage& source;
    ResampleTarget target;
    std::optional<Rect> crop; // nothing: the whole target
    double strength = 0.5;
    // The Clarity rendering of the whole target, 8-bit sRGB (enhanceBlendBase).
    std::function<PixelImage()> blendBase;
    // Exports only: asked between model tiles; false stops the render (cancelled).
    std::function<bool(double)> progress;
    // Rows [top, top + count) of the blend base: given, a whole-target render is made in bands.
    std::function<PixelImage(int top, int count)> blendBaseRows;
    // Previews: asked between model tiles (and while another render holds the runner); false
    // abandons the render with EngineError::cancelled.
    std::function<bool()> keepGoing;
    // The rectangle (x, y, w, h) of the blend base: given with a crop, only the part of the model
    // run under the crop is made (a preview tile).
    std::function<PixelImage(int x, int y, int w, int h)> blendBaseRect;
    // Given without a crop, the whole target is made in bands that go here, top first, and the
    // renderer returns an empty image (the Fit preview reduces them as they come).
    std::function<void(int top, const PixelImage& rows)> rows;
    // The source's upright 8-bit pixels as the engine keeps them (previews read them tile after tile).
    std::function<std::shared_ptr<const RgbaPixels>()> upright;
};
// Returns 8-bit premultiplied sRGB RGBA of the target (or of the crop).
using EstimateRenderer = std::function<PixelImage(const EstimateRequest&)>;

// What an export render is asked for (designated initialisers: {.target = t, .method = …}).
struct ExportRequest {
    ResampleTarget target;
    ResampleMethod method = ResampleMethod::exact;
    ExportFormat format = ExportFormat::png; // decides only the JPEG flattening
    ColourPolicy colourPolicy{};
    bool sixteenBit = false;
    double estimateStrength = 0.5;
    // Told the fraction done before every band; answering false stops with EngineError::cancelled.
    std::function<bool(double)> progress;
    // Band budget in bytes instead of the method's own (tests render many small bands with it).
    std::optional<std::size_t> bandBudget;
};

class ResampleEngine {
public:
    static constexpr long long maxOutputBytes = 1'600'000'000;
    // The largest source file read: more than any photo the engine could enlarge within
    // maxOutputBytes, and a bound on what a runaway file can take.
    static constexpr std::uint64_t maxSourceBytes = 2'000'000'000;
    // Reads a source's bytes: a regular file of at most maxSourceBytes, opened without blocking;
    // anything else is EngineError::unreadable with the reason.
    static std::vector<std::uint8_t> readSource(const std::filesystem::path& path);
    // The sentence of a source that is no photo file (a folder, a pipe, a device, a socket, an
    // empty file), after its name, or nothing for a regular file with bytes in it or a path that
    // cannot be looked at. Follows links. load() refuses an empty file with the same sentence.
    static std::optional<EngineError> notAPhotoFile(const std::filesystem::path& path);
    // Why a photo of width × height pixels cannot be enlarged to an output of `cap` pixels at most,
    // whatever the target, or nothing when some target can be made. The reason no other output
    // would mend comes first: over every output's cap even at its own size, then over what Pelorin
    // opens (maximumSourcePixels), then over this output's cap (a 16-bit one an 8-bit output avoids).
    static std::optional<EngineError> oversizedSource(const std::filesystem::path& path, long long width,
                                                      long long height, long long cap);
    static constexpr std::size_t exactBandBudget = 256'000'000;
    static constexpr std::size_t clarityBandBudget = 288'000'000;
    static constexpr int margin = 6;

    // Reads and decodes one still photo. Throws EngineError (unreadable, multiFrame,
    // unsupportedFormat, unsupportedDepth, animatedWebP, and sourceTooLargeToOpen or
    // sourceTooLargeToEnlarge from the header, before the file is read) or files::FileError when
    // unreadable.
    static SourceImage load(const std::filesystem::path& path);

    // Builds the upright linear working copy. `pool` splits rows (null: serial).
    explicit ResampleEngine(SourceImage source, platform::ThreadPool* pool = defaultPool());
    ResampleEngine(const ResampleEngine&) = delete;
    ResampleEngine& operator=(const ResampleEngine&) = delete;

    const SourceImage& source() const { return source_; }
    int width() const { return linear_.width(); }
    int height() const { return linear_.height(); }
    // The working copy (read-only): upright, premultiplied linear sRGB RGBA.
    ConstRgbaFView linear() const { return linear_.view(); }

    // Output size for a display scale: max(round(scale × size), 1) on each axis.
    ResampleTarget targetSize(double scale) const;

    // The image turned upright for an EXIF orientation code; codes outside 2…8 return `image`.
    static std::shared_ptr<const PixelImage> applyOrientation(std::shared_ptr<const PixelImage> image,
                                                              std::uint32_t orientation);
    // Redraws an image at 8 or 16 bits (grey, CMYK and other models come out as Display P3).
    static std::optional<PixelImage> redraw(const PixelImage& image, int bitsPerComponent);
    static std::optional<int> normalizedDepth(int nativeDepth, bool isFloat);
    static int workingBytesPerPixel(ResampleMethod method, double sx, double sy, bool fractional);
    static long long estimatedBytes(long long width, long long height, ExportFormat format, bool sixteenBit);

    // Noise level of the working copy, computed once on first read (thread-safe).
    float sourceNoiseSigma() const;

    // The full enlargement: 8/16-bit, alpha last and straight when the source has alpha, in the
    // source's RGB profile (policy keep) or sRGB. Enhance (AI): the AI renderer's image as is.
    PixelImage exportImage(const ExportRequest& request) const;
    // One rectangle of the enlargement, 8-bit, never flattened. Enhance (AI) renders only the model
    // tiles under the rectangle and asks `keepGoing` between them (false: EngineError::cancelled).
    PixelImage previewTile(ResampleTarget target, Rect rect, ResampleMethod method, bool keepProfile,
                           double estimateStrength, const std::function<bool()>& keepGoing = {}) const;
    // The whole Enhance (AI) target in bands of rows handed to `rows` from the top, as an export
    // makes them (8-bit premultiplied sRGB RGBA, the bytes of the whole render), without holding
    // the target; `keepGoing` is asked between model tiles (false: EngineError::cancelled).
    void previewBands(ResampleTarget target, double estimateStrength, const std::function<bool()>& keepGoing,
                      const std::function<void(int top, const PixelImage& rows)>& rows) const;
    // The Clarity (resp. Exact) rendering of the whole target, 8-bit sRGB.
    PixelImage enhanceBlendBase(ResampleTarget target) const;
    // Rows [top, top + count) of enhanceBlendBase(target), the same bytes; made in pieces of
    // `pieceWidth` columns (0: as many as a small band budget allows).
    PixelImage enhanceBlendBaseRows(ResampleTarget target, int top, int count, int pieceWidth = 0) const;
    PixelImage exactMosaic(ResampleTarget target) const;

    // The AI renderer used by Enhance (AI) renders; the application installs the shared runner.
    static void setEstimateRenderer(EstimateRenderer renderer);

    // The output colour space for a profile choice (the source's when RGB and kept, else sRGB).
    ColourSpace outputColourSpace(bool keepProfile) const;

    static platform::ThreadPool* defaultPool();

    // A band of the working enlargement and where the asked rectangle starts in it.
    struct Band {
        RgbaF pixels;
        int cropX = 0;
        int cropY = 0;
    };
    Band integralRegion(int factor, ResampleTarget target, Rect rect, ResampleMethod method) const;
    Band fractionalRegion(ResampleTarget target, Rect rect, ResampleMethod method) const;

    // Memory kept from one band to the next of an export.
    struct Scratch;
    // Takes row r of the asked rectangle once Clarity has finished it, from the rectangle's first column.
    using RowSink = std::function<void(int r, float* pixels)>;

private:
    int marginFor(ResampleMethod method, double sx, double sy) const;
    // `finished` (Clarity only): the rectangle's rows go there and only they are sharpened.
    Band integralRegion(int factor, ResampleTarget target, Rect rect, ResampleMethod method, Scratch* scratch,
                        const RowSink* finished) const;
    Band fractionalRegion(ResampleTarget target, Rect rect, ResampleMethod method, Scratch* scratch,
                          const RowSink* finished) const;
    PixelImage renderTile(ResampleTarget target, Rect rect, ResampleMethod method, bool keepProfile) const;
    // Exact rows y ..< y + n, columns x ..< x + w of the target, into out's rows from outY.
    void streamExactRows(ResampleTarget target, int x, int y, int w, int n, const std::optional<LinearRGB>& flatten,
                         const WorkingSpace::OutputConverter& converter, PixelImage& out, int outY) const;

    // The upright 8-bit pixels Enhance (AI) previews read, made on first use; given back with the engine.
    std::shared_ptr<const RgbaPixels> estimateUpright() const;

    SourceImage source_;
    RgbaF linear_;
    mutable std::mutex estimateUprightLock_;
    mutable std::shared_ptr<const RgbaPixels> estimateUpright_;
    platform::ThreadPool* pool_;
    mutable std::once_flag noiseOnce_;
    mutable float noiseSigma_ = 0.0f;
};

} // namespace pelorin::engine
