/*
 * Builds the JSON that ties an analysis result to the software behind it. foreground() and text()
 * each gather their own framework and request strings, then pass them to record(), which adds the
 * system details as they stand at the moment of the call.
 */
#include "subject/AnalysisProvenance.h"

#include "platform/ProcessInfo.h"
#include "subject/TextRecognizer.h"

namespace pelorin::subject::AnalysisProvenance {

nlohmann::json record(const std::string& framework, const std::string& frameworkVersion, const std::string& request,
                      int revision) {
    std::string os = platform::process::osName();
    std::string version = platform::process::osVersion();
    // An empty version is skipped so that the system text does not end in a stray space.
    if (!version.empty()) {
        os += " " + version;
    }
    return nlohmann::json{
        {"framework", framework},
        {"framework_version", frameworkVersion.empty() ? std::string("not exposed") : frameworkVersion},
        {"macos_version", os},
        {"macos_build", platform::process::kernelRelease()},
        {"request", request},
        {"request_revision", revision},
    };
}

std::string foregroundRequest(const SegmentationModelInfo& info) { return info.name + " sha256:" + info.sha256; }

std::optional<nlohmann::json> foreground(const ForegroundSegmenter& segmenter) {
    // The info callback may be unset, or may be set and return nothing. Either way the caller gets
    // no record instead of one with blank model fields.
    if (!segmenter.info) {
        return std::nullopt;
    }
    auto info = segmenter.info();
    if (!info) {
        return std::nullopt;
    }
    return record(info->runtime, info->runtimeVersion, foregroundRequest(*info), requestRevision);
}

nlohmann::json text() { return record("Tesseract", TextRecognizer::version(), textRequest, requestRevision); }

} // namespace pelorin::subject::AnalysisProvenance
