// The user defaults: a typed JSON file shared by every process of the user, safe from any thread.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::platform {

// Values keep their JSON types (bool, number, string, array, object). "data" values are stored
// as {"$data": "<base64>"} and dates as {"$date": "<ISO 8601>"}; use the typed helpers below.
//
// Every write re-reads the file under an exclusive flock, applies the change and replaces the
// file atomically, so two processes writing different keys lose neither write. Reads never fail:
// a damaged file reads as empty and is moved aside as defaults.json.damaged-<time> first.
// Thread-safety: every member is safe from any thread.
class Settings {
public:
    explicit Settings(std::filesystem::path file);

    // The process-wide instance on paths::defaultsFile(); replaced in tests by setStandard.
    static std::shared_ptr<Settings> standard();
    static void setStandard(std::shared_ptr<Settings> settings);

    const std::filesystem::path& file() const { return file_; }

    // The raw stored value, or nothing when the key is absent.
    std::optional<nlohmann::json> value(const std::string& key) const;
    bool contains(const std::string& key) const;

    // Typed reads with the legacy coercions stored settings rely on:
    // boolValue: true/false; numbers (non-zero is true); strings "YES"/"true"/"1" (case-insensitive)
    //   are true, "NO"/"false"/"0" false; anything else (or absent) is nothing.
    std::optional<bool> boolValue(const std::string& key) const;
    // doubleValue / intValue: numbers; booleans as 1/0; strings that parse fully as numbers.
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<long long> intValue(const std::string& key) const;
    // stringValue: strings; numbers are written as text; anything else is nothing.
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    std::optional<std::vector<unsigned char>> dataValue(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void setData(const std::string& key, const std::vector<unsigned char>& bytes);
    void remove(const std::string& key);
    // Several changes in one locked read-modify-write; the callback edits the whole object.
    void update(const std::function<void(nlohmann::json& all)>& change);

    // Everything currently stored (a fresh read).
    nlohmann::json snapshot() const;

private:
    nlohmann::json readLocked() const;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
};

} // namespace pelorin::platform
