// The plan of one recipe run: per recipe output the exports to make (source, size, output path)
// and, for the whole run, the sources left out with their reason; plus the texts that describe it.
//
// Plain values with memberwise equality; the texts are pure functions. Safe from any thread.
#pragma once
#include "recipes/RecipeDraft.h"

#include "batch/PreflightException.h"
#include "export/ExportJob.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::recipes {

// "Not a supported image", "Target smaller than the source", "Too large to export",
// "Could not be read", "Possible name collision".
std::string_view exceptionLabel(batch::PreflightExceptionClass code);

struct RecipeBatchPlan {
    struct Row {
        std::int64_t outputIndex = 0;
        std::string outputSummary;
        std::filesystem::path source;
        std::filesystem::path destination;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string outputPath;
        bool numberedForCollision = false;

        std::string filename() const { return std::filesystem::path(outputPath).filename().string(); }
        bool operator==(const Row&) const = default;
    };

    struct Unit {
        std::int64_t outputIndex = 0;
        RecipeOutputDraft output;
        std::filesystem::path destination;
        std::vector<Row> rows;
        bool operator==(const Unit&) const = default;
    };

    struct Exception {
        // `preflight` carries the finding's class, `naming` the naming error's message, `canvas`
        // the sentence of an exact canvas the enlarged image does not fit in.
        struct Reason {
            enum class Case { preflight, naming, canvas };
            Case kind = Case::preflight;
            batch::PreflightExceptionClass code = batch::PreflightExceptionClass::unreadable;
            std::string message;

            static Reason preflight(batch::PreflightExceptionClass code) { return {Case::preflight, code, {}}; }
            static Reason naming(std::string message) {
                return {Case::naming, batch::PreflightExceptionClass::unreadable, std::move(message)};
            }
            static Reason canvas(std::string message) {
                return {Case::canvas, batch::PreflightExceptionClass::unreadable, std::move(message)};
            }
            // The class's label, or the naming or canvas message.
            std::string label() const;
            // The class's code ("SMALLER_THAN_TARGET", …), "NAMING" or "CANVAS_TOO_LARGE".
            std::string exportCode() const;
            bool operator==(const Reason& other) const {
                return kind == other.kind && (kind == Case::preflight ? code == other.code : message == other.message);
            }
        };

        std::int64_t outputIndex = 0;
        std::string outputSummary;
        std::filesystem::path source;
        Reason reason;
        std::optional<batch::PreflightException> detail; // preflight exclusions only

        // The detail's sentence, else the reason's label.
        std::string explanation() const;
        // The detail cause's group label, else the reason's label.
        std::string groupLabel() const;
        bool operator==(const Exception&) const = default;
    };

    std::vector<Unit> units;
    std::vector<Exception> exceptions;

    std::vector<Row> rows() const;
    std::size_t queuedCount() const;
    bool isEmpty() const { return queuedCount() == 0; }

    // The export batches of one run of the plan: each unit with rows, in order, as its part of the
    // run named `run` (batch k of n, writing output i of the outputs the plan covers).
    struct Batch {
        const Unit* unit = nullptr;
        exporting::RunPart part;
    };
    std::vector<Batch> batches(const std::string& run) const;

    // Tab-separated "file\toutput\tcode\texplanation", exclusions sorted by source path (stable),
    // every line ended by "\n". Backslash, tab, line feed and carriage return inside a field are
    // written as \\, \t, \n and \r, so a file name can neither break nor forge a row.
    std::string exclusionsExport() const;

    bool operator==(const RecipeBatchPlan&) const = default;
};

} // namespace pelorin::recipes
