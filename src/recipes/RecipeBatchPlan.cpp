// The texts that describe a recipe plan: labels, the apply preview's lines, the exclusions export.
#include "recipes/RecipeBatchPlan.h"
#include "recipes/RecipeBatchPlanner.h"

#include "batch/PreflightReport.h"
#include "menumodel/ComposedText.h"

#include <algorithm>

namespace pelorin::recipes {

using batch::PreflightExceptionClass;

// The views point at string literals, so they stay valid however long a caller keeps them. A value
// outside the enumerators falls past the switch and gives empty text.
std::string_view exceptionLabel(PreflightExceptionClass code) {
    switch (code) {
    case PreflightExceptionClass::unsupportedFormat: return "Not a supported image";
    case PreflightExceptionClass::smallerThanTarget: return "Target smaller than the source";
    case PreflightExceptionClass::overCodecLimit: return "Too large to export";
    case PreflightExceptionClass::unreadable: return "Could not be read";
    case PreflightExceptionClass::nameCollision: return "Possible name collision";
    }
    return "";
}

// The kind decides which field counts. Naming and canvas reasons carry unreadable as a filler
// code, so using code without checking kind first would label them "Could not be read".
std::string RecipeBatchPlan::Exception::Reason::label() const {
    return kind == Case::preflight ? std::string(exceptionLabel(code)) : message;
}

std::string RecipeBatchPlan::Exception::Reason::exportCode() const {
    switch (kind) {
    case Case::preflight: return std::string(batch::rawValue(code));
    case Case::naming: return "NAMING";
    case Case::canvas: return "CANVAS_TOO_LARGE";
    }
    return "";
}

// Naming and canvas exclusions from the planner have no detail, so their text is the reason's own
// message, reached through label().
std::string RecipeBatchPlan::Exception::explanation() const { return detail ? detail->message : reason.label(); }

std::string RecipeBatchPlan::Exception::groupLabel() const {
    return detail ? std::string(detail->groupLabel()) : reason.label();
}

std::vector<RecipeBatchPlan::Row> RecipeBatchPlan::rows() const {
    std::vector<Row> all;
    for (const Unit& unit : units) all.insert(all.end(), unit.rows.begin(), unit.rows.end());
    return all;
}

// Adds up the sizes without copying rows and equals rows().size(). isEmpty() rests on it, so a
// plan whose units all lack rows counts as empty even when it lists exceptions.
std::size_t RecipeBatchPlan::queuedCount() const {
    std::size_t count = 0;
    for (const Unit& unit : units) count += unit.rows.size();
    return count;
}

// Two numberings run side by side. Parts count only the units that have rows, while outputs count
// the distinct output indexes of all units, with or without rows. With unit 0 empty and unit 3
// holding five rows, outputs is {0, 3}, and the single batch is part 1 of 1, writing output 2 of
// 2.
std::vector<RecipeBatchPlan::Batch> RecipeBatchPlan::batches(const std::string& run) const {
    std::vector<std::int64_t> outputs;
    for (const Unit& unit : units) outputs.push_back(unit.outputIndex);
    std::sort(outputs.begin(), outputs.end());
    outputs.erase(std::unique(outputs.begin(), outputs.end()), outputs.end());
    std::vector<Batch> out;
    for (const Unit& unit : units) {
        if (unit.rows.empty()) continue;
        const auto output = std::lower_bound(outputs.begin(), outputs.end(), unit.outputIndex) - outputs.begin();
        // The batch points into this plan's units, so the plan must outlive the batches and its
        // units must not be changed while they are in use.
        out.push_back({&unit,
                       {.run = run,
                        .part = static_cast<int>(out.size()) + 1,
                        .output = static_cast<int>(output) + 1,
                        .outputs = static_cast<int>(outputs.size())}});
    }
    // The total is known only after the loop, because units without rows are skipped there.
    for (auto& batch : out) batch.part.parts = static_cast<int>(out.size());
    return out;
}

namespace {

// The path in composed form (NFC), so canonically equivalent paths sort together; UTF-8 byte
// order is code-point order. Text ICU cannot normalise sorts by its own bytes.
std::string sortKey(const std::string& path) { return filesmenu::composedForm(path); }

std::string lastComponent(const std::filesystem::path& path) {
    // A folder given with a trailing slash still shows its own name.
    std::filesystem::path p = path;
    // For "/a/b/" the file name is empty and the parent is "/a/b", which ends in "b". The root is
    // its own parent, so it is left alone and gives empty text.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.filename().string();
}

} // namespace

std::string RecipeBatchPlan::exclusionsExport() const {
    std::vector<std::pair<std::string, const Exception*>> sorted;
    sorted.reserve(exceptions.size());
    // Each key is worked out once here, not at every comparison. The pointers stay good because
    // exceptions does not change during the call. As the sort is stable and looks at the key
    // alone, a file left out of several outputs keeps its lines in plan order.
    for (const Exception& e : exceptions) sorted.emplace_back(sortKey(e.source.native()), &e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "file\toutput\tcode\texplanation\n";
    for (const auto& [key, e] : sorted) {
        out += batch::exclusionsField(e->source.native());
        out += '\t';
        out += batch::exclusionsField(e->outputSummary);
        out += '\t';
        out += e->reason.exportCode();
        out += '\t';
        out += batch::exclusionsField(e->explanation());
        out += '\n';
    }
    return out;
}

namespace RecipeBatchPlanner {

std::vector<std::string> previewLines(const RecipeBatchPlan& plan) {
    std::vector<std::string> lines;
    for (const RecipeBatchPlan::Unit& unit : plan.units) {
        const std::size_t count = unit.rows.size();
        lines.push_back(unit.output.summary() + " → “" + lastComponent(unit.destination) + "” (" +
                        std::to_string(count) + " file" + (count == 1 ? "" : "s") + ")");
        if (unit.rows.empty()) {
            lines.emplace_back("  • nothing to export for this output");
        } else {
            for (const RecipeBatchPlan::Row& row : unit.rows) {
                std::string line = "  • " + lastComponent(row.source) + " → " + std::to_string(row.width) + " × " +
                                   std::to_string(row.height) + " — " + row.filename();
                if (row.numberedForCollision) line += "  (numbered — that name was taken)";
                lines.push_back(std::move(line));
            }
        }
        // A blank line closes each block; the one left at the very end is dropped before
        // returning.
        lines.emplace_back();
    }
    if (!plan.exceptions.empty()) {
        lines.push_back("Excluded by preflight (" + std::to_string(plan.exceptions.size()) + "):");
        for (const RecipeBatchPlan::Exception& e : plan.exceptions)
            lines.push_back("  • " + lastComponent(e.source) + " — " + e.explanation() + " [" + e.outputSummary + "]");
        lines.emplace_back();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Every unit adds at least its heading and every exclusion adds a line, so nothing is left
    // here only when the plan has neither units nor exceptions.
    if (lines.empty()) lines.emplace_back("This recipe has no outputs.");
    return lines;
}

} // namespace RecipeBatchPlanner

} // namespace pelorin::recipes
