// The one-line outcome of a finished file-manager run: the body of its notification and the
// text of its run receipt. Pure; counts are plain decimal integers.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::filesmenu::FilesRunSummaryFormatter {

inline constexpr std::string_view aiDisclosure = "Contains AI-estimated detail.";

// "2 files exported.", "No files exported. 1 failed. See receipt.", "3 exported · 1 skipped ·
// 2 filenames numbered. See receipt.", each followed by the disclosure when Enhance (AI) ran.
std::string body(const FilesRunSummary& summary);

// A receipt line ("name: why") of a run of `outputs` outputs, with the outputs it stands for in
// front: "Output 2 · " for one output's (`output`, from 0), "Both outputs · " or "All 3 outputs · "
// for an entry refused for every output (no `output`); unchanged in a run of one output.
std::string reasonLine(const std::string& reason, std::int64_t outputs, std::optional<std::int64_t> output);

} // namespace pelorin::filesmenu::FilesRunSummaryFormatter
