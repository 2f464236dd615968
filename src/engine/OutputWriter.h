// Writing the output file in two phases: stage() encodes under the colour and metadata policy to a
// hidden staged file beside the destination and checks it; publish() then moves it into place,
// with its receipt through the receipt publication when it has one. In between, the caller may
// read the staged file (the text check) and build the receipt. A failed or abandoned write leaves
// no partial output behind.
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
#include <memory>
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
    // Writes the receipt document beside the staged image (completing what only the staged file
    // can tell, its hash); throws when it cannot.
    std::function<void(const nlohmann::json& receipt, const std::filesystem::path& staged)> writeStaged;
    // Checks the staged receipt against the staged image and journals the coming publication.
    std::function<Prepared(const std::filesystem::path& staged, const std::filesystem::path& output,
                           bool besideExports)>
        prepare;

    explicit operator bool() const { return receiptPath && writeStaged && prepare; }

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
    // The output is published with a receipt: its location is checked before anything is
    // encoded, and publish() then needs the receipt.
    bool withReceipt = false;
    // The publication that carries the receipt; nothing means ReceiptPublication::shared().
    std::optional<ReceiptPublication> publication;
    // A file found at the destination that may not be replaced is not the end of the write: the
    // caller names another file when publishing (PublishOptions::whenTaken). Otherwise stage()
    // fails with EngineError::nameTaken.
    bool renameWhenTaken = false;
    // Told the fraction encoded, on the writer's thread, by the writers that can tell it (PNG, TIFF,
    // WebP, and JPEG without a size limit); AVIF and HEIC say nothing.
    std::function<void(double)> progress;
};

// The next name for an output whose name was taken: in the same folder, with the receipt that
// names it (when the output goes with one).
struct RenamedOutput {
    std::filesystem::path destination;
    std::optional<nlohmann::json> receipt;
};

struct PublishOptions {
    // The receipt document of an output staged withReceipt (without "output_sha256", which the
    // publication adds from the staged image).
    std::optional<nlohmann::json> receipt;
    // Runs last before anything visible changes; its error abandons the write.
    std::function<void()> willPublish;
    // Runs before a failed publication is rolled back; its error is logged and the rollback goes on.
    std::function<void()> willRollBack;
    // Asked when a file took the destination after it was chosen (such a file is never replaced),
    // before anything under another name is written: the name to publish under instead, or nothing
    // to fail with EngineError::nameTaken. May be asked again if that name is taken too.
    std::function<std::optional<RenamedOutput>(const std::filesystem::path& taken)> whenTaken;
};

class StagedOutput;
class StagingMark;

// Encodes `image` to the staged file and checks the destination: steps up to the point where
// only the receipt and the move are left. The returned value owns the staged files.
StagedOutput stage(const PixelImage& image, const std::filesystem::path& destination, const SourceImage& source,
                   const WriteOptions& options);

// Moves the staged output into place: with its receipt through the journaled pair publication, or
// alone with a move that never replaces a file that appeared meanwhile (which is then renamed
// around through whenTaken, or the write fails with EngineError::nameTaken). Returns the encode
// report.
EncodeReport publish(StagedOutput staged, const PublishOptions& options = {});

// stage() then publish(), for an output without a receipt.
EncodeReport write(const PixelImage& image, const std::filesystem::path& destination, const SourceImage& source,
                   const WriteOptions& options);

// An output encoded into its staged file and checked, not yet visible. Move-only; dropped
// unpublished, it removes the staged image and staged receipt (only files this write created).
class StagedOutput {
public:
    StagedOutput(StagedOutput&& other) noexcept;
    StagedOutput& operator=(StagedOutput&& other) noexcept;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput();

    const std::filesystem::path& destination() const { return destination_; }
    // The encoded file, for checks that read it before it is published.
    const std::filesystem::path& path() const { return staged_; }
    const EncodeReport& report() const { return report_; }

private:
    friend StagedOutput stage(const PixelImage&, const std::filesystem::path&, const SourceImage&, const WriteOptions&);
    friend EncodeReport publish(StagedOutput, const PublishOptions&);
    StagedOutput() = default;
    void removeOwnFiles() noexcept;
    // Moves on to the name PublishOptions::whenTaken gives for a taken destination, with its
    // receipt; throws EngineError::nameTaken when there is none.
    void renameTaken(std::optional<nlohmann::json>& receipt, const PublishOptions& options);

    std::filesystem::path destination_;
    std::filesystem::path staged_;
    std::filesystem::path stagedReceipt_;
    EncodeReport report_;
    bool replacing_ = false;                        // a file stood at the destination, and the write may replace it
    std::optional<ReceiptPublication> publication_; // set when a receipt goes with the output
    std::filesystem::path sourcePath_;
    std::optional<std::string> sourceHash_;
    bool ownsStaged_ = false;
    bool ownsReceipt_ = false;
    // Names the staged file for a later start while this write is alive (a write without a staged
    // path of its caller's, which no ledger record names).
    std::shared_ptr<StagingMark> mark_;
};

// Encodes straight to `path` (the staged path when called from stage).
EncodeReport writeEncoded(const PixelImage& image, const std::filesystem::path& path, const SourceImage& source,
                          const WriteOptions& options);

// Throws SourceProtectionError::originalDestination when path is the source file (also through
// links), changedSource when the source's bytes no longer match its hash, missingSource when the
// source is no longer there at all.
void validateDestination(const std::filesystem::path& path, const SourceImage& source);

// Whether two paths name the same file: equal after resolving links, or the same device and
// inode (a hard link).
bool isSourceDestination(const std::filesystem::path& path, const std::filesystem::path& sourcePath);

// Whether the writer of `format` tells WriteOptions::progress how far it has come: not AVIF and
// HEIC, nor JPEG with a size limit (its number of attempts is not known in advance).
bool reportsProgress(ExportFormat format, const JPEGOptions& jpeg);

// The staged receipt path of a staged image.
std::filesystem::path stagedReceiptPath(const std::filesystem::path& staged);

// Where a write that names its own staged file records it while it lives: one locked mark file
// per write, <data folder>/Pelorin/Staging/<UUID>.mark holding the staged path.
std::filesystem::path stagingMarksFolder();

// Removes the staged image, its staged receipt and their half-written temporaries named by every
// mark whose writer is gone (its lock is free), then the mark. A mark whose folder cannot be
// reached stays for a later start. Runs at launch after the receipt publications are settled.
// Returns the staged images removed. Never throws.
std::vector<std::filesystem::path> removeInterruptedStages(const std::filesystem::path& marks = stagingMarksFolder());

// Removes staged files (".pelorin-*.tmp" and their ".pelorinreceipt") in `folder` whose last
// change is at least `minimumAge` old: what an interrupted write left. Returns how many.
int removeStaleStagedFiles(const std::filesystem::path& folder, std::chrono::seconds minimumAge);

} // namespace OutputWriter

} // namespace pelorin::engine
