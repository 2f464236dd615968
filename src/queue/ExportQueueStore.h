// The durable export queue: export-queue.json, read once and rewritten whole after every change.
//
// Owns the job list of the export controller. Threads: main thread only, no lock of its own;
// the export worker reaches it through onMain. Errors: ExportQueueError; load problems are kept
// in loadFailure() instead of thrown.
#pragma once
#include "queue/ExportQueueRecords.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <utility>

namespace pelorin::queue {

// What interrupted-work recovery needs of the operation ledger, as a record of functions so the
// queue does not depend on the export library that owns the ledger.
struct RecoveryLedger {
    struct Record {
        std::string operationID;
        std::string stage; // "planned", "publishing" or "published"
        std::filesystem::path stagedPath;
        std::filesystem::path intendedOutputPath;
    };
    enum class Verdict { alreadyPublished, reexport };

    std::function<std::optional<Record>(const std::string& operationID)> record;
    std::function<std::vector<Record>()> all;
    std::function<void(const Record&)> discard;
    std::function<void(const std::string& operationID)> clear;
    std::function<void()> removeOrphanedStages;
    std::function<Verdict(const std::string& stage, bool stagedExists, bool outputExists)> reconcile;
    // Optional: confirms that the file at the record's output is the one its receipt describes
    // (hash match). When it answers false an "already published" verdict becomes a re-export.
    std::function<bool(const Record&)> confirmPublished;
};

class ExportQueueStore {
public:
    // The default file <data>/Pelorin/export-queue.json; creates the folder.
    ExportQueueStore();
    explicit ExportQueueStore(std::filesystem::path path);

    // Injectable time for the moved-aside names (seconds since 1970).
    using SecondsNow = std::function<long long()>;
    ExportQueueStore(std::filesystem::path path, SecondsNow now);

    const std::filesystem::path& path() const { return path_; }
    const std::vector<PersistedExportJob>& jobs() const { return jobs_; }
    const std::optional<ExportQueueLoadFailure>& loadFailure() const { return loadFailure_; }
    bool quarantineFailed() const { return quarantineFailed_; }
    const std::optional<std::filesystem::path>& quarantinedAt() const { return quarantinedAt_; }

    // ---- operations (each that changes the list ends in commit)
    PersistedExportJob enqueue(
        const std::vector<std::filesystem::path>& paths, const ExportOptionsSnapshot& options, bool unattended,
        bool quitWhenDone, const std::optional<FolderBatchNaming>& folderBatch = std::nullopt,
        const std::optional<std::vector<std::filesystem::path>>& assignedOutputs = std::nullopt,
        const std::optional<std::vector<std::pair<long long, long long>>>& plannedSizes = std::nullopt,
        const std::optional<std::pair<long long, long long>>& runOutput = std::nullopt);
    void mark(const std::string& job, const std::string& item, ExportQueueItemState state,
              const std::optional<std::filesystem::path>& output = std::nullopt,
              const std::optional<std::string>& errorText = std::nullopt);
    void recordIntendedOutput(const std::string& job, const std::string& item, const std::string& path,
                              std::optional<long long> width, std::optional<long long> height);
    void retry(const std::string& item);
    std::optional<PersistedExportItem> reselect(const std::string& job, const std::string& item,
                                                const std::optional<std::filesystem::path>& input,
                                                const std::optional<std::filesystem::path>& destination);
    void updateBookmarks(const std::string& job, const std::string& item, const std::vector<std::uint8_t>& input,
                         const std::vector<std::uint8_t>& destination);
    bool pruneDeclinedJob(const std::string& id);

    // Resolves bookmark data; refreshes `data` when the platform calls it stale.
    static std::filesystem::path resolvedPath(std::vector<std::uint8_t>& data, const std::string& name);
    std::vector<PersistedExportJob> pendingJobs() const;
    std::optional<std::pair<std::string, PersistedExportItem>> item(const std::string& id) const;
    std::vector<PersistedExportItem> retryableItems(const std::string& job) const;
    static std::filesystem::path stateDirectory();

    // Settles items left running by a crash against the operation ledger (once per launch). A
    // record whose output folder cannot be reached is left as it is, and its item waits as pending.
    void recoverInterruptedWork(const RecoveryLedger* ledger);

    // ---- file form (exposed for tests and tools)
    static std::vector<PersistedExportJob> pruningTerminalJobs(std::vector<PersistedExportJob> jobs);
    static std::string encodeDocument(const std::vector<PersistedExportJob>& jobs); // throws on non-finite numbers
    void commit(std::vector<PersistedExportJob> jobs);

private:
    void load();
    bool quarantine(const std::string& reason);
    static std::vector<std::uint8_t> makeBookmark(const std::filesystem::path& path);

    std::filesystem::path path_;
    SecondsNow now_;
    std::vector<PersistedExportJob> jobs_;
    std::optional<ExportQueueLoadFailure> loadFailure_;
    bool quarantineFailed_ = false;
    std::optional<std::filesystem::path> quarantinedAt_;
    // A file that could not be used is still at path_: protect it from the first commit.
    bool unusedFileInPlace_ = false;
};

} // namespace pelorin::queue
