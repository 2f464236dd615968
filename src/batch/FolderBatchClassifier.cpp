// The classification of one probed source against the requested output (FolderBatchWalker).
#include "batch/FolderBatchWalker.h"

#include "engine/ExportFormat.h"
#include "engine/ResampleEngine.h"
#include "engine/WebPOptions.h"
#include "export/ExportJob.h"
#include "export/ExportOptions.h"
#include "export/ExportPreflight.h"
#include "platform/Format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <sys/stat.h>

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

using Verdict = SourceVerdict;

// Every sentence a source is skipped or failed with before it is decoded, whichever road it came
// by, and the bucket it goes in. What the engine refuses to read itself (a folder, a pipe, an
// empty file) is said in the engine's words, which a photo named directly gets from the export.
struct VerdictRow {
    enum class Said { afterName, whole, byEngine, asGone };
    Verdict::Cause cause;
    Verdict::Kind kind;
    Said said;
    const char* text; // nothing: the engine's
};
constexpr VerdictRow verdictTable[] = {
    {Verdict::Cause::linkToNothing, Verdict::Kind::skip, VerdictRow::Said::afterName,
     "is a link to something that is not there, so it was not read."},
    {Verdict::Cause::link, Verdict::Kind::skip, VerdictRow::Said::afterName,
     "is a link; a folder’s own files are enlarged, not links in it."},
    // “x.jpg” is a folder (a named pipe, a socket, a device), not a photo file, so it was not read.
    {Verdict::Cause::notAFile, Verdict::Kind::skip, VerdictRow::Said::byEngine, nullptr},
    // “x.jpg” is empty, so there is no photo in it.
    {Verdict::Cause::empty, Verdict::Kind::skip, VerdictRow::Said::byEngine, nullptr},
    {Verdict::Cause::notAnImage, Verdict::Kind::skip, VerdictRow::Said::whole,
     "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP."},
    {Verdict::Cause::unreadable, Verdict::Kind::fail, VerdictRow::Said::whole,
     "This image could not be read. It may be damaged, or Pelorin may not have access to it — choose the folder "
     "again."},
    // “x.jpg” is no longer there: it was moved, renamed or deleted after it was chosen.
    {Verdict::Cause::gone, Verdict::Kind::fail, VerdictRow::Said::asGone, nullptr},
};

const VerdictRow& rowOf(Verdict::Cause cause) {
    for (const auto& row : verdictTable)
        if (row.cause == cause) return row;
    return verdictTable[std::size(verdictTable) - 1];
}

Verdict verdict(Verdict::Cause cause, const Path& entry) {
    const VerdictRow& row = rowOf(cause);
    std::string sentence;
    switch (row.said) {
    case VerdictRow::Said::afterName: sentence = engine::EngineError::unreadable(entry, row.text).what(); break;
    case VerdictRow::Said::whole: sentence = row.text; break;
    case VerdictRow::Said::byEngine: {
        // Changed since it was looked at: said as the export would say it.
        const auto refusal = engine::ResampleEngine::notAPhotoFile(entry);
        sentence = refusal ? refusal->what() : engine::EngineError::unreadable(entry).what();
        break;
    }
    case VerdictRow::Said::asGone: sentence = exporting::sourceGone(entry, exporting::GoneAfter::chosen).what(); break;
    }
    return {row.kind, cause, std::move(sentence)};
}

// How an entry came to the batch: listed by a walk, passed over by a one-level walk, or handed
// over by itself.
enum class Reached { listed, passedOver, selected };

Verdict judged(const Path& entry, const std::function<SourceProbe(const Path&)>& probe, Reached reached) {
    const std::string name = entry.filename().string();
    const bool namedLikePhoto = !name.empty() && name.front() != '.' && ExportFormat::namesImageType(entry);
    const bool listed = reached != Reached::passedOver, selected = reached == Reached::selected;
    const Verdict passOver{Verdict::Kind::passOver, Verdict::Cause::none, {}};
    // Not a photo at all: in a folder, skipped when named like one and passed over otherwise; asked
    // for by name, it fails, since what was asked for was not done.
    auto notAPhoto = [&](Verdict::Cause cause) {
        if (selected) {
            Verdict failed = verdict(cause, entry);
            failed.kind = Verdict::Kind::fail;
            return failed;
        }
        return namedLikePhoto ? verdict(cause, entry) : passOver;
    };
    if (!listed && !namedLikePhoto) return passOver;

    struct stat link {
    }, target{};
    const bool there = ::lstat(entry.c_str(), &link) == 0;
    // Asked for and not there: gone since it was chosen, or out of reach (no access to its folder).
    if (!there && selected)
        return verdict(errno == ENOENT || errno == ENOTDIR ? Verdict::Cause::gone : Verdict::Cause::unreadable, entry);
    if (there) {
        const bool isLink = S_ISLNK(link.st_mode);
        if (isLink && ::stat(entry.c_str(), &target) != 0) return notAPhoto(Verdict::Cause::linkToNothing);
        if (engine::ResampleEngine::notAPhotoFile(entry))
            return notAPhoto(S_ISREG((isLink ? target : link).st_mode) ? Verdict::Cause::empty
                                                                       : Verdict::Cause::notAFile);
        // A one-level walk takes the files of the folder itself, not links to files elsewhere.
        if (isLink && !listed) return notAPhoto(Verdict::Cause::link);
    }
    if (!probe) return there ? Verdict{} : passOver;
    const SourceProbe p = probe(entry);
    if (p.notAnImage) return there ? notAPhoto(Verdict::Cause::notAnImage) : passOver;
    if (!p.readable) return verdict(Verdict::Cause::unreadable, entry);
    return {};
}

} // namespace

SourceVerdict classifySource(const Path& entry, const std::function<SourceProbe(const Path&)>& probe, bool listed) {
    return judged(entry, probe, listed ? Reached::listed : Reached::passedOver);
}

SourceVerdict classifySelected(const Path& entry, const std::function<SourceProbe(const Path&)>& probe) {
    return judged(entry, probe, Reached::selected);
}

PreflightException exclusionOf(const SourceVerdict& verdict) {
    return {Code::unreadable, verdict.kind == Verdict::Kind::fail ? Cause::unreadable : Cause::notAnImage,
            verdict.reason};
}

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

Classification classifyDetailed(const Path& source, const SourceProbe& probe, SizeMode mode, double value,
                                double boxWidth, double boxHeight, const std::optional<std::string>& outputFormat,
                                bool explicit8Bit, ResampleMethod method) {
    if (!probe.readable) {
        if (probe.notAnImage)
            return excluded(Code::unreadable, Cause::notAnImage, rowOf(Verdict::Cause::notAnImage).text);
        return excluded(Code::unreadable, Cause::unreadable, rowOf(Verdict::Cause::unreadable).text);
    }
    if (!probe.supportedFormat) {
        return excluded(Code::unsupportedFormat, Cause::notAnImage,
                        "Not a supported image. Animated, multi-frame and floating-point sources are not enlarged.");
    }

    // No target would help: said of the photo itself, as its decoding would say it.
    if (const auto refusal = engine::ResampleEngine::oversizedSource(
            source, probe.width, probe.height,
            engine::DimensionResolver::pixelCap(probe.bitDepth, outputFormat, explicit8Bit)))
        return excluded(Code::overCodecLimit, Cause::dimensionLimit, refusal->what());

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
                                // In the size's own terms: a percentage is not a pixel count.
                                (mode == SizeMode::percent ? std::string("100%")
                                                           : fmt(std::max(probe.width, probe.height)) + " px") +
                                ", or downscale it in your other tool — Pelorin only enlarges.");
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
    const Path& source, const SourceProbe& probe, SizeMode mode, double value, double boxWidth, double boxHeight,
    const std::optional<std::string>& outputFormat, bool explicit8Bit, ResampleMethod method) {
    auto c = classifyDetailed(source, probe, mode, value, boxWidth, boxHeight, outputFormat, explicit8Bit, method);
    if (c.exception) return {c.exception->code, std::nullopt};
    return {std::nullopt, c.size};
}

} // namespace pelorin::batch::FolderBatchWalker
