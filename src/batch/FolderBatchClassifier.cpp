// The classification of one probed source against the requested output (FolderBatchWalker).
#include "batch/FolderBatchWalker.h"

#include "engine/WebPOptions.h"
#include "export/ExportOptions.h"
#include "export/ExportPreflight.h"
#include "platform/Format.h"

#include <algorithm>
#include <cctype>

namespace pelorin::batch::FolderBatchWalker {

namespace {

using engine::DimensionError;
using engine::ExportFormat;
using engine::ResampleMethod;
using engine::ResolvedSize;
using engine::SizeMode;
using engine::SourceProbe;
using Cause = PreflightException::Cause;
using Code = PreflightExceptionClass;

std::string fmt(long long n) { return platform::format::groupedInteger(n); }

std::string sizeText(long long w, long long h) { return fmt(w) + " × " + fmt(h); }

std::string sourceText(const SourceProbe& p) {
    if (p.width >= 1 && p.height >= 1) return sizeText(p.width, p.height);
    return "this file";
}

bool isFormat(const std::optional<std::string>& format, std::string_view name) {
    if (!format || format->size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>((*format)[i])) != name[i]) return false;
    }
    return true;
}

Classification excluded(Code code, Cause cause, std::string message) {
    return {PreflightException{code, cause, std::move(message)}, std::nullopt};
}

} // namespace

// The size label, except for pixel sizes: inside a sentence they read as the mode's title in lower
// case, grouped digits and a spaced unit ("longest side 3,000 px").
std::string requestedTargetText(SizeMode mode, double value, double boxWidth, double boxHeight) {
    auto n = [](double v) { return fmt(exporting::checkedInt(v).value_or(0)); };
    auto lowerTitle = [mode] {
        std::string title(mode.title());
        title[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[0])));
        return title;
    };
    switch (mode) {
    case SizeMode::longEdge:
    case SizeMode::width:
    case SizeMode::height: return lowerTitle() + " " + n(value) + " px";
    case SizeMode::boundingBox: return n(boxWidth) + " × " + n(boxHeight) + " px";
    default: return exporting::sizeLabel(mode, value, boxWidth, boxHeight); // "4×", "150%"
    }
}

long long estimatedPeakWorkingBytes(int sourceW, int sourceH, int outputW, int outputH, ResampleMethod method,
                                    const std::optional<std::string>& outputFormat) {
    return exporting::ExportPreflight::peakWorkingBytes(sourceW, sourceH, outputW, outputH, method,
                                                        isFormat(outputFormat,
                                                                 ExportFormat(ExportFormat::webp).rawValue()));
}

bool exceedsMemoryAdmission(int sourceW, int sourceH, int outputW, int outputH, ResampleMethod method,
                            const std::optional<std::string>& outputFormat) {
    if (sourceW < 1 || sourceH < 1 || outputW < 1 || outputH < 1) return false;
    return estimatedPeakWorkingBytes(sourceW, sourceH, outputW, outputH, method, outputFormat) > batchMemoryLimit;
}

Classification classifyDetailed(const SourceProbe& probe, SizeMode mode, double value, double boxWidth,
                                double boxHeight, const std::optional<std::string>& outputFormat, bool explicit8Bit,
                                ResampleMethod method) {
    if (!probe.readable) {
        if (probe.notAnImage) {
            return excluded(Code::unreadable, Cause::notAnImage,
                            "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.");
        }
        return excluded(Code::unreadable, Cause::unreadable,
                        "This image could not be read. It may be damaged, or Pelorin may not have access to it — "
                        "choose the folder again.");
    }
    if (!probe.supportedFormat) {
        return excluded(Code::unsupportedFormat, Cause::notAnImage,
                        "Not a supported image. Animated, multi-frame and floating-point sources are not enlarged.");
    }

    ResolvedSize size;
    try {
        size = engine::DimensionResolver::resolve(probe.width, probe.height, mode, value, boxWidth, boxHeight,
                                                  probe.bitDepth, outputFormat, explicit8Bit);
    } catch (const DimensionError& e) {
        switch (e.kind()) {
        case DimensionError::Kind::downscale:
            return excluded(Code::smallerThanTarget, Cause::targetSmallerThanSource,
                            "Target " + requestedTargetText(mode, value, boxWidth, boxHeight) +
                                " is smaller than this " + sourceText(probe) + " source. Choose at least " +
                                fmt(std::max(probe.width, probe.height)) +
                                " px, or downscale it in your other tool — Pelorin only enlarges.");
        case DimensionError::Kind::exceed:
            return excluded(Code::overCodecLimit, Cause::dimensionLimit,
                            sizeText(e.width(), e.height()) + " is over the " + fmt(e.cap()) +
                                "-pixel limit for this output. " +
                                (e.eightBitOutputFits() ? "Choose a smaller target size, or an 8-bit output format."
                                                        : "Choose a smaller target size."));
        case DimensionError::Kind::invalidValue:
            return excluded(Code::unreadable, Cause::unreadable,
                            "This image reports a size Pelorin cannot use (" + e.errorDescription() + ").");
        }
        return excluded(Code::unreadable, Cause::unreadable,
                        std::string("This image could not be prepared for export (") + e.what() + ").");
    } catch (const std::exception& e) {
        return excluded(Code::unreadable, Cause::unreadable,
                        std::string("This image could not be prepared for export (") + e.what() + ").");
    }

    const std::string targetText = sizeText(size.width, size.height);
    constexpr int webPSide = engine::WebPEncoder::maximumDimension;
    if (isFormat(outputFormat, ExportFormat(ExportFormat::webp).rawValue()) &&
        (size.width > webPSide || size.height > webPSide)) {
        return excluded(Code::overCodecLimit, Cause::codecLimit,
                        targetText + " is over WebP’s " + fmt(webPSide) +
                            "-pixel limit for one side. Choose a smaller target, or export PNG, JPEG or TIFF "
                            "instead.");
    }
    if (exceedsMemoryAdmission(probe.width, probe.height, size.width, size.height, method, outputFormat)) {
        return excluded(Code::overCodecLimit, Cause::memoryLimit,
                        "Enlarging " + sourceText(probe) + " to " + targetText +
                            " needs more memory than this batch allows. Choose a smaller enlargement — a different "
                            "output format will not help.");
    }
    return {std::nullopt, size};
}

std::pair<std::optional<PreflightExceptionClass>, std::optional<ResolvedSize>> classify(
    const SourceProbe& probe, SizeMode mode, double value, double boxWidth, double boxHeight,
    const std::optional<std::string>& outputFormat, bool explicit8Bit, ResampleMethod method) {
    auto c = classifyDetailed(probe, mode, value, boxWidth, boxHeight, outputFormat, explicit8Bit, method);
    if (c.exception) return {c.exception->code, std::nullopt};
    return {std::nullopt, c.size};
}

} // namespace pelorin::batch::FolderBatchWalker
