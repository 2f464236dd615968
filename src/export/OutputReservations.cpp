/*
 * Records which owner has claimed which output path, in one shared table keyed by file name and
 * guarded by a mutex, so that exports can avoid each other's outputs until release.
 */
#include "export/OutputReservations.h"

#include "platform/Files.h"

namespace pelorin::exporting {

namespace fs = std::filesystem;

OutputReservations& OutputReservations::shared() {
    static OutputReservations reservations;
    return reservations;
}

bool OutputReservations::sameFile(const fs::path& a, const fs::path& b) {
    if (a.filename() != b.filename()) return false;
    // The folders' identities are asked for only when the spelled paths differ.
    if (a.lexically_normal() == b.lexically_normal()) return true;
    return platform::files::folderIdentity(a.parent_path()) == platform::files::folderIdentity(b.parent_path());
}

// The caller must hold mutex_. An empty owner matches nobody, so any entry for the file then
// counts as another's.
bool OutputReservations::heldByOtherLocked(const std::string& owner, const fs::path& path) const {
    auto [from, to] = byName_.equal_range(path.filename().native());
    for (auto it = from; it != to; ++it)
        if ((owner.empty() || it->second.owner != owner) && sameFile(it->second.path, path)) return true;
    return false;
}

bool OutputReservations::claim(const std::string& owner, const fs::path& path) {
    std::lock_guard lock(mutex_);
    // Test and insertion share one lock, so two owners cannot both find the path free.
    if (heldByOtherLocked(owner, path)) return false;
    byName_.emplace(path.filename().native(), Entry{owner, path});
    return true;
}

bool OutputReservations::heldByOther(const std::string& owner, const fs::path& path) const {
    std::lock_guard lock(mutex_);
    return heldByOtherLocked(owner, path);
}

void OutputReservations::release(const std::string& owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(byName_, [&](const auto& entry) { return entry.second.owner == owner; });
}

} // namespace pelorin::exporting
