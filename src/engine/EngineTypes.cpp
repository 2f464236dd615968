/*
 * Supplies the resampling methods, the scale arithmetic of a target size, and the errors that the
 * engine reports in full sentences. Each EngineError factory sets the fields that its kind uses
 * and then calls describe, which composes the sentence once and stores it; equality compares the
 * fields, not the text. Some fields serve several kinds, so kind_ decides how a stored number or
 * string is read. The helpers at the top keep the sentences sensible for odd input, such as a path
 * ending in a separator, a very long name or a pixel count that overflows.
 */
#include "engine/EngineTypes.h"

#include "engine/DimensionResolver.h"
#include "engine/WebPOptions.h"

#include "platform/Files.h"
#include "platform/Format.h"

#include <algorithm>
#include <limits>
#include <ostream>

namespace pelorin::engine {

using platform::format::byteCountMemory;
using platform::format::groupedInteger;

namespace {

std::string name(const std::filesystem::path& path) {
    // The last path component, also for a path that ends in a separator.
    auto n = path.filename().string();
    // For "photos/" filename() is empty and parent_path() is "photos", whose own filename is the
    // wanted name. An empty path still gives an empty string.
    if (n.empty()) n = path.parent_path().filename().string();
    return n;
}

std::string plain(long long value) { return std::to_string(value); }

long long pixelCount(long long width, long long height) {
    long long pixels = 0;
    // A negative side or an overflowing product becomes the largest long long, so comparisons with
    // a limit see the size as over it instead of meeting a wrapped, possibly small number.
    if (width < 0 || height < 0 || __builtin_mul_overflow(width, height, &pixels))
        return std::numeric_limits<long long>::max();
    return pixels;
}

// Whole megapixels, the nearest; a size over the limit never reads as the limit itself.
std::string megapixelsOverLimit(long long pixels) {
    constexpr long long million = 1'000'000;
    // Rounding by remainder avoids adding half a million first, which would overflow for the
    // maximum value that pixelCount can return. 612,500,000 pixels leave a remainder of exactly
    // half a million and give 613.
    const long long nearest = pixels / million + (pixels % million >= million / 2 ? 1 : 0);
    return groupedInteger(std::max(nearest, maximumSourcePixels / million + 1));
}

} // namespace

std::string nameTooLongSentence(const std::string& fileName) {
    // The start is enough to tell which file it is; the whole name would fill the sentence.
    constexpr std::size_t shown = 60;
    std::string start = fileName;
    if (start.size() > shown) {
        // The cut is in bytes, so it steps back while it stands on a UTF-8 continuation byte
        // (10xxxxxx). With a two-byte “é” at bytes 59 and 60, start[60] is a continuation byte,
        // the cut moves to 59 and the whole letter is left out instead of half of it.
        std::size_t cut = shown;
        while (cut > 0 && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
        start = start.substr(0, cut) + "…";
    }
    const auto limit = static_cast<long long>(platform::files::maximumNameBytes);
    // Measured on the full name, not on the shortened start, since this number is compared with
    // the limit and shown.
    const auto bytes = static_cast<long long>(fileName.size());
    // Shorter than the usual limit: the folder's file system allows less.
    if (bytes <= limit)
        return "“" + start + "” is too long for a file name in that folder. Choose a shorter name or naming template.";
    return "“" + start + "” is too long for a file name: it has " + groupedInteger(bytes) +
           " bytes, and a file name can have at most " + groupedInteger(limit) +
           ". Choose a shorter name or naming template.";
}

// MARK: ResampleMethod

static_assert(ExportWireNames::methods[ResampleMethod::exact].raw == ExportWireNames::method::exact.raw &&
                  ExportWireNames::methods[ResampleMethod::clarity].raw == ExportWireNames::method::clarity.raw &&
                  ExportWireNames::methods[ResampleMethod::estimate].raw == ExportWireNames::method::estimate.raw,
              "the wire names follow the order of ResampleMethod's cases");

std::optional<ResampleMethod> ResampleMethod::fromRawValue(std::string_view raw) {
    for (auto m : allCases())
        if (m.rawValue() == raw) return m;
    return std::nullopt;
}

const std::vector<ResampleMethod>& ResampleMethod::allCases() {
    // Never destroyed: export work still running at exit reads it.
    static const auto& all = *new std::vector<ResampleMethod>{exact, clarity, estimate};
    return all;
}

std::string_view ResampleMethod::rawValue() const { return ExportWireNames::methods.at(value_).raw; }

const ExportWireNames::MethodNames& ResampleMethod::wireNames() const { return ExportWireNames::methods.at(value_); }

std::string_view ResampleMethod::title() const {
    switch (value_) {
    case exact: return "Exact";
    case clarity: return "Clarity";
    case estimate: return "Enhance (AI)";
    }
    return "Exact";
}

std::string_view ResampleMethod::note() const {
    switch (value_) {
    case exact: return "Lanczos 3 in linear light. Nothing added, nothing invented.";
    case clarity:
        return "Exact, then bounded sharpening of the edges already in your photo. No trained models, no "
               "generated texture.";
    case estimate: return "Adds AI-estimated detail.";
    }
    return "";
}

std::ostream& operator<<(std::ostream& out, ResampleMethod method) { return out << method.rawValue(); }

// MARK: ResampleTarget

std::pair<double, double> ResampleTarget::scale(int fromWidth, int fromHeight) const {
    // The cast comes first because int division would turn 3000 / 2000 into 1. The two ratios can
    // differ slightly after rounding: 1000 × 667 to 1500 × 1001 gives 1.5 and about 1.5007. The
    // source sides are not checked here, so they have to be positive.
    return {static_cast<double>(width) / fromWidth, static_cast<double>(height) / fromHeight};
}

std::optional<int> ResampleTarget::integralFactor(int fromWidth, int fromHeight) const {
    if (fromWidth < 1 || fromHeight < 1) return std::nullopt;
    if (width % fromWidth != 0 || height % fromHeight != 0) return std::nullopt;
    const int kx = width / fromWidth;
    const int ky = height / fromHeight;
    // Both axes need the same whole factor: 1000 × 500 to 3000 × 1500 gives 3, while a target of
    // 3000 × 1000 gives 3 and 2 and yields nothing. A target side of 0 passes the remainder test
    // with a factor of 0, which the last condition catches.
    if (kx != ky || kx < 1) return std::nullopt;
    return kx;
}

// MARK: EngineError

EngineError EngineError::unreadable(std::filesystem::path path) {
    // text_ stays empty here, and describe takes that as the sign to use its general wording.
    EngineError e(Kind::unreadable);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

EngineError EngineError::unreadable(std::filesystem::path path, std::string why) {
    EngineError e(Kind::unreadable);
    e.path_ = std::move(path);
    // The reason is placed right after the quoted file name, so it has to continue that sentence
    // and bring its own full stop.
    e.text_ = std::move(why);
    e.describe();
    return e;
}

EngineError EngineError::receiptNotSaved(std::filesystem::path path, const std::filesystem::path& folder) {
    // Shares its kind with a failed image write, so code that switches on the kind treats both
    // alike and gets the same recovery advice. The folder in text_ is what tells them apart: an
    // empty folder path would produce the wording for the image file.
    EngineError e(Kind::encode);
    e.path_ = std::move(path);
    e.text_ = folder.string();
    e.describe();
    return e;
}

EngineError EngineError::multiFrame(std::filesystem::path path, long long frameCount) {
    EngineError e(Kind::multiFrame);
    e.path_ = std::move(path);
    // count_ has a meaning per kind: frames here and for animated WebP, bits per component for
    // unsupportedDepth, an error code for processingFailed and the pixel cap for
    // sourceTooLargeToEnlarge.
    e.count_ = frameCount;
    e.describe();
    return e;
}

EngineError EngineError::unsupportedFormat(std::filesystem::path path) {
    EngineError e(Kind::unsupportedFormat);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

EngineError EngineError::unsupportedDepth(std::filesystem::path path, long long bitsPerComponent) {
    EngineError e(Kind::unsupportedDepth);
    e.path_ = std::move(path);
    e.count_ = bitsPerComponent;
    e.describe();
    return e;
}

EngineError EngineError::tooLarge(long long width, long long height, long long bytes) {
    EngineError e(Kind::tooLarge);
    e.width_ = width;
    e.height_ = height;
    e.bytes_ = bytes;
    e.describe();
    return e;
}

EngineError EngineError::webPDimensionExceeded(long long width, long long height) {
    EngineError e(Kind::webPDimensionExceeded);
    e.width_ = width;
    e.height_ = height;
    e.describe();
    return e;
}

EngineError EngineError::animatedWebP(std::filesystem::path path, long long frameCount) {
    EngineError e(Kind::animatedWebP);
    e.path_ = std::move(path);
    e.count_ = frameCount;
    e.describe();
    return e;
}

EngineError EngineError::processingFailed(std::string stage, long long code) {
    EngineError e(Kind::processingFailed);
    e.text_ = std::move(stage);
    e.count_ = code;
    e.describe();
    return e;
}

EngineError EngineError::encode(std::filesystem::path path) {
    EngineError e(Kind::encode);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

EngineError EngineError::missingDisclosure(std::string identifier) {
    EngineError e(Kind::missingDisclosure);
    e.text_ = std::move(identifier);
    e.describe();
    return e;
}

EngineError EngineError::nameTooLong(std::filesystem::path path) {
    EngineError e(Kind::nameTooLong);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

EngineError EngineError::nameTaken(std::filesystem::path path) {
    EngineError e(Kind::nameTaken);
    e.path_ = std::move(path);
    e.describe();
    return e;
}

EngineError EngineError::cancelled() {
    EngineError e(Kind::cancelled);
    e.describe();
    return e;
}

EngineError EngineError::jpegEncode() {
    EngineError e(Kind::jpegEncode);
    e.describe();
    return e;
}

EngineError EngineError::sourceTooLargeToOpen(std::filesystem::path path, long long width, long long height) {
    EngineError e(Kind::sourceTooLargeToOpen);
    e.path_ = std::move(path);
    e.width_ = width;
    e.height_ = height;
    e.describe();
    return e;
}

EngineError EngineError::sourceTooLargeToEnlarge(std::filesystem::path path, long long width, long long height,
                                                 long long cap) {
    EngineError e(Kind::sourceTooLargeToEnlarge);
    e.path_ = std::move(path);
    e.width_ = width;
    e.height_ = height;
    e.count_ = cap;
    e.describe();
    return e;
}

void EngineError::describe() {
    // Has to run after the last field is set, which is why the factories end with it: a field
    // changed later would leave the old sentence in place.
    switch (kind_) {
    case Kind::unreadable:
        description_ = "“" + name(path_) + "” " + (text_.empty() ? "couldn’t be read as an image." : text_);
        break;
    case Kind::multiFrame:
        description_ = "“" + name(path_) + "” contains " + plain(count_) +
                       " frames. Pelorin enlarges single still images, so it was not converted.";
        break;
    case Kind::unsupportedFormat:
        description_ = "“" + name(path_) +
                       "” is a GIF. GIF images aren’t supported — choose a JPEG, PNG, TIFF or HEIC still image.";
        break;
    case Kind::unsupportedDepth:
        description_ = "“" + name(path_) + "” uses " + plain(count_) +
                       "-bit samples that couldn’t be converted to 8- or 16-bit, so it was not converted.";
        break;
    case Kind::tooLarge:
        // A negative byte count is shown as 0; cast straight to an unsigned 64-bit type, -1 would
        // read as about 18 quintillion bytes.
        description_ = "This export would be " + groupedInteger(width_) + " × " + groupedInteger(height_) +
                       " pixels (" + byteCountMemory(bytes_ < 0 ? 0 : static_cast<std::uint64_t>(bytes_)) +
                       " in memory), more than this version can build. Choose a smaller scale.";
        break;
    case Kind::webPDimensionExceeded:
        description_ = "WebP supports at most " + groupedInteger(WebPEncoder::maximumDimension) +
                       " pixels on either side; this export is " + groupedInteger(width_) + " × " +
                       groupedInteger(height_) + ". Choose a smaller size.";
        break;
    case Kind::animatedWebP:
        description_ = "“" + name(path_) + "” is an animated WebP with " + plain(count_) +
                       " frames. Animated WebP export is not supported.";
        break;
    case Kind::processingFailed:
        // The error code is our image-processing code's (-1 for our own checks).
        description_ = "The resampler failed at the " + text_ + " stage (image-processing error " + plain(count_) +
                       ").";
        break;
    case Kind::encode:
        description_ = text_.empty() ? "The file couldn’t be written to “" + name(path_) + "”."
                                     : "The receipt of “" + name(path_) + "” couldn’t be saved in “" + text_ + "”.";
        break;
    case Kind::missingDisclosure:
        description_ = "Internal error: this export requires disclosure “" + text_ +
                       "”, which was not provided. Nothing was written.";
        break;
    case Kind::nameTooLong: description_ = nameTooLongSentence(name(path_)); break;
    case Kind::nameTaken:
        description_ = "Another file took the name “" + name(path_) +
                       "” while this export was being written, so the export was not saved. That file was left as "
                       "it is.";
        break;
    case Kind::cancelled: description_ = "Stopped."; break;
    case Kind::jpegEncode: description_ = "The JPEG encoder failed."; break;
    case Kind::sourceTooLargeToOpen:
        description_ = "“" + name(path_) + "” is " + megapixelsOverLimit(pixelCount(width_, height_)) +
                       " megapixels; Pelorin opens photos of up to " + groupedInteger(maximumSourcePixels / 1'000'000) +
                       " megapixels.";
        break;
    case Kind::sourceTooLargeToEnlarge: {
        // Over the 16-bit cap only, an 8-bit output takes the photo as it is.
        const long long pixels = pixelCount(width_, height_);
        // Suggesting 8-bit helps only if the 16-bit cap was the obstacle and the photo passes both
        // the 8-bit cap and the limit for opening photos. At 15,000 × 14,000, 210 million pixels
        // are over 200 million and within 400 million, so the opening limit decides.
        const bool eightBitFits = count_ == DimensionResolver::pixelCap16Bit &&
                                  pixels <= DimensionResolver::pixelCap8Bit && pixels <= maximumSourcePixels;
        // The 8-bit cap is the higher of the two, so a photo refused under it has no output left
        // that would take it. That case is tested first and gets no format advice.
        const char* limitOf = count_ >= DimensionResolver::pixelCap8Bit ? "-pixel limit for any output."
                              : eightBitFits ? "-pixel limit for this output. Choose an 8-bit output format."
                                             : "-pixel limit for this output.";
        description_ = "“" + name(path_) + "” is " + groupedInteger(width_) + " × " + groupedInteger(height_) +
                       " pixels, too large to enlarge: even at its own size it is over the " + groupedInteger(count_) +
                       limitOf;
        break;
    }
    }
}

std::optional<std::string> EngineError::recoverySuggestion() const {
    // The first four kinds confirm that no file was written. Several other sentences, such as
    // those for tooLarge and nameTooLong, already end with their own advice, so the default adds
    // nothing.
    switch (kind_) {
    case Kind::multiFrame:
    case Kind::unsupportedFormat:
    case Kind::unsupportedDepth:
    case Kind::cancelled: return "Nothing was written.";
    case Kind::encode: return "Check that the folder allows writing and that the disk has space, then export again.";
    default: return std::nullopt;
    }
}

bool EngineError::operator==(const EngineError& other) const {
    // description_ is left out because describe derives it from the fields compared here; a new
    // field that affects the text belongs in this list too.
    return kind_ == other.kind_ && path_ == other.path_ && count_ == other.count_ && width_ == other.width_ &&
           height_ == other.height_ && bytes_ == other.bytes_ && text_ == other.text_;
}

// MARK: SourceProtectionError

const char* SourceProtectionError::what() const noexcept {
    // String literals need no allocation, so this cannot throw, and the pointer stays valid after
    // the exception object is gone.
    switch (kind_) {
    case Kind::originalDestination: return "The original cannot be replaced. Choose a different output name.";
    case Kind::changedSource: return "The source file changed after loading. Reopen it before exporting.";
    case Kind::missingSource:
        return "The source file is no longer there: it was moved, renamed or deleted after it was opened. Open it "
               "again from where it is now, then export it.";
    }
    return "";
}

} // namespace pelorin::engine
