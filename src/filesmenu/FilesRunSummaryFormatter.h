// The one-line outcome of a finished file-manager run: the body of its notification and the
// text of its run receipt. Pure; counts are plain decimal integers.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include <string>
#include <string_view>

namespace pelorin::filesmenu::FilesRunSummaryFormatter {

inline constexpr std::string_view aiDisclosure = "Contains AI-estimated detail.";

// "2 files exported.", "No files exported. 1 failed. See receipt.", "3 exported · 1 skipped ·
// 2 filenames numbered. See receipt.", each followed by the disclosure when Enhance (AI) ran.
std::string body(const FilesRunSummary& summary);

} // namespace pelorin::filesmenu::FilesRunSummaryFormatter
