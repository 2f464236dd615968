// The operation ledger: one small durable record per output in flight, and the verdict on each after a crash.
//
// Thread-safety: no lock; one writer per record (the export worker, or recovery at start-up before any
// job runs). Crash safety rests on each record file being replaced atomically.
#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::exporting {

struct ExportOperationRecord {
    enum class Stage { planned, publishing, published };

    std::string operationID; // "op-" + the item's UUID in lower case
    std::string jobID;       // upper-case UUID text
    std::string itemID;      // upper-case UUID text
    std::string sourcePath;
    std::string intendedOutputPath;
    std::string stagedPath;
    Stage stage = Stage::planned;
    double plannedAt = 0; // seconds since 1970, set when first written

    bool operator==(const ExportOperationRecord&) const = default;

    static std::string_view rawValue(Stage stage);
    // Exact, case-sensitive; nothing for any other text.
    static std::optional<Stage> stageFromRawValue(std::string_view raw);

    // Compact JSON with sorted keys and "\/" for slashes.
    std::string encode() const;
    // All eight keys with their types, UUIDs and a well-formed operation identifier; nothing otherwise.
    static std::optional<ExportOperationRecord> decode(std::string_view text);
};

enum class ExportReconciliation { alreadyPublished, reexport };

namespace ExportReconciler {
// planned → reexport; publishing → alreadyPublished only when the staged file is gone and the output is
// there; published → alreadyPublished. Pure.
ExportReconciliation reconcile(ExportOperationRecord::Stage stage, bool stagedExists, bool outputExists);
} // namespace ExportReconciler

// An output that was published while its completion could not be recorded; it halts the job.
class ExportBookkeepingPending : public std::runtime_error {
public:
    explicit ExportBookkeepingPending(std::string fileName);
    const std::string& fileName() const { return fileName_; }
    std::string summaryLine() const { return what(); }
    bool operator==(const ExportBookkeepingPending& other) const { return fileName_ == other.fileName_; }

private:
    std::string fileName_;
};

class ExportOperationLedger {
public:
    // <data folder>/Pelorin/Operations.
    static std::filesystem::path defaultDirectory();
    // Creates the folder; a failure is ignored here and makes later writes throw.
    explicit ExportOperationLedger(std::filesystem::path directory = defaultDirectory());

    const std::filesystem::path& directory() const { return directory_; }

    // "op-" + the item UUID in lower case; the job takes no part, so a retried item keeps its identity.
    static std::string operationID(std::string_view jobID, std::string_view itemID);
    // <output folder>/.pelorin-<operationID>.tmp
    static std::filesystem::path stagedPath(const std::filesystem::path& output, std::string_view operationID);

    // Removes a staged file, the receipt beside it and the temporary files of both; true when the
    // staged file is gone (also when there was none). Never throws.
    static bool removeStaged(const std::filesystem::path& staged);

    // Writes <directory>/<operationID>.json atomically; throws platform::files::FileError.
    void write(const ExportOperationRecord& record) const;
    std::optional<ExportOperationRecord> record(std::string_view operationID) const;
    // Moves a stored record to `stage`; a missing or unreadable record is ignored; only the write throws.
    void advance(std::string_view operationID, ExportOperationRecord::Stage stage) const;
    // True when the record file is gone afterwards (also when there was none).
    bool clear(std::string_view operationID) const;
    // Every readable record, by plannedAt (stable).
    std::vector<ExportOperationRecord> all() const;

    // Takes a stored record back to planned, so a publication about to be rolled back is never
    // judged published; a missing record is ignored; throws platform::files::FileError.
    void rewind(std::string_view operationID) const;

    ExportReconciliation reconciliation(const ExportOperationRecord& record) const;
    // Back to planned, then deletes the staged file and the record; never fails.
    void discard(const ExportOperationRecord& record) const;
    // Deletes the staged files of unfinished records (published ones keep theirs); returns the deleted
    // paths sorted. Records stay.
    std::vector<std::string> removeOrphanedStages() const;

private:
    std::filesystem::path fileFor(std::string_view operationID) const;
    void rewindToPlanned(const std::string& operationID) const;
    std::filesystem::path directory_;
};

} // namespace pelorin::exporting
