/*
 * Turns the facts of a pending run into the words of its prompt. The rows come in reading order,
 * first a block per output, then the files, folders and exports of the run as a whole, and a quick
 * export swaps in its own title and introduction. Method, size, format and destination are copied
 * as given, while the counts get their wording from the smaller functions here. No state is kept
 * between calls.
 */
#include "filesmenu/FirstRunSummaryFormatter.h"

#include "filesmenu/FilesRunSummaryFormatter.h"

namespace pelorin::filesmenu::FirstRunSummaryFormatter {

std::string title(const std::string& itemTitle) { return "Run " + itemTitle + " from Files?"; }

std::string filesLine(std::int64_t count) {
    return std::to_string(count) + " unique source file" + (count == 1 ? "" : "s");
}

std::string exportsLine(const FilesFirstRunContext& context) {
    std::string line = std::to_string(context.readyCount) + " file" + (context.readyCount == 1 ? "" : "s") + " ready";
    // Each optional part brings its own separator, so counts of 3, 0 and 2 read "3 files ready · 2
    // can’t be exported" with no gap for the skipped.
    if (context.skippedCount >= 1) line += " · " + std::to_string(context.skippedCount) + " skipped";
    if (context.failedCount >= 1) line += " · " + std::to_string(context.failedCount) + " can’t be exported";
    return line;
}

std::string sizeLabel(engine::SizeMode mode, const std::string& rawLabel, std::int64_t boxWidth,
                      std::int64_t boxHeight) {
    if (mode != engine::SizeMode::boundingBox) return rawLabel;
    return "Fit within " + std::to_string(boxWidth) + " × " + std::to_string(boxHeight) + " px";
}

FirstRunSummaryText text(const FilesFirstRunContext& context) {
    FirstRunSummaryText out;
    const bool numbered = context.outputs.size() >= 2;
    for (std::size_t i = 0; i < context.outputs.size(); ++i) {
        const auto& output = context.outputs[i];
        // A number of 0 or less falls back to the position, so the second output is then headed
        // "Output 2".
        if (numbered) out.rows.push_back("Output " + std::to_string(output.number > 0 ? output.number : i + 1));
        out.rows.push_back("Method: " + output.method);
        // Tests whether a percentage is present, not its value: 0 still gets its row and the
        // disclosure.
        if (output.aiDetailPercent) {
            out.rows.push_back("AI detail: " + std::to_string(*output.aiDetailPercent) + "%");
            out.rows.push_back(std::string(FilesRunSummaryFormatter::aiDisclosure));
        }
        out.rows.push_back("Size: " + output.size);
        out.rows.push_back("Format: " + output.format);
        out.rows.push_back("Destination: " + output.destination);
    }
    // Each file makes one export per output: "7 unique source files × 2 outputs" over the 14
    // exports that the Exports row sorts.
    out.rows.push_back(
        "Files: " + filesLine(context.uniqueSourceCount) +
        (context.outputsPerFile >= 2 ? " × " + std::to_string(context.outputsPerFile) + " outputs" : std::string()));
    if (context.includesFolderSelection)
        out.rows.push_back(std::string("Folders: ") +
                           (context.includesSubfolders ? "Including subfolders" : "Direct contents only"));
    out.rows.push_back("Exports: " + exportsLine(context));
    if (context.isQuickExport) {
        out.title = quickExportTitle;
        out.intro = quickExportIntro;
    } else {
        out.title = title(context.itemTitle);
        out.intro = intro;
    }
    out.footer = footer;
    return out;
}

} // namespace pelorin::filesmenu::FirstRunSummaryFormatter
