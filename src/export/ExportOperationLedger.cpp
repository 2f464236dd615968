/*
 * Keeps one JSON file per export operation and, from its stage and the files on disk, decides
 * whether an output has to be exported again. A record is stored by write, moved between stages by
 * advance, which reads and rewrites the file, and judged by reconciliation, which looks for the
 * staged and output files and passes the answers to reconcile. The ledger holds nothing in memory
 * but its folder, so lookups go back to disk. Before a staged file is deleted, its record has to
 * go back to planned, because a publishing record with no staged file but an output in place reads
 * as published.
 */
#include "export/ExportOperationLedger.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cctype>

namespace pelorin::exporting {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Stage = ExportOperationRecord::Stage;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "op-" followed by a canonical lower-case UUID: the only names the ledger makes, and so the only ones
// it will turn into file names.
bool isOperationID(std::string_view id) {
    // On a shorter text substr(0, 3) just returns what there is, so the test fails without
    // throwing, and substr(3) below is reached only with at least three characters.
    if (id.substr(0, 3) != "op-") return false;
    auto uuid = platform::parseUuid(id.substr(3));
    // The text must equal its own parsed, lower-cased form, so an identifier with upper-case hex
    // digits is refused even though it names the same UUID.
    return uuid && lower(*uuid) == id.substr(3);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // An error while looking, such as a folder that cannot be searched, counts as not there.
    return !path.empty() && fs::exists(path, ec);
}

// The staged path a record may delete: exactly the ledger's own staged name beside the recorded output.
bool isOwnStagedPath(const ExportOperationRecord& r) {
    // The comparison below is on path text alone, so links are not followed, while "/out/./x" and
    // "/out/x" count as equal.
    if (!isOperationID(r.operationID) || r.intendedOutputPath.empty() || r.stagedPath.empty()) return false;
    fs::path expected = ExportOperationLedger::stagedPath(r.intendedOutputPath, r.operationID);
    return fs::path(r.stagedPath).lexically_normal() == expected.lexically_normal();
}

} // namespace

bool ExportOperationLedger::removeStaged(const fs::path& staged) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so a missing staged file still ends in
    // true.
    fs::remove(staged, ec);
    // The receipt a producer wrote beside the staged image goes with it, and what a killed write of
    // either left half-written.
    std::error_code receiptError;
    // The receipt has its own error code, so failing to remove it does not change the result,
    // which speaks for the staged file only.
    fs::remove(fs::path(staged.string() + ".pelorinreceipt"), receiptError);
    platform::files::sweepTemporaries(staged.parent_path(), std::chrono::seconds(0),
                                      platform::files::temporaryStem(staged) + ".");
    return !ec;
}

std::string_view ExportOperationRecord::rawValue(Stage stage) {
    switch (stage) {
    case Stage::planned: return "planned";
    case Stage::publishing: return "publishing";
    case Stage::published: return "published";
    }
    return "planned";
}

std::optional<Stage> ExportOperationRecord::stageFromRawValue(std::string_view raw) {
    // Going through rawValue keeps both directions on the same words, but a new stage must be
    // added to this list as well as to the switch above.
    for (Stage s : {Stage::planned, Stage::publishing, Stage::published})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

std::string ExportOperationRecord::encode() const {
    // The three paths pass through pathText here and pathBytes in decode; the two calls have to
    // stay paired for a path to survive the round trip.
    Json j = {{"intendedOutputPath", platform::json::pathText(intendedOutputPath)},
              {"itemID", itemID},
              {"jobID", jobID},
              {"operationID", operationID},
              {"plannedAt", plannedAt},
              {"sourcePath", platform::json::pathText(sourcePath)},
              {"stage", std::string(rawValue(stage))},
              {"stagedPath", platform::json::pathText(stagedPath)}};
    return platform::json::write(j, {.escapeSlashes = true});
}

std::optional<ExportOperationRecord> ExportOperationRecord::decode(std::string_view text) {
    auto parsed = platform::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    // A missing key and a value of another type both give nothing, so either one rejects the whole
    // record below.
    auto str = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto op = str("operationID"), job = str("jobID"), item = str("itemID"), source = str("sourcePath"),
         output = str("intendedOutputPath"), staged = str("stagedPath"), stage = str("stage");
    auto planned = j.find("plannedAt");
    if (!op || !job || !item || !source || !output || !staged || !stage || planned == j.end() || !planned->is_number())
        return std::nullopt;
    auto jobUuid = platform::parseUuid(*job), itemUuid = platform::parseUuid(*item);
    auto stageValue = stageFromRawValue(*stage);
    if (!jobUuid || !itemUuid || !stageValue || !isOperationID(*op)) return std::nullopt;
    // The values follow the order in which the struct declares its fields. Six of them are
    // strings, so reordering those fields would swap values without a compile error. The job and
    // item identifiers are taken as parseUuid returns them, not as stored.
    return ExportOperationRecord{*op,
                                 *jobUuid,
                                 *itemUuid,
                                 platform::json::pathBytes(*source),
                                 platform::json::pathBytes(*output),
                                 platform::json::pathBytes(*staged),
                                 *stageValue,
                                 planned->get<double>()};
}

// The two flags matter only at publishing. With both files present, or neither, the answer is
// reexport; only a missing staged file together with an existing output counts as published.
ExportReconciliation ExportReconciler::reconcile(Stage stage, bool stagedExists, bool outputExists) {
    switch (stage) {
    case Stage::planned: return ExportReconciliation::reexport;
    case Stage::publishing:
        // Only a completed move counts: a staged file still present means publication never finished.
        return !stagedExists && outputExists ? ExportReconciliation::alreadyPublished : ExportReconciliation::reexport;
    case Stage::published: return ExportReconciliation::alreadyPublished;
    }
    return ExportReconciliation::reexport;
}

// The base class is initialised first, so the message copies fileName before the move empties it.
ExportBookkeepingPending::ExportBookkeepingPending(std::string fileName)
    : std::runtime_error(fileName + " was exported, but Pelorin could not finish recording it. " +
                         "The file is on disk and will not be exported again; the remaining files are paused until "
                         "this is fixed."),
      fileName_(std::move(fileName)) {}

fs::path ExportOperationLedger::defaultDirectory() { return platform::paths::appSupport() / "Operations"; }

ExportOperationLedger::ExportOperationLedger(fs::path directory) : directory_(std::move(directory)) {
    try {
        platform::files::createDirectories(directory_);
    } catch (const std::exception&) {
        // Nothing to report yet: without the folder, the first record's write throws.
    }
}

// The item identifier is not checked here; one that is no UUID gives a name that write refuses and
// record does not find.
std::string ExportOperationLedger::operationID(std::string_view, std::string_view itemID) {
    return "op-" + lower(itemID);
}

// The output's own file name plays no part: "/out/a.png" and "/out/b.png" get staged files in the
// same folder that differ only by operation identifier.
fs::path ExportOperationLedger::stagedPath(const fs::path& output, std::string_view operationID) {
    return output.parent_path() / (".pelorin-" + std::string(operationID) + ".tmp");
}

fs::path ExportOperationLedger::fileFor(std::string_view operationID) const {
    return directory_ / (std::string(operationID) + ".json");
}

void ExportOperationLedger::write(const ExportOperationRecord& record) const {
    // A malformed identifier is refused before the disk is touched; fileFor serves here only to
    // name the path in the error.
    if (!isOperationID(record.operationID))
        throw platform::files::FileError("write", fileFor(record.operationID), EINVAL);
    // Repeated on each write because the constructor ignores a failure and the folder may have
    // been removed since.
    platform::files::createDirectories(directory_);
    platform::files::writeAtomic(fileFor(record.operationID), record.encode());
}

// A malformed identifier, an unreadable file and text that does not decode all give nothing, and
// the caller cannot tell them apart.
std::optional<ExportOperationRecord> ExportOperationLedger::record(std::string_view operationID) const {
    if (!isOperationID(operationID)) return std::nullopt;
    try {
        return ExportOperationRecord::decode(platform::files::readFile(fileFor(operationID)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ExportOperationLedger::advance(std::string_view operationID, Stage stage) const {
    auto stored = record(operationID);
    // A record already at the stage is not rewritten. No order of stages is enforced, which is
    // what lets rewind use this to go backwards.
    if (!stored || stored->stage == stage) return;
    stored->stage = stage;
    write(*stored);
}

bool ExportOperationLedger::clear(std::string_view operationID) const {
    if (!isOperationID(operationID)) return true; // the ledger never wrote such a file
    std::error_code ec;
    fs::remove(fileFor(operationID), ec);
    return !fs::exists(fileFor(operationID));
}

std::vector<ExportOperationRecord> ExportOperationLedger::all() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") files.push_back(it->path());
    // A listing that fails, even partway, gives no records rather than an incomplete set.
    if (ec) return {};
    std::sort(files.begin(), files.end()); // a stable listing order for equal times
    std::vector<ExportOperationRecord> records;
    for (const auto& file : files) {
        try {
            if (auto r = ExportOperationRecord::decode(platform::files::readFile(file)))
                records.push_back(std::move(*r));
        } catch (const std::exception&) {
            // A record that vanished since the listing or cannot be read is left out, like one that does not decode.
        }
    }
    // Equal times keep the path order from the sort above: op-b and op-a planned at 5 and op-c at
    // 3 come out as c, a, b.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.plannedAt < b.plannedAt; });
    return records;
}

// Judges the stage in the record passed in, without reading the stored one again.
ExportReconciliation ExportOperationLedger::reconciliation(const ExportOperationRecord& record) const {
    bool staged = fileExists(record.stagedPath);
    bool output = fileExists(record.intendedOutputPath);
    return ExportReconciler::reconcile(record.stage, staged, output);
}

// Does what rewind does but swallows a failed write, so that discard and removeOrphanedStages can
// carry on with their deletions.
void ExportOperationLedger::rewindToPlanned(const std::string& operationID) const {
    try {
        auto stored = record(operationID);
        if (stored && stored->stage != Stage::planned) {
            stored->stage = Stage::planned;
            write(*stored);
        }
    } catch (const std::exception&) {
        // Best effort: a record left at publishing counts as published at recovery only if its receipt matches.
    }
}

void ExportOperationLedger::rewind(std::string_view operationID) const { advance(operationID, Stage::planned); }

void ExportOperationLedger::discard(const ExportOperationRecord& record) const {
    // Comes before the deletion: if the process died in between with publishing still stored and
    // an earlier file at the output path, reconcile would call the export published.
    if (record.stage != Stage::planned) rewindToPlanned(record.operationID);
    if (isOwnStagedPath(record)) removeStaged(record.stagedPath);
    // The record goes last, so an interruption before this point leaves it to lead
    // removeOrphanedStages to the staged file.
    clear(record.operationID);
}

std::vector<std::string> ExportOperationLedger::removeOrphanedStages() const {
    std::vector<std::string> removed;
    for (const auto& r : all()) {
        if (!fileExists(r.stagedPath) || r.stage == Stage::published) continue;
        // Anything else at that path is not ours to delete, whatever the record says.
        if (!isOwnStagedPath(r)) continue;
        // The loop runs over a snapshot from all(), so this changes the stored record and leaves r
        // as it was.
        if (r.stage == Stage::publishing) rewindToPlanned(r.operationID);
        // Only paths whose deletion succeeded are reported; a failed one keeps its record and can
        // be tried again on a later call.
        if (removeStaged(r.stagedPath)) removed.push_back(r.stagedPath);
    }
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace pelorin::exporting
