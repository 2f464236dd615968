/*
 * Builds the one-line log texts of the run records and derives a process exit status from a
 * summary's counts.
 */
#include "filesmenu/FilesRunRecords.h"

namespace pelorin::filesmenu {

namespace {

// Quotes inside the text are not escaped, so the result is for reading, not for parsing back.
std::string quoted(const std::string& text) { return "\"" + text + "\""; }
std::string yesNo(bool value) { return value ? "true" : "false"; }

std::string identityText(const FilesMenuIdentity& identity) {
    return identity.kind == FilesMenuIdentity::Kind::enlarge ? "enlarge" : "recipe(id: " + quoted(identity.id) + ")";
}

} // namespace

std::string FilesRunError::description() const {
    switch (kind) {
    case Case::noImagesFound: return "noImagesFound(subfoldersIncluded: " + yesNo(subfoldersIncluded) + ")";
    case Case::folderUnreadable: return "folderUnreadable(path: " + quoted(path) + ")";
    case Case::recipeMissing: return "recipeMissing";
    case Case::recipeInvalid: return reason.empty() ? "recipeInvalid" : "recipeInvalid(reason: " + quoted(reason) + ")";
    case Case::folderNeedsDestination: return "folderNeedsDestination";
    case Case::folderDestinationInsideInput: return "folderDestinationInsideInput";
    // Only the path is written here; the reason is left out.
    case Case::folderDestinationUnwritable: return "folderDestinationUnwritable(path: " + quoted(path) + ")";
    }
    // Reached only when kind holds no listed case.
    return "recipeMissing";
}

std::string FilesRunContext::description() const {
    return "FilesRunContext(identity: " + identityText(identity) +
           ", scale: " + (scale ? std::to_string(*scale) : std::string("none")) + ")";
}

// The reasons are not part of this text; a receipt carries them.
std::string FilesRunSummary::description() const {
    return "FilesRunSummary(itemTitle: " + quoted(itemTitle) + ", exported: " + std::to_string(exported) +
           ", skipped: " + std::to_string(skipped) + ", failed: " + std::to_string(failed) +
           ", numbered: " + std::to_string(numbered) + ", usedEnhance: " + yesNo(usedEnhance) + ")";
}

int FilesRunSummary::exitStatus() const {
    // Skipped items do not count: 0 exported, 4 skipped and 0 failed gives 0. With 1 failed, 5
    // exported gives 2 and 0 exported gives 3.
    if (failed == 0) return 0;
    return exported > 0 ? 2 : 3;
}

} // namespace pelorin::filesmenu
