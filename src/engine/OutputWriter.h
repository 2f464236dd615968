// Writing the output file: encode under the colour and metadata policy to a hidden staged file
// beside the destination, check the source once more, then move the file into place (with its
// receipt when the caller makes one). A failed write leaves no partial output behind.
//
// Threads: runs on the caller's thread and takes no locks; writes to different destinations
// may run at once. Errors: SourceProtectionError, EngineError, the encoders' errors and those
// of the caller's callbacks and the receipt publication pass through.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/ExportFormat.h"
#include "engine/Image.h"
#include "engine/JPEGOptions.h"
#include "engine/SourceImage.h"
#include "engine/WebPOptions.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// The receipt publication of the receipts subsystem, wired by the application. Absent
// functions mean no publication is available.
struct ReceiptPublication {
    struct Prepared {
        // Moves the staged image to the output (replacing it when asked) and the staged receipt
        // to its location; throws on the first failure, leaving the journal for rollback.
        std::function<void(bool replacing)> publish;
        // Restores what the journal recorded as present before; throws when it cannot.
        std::function<void()> rollback;
    };
    // Where the receipt of an output lives.
    std::function<std::filesystem::path(const std::filesystem::path& output, bool besideExports)> receiptPath;
    // Checks the staged receipt against the staged image and journals the coming publication.
    std::function<Prepared(const std::filesystem::path& staged, const std::filesystem::path& output, bool besideExports)>
        prepare;

    explicit operator bool() const { return receiptPath && prepare; }

    // The process-wide publication the application installs (empty until then).
    static ReceiptPublication shared();
    static void setShared(ReceiptPublication publication);
};

namespace OutputWriter {

inline constexpr const char* stagedPrefix = ".pelorin-";
inline constexpr const char* stagedSuffix = ".tmp";
inline constexpr const char* receiptExtension = "pelorinreceipt";
inline constexpr const char* backgroundRemovalFlattenColour = "white";

struct WriteOptions {
    ExportFormat format = ExportFormat::png;
    ColourPolicy colourPolicy;
    JPEGOptions jpeg;
    WebPEncoder::WebPOptions webp;
    bool replaceExisting = false;
    // "CLAIM-ESTIMATE-EXPORT", "CLAIM-BGREMOVE", "WEBP-16BIT-REDUCED" as the export needs.
    std::vector<std::string> aiDisclosureIDs;
    std::optional<nlohmann::json> backgroundRemovalMask;
    // The caller's own staged path; it must not exist yet.
    std::optional<std::filesystem::path> stagedAt;
    // Runs last before anything visible changes.
    std::function<void()> willPublish;
    // Writes the receipt for (report, staged image) to the staged receipt path; its presence
    // selects publication through the receipt publication.
    std::function<void(const EncodeReport&, const std::filesystem::path& staged)> prepareReceipt;
    // The publication to use; nothing means ReceiptPublication::shared().
    std::optional<ReceiptPublication> publication;
};

// The whole staged, validated, atomic write. Returns what was applied.
EncodeReport write(const PixelImage& image, const std::filesystem::path& destination, const SourceImage& source,
                   const WriteOptions& options);

// Encodes straight to `path` (the staged path when called from write).
EncodeReport writeEncoded(const PixelImage& image, const std::filesystem::path& path, const SourceImage& source,
                          const WriteOptions& options);

// Throws SourceProtectionError::originalDestination when path is the source file (also through
// links), changedSource when the source's bytes no longer match its hash.
void validateDestination(const std::filesystem::path& path, const SourceImage& source);

// Whether two paths name the same file: equal after resolving links, or the same device and
// inode (a hard link).
bool isSourceDestination(const std::filesystem::path& path, const std::filesystem::path& sourcePath);

// The staged receipt path of a staged image.
std::filesystem::path stagedReceiptPath(const std::filesystem::path& staged);

// Removes staged files (".pelorin-*.tmp" and their ".pelorinreceipt") in `folder` whose last
// change is at least `minimumAge` old: what an interrupted write left. Returns how many.
int removeStaleStagedFiles(const std::filesystem::path& folder, std::chrono::seconds minimumAge);

} // namespace OutputWriter

} // namespace pelorin::engine
