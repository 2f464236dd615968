// Output files that jobs of this process have planned and not yet finished writing. A job that
// names its outputs ahead (an agent job) claims them here, so a job planned beside it, and a job
// that names its outputs as it runs, take other names instead of failing on the same file.
//
// Thread-safe: resolutions run on the shared pool, exports on the worker queue.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pelorin::exporting {

class OutputReservations {
public:
    // The process's reservations.
    static OutputReservations& shared();

    // Claims `path` for `owner`: false when another owner holds it (true again for its own).
    bool claim(const std::string& owner, const std::filesystem::path& path);
    // Whether an owner other than `owner` holds `path`; an empty owner asks about every owner.
    bool heldByOther(const std::string& owner, const std::filesystem::path& path) const;
    // Lets go of every path `owner` holds.
    void release(const std::string& owner);

    // Whether two paths name one file: the same name in folders of one identity
    // (platform::files::folderIdentity), asked when compared, so a folder made in between, or one
    // reached through a link, still matches.
    static bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

private:
    struct Entry {
        std::string owner;
        std::filesystem::path path;
    };
    bool heldByOtherLocked(const std::string& owner, const std::filesystem::path& path) const;

    mutable std::mutex mutex_;
    std::unordered_multimap<std::string, Entry> byName_; // keyed by the file name's bytes
};

} // namespace pelorin::exporting
