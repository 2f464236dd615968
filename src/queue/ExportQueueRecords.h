// The records of the durable export queue file: jobs, items, their states and a settings snapshot.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::queue {

enum class ExportQueueItemState { pending, running, completed, failed, stopped };

std::string_view rawValue(ExportQueueItemState state);
// Exact, case-sensitive match of the five raw values.
std::optional<ExportQueueItemState> itemStateFromRaw(std::string_view raw);

// The settings of a job as plain strings and numbers, so the file outlives enum changes.
// Conversion to and from the in-memory export settings lives with those settings.
struct ExportOptionsSnapshot {
    std::string sizeMode;
    std::string format;
    std::string method;
    double sizeValue = 0;
    double boxWidth = 0;
    double boxHeight = 0;
    std::string profile;
    std::string icc;
    std::string exif;
    std::string xmp;
    std::string gps;
    std::string flatten;
    long long jpegQuality = 0;
    long long jpegFloor = 0;
    std::optional<std::string> jpegSubsampling;
    std::optional<long long> jpegMaxBytes;
    bool webpLossless = false;
    float webpQuality = 0;
    std::int32_t webpEffort = 0;
    std::optional<double> estimateStrength;
    std::optional<bool> formatFollowsSource;

    bool operator==(const ExportOptionsSnapshot&) const = default;
};

struct PersistedExportItem {
    std::string id; // upper-case UUID
    std::vector<std::uint8_t> inputBookmark;
    std::vector<std::uint8_t> destinationBookmark;
    std::string sourceName;
    ExportQueueItemState state = ExportQueueItemState::pending;
    std::optional<std::string> outputPath;
    std::optional<std::string> errorText;
    std::optional<long long> batchIndex;
    std::optional<std::string> assignedOutputPath;
    std::optional<std::string> operationID;
    std::optional<std::string> intendedOutputPath;
    std::optional<long long> plannedWidth;
    std::optional<long long> plannedHeight;

    bool operator==(const PersistedExportItem&) const = default;
};

struct PersistedExportJob {
    std::string id;
    ExportOptionsSnapshot options;
    bool unattended = false; // started from the file manager or a script; stored as "fromFinder"
    bool quitWhenDone = false;
    std::optional<std::string> folderTemplate;
    std::optional<std::string> folderSKU;
    std::optional<std::string> folderDate;
    // Of a run with several outputs (a recipe's): the output this job writes, 1-based, and how
    // many the run has, so its rows say which one they are. Absent for a run of one output.
    std::optional<long long> runOutput;
    std::optional<long long> runOutputs;
    std::vector<PersistedExportItem> items;

    bool operator==(const PersistedExportJob&) const = default;
};

// The naming of a folder batch: where its outputs go and the template that names them.
struct FolderBatchNaming {
    std::filesystem::path outputFolder;
    std::string templateText;
    std::string sku;
    std::optional<std::string> exportDate;
};

class ExportQueueError : public std::runtime_error {
public:
    enum class Case { bookmark, state, invalidSavedSettings };
    static ExportQueueError bookmark(const std::string& name);
    static ExportQueueError state(const std::string& detail);
    static ExportQueueError invalidSavedSettings();
    Case kind() const { return case_; }
    const std::string& payload() const { return payload_; }

private:
    ExportQueueError(Case c, std::string payload, const std::string& text);
    Case case_;
    std::string payload_;
};

// Why the file found at start could not be used; shown by the Export Queue window.
struct ExportQueueLoadFailure {
    enum class Kind { unreadable, corrupt, unsupportedVersion };
    Kind kind = Kind::corrupt;
    std::string message;   // unreadable: the read error; corrupt: fixed text
    long long version = 0; // unsupportedVersion

    static ExportQueueLoadFailure unreadable(std::string message);
    static ExportQueueLoadFailure corrupt();
    static ExportQueueLoadFailure unsupportedVersion(long long version);
    std::string headline() const;
    std::string recovery() const;
    static std::string quarantineFailedNote();
    bool operator==(const ExportQueueLoadFailure&) const = default;
};

// The operation-ledger identifier of an item: "op-" and the item UUID in lower case.
std::string operationIDFor(std::string_view itemID);

} // namespace pelorin::queue
