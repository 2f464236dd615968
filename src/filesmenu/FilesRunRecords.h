// What a file-manager run hands to its presenter: why a run cannot start, which command it
// belongs to, what the first-run prompt shows and what the user decided, and the summed outcome
// of a finished run.
//
// Plain values with memberwise equality; safe to copy between threads. Each record's
// description() is the "case(field: value)" text the log-only presenter writes.
#pragma once
#include "filesmenu/FilesMenuIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::filesmenu {

struct FilesRunError {
    enum class Case {
        noImagesFound,                // nothing left to export
        folderUnreadable,             // one selected folder cannot be listed
        recipeMissing,                // no library entry has the recipe id
        recipeInvalid,                // the entry's file was refused
        folderNeedsDestination,       // a folder was selected and no destination is known
        folderDestinationInsideInput, // the destination is, lies in or holds a selected folder
        folderDestinationUnwritable,  // no new file can be made in the destination
    };
    Case kind = Case::noImagesFound;
    bool subfoldersIncluded = false; // noImagesFound: the include-subfolders choice the run used
    std::string path;                // folderUnreadable: the folder as selected;
                                     // folderDestinationUnwritable: the destination
    std::string reason;              // recipeInvalid: why the library refused the recipe's file;
                                     // folderDestinationUnwritable: why nothing can be saved there

    static FilesRunError noImagesFound(bool subfoldersIncluded) {
        return {Case::noImagesFound, subfoldersIncluded, {}, {}};
    }
    static FilesRunError folderUnreadable(std::string path) {
        return {Case::folderUnreadable, false, std::move(path), {}};
    }
    static FilesRunError recipeMissing() { return {Case::recipeMissing, false, {}, {}}; }
    static FilesRunError recipeInvalid(std::string reason = {}) {
        return {Case::recipeInvalid, false, {}, std::move(reason)};
    }
    static FilesRunError folderNeedsDestination() { return {Case::folderNeedsDestination, false, {}, {}}; }
    static FilesRunError folderDestinationInsideInput() { return {Case::folderDestinationInsideInput, false, {}, {}}; }
    static FilesRunError folderDestinationUnwritable(std::string path, std::string reason) {
        return {Case::folderDestinationUnwritable, false, std::move(path), std::move(reason)};
    }

    bool operator==(const FilesRunError&) const = default;
    std::string description() const;
};

// The command an error or a setup request belongs to.
struct FilesRunContext {
    FilesMenuIdentity identity;
    std::optional<int> scale; // 2, 4 or 8 for Enlarge; none for recipes

    bool operator==(const FilesRunContext&) const = default;
    std::string description() const;
};

// What the first-run prompt shows; the output texts are ready to display.
struct FilesFirstRunContext {
    struct Output {
        std::string method;
        std::string size;
        std::string format;
        std::string destination;
        std::optional<int> aiDetailPercent; // Enhance (AI) only
        // The recipe output it describes, from 1 (an output over two folders is described once
        // per folder); 0 numbers it by its place in the list.
        int number = 0;
        bool operator==(const Output&) const = default;
    };

    std::string itemTitle;
    std::vector<Output> outputs;
    std::int64_t uniqueSourceCount = 0;
    bool includesFolderSelection = false;
    bool includesSubfolders = false;
    // How many exports each file makes: the recipe's outputs (1 for Enlarge). The counts below are
    // of exports, each file once per output, so that they add up to the files times this.
    std::int64_t outputsPerFile = 1;
    std::int64_t readyCount = 0;
    std::int64_t skippedCount = 0;
    // Known now to fail in the run (gone, or left out by the size rule or the recipe's plan), as
    // the run's summary counts them.
    std::int64_t failedCount = 0;
    bool isQuickExport = false;

    bool operator==(const FilesFirstRunContext&) const = default;
};

enum class FilesFirstRunDecision { useDefaults, setUp, cancel };

// The summed outcome of one run (or of an agent job), in the order its fields are kept.
struct FilesRunSummary {
    std::string itemTitle;
    std::int64_t exported = 0;
    std::int64_t skipped = 0; // excluded before the run, plus items never processed
    std::int64_t failed = 0;
    std::int64_t numbered = 0; // outputs numbered because the plain name was taken
    bool usedEnhance = false;
    // Why sources were left out, items failed or a job never ran, one line each, for the run's
    // receipt.
    std::vector<std::string> reasons;

    bool operator==(const FilesRunSummary&) const = default;
    std::string description() const;
    // The status a program run only for this ends with, as the command-line client's: 0 when
    // nothing failed, 2 when some photos failed and others were exported, 3 when all failed.
    int exitStatus() const;
};

} // namespace pelorin::filesmenu
