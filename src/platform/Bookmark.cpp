/*
 * Remembers a file by absolute path and by device and inode, and stores that as JSON bytes.
 * resolve looks up the path alone; the identity tells whether another file now stands there.
 */
#include "platform/Bookmark.h"

#include "platform/Json.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace pelorin::platform {

std::optional<Bookmark> Bookmark::make(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Made absolute because a relative path would change meaning with the current directory.
    return Bookmark{std::filesystem::absolute(path).lexically_normal(), static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::filesystem::path> Bookmark::resolve(bool& stale) const {
    stale = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    stale = static_cast<std::uint64_t>(st.st_dev) != device || static_cast<std::uint64_t>(st.st_ino) != inode;
    // Returned even when stale, so the caller must check the flag.
    return path;
}

std::vector<std::uint8_t> Bookmark::serialize() const {
    const std::string s = json::write(
        nlohmann::json{{"path", json::pathText(path)}, {"device", device}, {"inode", inode}});
    return {s.begin(), s.end()};
}

std::optional<Bookmark> Bookmark::deserialize(const std::vector<std::uint8_t>& bytes) {
    auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("path") || !j["path"].is_string()) return std::nullopt;
    Bookmark b;
    b.path = json::pathFromText(j["path"].get<std::string>());
    // A missing number becomes 0, which will normally resolve as stale.
    b.device = j.value("device", std::uint64_t{0});
    b.inode = j.value("inode", std::uint64_t{0});
    return b;
}

} // namespace pelorin::platform
