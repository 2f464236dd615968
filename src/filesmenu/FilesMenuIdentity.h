// The file-manager command a setting belongs to: Enlarge (all three sizes) or one recipe.
#pragma once
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace pelorin::filesmenu {

class FilesMenuIdentityDecodingError : public std::runtime_error {
public:
    FilesMenuIdentityDecodingError() : std::runtime_error("Invalid number of keys found, expected one.") {}
};

struct FilesMenuIdentity {
    enum class Kind { enlarge, recipe };
    Kind kind = Kind::enlarge;
    std::string id; // recipe only

    static FilesMenuIdentity enlarge() { return {}; }
    static FilesMenuIdentity recipe(std::string id) { return {Kind::recipe, std::move(id)}; }

    // "enlarge", or "recipe:" followed by the recipe id.
    std::string settingsKey() const { return kind == Kind::enlarge ? "enlarge" : "recipe:" + id; }

    // {"enlarge":{}} or {"recipe":{"id":…}}. The store keys everything by settingsKey instead.
    nlohmann::json toJson() const;
    // Throws FilesMenuIdentityDecodingError for an object with other than one key, and
    // std::invalid_argument for any other shape.
    static FilesMenuIdentity fromJson(const nlohmann::json& json);

    bool operator==(const FilesMenuIdentity& other) const {
        return kind == other.kind && (kind == Kind::enlarge || id == other.id);
    }
};

} // namespace pelorin::filesmenu

template <> struct std::hash<pelorin::filesmenu::FilesMenuIdentity> {
    std::size_t operator()(const pelorin::filesmenu::FilesMenuIdentity& i) const noexcept {
        const std::size_t index = i.kind == pelorin::filesmenu::FilesMenuIdentity::Kind::enlarge ? 0 : 1;
        if (index == 0) return std::hash<std::size_t>()(0);
        const std::size_t h = std::hash<std::string>()(i.id);
        return index ^ (h + 0x9e3779b97f4a7c15ULL + (index << 6) + (index >> 2));
    }
};
