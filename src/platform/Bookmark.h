// Files the user chose, remembered across launches: path plus identity (device and inode).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace pelorin::platform {

struct Bookmark {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // Nothing when the path cannot be stat-ed.
    static std::optional<Bookmark> make(const std::filesystem::path& path);
    // The path when it still exists; `stale` is set when it now names a different inode.
    std::optional<std::filesystem::path> resolve(bool& stale) const;

    std::vector<std::uint8_t> serialize() const;
    static std::optional<Bookmark> deserialize(const std::vector<std::uint8_t>& bytes);
};

} // namespace pelorin::platform
