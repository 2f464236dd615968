/*
 * Maps a menu command to a JSON object with a single key and back. The key names the kind and its
 * value carries the data, so fromJson accepts what toJson produces.
 */
#include "filesmenu/FilesMenuIdentity.h"

namespace pelorin::filesmenu {

nlohmann::json FilesMenuIdentity::toJson() const {
    if (kind == Kind::enlarge) return {{"enlarge", nlohmann::json::object()}};
    return {{"recipe", {{"id", id}}}};
}

FilesMenuIdentity FilesMenuIdentity::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::invalid_argument("Expected an object naming a Files menu command.");
    // Checked before begin() is read, because an empty object has no first member to look at.
    if (json.size() != 1) throw FilesMenuIdentityDecodingError();
    const auto it = json.begin();
    const std::string& key = it.key();
    const nlohmann::json& value = it.value();
    // Members inside the value are ignored: {"enlarge":{"x":1}} still decodes as Enlarge.
    if (key == "enlarge" && value.is_object()) return enlarge();
    if (key == "recipe" && value.is_object()) {
        const auto id = value.find("id");
        if (id != value.end() && id->is_string()) return recipe(id->get<std::string>());
    }
    throw std::invalid_argument("Unknown Files menu command \"" + key + "\".");
}

} // namespace pelorin::filesmenu
