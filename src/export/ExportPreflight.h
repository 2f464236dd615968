// The checks before a full-resolution export: the exact output size, the WebP side limit and the
// confirmation that a 16-bit source may be written to an 8-bit-only format. Pure; any thread.
#pragma once
#include "engine/DimensionResolver.h"
#include "engine/SourceImage.h"
#include "engine/WebPOptions.h"
#include "export/ExportOptions.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace pelorin::exporting {

// The 16-bit reduction was not confirmed; the file is skipped.
class ExportPreflightError : public std::runtime_error {
public:
    enum class Case { declinedDisclosure };
    ExportPreflightError() : std::runtime_error("The 16-bit disclosure wasn’t confirmed, so this file was skipped.") {}
    Case kind() const { return Case::declinedDisclosure; }
    bool operator==(const ExportPreflightError&) const { return true; }
};

namespace ExportPreflight {

// WebP cannot hold a side of this many pixels or more.
inline constexpr int webPSideLimit = engine::WebPEncoder::maximumDimension + 1;

// The batch memory rule: 1,600,000,000 working bytes at most for one export.
inline constexpr long long memoryLimit = 1'600'000'000;
// The working bytes an export of this size holds at its peak (Enhance: its 8-bit output and,
// apart from it, its bands, as the engine counts them): 0 when a size is below 1, the largest
// long long when it cannot be counted.
long long peakWorkingBytes(int sourceW, int sourceH, int outputW, int outputH, engine::ResampleMethod method,
                           bool webp);

// What an item holds while it is in its text check, its rendered image let go: its source, the
// source's upright copy and page, then the decoded export and the recognition's page copies.
long long textCheckBytes(int sourceW, int sourceH, int outputW, int outputH);
// What an item's source steps hold (decode, linear working copy, subject check), when they are
// begun while the item before it is in its text check.
long long sourceStepBytes(int sourceW, int sourceH);

// The 16-bit question: "16-bit source reduced to 8-bit for JPEG." with the file's own depth (16
// when it records none). Its informative text, for the photo on screen: "JPEG stores 8-bit
// channels. The source file remains unchanged."; for a file of a queued job, which it names:
// "JPEG stores 8-bit channels. beach.png remains unchanged on disk.".
std::string sixteenBitMessage(const engine::SourceImage& source, engine::ExportFormat format);
std::string sixteenBitInformative(engine::ExportFormat format);
std::string sixteenBitInformative(engine::ExportFormat format, const std::string& fileName);

// `options` carries the format already resolved for the source. Throws engine::DimensionError,
// engine::EngineError::webPDimensionExceeded or ExportPreflightError; `confirmSixteenToEight` is
// asked at most once, only for a source of exactly 16 bits going to JPEG or WebP.
engine::ResolvedSize run(int sourceW, int sourceH, int sourceBitsPerComponent, const ExportOptions& options,
                         const std::function<bool()>& confirmSixteenToEight);

} // namespace ExportPreflight
} // namespace pelorin::exporting
