// The stored light/dark override of the application's appearance, read once at launch.
#pragma once
#include <functional>
#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::app {

enum class Appearance { light, dark };

// The value is set from outside (for example by editing defaults.json); the application never
// writes it and offers it in no menu. A change takes effect at the next launch.
// Thread-safety: pure functions; apply calls the target on the calling thread.
struct AppearanceOverride {
    AppearanceOverride() = delete;

    static constexpr const char* defaultsKey = "PelorinAppearanceOverride";

    // "light" and "dark", compared exactly (case-sensitive, no trimming); anything else is none.
    static std::optional<Appearance> appearanceName(const std::optional<std::string>& stored);

    // Reads the stored value and always assigns it to the target (none lets the target follow
    // the system), so a value that has gone clears an earlier override.
    static void apply(const std::function<void(std::optional<Appearance>)>& target, const platform::Settings& defaults);
};
} // namespace pelorin::app
