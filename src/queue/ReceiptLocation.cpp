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
    fs::path result = path;
    result += ".";
    result += std::string(fileExtension);
    return result;
}

namespace {

// "." and ".." resolved lexically, nothing else changed; a trailing slash is not part of a file path.
std::string standardised(const fs::path& path) {
    std::string s = path.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

fs::path receiptPath(const fs::path& output, bool beside) {
    if (beside) return appendingReceiptExtension(output);
    std::string hash = platform::files::sha256(standardised(output)).substr(0, 16);
    std::string name = hash + "-" + output.filename().string() + "." + std::string(fileExtension);
    return storeRoot() / name;
}

fs::path receiptPath(const fs::path& output) { return receiptPath(output, besideExports()); }

std::optional<fs::path> existingPath(const fs::path& output) {
    std::error_code ec;
    for (bool beside : {false, true}) {
        fs::path candidate = receiptPath(output, beside);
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
