/*
 * Works out where an output's receipt belongs, finds one already there and words the message that
 * tells the user. The two-argument receiptPath depends on nothing but its arguments, so
 * existingPath can find a receipt again by computing both places, whatever the setting is now.
 */
#include "queue/ReceiptLocation.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace pelorin::queue::ReceiptLocation {

namespace fs = std::filesystem;

bool besideExports() {
    return platform::Settings::standard()->boolValue(std::string(besideExportsDefaultsKey)).value_or(false);
}

fs::path storeRoot() { return platform::paths::appSupport() / "Receipts"; }

fs::path appendingReceiptExtension(const fs::path& path) {
    // Appends to the whole name; replacing the extension would give photo.png and photo.jpg the
    // same receipt name.
    fs::path result = path;
    result += ".";
    result += std::string(fileExtension);
    return result;
}

namespace {

// "." and ".." resolved lexically, nothing else changed; a trailing slash is not part of a file path.
std::string standardised(const fs::path& path) {
    // Different spellings must hash alike: /a/./b/../c.png becomes /a/c.png. The loop leaves a
    // lone "/" intact.
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The output's name as a receipt's name holds it: whole, or shortened to leave room for the rest
// within the longest file name (the receipt's own fields name the output in full).
std::string fitted(const fs::path& output, std::size_t around) {
    return platform::files::shortenedName(output.filename().string(), platform::files::maximumNameBytes - around);
}

} // namespace

fs::path receiptPath(const fs::path& output, bool beside) {
    const std::string extension = "." + std::string(fileExtension);
    if (beside) return output.parent_path() / (fitted(output, extension.size()) + extension);
    // The hash covers the folder too, so equal file names from different folders get separate
    // receipts.
    std::string hash = platform::files::sha256(standardised(output)).substr(0, 16);
    // Reserves 16 + 1 + 15 = 32 bytes for the hash, the hyphen and the extension; the name gets
    // the rest.
    return storeRoot() / (hash + "-" + fitted(output, hash.size() + 1 + extension.size()) + extension);
}

fs::path receiptPath(const fs::path& output) { return receiptPath(output, besideExports()); }

std::optional<fs::path> existingPath(const fs::path& output) {
    std::error_code ec;
    for (bool beside : {false, true}) {
        fs::path candidate = receiptPath(output, beside);
        // The error code keeps exists from throwing, so a place that cannot be checked counts as
        // having no receipt.
        if (fs::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

void ensureParentExists(const fs::path& path) { platform::files::createDirectories(path.parent_path()); }

std::string savedSentence(std::size_t count, bool beside) {
    if (beside)
        return count == 1 ? "A job receipt (source, settings and AI disclosure) was saved alongside it."
                          : "A job receipt (source, settings and AI disclosure) was saved alongside each export.";
    return count == 1 ? "A job receipt (source, settings and AI disclosure) was saved in Pelorin: Pelorin ▸ Show "
                        "Receipts Folder."
                      : "Job receipts (source, settings and AI disclosure) were saved in Pelorin: Pelorin ▸ Show "
                        "Receipts Folder.";
}

std::string savedSentence(std::size_t count) { return savedSentence(count, besideExports()); }

} // namespace pelorin::queue::ReceiptLocation
