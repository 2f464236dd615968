#include "app/AppearanceOverride.h"

#include "platform/Settings.h"

namespace pelorin::app {

std::optional<Appearance> AppearanceOverride::appearanceName(const std::optional<std::string>& stored) {
    if (!stored) return std::nullopt;
    if (*stored == "light") return Appearance::light;
    if (*stored == "dark") return Appearance::dark;
    return std::nullopt;
}

void AppearanceOverride::apply(const std::function<void(std::optional<Appearance>)>& target,
                               const platform::Settings& defaults) {
    // Only a stored string counts; a number or Boolean under the key is no override.
    std::optional<std::string> stored;
    if (auto value = defaults.value(defaultsKey); value && value->is_string()) stored = value->get<std::string>();
    target(appearanceName(stored));
}

} // namespace pelorin::app
