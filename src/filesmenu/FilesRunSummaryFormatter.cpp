/*
 * Turns a run's counts into one sentence for its outcome and puts output labels in front of
 * receipt reasons, working only from its arguments.
 */
#include "filesmenu/FilesRunSummaryFormatter.h"

#include <vector>

namespace pelorin::filesmenu::FilesRunSummaryFormatter {

// The branches are tested in order, so a run with nothing exported names failures ahead of skips:
// 0 exported, 2 failed and 3 skipped gives "No files exported. 2 failed. See receipt." and leaves
// the skips to the receipt.
std::string body(const FilesRunSummary& s) {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    std::string sentence;
    if (s.failed == 0 && s.skipped == 0 && s.numbered == 0 && s.exported >= 1) {
        sentence = n(s.exported) + " file" + (s.exported == 1 ? "" : "s") + " exported.";
    } else if (s.exported == 0 && s.failed >= 1) {
        sentence = "No files exported. " + n(s.failed) + " failed. See receipt.";
    } else if (s.exported == 0) {
        sentence = "No files exported. " + n(s.skipped) + " skipped. See receipt.";
    } else {
        // The exported count is at least 1 here, so the list is never empty and zero counts are
        // left out.
        std::vector<std::string> parts{n(s.exported) + " exported"};
        if (s.skipped >= 1) parts.push_back(n(s.skipped) + " skipped");
        if (s.failed >= 1) parts.push_back(n(s.failed) + " failed");
        if (s.numbered >= 1) parts.push_back(n(s.numbered) + " filenames numbered");
        for (std::size_t i = 0; i < parts.size(); ++i) sentence += (i ? " · " : "") + parts[i];
        sentence += ". See receipt.";
    }
    if (s.usedEnhance) sentence += " " + std::string(aiDisclosure);
    return sentence;
}

std::string reasonLine(const std::string& reason, std::int64_t outputs, std::optional<std::int64_t> output) {
    if (outputs < 2) return reason;
    if (output) return "Output " + std::to_string(*output + 1) + " · " + reason;
    return (outputs == 2 ? std::string("Both outputs") : "All " + std::to_string(outputs) + " outputs") + " · " +
           reason;
}

} // namespace pelorin::filesmenu::FilesRunSummaryFormatter
