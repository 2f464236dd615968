/*
 * Turns a size rule and a source size into exact output dimensions, or throws a DimensionError
 * whose text is ready to show. resolve takes one branch per mode: typed numbers are validated, a
 * request below the source is refused, and the scale gives the derived sides, rounded to whole
 * pixels. The result then has to pass a pixel-count check whose limit depends on bit depth and
 * output format. The SizeMode lookups scan a fixed list and read names from a table indexed by the
 * enum's number, so list, enum and table have to change together.
 */
#include "engine/DimensionResolver.h"

#include "engine/ExportFormat.h"

#include "platform/Format.h"
#include "platform/Rounding.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>

namespace pelorin::engine {

using platform::format::groupedInteger;

// MARK: SizeMode

namespace names = ExportWireNames;
// wireNames indexes this table by the enum's number, so a case inserted without moving its row
// would quietly give a mode its neighbour's name; this stops the build instead. The comparison
// covers the raw names, not the other columns of a row.
static_assert(names::sizeModes[SizeMode::x2].raw == names::size::x2.raw &&
                  names::sizeModes[SizeMode::x4].raw == names::size::x4.raw &&
                  names::sizeModes[SizeMode::x8].raw == names::size::x8.raw &&
                  names::sizeModes[SizeMode::longEdge].raw == names::size::longEdge.raw &&
                  names::sizeModes[SizeMode::width].raw == names::size::width.raw &&
                  names::sizeModes[SizeMode::height].raw == names::size::height.raw &&
                  names::sizeModes[SizeMode::boundingBox].raw == names::size::boundingBox.raw &&
                  names::sizeModes[SizeMode::percent].raw == names::size::percent.raw,
              "the wire names follow the order of SizeMode's cases");

std::optional<SizeMode> SizeMode::fromRawValue(std::string_view raw) {
    for (auto m : allCases())
        if (m.rawValue() == raw) return m;
    return std::nullopt;
}

std::optional<SizeMode> SizeMode::fromQuickScale(int scale) {
    switch (scale) {
    case 2: return SizeMode(x2);
    case 4: return SizeMode(x4);
    case 8: return SizeMode(x8);
    default: return std::nullopt;
    }
}

// A list kept by hand: a mode missing here could not be found by fromRawValue or fromDocumentName,
// even with a row in the name table. The static is built once, on the first call.
const std::vector<SizeMode>& SizeMode::allCases() {
    static const std::vector<SizeMode> all{x2, x4, x8, longEdge, width, height, boundingBox, percent};
    return all;
}

std::string_view SizeMode::rawValue() const { return wireNames().raw; }

const ExportWireNames::SizeModeNames& SizeMode::wireNames() const { return ExportWireNames::sizeModes.at(value_); }

std::optional<SizeMode> SizeMode::fromDocumentName(std::string_view name) {
    for (auto m : allCases())
        if (m.wireNames().factor == 0 && m.wireNames().document == name) return m;
    return std::nullopt;
}

std::string_view SizeMode::title() const {
    switch (value_) {
    case x2: return "2×";
    case x4: return "4×";
    case x8: return "8×";
    case longEdge: return "Longest side";
    case width: return "Exact width";
    case height: return "Exact height";
    case boundingBox: return "Fit within";
    case percent: return "Enlarge by %";
    }
    return "";
}

std::string_view SizeMode::explanation() const {
    switch (value_) {
    case x2:
    case x4:
    case x8: return "Multiplies the photo's size; both sides grow by the same factor.";
    case longEdge: return "Makes the longest side this many pixels; the other side follows.";
    case width: return "Makes the photo exactly this wide; the height follows.";
    case height: return "Makes the photo exactly this tall; the width follows.";
    case boundingBox: return "Largest size that fits inside this width × height, no cropping.";
    case percent: return "400 % = 4×; both sides grow by the same factor.";
    }
    return "";
}

// resolve dereferences this result unchecked for x2, x4 and x8, so these three have to keep
// returning a factor.
std::optional<double> SizeMode::quickFactor() const {
    switch (value_) {
    case x2: return 2.0;
    case x4: return 4.0;
    case x8: return 8.0;
    default: return std::nullopt;
    }
}

bool SizeMode::takesSingleValue() const {
    return value_ == longEdge || value_ == width || value_ == height || value_ == percent;
}

bool SizeMode::takesBoundingBox() const { return value_ == boundingBox; }

std::string_view SizeMode::unit() const { return value_ == percent ? "%" : "px"; }

std::ostream& operator<<(std::ostream& out, SizeMode mode) { return out << mode.rawValue(); }

// MARK: DimensionError

DimensionError::DimensionError(Kind kind, std::string text, long long a, long long b, long long cap)
    : kind_(kind), text_(std::move(text)), a_(a), b_(b), cap_(cap) {
    // The text is built here, once, because what() is noexcept and hands out a pointer into
    // description_. a_ and b_ change meaning with the kind: the source size for downscale, the
    // refused output size for exceed.
    switch (kind_) {
    case Kind::downscale:
        description_ = "SIZE-DOWNSCALE — " + text_ + " is smaller than the source (" + groupedInteger(a_) + " × " +
                       groupedInteger(b_) + ").";
        break;
    case Kind::invalidValue: description_ = text_; break;
    case Kind::exceed:
        description_ = "SIZE-EXCEED — " + groupedInteger(a_) + " × " + groupedInteger(b_) + " exceeds the " +
                       groupedInteger(cap_) + "-pixel limit for this output.";
        break;
    }
}

DimensionError DimensionError::downscale(std::string requested, long long sourceW, long long sourceH) {
    return DimensionError(Kind::downscale, std::move(requested), sourceW, sourceH, 0);
}

DimensionError DimensionError::invalidValue(std::string sentence) {
    return DimensionError(Kind::invalidValue, std::move(sentence), 0, 0, 0);
}

DimensionError DimensionError::exceed(long long width, long long height, long long cap, long long sourceW,
                                      long long sourceH) {
    DimensionError e(Kind::exceed, {}, width, height, cap);
    e.sourceW_ = sourceW;
    e.sourceH_ = sourceH;
    return e;
}

std::optional<std::string> DimensionError::recoverySuggestion() const {
    switch (kind_) {
    case Kind::downscale:
        return "Pelorin enlarges; it does not resample down. Choose a size at or above the source, or use a photo "
               "editor to shrink it.";
    case Kind::invalidValue: return std::nullopt;
    case Kind::exceed:
        // Checked first, because advice to pick a smaller target is useless when the source alone
        // is over the cap and going below the source is refused. For a 20,000 × 15,000 source
        // under the 200-million cap, 300 million pixels fail there but fit the 8-bit cap of 400
        // million, so the 8-bit wording is returned.
        if (!smallerTargetFits()) {
            // Over the 16-bit cap at its own size: only an 8-bit output takes it.
            long long pixels = 0;
            const bool eightBit = cap_ == DimensionResolver::pixelCap16Bit &&
                                  !__builtin_mul_overflow(sourceW_, sourceH_, &pixels) &&
                                  pixels <= DimensionResolver::pixelCap8Bit;
            return eightBit ? "This photo is over the limit even at its own size. Choose an 8-bit output format to "
                              "stay under the pixel-count limit."
                            : "This photo is over the limit even at its own size, so no target size stays under it.";
        }
        return eightBitOutputFits()
                   ? "Choose a smaller target size, or an 8-bit output format, to stay under the pixel-count limit."
                   : "Choose a smaller target size to stay under the pixel-count limit.";
    }
    return std::nullopt;
}

bool DimensionError::smallerTargetFits() const {
    long long pixels = 0;
    if (kind_ != Kind::exceed || sourceW_ < 1 || sourceH_ < 1) return true;
    return !__builtin_mul_overflow(sourceW_, sourceH_, &pixels) && pixels <= cap_;
}

bool DimensionError::eightBitOutputFits() const {
    // Both sides are at most DimensionResolver::maximumSide, so the product fits 64 bits.
    return kind_ == Kind::exceed && cap_ == DimensionResolver::pixelCap16Bit && a_ > 0 && b_ > 0 &&
           a_ * b_ <= DimensionResolver::pixelCap8Bit;
}

// MARK: DimensionResolver

namespace DimensionResolver {

namespace {

// A computed side in whole pixels: the nearest, halves away from zero; anything below one pixel
// is 1. The range is checked before any conversion to an integer.
int wholeSide(double x) {
    // The bound of 1,000,000,000 also keeps the later cast within a 32-bit int. A result of 0.3
    // rounds to 0 and is raised to 1, so a very thin photo keeps a side; 2502.5 becomes 2503.
    if (!std::isfinite(x) || x > static_cast<double>(maximumSide))
        throw DimensionError::invalidValue("Resolved dimension must be a finite value no greater than " +
                                           groupedInteger(maximumSide) + " px.");
    return static_cast<int>(std::max(1LL, platform::rounding::halfAway(x)));
}

// A typed pixel value: whole, positive, at most the maximum side.
double integerPixels(double v, const std::string& label) {
    // The first two tests refuse NaN, infinities, zero and negatives, and the trunc comparison
    // refuses fractions such as 1920.5. Nothing is rounded to fit, because callers cast the result
    // straight to int or print it as a whole number.
    if (!std::isfinite(v) || !(v > 0) || std::trunc(v) != v)
        throw DimensionError::invalidValue(label + " must be a whole number of pixels greater than zero.");
    if (v > static_cast<double>(maximumSide))
        throw DimensionError::invalidValue(label + " must be no greater than " + groupedInteger(maximumSide) + " px.");
    return v;
}

std::string bareDigits(double wholeValue) { return std::to_string(static_cast<long long>(wholeValue)); }

void checkCap(int w, int h, int sourceW, int sourceH, int bitDepth, const std::optional<std::string>& outputFormat,
              bool explicit8Bit) {
    const long long cap = pixelCap(bitDepth, outputFormat, explicit8Bit);
    long long product = 0;
    // A product equal to the cap passes. Overflow counts as exceeding; with both sides held to
    // maximumSide the product is at most 10^18 and fits, so that test would matter only if the
    // side limit grew.
    if (__builtin_mul_overflow(static_cast<long long>(w), static_cast<long long>(h), &product) || product > cap)
        throw DimensionError::exceed(w, h, cap, sourceW, sourceH);
}

} // namespace

long long pixelCap(int bitDepth, const std::optional<std::string>& outputFormat, bool explicit8Bit) {
    std::string fmt = outputFormat.value_or("");
    std::transform(fmt.begin(), fmt.end(), fmt.begin(), [](unsigned char c) { return std::tolower(c); });
    // The formats that keep 16-bit samples, also under TIFF's short extension.
    const auto format = ExportFormat::fromRawValue(fmt == "tif" ? ExportFormat(ExportFormat::tiff).rawValue() : fmt);
    const bool sixteenBitFormat = format && format->supports16Bit();
    // The lower cap needs all three conditions: "TIF" with a 16-bit source gets 200 million
    // pixels, but explicit8Bit, an 8-bit source, or an absent or unrecognised format name gives
    // 400 million.
    return (bitDepth == 16 && sixteenBitFormat && !explicit8Bit) ? pixelCap16Bit : pixelCap8Bit;
}

ResolvedSize resolve(int sourceW, int sourceH, SizeMode mode, double value, double boxWidth, double boxHeight,
                     int bitDepth, std::optional<std::string> outputFormat, bool explicit8Bit) {
    const double W = sourceW;
    const double H = sourceH;
    int w = 1, h = 1;
    double s = 1.0;
    bool quick = false;

    switch (mode) {
    case SizeMode::x2:
    case SizeMode::x4:
    case SizeMode::x8: {
        const double f = *mode.quickFactor();
        w = wholeSide(f * W);
        h = wholeSide(f * H);
        s = f;
        quick = true;
        break;
    }
    case SizeMode::longEdge: {
        const double L = integerPixels(value, "Long edge");
        const double M = std::max(W, H);
        if (M > L) throw DimensionError::downscale(bareDigits(L) + " px", sourceW, sourceH);
        s = L / M;
        // The longer side takes the typed number itself and the other is scaled: 4000 × 3000 with
        // 6000 gives s = 1.5 and 6000 × 4500. A square source takes the first branch, and both
        // sides come to the same length.
        if (H <= W) {
            w = static_cast<int>(L);
            h = wholeSide(s * H);
        } else {
            w = wholeSide(s * W);
            h = static_cast<int>(L);
        }
        break;
    }
    case SizeMode::width: {
        const double Wd = integerPixels(value, "Width");
        // Comparing the named side is enough, since the other follows the same scale and cannot
        // shrink either. 1920 × 1280 at 2880 wide gives s = 1.5 and a height of 1920.
        if (Wd < W) throw DimensionError::downscale(bareDigits(Wd) + " px wide", sourceW, sourceH);
        s = Wd / W;
        w = static_cast<int>(Wd);
        h = wholeSide(s * H);
        break;
    }
    case SizeMode::height: {
        const double Hd = integerPixels(value, "Height");
        if (Hd < H) throw DimensionError::downscale(bareDigits(Hd) + " px tall", sourceW, sourceH);
        s = Hd / H;
        h = static_cast<int>(Hd);
        w = wholeSide(s * W);
        break;
    }
    case SizeMode::boundingBox: {
        const double bw = integerPixels(boxWidth, "Bounding-box width");
        const double bh = integerPixels(boxHeight, "Bounding-box height");
        // The smaller ratio is the one at which both sides still fit: 4000 × 3000 in 8000 × 8000
        // has ratios 2 and 2.67, so s = 2 and the result is 8000 × 6000. If either box side is
        // below the source's, s drops under 1 and the request is refused.
        s = std::min(bw / W, bh / H);
        if (s < 1) throw DimensionError::downscale(bareDigits(bw) + " × " + bareDigits(bh), sourceW, sourceH);
        w = wholeSide(s * W);
        h = wholeSide(s * H);
        break;
    }
    case SizeMode::percent: {
        if (!std::isfinite(value) || !(value > 0))
            throw DimensionError::invalidValue("Percent must be a finite number greater than zero.");
        s = value / 100.0;
        if (s < 1)
            // value is in (0, 100) here, so the rounding cannot leave the integer range.
            throw DimensionError::downscale(std::to_string(std::llround(value)) + "%", sourceW, sourceH);
        w = wholeSide(s * W);
        h = wholeSide(s * H);
        break;
    }
    }

    checkCap(w, h, sourceW, sourceH, bitDepth, outputFormat, explicit8Bit);
    // sameSize follows the scale, not the rounded pixels: 100.01 % of a 1000-pixel side is still
    // 1000 pixels, yet s is 1.0001 and the flag stays false. The exact comparison works because
    // equal operands divide to exactly 1.
    return ResolvedSize{w, h, s, quick ? false : (s == 1.0)};
}

ResolvedSize resolveScaleFactor(int sourceW, int sourceH, double factor, int bitDepth,
                                std::optional<std::string> outputFormat, bool explicit8Bit) {
    // The same steps as percent mode, for a factor given directly and not limited to 2, 4 or 8; a
    // factor of 1 is accepted and sets sameSize.
    if (!std::isfinite(factor) || !(factor > 0))
        throw DimensionError::invalidValue("Scale factor must be a finite number greater than zero.");
    if (factor < 1) throw DimensionError::downscale(platform::format::shortestDouble(factor) + "×", sourceW, sourceH);
    const int w = wholeSide(factor * sourceW);
    const int h = wholeSide(factor * sourceH);
    checkCap(w, h, sourceW, sourceH, bitDepth, outputFormat, explicit8Bit);
    return ResolvedSize{w, h, factor, factor == 1.0};
}

} // namespace DimensionResolver

} // namespace pelorin::engine
