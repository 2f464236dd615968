// The outcome of a folder preflight: what will be exported, what is left out and why, and
// which outputs will be numbered because their first name is taken.
#pragma once
#include "batch/PreflightException.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::batch {

struct PreflightReport {
    std::vector<std::filesystem::path> queued; // in the order of the input list
    std::map<std::filesystem::path, PreflightExceptionClass> exceptions;
    std::map<std::filesystem::path, PreflightException> details;
    std::vector<std::filesystem::path> collisions; // queued files whose first output name exists
    // The destination takes no files: nothing can be exported, whatever passed.
    std::optional<std::string> folderFailure;

    // Tab-separated: a header line, then one line per exclusion ordered by full path (byte-wise),
    // each ended by a line feed. Inside a field, backslash, tab, line feed and carriage return
    // are written as \\, \t, \n and \r, so no file name can break or forge a row.
    std::string exclusionsExport() const;

    bool operator==(const PreflightReport&) const = default;
};

// One field of a tab-separated exclusions list: backslash, tab, line feed and carriage return
// become \\, \t, \n and \r, so a field can never end a column or a row early.
std::string exclusionsField(std::string_view text);

} // namespace pelorin::batch
