// Binding a canvas confirmation to what the user saw: the preview context and its canonical
// fingerprint, the source identity, and the policy that keeps crops off batches.
// All values; all operations stateless and safe from any thread.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "subject/CanvasRecords.h"
#include "subject/Geometry.h"

namespace pelorin::subject {

// What an export looks like at a given moment.
struct CanvasPreviewContext {
    std::string sourceIdentity;
    int outputWidth = 0;
    int outputHeight = 0;
    std::string canvasFingerprint;

    bool operator==(const CanvasPreviewContext&) const = default;

    static CanvasPreviewContext current(std::string sourceIdentity, int outputWidth, int outputHeight,
                                        const std::optional<Canvas>& canvas, const std::string& formatToken);
    // "mode=exact|size=4000x3000|fill=colour:#FFFFFF|crop=-|format=png", or "none|format=png".
    static std::string fingerprint(const std::optional<Canvas>& canvas, const std::string& formatToken);
    // Why a confirmation no longer matches (for two contexts that differ).
    static std::string staleReason(const CanvasPreviewContext& confirmed, const CanvasPreviewContext& current);
    // True for "crop" and "subject_aware" (exact text).
    static bool requiresConfirmation(const std::optional<Canvas>& canvas);
};

// What the user's confirmation in the canvas preview stores.
struct CanvasConfirmation {
    CanvasPreviewContext context;
    // In pixels of the resampled image, x from the left and y from the top edge.
    std::optional<Point> subjectCentre;

    bool operator==(const CanvasConfirmation&) const = default;
};

namespace CanvasSourceIdentity {
// "<path>#<sha256>", or "<path>#unverifiable-<UUID>" (a new UUID at every call) when the file
// cannot be read. Streams the file in 4 MiB chunks.
std::string of(const std::filesystem::path& path);
} // namespace CanvasSourceIdentity

namespace BatchCanvasPolicy {

struct Decision {
    enum class Kind { needsPerImagePreview, allowed };
    Kind kind = Kind::allowed;
    std::string mode;  // needsPerImagePreview only
    std::string label; // needsPerImagePreview only

    static Decision allowed() { return {}; }
    static Decision needsPerImagePreview(std::string mode, std::string label) {
        return {Kind::needsPerImagePreview, std::move(mode), std::move(label)};
    }
    bool operator==(const Decision&) const = default;
};

Decision decide(const std::optional<Canvas>& canvas);
std::string label(const std::string& mode);
std::string title(const Decision& decision);
std::string explanation(const Decision& decision);
const std::string& limitationNotice();

} // namespace BatchCanvasPolicy

} // namespace pelorin::subject
