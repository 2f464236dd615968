// Source loading, the working copy and the Exact/Clarity band renderers.
#include "engine/ResampleEngine.h"

#include "engine/ai/EstimateRender.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "engine/ClarityPass.h"
#include "engine/DimensionResolver.h"
#include "engine/LanczosResampler.h"
#include "engine/Parallel.h"
#include "engine/WorkingSpace.h"
#include "engine/decoders/Decoder.h"
#include "engine/decoders/Properties.h"
#include "engine/decoders/SourceProbe.h"
#include "platform/CrashPoint.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Format.h"

namespace pelorin::engine {

namespace {

// Guards the renderer slot below. Both are function-local statics, built at first use, so
// installing a renderer works even during another unit's static initialisation. The lock is held
// just long enough to store or copy the renderer, not while it runs.
std::mutex& estimateMutex() {
    static std::mutex m;
    return m;
}
// Read or write this with estimateMutex held. It starts out empty, and the code that takes a copy
// throws std::logic_error when nothing has been installed.
EstimateRenderer& estimateRenderer() {
    static EstimateRenderer r;
    return r;
}

// Takes just the turning codes 2 to 8. Code 1 means no turn and is rejected here, so the
// constructor tests the range before it calls.
RgbaF orientLinear(const RgbaF& in, std::uint32_t code, platform::ThreadPool* pool) {
    if (code < 2 || code > 8) {
        throw EngineError::processingFailed("orientation", -1);
    }
    try {
        return WorkingSpace::upright(in, code, pool);
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed("orientation", -1);
    }
}

// Converts towards zero with saturation, because casting an out-of-range double to int is
// undefined behaviour in C++. So 3.9 gives 3, -0.5 gives 0, 1e12 gives INT_MAX and NaN gives 0.
// Rectangles that callers pass in doubles go through here before any index is computed.
int truncInt(double v) {
    if (!std::isfinite(v)) {
        return v > 0 ? INT_MAX : (v < 0 ? INT_MIN : 0);
    }
    if (v >= double(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= double(INT_MIN)) {
        return INT_MIN;
    }
    return int(v);
}

// Whether the 8-bit sRGB table path gives back every sample it was given: decoding a byte to
// linear light and encoding it again through the output converter's own row code. Checked once,
// with each value in each channel at many places of a row, so an opaque 8-bit sRGB source at its
// own size may be copied instead of converted only where that copy is the converter's result.
bool srgb8RoundTripsExactly() {
    // A static initialiser runs once even when several threads arrive together, so the later calls
    // just read the stored answer.
    static const bool exact = [] {
        constexpr int n = 1024;
        const float* decode = WorkingSpace::srgbDecodeTable(8);
        std::vector<float> row(std::size_t(n) * 4);
        std::vector<std::uint8_t> in(std::size_t(n) * 3), out(std::size_t(n) * 3);
        for (int i = 0; i < n; ++i) {
            // The factors 1, 7 and 31 are odd, so within every 256 pixels each channel passes
            // through all 256 byte values, and 1024 pixels repeat that four times at different
            // columns. Pixel 1, for instance, holds 1, 10 and 42, so the channels also differ from
            // each other.
            in[std::size_t(i) * 3] = std::uint8_t(i % 256);
            in[std::size_t(i) * 3 + 1] = std::uint8_t((i * 7 + 3) % 256);
            in[std::size_t(i) * 3 + 2] = std::uint8_t((i * 31 + 11) % 256);
            for (int c = 0; c < 3; ++c) row[std::size_t(i) * 4 + c] = decode[in[std::size_t(i) * 3 + c]];
            row[std::size_t(i) * 4 + 3] = 1.0f;
        }
        try {
            WorkingSpace::OutputConverter(ColourSpace::sRGB(), 8, false).convertRow(row.data(), n, out.data());
        } catch (const std::exception&) {
            // A converter that can't be built or run counts as a failed round trip. Callers then
            // convert the pixels in the usual way, so a failure here costs speed and not
            // correctness.
            return false;
        }
        return in == out;
    }();
    return exact;
}

// The decoded bytes are the working copy's output at scale 1 in `output`: 8-bit sRGB RGB samples,
// opaque and straight, not turned, written to sRGB, and the table path round-trips every byte.
bool sourceBytesAreOutput(const SourceImage& source, const ColourSpace& output) {
    // Codes 2 to 8 are refused because the working copy is turned upright in the constructor while
    // source.image keeps its stored order, so the two would no longer match pixel for pixel.
    if (!source.image || source.hasAlpha || (source.orientation >= 2 && source.orientation <= 8)) {
        return false;
    }
    const PixelImage& image = *source.image;
    // The round-trip check stands last so that its table test runs only for an image that has
    // passed all the cheap conditions.
    return image.bitsPerComponent() == 8 && image.channels() == 3 && !image.hasAlpha() && !image.premultiplied() &&
           image.colourSpace().model == ColourSpace::Model::rgb && WorkingSpace::isSRGB(image.colourSpace()) &&
           WorkingSpace::isSRGB(output) && srgb8RoundTripsExactly();
}

// Half-open pixel bounds: x1 and y1 are one past the last column and row.
struct Clamped {
    int x0, y0, x1, y1;
};

// Truncates the edges, not the size, and cuts them to the image: on a width of 100, a rectangle
// from -5 to 15.7 becomes 0 to 15. A rectangle that keeps no pixel throws, so the code that
// follows can rely on at least one column and one row.
Clamped clampRect(const Rect& rect, int W, int H) {
    Clamped c{std::max(truncInt(rect.minX()), 0), std::max(truncInt(rect.minY()), 0),
              std::min(truncInt(rect.maxX()), W), std::min(truncInt(rect.maxY()), H)};
    if (c.x0 >= c.x1 || c.y0 >= c.y1) {
        throw EngineError::processingFailed("preview bounds", -1);
    }
    return c;
}

// Composites premultiplied pixels over an opaque colour (linear light): c + (1 − a) × colour.
void flattenRow(float* p, int count, const LinearRGB& colour) {
    for (int x = 0; x < count; ++x, p += 4) {
        // The pixel already carries its alpha, so only the backdrop needs weighting. A sample of
        // 0.25 at alpha 0.5 over a backdrop of 1.0 becomes 0.25 + 0.5 × 1.0 = 0.75.
        float t = 1.0f - p[3];
        p[0] = p[0] + t * colour.r;
        p[1] = p[1] + t * colour.g;
        p[2] = p[2] + t * colour.b;
        p[3] = 1.0f;
    }
}

// Turns a failed allocation into an EngineError that carries the caller's stage name, so callers
// of the engine need not know the image type's own exception.
RgbaF allocateBand(int w, int h, const char* stage) {
    try {
        return RgbaF::create(w, h);
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed(stage, -1);
    }
}

} // namespace

platform::ThreadPool* ResampleEngine::defaultPool() { return &platform::ThreadPool::shared(); }

// A render that has already copied the previous renderer finishes with it; the new one serves the
// calls that copy the slot after this.
void ResampleEngine::setEstimateRenderer(EstimateRenderer renderer) {
    std::lock_guard lock(estimateMutex());
    estimateRenderer() = std::move(renderer);
}

// ---------------------------------------------------------------------------------------------
// Loading

std::optional<int> ResampleEngine::normalizedDepth(int nativeDepth, bool isFloat) {
    // Everything is brought to 8 or 16 bits: 1 and 8 give 8, 10 and 12 give 16, and a float source
    // gives 16 whatever its width. A depth outside 1 to 32 has no answer, which load reports as an
    // unsupported depth.
    if (nativeDepth < 1 || nativeDepth > 32) {
        return std::nullopt;
    }
    if (isFloat) {
        return 16;
    }
    return nativeDepth <= 8 ? 8 : 16;
}

namespace {

EngineError refusalOf(const std::filesystem::path& path, const platform::files::NotAFileError& e) {
    if (e.kind() == platform::files::NotAFileError::Kind::tooLarge) {
        return EngineError::unreadable(path, "is larger than " +
                                                 platform::format::byteCountFile(ResampleEngine::maxSourceBytes) +
                                                 ", more than Pelorin reads for one photo, so it was not read.");
    }
    return EngineError::unreadable(path, "is " + std::string(e.typeName()) + ", not a photo file, so it was not read.");
}

EngineError emptyFile(const std::filesystem::path& path) {
    return EngineError::unreadable(path, "is empty, so there is no photo in it.");
}

} // namespace

// The size cap is applied by the read itself, so a file over maxSourceBytes ends as a refusal with
// a message. Other exceptions from the read pass through unchanged.
std::vector<std::uint8_t> ResampleEngine::readSource(const std::filesystem::path& path) {
    try {
        return platform::files::readBytes(path, maxSourceBytes);
    } catch (const platform::files::NotAFileError& e) {
        throw refusalOf(path, e);
    }
}

// Answers from the file's metadata without reading its contents. If stat fails there is no refusal
// from the size test, and the problem is left to the code that opens the file.
std::optional<EngineError> ResampleEngine::notAPhotoFile(const std::filesystem::path& path) {
    if (auto kind = platform::files::notARegularFile(path))
        return refusalOf(path, platform::files::NotAFileError(*kind, path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return emptyFile(path);
    return std::nullopt;
}

// The order of the tests picks the message. A source above pixelCap8Bit is told that cap, one
// above maximumSourcePixels is told it can't be opened, and the caller's own cap comes last. A
// width or height below 1 gives no refusal, since there is no usable size to judge.
std::optional<EngineError> ResampleEngine::oversizedSource(const std::filesystem::path& path, long long width,
                                                           long long height, long long cap) {
    long long pixels = 0;
    if (width < 1 || height < 1) return std::nullopt;
    // The overflow test must come first: when the product doesn't fit in a long long, the value in
    // pixels is wrapped and may look small. An overflowing size is treated as one above the cap.
    if (__builtin_mul_overflow(width, height, &pixels) || pixels > DimensionResolver::pixelCap8Bit)
        return EngineError::sourceTooLargeToEnlarge(path, width, height, DimensionResolver::pixelCap8Bit);
    if (pixels > maximumSourcePixels) return EngineError::sourceTooLargeToOpen(path, width, height);
    if (pixels > cap) return EngineError::sourceTooLargeToEnlarge(path, width, height, cap);
    return std::nullopt;
}

// Runs from cheap checks to costly ones: stored size, file bytes, hash, decoding, then frame count
// and depth. The pixels stay in the file's stored orientation; the code is only recorded, and the
// engine's constructor does the turn. Every refusal leaves as an EngineError that names the path.
SourceImage ResampleEngine::load(const std::filesystem::path& path) {
    // Decided from the header, before a gigabyte is read and hashed for nothing.
    if (const auto stored = SourceProbe::storedSize(path))
        if (auto refusal = oversizedSource(path, stored->first, stored->second, DimensionResolver::pixelCap8Bit))
            throw *refusal;
    std::vector<std::uint8_t> bytes = readSource(path);
    if (bytes.empty()) throw emptyFile(path);
    SourceImage s;
    // The hash is taken over the file's bytes as read, before decoding, so it doesn't depend on
    // how the pixels are normalised later.
    s.sourceHash = platform::files::sha256(std::span<const std::uint8_t>(bytes));
    s.path = path;
    // A photo of a gigabyte or two keeps its load here for seconds, between its hash and its
    // decoding: a test holds a load here to act meanwhile.
    platform::crashPoint("source.decode");

    decoders::Decoded d;
    try {
        d = decoders::decode(bytes);
    } catch (const decoders::DecodeTooLarge& e) {
        // The header probe may have found no size, so the decoder's own limit is handled here as
        // well. When the decoder refuses a size that oversizedSource would allow, value_or
        // supplies the too-large-to-open error so that there is always something to throw.
        throw oversizedSource(path, e.width(), e.height(), DimensionResolver::pixelCap8Bit)
            .value_or(EngineError::sourceTooLargeToOpen(path, e.width(), e.height()));
    } catch (const decoders::DecodeError&) {
        // Looks at the bytes again so that a GIF the decoder fails on is reported as an
        // unsupported format and not as a damaged file. A GIF that does decode gets the same
        // answer below.
        if (decoders::sniff(bytes) == decoders::Container::gif) {
            throw EngineError::unsupportedFormat(path);
        }
        throw EngineError::unreadable(path);
    } catch (const ImageAllocationError&) {
        throw EngineError::unreadable(path);
    } catch (const std::bad_alloc&) {
        throw EngineError::unreadable(path);
    }
    if (d.container == decoders::Container::gif) {
        throw EngineError::unsupportedFormat(path);
    }
    if (d.frameCount < 1) {
        throw EngineError::unreadable(path);
    }
    if (d.frameCount > 1) {
        if (d.container == decoders::Container::webp) {
            throw EngineError::animatedWebP(path, d.frameCount);
        }
        throw EngineError::multiFrame(path, d.frameCount);
    }
    if (!d.image) {
        throw EngineError::unreadable(path);
    }

    std::optional<std::uint32_t> orientation;
    // The first match wins. If the decoder has already turned the pixels, no orientation is kept,
    // or the Exif tag would turn them a second time. Otherwise a value from the decoder is
    // preferred to the one in the Exif block.
    if (d.upright) {
        orientation = std::nullopt;
    } else if (d.orientation) {
        orientation = d.orientation;
    } else if (d.exif) {
        orientation = decoders::exifOrientation(*d.exif);
    }
    // Must run before the image, Exif, IPTC and XMP are moved out of d further down, because it
    // reads the decoded result as a whole.
    s.properties = decoders::buildProperties(d, orientation);

    const int n = d.nativeBits;
    auto depth = normalizedDepth(n, d.isFloat);
    if (!depth) {
        throw EngineError::unsupportedDepth(path, n);
    }
    PixelImage image = std::move(*d.image);
    if (!WorkingSpace::profileUsable(image.colourSpace())) {
        // A broken or mismatched embedded profile is ignored, as if the file stated none.
        ColourSpace::Model model = image.colourSpace().model;
        // The replacement keeps the image's own colour model, so the number of colour channels and
        // the profile still agree.
        const auto standard = model == ColourSpace::Model::rgb    ? ColourSpace::Standard::sRGB
                              : model == ColourSpace::Model::grey ? ColourSpace::Standard::genericGrayGamma2_2
                                                                  : ColourSpace::Standard::genericCMYK;
        image.setColourSpace(ColourSpace{model, nullptr, standard});
    }
    // Three separate reasons to redraw: float samples, a native depth that isn't 8 or 16, and
    // samples stored at a width other than the target. A 10-bit photo, for example, has n = 10 and
    // depth 16, so it is redrawn even if its samples already sit in 16-bit storage.
    if (d.isFloat || n != *depth || image.bitsPerComponent() != *depth) {
        auto redrawn = redraw(image, *depth);
        if (!redrawn) {
            throw EngineError::unsupportedDepth(path, n);
        }
        image = std::move(*redrawn);
    }
    s.bitsPerComponent = *depth;
    // Set only when the depth was changed: a 10-bit file records 10, while a plain 8-bit file
    // records nothing.
    s.nativeBitDepth = n != *depth ? std::optional<int>(n) : std::nullopt;
    s.hasAlpha = image.hasAlpha();
    s.colorSpace = image.colourSpace();
    s.orientation = orientation.value_or(1);
    s.exif = std::move(d.exif);
    s.iptc = std::move(d.iptc);
    s.xmpMetadata = std::move(d.xmp);
    s.image = std::make_shared<const PixelImage>(std::move(image));
    return s;
}

// Reports any failure as an empty result, so the caller chooses the error; load turns it into an
// unsupported depth.
std::optional<PixelImage> ResampleEngine::redraw(const PixelImage& image, int bitsPerComponent) {
    if (bitsPerComponent != 8 && bitsPerComponent != 16) {
        return std::nullopt;
    }
    try {
        return WorkingSpace::redraw(image, bitsPerComponent, defaultPool());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Codes outside 2 to 8 hand back the same pointer, null included, so nothing is copied unless a
// turn is needed.
std::shared_ptr<const PixelImage> ResampleEngine::applyOrientation(std::shared_ptr<const PixelImage> image,
                                                                   std::uint32_t orientation) {
    if (!image || orientation < 2 || orientation > 8) {
        return image;
    }
    try {
        return std::make_shared<const PixelImage>(WorkingSpace::upright(*image, orientation, defaultPool()));
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed("orientation", -1);
    }
}

int ResampleEngine::workingBytesPerPixel(ResampleMethod method, double sx, double sy, bool fractional) {
    double inv = sy >= 0.0001 ? 1.0 / sy : 10000.0;
    double bytes = 16;
    if (fractional) {
        bytes += std::ceil(16.0 * inv);
    }
    if (method == ResampleMethod::clarity) {
        bytes += 24;
        bytes += std::ceil(44.0 / std::max(sx * sy, 0.0001));
        if (fractional) {
            bytes += std::ceil(8.0 * inv);
        }
    }
    return int(std::min(bytes, double(INT_MAX)));
}

// A rough forecast from fixed percentages, made without encoding anything. A 4000 × 3000 image at
// 8 bits is 36,000,000 raw bytes, so JPEG is put at 4,320,000. The multiplication comes before the
// division so that integer arithmetic doesn't round the ratio to zero.
long long ResampleEngine::estimatedBytes(long long width, long long height, ExportFormat format, bool sixteenBit) {
    long long raw = width * height * 3 * (sixteenBit ? 2 : 1);
    switch (format) {
    case ExportFormat::png: return raw * 45 / 100;
    case ExportFormat::jpeg: return raw * 12 / 100;
    case ExportFormat::tiff: return raw;
    case ExportFormat::webp: return raw * 10 / 100;
    case ExportFormat::avif:
    case ExportFormat::heic: return raw * 8 / 100;
    }
    return raw;
}

// ---------------------------------------------------------------------------------------------
// The engine

ResampleEngine::ResampleEngine(SourceImage source, platform::ThreadPool* pool)
    : source_(std::move(source)), pool_(pool) {
    if (!source_.image || source_.image->empty()) {
        throw EngineError::processingFailed("working copy", -1);
    }
    try {
        // The working copy is linear-light float RGBA and every Exact and Clarity render reads
        // from it. It is built once here, and failures other than an EngineError are given the
        // working copy stage.
        linear_ = WorkingSpace::toLinear(*source_.image, pool_);
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception&) {
        throw EngineError::processingFailed("working copy", -1);
    }
    // From here on linear_ is upright, so targets and rectangles are in upright coordinates.
    // source_.image and source_.orientation keep the file's own state.
    if (source_.orientation >= 2 && source_.orientation <= 8) {
        linear_ = orientLinear(linear_, source_.orientation, pool_);
    }
}

// Each side is rounded on its own and kept between 1 and INT_MAX. A side of 101 at scale 1.5 is
// 151.5 and becomes 152, so the two axes can end up with slightly different ratios; the renderers
// therefore work out sx and sy from the final sizes.
ResampleTarget ResampleEngine::targetSize(double scale) const {
    auto side = [&](int n) {
        double v = std::round(scale * double(n));
        // Written as a negated comparison so that NaN, which fails every comparison, also gives 1.
        if (!(v >= 1.0)) {
            return 1;
        }
        return v >= double(INT_MAX) ? INT_MAX : int(v);
    };
    return ResampleTarget(side(width()), side(height()));
}

// Measured over the whole working copy on first use, then shared. Every band and tile must use the
// same value, since a separate estimate per band could make neighbouring bands differ where they
// meet. call_once lets concurrent const renders ask for it together.
float ResampleEngine::sourceNoiseSigma() const {
    std::call_once(noiseOnce_, [&] { noiseSigma_ = ClarityPass::estimateNoise(linear_.view()); });
    return noiseSigma_;
}

// Output images have RGB samples, so a grey or CMYK profile can't describe them; those sources get
// sRGB even when the caller asks to keep the profile.
ColourSpace ResampleEngine::outputColourSpace(bool keepProfile) const {
    if (keepProfile && source_.isRGB()) {
        return source_.colorSpace;
    }
    return ColourSpace::sRGB();
}

// The result is in source pixels. Clarity may need more than the common margin, depending on the
// scale, but it doesn't get less.
int ResampleEngine::marginFor(ResampleMethod method, double sx, double sy) const {
    if (method == ResampleMethod::clarity) {
        return std::max(ClarityParams::margin(sx, sy), margin);
    }
    return margin;
}

// Memory that one export reuses from band to band. It serves one band at a time: bandBuffer moves
// the pixels out and exportImage moves them back once the band is done.
struct ResampleEngine::Scratch {
    RgbaF band;
    ClarityPass::Workspace clarity;
};

ResampleEngine::Band ResampleEngine::integralRegion(int k, ResampleTarget target, Rect rect,
                                                    ResampleMethod method) const {
    return integralRegion(k, target, rect, method, nullptr, nullptr);
}

ResampleEngine::Band ResampleEngine::fractionalRegion(ResampleTarget target, Rect rect, ResampleMethod method) const {
    return fractionalRegion(target, rect, method, nullptr, nullptr);
}

namespace {
RgbaF bandBuffer(ResampleEngine::Scratch* scratch, int w, int h, const char* stage);

// Clarity takes the band's luminance while the resampler writes each row segment.
LanczosResampler::Written clarityLuminance(ClarityPass::Workspace& ws, int w, int h) {
    // The plane is sized before the resampler starts, and the callback keeps a reference to it, so
    // the workspace must outlive the resampling call. Segments may start anywhere in a row, hence
    // the offset by x0.
    PlaneF& Y = ClarityPass::bandLuminancePlane(ws, w, h);
    return [&Y](int y, int x0, int count, const float* segment) {
        ClarityPass::luminanceRow(segment, count, Y.row(y) + x0);
    };
}

// Clarity's kept rows: the asked rectangle's, each handed to `finished` from its first column.
std::optional<ClarityPass::Keep> keptRows(const ResampleEngine::RowSink* finished, int cropX, int cropY, int rows) {
    if (!finished) {
        return std::nullopt;
    }
    // Translates from band to rectangle coordinates. With cropY at 12, band row 12 reaches the
    // sink as row 0, and the pointer skips four floats for each cropped column. The sink is held
    // by pointer and must stay alive until ClarityPass::apply returns.
    return ClarityPass::Keep{cropY, rows, [finished, cropX, cropY](int row, float* pixels) {
                                 (*finished)(row - cropY, pixels + 4 * std::size_t(cropX));
                             }};
}
} // namespace

// Renders a rectangle for a whole-number scale k. The source window is widened to whole source
// pixels plus the margin, and the band covers exactly those pixels times k. With k = 4, columns 10
// to 21 and a margin of 3, the window is source columns 0 to 9, the band is output columns 0 to
// 36, and cropX is 10. The caller finds its rectangle in the band at cropX, cropY.
ResampleEngine::Band ResampleEngine::integralRegion(int k, ResampleTarget target, Rect rect, ResampleMethod method,
                                                    Scratch* scratch, const RowSink* finished) const {
    const int W = target.width, H = target.height;
    const int srcW = width(), srcH = height();
    Clamped c = clampRect(rect, W, H);
    const double sx = double(W) / srcW, sy = double(H) / srcH;
    const int m = marginFor(method, sx, sy);
    const int wx0 = std::max(c.x0 / k - m, 0);
    const int wy0 = std::max(c.y0 / k - m, 0);
    const int wx1 = std::min((c.x1 + k - 1) / k + m, srcW);
    const int wy1 = std::min((c.y1 + k - 1) / k + m, srcH);
    // A view into the working copy, not a copy of it. Its absolute start is passed on to the
    // resampler so that sample positions don't depend on where the window begins.
    ConstRgbaFView window = linear_.view().sub(wx0, wy0, wx1 - wx0, wy1 - wy0);
    const int bx0 = wx0 * k, by0 = wy0 * k;
    const int bx1 = int(std::min<long long>((long long)wx1 * k, W));
    const int by1 = int(std::min<long long>((long long)wy1 * k, H));
    Band band{bandBuffer(scratch, bx1 - bx0, by1 - by0, "resample"), c.x0 - bx0, c.y0 - by0};
    if (method != ResampleMethod::clarity) {
        // Lanczos-3 at absolute output positions, edges replicated at the image's borders.
        LanczosResampler::resampleRGBA(window, wx0, wy0, srcW, srcH, W, H, bx0, by0, band.pixels.view(), pool_);
        return band;
    }
    ClarityPass::Workspace local;
    ClarityPass::Workspace& ws = scratch ? scratch->clarity : local;
    const LanczosResampler::Written luminance = clarityLuminance(ws, bx1 - bx0, by1 - by0);
    LanczosResampler::resampleRGBA(window, wx0, wy0, srcW, srcH, W, H, bx0, by0, band.pixels.view(), pool_, &luminance);
    // Set after the resampler has returned, because only then has its callback filled the
    // luminance plane for this band.
    ws.bandLuminance = true;
    auto keep = keptRows(finished, band.cropX, band.cropY, c.y1 - c.y0);
    // The local mapping fits because band and window begin at the same source pixel: bx0 is wx0 ×
    // k and by0 is wy0 × k. When a sink is given, the finished rows leave through it during this
    // call.
    ClarityPass::apply(band.pixels.view(), window, sx, sy, source_.hasAlpha, sourceNoiseSigma(), BandMapping::local(),
                       pool_, &ws, keep ? &*keep : nullptr);
    return band;
}

// The counterpart for scales that aren't one whole factor on both axes. Output pixels don't line
// up with source pixels, so the margin is added in output pixels first and the resampler is then
// asked which source span feeds that range. Without Clarity no margin is needed, since that span
// already follows from the requested pixels.
ResampleEngine::Band ResampleEngine::fractionalRegion(ResampleTarget target, Rect rect, ResampleMethod method,
                                                      Scratch* scratch, const RowSink* finished) const {
    const int W = target.width, H = target.height;
    const int srcW = width(), srcH = height();
    Clamped c = clampRect(rect, W, H);
    const double sx = double(W) / srcW, sy = double(H) / srcH;
    int mx = 0, my = 0;
    if (method == ResampleMethod::clarity) {
        int m = std::max(ClarityParams::margin(sx, sy), margin);
        // Converts the margin from source to output pixels, rounding up: 10 source pixels at 1.5×
        // become 15. The cap keeps the value well inside int, and the sums below use long long for
        // the same reason.
        mx = int(std::min(std::ceil(sx * m), double(INT_MAX / 2)));
        my = int(std::min(std::ceil(sy * m), double(INT_MAX / 2)));
    }
    const int ox0 = std::max(c.x0 - mx, 0), ox1 = int(std::min<long long>((long long)c.x1 + mx, W));
    const int oy0 = std::max(c.y0 - my, 0), oy1 = int(std::min<long long>((long long)c.y1 + my, H));
    auto wx = LanczosResampler::window(srcW, W, ox0, ox1 - ox0);
    auto wy = LanczosResampler::window(srcH, H, oy0, oy1 - oy0);
    ConstRgbaFView window = linear_.view().sub(wx.start, wy.start, wx.count, wy.count);
    Band band{bandBuffer(scratch, ox1 - ox0, oy1 - oy0, "resample scratch"), c.x0 - ox0, c.y0 - oy0};
    if (method != ResampleMethod::clarity) {
        LanczosResampler::resampleRGBA(window, wx.start, wy.start, srcW, srcH, W, H, ox0, oy0, band.pixels.view(),
                                       pool_);
        return band;
    }
    ClarityPass::Workspace local;
    ClarityPass::Workspace& ws = scratch ? scratch->clarity : local;
    const LanczosResampler::Written luminance = clarityLuminance(ws, ox1 - ox0, oy1 - oy0);
    LanczosResampler::resampleRGBA(window, wx.start, wy.start, srcW, srcH, W, H, ox0, oy0, band.pixels.view(), pool_,
                                   &luminance);
    ws.bandLuminance = true;
    // Here the window and the band don't start on a common pixel edge, so Clarity needs the
    // absolute position of both, along with the full sizes, to relate one to the other.
    BandFrame frame{wx.start, wy.start, ox0, oy0, srcW, srcH, W, H};
    auto keep = keptRows(finished, band.cropX, band.cropY, c.y1 - c.y0);
    ClarityPass::apply(band.pixels.view(), window, sx, sy, source_.hasAlpha, sourceNoiseSigma(),
                       BandMapping::global(frame), pool_, &ws, keep ? &*keep : nullptr);
    return band;
}

namespace {
// Drops the alpha channel of an opaque 8-bit RGBA image (premultiplied equals straight there).
PixelImage withoutAlpha(const PixelImage& rgba) {
    PixelImage out = PixelImage::create(rgba.width(), rgba.height(), 3, 8, false, rgba.colourSpace());
    for (int y = 0; y < rgba.height(); ++y) {
        const std::uint8_t* in = rgba.row(y);
        std::uint8_t* o = out.row(y);
        for (int x = 0; x < rgba.width(); ++x) {
            o[3 * x] = in[4 * x];
            o[3 * x + 1] = in[4 * x + 1];
            o[3 * x + 2] = in[4 * x + 2];
        }
    }
    return out;
}
} // namespace

// Enhance requests go whole to the installed renderer. The other methods are rendered in bands
// from top to bottom to bound the working memory, each band being converted straight into its rows
// of the output. The progress callback is also the way to cancel: a false return ends the export
// with a cancelled error, even at 1.0.
PixelImage ResampleEngine::exportImage(const ExportRequest& request) const {
    auto progress = [&](double f) { return !request.progress || request.progress(f); };
    const ResampleTarget target = request.target;

    if (request.method == ResampleMethod::estimate) {
        if (!progress(0.0)) {
            throw EngineError::cancelled();
        }
        EstimateRenderer renderer;
        {
            // Copies the renderer and drops the lock before calling it. A long render would
            // otherwise block everyone who installs or looks up a renderer.
            std::lock_guard lock(estimateMutex());
            renderer = estimateRenderer();
        }
        if (!renderer) {
            throw std::logic_error("no Enhance (AI) renderer is installed");
        }
        // A transparent source is flattened for JPEG as the other methods do; a bad flatten
        // colour fails before any model work.
        const bool flatten = request.format == ExportFormat::jpeg && source_.hasAlpha;
        if (flatten) request.colourPolicy.resolveFlattenColourLinear();
        // The blend bases are passed as callbacks so that they are rendered only if the renderer
        // asks for them. They capture this, so the engine must outlive the renderer's use of them.
        PixelImage image = renderer(
            EstimateRequest{source_, target, std::nullopt, request.estimateStrength,
                            [this, target] { return enhanceBlendBase(target); }, request.progress,
                            [this, target](int top, int count) { return enhanceBlendBaseRows(target, top, count); }});
        if (flatten) flattenEstimated(image, request.colourPolicy);
        // The model works in RGBA; an opaque source gets an opaque output, as the other methods give.
        if (!source_.hasAlpha && image.channels() == 4) image = withoutAlpha(image);
        if (!progress(1.0)) {
            throw EngineError::cancelled();
        }
        return image;
    }

    const int W = target.width, H = target.height;
    const int srcW = width(), srcH = height();
    // Counts four channels even when the output will have three, so the size limit doesn't change
    // with the source's transparency.
    const long long b = request.sixteenBit ? 8 : 4;
    auto bytes = checkedProduct(W, H, b);
    if (!bytes || *bytes > std::size_t(maxOutputBytes)) {
        long long shown = bytes ? (long long)*bytes : LLONG_MAX;
        throw EngineError::tooLarge(W, H, shown);
    }
    const bool keep = request.colourPolicy.profilePolicy == ProfilePolicy::keep;
    const ColourSpace space = outputColourSpace(keep);
    // Built before the first progress call and before the output is allocated, so an output format
    // that can't be written fails without any rendering.
    std::optional<WorkingSpace::OutputConverter> converter;
    try {
        converter.emplace(space, request.sixteenBit ? 16 : 8, source_.hasAlpha);
    } catch (const std::exception&) {
        throw EngineError::processingFailed("output format", -1);
    }
    if (!progress(0.0)) {
        throw EngineError::cancelled();
    }
    PixelImage out;
    try {
        out = PixelImage::create(W, H, source_.hasAlpha ? 4 : 3, request.sixteenBit ? 16 : 8, source_.hasAlpha, space);
    } catch (const ImageAllocationError&) {
        throw EngineError::tooLarge(W, H, (long long)*bytes);
    }

    std::optional<LinearRGB> flatten;
    if (request.format == ExportFormat::jpeg && source_.hasAlpha) {
        flatten = request.colourPolicy.resolveFlattenColourLinear();
    }

    const double sx = double(W) / srcW, sy = double(H) / srcH;
    // Needs the same whole factor on both axes. 1000 × 500 to 3000 × 1500 gives k = 3, while 3000
    // × 1000 would be 3 by 2 and takes the fractional path.
    const bool integral = srcW > 0 && srcH > 0 && W % srcW == 0 && H % srcH == 0 && W / srcW == H / srcH;
    const bool sameSize = W == srcW && H == srcH;
    const int k = integral ? W / srcW : 0;

    long long rows;
    const bool clarity = request.method == ResampleMethod::clarity;
    const long long budget = (long long)request.bandBudget.value_or(clarity ? clarityBandBudget : exactBandBudget);
    long long minimum;
    if (sameSize) {
        rows = budget / std::max<long long>((long long)W * 16, 1);
        minimum = 1;
    } else if (clarity) {
        long long m = std::max(ClarityParams::margin(sx, sy), margin);
        long long p = workingBytesPerPixel(ResampleMethod::clarity, sx, sy, !integral);
        // Rows that fit the budget, less 2 × m for the margins a band computes but doesn't
        // deliver. At a width of 4000 and 51 bytes per pixel a row costs 204,000 bytes, so a
        // budget of 100,000,000 holds 490 rows before that deduction.
        rows = budget / std::max<long long>((long long)W * p, 1) - 2 * m;
        minimum = 2 * m;
    } else {
        long long p = workingBytesPerPixel(ResampleMethod::exact, sx, sy, !integral);
        rows = budget / std::max<long long>((long long)W * p, 1) - 12;
        minimum = 8;
    }
    // The subtraction above can leave zero or less, and then the loop would not advance, so the
    // minimum is applied last. It may exceed the image height: with H = 5 and a minimum of 8, rows
    // is 8 and the loop trims the single band to 5.
    rows = std::max(std::min(rows, (long long)H), minimum);

    Scratch scratch;
    for (long long y = 0; y < H; y += rows) {
        if (!progress(double(y) / double(H))) {
            throw EngineError::cancelled();
        }
        const int n = int(std::min<long long>(rows, H - y));
        if (!sameSize && request.method == ResampleMethod::exact) {
            // Exact bands stream straight into the output rows: no band buffer is needed, and
            // every value is the one the band renderers compute.
            streamExactRows(target, 0, int(y), W, n, flatten, *converter, out, int(y));
            continue;
        }
        if (clarity && !sameSize) {
            // Clarity hands over each row as soon as it is final, while it is still in cache.
            const RowSink finished = [&](int r, float* pixels) {
                // Flattening has to come before conversion because it works on premultiplied
                // linear values. It changes the row in place, so the band no longer holds the
                // rendered pixels afterwards.
                if (flatten) {
                    flattenRow(pixels, W, *flatten);
                }
                // r counts from the top of this band, so y is added to reach the output row. Each
                // row has its own place in the output, so the order in which rows arrive doesn't
                // matter.
                converter->convertRow(pixels, W, out.row(int(y) + r));
            };
            const Rect rect{0, double(y), double(W), double(n)};
            Band band = integral ? integralRegion(k, target, rect, request.method, &scratch, &finished)
                                 : fractionalRegion(target, rect, request.method, &scratch, &finished);
            // Returns the buffer that bandBuffer moved out, so the next band can reuse its memory.
            // The rows themselves have already been written by the sink.
            scratch.band = std::move(band.pixels);
            continue;
        }
        Band band;
        // At the source's own size there is nothing to resample, whichever of these methods was
        // asked for. The rows are copied, 16 bytes per pixel, because flattening writes in place
        // and must not touch the shared working copy.
        if (sameSize) {
            band.pixels = allocateBand(W, n, "resample");
            for (int r = 0; r < n; ++r) {
                std::memcpy(band.pixels.row(r), linear_.row(int(y) + r), std::size_t(W) * 16);
            }
        } else if (integral) {
            band = integralRegion(k, target, Rect{0, double(y), double(W), double(n)}, request.method, &scratch,
                                  nullptr);
        } else {
            band = fractionalRegion(target, Rect{0, double(y), double(W), double(n)}, request.method, &scratch,
                                    nullptr);
        }
        RgbaFView rect = band.pixels.view().sub(band.cropX, band.cropY, W, n);
        if (flatten) {
            // Each row belongs to exactly one chunk, so the threads need no locking.
            parallelChunks(pool_, n, 32, [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    flattenRow(rect.row(r), W, *flatten);
                }
            });
        }
        converter->convert(rect, out, int(y), pool_);
        scratch.band = std::move(band.pixels);
    }
    if (!progress(1.0)) {
        throw EngineError::cancelled();
    }
    return out;
}

// Renders w × n pixels at target position x, y without holding a band. The filter weights are
// built for absolute target positions, so a tile and a full export get the same values for the
// same pixel. outY is the output row for the first rendered row: the band's top in an export, 0 in
// a tile.
void ResampleEngine::streamExactRows(ResampleTarget target, int x, int y, int w, int n,
                                     const std::optional<LinearRGB>& flatten,
                                     const WorkingSpace::OutputConverter& converter, PixelImage& out, int outY) const {
    const int W = target.width, H = target.height;
    const int srcW = width(), srcH = height();
    auto wx = LanczosResampler::window(srcW, W, x, w);
    auto wy = LanczosResampler::window(srcH, H, y, n);
    LanczosResampler::Axis h, v;
    try {
        h = LanczosResampler::axis(srcW, W, x, w, wx.start, wx.count);
        v = LanczosResampler::axis(srcH, H, y, n, wy.start, wy.count);
    } catch (const std::bad_alloc&) {
        throw EngineError::processingFailed("resample scratch", -1);
    }
    const std::size_t bpp = std::size_t(out.bytesPerPixel());
    ConstRgbaFView window = linear_.view().sub(wx.start, wy.start, wx.count, wy.count);
    LanczosResampler::resampleRGBARows(
        window, h, v, w, n,
        [&](int r, int x0, int count, float* seg) {
            if (flatten) {
                flattenRow(seg, count, *flatten);
            }
            // A row can arrive in several segments. x0 counts from the left edge of the requested
            // columns, so it is turned into a byte offset within the output row.
            converter.convertRow(seg, count, out.row(outY + r) + std::size_t(x0) * bpp);
        },
        pool_);
}

namespace {
// With a scratch, its buffer is resized and moved to the caller, which then owns it; scratch->band
// holds nothing useful until the caller moves the pixels back. Without one, a new buffer is
// allocated for the call.
RgbaF bandBuffer(ResampleEngine::Scratch* scratch, int w, int h, const char* stage) {
    if (!scratch) {
        return allocateBand(w, h, stage);
    }
    try {
        scratch->band.resize(w, h);
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed(stage, -1);
    }
    return std::move(scratch->band);
}
} // namespace

// Renders one rectangle at 8 bits without flattening, so transparency stays in the result.
// Previews and the Enhance blend bases come through here. The tile may be smaller than requested
// at the right and bottom edges, so callers should read its size from the returned image.
PixelImage ResampleEngine::renderTile(ResampleTarget target, Rect rect, ResampleMethod method, bool keepProfile) const {
    const int W = target.width, H = target.height;
    const int srcW = width(), srcH = height();
    const int x = std::max(truncInt(rect.minX()), 0);
    const int y = std::max(truncInt(rect.minY()), 0);
    // The size comes from rect.width and not from the right edge, so a start below zero moves the
    // tile to 0 without shortening it. A start beyond the image makes W - x zero or negative,
    // which the next test rejects.
    const int w = std::min(truncInt(rect.width), W - x);
    const int h = std::min(truncInt(rect.height), H - y);
    if (w < 1 || h < 1) {
        throw EngineError::processingFailed("preview bounds", -1);
    }
    // Passes on the corrected whole-number rectangle, so clampRect leaves it unchanged and the
    // band's crop matches w and h.
    Rect clamped{double(x), double(y), double(w), double(h)};
    const ColourSpace space = outputColourSpace(keepProfile);
    std::optional<WorkingSpace::OutputConverter> converter;
    try {
        converter.emplace(space, 8, source_.hasAlpha);
    } catch (const std::exception&) {
        throw EngineError::processingFailed("output format", -1);
    }
    PixelImage out;
    try {
        out = PixelImage::create(w, h, source_.hasAlpha ? 4 : 3, 8, source_.hasAlpha, space);
    } catch (const ImageAllocationError&) {
        throw EngineError::processingFailed("output image", -1);
    }
    if (method == ResampleMethod::exact && W == srcW && H == srcH && !source_.hasAlpha) {
        // At its own size an opaque picture is the working copy itself, as exports of the same
        // size take it: Lanczos-3 at scale 1 weights the centre tap 1 and the others below
        // 1e-16, which moves no value that is not zero and leaves zeros below half a level. An
        // 8-bit sRGB source whose bytes the tables give back is copied as it stands.
        if (sourceBytesAreOutput(source_, space) && source_.image->width() == srcW && source_.image->height() == srcH) {
            const PixelImage& image = *source_.image;
            parallelChunks(pool_, h, 16, [&](int r0, int r1) {
                for (int r = r0; r < r1; ++r) {
                    // Three bytes per pixel is right here because sourceBytesAreOutput accepts
                    // only 8-bit images with three channels.
                    std::memcpy(out.row(r), image.row(y + r) + 3 * std::size_t(x), 3 * std::size_t(w));
                }
            });
            return out;
        }
        parallelChunks(pool_, h, 16, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                converter->convertRow(linear_.row(y + r) + 4 * std::size_t(x), w, out.row(r));
            }
        });
        return out;
    }
    if (method == ResampleMethod::exact) {
        // Rows stream straight into the tile, as Exact exports do: no band buffer, and every
        // value is the one the band renderer computes.
        streamExactRows(target, x, y, w, h, std::nullopt, *converter, out, 0);
        return out;
    }
    const bool integral = srcW >= 1 && srcH >= 1 && W % srcW == 0 && H % srcH == 0 && W / srcW == H / srcH;
    if (method != ResampleMethod::clarity) {
        Band band = integral ? integralRegion(W / srcW, target, clamped, method)
                             : fractionalRegion(target, clamped, method);
        converter->convert(band.pixels.view().sub(band.cropX, band.cropY, w, h), out, 0, pool_);
        return out;
    }
    // Clarity rows reach the tile through this sink while the region is being rendered, so the
    // bands returned below are simply dropped.
    const RowSink finished = [&](int r, float* pixels) { converter->convertRow(pixels, w, out.row(r)); };
    if (integral) {
        integralRegion(W / srcW, target, clamped, method, nullptr, &finished);
    } else {
        fractionalRegion(target, clamped, method, nullptr, &finished);
    }
    return out;
}

namespace {

// Returns a copy, so the caller runs the renderer without holding the lock. A missing renderer is
// a setup error in the program, hence std::logic_error and not an EngineError about the photo.
EstimateRenderer installedEstimateRenderer() {
    EstimateRenderer renderer;
    {
        std::lock_guard lock(estimateMutex());
        renderer = estimateRenderer();
    }
    if (!renderer) {
        throw std::logic_error("no Enhance (AI) renderer is installed");
    }
    return renderer;
}

} // namespace

// Builds the upright pixels on first use and shares them between preview calls. The lock is held
// during the conversion, so tiles asking at the same time wait for one result instead of each
// making their own. If the conversion throws, the cache stays empty and the next call tries again.
std::shared_ptr<const RgbaPixels> ResampleEngine::estimateUpright() const {
    std::lock_guard lock(estimateUprightLock_);
    if (!estimateUpright_) {
        estimateUpright_ = std::make_shared<const RgbaPixels>(estimateSource(source_).uprightPixels());
    }
    return estimateUpright_;
}

// Enhance tiles get callbacks for the Clarity base, whole or by rectangle, so a small tile need
// not pay for a full-size base. keepProfile affects the other methods only; the blend bases are
// rendered in sRGB.
PixelImage ResampleEngine::previewTile(ResampleTarget target, Rect rect, ResampleMethod method, bool keepProfile,
                                       double estimateStrength, const std::function<bool()>& keepGoing) const {
    if (method == ResampleMethod::estimate) {
        EstimateRequest request{source_, target, rect, estimateStrength,
                                [this, target] { return enhanceBlendBase(target); }};
        request.keepGoing = keepGoing;
        request.blendBaseRect = [this, target](int x, int y, int w, int h) {
            return renderTile(target, Rect{double(x), double(y), double(w), double(h)}, ResampleMethod::clarity, false);
        };
        request.upright = [this] { return estimateUpright(); };
        return installedEstimateRenderer()(request);
    }
    return renderTile(target, rect, method, keepProfile);
}

// Requests the whole target and delivers it through the rows callback as it is produced, so the
// image the renderer returns is ignored.
void ResampleEngine::previewBands(ResampleTarget target, double estimateStrength,
                                  const std::function<bool()>& keepGoing,
                                  const std::function<void(int top, const PixelImage& rows)>& rows) const {
    EstimateRequest request{source_, target, std::nullopt, estimateStrength,
                            [this, target] { return enhanceBlendBase(target); }};
    request.blendBaseRows = [this, target](int top, int count) { return enhanceBlendBaseRows(target, top, count); };
    request.keepGoing = keepGoing;
    request.rows = rows;
    request.upright = [this] { return estimateUpright(); };
    installedEstimateRenderer()(request);
}

PixelImage ResampleEngine::enhanceBlendBase(ResampleTarget target) const {
    return renderTile(target, Rect{0, 0, double(target.width), double(target.height)}, ResampleMethod::clarity, false);
}

// Renders count rows of the blend base starting at top, the full target width. A positive
// pieceWidth sets the column width of the pieces directly; otherwise it is worked out from the
// memory one column needs.
PixelImage ResampleEngine::enhanceBlendBaseRows(ResampleTarget target, int top, int count, int pieceWidth) const {
    // Wide targets (8× of a large photo) in pieces of columns, so the Clarity band with its margins
    // stays small; every piece has the bytes of the same pixels of one whole band.
    constexpr long long pieceBudget = 96'000'000;
    const auto [sx, sy] = target.scale(width(), height());
    const bool integral = target.integralFactor(width(), height()).has_value();
    // The margin above and below, in output rows. When enlarging, a source margin covers sy times
    // as many output rows: 10 source pixels at 8× give 80 on each side, 160 together.
    const long long marginRows = 2LL *
                                 (long long)std::ceil(marginFor(ResampleMethod::clarity, sx, sy) * std::max(sy, 1.0));
    // Bytes one output column costs over the band's full height. At a whole 8× a pixel takes 16 +
    // 24 + 1 = 41 bytes, so 256 rows with 160 margin rows cost 17,056 bytes, and the piece budget
    // holds 5,628 such columns.
    const long long perColumn = (long long)workingBytesPerPixel(ResampleMethod::clarity, sx, sy, !integral) *
                                std::max<long long>(count + marginRows, 1);
    const int piece = pieceWidth > 0 ? pieceWidth
                                     : int(std::clamp<long long>(pieceBudget / std::max<long long>(perColumn, 1), 512,
                                                                 std::max(target.width, 1)));
    // One piece covers the full width, so the tile is returned as it is, without a second image or
    // any copying.
    if (piece >= target.width) {
        return renderTile(target, Rect{0, double(top), double(target.width), double(count)}, ResampleMethod::clarity,
                          false);
    }
    PixelImage out;
    for (int x = 0; x < target.width; x += piece) {
        const int w = std::min(piece, target.width - x);
        PixelImage part = renderTile(target, Rect{double(x), double(top), double(w), double(count)},
                                     ResampleMethod::clarity, false);
        // A zero width means the output hasn't been created yet. It takes its height, channels and
        // colour space from the first piece, since the tile may have fewer rows than count at the
        // bottom of the target.
        if (out.width() == 0) {
            out = PixelImage::create(target.width, part.height(), part.channels(), 8, part.hasAlpha(),
                                     part.colourSpace(), part.premultiplied());
        }
        const std::size_t bytes = std::size_t(part.channels()) * std::size_t(w);
        for (int y = 0; y < part.height(); ++y) {
            // The samples are 8 bits, so the channel count is also the number of bytes per pixel.
            // The last piece may be narrower: a width of 1000 in pieces of 600 is copied as 600
            // and then 400 columns.
            std::memcpy(out.row(y) + std::size_t(x) * std::size_t(part.channels()), part.row(y), bytes);
        }
    }
    return out;
}

// The whole target by the Exact method in sRGB. For an opaque source at its own size, renderTile
// takes its direct path and no resampling happens.
PixelImage ResampleEngine::exactMosaic(ResampleTarget target) const {
    return renderTile(target, Rect{0, 0, double(target.width), double(target.height)}, ResampleMethod::exact, false);
}

} // namespace pelorin::engine
